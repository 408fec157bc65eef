// The application shell run headless: its start and quit through the hook,
// and the event loop as a script of injected input, each step played when
// the loop finds its queue empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/keyboard.h"
#include "platform/window_drawing.h"
#include "platform/window_menus.h"
#include "tests/windows/window_layer.h"
#include "toolkit/storage/small_db.h"
#include "toolkit/windows/app_shell.h"
#include "toolkit/windows/doc_windows.h"
#include "toolkit/windows/launch_docs.h"
#include "toolkit/windows/menus.h"
#include "toolkit/windows/window_manager.h"

namespace {

struct DocEvent {
  int32_t event;
  intptr_t p1, p2;
  uint16_t modifiers; // the record's modifier word during the call
};

// What the hook and the document saw, and the script the loop plays.
struct Session {
  std::vector<int32_t> selectors;
  std::vector<DocEvent> doc;
  std::vector<uint32_t> dispatched;
  std::vector<uintptr_t> commands;
  std::vector<std::function<void()>> script;
  size_t next = 0;
  int32_t answer = 1;            // the hook's answer to selectors 1 and 2
  std::function<void()> started; // run at selector 1
  std::function<void()> shown;   // run at selector 9
  PLWindow document = nullptr;
};
Session *gSession = nullptr;
EventRecord *gTimed = nullptr;

int32_t TestHook(int32_t selector, APPRecord *app) {
  gSession->selectors.push_back(selector);
  if (selector == APP_HOOK_START && gSession->started) gSession->started();
  if (selector == APP_HOOK_SHOWN && gSession->shown) gSession->shown();
  if (selector == APP_HOOK_COMMAND) {
    gSession->commands.push_back(app->lastCommand);
    MNUDispatchCommand(app->menuBar, uint32_t(app->lastCommand));
  }
  return selector == APP_HOOK_START || selector == APP_HOOK_MAY_QUIT ? gSession->answer : 0;
}

int32_t DocHandler(PLWindow, const WPUUserRecord *, int32_t event, intptr_t p1, intptr_t p2) {
  gSession->doc.push_back({event, p1, p2, APPGetRecord()->event.modifiers});
  return 0;
}

int32_t MenuHandler(uint32_t key, uint32_t, uint32_t, uint32_t) {
  gSession->dispatched.push_back(key);
  return 0;
}

// Plays the next step of the script; past its end, asks to quit so that a
// broken test ends instead of spinning.
void PlayNext() {
  if (gSession->next < gSession->script.size())
    gSession->script[gSession->next++]();
  else
    APPQuit(99);
}

// Failing and counting stores.
int32_t gStoreOpens = 0, gStoreCloses = 0;
ErrorCode FailingOpen(SDBDatabase **) { return NV3_ERR_GEN_NO_MEMORY; }
ErrorCode CountingOpen(SDBDatabase **out) {
  ++gStoreOpens;
  static int32_t placeholder;
  *out = reinterpret_cast<SDBDatabase *>(&placeholder);
  return 0;
}
void CountingClose(SDBDatabase *) { ++gStoreCloses; }

class Shell : public WindowLayer {
protected:
  void SetUp() override {
    WindowLayer::SetUp();
    session = Session{};
    gSession = &session;
    gStoreOpens = gStoreCloses = 0;
    APPSetHook(TestHook);
    PLSetWaitHook(PlayNext);
    PLClockSetMs(1000);
    PLKeyReleaseAll();
  }
  void TearDown() override {
    APPSetHook(nullptr);
    APPSetStoreCalls(nullptr);
    APPRecord *app = APPGetRecord();
    if (app->accelerators != nullptr) PLDestroyAcceleratorTable(app->accelerators);
    if (app->menuBar != nullptr) MNUDisposeMenuBar(app->menuBar);
    MemHandle docs = nullptr;
    APPTakeLaunchDocuments(&docs);
    if (docs != nullptr) MMDisposeHandle(docs);
    PLKeyReleaseAll();
    gSession = nullptr;
    WindowLayer::TearDown();
  }

  // A document made once the frame is shown, with the focus, and a menu bar
  // File with Save/S and the accelerators built from it.
  void DocumentAndMenus() {
    session.shown = [] {
      APPRecord *app = APPGetRecord();
      ASSERT_NE(WPUInit(nullptr), nullptr);
      const PLRect r = {10, 30, 210, 130};
      gSession->document = WPUNewWindowSimple(&r, "doc", WPU_FLAG_VISIBLE, 1, DocHandler, 0, 0, nullptr);
      ASSERT_NE(gSession->document, nullptr);
      PLSetFocus(gSession->document);
      app->menuBar = MNUNewMenuBar(1000, app->instance);
      ASSERT_EQ(MNUAddMenu(app->menuBar, "File", MenuHandler, 0x46494C45, 0), 0);
      static const unsigned char save[] = "\x06Save/S";
      const MNUItemPair items[] = {{0x53415645, save}, {MNU_LIST_END, nullptr}};
      ASSERT_EQ(MNUAppendItems(app->menuBar, 1, items), 1);
      ASSERT_EQ(MNUBuildMenuBar(app->menuBar, app->frame), 0);
      ASSERT_EQ(APPRebuildAccelerators(), 0);
    };
  }

  // The document events of one kind, in order.
  std::vector<DocEvent> Events(int32_t kind) const {
    std::vector<DocEvent> out;
    for (const DocEvent &e : session.doc)
      if (e.event == kind) out.push_back(e);
    return out;
  }

  Session session;
};

TEST_F(Shell, HookRefusingTheStartEndsItAfterAskingToQuit) {
  session.answer = 0;
  EXPECT_EQ(APPMain(PLProgramInstance(), nullptr, "", 1), -1);
  EXPECT_EQ(session.selectors, (std::vector<int32_t>{APP_HOOK_BEFORE_CLASSES, APP_HOOK_START, APP_HOOK_MAY_QUIT}));
  EXPECT_EQ(PLPendingMessages(), 0) << "the hook said no: no quit message";
  EXPECT_EQ(APPGetRecord()->frame != nullptr, true);
  EXPECT_EQ(APPGetRecord()->windowsReady, 1);
}

TEST_F(Shell, StoreFailureEndsTheStartWithZeroAndTheStoreIsClosedOnce) {
  const APPStoreCalls failing = {FailingOpen, CountingClose};
  APPSetStoreCalls(&failing);
  EXPECT_EQ(APPMain(PLProgramInstance(), nullptr, "", 1), 0);
  EXPECT_TRUE(session.selectors.empty());
  EXPECT_EQ(gStoreCloses, 0);

  const APPStoreCalls counting = {CountingOpen, CountingClose};
  APPSetStoreCalls(&counting);
  session.script = {[] { APPQuit(3); }};
  EXPECT_EQ(APPMain(PLProgramInstance(), nullptr, "", 1), 3);
  EXPECT_EQ(gStoreOpens, 1);
  EXPECT_EQ(gStoreCloses, 1);
  EXPECT_EQ(APPGetRecord()->store, nullptr);
  EXPECT_EQ(APPGetRecord()->quitCode, 3);
}

// Without calls of its own the shell's store is a Small DB set up with the
// defaults (its root folder as block 0) for the whole run, and disposed of
// at the end (a store left behind shows as a leak).
TEST_F(Shell, DefaultStoreIsASmallDBWithItsRootWhileTheShellRuns) {
  bool valid = false;
  int32_t root = -1;
  session.shown = [&] {
    SDBDatabase *store = APPGetRecord()->store;
    ASSERT_NE(store, nullptr);
    valid = SDBIsValid(store) != 0;
    root = SDBFindBlock(store, SDB_TYPE_FOLDER, 1);
  };
  session.script = {[] { APPQuit(4); }};
  EXPECT_EQ(APPMain(PLProgramInstance(), nullptr, "", 1), 4);
  EXPECT_TRUE(valid);
  EXPECT_EQ(root, 0);
  EXPECT_EQ(APPGetRecord()->store, nullptr);
}

// One session: arrows, Ctrl and Shift, an accelerator, the wheel, idle ticks
// on the moved clock with a timed event, launch documents, and quit.
TEST_F(Shell, ScriptedSession) {
  DocumentAndMenus();
  session.script = {
      [] { PLInjectKey(PL_VK_LEFT, true); },
      [] {
        PLInjectKey(PL_VK_LEFT, false);
        PLInjectKey(PL_VK_CONTROL, true);
        PLInjectKey(PL_VK_SHIFT, true);
        PLInjectKey('A', true);
      },
      [] {
        PLInjectKey('A', false);
        PLInjectKey(PL_VK_SHIFT, false);
        PLInjectKey('S', true); // Ctrl+S: the accelerator of Save
      },
      [] {
        PLInjectKey('S', false);
        PLInjectKey('B', true); // Ctrl+B: no accelerator, a key event
      },
      [] {
        PLInjectKey('B', false);
        PLInjectKey(PL_VK_CONTROL, false);
        PLInjectMouse(gSession->document, PL_WM_MOUSEWHEEL, uintptr_t(uint16_t(-240)) << 16, 5, 5);
      },
      [] {
        gTimed = APPAddTimedEvent(gSession->document, nullptr, 77, 3, 1, true, 0);
        ASSERT_NE(gTimed, nullptr);
        PLClockAdvanceMs(100); // the idle timer is due, and six Ticks have passed
      },
      [] {
        // Run and finished, it waits on the queue for the next pass: the test takes it back.
        if (APPRemoveTimedEvent(gTimed) == 0) MMDisposePtr(gTimed);
        APPQuit(7);
      },
  };
  EXPECT_EQ(APPMain(PLProgramInstance(), nullptr, "demo.exe C:\\one.txt", 1), 7);
  EXPECT_EQ(session.next, session.script.size());

  // The hook's selectors in order: the start, documents, idle, the command, quit.
  std::vector<int32_t> start(session.selectors.begin(), session.selectors.begin() + 4);
  EXPECT_EQ(start, (std::vector<int32_t>{APP_HOOK_BEFORE_CLASSES, APP_HOOK_START, APP_HOOK_SHOWN, APP_HOOK_DOCUMENTS}));
  EXPECT_EQ(session.selectors.back(), APP_HOOK_MAY_QUIT);
  EXPECT_NE(std::find(session.selectors.begin(), session.selectors.end(), APP_HOOK_IDLE), session.selectors.end());
  EXPECT_EQ(session.commands, (std::vector<uintptr_t>{0x10000u | 1001}));
  EXPECT_EQ(session.dispatched, (std::vector<uint32_t>{0x53415645}));

  const std::vector<DocEvent> keys = Events(WPU_EVENT_KEY);
  // The left arrow; Shift pressed while Ctrl is down (its key code);
  // Ctrl+Shift+A; Ctrl+B. Ctrl+S went to the menu. A Ctrl key turned into its
  // character carries 2 in the key word's top half, as in the record, so
  // that the handler's WPUCtrlKeyToLetter leaves the letter alone.
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].p2, 28);
  EXPECT_EQ(keys[1].p2, 0x30000 | PL_VK_SHIFT);
  EXPECT_EQ(keys[2].p2, 0x20041) << "Ctrl applied, Shift dropped";
  EXPECT_EQ(keys[2].modifiers, APP_MOD_RIGHT_ALT);
  EXPECT_EQ(WPUCtrlKeyToLetter(uint32_t(keys[2].p2), 1), 0x20041u);
  EXPECT_EQ(keys[3].p2, 0x20062);
  EXPECT_EQ(WPUCtrlKeyToLetter(uint32_t(keys[3].p2), 1), 0x20062u);
  const std::vector<DocEvent> wheel = Events(WPU_EVENT_WHEEL);
  ASSERT_EQ(wheel.size(), 1u);
  EXPECT_EQ(wheel[0].p2, 2) << "two notches towards the user";
  EXPECT_FALSE(Events(WPU_EVENT_IDLE).empty());
  const std::vector<DocEvent> timedEvents = Events(WPU_EVENT_TIMED);
  ASSERT_EQ(timedEvents.size(), 1u);
  EXPECT_EQ(timedEvents[0].p1, 77);

  APPRecord *app = APPGetRecord();
  EXPECT_EQ(app->launchCount, 1);
  EXPECT_EQ(app->updateRegion, nullptr) << "given back at the end";
  EXPECT_EQ(app->mouseHook, nullptr);
}

// The frame covers the desktop's client area less 10 pixels a side, keeps
// the menu it has once started in its class word 0 and is painted before it
// is announced; the three classes have their own contexts and a word of
// class data, the frame no window data; the MDI client is 55 and numbers
// its documents from 5000, which keep the styles they are made with; a
// document anchored to the client's bottom-right corner lands there.
TEST_F(Shell, TheFrameItsClassesAndItsMDIClient) {
  static PLMenu bar;
  session.started = [] {
    bar = PLCreateMenu();
    PLSetMenu(APPGetRecord()->frame, bar);
  };
  session.shown = [] {
    const APPRecord *app = APPGetRecord();
    PLRect r;
    ASSERT_EQ(PLGetWindowRect(app->frame, &r), 1);
    EXPECT_EQ(r, (PLRect{10, 10, 1014, 758}));
    EXPECT_EQ(PLGetClassLongPtr(app->frame, 0), reinterpret_cast<intptr_t>(bar));
    PLObject update = PLCreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(PLGetUpdateRgn(app->frame, update, false), PL_NULLREGION) << "painted once shown";
    PLDeleteObject(update);
    EXPECT_EQ(PLGetWindowLongPtr(app->frame, 0), 0);
    EXPECT_EQ(PLWindowLastError(), 1413) << "no window data";

    ASSERT_NE(WPUInit(nullptr), nullptr);
    const PLRect corner = {-110, -70, 0, 0}, plain = {10, 30, 210, 130};
    static const PLColorRef red = 0x0000FF;
    PLWindow a =
        WPUNewWindow(&corner, "a", WPU_FLAG_VISIBLE | WPU_FLAG_MDI_RELATIVE, 1, DocHandler, 0, 0, nullptr, &red);
    gSession->document = a;
    PLWindow b = WPUNewWindowSimple(&plain, "b", WPU_FLAG_VISIBLE | WPU_FLAG_MODAL, 1, DocHandler, 0, 0, nullptr);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    for (PLWindow w : {app->frame, a, b})
      EXPECT_EQ(PLGetClassLongPtr(w, PL_GCL_STYLE), 35);
    EXPECT_EQ(PLGetClassLongPtr(a, PL_GCLP_HBRBACKGROUND),
              reinterpret_cast<intptr_t>(PLGetStockObject(PL_WHITE_BRUSH)));
    EXPECT_EQ(PLGetDC(a), PLGetDC(a)) << "a context of its own";
    EXPECT_EQ(PLGetBkColor(PLGetDC(a)), 0x0000FFu) << "which keeps the colour the window was made with";
    EXPECT_EQ(PLGetWindowLongPtr(app->mdiClient, PL_GWLP_ID), 55);
    EXPECT_EQ(uint32_t(PLGetWindowLongPtr(app->mdiClient, PL_GWL_STYLE)), 0x52000001u);
    EXPECT_EQ(PLGetWindowLongPtr(a, PL_GWLP_ID), 5000);
    EXPECT_EQ(PLGetWindowLongPtr(b, PL_GWLP_ID), 5001);
    EXPECT_EQ(uint32_t(PLGetWindowLongPtr(b, PL_GWL_STYLE)) & (PL_WS_SYSMENU | PL_WS_THICKFRAME), 0u)
        << "a modal document without a system menu or frame keeps none";
    PLRect client;
    PLGetClientRect(app->mdiClient, &client);
    EXPECT_EQ(client, (PLRect{0, 0, 996, 720}));
    PLPoint origin = {0, 0};
    PLMapWindowPoints(a, app->mdiClient, &origin, 1);
    PLGetClientRect(a, &client);
    EXPECT_EQ(origin, (PLPoint{886, 670}));
    EXPECT_EQ(client, (PLRect{0, 0, 110, 70}));
  };
  session.script = {[] {
    EXPECT_EQ(PLSurfacePixel(gSession->document, 0, 0), 0x0000FFu) << "a red document paints red";
    APPQuit(5);
  }};
  EXPECT_EQ(APPMain(PLProgramInstance(), nullptr, "", 1), 5);
  PLDestroyMenu(bar);
}

// The MDI system keys go to the documents before the accelerators: Ctrl+F6
// activates the next document, Ctrl+F4 asks the active one to close.
TEST_F(Shell, MDISystemKeysCycleAndCloseTheDocuments) {
  static PLWindow first, second;
  session.shown = [] {
    ASSERT_NE(WPUInit(nullptr), nullptr);
    const PLRect r = {10, 30, 210, 130};
    first = WPUNewWindowSimple(&r, "one", WPU_FLAG_VISIBLE, 1, DocHandler, 0, 0, nullptr);
    second = WPUNewWindowSimple(&r, "two", WPU_FLAG_VISIBLE, 1, DocHandler, 0, 0, nullptr);
    PLSetFocus(second);
  };
  session.script = {
      [] {
        EXPECT_EQ(WPUGetFrontWindow(), second);
        PLInjectKey(PL_VK_CONTROL, true);
        PLInjectKey(0x75, true); // F6
      },
      [] {
        EXPECT_EQ(WPUGetFrontWindow(), first);
        PLInjectKey(0x75, false);
        PLInjectKey(0x73, true); // F4
      },
      [] {
        PLInjectKey(0x73, false);
        PLInjectKey(PL_VK_CONTROL, false);
        EXPECT_FALSE(PLIsWindow(first));
        EXPECT_EQ(WPUGetFrontWindow(), second);
        APPQuit(0);
      },
  };
  EXPECT_EQ(APPMain(PLProgramInstance(), nullptr, "", 1), 0);
  EXPECT_EQ(Events(WPU_EVENT_CLOSE).size(), 1u);
  EXPECT_TRUE(Events(WPU_EVENT_KEY).empty()) << "neither key reached a document as a key";
}

TEST_F(Shell, QuitAskedOnceAtATime) {
  session.script = {[] {
                      gSession->answer = 0;
                      APPQuit(1); // refused: re-armed
                      gSession->answer = 1;
                      APPQuit(2);
                      APPQuit(3); // pending: nothing
                    },
                    [] {}};
  EXPECT_EQ(APPMain(PLProgramInstance(), nullptr, "", 1), 2);
  EXPECT_EQ(std::count(session.selectors.begin(), session.selectors.end(), APP_HOOK_MAY_QUIT), 2);
}

TEST_F(Shell, FrameProcedure) {
  session.script = {[] {
    APPRecord *app = APPGetRecord();
    static int32_t menuIdles = 0, dialogIdles = 0;
    APPSetMenuIdleProc([] { ++menuIdles; });
    EXPECT_EQ(APPSetDialogIdleProc([] { ++dialogIdles; }), nullptr);
    EXPECT_EQ(PLSendMessage(app->frame, PL_WM_ENTERIDLE, PL_MSGF_MENU, 0), 0);
    EXPECT_EQ(PLSendMessage(app->frame, PL_WM_ENTERIDLE, PL_MSGF_DIALOGBOX, 0), 0);
    EXPECT_EQ(menuIdles, 1);
    EXPECT_EQ(dialogIdles, 1);
    PLMenu bar = PLCreateMenu();
    PLSetMenu(app->frame, bar);
    EXPECT_EQ(PLSendMessage(app->frame, PL_WM_INITMENU, reinterpret_cast<uintptr_t>(bar), 0), 1);
    PLSetMenu(app->frame, nullptr);
    PLDestroyMenu(bar);
    gSession->answer = 0;
    EXPECT_EQ(PLSendMessage(app->frame, PL_WM_QUERYENDSESSION, 0, 0), 0);
    EXPECT_EQ(PLSendMessage(app->frame, PL_WM_SYSCOMMAND, PL_SC_CLOSE, 0), 0);
    EXPECT_EQ(PLPendingMessages(), 0) << "close refused";
    gSession->answer = 1;
    EXPECT_EQ(PLSendMessage(app->frame, PL_WM_QUERYENDSESSION, 0, 0), 1);
    PLSendMessage(app->frame, PL_WM_SYSCOMMAND, PL_SC_CLOSE, 0);
  }};
  EXPECT_EQ(APPMain(PLProgramInstance(), nullptr, "", 1), 0);
  EXPECT_NE(std::find(session.selectors.begin(), session.selectors.end(), APP_HOOK_MENU_OPENS),
            session.selectors.end());
}

TEST_F(Shell, ClickOutsideAModalDocumentBeepsAndDoesNothingElse) {
  session.shown = [] {
    ASSERT_NE(WPUInit(nullptr), nullptr);
    const PLRect r = {10, 30, 210, 130};
    gSession->document =
        WPUNewWindowSimple(&r, "modal", WPU_FLAG_VISIBLE | WPU_FLAG_MODAL, 1, DocHandler, 0, 0, nullptr);
  };
  static int32_t beeps;
  session.script = {[] {
                      beeps = PLBeeps();
                      const PLWindow client = APPGetRecord()->mdiClient;
                      EXPECT_EQ(PLInjectMouse(client, PL_WM_LBUTTONDOWN, PL_MK_LBUTTON, 600, 500), 0) << "eaten";
                      EXPECT_EQ(PLBeeps(), beeps + 1);
                      EXPECT_EQ(PLInjectMouse(gSession->document, PL_WM_LBUTTONDOWN, PL_MK_LBUTTON, 5, 5), 1);
                      EXPECT_EQ(PLBeeps(), beeps + 1);
                    },
                    [] { APPQuit(0); }};
  EXPECT_EQ(APPMain(PLProgramInstance(), nullptr, "", 1), 0);
  EXPECT_EQ(Events(WPU_EVENT_MOUSE_DOWN).size(), 1u) << "only the click inside reached it";
}

TEST_F(Shell, FlushPaintOnlyUntilNoneIsLeft) {
  session.script = {[] {
                      APPRecord *app = APPGetRecord();
                      PLValidateRect(app->frame, nullptr);
                      PLInvalidateRect(app->frame, nullptr, true);
                      PLInvalidateRect(app->mdiClient, nullptr, true);
                      PLPostMessage(app->frame, PL_WM_KEYDOWN, 'Q', 0);
                      EXPECT_EQ(APPFlushEvents(nullptr, APP_FLUSH_PAINT), 0);
                      PLMessage m;
                      EXPECT_EQ(PLPeekMessage(&m, nullptr, PL_WM_PAINT, PL_WM_PAINT, false), 0) << "all painted";
                      EXPECT_EQ(PLPendingMessages(), 1) << "the key stays";
                      EXPECT_EQ(APPFlushEvents(nullptr, APP_FLUSH_KEYS | APP_FLUSH_CALL), 0);
                      EXPECT_EQ(PLPendingMessages(), 0);
                      PLPostMessage(app->frame, PL_WM_LBUTTONDOWN, 0, 0);
                      PLPostMessage(app->frame, PL_WM_MOUSEMOVE, 0, 0);
                      PLPostMessage(app->frame, PL_WM_KEYUP, 'Q', 0);
                      APPFlushEvents(nullptr, APP_FLUSH_MOUSE);
                      PLMessage left;
                      EXPECT_EQ(PLPendingMessages(), 1) << "the mouse messages taken, the key left";
                      EXPECT_EQ(PLPeekMessage(&left, nullptr, 0, 0, true), 1);
                      EXPECT_EQ(left.message, PL_WM_KEYUP);
                      PLPostMessage(app->frame, PL_WM_USER, 0, 0);
                      PLPostMessage(app->frame, PL_WM_USER + 1, 0, 0);
                      APPFlushEvents(app->frame, 0);
                      EXPECT_EQ(PLPendingMessages(), 0) << "a mask of 0 takes every one";
                    },
                    [] { APPQuit(0); }};
  EXPECT_EQ(APPMain(PLProgramInstance(), nullptr, "", 1), 0);
}

} // namespace
