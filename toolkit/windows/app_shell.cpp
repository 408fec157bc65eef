// The application shell: frame and MDI client, the window classes, the message loop, the idle step and the hook.

#include "toolkit/windows/app_shell.h"

#include <cctype>
#include <cstring>

#include "platform/keyboard.h"
#include "platform/local_file.h"
#include "platform/process.h"
#include "platform/window_drawing.h"
#include "platform/window_images.h"
#include "platform/window_menus.h"
#include "toolkit/storage/small_db.h"
#include "toolkit/windows/doc_windows.h"
#include "toolkit/windows/drawing_port.h"
#include "toolkit/windows/launch_docs.h"
#include "toolkit/windows/menus.h"
#include "toolkit/windows/window_manager.h"

// Runs the windowed application. APPMain clears the process record, opens the store through the
// current store calls, registers the window classes, creates the frame and MDI client, and then
// pulls each system message into the record's `message` field for APPHandleEvent. APPHandleEvent
// filters, translates and dispatches the message. Characters and wheel turns go straight to the
// active document child, and a window marked by APPDisposeAfterEvent is disposed once dispatch
// returns. The frame's idle timer drives APPIdle, which runs the timed event queue and sends the
// active child an idle event. The installed hook is called with a selector at each stage (start,
// shown, command, may-quit and others), and its results decide whether the program starts and
// whether it quits.
static constexpr int32_t kShowMaximized = 3;
static constexpr int32_t kModulePathSize = 260;
static constexpr uint32_t kFrameStyle = 0x2CF0000;
static constexpr int32_t kFrameMargin = 10;
static constexpr uint32_t kClassStyle = PL_CS_VREDRAW | PL_CS_HREDRAW | PL_CS_OWNDC; // 35
// PLRegisterClassEx gets 4 bytes of class data. After the START hook, APPMain stores the frame's
// menu handle in class word 0.
static constexpr int32_t kClassData = 4;                                             // class word 0: the frame's menu
static constexpr int32_t kIconResource = 128;
static constexpr uint32_t kClientStyle =
    PL_WS_CHILD | PL_WS_VISIBLE | PL_WS_CLIPCHILDREN | PL_MDIS_ALLCHILDSTYLES; // 0x52000001
// The id of the MDI client window and the first id given to its children, both passed to
// PLCreateMDIClient.
static constexpr intptr_t kClientId = 55;
static constexpr intptr_t kFirstChildId = 5000;
// Each loop in APPFlushEvents stops after this many messages even when the queue still has some.
static constexpr int32_t kFlushBound = 100000; // messages one flush handles at most
// The pens in these five colours are made once in APPMain and deleted when it ends.
static const PLColorRef kPenColours[5] = {0x000000, 0x404040, 0x808080, 0xC0C0C0, 0xFFFFFF};

// With no hook installed every selector gets 0. APPMain then takes a refused start and quits with
// -1, and a request to quit is turned down.
static int32_t DefaultHook(int32_t, APPRecord *) { return 0; }

static APPHookProc gHook = DefaultHook;
// Set while a quit is being asked for or has been posted, so later APPQuit calls do nothing until
// APPMain resets it.
static bool gQuitPending = false;
static PLObject gPens[5];
// Scratch key state for PLToAscii, rebuilt on each call with only the shift entry possibly set.
static uint8_t gKeyState[256];
// The window that APPDisposeAfterEvent marked during the current dispatch, with the two values
// given alongside it.
static PLWindow gDisposeAfter = nullptr;
static intptr_t gDisposeValues[2];

// The application's store: a Small DB with the default table and root.
static ErrorCode OpenSmallDBStore(SDBDatabase **out) {
  *out = nullptr;
  // The database record is zeroed before SDBInit. If SDBInit fails, the record is freed and *out
  // stays null, so APPMain sees a negative result and leaves the store unset.
  SDBDatabase *db = static_cast<SDBDatabase *>(MMNewPtrClear(sizeof(SDBDatabase)));
  if (db == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  const ErrorCode result = SDBInit(db, 0, 0);
  if (result < 0) {
    MMDisposePtr(db);
    return result;
  }
  *out = db;
  return 0;
}
static void CloseSmallDBStore(SDBDatabase *store) {
  // Closing a null store does nothing, so a failed open needs no special case.
  if (store == nullptr) return;
  SDBDispose(store);
  MMDisposePtr(store);
}
static const APPStoreCalls kSmallDBStore = {OpenSmallDBStore, CloseSmallDBStore};
// The active store calls, copied in by APPSetStoreCalls; the Small DB pair until replaced.
static APPStoreCalls gStore = kSmallDBStore;

static int32_t Hook(int32_t selector) { return gHook(selector, APPGetRecord()); }

APPHookProc APPSetHook(APPHookProc hook) {
  const APPHookProc before = gHook;
  // A null hook puts the default back. The previous hook is returned, or null when the default was
  // in place, so passing the result back restores the earlier state.
  gHook = hook != nullptr ? hook : DefaultHook;
  return before == DefaultHook ? nullptr : before;
}

void APPSetStoreCalls(const APPStoreCalls *calls) {
  // Both calls must be given; a pair with either one null falls back to the Small DB store.
  gStore = calls != nullptr && calls->open != nullptr && calls->close != nullptr ? *calls : kSmallDBStore;
}

static APPMessage FromPlatform(const PLMessage &m) {
  // Field-for-field conversions between the platform's message and the record's copy of it, in the
  // same field order.
  return APPMessage{m.window, m.message, m.first, m.second, m.time, m.point};
}
static PLMessage ToPlatform(const APPMessage &m) {
  return PLMessage{m.window, m.message, m.first, m.second, m.time, m.point};
}

// One of the shell's three classes: an own device context each, the
// module's icon, the arrow and the white brush; documents and palettes keep
// a word of window data (the window procedure's flags), the frame none.
static int32_t RegisterClass(const char *name, PLWndProc procedure, int32_t windowExtra) {
  const APPRecord *app = APPGetRecord();
  const PLWindowClassEx c = {.name = name,
                             .cursor = PLLoadCursorId(nullptr, PL_IDC_ARROW),
                             .procedure = procedure,
                             .windowExtra = windowExtra,
                             .style = kClassStyle,
                             .classExtra = kClassData,
                             .icon = PLLoadIcon(app->instance, nullptr, kIconResource, true),
                             .background = PLGetStockObject(PL_WHITE_BRUSH)};
  // The platform call's result is returned as is; APPRegisterClasses treats any non-zero value as
  // failure.
  return PLRegisterClassEx(&c);
}

int32_t APPRegisterClasses() {
  APPRecord *app = APPGetRecord();
  // Classes are registered only for the first instance; a later instance uses the ones already
  // there.
  if (app->previousInstance == nullptr) {
    if (RegisterClass(APP_FRAME_CLASS, APPFrameWndProc, 0) != 0 ||
        RegisterClass(WPU_DOC_CLASS, WPUDocWindowProc, 4) != 0 ||
        RegisterClass(WPU_PALETTE_CLASS, WPUDocWindowProc, 4) != 0)
      return 0;
  }
  PLRect desktop;
  if (PLGetClientRect(PLGetDesktopWindow(), &desktop) == 0) return 0;
  // The frame fills the desktop's client area less kFrameMargin on every side. For example, a
  // desktop of 0,0,1920,1080 gives a frame at 10,10 of 1900 by 1060. A null title is shown as
  // empty.
  app->frame = PLCreateWindowEx(0, APP_FRAME_CLASS, app->title != nullptr ? app->title : "", kFrameStyle,
                                desktop.left + kFrameMargin, desktop.top + kFrameMargin,
                                desktop.right - desktop.left - 2 * kFrameMargin,
                                desktop.bottom - desktop.top - 2 * kFrameMargin, nullptr, nullptr, app->instance);
  if (app->frame == nullptr) return 0;
  app->mdiClient = PLCreateMDIClient(app->frame, kClientStyle, kClientId, kFirstChildId);
  if (app->mdiClient == nullptr) return 0;
  // windowsReady is set only once both the frame and the MDI client exist. A failed client leaves
  // the frame created and windowsReady at 0.
  app->windowsReady = 1;
  return 1;
}

uint16_t APPUpdateModifiers() {
  uint16_t word = 0;
  // PLGetKeyState is negative while the key is down. The word is rebuilt from nothing each time
  // and also stored in the event record.
  if (PLGetKeyState(PL_VK_SHIFT) < 0) word |= APP_MOD_SHIFT;
  if (PLGetKeyState(PL_VK_CONTROL) < 0) word |= APP_MOD_CTRL;
  if (PLGetKeyState(PL_VK_LMENU) < 0) word |= APP_MOD_LEFT_ALT;
  if (PLGetKeyState(PL_VK_RMENU) < 0) word |= APP_MOD_RIGHT_ALT;
  APPGetRecord()->event.modifiers = word;
  return word;
}

uint32_t APPKeyToChar(const APPMessage *message, int32_t shift) {
  if (message == nullptr) return 0;
  memset(gKeyState, 0, sizeof gKeyState);
  // Only shift can be down in the state given to PLToAscii, so Ctrl and Alt do not change the
  // character found.
  if (shift) gKeyState[PL_VK_SHIFT] = 0x80;
  uint16_t c = 0;
  // Anything other than exactly one character, such as none or a dead key's two, gives 0.
  if (PLToAscii(uint32_t(message->first), gKeyState, &c) != 1) return 0;
  return c;
}

// Turns a key-down into the toolkit's character conventions: arrows become
// the characters 28 to 31, a key with Ctrl its character or its key code.
// True when the message became a character message.
static bool TranslateKeyDown(APPRecord *app) {
  APPMessage &m = app->message;
  switch (m.first) {
  // The arrow keys become character codes: left 28, right 29, up 30, down 31, with the modifiers
  // left as they are.
  case PL_VK_LEFT: m.first = 28; break;
  case PL_VK_UP: m.first = 30; break;
  case PL_VK_RIGHT: m.first = 29; break;
  case PL_VK_DOWN: m.first = 31; break;
  default: {
    // Without Ctrl a key-down is not changed; the caller then sends it to PLTranslateMessage.
    if (!(app->event.modifiers & APP_MOD_CTRL)) return false;
    uint32_t c = APPKeyToChar(&m, app->event.modifiers & APP_MOD_SHIFT);
    if (c != 0) {
      // With shift or the 0x20 bit, a letter is upper-cased and both bits are cleared from the
      // modifiers, since the character now carries them.
      if ((app->event.modifiers & (APP_MOD_SHIFT | 0x20)) && isalpha(int(c))) c = uint32_t(toupper(int(c)));
      m.first = c;
      app->event.modifiers &= uint16_t(~(APP_MOD_SHIFT | 0x20));
    } else if (m.first == uint32_t(PL_VK_CONTROL)) {
      return false;
    }
    break;
  }
  }
  m.message = PL_WM_CHAR;
  return true;
}

ErrorCode APPHandleEvent(uint32_t flush) {
  APPRecord *app = APPGetRecord();
  // The pre-event procedure runs only for messages from the main loop, not for ones taken by a
  // flush.
  if (!flush && app->preEvent != nullptr) app->preEvent();
  APPMessage &m = app->message;
  // Activation only flips the inactive bit and is not dispatched.
  if (m.message == PL_WM_ACTIVATEAPP) {
    if (m.first == 0)
      app->state |= APP_STATE_INACTIVE;
    else
      app->state &= ~uint32_t(APP_STATE_INACTIVE);
    return 0;
  }
  if (m.message == PL_WM_LBUTTONDOWN) app->leftButtonDown = 1;
  if (m.message == PL_WM_LBUTTONUP) app->leftButtonDown = 0;
  // The idle timer's tick is used up here. Idle work runs only outside a flush, so flushing cannot
  // start idle work partway through.
  if (m.message == PL_WM_TIMER && m.first == APP_IDLE_TIMER) {
    if (!flush) APPIdle();
    return 0;
  }
  const PLMessage asGiven = ToPlatform(m);
  // A message used as an MDI system accelerator or a menu accelerator goes no further, so the
  // record's event fields keep their earlier values.
  if (app->mdiClient != nullptr && PLTranslateMDISysAccel(app->mdiClient, &asGiven) != 0) return 0;
  if (app->accelerators != nullptr && PLTranslateAccelerator(app->frame, app->accelerators, &asGiven) != 0) return 0;
  // messageCopy holds the message after accelerator filtering and before key translation can
  // rewrite it.
  app->messageCopy = m;
  if (m.message == PL_WM_KEYDOWN || m.message == PL_WM_LBUTTONDOWN) {
    APPUpdateModifiers();
    const uintptr_t f = m.first;
    // For these five key codes the modifier word is zeroed, so their key-downs carry no modifiers.
    if (f == 69 || f == 186 || f == 187 || f == 192 || f == 222) app->event.modifiers = 0;
  }
  // A key-down that became a character skips PLTranslateMessage, so the system does not add a
  // second character message for the same key.
  if (m.message != PL_WM_KEYDOWN || !TranslateKeyDown(app)) {
    const PLMessage now = ToPlatform(m);
    PLTranslateMessage(&now);
  }
  app->event.time = m.time;
  app->event.where = m.point;
  app->event.mouse = m.point;
  // A character still marked with Ctrl is marked with APP_MOD_RIGHT_ALT instead, which the toolkit
  // reads as a Ctrl key already turned into its character.
  if (m.message == PL_WM_CHAR && (app->event.modifiers & APP_MOD_CTRL))
    app->event.modifiers = uint16_t((app->event.modifiers & ~APP_MOD_CTRL) | APP_MOD_RIGHT_ALT);
  if (m.message == PL_WM_LBUTTONDOWN) {
    // For a click, Ctrl and shift also come from the flags the message carries.
    if (m.first & PL_MK_CONTROL) app->event.modifiers |= APP_MOD_CTRL;
    if (m.first & PL_MK_SHIFT) app->event.modifiers |= APP_MOD_SHIFT;
  }
  // The mark is cleared before dispatch, so only a disposal asked for during this dispatch is
  // carried out afterwards.
  gDisposeAfter = nullptr;
  const PLWindow child = app->mdiClient != nullptr ? PLMDIGetActive(app->mdiClient) : nullptr;
  // Characters and wheel turns go straight to the active document child's procedure, not to the
  // window the system named. With no active child they are dispatched as usual.
  if ((m.message == PL_WM_CHAR || m.message == PL_WM_MOUSEWHEEL) && child != nullptr) {
    WPUDocWindowProc(child, m.message, m.first, m.second);
  } else {
    const PLMessage out = ToPlatform(m);
    PLDispatchMessage(&out);
  }
  // The marked window is disposed only after dispatch has returned, and the mark is cleared first
  // so that disposing it cannot act on it a second time.
  if (gDisposeAfter != nullptr) {
    const PLWindow window = gDisposeAfter;
    gDisposeAfter = nullptr;
    WPUDisposeWindow(window);
  }
  return 0;
}

ErrorCode APPIdle() {
  APPRecord *app = APPGetRecord();
  Hook(APP_HOOK_IDLE);
  // Due timed events are passed to APPIdleCallback before the active child gets its idle event.
  EVTDispatchEvents(&app->events, APPIdleCallback, 0);
  const PLWindow child = app->mdiClient != nullptr ? PLMDIGetActive(app->mdiClient) : nullptr;
  if (child != nullptr) {
    PLPoint at = {0, 0};
    PLGetCursorPos(&at);
    // The cursor position is changed from screen co-ordinates to the child's client co-ordinates
    // before it goes into the event record sent with the idle event.
    PLMapWindowPoints(nullptr, child, &at, 1);
    app->event.mouse = at;
    APPUpdateModifiers();
    WPUSendWindowEvent(child, WPU_EVENT_IDLE, 0, reinterpret_cast<intptr_t>(&app->event));
  }
  return 0;
}

ErrorCode APPQuit(int32_t code) {
  // The pending flag is set before the hook runs, so a quit asked for from inside the hook returns
  // at once.
  if (gQuitPending) return 0;
  gQuitPending = true;
  APPGetRecord()->quitCode = code;
  // When the hook agrees, the quit is posted and the flag stays set. When it refuses, the flag is
  // cleared so a later request can ask again.
  if (Hook(APP_HOOK_MAY_QUIT) != 0)
    PLPostQuitMessage(code);
  else
    gQuitPending = false;
  return 0;
}

void APPExit(int32_t code) {
  APPGetRecord()->exitCode = code;
  // The hook is told, but its answer cannot stop the exit.
  Hook(APP_HOOK_MAY_QUIT);
  PLExitProcess(code);
}

// Ends the process with code 255 without calling the hook.
void APPExitFatal() { PLExitProcess(255); }

ErrorCode APPMaximizeFrame() {
  const PLWindow frame = APPGetRecord()->frame;
  if (frame == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLShowWindow(frame, kShowMaximized);
  return 0;
}

PLWindow APPDisposeAfterEvent(PLWindow window, intptr_t value1, intptr_t value2) {
  // Only one window can be marked at a time; a second call in the same dispatch replaces the
  // first. The window is returned unchanged.
  gDisposeAfter = window;
  gDisposeValues[0] = value1;
  gDisposeValues[1] = value2;
  return window;
}

static APPProc Swap(APPProc *slot, APPProc proc) {
  // Each setter returns the slot's previous procedure; null empties the slot.
  const APPProc before = *slot;
  *slot = proc;
  return before;
}
APPProc APPSetPreEventProc(APPProc proc) { return Swap(&APPGetRecord()->preEvent, proc); }
APPProc APPSetSpareProc(APPProc proc) { return Swap(&APPGetRecord()->spare, proc); }
APPProc APPSetMenuIdleProc(APPProc proc) { return Swap(&APPGetRecord()->menuIdle, proc); }
APPProc APPSetDialogIdleProc(APPProc proc) { return Swap(&APPGetRecord()->dialogIdle, proc); }

ErrorCode APPRebuildAccelerators() {
  APPRecord *app = APPGetRecord();
  // With no menu bar there is nothing to build, and the current table is left as it is.
  if (app->menuBar == nullptr) return 0;
  MNUDisposeAccelTable(app->menuBar, app->accelerators);
  app->accelerators = MNUCreateAccelTable(app->menuBar, APP_ACCELERATORS_MOST, nullptr);
  if (app->accelerators != nullptr) return 0;
  PLAccelEntry probe;
  // A null table is an error only when the menu has at least one shortcut. Collecting into a
  // single entry tells the two cases apart: a positive count means creation failed (General 3),
  // and none means an empty table was right.
  return MNUCollectAccels(app->menuBar, &probe, 1, nullptr) > 0 ? NV3_ERR_GEN_NO_MEMORY : 0;
}

EventRecord *APPAddTimedEvent(PLWindow window, EventRecord *event, uint32_t kind, int16_t mode, uint32_t interval,
                              bool oneShot, uintptr_t word) {
  // The window is passed as the event's last word; APPIdleCallback takes its target window from
  // word3.
  return EVTPostEvent(&APPGetRecord()->events, event, kind, mode, interval, oneShot, 0, word,
                      reinterpret_cast<uintptr_t>(window));
}

ErrorCode APPRemoveTimedEvent(EventRecord *event) { return EVTRemoveEvent(&APPGetRecord()->events, event); }

void APPIdleCallback(EventRecord *event) {
  // Only events of mode 3 are sent; a null event and any other mode are ignored.
  if (event == nullptr || event->mode != 3) return;
  // The event's kind goes as the first value and the event's address as the second.
  WPUSendWindowEvent(reinterpret_cast<PLWindow>(event->word3), WPU_EVENT_TIMED, intptr_t(event->kind),
                     reinterpret_cast<intptr_t>(event));
}

// Takes one message matching the filter into the record and handles it.
static int32_t FlushOne(PLWindow window, uint32_t first, uint32_t last, uint32_t flag) {
  PLMessage m;
  // The message is removed from the queue as it is peeked, so each call uses up the message it
  // handles.
  const int32_t found = PLPeekMessage(&m, window, first, last, true);
  if (found == 0) return 0;
  APPGetRecord()->message = FromPlatform(m);
  APPHandleEvent(flag);
  return found;
}

int32_t APPFlushEvents(PLWindow window, uint32_t mask) {
  // The APP_FLUSH_CALL bit goes to APPHandleEvent as its flush flag, and the other bits choose
  // which messages to take.
  const uint32_t flag = mask & APP_FLUSH_CALL;
  const uint32_t kinds = mask & ~APP_FLUSH_CALL;
  int32_t found = 0;
  if (kinds == 0) {
    // With no kind bits every message is taken, until the queue has none or kFlushBound is
    // reached. The result is then 0 when the queue ran empty.
    for (int32_t n = 0; n < kFlushBound && (found = FlushOne(window, 0, 0, flag)) != 0; ++n) {
    }
    return found;
  }
  // The mouse range is 512 to 521 and the key range 256 to 264. Each range is drained on its own,
  // up to the bound.
  if (kinds & APP_FLUSH_MOUSE)
    for (int32_t n = 0; n < kFlushBound && (found = FlushOne(window, 512, 521, flag)) != 0; ++n) {
    }
  if (kinds & APP_FLUSH_KEYS)
    for (int32_t n = 0; n < kFlushBound && (found = FlushOne(window, 256, 264, flag)) != 0; ++n) {
    }
  if (kinds & (APP_FLUSH_PAINT | APP_FLUSH_ACTIVATE)) {
    // A paint message stays until its window is painted: the bound keeps a
    // window that never validates from holding the loop.
    for (int32_t n = 0; n < kFlushBound; ++n) {
      int32_t any = 0;
      // Each round takes at most one activation and one paint. The loop ends in the first round
      // that finds neither.
      if (kinds & APP_FLUSH_ACTIVATE) any |= found = FlushOne(window, PL_WM_ACTIVATE, PL_WM_ACTIVATE, flag);
      if (kinds & APP_FLUSH_PAINT) any |= found = FlushOne(window, PL_WM_PAINT, PL_WM_PAINT, flag);
      if (any == 0) break;
    }
  }
  // found is the result of the last FlushOne call, so it is 0 whenever the last loop ended because
  // nothing more matched.
  return found;
}

int32_t APPFlushAppEvents(uint32_t mask) { return APPFlushEvents(nullptr, mask); }

// True when the window is the MDI client or lies below it.
static bool InsideClient(PLWindow window, PLWindow client) {
  // The walk up the parents stops after 64 levels, so a chain that never ends at null gives false.
  for (int32_t depth = 0; window != nullptr && depth < 64; ++depth, window = PLGetParent(window))
    if (window == client) return true;
  return false;
}

intptr_t APPMouseHook(int32_t, uintptr_t message, const PLMessage *mouse) {
  // Only left-button presses in the client or non-client area are checked; anything else goes
  // through (0).
  if (mouse == nullptr || (message != PL_WM_LBUTTONDOWN && message != PL_WM_NCLBUTTONDOWN)) return 0;
  const APPRecord *app = APPGetRecord();
  if (app->mdiClient == nullptr || !InsideClient(mouse->window, app->mdiClient)) return 0;
  const PLWindow child = PLMDIGetActive(app->mdiClient);
  // Clicks are held back only while the active document child is modal.
  if (child == nullptr || !WPUIsModalWindow(child)) return 0;
  PLRect r;
  if (PLGetWindowRect(child, &r) == 0) return 0;
  const PLPoint p = mouse->point;
  // A click inside the modal child's window rect, in screen co-ordinates, goes through. A click
  // elsewhere in the MDI client beeps and returns 1 to stop it.
  if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return 0;
  PLMessageBeep(0);
  return 1;
}

intptr_t APPFrameWndProc(PLWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  APPRecord *app = APPGetRecord();
  switch (message) {
  case PL_WM_CREATE:
    // If the idle timer cannot be set, a message box says so and creation carries on without idle
    // ticks.
    if (PLSetTimer(window, APP_IDLE_TIMER, APP_IDLE_MS, nullptr) == 0) PLMessageBox(nullptr, "Timer?", "", PL_MB_OK);
    break;
  case PL_WM_INITMENU:
    // The hook is told only when the frame's own menu opens. Returning 1 here skips the default
    // procedure.
    if (reinterpret_cast<PLMenu>(first) == PLGetMenu(window)) Hook(APP_HOOK_MENU_OPENS);
    return 1;
  case PL_WM_ENTERIDLE:
    // While a menu or a dialog holds the loop, the matching idle procedure runs instead of the
    // timer-driven idle.
    if (first == PL_MSGF_MENU) {
      if (app->menuIdle != nullptr) app->menuIdle();
      return 0;
    }
    if (first == PL_MSGF_DIALOGBOX) {
      if (app->dialogIdle != nullptr) app->dialogIdle();
      return 0;
    }
    break;
  case PL_WM_SYSCOMMAND:
    // The low four bits of the system command are masked off before comparing. The close is
    // answered here (0) and never reaches the default procedure, which would destroy the frame;
    // the quit is posted only when the hook agrees.
    if ((first & 0xFFF0) == PL_SC_CLOSE) {
      if (Hook(APP_HOOK_MAY_QUIT) != 0) PLPostQuitMessage(0);
      return 0;
    }
    break;
  case PL_WM_COMMAND:
    // The command's first parameter is saved in the record before the hook runs, because the hook
    // reads the command from there. The message then still goes to the default procedure.
    app->lastCommand = first;
    Hook(APP_HOOK_COMMAND);
    break;
  // The session may end only when the hook agrees.
  case PL_WM_QUERYENDSESSION: return Hook(APP_HOOK_MAY_QUIT) != 0 ? 1 : 0;
  case PL_WM_DESTROY:
    PLKillTimer(window, APP_IDLE_TIMER);
    // On destroy the hook is told, but its answer is ignored and the quit is always posted.
    Hook(APP_HOOK_MAY_QUIT);
    PLPostQuitMessage(0);
    break;
  default: break;
  }
  return PLDefWindowProc(window, message, first, second);
}

int32_t APPMain(PLInstance instance, PLInstance previous, const char *commandLine, int32_t showCommand) {
  // The quit flag and the record are reset first, so a second APPMain in the same process starts
  // from zeros.
  gQuitPending = false;
  APPClearRecord();
  APPRecord *app = APPGetRecord();
  app->updateRegion = PLCreateRectRgn(0, 0, 0, 0);
  for (int32_t i = 0; i < 5; ++i)
    gPens[i] = PLCreatePen(PL_PS_SOLID, 1, kPenColours[i]);
  memset(gKeyState, 0, sizeof gKeyState);
  app->instance = instance;
  app->previousInstance = previous;
  app->commandLine = const_cast<char *>(commandLine);
  app->showCommand = showCommand;
  app->title = "";
  char modulePath[kModulePathSize];
  // The program spec is set only when both the module name and the spec succeed; otherwise it and
  // its copies stay zero.
  if (PLFileGetModuleName(modulePath, sizeof modulePath) > 0 && FAMakeSpec(&app->programSpec, modulePath, 1) >= 0) {
    app->programSpecCopies[0] = app->programSpec;
    app->programSpecCopies[1] = app->programSpec;
  }
  int32_t result = 0;
  bool storeOpen = false;
  // If the store fails to open, nothing else starts and APPMain goes straight to cleanup,
  // returning 0.
  if (gStore.open(&app->store) < 0) {
    app->store = nullptr;
  } else {
    storeOpen = true;
    Hook(APP_HOOK_BEFORE_CLASSES);
    if (APPRegisterClasses() != 0) {
      if (Hook(APP_HOOK_START) == 0) {
        APPQuit(0);
        // A start the hook refuses ends APPMain with -1 without entering the message loop.
        result = -1;
      } else {
        // Class word 0 gets the frame's menu handle once the START hook has had its chance to set
        // the menu.
        PLSetClassLongPtr(app->frame, 0, reinterpret_cast<intptr_t>(PLGetMenu(app->frame)));
        // A show command of 0 shows the frame in the usual way.
        PLShowWindow(app->frame, showCommand != 0 ? showCommand : PL_SW_SHOW);
        PLUpdateWindow(app->frame);
        GRSetPortWindow(app->frame, nullptr);
        Hook(APP_HOOK_SHOWN);
        app->mouseHook = PLSetMouseHook(APPMouseHook);
        // The documents hook runs only when the command line parsed and named at least one
        // document.
        if (APPParseLaunchDocuments(commandLine) == 0 && app->launchCount > 0) Hook(APP_HOOK_DOCUMENTS);
        PLMessage m = {};
        for (;;) {
          const int32_t got = PLGetMessage(&m, nullptr, 0, 0);
          if (got == 0) break;
          // A negative result from PLGetMessage waits for the next message, not ending the loop;
          // only 0, the quit message, ends it.
          if (got < 0) {
            PLWaitMessage();
            continue;
          }
          app->message = FromPlatform(m);
          APPHandleEvent(0);
        }
        // The return value is the quit message's first parameter, the code given to
        // PLPostQuitMessage.
        result = int32_t(intptr_t(m.first));
      }
    }
  }
  // Cleanup runs on every path out. Each handle is released only if it was made, and is then set
  // to null.
  if (app->mouseHook != nullptr) PLUnhookMouse(app->mouseHook);
  app->mouseHook = nullptr;
  for (PLObject &pen : gPens) {
    if (pen != nullptr) PLDeleteObject(pen);
    pen = nullptr;
  }
  // The store is closed only when it was opened, through the same calls that opened it.
  if (storeOpen) gStore.close(app->store);
  app->store = nullptr;
  if (app->updateRegion != nullptr) PLDeleteObject(app->updateRegion);
  app->updateRegion = nullptr;
  gQuitPending = false;
  return result;
}
