// The application shell: the toolkit's stand-alone program form. A frame
// window with its MDI client, the toolkit's three window classes, the message
// loop that turns keyboard and mouse messages into the toolkit's key and
// mouse conventions, an idle step driven by a 16-millisecond timer, and the
// application hook through which the program takes part.
//
// The shell runs from APPMain to the quit message on the thread that called
// APPMain; its hook, procedures, event queue and mouse hook belong to that
// thread. APPQuit is guarded so that one quit is in progress at a time.
//
// The application's store: the shell opens a Small DB store at start and
// disposes of it at the end through APPStoreCalls. By default the store is a
// Small DB set up with SDBInit's defaults and ended with SDBDispose; tests
// set their own calls to see the start fail.
#pragma once

#include <cstdint>

#include "platform/window_system.h"
#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/events.h"
#include "toolkit/windows/app_record.h"

// The hook's selectors.
enum : int32_t {
  APP_HOOK_START = 1,    // after the classes and frame exist: 0 quits
  APP_HOOK_MAY_QUIT = 2, // non-zero: yes
  APP_HOOK_BEFORE_CLASSES = 3,
  APP_HOOK_MENU_OPENS = 4, // the frame's bar is about to open
  APP_HOOK_COMMAND = 5,    // the identifier is the record's lastCommand
  APP_HOOK_IDLE = 6,       // each idle step, before timed events
  APP_HOOK_SHOWN = 9,      // after the frame is shown
  APP_HOOK_DOCUMENTS = 10, // launch documents were found on the command line
};

constexpr const char *APP_FRAME_CLASS = "WenzoAppWClass";
constexpr uint32_t APP_IDLE_TIMER = 0x7369646C; // 'sidl'
constexpr uint32_t APP_IDLE_MS = 16;
constexpr uint32_t APP_FLUSH_CALL = 0x4000000; // APPFlushEvents' flag for APPHandleEvent
constexpr int32_t APP_ACCELERATORS_MOST = 100;

// Flags of APPFlushEvents.
enum : uint32_t {
  APP_FLUSH_MOUSE = 1,
  APP_FLUSH_KEYS = 2,
  APP_FLUSH_PAINT = 4,
  APP_FLUSH_ACTIVATE = 8,
};

// The program's hook: (selector, record) -> answer.
typedef int32_t (*APPHookProc)(int32_t selector, APPRecord *record);
// Sets the program's hook (null: the default, which answers 0 to every
// selector). The hook before.
APPHookProc APPSetHook(APPHookProc hook);

// What the shell calls of the Small DB for the application's store.
struct APPStoreCalls {
  ErrorCode (*open)(SDBDatabase **out); // a new store with defaults, or an error
  void (*close)(SDBDatabase *store);
};
// Sets the calls (null: the Small DB default).
void APPSetStoreCalls(const APPStoreCalls *calls);

// The program's start: clears the record, opens the store, registers the
// classes, calls the hook, keeps the frame's menu in its class word 0, shows
// and paints the frame, installs the mouse hook, parses the launch documents
// and runs the loop to the quit message. The quit
// message's code; 0 when the start failed; -1 when the hook refused to start.
int32_t APPMain(PLInstance instance, PLInstance previous, const char *commandLine, int32_t showCommand);
// Registers the three classes (first instance only; each with an own device
// context and a word of class data, documents and palettes with a word of
// window data) and creates the frame (the desktop's client area less 10
// pixels on every side) and its MDI client (identifier 55, its children's
// from 5000 on, their styles as they are made). 1; 0 on any failure.
int32_t APPRegisterClasses();
// Handles the record's current message: the MDI system keys and then the
// record's accelerators take what is theirs; the rest is turned into the
// toolkit's conventions and dispatched. `flush` is APPFlushEvents' flag. 0.
ErrorCode APPHandleEvent(uint32_t flush);
// The idle step: the hook, the application's timed events, an idle event to
// the active document. 0.
ErrorCode APPIdle();
// Asks the hook whether to quit and posts the quit message when it may;
// a second call while one is pending does nothing. 0.
ErrorCode APPQuit(int32_t code);
// Keeps the code, tells the hook and ends the process with the code.
[[noreturn]] void APPExit(int32_t code);
// Ends the process with exit code 255.
[[noreturn]] void APPExitFatal();
// Shows the frame maximised. 0; General 4 without a frame.
ErrorCode APPMaximizeFrame();
// Names a window that the loop disposes of right after the message being
// handled (the two values are kept beside it). The window.
PLWindow APPDisposeAfterEvent(PLWindow window, intptr_t value1, intptr_t value2);
// Store a procedure in its slot: the one before.
APPProc APPSetPreEventProc(APPProc proc);
APPProc APPSetSpareProc(APPProc proc);
APPProc APPSetMenuIdleProc(APPProc proc);
APPProc APPSetDialogIdleProc(APPProc proc);
// With a menu bar in the record: replaces the accelerator table with one
// built from the bar's shortcuts. 0; General 2 when the bar has shortcuts
// but the table cannot be made.
ErrorCode APPRebuildAccelerators();
// Sets the record's modifier word from the keys held now. The word.
uint16_t APPUpdateModifiers();
// The character of a key message with only Shift (when `shift`) down; 0
// when the key gives no single character.
uint32_t APPKeyToChar(const APPMessage *message, int32_t shift);
// Posts a timed event on the application's queue with words 0, `word` and
// the window. The event; null without memory.
EventRecord *APPAddTimedEvent(PLWindow window, EventRecord *event, uint32_t kind, int16_t mode, uint32_t interval,
                              bool oneShot, uintptr_t word);
// Removes it: as EVTRemoveEvent.
ErrorCode APPRemoveTimedEvent(EventRecord *event);
// The application queue's default handler: an event of mode 3 goes to its
// window as the timed event with its kind.
void APPIdleCallback(EventRecord *event);
// Removes and handles queued messages for the window (null: all): a mask of
// 0 takes every one; else flag 1 mouse, flag 2 key messages, then one
// activation (flag 8) and one paint message (flag 4) in turn until neither is
// left. The last look-up's answer.
int32_t APPFlushEvents(PLWindow window, uint32_t mask);
int32_t APPFlushAppEvents(uint32_t mask);
// The thread's mouse hook: a click outside the active modal document beeps
// and is eaten (1); everything else goes on (0).
intptr_t APPMouseHook(int32_t code, uintptr_t message, const PLMessage *mouse);
// The frame's window procedure.
intptr_t APPFrameWndProc(PLWindow window, uint32_t message, uintptr_t first, intptr_t second);
