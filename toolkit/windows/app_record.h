// The application record: the window layer's process-wide state in one
// record. The application shell fills and runs it; the drawing port, the
// window manager, the dialogs, the clipboard and the system services read and
// write single fields of it.
//
// There is one record per process, for the whole life of the process. Until
// the shell runs (and in programs where it never runs) every field holds
// zero: the windows are null, the port is empty and the event queue is empty.
// Handles and addresses are pointer-sized.
//
// The record is unguarded: the shell, the window layer and the system
// services use it from the thread that runs the toolkit's event loop.
#pragma once

#include <cstdint>

#include "platform/window_drawing.h"
#include "platform/window_menus.h"
#include "platform/window_system.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/foundation/memory.h"
#include "toolkit/foundation/queue.h"

struct SDBDatabase;

// The event loop's modifier word. Not the bits of OSGetAsyncModifiers.
enum : uint16_t {
  APP_MOD_SHIFT = 1,
  APP_MOD_RIGHT_ALT = 2, // also: a Ctrl key already turned into its character
  APP_MOD_LEFT_ALT = 4,
  APP_MOD_CTRL = 8,
};

// State flags.
enum : uint32_t {
  APP_STATE_PAINTING = 1, // a window is painting
  APP_STATE_INACTIVE = 2, // the application is not the active one
};

// A message as the system delivers it.
struct APPMessage {
  PLWindow window;
  uint32_t message;
  uintptr_t first; // the first parameter
  intptr_t second; // the second parameter
  uint32_t time;
  PLPoint point;
};

// The drawing port: the window drawn into, its device context, and the pen
// and brush made for it last.
struct APPPort {
  PLWindow window;
  PLDC dc;
  PLObject pen;
  PLObject brush;
};

// What the event loop keeps of the last message for the toolkit's events.
struct APPEventRecord {
  uint32_t time;
  PLPoint where;
  uint16_t modifiers; // APP_MOD_* bits
  PLPoint mouse;
};

// A procedure of the shell's slots.
typedef void (*APPProc)();

struct APPRecord {
  PLInstance instance;
  PLInstance previousInstance;
  char *commandLine;
  int32_t showCommand;
  uint16_t windowsReady; // 1 once the frame and the MDI client exist
  const char *title;     // the frame's title; null reads as empty
  MemHandle menuBar;
  MemHandle shortcuts; // the menu bar's shortcut list
  PLAccel accelerators;
  int32_t quitCode; // asked for by APPQuit
  PLWindow frame;
  PLWindow mdiClient;
  APPPort port;
  int32_t exitCode;       // given to APPExit
  uintptr_t lastCommand;  // the first parameter of the last command message
  APPMessage message;     // the message being handled
  APPMessage messageCopy; // taken before dispatch
  SDBDatabase *store;     // the application's Small DB store
  MemHandle launchDocuments;
  int32_t launchCount;
  APPEventRecord event;
  FAFileSpec programSpec; // the program's file, from the module's path
  FAFileSpec programSpecCopies[2];
  QueueHeader events; // the application's timed events
  PLObject updateRegion;
  PLRect paintRect; // the rect of the paint that runs (client co-ordinates)
  uint32_t state;   // APP_STATE_* bits
  APPProc preEvent;
  APPProc spare; // stored, never called
  APPProc menuIdle;
  APPProc dialogIdle;
  PLHook mouseHook;
  uint16_t leftButtonDown;
};

// The process's record; the address never changes.
APPRecord *APPGetRecord();

// Clears every field to zero, as at the start of the process.
void APPClearRecord();
