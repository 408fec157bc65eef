// The window manager: one table of the windows the toolkit made (document
// windows and palettes), each with an event handler and three user words,
// and the document window procedure that turns the system's messages into
// the toolkit's window events.
//
// Two ways an event reaches a handler. Events the program sends
// (WPUSendWindowEvent and its kin) make the window the current drawing port
// for the call and put the port back after it. The window procedure calls the
// handler directly and leaves the port as it is; painting only swaps the
// port's device context for the paint context while the handler runs.
//
// Each window keeps, besides its record:
//   - in its user-data word: its slot's position, with bit 28 for a palette
//     or bit 29 for a modal window;
//   - in its first extra word (4 bytes of window data): the procedure's flags,
//     WPU_FLAG_PAINTED once the first paint was reported as an activation and
//     WPU_FLAG_ACTIVATED while an activation waits to be reported.
//
// The last-window-closed procedure runs when the windows left are only
// palettes and modal windows, after a window that was not a palette went.
//
// Invariants of the table (asserted in debug builds):
//  1. The capacity never counts a slot its block does not hold: it grows
//     only once the block has.
//  2. A slot the table gains holds no window (the block grows zero-filled),
//     so growing never brings a record back.
//  3. A slot's position fits below bit 28 of the user-data word, beside the
//     palette and modal marks.
// The counters and the user-data marks follow the records only as long as
// callers leave the fields alone: WPUSetWindowField may change a record's
// window or kind, which neither recounts nor marks again.
//
// Everything here runs on the thread of the toolkit's event loop, unguarded.
// The table lives from WPUInit on and is never freed.
#pragma once

#include <cstdint>

#include "platform/window_system.h"
#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/memory.h"

// WPUWindowKind: the kind bits stored in a window's record.
enum WPUWindowKind : uint16_t {
  WPU_KIND_SIZEABLE = 2,
  WPU_KIND_BIT8 = 8,
  WPU_KIND_GROW_ICON = 0x80,
  WPU_KIND_PALETTE = 0x100,
  WPU_KIND_MODAL = 0x200,
};

// WPUEvent: the events a handler receives.
enum WPUEvent : int32_t {
  WPU_EVENT_UPDATE = 0,     // p1 the paint record, p2 the device context
  WPU_EVENT_MOUSE_DOWN = 1, // p1 the key flags, p2 the application's event record
  WPU_EVENT_KEY = 2,        // p1 0, p2 the key word
  WPU_EVENT_ACTIVATE = 4,   // p1 and p2 1 or 0
  WPU_EVENT_CLOSE = 5,      // a non-zero answer keeps the window
  WPU_EVENT_IDLE = 6,       // p1, p2 as broadcast
  WPU_EVENT_RESIZED = 10,   // the size message's parameters
  WPU_EVENT_TIMED = 15,     // p1 the event's kind, p2 the event record
  WPU_EVENT_WHEEL = 17,     // p1 0, p2 minus the turn in notches
  WPU_EVENT_CREATED = 200,  // 0, 0
  WPU_EVENT_CONTROL = 201,  // p1 the control or command identifier, p2 a WPUMessageRecord
};

// Bits of the user-data word and of the first extra word.
enum : uint32_t {
  WPU_USERDATA_PALETTE = 0x10000000,
  WPU_USERDATA_MODAL = 0x20000000,
  WPU_FLAG_PAINTED = 1,
  WPU_FLAG_ACTIVATED = 2,
};

// Activation procedures: the standard activation, a refusal with a beep, or
// a procedure called as procedure(window, user word 1).
typedef void (*WPUActivateProc)(PLWindow window, uintptr_t userWord1);
constexpr intptr_t WPU_ACTIVATE_STANDARD = 0;
constexpr intptr_t WPU_ACTIVATE_REFUSE = -1;

// The user words and kind, as a handler receives them (a copy).
struct WPUUserRecord {
  uintptr_t user1;
  uintptr_t user2;
  uintptr_t user3;
  uint16_t kind; // WPUWindowKind bits
};

// An event handler, called with a WPUEvent and its two parameters: its
// 32-bit answer goes back to the sender.
typedef int32_t (*WPUEventHandler)(PLWindow window, const WPUUserRecord *user, int32_t event, intptr_t p1, intptr_t p2);

// The procedure told when the last document window has closed.
typedef void (*WPULastWindowProc)();

// One slot of the table; a null window marks a free slot.
struct WPUWindowRecord {
  PLWindow window;
  WPUEventHandler handler;
  intptr_t activation; // WPU_ACTIVATE_STANDARD, WPU_ACTIVATE_REFUSE or a WPUActivateProc
  uintptr_t user1;
  uintptr_t user2;
  uintptr_t user3;
  uint16_t kind; // WPUWindowKind bits
};

// What a control or command event hands the handler in p2: the message and
// its parameters; the handler sets `handled` and `result` to answer it.
struct WPUMessageRecord {
  uint32_t message;
  uintptr_t first;
  intptr_t second;
  int32_t handled;
  intptr_t result;
};

constexpr int32_t WPU_TABLE_FIRST_SLOTS = 64;
constexpr int32_t WPU_TABLE_GROWTH = 16;

// Selectors of WPUSetWindowInfo and WPUSetWindowField.
enum : int32_t {
  WPU_FIELD_WINDOW = 0,
  WPU_FIELD_HANDLER = 1,
  WPU_FIELD_ACTIVATION = 2,
  WPU_FIELD_USER1 = 3,
  WPU_FIELD_USER2 = 4,
  WPU_FIELD_USER3 = 5,
  WPU_FIELD_KIND = 6,
  WPU_INFO_LAST_WINDOW_PROC = 16,
};

// Clears the counters and the close request, stores the procedure and
// allocates a zero-filled table of 64 slots (a table from an earlier call is
// freed first). The table's handle (owned by the window manager); null when
// no memory.
MemHandle WPUInit(WPULastWindowProc lastWindowClosed);

// Registers a window: stores its record, counts it (a palette or modal kind
// in its own counter too) and marks its user-data word, then sends it
// WPU_EVENT_CREATED and, when it is the MDI client's top child,
// WPU_EVENT_ACTIVATE (1, 1). When the table cannot grow the events are
// sent all the same, to a window without a record. 0.
ErrorCode WPURegisterWindow(PLWindow window, WPUEventHandler handler, uintptr_t user1, uintptr_t user2, uintptr_t user3,
                            uint16_t kind);

// Removes the window's record and uncounts it; may call the
// last-window-closed procedure (see above). The removed kind; 0 when the
// window had no record.
int32_t WPUUnregisterWindow(PLWindow window);

// Sends an event to the window (null: the active MDI child) with the window
// made the current port for the call. The handler's answer; 0 without a
// record or handler.
int32_t WPUSendWindowEvent(PLWindow window, int32_t event, intptr_t p1, intptr_t p2);
// The same for the active MDI child.
int32_t WPUSendFrontEvent(int32_t event, intptr_t p1, intptr_t p2);
// Sends WPU_EVENT_IDLE with p1 and p2 to every registered window with a
// handler, each with its own port. 0.
ErrorCode WPUBroadcastEvent(intptr_t p1, intptr_t p2);

// Brings a window forward: a registered window with the standard activation
// goes to the top (a palette) or is activated through the MDI client (a
// document); a refusing one beeps; another procedure is called with the
// window and user word 1; an unregistered window goes to the top. 0.
ErrorCode WPUSelectWindow(PLWindow window);
// Shows (show non-zero) or hides; a shown window is activated through the MDI
// client when no MDI child is active. 0.
ErrorCode WPUShowWindow(PLWindow window, int32_t show);
// Destroys the window (its destroy message unregisters it). 0.
ErrorCode WPUDestroyWindow(PLWindow window);

// Asks for a close of the window whose command is being handled, after that
// command. The value, which the close event then carries in p1.
intptr_t WPURequestClose(intptr_t value);

// Selector 16 replaces the last-window-closed procedure; 0 to 6 set a field
// of the window's record. The old value; -1 for an unregistered window (for
// 0 to 6) or an unknown selector.
intptr_t WPUSetWindowInfo(PLWindow window, int32_t selector, intptr_t value);
// The kind, or -1 when not registered.
int32_t WPUGetWindowKind(PLWindow window);
// Copies the user words and kind into *out (may be null). 1 when registered, else 0.
int32_t WPUGetWindowUserData(PLWindow window, WPUUserRecord *out);
// 1 when the window is marked modal in its user-data word, else 0.
int32_t WPUIsModalWindow(PLWindow window);

// Turns a character message into a key word (the modifier word the event
// loop keeps in the application record in the high half, the character's
// low byte in the low half), and a key-down
// of Tab, Escape or an arrow key into one with the key code as the
// character. 1 with *keyWord and *outSecond (each may be null) set; 0 for
// anything else, nothing written.
int32_t WPUTranslateKeyMessage(uint32_t message, uintptr_t first, intptr_t second, intptr_t *outSecond,
                               uint32_t *keyWord);
// With apply and Ctrl (0x80000) in the key word: Ctrl becomes 0x20000 and the
// character character + 64 (Return stays 13). The key word, changed or not.
uint32_t WPUCtrlKeyToLetter(uint32_t keyWord, int32_t apply);

// Table primitives.
// Stores the record in the first free slot, growing the table by 16 slots as
// often as needed; *position (may be null) gets the slot. 0; General 2 when
// the table cannot grow or was never made.
ErrorCode WPUAddWindowRecord(const WPUWindowRecord *record, int32_t *position);
// Copies the window's record into *out (may be null). 1; 0 when absent or null.
int32_t WPUFindWindowRecord(PLWindow window, WPUWindowRecord *out);
// Copies and frees the window's slot. 1; 0 when absent or null.
int32_t WPURemoveWindowRecord(PLWindow window, WPUWindowRecord *out);
// Sets field 0 to 6 of the window's record, the old value into *old (may be
// null). 1 when found; 0 when absent or the selector is not 0 to 6.
int32_t WPUSetWindowField(PLWindow window, int32_t selector, intptr_t value, intptr_t *old);
// Slots the table has now; 0 before WPUInit.
int32_t WPUTableCapacity();

// The procedure of both toolkit window classes; give it 4 bytes of window data.
intptr_t WPUDocWindowProc(PLWindow window, uint32_t message, uintptr_t first, intptr_t second);
