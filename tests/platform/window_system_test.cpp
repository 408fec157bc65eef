/*
 * Exercises the window system model through its public calls: cursors and classes, windows with
 * their rectangles, words, properties and z-order, MDI clients and children, the message queue,
 * painting, timers, injected input, and drawing with pens, brushes, regions and bitmaps. Each
 * fixture resets the whole model before and after a test, so live object, cursor and call counts
 * start at zero. WindowModel also registers a Plain class whose procedure appends every message to
 * gSeen before the default MDI child handling, and Raster adds a 32 x 32 popup with a context
 * drawing on it. Results are read back through counters and per-pixel probes.
 */
#include "platform/window_drawing.h"
#include "platform/window_system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"

namespace {

// Resetting on both sides keeps classes, objects, cursors and call counts from leaking between
// tests.
class WindowSystem : public ::testing::Test {
protected:
  void SetUp() override { PLWindowSystemReset(); }
  void TearDown() override { PLWindowSystemReset(); }
};

TEST_F(WindowSystem, CursorsComeFromTheSystemOrFromTheModule) {
  // Registers a module cursor by name and one by number; the loads below find them in the
  // program's module only.
  PLAddModuleCursor("Grabber");
  PLAddModuleCursorId(600);
  const PLInstance module = PLProgramInstance();
  struct Case {
    const char *what;
    PLInstance instance;
    const char *name; // null: by number
    int32_t id;
    PLCursorKind kind; // 0: refused
    int32_t error;
  };
  // Module names match in any case; the system has cursors by number only; an instance that is
  // neither null nor the program's is an invalid handle rather than a missing name.
  const Case cases[] = {
      {"system arrow", nullptr, nullptr, PL_IDC_ARROW, PL_CURSOR_SYSTEM, 0},
      {"system cross", nullptr, nullptr, PL_IDC_CROSS, PL_CURSOR_SYSTEM, 0},
      {"module name, any case", module, "GRABBER", 0, PL_CURSOR_RESOURCE, 0},
      {"module number", module, nullptr, 600, PL_CURSOR_RESOURCE, 0},
      {"name the module lacks", module, "finger", 0, PLCursorKind(0), PL_ERROR_RESOURCE_NAME_NOT_FOUND},
      {"number the module lacks", module, nullptr, 601, PLCursorKind(0), PL_ERROR_RESOURCE_NAME_NOT_FOUND},
      {"system has no names", nullptr, "grabber", 0, PLCursorKind(0), PL_ERROR_RESOURCE_NAME_NOT_FOUND},
      {"no such system cursor", nullptr, nullptr, 600, PLCursorKind(0), PL_ERROR_RESOURCE_NAME_NOT_FOUND},
      {"unknown instance", reinterpret_cast<PLInstance>(uintptr_t{8}), "grabber", 0, PLCursorKind(0),
       PL_ERROR_INVALID_HANDLE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A null name selects loading by number.
    const PLCursor cursor = c.name != nullptr ? PLLoadCursor(c.instance, c.name) : PLLoadCursorId(c.instance, c.id);
    PLCursorInfo info = {};
    if (c.kind == 0) {
      EXPECT_EQ(cursor, nullptr);
      EXPECT_EQ(PLWindowLastError(), c.error);
      continue;
    }
    ASSERT_TRUE(PLGetCursorInfo(cursor, &info));
    EXPECT_EQ(info.kind, c.kind);
    // The recorded name is the one asked for, GRABBER here, and empty for cursors loaded by
    // number.
    EXPECT_EQ(info.name, c.name != nullptr ? c.name : "");
  }
  // The system's cursors are shared and never destroyed; module cursors are
  // new each time and counted until destroyed.
  EXPECT_EQ(PLLoadCursorId(nullptr, PL_IDC_ARROW), PLLoadCursorId(nullptr, PL_IDC_ARROW));
  EXPECT_EQ(PLDestroyCursor(PLLoadCursorId(nullptr, PL_IDC_ARROW)), 0);
  EXPECT_TRUE(PLGetCursorInfo(PLLoadCursorId(nullptr, PL_IDC_ARROW), nullptr));
  // Only the two module cursors the loop loaded are counted; the shared system cursors are not.
  EXPECT_EQ(PLLiveCursors(), 2);
  const PLCursor a = PLLoadCursorId(module, 600);
  const PLCursor b = PLLoadCursorId(module, 600);
  EXPECT_NE(a, b);
  // Each module load makes a new cursor, so a and b bring the count to 4.
  EXPECT_EQ(PLLiveCursors(), 4);
  EXPECT_EQ(PLDestroyCursor(a), 0);
  EXPECT_EQ(PLLiveCursors(), 3);
  // A destroyed handle stays unknown: nothing later gets its number.
  EXPECT_EQ(PLDestroyCursor(a), PL_ERROR_INVALID_HANDLE);
  EXPECT_FALSE(PLGetCursorInfo(a, nullptr));
  // Eight more loads never hand back a's old value.
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(PLLoadCursorId(module, 600), a);
  // SetCursor returns the previous cursor, none before b.
  EXPECT_EQ(PLSetCursor(b), nullptr);
  EXPECT_EQ(PLSetCursor(a), nullptr); // unknown: refused, nothing changes
  EXPECT_EQ(PLWindowLastError(), PL_ERROR_INVALID_HANDLE);
  EXPECT_EQ(PLGetCursor(), b);
}

TEST_F(WindowSystem, CreatedCursorsKeepTheirMasksAndRefuseBadShapes) {
  // 32 bytes per mask fit 16 rows of 16 one-bit pixels; distinct byte patterns in each show if a
  // mask is cut, shifted or swapped.
  uint8_t andMask[32], xorMask[32];
  for (int i = 0; i < 32; ++i) {
    andMask[i] = static_cast<uint8_t>(i);
    xorMask[i] = static_cast<uint8_t>(0xFF - i);
  }
  // Hot spot 3, 15 lies inside the 16 x 16 shape.
  const PLCursor cursor = PLCreateCursor(PLProgramInstance(), 3, 15, 16, 16, andMask, xorMask);
  PLCursorInfo info = {};
  ASSERT_TRUE(PLGetCursorInfo(cursor, &info));
  EXPECT_EQ(info.kind, PL_CURSOR_CREATED);
  EXPECT_EQ(info.hotX, 3);
  EXPECT_EQ(info.hotY, 15);
  EXPECT_EQ(info.andMask, std::string(reinterpret_cast<char *>(andMask), 32));
  EXPECT_EQ(info.xorMask, std::string(reinterpret_cast<char *>(xorMask), 32));

  const struct {
    int32_t hotX, hotY, width, height;
    bool masks;
  } bad[] = {
      {16, 0, 16, 16, true}, {0, -1, 16, 16, true}, {0, 0, 15, 16, true}, {0, 0, 16, 0, true}, {0, 0, 16, 16, false},
  };
  // Refused in turn: a hot spot at x 16 or y -1, width 15, height 0, and a missing AND mask; each
  // sets the invalid parameter error.
  for (const auto &b : bad) {
    EXPECT_EQ(PLCreateCursor(nullptr, b.hotX, b.hotY, b.width, b.height, b.masks ? andMask : nullptr, xorMask),
              nullptr);
    EXPECT_EQ(PLWindowLastError(), PL_ERROR_INVALID_PARAMETER);
  }
  // None of the refused shapes made a cursor, so only the first one is live.
  EXPECT_EQ(PLLiveCursors(), 1);
}

TEST_F(WindowSystem, TheClassCursorBelongsToTheClassOfTheWindow) {
  const PLCursor arrow = PLLoadCursorId(nullptr, PL_IDC_ARROW);
  const PLCursor wait = PLLoadCursorId(nullptr, PL_IDC_WAIT);
  const PLWindowClass frameClass = {"Frame", arrow};
  const PLWindowClass otherClass = {"Other", nullptr};
  // Registration returns 0 on success and the error code otherwise.
  ASSERT_EQ(PLRegisterClass(&frameClass), 0);
  ASSERT_EQ(PLRegisterClass(&otherClass), 0);
  const PLWindowClass again = {"FRAME", nullptr};
  // Class names compare without case, so FRAME clashes with Frame.
  EXPECT_EQ(PLRegisterClass(&again), PL_ERROR_CLASS_ALREADY_EXISTS);

  // Looking the class up by frame finds Frame for the same reason.
  const PLWindow frame = PLCreateWindow("frame", nullptr);
  const PLWindow child = PLCreateWindow("Frame", frame);
  const PLWindow other = PLCreateWindow("Other", frame);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(child, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(PLCreateWindow("Nothing", nullptr), nullptr);
  EXPECT_EQ(PLWindowLastError(), PL_ERROR_CANNOT_FIND_WND_CLASS);

  // The class cursor is shared by every window of the class: setting it through the child returns
  // the arrow and changes what the frame reports.
  EXPECT_EQ(PLSetClassCursor(child, wait), arrow);
  EXPECT_EQ(PLGetClassCursor(frame), wait); // the same class
  EXPECT_EQ(PLGetClassCursor(other), nullptr);
  // The model counts calls per kind, letting the test see that SetClassCursor was reached.
  EXPECT_EQ(PLWindowCalls(PL_CALL_SET_CLASS_CURSOR), 1u);

  // Destroying a window takes its children with it.
  EXPECT_EQ(PLDestroyWindow(frame), 0);
  // Other was a child of frame, so it is gone and the call fails with the invalid window error.
  EXPECT_EQ(PLSetClassCursor(other, arrow), nullptr);
  EXPECT_EQ(PLWindowLastError(), PL_ERROR_INVALID_WINDOW_HANDLE);
  // Child went too, so it cannot parent a new window.
  EXPECT_EQ(PLCreateWindow("Other", child), nullptr);
  EXPECT_EQ(PLWindowCalls(PL_CALL_SET_CLASS_CURSOR), 2u); // failed calls count too
}

TEST_F(WindowSystem, AFontSelectedIntoAContextCannotBeDeleted) {
  const PLDC dc = PLGetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  const PLObject stock = PLGetStockObject(PL_SYSTEM_FONT);
  // A fresh context starts with the stock system font, which is not counted as a live object.
  EXPECT_EQ(PLGetCurrentObject(dc, PL_OBJ_FONT), stock);
  PLLogFont description = {};
  description.height = -12;
  description.weight = 700;
  std::memset(description.face, 'x', sizeof description.face); // not terminated: cut at its field
  const PLObject font = PLCreateFontIndirect(&description);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(PLLiveObjects(), 1);

  // SelectObject returns the object it replaces.
  EXPECT_EQ(PLSelectObject(dc, font), stock);
  EXPECT_EQ(PLGetCurrentObject(dc, PL_OBJ_FONT), font);
  // While selected, the font is refused with access denied and stays live.
  EXPECT_EQ(PLDeleteObject(font), PL_ERROR_ACCESS_DENIED);
  PLLogFont back = {};
  ASSERT_EQ(PLGetObjectFont(font, &back), 0);
  EXPECT_EQ(back.height, -12);
  // The face filled with x is cut to PL_FACE_SIZE - 1 characters so a terminator fits.
  EXPECT_EQ(std::string(back.face), std::string(PL_FACE_SIZE - 1, 'x'));

  EXPECT_EQ(PLSelectObject(dc, stock), font);
  EXPECT_EQ(PLDeleteObject(font), 0);
  EXPECT_EQ(PLLiveObjects(), 0);
  EXPECT_EQ(PLSelectObject(dc, font), nullptr); // deleted: unknown
  EXPECT_EQ(PLDeleteObject(stock), 0);          // stock objects stay
  EXPECT_EQ(PLGetObjectFont(stock, &back), 0);
  EXPECT_STREQ(back.face, "System");

  // Once its context is given back, a font can go.
  const PLObject other = PLCreateFontIndirect(&description);
  PLSelectObject(dc, other);
  // Releasing the context drops its selection, so the font selected into it can be deleted; a
  // second release finds no such context.
  EXPECT_EQ(PLReleaseDC(nullptr, dc), 0);
  EXPECT_EQ(PLReleaseDC(nullptr, dc), PL_ERROR_INVALID_HANDLE);
  EXPECT_EQ(PLDeleteObject(other), 0);
  EXPECT_EQ(PLLiveObjects(), 0);
}

} // namespace

namespace {

// Every message a test window's procedure receives, in order.
struct Seen {
  PLWindow window;
  uint32_t message;
  // Only the message's first parameter is kept; the second is not recorded.
  uintptr_t first;
};
// Shared by every recording window; cleared in SetUp and again by tests before they count
// messages.
std::vector<Seen> gSeen;

// Records before deferring to the default MDI child procedure, so default handling such as closing
// a window still happens.
intptr_t RecordingProc(PLWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  gSeen.push_back(Seen{window, message, first});
  return PLDefMDIChildProc(window, message, first, second);
}

class WindowModel : public WindowSystem {
protected:
  void SetUp() override {
    WindowSystem::SetUp();
    gSeen.clear();
    // Plain has no class cursor, the recording procedure and 8 extra bytes of window words.
    const PLWindowClassEx plain = {"Plain", nullptr, RecordingProc, 8};
    ASSERT_EQ(PLRegisterClassEx(&plain), 0);
  }
  void TearDown() override {
    // Puts the real clock back after tests that set and advance it.
    PLClockUseReal();
    WindowSystem::TearDown();
  }
  static PLWindow Top(uint32_t style, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t exStyle = 0) {
    // A top-level window of class Plain with no parent.
    return PLCreateWindowEx(exStyle, "Plain", "t", style, x, y, w, h, nullptr, nullptr, nullptr);
  }
  static std::vector<uint32_t> Messages(PLWindow window) {
    // Picks out one window's messages from gSeen, keeping their order.
    std::vector<uint32_t> out;
    for (const Seen &s : gSeen)
      if (s.window == window) out.push_back(s.message);
    return out;
  }
};

TEST_F(WindowModel, OuterAndClientRectanglesFollowTheFixedMetrics) {
  struct Case {
    const char *what;
    uint32_t style, exStyle;
    PLRect client;    // in its own co-ordinates
    PLPoint clientAt; // the client origin on the screen
  };
  // Outer rect 10,20 .. 210,170 (200 x 150) for every case.
  const Case cases[] = {
      {"bare popup", PL_WS_POPUP, 0, {0, 0, 200, 150}, {10, 20}},
      {"thin border", PL_WS_POPUP | PL_WS_BORDER, 0, {0, 0, 198, 148}, {11, 21}},
      {"caption", PL_WS_POPUP | PL_WS_CAPTION, 0, {0, 0, 198, 128}, {11, 41}},
      {"tool caption", PL_WS_POPUP | PL_WS_CAPTION, PL_WS_EX_TOOLWINDOW, {0, 0, 198, 132}, {11, 37}},
      {"thick frame and caption", PL_WS_POPUP | PL_WS_CAPTION | PL_WS_THICKFRAME, 0, {0, 0, 192, 122}, {14, 44}},
  };
  // Each side of a thin border takes 1 pixel, a thick frame 4, a caption 20 and a tool caption 16:
  // with a caption the client is 200 - 2 = 198 wide and 150 - 2 - 20 = 128 high at 10 + 1, 20 + 1
  // + 20 = 11, 41; with a thick frame it is 192 x 122 at 14, 44.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PLWindow w = Top(c.style, 10, 20, 200, 150, c.exStyle);
    ASSERT_NE(w, nullptr);
    PLRect outer, client;
    ASSERT_EQ(PLGetWindowRect(w, &outer), 1);
    ASSERT_EQ(PLGetClientRect(w, &client), 1);
    EXPECT_EQ(outer.left, 10);
    EXPECT_EQ(outer.bottom, 170);
    EXPECT_EQ(client.right, c.client.right);
    EXPECT_EQ(client.bottom, c.client.bottom);
    PLPoint origin = {0, 0};
    ASSERT_EQ(PLMapWindowPoints(w, nullptr, &origin, 1), 1);
    EXPECT_EQ(origin.x, c.clientAt.x);
    EXPECT_EQ(origin.y, c.clientAt.y);
    // Growing the client rect by the same style gives the outer rect back.
    PLRect grown = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    // The false says there is no menu to allow for.
    ASSERT_EQ(PLAdjustWindowRectEx(&grown, c.style, false, c.exStyle), 1);
    EXPECT_EQ(grown.left, outer.left);
    EXPECT_EQ(grown.top, outer.top);
    EXPECT_EQ(grown.right, outer.right);
    EXPECT_EQ(grown.bottom, outer.bottom);
  }
}

TEST_F(WindowModel, WindowsKeepTitlesPropertiesWordsAndState) {
  PLWindow w = Top(PL_WS_POPUP, 0, 0, 50, 50);
  ASSERT_NE(w, nullptr);
  // Creating a window sends only WM_CREATE to its procedure.
  EXPECT_EQ(Messages(w), std::vector<uint32_t>{PL_WM_CREATE});
  EXPECT_EQ(PLSetWindowText(w, "Hello there"), 1);
  char small[6] = "xxxxx";
  // Six bytes hold five characters and the terminator; the call returns how many characters it
  // copied.
  EXPECT_EQ(PLGetWindowText(w, small, 6), 5);
  EXPECT_STREQ(small, "Hello");
  // A zero-sized buffer copies nothing and returns 0.
  EXPECT_EQ(PLGetWindowText(w, small, 0), 0);
  EXPECT_EQ(PLGetWindowTextLength(w), 11);

  int value = 0;
  EXPECT_EQ(PLSetProp(w, "Extra", &value), 1);
  // Property names match in any case; removing one returns the stored pointer and forgets it.
  EXPECT_EQ(PLGetProp(w, "EXTRA"), &value);
  EXPECT_EQ(PLRemoveProp(w, "extra"), &value);
  EXPECT_EQ(PLGetProp(w, "extra"), nullptr);

  // SetWindowLongPtr returns the previous value, 0 for a new window.
  EXPECT_EQ(PLSetWindowLongPtr(w, PL_GWLP_USERDATA, 0x1234), 0);
  EXPECT_EQ(PLGetWindowLongPtr(w, PL_GWLP_USERDATA), 0x1234);
  // Offset 4 of Plain's 8 extra bytes keeps -7 signed.
  EXPECT_EQ(PLSetWindowLongPtr(w, 4, -7), 0);
  EXPECT_EQ(PLGetWindowLongPtr(w, 4), -7);
  EXPECT_EQ(PLGetWindowLongPtr(w, 0), 0); // the word beside it untouched
  EXPECT_EQ(PLGetWindowLongPtr(w, 6), 0); // past the 8 extra bytes
  EXPECT_EQ(PLWindowLastError(), 1413);

  EXPECT_FALSE(PLIsWindowVisible(w));
  // ShowWindow returns 0 here, as the window was hidden before.
  EXPECT_EQ(PLShowWindow(w, PL_SW_SHOW), 0);
  EXPECT_TRUE(PLIsWindowVisible(w));
  // EnableWindow returns 0 when the window was enabled before and 1 when it was disabled.
  EXPECT_EQ(PLEnableWindow(w, false), 0);
  EXPECT_FALSE(PLIsWindowEnabled(w));
  EXPECT_EQ(PLEnableWindow(w, true), 1);

  // A child is visible only while its parent is.
  PLWindow child = PLCreateWindowEx(0, "Plain", "", PL_WS_CHILD | PL_WS_VISIBLE, 0, 0, 10, 10, w, nullptr, nullptr);
  EXPECT_TRUE(PLIsWindowVisible(child));
  PLShowWindow(w, PL_SW_HIDE);
  EXPECT_FALSE(PLIsWindowVisible(child));
  // A child style without a parent is refused.
  EXPECT_EQ(PLCreateWindowEx(0, "Plain", "", PL_WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr), nullptr);

  // Destroying the parent tells the parent first, then the child, while both exist.
  gSeen.clear();
  // A context of the child, taken before the destroy.
  PLDC left = PLGetDC(child);
  // DestroyWindowEx returns 1 for a live window and 0 once it is gone.
  EXPECT_EQ(PLDestroyWindowEx(w), 1);
  EXPECT_EQ(PLSetPixel(left, 0, 0, 0), PL_CLR_INVALID); // a context outliving its window draws nowhere
  EXPECT_EQ(PLReleaseDC(child, left), 0);
  // Only two messages reach the procedure during the destroy, one per window.
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[0].window, w);
  EXPECT_EQ(gSeen[1].window, child);
  EXPECT_FALSE(PLIsWindow(child));
  EXPECT_EQ(PLDestroyWindowEx(w), 0);
}

TEST_F(WindowModel, ZOrderKeepsTopmostWindowsAboveTheRest) {
  PLWindow a = Top(PL_WS_POPUP, 0, 0, 10, 10);
  PLWindow pinned = Top(PL_WS_POPUP, 0, 0, 10, 10, PL_WS_EX_TOPMOST);
  PLWindow b = Top(PL_WS_POPUP, 0, 0, 10, 10);
  PLWindow order[4];
  // Top-level windows come back topmost first; the lambda checks both count and order.
  auto expect = [&](std::vector<PLWindow> want) {
    ASSERT_EQ(PLGetChildren(nullptr, order, 4), int32_t(want.size()));
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(order[i], want[i]) << i;
  };
  expect({pinned, b, a}); // b was made after the topmost one, yet stays below it
  PLBringWindowToTop(a);
  expect({pinned, a, b});
  // Inserting after b moves a to just below b.
  PLSetWindowPos(a, b, 0, 0, 0, 0, PL_SWP_NOMOVE | PL_SWP_NOSIZE);
  expect({pinned, b, a});
  // TOPMOST lifts a above the window that was already topmost.
  PLSetWindowPos(a, PL_HWND_TOPMOST, 0, 0, 0, 0, PL_SWP_NOMOVE | PL_SWP_NOSIZE);
  expect({a, pinned, b});
  // Sent to the bottom, pinned goes below b, under every other window.
  PLSetWindowPos(pinned, PL_HWND_BOTTOM, 0, 0, 0, 0, PL_SWP_NOMOVE | PL_SWP_NOSIZE);
  expect({a, b, pinned});
}

TEST_F(WindowModel, MdiChildrenTakeTheActivationInTurn) {
  PLWindow frame = Top(PL_WS_POPUP | PL_WS_VISIBLE, 0, 0, 600, 400);
  // The client gets identifier 55 and numbers its children from 5000.
  PLWindow client = PLCreateMDIClient(frame, PL_WS_VISIBLE | PL_MDIS_ALLCHILDSTYLES, 55, 5000);
  ASSERT_NE(client, nullptr);
  PLRect area;
  PLGetClientRect(client, &area);
  // The client fills the borderless frame's client area, 600 wide.
  EXPECT_EQ(area.right, 600);
  gSeen.clear();
  PLWindow one = PLMDICreate(client, "Plain", "one", PL_WS_SYSMENU, 0, 0, 100, 100, nullptr);
  // The first child becomes active on creation: it is created, told it is active and given the
  // focus.
  EXPECT_EQ(Messages(one), (std::vector<uint32_t>{PL_WM_CREATE, PL_WM_NCACTIVATE, PL_WM_SETFOCUS}));
  PLWindow two = PLMDICreate(client, "Plain", "two", 0, 0, 0, 100, 100, nullptr);
  EXPECT_EQ(PLMDIGetActive(client), two);
  EXPECT_EQ(Messages(one),
            (std::vector<uint32_t>{PL_WM_CREATE, PL_WM_NCACTIVATE, PL_WM_SETFOCUS, PL_WM_NCACTIVATE, PL_WM_KILLFOCUS}));
  EXPECT_EQ(gSeen[3].first, 0u); // the one left is told it lost the activation
  uint32_t items[8];
  // The child's system menu has 7 items, the sixth being next-window.
  ASSERT_EQ(PLGetSystemMenuItems(one, items, 8), 7);
  EXPECT_EQ(items[5], uint32_t(PL_SC_NEXTWINDOW));

  // MDINext from two moves the activation to one and returns 1.
  EXPECT_EQ(PLMDINext(client, two), 1);
  EXPECT_EQ(PLMDIGetActive(client), one);
  // Closing the active child by default hands the activation on.
  PLSendMessage(one, PL_WM_CLOSE, 0, 0);
  EXPECT_FALSE(PLIsWindow(one));
  EXPECT_EQ(PLMDIGetActive(client), two);
  // The focus goes with the activation.
  EXPECT_EQ(PLGetFocus(), two);
  EXPECT_EQ(PLMDIDestroy(client, frame), 0);
}

// The client keeps its identifier and numbers its children from the first
// one's in one run; without its style bit a child gets the overlapped
// window's frame and boxes in place of its own styles.
TEST_F(WindowModel, MdiClientsNumberTheirChildrenAndRuleTheirStyles) {
  PLWindow frame = Top(PL_WS_POPUP | PL_WS_VISIBLE, 0, 0, 600, 400);
  PLWindow client = PLCreateMDIClient(frame, PL_WS_VISIBLE | PL_MDIS_ALLCHILDSTYLES, 55, 5000);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(PLGetWindowLongPtr(client, PL_GWLP_ID), 55);
  // The client's style gets WS_CHILD added to what was asked for.
  EXPECT_EQ(uint32_t(PLGetWindowLongPtr(client, PL_GWL_STYLE)), PL_WS_CHILD | PL_WS_VISIBLE | PL_MDIS_ALLCHILDSTYLES);
  PLWindow kids[3];
  for (PLWindow &k : kids)
    k = PLMDICreate(client, "Plain", "k", PL_WS_BORDER, 0, 0, 50, 50, nullptr);
  for (int32_t i = 0; i < 3; ++i)
    EXPECT_EQ(PLGetWindowLongPtr(kids[i], PL_GWLP_ID), 5000 + i) << i;
  EXPECT_EQ(uint32_t(PLGetWindowLongPtr(kids[0], PL_GWL_STYLE)), PL_WS_CHILD | PL_WS_BORDER) << "as made";
  // Removing 5000 leaves a gap that the last child, 5002, fills, so the next new child takes 5002
  // again.
  PLDestroyWindowEx(kids[0]);
  EXPECT_EQ(PLGetWindowLongPtr(kids[1], PL_GWLP_ID), 5001);
  EXPECT_EQ(PLGetWindowLongPtr(kids[2], PL_GWLP_ID), 5000) << "the last one took the number that went";
  EXPECT_EQ(PLGetWindowLongPtr(PLMDICreate(client, "Plain", "k", 0, 0, 0, 50, 50, nullptr), PL_GWLP_ID), 5002);

  // A second client without the all-child-styles bit, numbering from 100.
  PLWindow strict = PLCreateMDIClient(frame, PL_WS_VISIBLE, 56, 100);
  PLWindow child =
      PLMDICreate(strict, "Plain", "k", PL_WS_BORDER | PL_WS_VISIBLE | PL_WS_VSCROLL, 0, 0, 50, 50, nullptr);
  // The asked-for border is dropped; visible and the vertical scroll bar stay, and clip-siblings,
  // caption, system menu, thick frame and both boxes are added.
  EXPECT_EQ(uint32_t(PLGetWindowLongPtr(child, PL_GWL_STYLE)),
            PL_WS_CHILD | PL_WS_VISIBLE | PL_WS_VSCROLL | PL_WS_CLIPSIBLINGS | PL_WS_CAPTION | PL_WS_SYSMENU |
                PL_WS_THICKFRAME | PL_WS_MINIMIZEBOX | PL_WS_MAXIMIZEBOX);
  EXPECT_EQ(PLGetWindowLongPtr(child, PL_GWLP_ID), 100);
}

// Ctrl+F4 closes the active child, Ctrl+F6 and Ctrl+Tab go to the next one,
// with Shift to the one before; other keys, or no Ctrl, are left alone.
TEST_F(WindowModel, MdiSystemKeysCloseAndCycleTheChildren) {
  PLWindow frame = Top(PL_WS_POPUP | PL_WS_VISIBLE, 0, 0, 600, 400);
  PLWindow client = PLCreateMDIClient(frame, PL_WS_VISIBLE | PL_MDIS_ALLCHILDSTYLES, 55, 5000);
  PLWindow a = PLMDICreate(client, "Plain", "a", 0, 0, 0, 50, 50, nullptr);
  PLWindow b = PLMDICreate(client, "Plain", "b", 0, 0, 0, 50, 50, nullptr);
  PLWindow c = PLMDICreate(client, "Plain", "c", 0, 0, 0, 50, 50, nullptr);
  // Each key is a key-down for c run through the client's accelerator check, which returns 1 when
  // it acted.
  auto key = [&](uintptr_t code) {
    const PLMessage m = {c, PL_WM_KEYDOWN, code, 1, 0, {0, 0}};
    return PLTranslateMDISysAccel(client, &m);
  };
  EXPECT_EQ(key(0x75), 0) << "F6 without Ctrl";
  PLKeySetDown(PL_VK_CONTROL, true);
  // Ctrl with a key other than F4, F6 or Tab does nothing and leaves c active.
  EXPECT_EQ(key('S'), 0);
  EXPECT_EQ(PLMDIGetActive(client), c);
  // With a, b, c made in that order and c active, Ctrl+F6 activates b and Ctrl+Tab then goes back
  // to c.
  EXPECT_EQ(key(0x75), 1);
  EXPECT_EQ(PLMDIGetActive(client), b);
  EXPECT_EQ(key(0x09), 1);
  EXPECT_EQ(PLMDIGetActive(client), c);
  PLKeySetDown(PL_VK_SHIFT, true);
  EXPECT_EQ(key(0x75), 1);
  EXPECT_EQ(PLMDIGetActive(client), a) << "the one before: the bottom one";
  PLKeySetDown(PL_VK_SHIFT, false);
  gSeen.clear();
  // Ctrl+F4 closes the active a through a system command, which ends in its destruction.
  EXPECT_EQ(key(0x73), 1);
  EXPECT_EQ(Messages(a), (std::vector<uint32_t>{PL_WM_SYSCOMMAND, PL_WM_CLOSE, PL_WM_DESTROY}));
  EXPECT_FALSE(PLIsWindow(a));
  const PLMessage up = {c, PL_WM_KEYUP, 0x73, 1, 0, {0, 0}};
  // Only key-downs are acted on.
  EXPECT_EQ(PLTranslateMDISysAccel(client, &up), 0);
  // Releases Ctrl so later tests start with no keys held.
  PLKeyReleaseAll();
}

// A class keeps its styles, icon, background and own words for every window
// of it; a class with its own contexts gives each window one context that
// keeps its state, paints clipped while painting, and goes with the window.
TEST_F(WindowModel, ClassWordsAndContextsOfTheirOwn) {
  // Owning asks for its own context per window, 4 window and 4 class bytes, and the white stock
  // brush as background.
  const PLWindowClassEx owning = {.name = "Owning",
                                  .cursor = nullptr,
                                  .procedure = nullptr,
                                  .windowExtra = 4,
                                  .style = PL_CS_OWNDC | PL_CS_HREDRAW,
                                  .classExtra = 4,
                                  .background = PLGetStockObject(PL_WHITE_BRUSH)};
  ASSERT_EQ(PLRegisterClassEx(&owning), 0);
  const PLWindowClassEx tooMuch = {
      .name = "TooMuch", .cursor = nullptr, .procedure = nullptr, .windowExtra = 0, .classExtra = 44};
  // 44 class bytes are more than a class may have, so registration is refused.
  EXPECT_EQ(PLRegisterClassEx(&tooMuch), PL_ERROR_INVALID_PARAMETER);
  PLWindow a = PLCreateWindowEx(0, "Owning", "a", PL_WS_POPUP | PL_WS_VISIBLE, 0, 0, 40, 30, nullptr, nullptr, nullptr);
  PLWindow b = PLCreateWindowEx(0, "Owning", "b", PL_WS_POPUP, 0, 0, 40, 30, nullptr, nullptr, nullptr);
  EXPECT_EQ(PLGetClassLongPtr(a, PL_GCL_STYLE), intptr_t(PL_CS_OWNDC | PL_CS_HREDRAW));
  EXPECT_EQ(PLGetClassLongPtr(a, PL_GCLP_HBRBACKGROUND), reinterpret_cast<intptr_t>(PLGetStockObject(PL_WHITE_BRUSH)));
  EXPECT_EQ(PLGetClassLongPtr(a, PL_GCLP_HICON), 0);
  // SetClassLongPtr returns the previous value; the word is stored once for the class, so b sees
  // it.
  EXPECT_EQ(PLSetClassLongPtr(a, 0, 0x1234), 0);
  EXPECT_EQ(PLGetClassLongPtr(b, 0), 0x1234) << "one class, one word";
  // Offset 4 is outside the class's 4 extra bytes.
  EXPECT_EQ(PLGetClassLongPtr(a, 4), 0);
  EXPECT_EQ(PLWindowLastError(), 1413);

  PLDC dc = PLGetDC(a);
  ASSERT_NE(dc, nullptr);
  PLSetBkColor(dc, 0x0000FF);
  EXPECT_EQ(PLReleaseDC(a, dc), 0);
  // An own-context window hands back the same context with the colour it was left with, while b
  // has its own.
  EXPECT_EQ(PLGetDC(a), dc);
  EXPECT_EQ(PLGetBkColor(dc), 0x0000FFu) << "as it was left";
  EXPECT_NE(PLGetDC(b), dc);
  const PLRect part = {5, 5, 10, 10};
  // Clears the whole update region so only 5,5 to 10,10 is left to paint.
  PLValidateRect(a, nullptr);
  PLInvalidateRect(a, &part, false);
  PLPaintStruct paint;
  // BeginPaint hands out the window's own context, clipped to the invalid part until EndPaint.
  EXPECT_EQ(PLBeginPaint(a, &paint), dc);
  const PLRect all = {0, 0, 40, 30};
  PLFillRect(dc, &all, PLGetStockObject(PL_BLACK_BRUSH));
  EXPECT_EQ(PLSurfacePixel(a, 5, 5), 0u);
  EXPECT_EQ(PLSurfacePixel(a, 0, 0), 0xFFFFFFu) << "clipped while painting";
  EXPECT_EQ(PLEndPaint(a, &paint), 1);
  PLFillRect(dc, &all, PLGetStockObject(PL_BLACK_BRUSH));
  EXPECT_EQ(PLSurfacePixel(a, 0, 0), 0u) << "not after";
  PLDestroyWindowEx(a);
  // Destroying the window ends its context, whose getters then report PL_CLR_INVALID.
  EXPECT_EQ(PLGetBkColor(dc), PLColorRef(PL_CLR_INVALID)) << "gone with its window";

  // A plain class: a new context each time, gone when released.
  PLWindow plain = Top(PL_WS_POPUP, 0, 0, 10, 10);
  PLDC first = PLGetDC(plain);
  PLSetBkColor(first, 0x0000FF);
  PLReleaseDC(plain, first);
  PLDC second = PLGetDC(plain);
  // A plain class's context is fresh on each GetDC, back at the default white background colour.
  EXPECT_EQ(PLGetBkColor(second), 0xFFFFFFu);
  PLReleaseDC(plain, second);
}

// The desktop is the screen; a window is painted at once on asking when it
// has something to paint, and not otherwise.
TEST_F(WindowModel, TheDesktopIsTheScreenAndUpdatingPaintsAtOnce) {
  PLRect r = {};
  ASSERT_EQ(PLGetClientRect(PLGetDesktopWindow(), &r), 1);
  // The desktop's client and outer rectangles are the whole screen.
  EXPECT_TRUE(r.left == 0 && r.top == 0 && r.right == PL_SCREEN_WIDTH && r.bottom == PL_SCREEN_HEIGHT);
  ASSERT_EQ(PLGetWindowRect(PLGetDesktopWindow(), &r), 1);
  EXPECT_EQ(r.right, PL_SCREEN_WIDTH);
  PLWindow w = Top(PL_WS_POPUP | PL_WS_VISIBLE, 0, 0, 40, 30);
  gSeen.clear();
  // A new visible window has its whole client waiting to be painted, so UpdateWindow sends
  // WM_PAINT straight to the procedure.
  EXPECT_EQ(PLUpdateWindow(w), 1);
  EXPECT_EQ(Messages(w), (std::vector<uint32_t>{PL_WM_PAINT}));
  PLMessage msg;
  EXPECT_EQ(PLPeekMessage(&msg, nullptr, PL_WM_PAINT, PL_WM_PAINT, false), 0) << "painted";
  EXPECT_EQ(PLUpdateWindow(w), 1);
  EXPECT_EQ(Messages(w).size(), 1u) << "nothing to paint: no message";
  // A null window is refused.
  EXPECT_EQ(PLUpdateWindow(nullptr), 0);
}

TEST_F(WindowModel, TheQueueNeverBlocksAndTakesMessagesByWindowAndRange) {
  PLWindow a = Top(PL_WS_POPUP, 0, 0, 10, 10);
  PLWindow b = Top(PL_WS_POPUP, 0, 0, 10, 10);
  PLMessage msg;
  EXPECT_EQ(PLGetMessage(&msg, nullptr, 0, 0), -1); // nothing to do: no wait
  PLPostMessage(a, PL_WM_USER + 1, 1, 0);
  PLPostMessage(b, PL_WM_USER + 2, 2, 0);
  PLPostMessage(a, PL_WM_COMMAND, 3, 0);
  // A peek filtered to b sees b's message without taking it.
  EXPECT_EQ(PLPeekMessage(&msg, b, 0, 0, false), 1);
  EXPECT_EQ(msg.first, 2u);
  // A range filter with no window takes a's command message from behind the others.
  EXPECT_EQ(PLPeekMessage(&msg, nullptr, PL_WM_COMMAND, PL_WM_COMMAND, true), 1);
  EXPECT_EQ(msg.first, 3u);
  // Nothing of a's is left in USER+2 to USER+9: its USER+1 lies outside the range and its command
  // was taken.
  EXPECT_EQ(PLPeekMessage(&msg, a, PL_WM_USER + 2, PL_WM_USER + 9, true), 0);
  // An unfiltered get takes the oldest message left, a's USER+1.
  EXPECT_EQ(PLGetMessage(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.first, 1u);
  gSeen.clear();
  // Dispatching calls a's procedure with the message once.
  EXPECT_EQ(PLDispatchMessage(&msg), 0);
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].message, uint32_t(PL_WM_USER + 1));
  PLPostQuitMessage(3);
  EXPECT_EQ(PLGetMessage(&msg, nullptr, 0, 0), 1); // b's message first
  // The quit message comes after what was posted before it and makes GetMessage return 0.
  EXPECT_EQ(PLGetMessage(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, uint32_t(PL_WM_QUIT));
  EXPECT_EQ(PLPendingMessages(), 0);
}

TEST_F(WindowModel, PaintMessagesComeFromUpdateRegionsUntilPainted) {
  PLWindow w = Top(PL_WS_POPUP | PL_WS_VISIBLE, 0, 0, 40, 30);
  PLMessage msg;
  // Creating a visible window leaves its client invalid, which shows as a WM_PAINT in the queue.
  ASSERT_EQ(PLPeekMessage(&msg, nullptr, 0, 0, true), 1);
  EXPECT_EQ(msg.message, uint32_t(PL_WM_PAINT));
  EXPECT_EQ(PLPeekMessage(&msg, nullptr, 0, 0, true), 1); // stays until painted
  PLPaintStruct paint;
  PLDC dc = PLBeginPaint(w, &paint);
  ASSERT_NE(dc, nullptr);
  // The first paint asks for erasing and covers the whole 40-pixel width.
  EXPECT_EQ(paint.erase, 1);
  EXPECT_EQ(paint.paint.right, 40);
  EXPECT_EQ(PLEndPaint(w, &paint), 1);
  // EndPaint validates the region, so no paint is left.
  EXPECT_EQ(PLPeekMessage(&msg, nullptr, 0, 0, true), 0);

  // A paint context draws only inside what was invalid.
  const PLRect part = {5, 5, 10, 10};
  // The rect is half-open: pixels 5 to 9 are painted, while 10 and 4 keep the white.
  PLInvalidateRect(w, &part, false);
  dc = PLBeginPaint(w, &paint);
  const PLRect all = {0, 0, 40, 30};
  PLFillRect(dc, &all, PLGetStockObject(PL_BLACK_BRUSH));
  PLEndPaint(w, &paint);
  EXPECT_EQ(PLSurfacePixel(w, 5, 5), 0u);
  EXPECT_EQ(PLSurfacePixel(w, 9, 9), 0u);
  EXPECT_EQ(PLSurfacePixel(w, 10, 10), 0xFFFFFFu);
  EXPECT_EQ(PLSurfacePixel(w, 4, 5), 0xFFFFFFu);
}

TEST_F(WindowModel, TimersFollowTheClockTestsMove) {
  PLWindow w = Top(PL_WS_POPUP, 0, 0, 10, 10);
  // Sets the model's clock to 1000 ms.
  PLClockSetMs(1000);
  // SetTimer returns the identifier it was given.
  EXPECT_EQ(PLSetTimer(w, 7, 100, nullptr), 7u);
  PLMessage msg;
  EXPECT_EQ(PLPeekMessage(&msg, nullptr, 0, 0, true), 0);
  // At 1099 ms the timer is not due; at 1100 it is.
  PLClockAdvanceMs(99);
  EXPECT_EQ(PLPeekMessage(&msg, nullptr, 0, 0, true), 0);
  PLClockAdvanceMs(1);
  ASSERT_EQ(PLPeekMessage(&msg, nullptr, 0, 0, true), 1);
  EXPECT_EQ(msg.message, uint32_t(PL_WM_TIMER));
  EXPECT_EQ(msg.first, 7u);
  EXPECT_EQ(PLPeekMessage(&msg, nullptr, 0, 0, true), 0); // due again 100 ms later
  PLClockAdvanceMs(100);
  // Peeked without taking: 1200 ms makes it due again.
  EXPECT_EQ(PLPeekMessage(&msg, nullptr, PL_WM_TIMER, PL_WM_TIMER, false), 1);
  EXPECT_EQ(PLKillTimer(w, 7), 1);
  // Killing the timer also drops its tick left in the queue; a second kill fails.
  EXPECT_EQ(PLPeekMessage(&msg, nullptr, 0, 0, true), 0);
  EXPECT_EQ(PLKillTimer(w, 7), 0);
}

// A mouse hook that swallows events at screen x 50 or more by returning 1.
intptr_t SwallowRightHalf(int32_t, uintptr_t, const PLMessage *mouse) { return mouse->point.x >= 50 ? 1 : 0; }

TEST_F(WindowModel, InjectedInputPassesHooksAndKeysTurnIntoCharacters) {
  PLWindow w = Top(PL_WS_POPUP, 100, 0, 100, 10);
  PLHook hook = PLSetMouseHook(SwallowRightHalf);
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(PLInjectMouse(w, PL_WM_LBUTTONDOWN, 1, 0, 0), 0); // screen x 100: swallowed
  EXPECT_EQ(PLUnhookMouse(hook), 1);
  // With no hook, the event is posted and the call returns 1.
  EXPECT_EQ(PLInjectMouse(w, PL_WM_LBUTTONDOWN, 1, 3, 4), 1);
  PLMessage msg;
  ASSERT_EQ(PLGetMessage(&msg, nullptr, 0, 0), 1);
  // The client point packs x in the low 16 bits and y in the high: 3 | 4 << 16.
  EXPECT_EQ(msg.second, intptr_t(3 | (4 << 16)));
  // The message's point is on the screen: 100 + 3.
  EXPECT_EQ(msg.point.x, 103);

  EXPECT_EQ(PLInjectKey('A', true), 0); // no focus: nowhere to go
  PLSetFocus(w);
  struct Case {
    int32_t key;
    bool shift;
    int32_t character; // -1: none
  };
  // Letter keys give lower case, or upper with Shift; digits, 13 and 9 give themselves; the last
  // two give no character.
  const Case cases[] = {{'A', false, 'a'}, {'A', true, 'A'},  {'7', false, '7'}, {13, false, 13},
                        {9, false, 9},     {0x70, false, -1}, {37, false, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    PLKeySetDown(PL_VK_SHIFT, c.shift);
    ASSERT_EQ(PLInjectKey(c.key, true), 1);
    // A held key reads negative.
    EXPECT_LT(PLGetKeyState(c.key), 0);
    ASSERT_EQ(PLGetMessage(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, uint32_t(PL_WM_KEYDOWN));
    // TranslateMessage returns 1 when it posts a WM_CHAR.
    EXPECT_EQ(PLTranslateMessage(&msg), c.character >= 0 ? 1 : 0);
    if (c.character >= 0) {
      ASSERT_EQ(PLGetMessage(&msg, nullptr, 0, 0), 1);
      EXPECT_EQ(msg.message, uint32_t(PL_WM_CHAR));
      EXPECT_EQ(msg.first, uintptr_t(c.character));
    }
    // Releases the key and takes its key-up so the next case starts with an empty queue.
    PLInjectKey(c.key, false);
    PLGetMessage(&msg, nullptr, 0, 0);
  }
  PLKeyReleaseAll();
}

// ---- Pixels

class Raster : public WindowModel {
protected:
  void SetUp() override {
    WindowModel::SetUp();
    // A 32 x 32 popup with its context; TearDown gives the context back before the model is reset.
    window = Top(PL_WS_POPUP, 0, 0, 32, 32);
    dc = PLGetDC(window);
    ASSERT_NE(dc, nullptr);
  }
  void TearDown() override {
    PLReleaseDC(window, dc);
    WindowModel::TearDown();
  }
  void Fill(const PLRect &r, PLColorRef colour) {
    // A solid brush made for the fill and deleted at once.
    PLObject brush = PLCreateSolidBrush(colour);
    ASSERT_EQ(PLFillRect(dc, &r, brush), 1);
    PLDeleteObject(brush);
  }
  PLWindow window = nullptr;
  PLDC dc = nullptr;
};

TEST_F(Raster, FillsAndFramesPaintTheirPixelsOnly) {
  EXPECT_EQ(PLSurfacePixel(window, 0, 0), 0xFFFFFFu); // a new window is white
  // Right and bottom are exclusive: x 2 to 5 and y 3 to 4 turn red.
  Fill({2, 3, 6, 5}, 0x0000FF);
  EXPECT_EQ(PLSurfacePixel(window, 2, 3), 0x0000FFu);
  EXPECT_EQ(PLSurfacePixel(window, 5, 4), 0x0000FFu);
  EXPECT_EQ(PLSurfacePixel(window, 6, 4), 0xFFFFFFu); // right and bottom stay outside
  EXPECT_EQ(PLSurfacePixel(window, 5, 5), 0xFFFFFFu);
  EXPECT_EQ(PLSurfacePixel(window, 1, 3), 0xFFFFFFu);

  PLObject green = PLCreateSolidBrush(0x00FF00);
  const PLRect frame = {10, 10, 15, 14};
  // FrameRect draws a 1-pixel border on x 10 to 14 and y 10 to 13.
  ASSERT_EQ(PLFrameRect(dc, &frame, green), 1);
  EXPECT_EQ(PLSurfacePixel(window, 10, 10), 0x00FF00u);
  EXPECT_EQ(PLSurfacePixel(window, 14, 13), 0x00FF00u);
  EXPECT_EQ(PLSurfacePixel(window, 12, 10), 0x00FF00u);
  EXPECT_EQ(PLSurfacePixel(window, 12, 12), 0xFFFFFFu); // the inside stays
  EXPECT_EQ(PLSurfacePixel(window, 15, 12), 0xFFFFFFu);

  // A region's frame of 2 x 1 pixels.
  PLObject region = PLCreateRectRgn(20, 20, 26, 24);
  // Bands 2 wide at the sides and 1 high at the top: 21,22 and 22,20 are framed, and the pixel
  // beside each on the inside is not.
  ASSERT_EQ(PLFrameRgn(dc, region, green, 2, 1), 1);
  EXPECT_EQ(PLSurfacePixel(window, 21, 22), 0x00FF00u);
  EXPECT_EQ(PLSurfacePixel(window, 22, 22), 0xFFFFFFu);
  EXPECT_EQ(PLSurfacePixel(window, 22, 20), 0x00FF00u);
  EXPECT_EQ(PLSurfacePixel(window, 22, 21), 0xFFFFFFu);
  PLDeleteObject(region);
  PLDeleteObject(green);
}

// Painting a region honours the raster operation; filling a rect or a
// region copies the brush whatever it is, as the platform's fills do.
TEST_F(Raster, EachRasterOperationCombinesPenAndDestination) {
  // For XOR, 0x00F0CC ^ 0x3C33AA = 0x3CC366; the masks keep the negated cases to 24 bits.
  const PLColorRef pen = 0x00F0CC, dest = 0x3C33AA;
  struct Case {
    int32_t mode;
    PLColorRef expected;
  };
  const Case cases[] = {
      {PL_R2_BLACK, 0x000000},
      {PL_R2_NOTMERGEPEN, ~(pen | dest) & 0xFFFFFF},
      {PL_R2_MASKNOTPEN, ~pen & dest & 0xFFFFFF},
      {PL_R2_NOTCOPYPEN, ~pen & 0xFFFFFF},
      {PL_R2_MASKPENNOT, pen & ~dest & 0xFFFFFF},
      {PL_R2_NOT, ~dest & 0xFFFFFF},
      {PL_R2_XORPEN, pen ^ dest},
      {PL_R2_NOTMASKPEN, ~(pen & dest) & 0xFFFFFF},
      {PL_R2_MASKPEN, pen & dest},
      {PL_R2_NOTXORPEN, ~(pen ^ dest) & 0xFFFFFF},
      {PL_R2_NOP, dest},
      {PL_R2_MERGENOTPEN, (~pen | dest) & 0xFFFFFF},
      {PL_R2_COPYPEN, pen},
      {PL_R2_MERGEPENNOT, (pen | ~dest) & 0xFFFFFF},
      {PL_R2_MERGEPEN, pen | dest},
      {PL_R2_WHITE, 0xFFFFFF},
  };
  PLObject brush = PLCreateSolidBrush(pen);
  PLObject before = PLSelectObject(dc, brush);
  PLObject inner = PLCreateRectRgn(1, 1, 3, 3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    PLSetROP2(dc, PL_R2_COPYPEN);
    Fill({0, 0, 4, 4}, dest);
    // SetROP2 returns the previous mode, copy each time.
    EXPECT_EQ(PLSetROP2(dc, c.mode), PL_R2_COPYPEN);
    // PaintRgn fills with the selected brush under the current mode; pixel 0,0 lies outside the
    // region.
    ASSERT_EQ(PLPaintRgn(dc, inner), 1);
    EXPECT_EQ(PLSurfacePixel(window, 1, 1), c.expected);
    EXPECT_EQ(PLSurfacePixel(window, 0, 0), dest);
    Fill({0, 0, 4, 4}, dest);
    Fill({1, 1, 3, 3}, pen);
    EXPECT_EQ(PLSurfacePixel(window, 1, 1), pen);
    Fill({0, 0, 4, 4}, dest);
    ASSERT_EQ(PLFillRgn(dc, inner, brush), 1);
    EXPECT_EQ(PLSurfacePixel(window, 1, 1), pen);
    EXPECT_EQ(PLSurfacePixel(window, 0, 0), dest);
  }
  EXPECT_EQ(PLPaintRgn(dc, nullptr), 0);
  EXPECT_EQ(PLPaintRgn(nullptr, inner), 0);
  PLSelectObject(dc, before);
  PLDeleteObject(inner);
  PLDeleteObject(brush);
  // 0 and 17 are out of range: refused with 0, leaving the mode at white, the last one set.
  EXPECT_EQ(PLSetROP2(dc, 0), 0);
  EXPECT_EQ(PLSetROP2(dc, 17), 0);
  EXPECT_EQ(PLGetROP2(dc), PL_R2_WHITE);
}

TEST_F(Raster, PatternBrushesRepeatFromTheBrushOrigin) {
  // Rows 0x80, 0x00, ...: one white pixel at the pattern's top left.
  const uint16_t rows[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
  // One bit per pixel in 16-bit rows.
  PLObject bitmap = PLCreateBitmap(8, 8, 1, rows);
  ASSERT_NE(bitmap, nullptr);
  PLObject brush = PLCreatePatternBrush(bitmap);
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(PLDeleteObject(bitmap), 0); // the brush keeps its own copy
  PLSetBkColor(dc, 0x0000FF);           // 1 bits
  PLSetTextColor(dc, 0x00FF00);         // 0 bits
  struct Case {
    PLPoint origin;
    PLPoint red[2]; // pixels that get the pattern's 1 bit
  };
  // The brush origin moves where the pattern's top left falls, modulo 8: origin -1 puts it at x 7
  // and 15.
  const Case cases[] = {
      {{0, 0}, {{0, 0}, {8, 8}}},
      {{3, 2}, {{3, 2}, {11, 10}}},
      {{-1, 0}, {{7, 0}, {15, 8}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.origin.x);
    PLSetBrushOrgEx(dc, c.origin.x, c.origin.y, nullptr);
    const PLRect all = {0, 0, 16, 16};
    ASSERT_EQ(PLFillRect(dc, &all, brush), 1);
    int32_t red = 0;
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x)
        if (PLSurfacePixel(window, x, y) == 0x0000FFu)
          ++red;
        else
          EXPECT_EQ(PLSurfacePixel(window, x, y), 0x00FF00u);
    // A 16 x 16 fill holds four 8 x 8 tiles, one red pixel each.
    EXPECT_EQ(red, 4);
    for (const PLPoint &p : c.red)
      EXPECT_EQ(PLSurfacePixel(window, p.x, p.y), 0x0000FFu) << p.x << "," << p.y;
  }
  PLDeleteObject(brush);
}

TEST_F(Raster, ClipRegionsAndWindowOriginsBoundWhatIsDrawn) {
  PLObject left = PLCreateRectRgn(0, 0, 4, 32);
  PLObject right = PLCreateRectRgn(8, 0, 12, 32);
  PLObject both = PLCreateRectRgn(0, 0, 0, 0);
  // Two separate rects make a complex region.
  EXPECT_EQ(PLCombineRgn(both, left, right, PL_RGN_OR), PL_COMPLEXREGION);
  EXPECT_EQ(PLSelectClipRgn(dc, both), PL_COMPLEXREGION);
  // Only x 0 to 3 and 8 to 11 of the two top rows take the colour.
  Fill({0, 0, 32, 2}, 0x123456);
  EXPECT_EQ(PLSurfacePixel(window, 3, 1), 0x123456u);
  EXPECT_EQ(PLSurfacePixel(window, 4, 1), 0xFFFFFFu); // outside the clip: as it was
  EXPECT_EQ(PLSurfacePixel(window, 11, 0), 0x123456u);
  EXPECT_EQ(PLSurfacePixel(window, 12, 0), 0xFFFFFFu);
  // Outside the clip, SetPixel and GetPixel both give PL_CLR_INVALID.
  EXPECT_EQ(PLSetPixel(dc, 5, 5, 0), PL_CLR_INVALID);
  EXPECT_EQ(PLGetPixel(dc, 5, 5), PL_CLR_INVALID);

  // The clip is kept with the rest of the state.
  EXPECT_EQ(PLSaveDC(dc), 1);
  PLSelectClipRgn(dc, nullptr);
  EXPECT_EQ(PLSetPixel(dc, 5, 5, 0x00AA00), 0x00AA00u);
  EXPECT_EQ(PLRestoreDC(dc, -1), 1);
  EXPECT_EQ(PLGetPixel(dc, 5, 5), PL_CLR_INVALID);
  // With nothing saved left, restoring fails.
  EXPECT_EQ(PLRestoreDC(dc, -1), 0);
  PLSelectClipRgn(dc, nullptr);

  // Logical (x, y) lands on device (x - origin.x, y - origin.y).
  PLSetWindowOrgEx(dc, 10, 20, nullptr);
  Fill({10, 20, 12, 21}, 0x00000F);
  EXPECT_EQ(PLSurfacePixel(window, 0, 0), 0x00000Fu);
  EXPECT_EQ(PLSurfacePixel(window, 1, 0), 0x00000Fu);
  EXPECT_EQ(PLGetPixel(dc, 11, 20), 0x00000Fu);
  PLRect box;
  EXPECT_EQ(PLGetClipBox(dc, &box), PL_SIMPLEREGION);
  EXPECT_EQ(box.left, 10);
  // The clip box is logical: the device's rows 0 to 32 become 20 to 52, and its left edge 10.
  EXPECT_EQ(box.bottom, 52);
  for (PLObject r : {left, right, both})
    PLDeleteObject(r);
}

TEST_F(Raster, RegionAlgebraIsPixmans) {
  struct Case {
    int32_t mode;
    int32_t kind;
    PLRect box;
    PLPoint in, out;
  };
  // a = 0,0..10,10 ; b = 5,5..15,15
  const Case cases[] = {
      {PL_RGN_AND, PL_SIMPLEREGION, {5, 5, 10, 10}, {7, 7}, {2, 2}},
      {PL_RGN_OR, PL_COMPLEXREGION, {0, 0, 15, 15}, {12, 12}, {12, 2}},
      {PL_RGN_DIFF, PL_COMPLEXREGION, {0, 0, 10, 10}, {2, 2}, {7, 7}},
      {PL_RGN_XOR, PL_COMPLEXREGION, {0, 0, 15, 15}, {12, 12}, {7, 7}},
      {PL_RGN_COPY, PL_SIMPLEREGION, {0, 0, 10, 10}, {0, 0}, {10, 10}},
  };
  // With a = 0,0 to 10,10 and b = 5,5 to 15,15, the difference is an L shape and the union and XOR
  // span several bands, hence complex; the intersection and a copy of a are single rects.
  PLObject a = PLCreateRectRgn(0, 0, 10, 10), b = PLCreateRectRgn(5, 5, 15, 15), d = PLCreateRectRgn(0, 0, 0, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(PLCombineRgn(d, a, b, c.mode), c.kind);
    PLRect box;
    EXPECT_EQ(PLGetRgnBox(d, &box), c.kind);
    EXPECT_EQ(box.left, c.box.left);
    EXPECT_EQ(box.bottom, c.box.bottom);
    EXPECT_TRUE(PLPtInRegion(d, c.in.x, c.in.y));
    EXPECT_FALSE(PLPtInRegion(d, c.out.x, c.out.y));
  }
  // Offsetting a by 5,5 makes it b, so a minus b is empty.
  EXPECT_EQ(PLOffsetRgn(a, 5, 5), PL_SIMPLEREGION);
  EXPECT_EQ(PLCombineRgn(d, a, b, PL_RGN_DIFF), PL_NULLREGION);
  EXPECT_TRUE(PLEqualRgn(a, b));
  // An unknown combine mode gives the error kind.
  EXPECT_EQ(PLCombineRgn(d, a, b, 9), PL_ERROR_REGION);
  for (PLObject r : {a, b, d})
    PLDeleteObject(r);
}

TEST_F(Raster, LinesPixelsBitmapsAndCapabilities) {
  PLObject red = PLCreatePen(PL_PS_SOLID, 1, 0x0000FF);
  PLObject before = PLSelectObject(dc, red);
  // A new context's pen is the stock black pen.
  EXPECT_EQ(before, PLGetStockObject(PL_BLACK_PEN));
  EXPECT_EQ(PLDeleteObject(red), PL_ERROR_ACCESS_DENIED);
  PLMoveToEx(dc, 1, 1, nullptr);
  ASSERT_EQ(PLLineTo(dc, 5, 1), 1);
  EXPECT_EQ(PLSurfacePixel(window, 1, 1), 0x0000FFu);
  EXPECT_EQ(PLSurfacePixel(window, 4, 1), 0x0000FFu);
  EXPECT_EQ(PLSurfacePixel(window, 5, 1), 0xFFFFFFu); // the end point is left out
  PLMoveToEx(dc, 0, 10, nullptr);
  // A 45-degree line from 0,10 to 3,13 colours 0,10, 1,11 and 2,12.
  PLLineTo(dc, 3, 13);
  for (int32_t i = 0; i < 3; ++i)
    EXPECT_EQ(PLSurfacePixel(window, i, 10 + i), 0x0000FFu);
  PLSelectObject(dc, before);
  EXPECT_EQ(PLDeleteObject(red), 0);

  EXPECT_EQ(PLSetPixel(dc, 31, 31, 0xABCDEF), 0xABCDEFu);
  EXPECT_EQ(PLGetPixel(dc, 31, 31), 0xABCDEFu);
  // x 32 lies past the 32-wide window.
  EXPECT_EQ(PLSetPixel(dc, 32, 31, 0), PL_CLR_INVALID);

  // A memory context draws into its bitmap.
  PLDC memory = PLCreateCompatibleDC(dc);
  // A memory context reports the size of the bitmap selected into it.
  PLObject bitmap = PLCreateCompatibleBitmap(dc, 20, 10);
  ASSERT_NE(PLSelectObject(memory, bitmap), nullptr);
  EXPECT_EQ(PLGetDeviceCaps(memory, PL_HORZRES), 20);
  EXPECT_EQ(PLGetDeviceCaps(memory, PL_VERTRES), 10);
  const PLRect r = {18, 8, 30, 30};
  // The fill is clipped to the 20 x 10 bitmap: only x 18 to 19, y 8 to 9 turn white; the rest
  // stays black.
  PLFillRect(memory, &r, PLGetStockObject(PL_WHITE_BRUSH));
  EXPECT_EQ(PLBitmapPixel(bitmap, 19, 9), 0xFFFFFFu);
  EXPECT_EQ(PLBitmapPixel(bitmap, 17, 9), 0u);
  EXPECT_EQ(PLSelectObject(dc, bitmap), nullptr); // a window context takes no bitmap
  EXPECT_EQ(PLDeleteDC(memory), 1);
  // Deleting the context lets go of its bitmap, which can then be deleted.
  EXPECT_EQ(PLDeleteObject(bitmap), 0);

  // A window context reports the whole screen at 32 bits and 96 dots per inch vertically.
  EXPECT_EQ(PLGetDeviceCaps(dc, PL_HORZRES), PL_SCREEN_WIDTH);
  EXPECT_EQ(PLGetDeviceCaps(dc, PL_VERTRES), PL_SCREEN_HEIGHT);
  EXPECT_EQ(PLGetDeviceCaps(dc, PL_BITSPIXEL), 32);
  EXPECT_EQ(PLGetDeviceCaps(dc, PL_LOGPIXELSY), 96);
}

TEST_F(WindowModel, ModuleResourcesAreFoundByTypeAndNameText) {
  const uint8_t bytes[] = {1, 2, 3};
  PLAddModuleResource("CMMN", "#1", bytes, 3);
  // The type matches in any case, and the name #1 matches as text.
  PLResource found = PLFindResource(PLProgramInstance(), "#1", "cmmn");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(PLSizeofResource(PLProgramInstance(), found), 3u);
  EXPECT_EQ(std::memcmp(PLLoadResource(PLProgramInstance(), found), bytes, 3), 0);
  EXPECT_EQ(PLFindResource(PLProgramInstance(), "#2", "CMMN"), nullptr);
  EXPECT_EQ(PLWindowLastError(), PL_ERROR_RESOURCE_NAME_NOT_FOUND);
  // A null instance is an invalid handle, not the program's module.
  EXPECT_EQ(PLFindResource(nullptr, "#1", "CMMN"), nullptr);
  EXPECT_EQ(PLWindowLastError(), PL_ERROR_INVALID_HANDLE);
}

} // namespace

static void CollectPoint(int32_t x, int32_t y, void *data) {
  // Appends each point to the vector passed through data.
  static_cast<std::vector<std::pair<int32_t, int32_t>> *>(data)->push_back({x, y});
}

TEST_F(WindowSystem, LineWalksStepAlongTheLongerAxisAndLeaveOutTheEnd) {
  typedef std::vector<std::pair<int32_t, int32_t>> Points;
  const struct {
    int32_t x1, y1, x2, y2;
    Points points;
  } cases[] = {
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
      {0, 0, 6, 3, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}}},
      {6, 0, 0, 1, {{6, 0}, {5, 0}, {4, 0}, {3, 1}, {2, 1}, {1, 1}}},
      {2, 5, 2, 1, {{2, 5}, {2, 4}, {2, 3}, {2, 2}}},
      {4, 4, 4, 4, {}},
  };
  // Halves round toward the end point: 0,0 to 6,3 steps x and takes y = x * 3 / 6, so x 1 gives
  // 0.5 and becomes 1, and x 3 gives 1.5 and becomes 2; a zero-length line visits nothing but
  // still returns 1.
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2);
    Points seen;
    EXPECT_EQ(PLLineDDA(c.x1, c.y1, c.x2, c.y2, CollectPoint, &seen), 1);
    EXPECT_EQ(seen, c.points);
  }
}

TEST_F(WindowSystem, ExtendedPensKeepAGeometricWidthAndTakeTheBrushColour) {
  const PLLogBrush red = {PL_BS_SOLID, 0x0000FF, 0};
  int32_t style = 0, width = -1;
  PLColorRef colour = 0;
  // A geometric pen keeps width 0 as given and takes its colour from the brush.
  PLObject wide = PLExtCreatePen(PL_PS_GEOMETRIC | PL_PS_ENDCAP_FLAT, 0, &red);
  ASSERT_NE(wide, nullptr);
  ASSERT_EQ(PLGetObjectPen(wide, &style, &width, &colour), 1);
  EXPECT_EQ(style, PL_PS_GEOMETRIC | PL_PS_ENDCAP_FLAT);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(colour, 0x0000FFu);
  PLObject cosmetic = PLExtCreatePen(PL_PS_SOLID, 0, &red);
  PLGetObjectPen(cosmetic, nullptr, &width, nullptr);
  // A cosmetic pen of width 0 reports width 1.
  EXPECT_EQ(width, 1);
  // A negative width, a missing brush and geometric with an extra style bit of 1 are each refused.
  EXPECT_EQ(PLExtCreatePen(PL_PS_GEOMETRIC, -1, &red), nullptr);
  EXPECT_EQ(PLExtCreatePen(PL_PS_GEOMETRIC, 1, nullptr), nullptr);
  EXPECT_EQ(PLExtCreatePen(PL_PS_GEOMETRIC | 1, 1, &red), nullptr);
  PLDeleteObject(wide);
  PLDeleteObject(cosmetic);
}

TEST_F(WindowModel, ValidatingARegionTakesOnlyItOutOfTheUpdateRegion) {
  PLWindow w = Top(PL_WS_POPUP | PL_WS_VISIBLE, 0, 0, 40, 30);
  PLObject part = PLCreateRectRgn(0, 0, 40, 10);
  // A new visible window is wholly invalid; validating rows 0 to 9 leaves 10 to 30.
  EXPECT_EQ(PLValidateRgn(w, part), 1);
  PLObject left = PLCreateRectRgn(0, 0, 0, 0);
  PLGetUpdateRgn(w, left, false);
  PLRect box = {};
  PLGetRgnBox(left, &box);
  EXPECT_EQ(box.top, 10);
  EXPECT_EQ(box.bottom, 30);
  EXPECT_EQ(PLValidateRgn(w, nullptr), 0);
  EXPECT_EQ(PLValidateRgn(nullptr, part), 0);
  PLDeleteObject(part);
  PLDeleteObject(left);

  // The cursor position is kept as set, negative y included.
  PLSetCursorPos(7, -3);
  PLPoint at = {};
  EXPECT_EQ(PLGetCursorPos(&at), 1);
  EXPECT_EQ(at.x, 7);
  EXPECT_EQ(at.y, -3);
}
