/*
 * Tests how the window manager turns platform messages into handler events. Each test creates
 * windows through the fixture's helpers, sends or injects messages, runs the loop where needed,
 * and then compares what the handler recorded. The tests rely on Take() handing back only the
 * events seen since its last call, so an early Take() discards setup noise. The covered areas are
 * paint order and colours, key translation, close negotiation with the last-document report, modal
 * clicks, activation procedures and user words, table growth and broadcasts, and front events.
 */
#include "toolkit/windows/window_manager.h"

#include <gtest/gtest.h>

#include "platform/keyboard.h"
#include "tests/windows/window_events.h"
#include "toolkit/windows/drawing_port.h"
#include "toolkit/windows/regions.h"

namespace {

using WindowManager = WindowEvents;
typedef std::vector<SeenEvent> Events;

TEST_F(WindowManager, EachHandlerReceivesItsEventsInOrder) {
  PLWindow a = Document();
  ASSERT_NE(a, nullptr);
  Events events = Take();
  // Creating a document produces exactly two events, CREATED and then ACTIVATE with 1, 1, both
  // handled while the window is the record's port.
  EXPECT_EQ(events, (Events{Ev(a, WPU_EVENT_CREATED), Ev(a, WPU_EVENT_ACTIVATE, 1, 1)}));
  for (const SeenEvent &e : events)
    EXPECT_EQ(e.port, a) << "a sent event runs with its window as the port";
  // The record's port was emptied by the fixture, so finding it empty again shows the send
  // restores the previous port rather than leaving the window in place.
  EXPECT_EQ(APPGetRecord()->port.window, nullptr); // and the port is put back

  PLWindow b = Document();
  // The earlier document is deactivated (0, 0) before the new one reports its creation and
  // activation.
  EXPECT_EQ(Take(),
            (Events{Ev(a, WPU_EVENT_ACTIVATE, 0, 0), Ev(b, WPU_EVENT_CREATED), Ev(b, WPU_EVENT_ACTIVATE, 1, 1)}));

  // The first paint of each window reports an activation after the update.
  RunLoop();
  events = Take();
  // Four events arrive: an update and then an activate for each window, with the older window
  // painted first.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].window, a);
  EXPECT_EQ(events[0].event, WPU_EVENT_UPDATE);
  EXPECT_EQ(events[1], Ev(a, WPU_EVENT_ACTIVATE, 1, 1));
  EXPECT_EQ(events[2].event, WPU_EVENT_UPDATE);
  EXPECT_EQ(events[3], Ev(b, WPU_EVENT_ACTIVATE, 1, 1));
  PLInvalidateRect(a, nullptr, true);
  RunLoop();
  // A second paint of the same window yields the update alone, with no activation after it.
  EXPECT_EQ(Take().size(), 1u); // later paints report only the update

  // Selecting a: b is deactivated, a reports its activation once focused.
  EXPECT_EQ(WPUSelectWindow(a), 0);
  // Selection deactivates the current front window first; the selected window then reports
  // ACTIVATE with 0, 1, not the 1, 1 it reported when created.
  EXPECT_EQ(Take(), (Events{Ev(b, WPU_EVENT_ACTIVATE, 0, 0), Ev(a, WPU_EVENT_ACTIVATE, 0, 1)}));
  EXPECT_EQ(WPUGetFrontWindow(), a);

  // A palette is created without an activation.
  PLWindow p = Palette();
  // A palette reports only its creation and takes no activation.
  EXPECT_EQ(Take(), (Events{Ev(p, WPU_EVENT_CREATED)}));
}

// A paint erases with the colour the window keeps, whether it was made with
// it or was given it by a handler (whose port state goes when the event
// ends); during the paint the update rect is the paint's own; a sizeable
// window gets the system's size box in its corner.
TEST_F(WindowManager, PaintsEraseInTheWindowsColourAndKeepTheirRect) {
  const PLColorRef red = 0x0000FF, blue = 0xFF0000;
  const PLRect r = {10, 30, 110, 90};
  // The outer rect is 100 x 60 (110 - 10, 90 - 30), which the paint below sees as a client rect of
  // {0, 0, 100, 60}.
  PLWindow w = WPUNewWindow(&r, "red", WPU_FLAG_VISIBLE | WPU_FLAG_SIZEABLE, 0, Handler, 0, 0, nullptr, &red);
  ASSERT_NE(w, nullptr);
  // The handler lambda captures nothing, so it can only report what it sees through statics; they
  // are reset on every run.
  static PLRect during, given;
  during = given = PLRect{-1, -1, -1, -1};
  onEvent = [](PLWindow window, int32_t event, intptr_t p1, intptr_t) {
    if (event != WPU_EVENT_UPDATE) return;
    given = reinterpret_cast<const PLPaintStruct *>(p1)->paint;
    GRGetUpdateRect(window, &during);
  };
  RunLoop();
  EXPECT_EQ(PLSurfacePixel(w, 0, 0), red);
  EXPECT_EQ(PLSurfacePixel(w, 99, 0), red);
  EXPECT_EQ(during, (PLRect{0, 0, 100, 60})) << "the paint's rect, though the update region is emptied by then";
  EXPECT_EQ(during, given);
  // The size box: light grey with dark ridges in the bottom-right 16 x 16.
  EXPECT_EQ(PLSurfacePixel(w, 84, 44), 0xC0C0C0u);
  EXPECT_EQ(PLSurfacePixel(w, 99, 59), 0xC0C0C0u);
  EXPECT_EQ(PLSurfacePixel(w, 99, 48), 0x808080u);
  EXPECT_EQ(PLSurfacePixel(w, 83, 59), red);

  // A colour set by a handler, on the port of its event.
  onEvent = [](PLWindow window, int32_t event, intptr_t, intptr_t) {
    static const PLColorRef colour = 0xFF0000;
    if (event == WPU_EVENT_IDLE) GRSetWindowBackColor(window, &colour);
  };
  // The colour is set from inside an event sent straight to the window, so it is set while that
  // window is the port.
  WPUSendWindowEvent(w, WPU_EVENT_IDLE, 0, 0);
  // The handler is cleared so the coming paint runs with the default handling alone.
  onEvent = nullptr;
  const PLRect part = {20, 10, 30, 20};
  // Only {20, 10, 30, 20} is repainted: (25, 15) lies inside it and takes the new colour, while
  // (0, 0) keeps the red drawn earlier.
  PLInvalidateRect(w, &part, true);
  RunLoop();
  EXPECT_EQ(PLSurfacePixel(w, 0, 0), red) << "outside the paint";
  EXPECT_EQ(PLSurfacePixel(w, 25, 15), blue);
  EXPECT_EQ(GRIsPainting(), 0);
}

TEST_F(WindowManager, ResizeWheelAndCommandsBecomeEvents) {
  PLWindow a = Document();
  Take();
  PLRect r;
  PLGetWindowRect(a, &r);
  PLMoveWindow(a, 0, 0, 300, 200, false);
  PLRect client;
  PLGetClientRect(a, &client);
  // The resize event packs the client width into the low 16 bits of p2 and the height into the
  // high 16 bits.
  EXPECT_EQ(Take(), (Events{Ev(a, WPU_EVENT_RESIZED, 0, client.right | (client.bottom << 16))}));

  struct Case {
    int16_t turn;
    intptr_t p2;
  };
  // p2 is the negated turn counted in steps of 120: 120 gives -1, -240 gives 2 and 360 gives -3.
  for (const Case c : {Case{120, -1}, Case{-240, 2}, Case{360, -3}}) {
    // The turn passes through uint16_t before the shift, so a negative delta fills only the high
    // word and is not sign-extended.
    PLSendMessage(a, PL_WM_MOUSEWHEEL, uintptr_t(uint16_t(c.turn)) << 16, 0);
    EXPECT_EQ(Take(), (Events{Ev(a, WPU_EVENT_WHEEL, 0, c.p2)})) << c.turn;
  }

  // A handled control message answers with the handler's result.
  onEvent = [](PLWindow, int32_t event, intptr_t, intptr_t p2) {
    if (event != WPU_EVENT_CONTROL) return;
    // p2 carries the message record; marking it handled makes PLSendMessage return the record's
    // result instead of the default handling.
    WPUMessageRecord *record = reinterpret_cast<WPUMessageRecord *>(p2);
    if (record->message == PL_WM_DRAWITEM) {
      record->handled = 1;
      record->result = 77;
    }
  };
  EXPECT_EQ(PLSendMessage(a, PL_WM_DRAWITEM, 5, 0), 77);
  // 0x10009 has 1 in its high word and 9 in its low word; the control event's p1 is the low word,
  // 9.
  PLSendMessage(a, PL_WM_COMMAND, 0x10009, 0);
  Events events = Take();
  ASSERT_EQ(events.size(), 2u);
  // The draw-item's first parameter, 5, reaches the handler unchanged as p1.
  EXPECT_EQ(events[0].p1, 5);
  EXPECT_EQ(events[1].event, WPU_EVENT_CONTROL);
  EXPECT_EQ(events[1].p1, 9); // the command's identifier
}

TEST_F(WindowManager, KeysReachTheFocusedWindowAsKeyWords) {
  PLWindow a = Document();
  RunLoop(); // its first paint
  Take();
  ASSERT_EQ(PLGetFocus(), a);
  struct Case {
    const char *what;
    int32_t key;
    bool shift;
    intptr_t keyWord; // -1: no event
  };
  // An unshifted Q arrives as 'q'; a shifted one keeps 'Q' and sets bit 16 of the key word. F1 and
  // the left arrow produce no event on this path.
  const Case cases[] = {
      {"tab", 9, false, 9},        {"escape", 27, false, 27},
      {"letter", 'Q', false, 'q'}, {"shifted letter", 'Q', true, (1 << 16) | 'Q'},
      {"F1", 0x70, false, -1},     {"left arrow", 37, false, -1}, // a key-down that makes no character
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Shift held for the character, and in the modifier word the event loop
    // keeps (the shell's tests run the loop itself).
    PLKeySetDown(PL_VK_SHIFT, c.shift);
    APPGetRecord()->event.modifiers = c.shift ? APP_MOD_SHIFT : 0;
    PLInjectKey(c.key, true);
    PLInjectKey(c.key, false);
    RunLoop();
    const Events events = Take();
    if (c.keyWord < 0) {
      EXPECT_TRUE(events.empty());
    } else {
      EXPECT_EQ(events, (Events{Ev(a, WPU_EVENT_KEY, 0, c.keyWord)}));
    }
  }
  PLKeyReleaseAll();
}

TEST_F(WindowManager, KeyTranslationAndCtrlLetters) {
  struct Case {
    uint32_t message;
    uintptr_t first;
    int32_t accepted;
    uint32_t keyWord;
  };
  // For a char message only the low byte is kept, so 0x1E9 becomes 0xE9. Tab, escape and the
  // arrows 37 and 40 are accepted as their key-downs. 0x70, 41 and any key-up are refused.
  const Case cases[] = {
      {PL_WM_CHAR, 'a', 1, 'a'},        {PL_WM_CHAR, 0x1E9, 1, 0xE9},   {PL_WM_KEYDOWN, 9, 1, 9},
      {PL_WM_KEYDOWN, 27, 1, 27},       {PL_WM_KEYDOWN, 37, 1, 37},     {PL_WM_KEYDOWN, 40, 1, 40},
      {PL_WM_KEYDOWN, 0x70, 0, 0xDEAD}, {PL_WM_KEYDOWN, 41, 0, 0xDEAD}, {PL_WM_KEYUP, 9, 0, 0xDEAD},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.first);
    // The sentinels show that a refused message writes neither output: keyWord stays 0xDEAD and
    // second stays -5.
    uint32_t keyWord = 0xDEAD;
    intptr_t second = -5;
    EXPECT_EQ(WPUTranslateKeyMessage(c.message, c.first, 42, &second, &keyWord), c.accepted);
    EXPECT_EQ(keyWord, c.keyWord);
    EXPECT_EQ(second, c.accepted ? 42 : -5);
  }
  // The high half is the modifier word the loop keeps in the record, not
  // the keys held now.
  PLKeySetDown(PL_VK_CONTROL, true);
  uint32_t keyWord = 0;
  APPGetRecord()->event.modifiers = APP_MOD_RIGHT_ALT;
  // A null output for the second parameter is allowed when only the key word is wanted.
  WPUTranslateKeyMessage(PL_WM_CHAR, 'A', 0, nullptr, &keyWord);
  // The high half reads 2 from the right-alt modifier in the record, even though Control is the
  // key physically held.
  EXPECT_EQ(keyWord, 0x20041u);
  APPGetRecord()->event.modifiers = APP_MOD_CTRL;
  WPUTranslateKeyMessage(PL_WM_CHAR, 1, 0, nullptr, &keyWord);
  EXPECT_EQ(keyWord, 0x80001u);
  PLKeyReleaseAll();

  struct Letter {
    uint32_t in;
    int32_t apply;
    uint32_t out;
  };
  // With Ctrl, the high half's 8 becomes 2 and a character below 0x20 gains 0x40 (1 becomes 'A').
  // Return, 0x0D, keeps its code but still has its high half changed. Shift's 1 survives, so 9
  // becomes 3.
  const Letter letters[] = {
      {0x80001, 1, 0x20041}, // Ctrl+A
      {0x8000D, 1, 0x2000D}, // Return stays
      {0x90001, 1, 0x30041}, // Shift kept
      {0x80001, 0, 0x80001}, // not applied
      {0x10001, 1, 0x10001}, // no Ctrl
  };
  for (const Letter &l : letters)
    EXPECT_EQ(WPUCtrlKeyToLetter(l.in, l.apply), l.out) << std::hex << l.in;
}

TEST_F(WindowManager, ClosingAsksTheHandlerAndTheLastDocumentIsReported) {
  PLWindow p1 = Palette(), p2 = Palette();
  PLWindow a = Document(), b = Document();
  Take();
  // Any nonzero answer refuses the close: the window survives and only the CLOSE event is seen.
  closeAnswer = 1; // refuse
  PLSendMessage(b, PL_WM_CLOSE, 0, 0);
  EXPECT_TRUE(PLIsWindow(b));
  EXPECT_EQ(Take(), (Events{Ev(b, WPU_EVENT_CLOSE)}));
  closeAnswer = 0;
  PLSendMessage(b, PL_WM_CLOSE, 0, 0);
  EXPECT_FALSE(PLIsWindow(b));
  EXPECT_EQ(WPUGetWindowKind(b), -1);
  // Once b is gone, a becomes active and reports 0, 1, the same pair as a selection.
  EXPECT_EQ(Take(), (Events{Ev(b, WPU_EVENT_CLOSE), Ev(a, WPU_EVENT_ACTIVATE, 0, 1)}));
  EXPECT_EQ(lastClosedCalls, 0);

  PLSendMessage(p1, PL_WM_CLOSE, 0, 0); // a palette never counts as the last window
  EXPECT_FALSE(PLIsWindow(p1));
  EXPECT_EQ(lastClosedCalls, 0);
  EXPECT_EQ(WPUDisposeWindow(a), 0);
  // Disposing the only remaining document triggers the last-closed report once; the palette
  // disposed next does not trigger it again.
  EXPECT_EQ(lastClosedCalls, 1);
  EXPECT_EQ(WPUDisposeWindow(p2), 0);
  EXPECT_EQ(lastClosedCalls, 1);
  EXPECT_EQ(WPUUnregisterWindow(a), 0); // gone already: no counter moves
  EXPECT_EQ(lastClosedCalls, 1);
}

TEST_F(WindowManager, ACloseRequestedDuringACommandFollowsIt) {
  PLWindow a = Document();
  Take();
  onEvent = [](PLWindow, int32_t event, intptr_t, intptr_t) {
    // The close is requested during the command, but the test expects it to run after the
    // command's CONTROL event, with 7 as the close event's p1.
    if (event == WPU_EVENT_CONTROL) WPURequestClose(7);
  };
  PLSendMessage(a, PL_WM_COMMAND, 3, 0);
  const Events events = Take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, WPU_EVENT_CONTROL);
  EXPECT_EQ(events[1], Ev(a, WPU_EVENT_CLOSE, 7, 0));
  EXPECT_FALSE(PLIsWindow(a));
  // The closed window was the only document, so the last-closed report fires.
  EXPECT_EQ(lastClosedCalls, 1);
}

TEST_F(WindowManager, AModalFrontWindowKeepsClicksFromOthers) {
  PLWindow a = Document();
  PLWindow modal = Document(WPU_FLAG_VISIBLE | WPU_FLAG_MODAL);
  EXPECT_EQ(WPUIsModalWindow(modal), 1);
  EXPECT_EQ(WPUIsModalWindow(a), 0);
  Take();
  PLInjectMouse(a, PL_WM_LBUTTONDOWN, 1, 5, 6);
  RunLoop();
  // A click on a window behind the modal one beeps and delivers no mouse-down.
  EXPECT_EQ(PLBeeps(), 1);
  for (const SeenEvent &e : Take())
    EXPECT_NE(e.event, WPU_EVENT_MOUSE_DOWN);
  PLInjectMouse(modal, PL_WM_LBUTTONDOWN, 1, 5, 6);
  RunLoop();
  const Events events = Take();
  ASSERT_FALSE(events.empty());
  const SeenEvent &down = events.back();
  EXPECT_EQ(down.event, WPU_EVENT_MOUSE_DOWN);
  EXPECT_EQ(down.p1, 1);
  // The mouse-down's p2 points at the record's event, whose position is the injected (5, 6).
  EXPECT_EQ(down.p2, reinterpret_cast<intptr_t>(&APPGetRecord()->event));
  EXPECT_EQ(APPGetRecord()->event.where.x, 5);
  EXPECT_EQ(APPGetRecord()->event.where.y, 6);
}

// The activation procedure is installed as a plain function address, so it reports what it
// received through these globals.
PLWindow gActivated = nullptr;
uintptr_t gActivatedWord = 0;
void Activate(PLWindow window, uintptr_t word) {
  gActivated = window;
  gActivatedWord = word;
}

TEST_F(WindowManager, ActivationProceduresAndWindowInfo) {
  PLWindow a = Document(), b = Document();
  Take();
  // Setting the field returns its previous value. With the refuse value installed, selecting a
  // beeps and leaves b in front.
  EXPECT_EQ(WPUSetWindowInfo(a, WPU_FIELD_ACTIVATION, WPU_ACTIVATE_REFUSE), WPU_ACTIVATE_STANDARD);
  WPUSelectWindow(a);
  EXPECT_EQ(PLBeeps(), 1);
  EXPECT_EQ(WPUGetFrontWindow(), b);
  WPUSetWindowInfo(a, WPU_FIELD_ACTIVATION, reinterpret_cast<intptr_t>(Activate));
  WPUSelectWindow(a);
  EXPECT_EQ(gActivated, a);
  // 11 is the user word 1 that these documents carry, as b's record shows below, and it is the
  // word passed to the procedure.
  EXPECT_EQ(gActivatedWord, 11u);

  WPUUserRecord user;
  ASSERT_EQ(WPUGetWindowUserData(b, &user), 1);
  EXPECT_EQ(user.user1, 11u);
  EXPECT_EQ(user.user2, 0u); // a document keeps user word 1 only
  EXPECT_EQ(WPUSetWindowInfo(b, WPU_FIELD_USER2, 99), 0);
  ASSERT_EQ(WPUGetWindowUserData(b, &user), 1);
  EXPECT_EQ(user.user2, 99u);
  // Field 9 is not one the call knows, so it returns -1 and changes nothing.
  EXPECT_EQ(WPUSetWindowInfo(b, 9, 5), -1);
  ASSERT_EQ(WPUGetWindowUserData(b, &user), 1);
  EXPECT_EQ(user.user1, 11u);
  EXPECT_EQ(user.kind, 0);
  // The frame was never registered, so setting fails, its kind reads -1 and no user data is found.
  EXPECT_EQ(WPUSetWindowInfo(APPGetRecord()->frame, WPU_FIELD_USER1, 5), -1);
  EXPECT_EQ(WPUGetWindowKind(APPGetRecord()->frame), -1);
  EXPECT_EQ(WPUGetWindowUserData(APPGetRecord()->frame, &user), 0);
  // A null window with this field swaps the last-window procedure. It returns the fixture's
  // LastClosed and installs 0, which only the end of this test sees.
  const intptr_t before = WPUSetWindowInfo(nullptr, WPU_INFO_LAST_WINDOW_PROC, 0);
  EXPECT_EQ(before, reinterpret_cast<intptr_t>(&WindowEvents::LastClosed));
}

TEST_F(WindowManager, TheTableGrowsBySixteenSlotsAndBroadcastsReachEveryWindow) {
  EXPECT_EQ(WPUTableCapacity(), WPU_TABLE_FIRST_SLOTS);
  std::vector<PLWindow> windows;
  for (int32_t i = 0; i < 65; ++i) {
    windows.push_back(PLCreateWindowEx(0, WPU_PALETTE_CLASS, "", PL_WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr));
    ASSERT_EQ(WPURegisterWindow(windows.back(), Handler, uintptr_t(i), 0, 0, i == 64 ? WPU_KIND_PALETTE : 0), 0);
  }
  // Sixty-five windows leave the table at 80 slots.
  EXPECT_EQ(WPUTableCapacity(), 80);
  WPUWindowRecord record;
  ASSERT_EQ(WPUFindWindowRecord(windows[64], &record), 1);
  EXPECT_EQ(record.user1, 64u);
  // The palette's platform user data combines the palette flag with its user word 1, 64.
  EXPECT_EQ(uint32_t(PLGetWindowLongPtr(windows[64], PL_GWLP_USERDATA)), WPU_USERDATA_PALETTE | 64u);
  EXPECT_EQ(WPUFindWindowRecord(nullptr, &record), 0);
  Take();
  // The broadcast sends IDLE with p1 3 to every registered window, each one handled as its own
  // port.
  EXPECT_EQ(WPUBroadcastEvent(3, 4), 0);
  const Events events = Take();
  ASSERT_EQ(events.size(), 65u);
  for (const SeenEvent &e : events) {
    EXPECT_EQ(e.event, WPU_EVENT_IDLE);
    EXPECT_EQ(e.p1, 3);
    EXPECT_EQ(e.port, e.window);
  }
  // A freed slot is used again before the table grows.
  ASSERT_EQ(WPURemoveWindowRecord(windows[3], &record), 1);
  int32_t position = -1;
  record.window = windows[3];
  // The freed slot 3 is reused ahead of any growth.
  EXPECT_EQ(WPUAddWindowRecord(&record, &position), 0);
  EXPECT_EQ(position, 3);
}

TEST_F(WindowManager, ATableThatCannotGrowStillSendsTheEvents) {
  std::vector<PLWindow> windows;
  for (int32_t i = 0; i < WPU_TABLE_FIRST_SLOTS; ++i) {
    windows.push_back(PLCreateWindowEx(0, WPU_PALETTE_CLASS, "", PL_WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr));
    WPURegisterWindow(windows.back(), nullptr, 0, 0, 0, 0);
  }
  PLWindow extra = PLCreateWindowEx(0, WPU_PALETTE_CLASS, "", PL_WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr);
  PLFailAllocation(1);
  // The table is full and the allocation fails, yet registration still returns 0; the window
  // simply gets no record, which is why its kind reads -1.
  EXPECT_EQ(WPURegisterWindow(extra, Handler, 0, 0, 0, 0), 0);
  PLFailAllocation(0);
  EXPECT_EQ(WPUTableCapacity(), WPU_TABLE_FIRST_SLOTS);
  EXPECT_EQ(WPUGetWindowKind(extra), -1);
  // The window has no record: its messages get the default handling.
  PLSendMessage(extra, PL_WM_CLOSE, 0, 0);
  // With no record, the close falls to the default handling, which destroys the window.
  EXPECT_FALSE(PLIsWindow(extra));
}

} // namespace

namespace {

TEST_F(WindowManager, ShowingAndFrontEvents) {
  // A document created without the visible flag stays hidden but still becomes the active child
  // that front events reach.
  PLWindow hidden = Document(0);
  Take();
  EXPECT_FALSE(PLIsWindowVisible(hidden));
  // Front events go to the active child, with it as the port.
  EXPECT_EQ(WPUSendFrontEvent(WPU_EVENT_TIMED, 2, 3), 0);
  EXPECT_EQ(Take(), (Events{Ev(hidden, WPU_EVENT_TIMED, 2, 3)}));
  // A null window sends to the front window, which is the hidden document here.
  EXPECT_EQ(WPUSendWindowEvent(nullptr, WPU_EVENT_IDLE, 1, 1), 0);
  EXPECT_EQ(Take(), (Events{Ev(hidden, WPU_EVENT_IDLE, 1, 1)}));
  EXPECT_EQ(WPUSendWindowEvent(APPGetRecord()->frame, WPU_EVENT_IDLE, 1, 1), 0); // no record: nobody hears it
  EXPECT_TRUE(Take().empty());

  EXPECT_EQ(WPUShowWindow(hidden, 1), 0);
  EXPECT_TRUE(PLIsWindowVisible(hidden));
  EXPECT_EQ(WPUShowWindow(hidden, 0), 0);
  EXPECT_FALSE(PLIsWindowVisible(hidden));
  EXPECT_EQ(WPUDestroyWindow(hidden), 0);
  EXPECT_FALSE(PLIsWindow(hidden));
  EXPECT_EQ(WPUGetWindowKind(hidden), -1); // its destroy message unregistered it
  // Destroying the only document counts as closing the last one.
  EXPECT_EQ(lastClosedCalls, 1);
  // Sending a front event with no document left still returns 0.
  EXPECT_EQ(WPUSendFrontEvent(WPU_EVENT_IDLE, 0, 0), 0);
}

} // namespace
