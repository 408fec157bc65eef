// Windows and messages of the window model, the stand-in for the platform's window system.
//
// The model is headless: everything lives in memory, with a test-control
// interface beside the platform's calls. This part holds the program's module
// with its cursor and other resources, cursors and the cursor shown now,
// window classes (styles, class words, contexts of their windows' own),
// windows (styles, parent and owner, rectangles from fixed non-client
// metrics, titles, properties, user data and extra words, visibility,
// enabling, z-order, scroll bars, buttons), the desktop, an MDI client with
// its numbered children and system keys, and one message queue with timers,
// injected input and mouse hooks.
// The other parts build on it: drawing (platform/window_drawing.h), DIBs and
// palettes (platform/window_images.h), menus and dialogs
// (platform/window_menus.h) and the clipboard (platform/window_clipboard.h).
//
// Handles are numbers that the model never hands out twice, so a handle that
// was destroyed is recognised as unknown instead of naming a newer object.
// Every call is recorded by kind (PLWindowCalls), so tests can see whether a
// routine touched the system at all. PLWindowSystemReset forgets everything,
// in every part.
//
// The model is process-wide and guarded by one lock; the window layer uses it
// from one thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system_errors.h"

typedef struct PLInstanceRecord *PLInstance; // a loaded module
typedef struct PLWindowRecord *PLWindow;
typedef struct PLCursorRecord *PLCursor;
typedef struct PLHookRecord *PLHook; // an installed message hook
typedef struct PLIconRecord *PLIcon; // platform/window_images.h
typedef struct PLObjectRecord *PLObject; // platform/window_drawing.h

struct PLMessage; // a queued message: see Messages

struct PLPoint {
  int32_t x;
  int32_t y;
};

// ---- The program's module

// The module the program runs from: the instance the application record
// keeps and that module resources are loaded from.
PLInstance PLProgramInstance();

// Adds a cursor resource to the program's module, by name or by number.
// The module carries none until a test adds them.
void PLAddModuleCursor(const char *name);
void PLAddModuleCursorId(int32_t id);

// ---- Cursors

// The system's shared cursors, loaded with a null instance.
enum : int32_t {
  PL_IDC_ARROW = 32512,
  PL_IDC_IBEAM = 32513,
  PL_IDC_WAIT = 32514,
  PL_IDC_CROSS = 32515,
};

// Loads a cursor resource of `instance` by name, or by number. A null
// instance names the system's shared cursors, which exist by number only.
// A new cursor (the shared one for the system's), or null with
// PLWindowLastError() 1814 (no such resource) or 6 (an unknown instance).
PLCursor PLLoadCursor(PLInstance instance, const char *name);
PLCursor PLLoadCursorId(PLInstance instance, int32_t id);

// Makes a monochrome cursor of width x height pixels from an AND mask and an
// XOR mask, each height rows of width / 8 bytes (rows of whole 16-bit words).
// The new cursor; null with 87 for a size that is not a positive multiple of
// 16, a hot spot outside the cursor, null masks or an unknown instance.
PLCursor PLCreateCursor(PLInstance instance, int32_t hotX, int32_t hotY, int32_t width, int32_t height,
                        const void *andMask, const void *xorMask);

// Destroys a loaded or created cursor. 0; 6 for an unknown or destroyed
// handle. A shared system cursor is never destroyed: 0, and it stays.
int32_t PLDestroyCursor(PLCursor cursor);

// Shows `cursor` (null hides it): the cursor shown before. An unknown handle
// changes nothing and answers null with 6.
PLCursor PLSetCursor(PLCursor cursor);
PLCursor PLGetCursor();

enum PLCursorKind : int32_t {
  PL_CURSOR_SYSTEM = 1,
  PL_CURSOR_RESOURCE = 2, // loaded from a module
  PL_CURSOR_CREATED = 3,
};

// What a test can learn about a cursor: its kind, the resource it came from
// (name, or number with an empty name), and for a created one its hot spot
// and masks.
struct PLCursorInfo {
  PLCursorKind kind;
  std::string name;
  int32_t id;
  int32_t hotX, hotY, width, height;
  std::string andMask, xorMask;
};
// True and *info for a live cursor; false for an unknown or destroyed one.
bool PLGetCursorInfo(PLCursor cursor, PLCursorInfo *info);
// Loaded and created cursors not yet destroyed.
int32_t PLLiveCursors();

// ---- Window classes and windows

// A window class. Further fields (procedure, styles, icon, background,
// extra bytes) join as windows are modelled.
struct PLWindowClass {
  const char *name;
  PLCursor cursor; // the class cursor, null for none
};

// Registers a class; its name counts without regard to case. 0; 1410 for a
// name already registered; 87 for a null or empty name.
int32_t PLRegisterClass(const PLWindowClass *windowClass);

// Creates a window of a registered class under `parent` (null: a top-level
// window). The window, or null with 1407 (no such class) or 1400 (an
// unknown parent).
PLWindow PLCreateWindow(const char *className, PLWindow parent);
// Destroys the window and its children. 0; 1400 for an unknown window.
int32_t PLDestroyWindow(PLWindow window);

// Sets the class cursor of the window's class (every window of the class
// shows it): the one it replaces, or null with 1400 for an unknown window.
PLCursor PLSetClassCursor(PLWindow window, PLCursor cursor);
// The class cursor of the window's class; null for an unknown window.
PLCursor PLGetClassCursor(PLWindow window);

// ---- Scalar types, rectangles and metrics

typedef int32_t PLLong;      // the platform's LONG
typedef uint32_t PLColorRef; // 0x00BBGGRR

// A rectangle: left and top inside, right and bottom outside.
struct PLRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// Window styles and extended styles.
enum : uint32_t {
  PL_WS_POPUP = 0x80000000u,
  PL_WS_CHILD = 0x40000000u,
  PL_WS_MINIMIZE = 0x20000000u,
  PL_WS_VISIBLE = 0x10000000u,
  PL_WS_DISABLED = 0x08000000u,
  PL_WS_CLIPSIBLINGS = 0x04000000u,
  PL_WS_CLIPCHILDREN = 0x02000000u,
  PL_WS_MAXIMIZE = 0x01000000u,
  PL_WS_CAPTION = 0x00C00000u, // a border and a title bar
  PL_WS_BORDER = 0x00800000u,
  PL_WS_DLGFRAME = 0x00400000u,
  PL_WS_VSCROLL = 0x00200000u,
  PL_WS_HSCROLL = 0x00100000u,
  PL_WS_SYSMENU = 0x00080000u,
  PL_WS_THICKFRAME = 0x00040000u,
  PL_WS_MINIMIZEBOX = 0x00020000u,
  PL_WS_MAXIMIZEBOX = 0x00010000u,
};
enum : uint32_t {
  PL_WS_EX_DLGMODALFRAME = 0x1,
  PL_WS_EX_TOPMOST = 0x8,
  PL_WS_EX_TOOLWINDOW = 0x80,
  PL_WS_EX_WINDOWEDGE = 0x100,
  PL_WS_EX_MDICHILD = 0x40,
};

// The model's fixed non-client metrics. A window's frame is, on each side,
// PL_THICK_FRAME pixels with PL_WS_THICKFRAME, else PL_THIN_FRAME pixels
// with PL_WS_BORDER or PL_WS_DLGFRAME, else nothing; a caption (both
// PL_WS_CAPTION bits) adds PL_CAPTION_HEIGHT on top, PL_SMALL_CAPTION_HEIGHT
// for a tool window; a menu adds PL_MENU_HEIGHT. The screen is
// PL_SCREEN_WIDTH x PL_SCREEN_HEIGHT pixels of 32 bits.
enum : int32_t {
  PL_THICK_FRAME = 4,
  PL_THIN_FRAME = 1,
  PL_CAPTION_HEIGHT = 20,
  PL_SMALL_CAPTION_HEIGHT = 16,
  PL_MENU_HEIGHT = 20,
  PL_SCREEN_WIDTH = 1024,
  PL_SCREEN_HEIGHT = 768,
  PL_DEFAULT_WIDTH = 400, // what PL_CW_USEDEFAULT gives
  PL_DEFAULT_HEIGHT = 300,
};
constexpr int32_t PL_CW_USEDEFAULT = int32_t(0x80000000u);

// System metrics by their platform numbers.
enum : int32_t {
  PL_SM_CXSCREEN = 0,
  PL_SM_CYSCREEN = 1,
  PL_SM_CYCAPTION = 4,
  PL_SM_CXBORDER = 5,
  PL_SM_CYBORDER = 6,
  PL_SM_CXFRAME = 32,
  PL_SM_CYFRAME = 33,
};
int32_t PLGetSystemMetrics(int32_t which);

// Grows a client rectangle, in place, to the outer rectangle of a window of
// the styles (with a menu bar when `menu`). 1; 0 for a null rect.
int32_t PLAdjustWindowRectEx(PLRect *rect, uint32_t style, bool menu, uint32_t exStyle);

// ---- Windows

// A window procedure: (window, message, first, second) -> result.
typedef intptr_t (*PLWndProc)(PLWindow window, uint32_t message, uintptr_t first, intptr_t second);

// Class styles. A class with PL_CS_OWNDC gives each of its windows a device
// context of its own: PLGetDC and PLBeginPaint hand out that one context
// every time, with the state it was left in (releasing it does nothing),
// until the window is destroyed.
enum : uint32_t {
  PL_CS_VREDRAW = 0x1,
  PL_CS_HREDRAW = 0x2,
  PL_CS_OWNDC = 0x20,
};

// A class with a procedure, extra window bytes and extra class bytes (whole
// 32-bit words, read and written at offsets 0, 4, ...), its styles, icon and
// background brush (kept for the class; the model draws neither). Its name
// counts without regard to case. 0; 1410 for a name already registered; 87
// for a null or empty name or more than 40 extra bytes of either kind.
struct PLWindowClassEx {
  const char *name;
  PLCursor cursor;
  PLWndProc procedure; // null: every message gets the default handling
  int32_t windowExtra;
  uint32_t style = 0; // PL_CS_* bits
  int32_t classExtra = 0;
  PLIcon icon = nullptr;
  PLObject background = nullptr;
};
int32_t PLRegisterClassEx(const PLWindowClassEx *windowClass);

// Class words by their platform numbers; offsets of 0 or more read and write
// the class's extra bytes (a whole word inside them).
enum : int32_t {
  PL_GCLP_HBRBACKGROUND = -10,
  PL_GCLP_HICON = -14,
  PL_GCL_STYLE = -26,
};
// The class word of the window's class before (every window of the class
// sees the new one); 0 with 1400 (unknown window) or 1413 (bad offset).
intptr_t PLSetClassLongPtr(PLWindow window, int32_t index, intptr_t value);
intptr_t PLGetClassLongPtr(PLWindow window, int32_t index);

// Creates a window. Position and size are the outer rectangle in the
// parent's client co-ordinates (the screen's for a top-level window);
// PL_CW_USEDEFAULT for x or width gives PL_DEFAULT_WIDTH/HEIGHT at 0, 0. A
// child window (PL_WS_CHILD) needs a parent; a top-level window may have an
// owner. The new window is put on top of its siblings (below the topmost
// ones unless topmost itself), gets PL_WM_CREATE, and when visible an update
// region over its client area. The window, or null with 1407 (no such class),
// 1400 (unknown parent or owner) or 87 (a child without a parent).
PLWindow PLCreateWindowEx(uint32_t exStyle, const char *className, const char *title, uint32_t style, int32_t x,
                          int32_t y, int32_t width, int32_t height, PLWindow parent, PLWindow owner,
                          PLInstance instance);
bool PLIsWindow(PLWindow window);

PLWindow PLGetParent(PLWindow window);
PLWindow PLGetOwner(PLWindow window);

// The outer rectangle in screen co-ordinates, the client rectangle in its own
// (0, 0 at its top left). 1; 0 with 1400 for an unknown window. The desktop
// window's are both the screen.
int32_t PLGetWindowRect(PLWindow window, PLRect *rect);
int32_t PLGetClientRect(PLWindow window, PLRect *rect);
// The desktop window: the screen, behind every top-level window. Only its
// rectangles are modelled.
PLWindow PLGetDesktopWindow();
// Converts points between a window's client co-ordinates and the screen's,
// or between two windows' (null: the screen). 1; 0 for an unknown window.
int32_t PLMapWindowPoints(PLWindow from, PLWindow to, PLPoint *points, int32_t count);

// Sets or reads the title; the getter copies at most size - 1 bytes and a
// NUL and answers the bytes copied (0 for size below 1 or an unknown window).
int32_t PLSetWindowText(PLWindow window, const char *text);
int32_t PLGetWindowText(PLWindow window, char *buffer, int32_t size);
int32_t PLGetWindowTextLength(PLWindow window);

// Window words by their platform numbers; offsets of 0 or more read and write
// the class's extra bytes (a whole word inside them).
enum : int32_t {
  PL_GWLP_WNDPROC = -4,
  PL_GWLP_ID = -12,
  PL_GWL_STYLE = -16,
  PL_GWL_EXSTYLE = -20,
  PL_GWLP_USERDATA = -21,
};
// The word before; 0 with 1400 (unknown window) or 1413 (bad offset).
intptr_t PLSetWindowLongPtr(PLWindow window, int32_t index, intptr_t value);
intptr_t PLGetWindowLongPtr(PLWindow window, int32_t index);

// Named properties. Set: 1, 0 for an unknown window. Get and remove: the
// value, null when absent.
int32_t PLSetProp(PLWindow window, const char *name, void *value);
void *PLGetProp(PLWindow window, const char *name);
void *PLRemoveProp(PLWindow window, const char *name);

// Shows or hides (PL_SW_HIDE 0, any other command shows). Showing a window
// invalidates its client area. The earlier visibility (1 or 0).
enum : int32_t { PL_SW_HIDE = 0, PL_SW_SHOWNORMAL = 1, PL_SW_SHOW = 5 };
int32_t PLShowWindow(PLWindow window, int32_t command);
// Visible when it and every parent are.
bool PLIsWindowVisible(PLWindow window);
// The earlier state: 1 when it was disabled, else 0.
int32_t PLEnableWindow(PLWindow window, bool enable);
bool PLIsWindowEnabled(PLWindow window);

// Moves and sizes; a size change sends PL_WM_SIZE (client width and height
// packed low and high) and, with repaint, invalidates the client area. 1; 0
// for an unknown window.
int32_t PLMoveWindow(PLWindow window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
enum : uint32_t {
  PL_SWP_NOSIZE = 1,
  PL_SWP_NOMOVE = 2,
  PL_SWP_NOZORDER = 4,
  PL_SWP_NOACTIVATE = 0x10,
  PL_SWP_SHOWWINDOW = 0x40,
  PL_SWP_HIDEWINDOW = 0x80,
};
#define PL_HWND_TOP (reinterpret_cast<PLWindow>(intptr_t{0}))
#define PL_HWND_BOTTOM (reinterpret_cast<PLWindow>(intptr_t{1}))
#define PL_HWND_TOPMOST (reinterpret_cast<PLWindow>(intptr_t{-1}))
#define PL_HWND_NOTOPMOST (reinterpret_cast<PLWindow>(intptr_t{-2}))
// Moves, sizes and reorders by PL_SWP_* flags; insertAfter is a sibling or
// one of PL_HWND_*. 1; 0 for an unknown window.
int32_t PLSetWindowPos(PLWindow window, PLWindow insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                       uint32_t flags);
// Brings the window to the top of its siblings (topmost ones stay above
// others). 1; 0 for an unknown window.
int32_t PLBringWindowToTop(PLWindow window);
// The children of `parent` (null: the top-level windows) from the top down:
// writes at most `room` into `out` (may be null) and answers how many there are.
int32_t PLGetChildren(PLWindow parent, PLWindow *out, int32_t room);

// Destroys the window and its children: each gets PL_WM_DESTROY (the parent
// first) while it still exists, then all are gone. An active MDI child hands
// the activation to the next child. 1; 0 with 1400 for an unknown window.
int32_t PLDestroyWindowEx(PLWindow window);

// Focus and activation of top-level windows.
PLWindow PLSetFocus(PLWindow window); // the window that had it
PLWindow PLGetFocus();
PLWindow PLGetActiveWindow();
PLWindow PLSetActiveWindow(PLWindow window);

// The system menu's command items; the default is restore, move, size,
// minimise, maximise, next window (MDI children), close.
enum : uint32_t {
  PL_SC_SIZE = 0xF000,
  PL_SC_MOVE = 0xF010,
  PL_SC_MINIMIZE = 0xF020,
  PL_SC_MAXIMIZE = 0xF030,
  PL_SC_NEXTWINDOW = 0xF040,
  PL_SC_PREVWINDOW = 0xF050,
  PL_SC_CLOSE = 0xF060,
  PL_SC_RESTORE = 0xF120,
};
// Removes a command item from the window's system menu. 1; 0 when absent.
int32_t PLDeleteSystemMenuItem(PLWindow window, uint32_t command);
// The command items left, in order; writes at most `room`; answers the count.
int32_t PLGetSystemMenuItems(PLWindow window, uint32_t *out, int32_t room);

// The mouse position in screen co-ordinates; tests move it. 1.
int32_t PLGetCursorPos(PLPoint *out);
int32_t PLSetCursorPos(int32_t x, int32_t y);

// Sounds the warning beep; tests count them.
void PLMessageBeep(uint32_t type);
int32_t PLBeeps();

// ---- The MDI client and its children

// The MDI client's own style bit: its children keep the styles they are made
// with. Without it a child gets the overlapped window's frame, caption and
// boxes, and of its own styles only visible, minimised, maximised and the
// scroll bars.
constexpr uint32_t PL_MDIS_ALLCHILDSTYLES = 0x1;
// Makes the MDI client inside the frame's client area (filling it), of the
// built-in class "MDIClient", with the style (PL_WS_CHILD added) and the
// control identifier; its children get the identifiers from `firstChild`
// on, in the order they are made (the last one takes the number of a child
// that goes, so that they stay in one run). Null with 1400 for an unknown
// frame.
PLWindow PLCreateMDIClient(PLWindow frame, uint32_t style, intptr_t id, intptr_t firstChild);
// Creates an MDI child of the client (PL_WS_CHILD added, PL_WS_EX_MDICHILD
// set, the styles as the client allows), gives it the next identifier, puts
// it on top and activates it. Null as PLCreateWindowEx.
PLWindow PLMDICreate(PLWindow client, const char *className, const char *title, uint32_t style, int32_t x, int32_t y,
                     int32_t width, int32_t height, PLInstance instance);
// The active child, or null.
PLWindow PLMDIGetActive(PLWindow client);
// Activates a child: the one before gets PL_WM_NCACTIVATE (0), the child is
// brought to the top and gets PL_WM_NCACTIVATE (1) and PL_WM_SETFOCUS. 1; 0
// when it is not a child of the client.
int32_t PLMDIActivate(PLWindow client, PLWindow child);
// Activates the child below `child` in the order (the bottom one wraps to
// the top one). 1; 0 when there is nothing to activate.
int32_t PLMDINext(PLWindow client, PLWindow child);
// Destroys a child. 1; 0 when it is not a child of the client.
int32_t PLMDIDestroy(PLWindow client, PLWindow child);
// The MDI system keys of a key-down, sent to the active child as system
// commands: Ctrl+F4 closes it (PL_SC_CLOSE), Ctrl+F6 or Ctrl+Tab activates
// the next child (PL_SC_NEXTWINDOW), with Shift the one before
// (PL_SC_PREVWINDOW). 1 when the message was one of them and a child is
// active; else 0, nothing sent.
int32_t PLTranslateMDISysAccel(PLWindow client, const PLMessage *message);

// ---- Messages

enum : uint32_t {
  PL_WM_NULL = 0x0000,
  PL_WM_CREATE = 0x0001,
  PL_WM_DESTROY = 0x0002,
  PL_WM_MOVE = 0x0003,
  PL_WM_SIZE = 0x0005,
  PL_WM_ACTIVATE = 0x0006,
  PL_WM_SETFOCUS = 0x0007,
  PL_WM_KILLFOCUS = 0x0008,
  PL_WM_PAINT = 0x000F,
  PL_WM_CLOSE = 0x0010,
  PL_WM_QUIT = 0x0012,
  PL_WM_ERASEBKGND = 0x0014,
  PL_WM_DRAWITEM = 0x002B,
  PL_WM_MEASUREITEM = 0x002C,
  PL_WM_NCACTIVATE = 0x0086,
  PL_WM_KEYDOWN = 0x0100,
  PL_WM_KEYUP = 0x0101,
  PL_WM_CHAR = 0x0102,
  PL_WM_COMMAND = 0x0111,
  PL_WM_TIMER = 0x0113,
  PL_WM_HSCROLL = 0x0114,
  PL_WM_VSCROLL = 0x0115,
  PL_WM_CTLCOLORBTN = 0x0135,
  PL_WM_MOUSEMOVE = 0x0200,
  PL_WM_LBUTTONDOWN = 0x0201,
  PL_WM_LBUTTONUP = 0x0202,
  PL_WM_MOUSEWHEEL = 0x020A,
  PL_WM_USER = 0x0400,
};

struct PLMessage {
  PLWindow window;
  uint32_t message;
  uintptr_t first;
  intptr_t second;
  uint32_t time;
  PLPoint point;
};

// Queues a message for the window (null: for the thread). 1; 0 with 1400
// for an unknown window.
int32_t PLPostMessage(PLWindow window, uint32_t message, uintptr_t first, intptr_t second);
// Queues PL_WM_QUIT with the code.
void PLPostQuitMessage(int32_t code);
// Calls the window's procedure at once: its result; 0 for an unknown window.
intptr_t PLSendMessage(PLWindow window, uint32_t message, uintptr_t first, intptr_t second);

// Takes the first message for `window` (null: any) whose number lies in
// first..last (both 0: any). Posted messages come first; then, when none
// matches, a due timer gives PL_WM_TIMER and a window with an update region
// gives PL_WM_PAINT (which stays until the region is validated). Peek: 1
// with *message filled (removed when `remove`), 0 when nothing matches. Get:
// 1, 0 for PL_WM_QUIT, and -1 when nothing is waiting: the model never blocks.
int32_t PLPeekMessage(PLMessage *message, PLWindow window, uint32_t first, uint32_t last, bool remove);
int32_t PLGetMessage(PLMessage *message, PLWindow window, uint32_t first, uint32_t last);
// A key-down of a character key (letters, digits, space, Return, Escape,
// Tab, Back) queues PL_WM_CHAR for it (letters lower case unless Shift is
// down). 1 when a character was queued, else 0.
int32_t PLTranslateMessage(const PLMessage *message);
// Hands the message to its window's procedure (a timer message with a
// procedure calls that instead): the procedure's result; 0 when there is none.
intptr_t PLDispatchMessage(const PLMessage *message);
// The default handling: PL_WM_CLOSE destroys the window, PL_WM_PAINT
// empties the update region, the system command PL_SC_CLOSE sends the window
// PL_WM_CLOSE; everything else 0.
intptr_t PLDefWindowProc(PLWindow window, uint32_t message, uintptr_t first, intptr_t second);
// The default handling of an MDI child: as PLDefWindowProc, but a close goes
// through the MDI client (activating the next child), and the system
// commands PL_SC_NEXTWINDOW and PL_SC_PREVWINDOW activate the child after or
// before it; a window that is no MDI child is destroyed directly.
intptr_t PLDefMDIChildProc(PLWindow window, uint32_t message, uintptr_t first, intptr_t second);
// Paints the window at once when its update region is not empty: its
// procedure gets PL_WM_PAINT, without the queue. 1; 0 for an unknown window.
int32_t PLUpdateWindow(PLWindow window);
// Messages waiting in the queue.
int32_t PLPendingMessages();

// Sent to PL_HWND_BROADCAST, a message goes to every top-level window (the
// answer 1).
#define PL_HWND_BROADCAST (reinterpret_cast<PLWindow>(intptr_t{0xFFFF}))
enum : uint32_t { PL_WM_FONTCHANGE = 0x001D };

// A message number for the name, the same for the same name: from 0xC000.
uint32_t PLRegisterWindowMessage(const char *name);

// ---- Timers, injected input and hooks

typedef void (*PLTimerProc)(PLWindow window, uint32_t message, uintptr_t id, uint32_t time);
// Starts or restarts timer `id` of the window, due every `elapse` ms of the
// platform clock (platform/clock.h; tests move it). The id; 0 for an unknown window.
uintptr_t PLSetTimer(PLWindow window, uintptr_t id, uint32_t elapse, PLTimerProc proc);
// 1; 0 when there is no such timer.
int32_t PLKillTimer(PLWindow window, uintptr_t id);

// A mouse hook sees every injected mouse message before its window; a
// non-zero answer swallows it.
typedef intptr_t (*PLMouseHookProc)(int32_t code, uintptr_t message, const PLMessage *mouse);
PLHook PLSetMouseHook(PLMouseHookProc proc);
int32_t PLUnhookMouse(PLHook hook);
// Injects a mouse message at a point of the window's client area: the hooks
// see it, then it is queued. 1 when queued, 0 when a hook swallowed it or
// the window is unknown.
int32_t PLInjectMouse(PLWindow window, uint32_t message, uintptr_t keyFlags, int32_t x, int32_t y);
// Injects a key: the key state changes (platform/keyboard.h) and
// PL_WM_KEYDOWN or PL_WM_KEYUP is queued for the focus window. 1; 0 when no
// window has the focus.
int32_t PLInjectKey(int32_t key, bool down);
// The key's state as the message loop sees it: negative while down.
int16_t PLGetKeyState(int32_t key);

// The character of a key with the keyboard state (256 bytes, bit 0x80 down):
// letters (upper case with Shift), digits, space. 1 and *out; 0 for a key
// without a single character.
int32_t PLToAscii(uint32_t key, const uint8_t *keyState, uint16_t *out);

// ---- Scroll bars

// The system's scroll bar class: a window of it is a scroll bar control,
// without registering the class. Style bit PL_SBS_VERT makes it upright.
constexpr const char *PL_SCROLLBAR_CLASS = "SCROLLBAR";
enum : uint32_t { PL_SBS_VERT = 1 };
enum : int32_t { PL_SB_HORZ = 0, PL_SB_VERT = 1, PL_SB_CTL = 2 };
// A window's bar (the model keeps one per window, whatever `bar` names):
// range 0..100 and position 0 at first; the position stays inside the range.
// Set range: 1; set position: the one before; 0 for an unknown window.
int32_t PLSetScrollRange(PLWindow window, int32_t bar, int32_t minimum, int32_t maximum, bool redraw);
int32_t PLSetScrollPos(PLWindow window, int32_t bar, int32_t position, bool redraw);
int32_t PLGetScrollRange(PLWindow window, int32_t bar, int32_t *minimum, int32_t *maximum);
int32_t PLGetScrollPos(PLWindow window, int32_t bar);
// Test control: how often the bar was asked to redraw.
int32_t PLScrollRedraws(PLWindow window);

// ---- Buttons

// The system's button class: a window of it is a push button, without
// registering the class. PL_BM_SETSTATE sets its pushed look (answer 0);
// PL_BM_GETSTATE answers PL_BST_PUSHED while it is shown pushed.
constexpr const char *PL_BUTTON_CLASS = "BUTTON";
enum : uint32_t { PL_BM_GETSTATE = 0x00F2, PL_BM_SETSTATE = 0x00F3 };
enum : int32_t { PL_BST_PUSHED = 4 };
// Test control: the pushed looks a button was given, in order.
std::string PLButtonStates(PLWindow button);

// ---- Module resources and memory figures

// Adds a resource to the program's module: its type and name are texts
// compared without regard to case ("#1" names the number 1). The bytes are
// copied.
void PLAddModuleResource(const char *type, const char *name, const void *bytes, uint32_t size);
typedef struct PLResourceRecord *PLResource;
// Finds a resource of the module: null with 1814 (none) or 6 (unknown
// instance).
PLResource PLFindResource(PLInstance instance, const char *name, const char *type);
// The resource's bytes and size; they live as long as the module.
const void *PLLoadResource(PLInstance instance, PLResource resource);
uint32_t PLSizeofResource(PLInstance instance, PLResource resource);

// Physical memory, in bytes, as the system reports it; tests set the figures.
struct PLMemoryStatus {
  uint64_t totalPhysical;
  uint64_t availablePhysical;
};
void PLGlobalMemoryStatus(PLMemoryStatus *status);
void PLSetMemoryStatus(uint64_t total, uint64_t available);

// ---- Errors and test control

// The error of the last call that failed on this model (0 after a reset).
int32_t PLWindowLastError();

enum PLWindowCall : int32_t {
  PL_CALL_LOAD_CURSOR,
  PL_CALL_CREATE_CURSOR,
  PL_CALL_DESTROY_CURSOR,
  PL_CALL_SET_CURSOR,
  PL_CALL_SET_CLASS_CURSOR,
  PL_CALL_SELECT_OBJECT,
  PL_CALL_COUNT
};
// How often a kind of call was made since the last reset, failed ones too.
uint32_t PLWindowCalls(PLWindowCall call);

// Forgets every window, class, cursor, context and object, the module's
// cursor resources, the counts and the last error, and what the other parts
// hold (drawing, images, clipboard, menus and dialogs).
void PLWindowSystemReset();

// ---- What the application shell needs beside

// Messages of the shell's frame and loop.
enum : uint32_t {
  PL_WM_QUERYENDSESSION = 0x0011,
  PL_WM_ACTIVATEAPP = 0x001C,
  PL_WM_NCLBUTTONDOWN = 0x00A1,
  PL_WM_SYSCOMMAND = 0x0112,
  PL_WM_INITMENU = 0x0116,
  PL_WM_ENTERIDLE = 0x0121,
};
// Where an enter-idle message comes from (its first parameter).
enum : uint32_t { PL_MSGF_DIALOGBOX = 0, PL_MSGF_MENU = 2 };
// Key flags of mouse messages.
enum : uint32_t { PL_MK_LBUTTON = 1, PL_MK_SHIFT = 4, PL_MK_CONTROL = 8 };
// Virtual keys of the arrows.
enum : int32_t { PL_VK_LEFT = 0x25, PL_VK_UP = 0x26, PL_VK_RIGHT = 0x27, PL_VK_DOWN = 0x28 };

// Waits for a message, as a loop does when the queue is empty. The model
// never blocks: it calls the wait hook a test set (which may move the clock,
// inject input or post a quit), else sleeps one millisecond. 1.
typedef void (*PLWaitHook)();
int32_t PLWaitMessage();
void PLSetWaitHook(PLWaitHook hook);
