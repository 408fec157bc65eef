// The window manager: the table of the toolkit's windows and their handlers, and the document window procedure.

#include "toolkit/windows/window_manager.h"

#include <cassert>
#include <cstring>

#include "platform/window_drawing.h"
#include "toolkit/windows/app_record.h"
#include "toolkit/windows/drawing_port.h"
#include "toolkit/windows/regions.h"

namespace {

// The one shared state of the window manager. The table is a handle of WPUWindowRecord slots, and
// the capacity counts them. WPUUnregisterWindow compares the two counters to decide when the
// last-window-closed procedure runs. WPURequestClose sets the close request, and the window
// procedure consumes it after a command.
struct Manager {
  MemHandle table = nullptr;
  int32_t capacity = 0;
  int32_t windows = 0;          // registered
  int32_t palettesAndModal = 0; // of those, palettes and modal windows
  WPULastWindowProc lastWindowClosed = nullptr;
  bool closeRequested = false;
  intptr_t closeValue = 0;
};

// The port a sent event switched to, to be put back.
struct PortSave {
  // Owned is true only when SetPortWindow fetched a context of its own, and RestorePort acts only
  // then.
  APPPort port;
  bool owned;
};

} // namespace

// Zero-initialised, so before WPUInit the table is null and every table function returns its
// failure answer.
static Manager gManager;

// The table locked. Its capacity never counts a slot the block does not
// hold (invariant 1).
static WPUWindowRecord *Slots() {
  assert(MMGetHandleSize(gManager.table) >= int32_t(sizeof(WPUWindowRecord)) * gManager.capacity);
  return static_cast<WPUWindowRecord *>(MMLockHandle(gManager.table));
}
// Each Slots call is paired with one Release on every path out of its caller.
static void Release() { MMUnlockHandle(gManager.table); }

// The slot of the window, or -1.
static int32_t FindSlot(const WPUWindowRecord *slots, PLWindow window) {
  // Testing the window for null keeps a null window from matching a free slot, since free slots
  // hold a null window.
  for (int32_t i = 0; window != nullptr && i < gManager.capacity; ++i)
    if (slots[i].window == window) return i;
  return -1;
}

// The handler gets this copy, so it cannot change the stored record through its pointer.
static WPUUserRecord UserOf(const WPUWindowRecord &r) { return WPUUserRecord{r.user1, r.user2, r.user3, r.kind}; }

// Makes the window the current port with a context of its own, unless it
// is the current port already.
static PortSave SetPortWindow(PLWindow window) {
  APPRecord *app = APPGetRecord();
  PortSave save = {app->port, false};
  // Sending to the window that is already the port leaves owned false, so nested sends to one
  // window share its context.
  if (window == app->port.window) return save;
  PLDC dc = PLGetDC(window);
  // Without a context the handler still runs, with the port left unchanged.
  if (dc == nullptr) return save;
  // Saving the context's state lets RestorePort undo whatever the handler selected into it.
  PLSaveDC(dc);
  app->port.window = window;
  app->port.dc = dc;
  save.owned = true;
  return save;
}

static void RestorePort(const PortSave &save) {
  if (!save.owned) return;
  APPRecord *app = APPGetRecord();
  // Undoes the handler's changes to the context state, releases the context, then brings back the
  // earlier port.
  PLRestoreDC(app->port.dc, -1);
  PLReleaseDC(app->port.window, app->port.dc);
  app->port = save.port;
}

static PLWindow FrontWindow() { return PLMDIGetActive(APPGetRecord()->mdiClient); }

MemHandle WPUInit(WPULastWindowProc lastWindowClosed) {
  // A second call frees the earlier table and resets the counters, the close request and the
  // capacity together.
  if (gManager.table != nullptr) MMDisposeHandleUnlocked(gManager.table);
  gManager = Manager();
  gManager.table = MMNewHandleClear(int32_t(sizeof(WPUWindowRecord)) * WPU_TABLE_FIRST_SLOTS);
  // When allocation fails the capacity stays 0 and the table stays null, so WPUAddWindowRecord
  // answers no memory.
  if (gManager.table != nullptr) gManager.capacity = WPU_TABLE_FIRST_SLOTS;
  gManager.lastWindowClosed = lastWindowClosed;
  return gManager.table;
}

int32_t WPUTableCapacity() { return gManager.capacity; }

// Slots first .. end - 1 hold no window (invariant 2).
[[maybe_unused]] static bool SlotsFree(int32_t first, int32_t end) {
  // This locks the block directly and is used only inside the assert, which is why it may go
  // unused in release builds.
  const auto *slots = static_cast<const WPUWindowRecord *>(MMLockHandle(gManager.table));
  bool free = true;
  for (int32_t i = first; i < end; ++i)
    free = free && slots[i].window == nullptr;
  MMUnlockHandle(gManager.table);
  return free;
}

ErrorCode WPUAddWindowRecord(const WPUWindowRecord *record, int32_t *position) {
  if (gManager.table == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  if (record == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Scans for a free slot and, when there is none, grows the table and scans again. For example,
  // with 64 full slots the table grows to 80 and the next pass stores the record in slot 64.
  for (;;) {
    WPUWindowRecord *slots = Slots();
    for (int32_t i = 0; i < gManager.capacity; ++i)
      if (slots[i].window == nullptr) {
        slots[i] = *record;
        Release();
        if (position != nullptr) *position = i;
        return 0;
      }
    Release();
    const int32_t grown = gManager.capacity + WPU_TABLE_GROWTH;
    const ErrorCode resized = MMSetHandleSizeClear(gManager.table, int32_t(sizeof(WPUWindowRecord)) * grown);
    // The capacity counts only what the block really holds.
    if (resized != 0 || MMGetHandleSize(gManager.table) < int32_t(sizeof(WPUWindowRecord)) * grown)
      return NV3_ERR_GEN_NO_MEMORY;
    assert(SlotsFree(gManager.capacity, grown));
    gManager.capacity = grown;
  }
}

int32_t WPUFindWindowRecord(PLWindow window, WPUWindowRecord *out) {
  if (window == nullptr || gManager.table == nullptr) return 0;
  WPUWindowRecord *slots = Slots();
  const int32_t at = FindSlot(slots, window);
  if (at >= 0 && out != nullptr) *out = slots[at];
  Release();
  return at >= 0 ? 1 : 0;
}

int32_t WPURemoveWindowRecord(PLWindow window, WPUWindowRecord *out) {
  if (window == nullptr || gManager.table == nullptr) return 0;
  WPUWindowRecord *slots = Slots();
  const int32_t at = FindSlot(slots, window);
  if (at >= 0) {
    if (out != nullptr) *out = slots[at];
    // Zeroing frees the slot for reuse. Other records keep their positions, so the positions
    // stored in their user-data words stay right.
    slots[at] = WPUWindowRecord{};
  }
  Release();
  return at >= 0 ? 1 : 0;
}

int32_t WPUSetWindowField(PLWindow window, int32_t selector, intptr_t value, intptr_t *old) {
  // Checking the range here means the default case below can only be the kind selector.
  if (window == nullptr || gManager.table == nullptr || selector < WPU_FIELD_WINDOW || selector > WPU_FIELD_KIND)
    return 0;
  WPUWindowRecord *slots = Slots();
  const int32_t at = FindSlot(slots, window);
  if (at < 0) {
    Release();
    return 0;
  }
  WPUWindowRecord &r = slots[at];
  intptr_t before = 0;
  switch (selector) {
  case WPU_FIELD_WINDOW:
    before = reinterpret_cast<intptr_t>(r.window);
    r.window = reinterpret_cast<PLWindow>(value);
    break;
  case WPU_FIELD_HANDLER:
    before = reinterpret_cast<intptr_t>(r.handler);
    r.handler = reinterpret_cast<WPUEventHandler>(value);
    break;
  case WPU_FIELD_ACTIVATION: before = r.activation, r.activation = value; break;
  case WPU_FIELD_USER1: before = intptr_t(r.user1), r.user1 = uintptr_t(value); break;
  case WPU_FIELD_USER2: before = intptr_t(r.user2), r.user2 = uintptr_t(value); break;
  case WPU_FIELD_USER3: before = intptr_t(r.user3), r.user3 = uintptr_t(value); break;
  // The kind keeps only the low 16 bits of the value.
  default: before = r.kind, r.kind = uint16_t(value); break;
  }
  Release();
  if (old != nullptr) *old = before;
  return 1;
}

ErrorCode WPURegisterWindow(PLWindow window, WPUEventHandler handler, uintptr_t user1, uintptr_t user2, uintptr_t user3,
                            uint16_t kind) {
  // A new record always starts with the standard activation.
  const WPUWindowRecord record = {window, handler, WPU_ACTIVATE_STANDARD, user1, user2, user3, kind};
  int32_t position = 0;
  if (WPUAddWindowRecord(&record, &position) == 0) {
    // The window is counted only when its record was stored.
    ++gManager.windows;
    // The slot's position leaves bits 28 and 29 to the kind marks.
    assert(position >= 0 && uint32_t(position) < WPU_USERDATA_PALETTE);
    uint32_t mark = uint32_t(position);
    if (kind & (WPU_KIND_PALETTE | WPU_KIND_MODAL)) {
      ++gManager.palettesAndModal;
      // A kind with both bits is counted once and marked as a palette. For example, kind 0x300 in
      // slot 5 gives the mark 0x10000005.
      mark |= (kind & WPU_KIND_PALETTE) ? WPU_USERDATA_PALETTE : WPU_USERDATA_MODAL;
    }
    PLSetWindowLongPtr(window, PL_GWLP_USERDATA, intptr_t(mark));
  }
  // If storing failed, WPUSendWindowEvent finds no record, so neither event reaches the handler.
  WPUSendWindowEvent(window, WPU_EVENT_CREATED, 0, 0);
  PLWindow top = nullptr;
  // Asking for one child gets the MDI client's top child.
  if (APPGetRecord()->mdiClient != nullptr && PLGetChildren(APPGetRecord()->mdiClient, &top, 1) > 0 && top == window)
    WPUSendWindowEvent(window, WPU_EVENT_ACTIVATE, 1, 1);
  return 0;
}

int32_t WPUUnregisterWindow(PLWindow window) {
  WPUWindowRecord removed;
  if (WPURemoveWindowRecord(window, &removed) == 0) return 0;
  if (removed.kind & (WPU_KIND_PALETTE | WPU_KIND_MODAL)) --gManager.palettesAndModal;
  --gManager.windows;
  // Example: two documents and one palette give 3 and 1. Closing one document gives 2 and 1, so
  // nothing is called. Closing the other gives 1 and 1, so the procedure runs. Closing a modal
  // window can trigger it as well, but closing a palette never does.
  if (gManager.windows == gManager.palettesAndModal && !(removed.kind & WPU_KIND_PALETTE) &&
      gManager.lastWindowClosed != nullptr)
    gManager.lastWindowClosed();
  // A kind of 0 gives the same answer as a window that had no record.
  return removed.kind;
}

int32_t WPUSendWindowEvent(PLWindow window, int32_t event, intptr_t p1, intptr_t p2) {
  if (window == nullptr) window = FrontWindow();
  WPUWindowRecord r;
  // The record is a copy, so a handler that changes its own record during the call does not affect
  // this call.
  if (WPUFindWindowRecord(window, &r) == 0 || r.handler == nullptr) return 0;
  const PortSave save = SetPortWindow(window);
  const WPUUserRecord user = UserOf(r);
  const int32_t answer = r.handler(window, &user, event, p1, p2);
  RestorePort(save);
  return answer;
}

int32_t WPUSendFrontEvent(int32_t event, intptr_t p1, intptr_t p2) {
  return WPUSendWindowEvent(FrontWindow(), event, p1, p2);
}

ErrorCode WPUBroadcastEvent(intptr_t p1, intptr_t p2) {
  // The handlers may open or close windows: walk a copy of the table.
  for (int32_t i = 0; i < gManager.capacity; ++i) {
    WPUWindowRecord r = Slots()[i];
    Release();
    if (r.window != nullptr && r.handler != nullptr) WPUSendWindowEvent(r.window, WPU_EVENT_IDLE, p1, p2);
  }
  return 0;
}

ErrorCode WPUSelectWindow(PLWindow window) {
  WPUWindowRecord r;
  // An unregistered window is only brought to the top.
  if (WPUFindWindowRecord(window, &r) == 0) {
    PLBringWindowToTop(window);
    return 0;
  }
  if (r.activation == WPU_ACTIVATE_STANDARD) {
    if (r.kind & WPU_KIND_PALETTE)
      PLBringWindowToTop(window);
    else
      PLMDIActivate(APPGetRecord()->mdiClient, window);
  } else if (r.activation == WPU_ACTIVATE_REFUSE) {
    PLMessageBeep(0);
  } else {
    // Any activation value other than 0 and -1 is called as a WPUActivateProc.
    reinterpret_cast<WPUActivateProc>(r.activation)(window, r.user1);
  }
  return 0;
}

ErrorCode WPUShowWindow(PLWindow window, int32_t show) {
  PLShowWindow(window, show ? PL_SW_SHOW : PL_SW_HIDE);
  // Showing a window while no MDI child is active makes the new window the active one.
  if (show && FrontWindow() == nullptr) PLMDIActivate(APPGetRecord()->mdiClient, window);
  return 0;
}

ErrorCode WPUDestroyWindow(PLWindow window) {
  PLDestroyWindowEx(window);
  return 0;
}

intptr_t WPURequestClose(intptr_t value) {
  gManager.closeRequested = true;
  // Only the latest request counts, since a second call before the command ends overwrites the
  // value.
  gManager.closeValue = value;
  return value;
}

intptr_t WPUSetWindowInfo(PLWindow window, int32_t selector, intptr_t value) {
  // Selector 16 ignores the window and works even when it is not registered.
  if (selector == WPU_INFO_LAST_WINDOW_PROC) {
    const intptr_t before = reinterpret_cast<intptr_t>(gManager.lastWindowClosed);
    gManager.lastWindowClosed = reinterpret_cast<WPULastWindowProc>(value);
    return before;
  }
  intptr_t old = -1;
  // A field that held -1 (a refusing activation) also answers -1, the same as the failure.
  if (WPUSetWindowField(window, selector, value, &old) == 0) return -1;
  return old;
}

int32_t WPUGetWindowKind(PLWindow window) {
  WPUWindowRecord r;
  return WPUFindWindowRecord(window, &r) ? r.kind : -1;
}

int32_t WPUGetWindowUserData(PLWindow window, WPUUserRecord *out) {
  WPUWindowRecord r;
  if (WPUFindWindowRecord(window, &r) == 0) return 0;
  if (out != nullptr) *out = UserOf(r);
  return 1;
}

int32_t WPUIsModalWindow(PLWindow window) {
  // Reads the mark from the user-data word rather than the table, so a window that was marked and
  // later unregistered still counts as modal.
  return (uint32_t(PLGetWindowLongPtr(window, PL_GWLP_USERDATA)) & WPU_USERDATA_MODAL) ? 1 : 0;
}

int32_t WPUTranslateKeyMessage(uint32_t message, uintptr_t first, intptr_t second, intptr_t *outSecond,
                               uint32_t *keyWord) {
  uint32_t character;
  if (message == PL_WM_CHAR) {
    character = uint32_t(first) & 0xFF;
  } else if (message == PL_WM_KEYDOWN && (first == 9 || first == 27 || (first >= 37 && first <= 40))) {
    character = uint32_t(first);
  } else {
    return 0;
  }
  // The modifiers are the word the event loop keeps, not the keys held now:
  // the loop has already turned a Ctrl key into its character and marked it
  // 2 there, which the keys would report as Ctrl again.
  if (keyWord != nullptr) *keyWord = (uint32_t(APPGetRecord()->event.modifiers) << 16) | character;
  if (outSecond != nullptr) *outSecond = second;
  return 1;
}

// Example: key word 0x80001 gives character 1 + 64 = 65, and the answer is 0x20041. The + 64 is
// masked to one byte.
uint32_t WPUCtrlKeyToLetter(uint32_t keyWord, int32_t apply) {
  if (!apply || !(keyWord & 0x80000)) return keyWord;
  const uint32_t character = keyWord & 0xFF;
  const uint32_t letter = character == 13 ? 13 : (character + 64) & 0xFF;
  return (((keyWord & ~0x80000u) | 0x20000u) & ~0xFFu) | letter;
}

// ---- The document window procedure

static uint32_t ProcFlags(PLWindow window) { return uint32_t(PLGetWindowLongPtr(window, 0)); }
// The flags live at offset 0 of the window's extra data, which is why the class needs 4 bytes of
// it.
static void SetProcFlags(PLWindow window, uint32_t flags) { PLSetWindowLongPtr(window, 0, intptr_t(flags)); }

// The handler is called without switching the port. Callers make sure the handler is not null
// before calling.
static int32_t Call(PLWindow window, const WPUWindowRecord &r, int32_t event, intptr_t p1, intptr_t p2) {
  const WPUUserRecord user = UserOf(r);
  return r.handler(window, &user, event, p1, p2);
}

// The colour the window keeps in its extra information (GRSetWindowBackColor,
// or the one it was made with); else the device context's background.
static PLColorRef BackColor(PLWindow window, PLDC dc) {
  MemHandle info = static_cast<MemHandle>(PLGetProp(window, WPU_EXTRAINFO_PROP));
  // -1 means no colour is kept. The handle must hold at least one int32, whose first word is the
  // colour.
  int32_t kept = -1;
  if (info != nullptr && MMGetHandleSize(info) >= int32_t(sizeof kept)) {
    kept = *static_cast<const int32_t *>(MMLockHandle(info));
    MMUnlockHandle(info);
  }
  return kept != -1 ? PLColorRef(kept) : PLGetBkColor(dc);
}

static intptr_t Paint(PLWindow window, const WPUWindowRecord &r, uintptr_t first, intptr_t second) {
  APPRecord *app = APPGetRecord();
  app->state |= APP_STATE_PAINTING;
  // The update region is copied into the application's region before the paint begins, so handlers
  // can read it during the update event.
  if (app->updateRegion != nullptr) PLGetUpdateRgn(window, app->updateRegion, false);
  PLPaintStruct paint;
  PLDC dc = PLBeginPaint(window, &paint);
  app->paintRect = paint.paint;
  const PLDC portDC = app->port.dc;
  // Drawing during the update goes to the paint context. The port's own context comes back before
  // the paint ends.
  app->port.dc = dc;
  PLRect client;
  PLGetClientRect(window, &client);
  // The erase takes the colour the window keeps: one set on a context while
  // a handler ran is gone with that context's state.
  PLObject erase = PLCreateSolidBrush(BackColor(window, dc));
  PLFillRect(dc, &client, erase);
  PLDeleteObject(erase);
  Call(window, r, WPU_EVENT_UPDATE, reinterpret_cast<intptr_t>(&paint), reinterpret_cast<intptr_t>(dc));
  if (r.kind & WPU_KIND_GROW_ICON) WPUDrawGrowIcon(window);
  app->port.dc = portDC;
  PLEndPaint(window, &paint);
  app->state &= ~APP_STATE_PAINTING;
  // The handler may have destroyed the window while painting. The flag makes the first paint
  // report an activation only once per window.
  if (PLIsWindow(window) && !(ProcFlags(window) & WPU_FLAG_PAINTED)) {
    Call(window, r, WPU_EVENT_ACTIVATE, 1, 1);
    SetProcFlags(window, ProcFlags(window) | WPU_FLAG_PAINTED);
  }
  return PLDefMDIChildProc(window, PL_WM_PAINT, first, second);
}

static intptr_t Close(PLWindow window, const WPUWindowRecord &r, intptr_t value, uintptr_t first, intptr_t second) {
  // A non-zero answer keeps the window. Otherwise the default procedure carries out the close.
  if (Call(window, r, WPU_EVENT_CLOSE, value, 0) != 0) return 0;
  return PLDefMDIChildProc(window, PL_WM_CLOSE, first, second);
}

// Offers a control message to the handler: true with *result when handled.
static bool Control(PLWindow window, const WPUWindowRecord &r, intptr_t id, uint32_t message, uintptr_t first,
                    intptr_t second, intptr_t *result) {
  // Handled and result start at 0, so a handler that ignores the record leaves the message
  // unhandled with result 0.
  WPUMessageRecord record = {message, first, second, 0, 0};
  Call(window, r, WPU_EVENT_CONTROL, id, reinterpret_cast<intptr_t>(&record));
  *result = record.result;
  return record.handled != 0;
}

intptr_t WPUDocWindowProc(PLWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  WPUWindowRecord r;
  // Messages for unregistered windows, or windows without a handler, go straight to the default
  // procedure.
  if (WPUFindWindowRecord(window, &r) == 0 || r.handler == nullptr)
    return PLDefMDIChildProc(window, message, first, second);
  intptr_t result = 0;
  switch (message) {
  // The record is removed here, and the message then still reaches the default procedure.
  case PL_WM_DESTROY: WPUUnregisterWindow(window); break;
  case PL_WM_SIZE:
    // Invalidating the whole client area makes the next paint redraw everything after a resize.
    PLInvalidateRect(window, nullptr, true);
    Call(window, r, WPU_EVENT_RESIZED, intptr_t(first), second);
    break;
  case PL_WM_SETFOCUS:
    PLDefMDIChildProc(window, message, first, second);
    // An activation marked pending by the non-client activation is reported once focus arrives, as
    // (0, 1).
    if (ProcFlags(window) & WPU_FLAG_ACTIVATED) {
      SetProcFlags(window, ProcFlags(window) & ~WPU_FLAG_ACTIVATED);
      Call(window, r, WPU_EVENT_ACTIVATE, 0, 1);
    }
    return 0;
  case PL_WM_PAINT: return Paint(window, r, first, second);
  case PL_WM_CLOSE: return Close(window, r, 0, first, second);
  case PL_WM_DRAWITEM:
  case PL_WM_MEASUREITEM:
    if (Control(window, r, intptr_t(first), message, first, second, &result)) return result;
    break;
  case PL_WM_NCACTIVATE:
    // Activation is only marked here and reported when focus arrives, while deactivation is
    // reported at once.
    if (first != 0) {
      SetProcFlags(window, ProcFlags(window) | WPU_FLAG_ACTIVATED);
    } else {
      Call(window, r, WPU_EVENT_ACTIVATE, 0, 0);
      SetProcFlags(window, ProcFlags(window) & ~WPU_FLAG_ACTIVATED);
    }
    break;
  case PL_WM_CHAR: {
    uint32_t keyWord = 0;
    // For a character message the translation always succeeds, so its answer is not checked.
    WPUTranslateKeyMessage(message, first, second, nullptr, &keyWord);
    Call(window, r, WPU_EVENT_KEY, 0, intptr_t(keyWord));
    break;
  }
  case PL_WM_COMMAND:
    // The low 16 bits of first give the identifier. The handler's answer is ignored, and the
    // default procedure always runs.
    Control(window, r, intptr_t(first & 0xFFFF), message, first, second, &result);
    APPGetRecord()->lastCommand = first;
    // A close asked for by the command's handler runs only after the command, carrying the value
    // WPURequestClose stored.
    if (gManager.closeRequested) {
      gManager.closeRequested = false;
      Close(window, r, gManager.closeValue, 0, 0);
    }
    break;
  case PL_WM_HSCROLL:
  case PL_WM_VSCROLL: {
    // For these messages second is the scroll bar's window, and its identifier names the control.
    const intptr_t id = PLGetWindowLongPtr(reinterpret_cast<PLWindow>(second), PL_GWLP_ID);
    if (Control(window, r, id, message, first, second, &result)) return result;
    break;
  }
  // The colour message is answered by the control it names.
  case PL_WM_CTLCOLORBTN: return PLSendMessage(reinterpret_cast<PLWindow>(second), message, first, second);
  case PL_WM_LBUTTONDOWN: {
    const PLWindow front = FrontWindow();
    // While a modal window is in front, clicks in other windows only beep.
    if (front != nullptr && front != window && WPUIsModalWindow(front)) {
      PLMessageBeep(0);
      return 0;
    }
    APPRecord *app = APPGetRecord();
    // The low and high 16 bits of second are read as signed x and y.
    app->event.where = PLPoint{int16_t(second & 0xFFFF), int16_t((second >> 16) & 0xFFFF)};
    Call(window, r, WPU_EVENT_MOUSE_DOWN, intptr_t(first), reinterpret_cast<intptr_t>(&app->event));
    break;
  }
  case PL_WM_MOUSEWHEEL: {
    const int32_t turn = int16_t((first >> 16) & 0xFFFF);
    // The turn is divided into notches of 120 and negated. For example, 240 gives -2, while a turn
    // below 120 gives 0.
    Call(window, r, WPU_EVENT_WHEEL, 0, -(turn / 120));
    break;
  }
  default: break;
  }
  return PLDefMDIChildProc(window, message, first, second);
}
