// Stand-in for the platform's window system: a headless model held in
// memory, with a test-control interface.
//
// What the model holds: the program's module with its cursor and other
// resources, cursors and the cursor shown now, window classes, windows (styles,
// parent and owner, rectangles from fixed non-client metrics, titles,
// properties, user data and extra words, visibility, enabling, z-order, an
// MDI client with its children), one message queue with timers, injected
// input and mouse hooks, update regions and painting, device contexts with a
// save stack drawing into 32-bit surfaces (one per window's client area, one
// per memory bitmap), and drawing objects (fonts, pens, brushes, bitmaps,
// regions). Regions are pixman's. Menus and the synthetic font join later.
//
// Pixels hold colour values as the platform writes them (0x00BBGGRR). A new
// window's surface is white, a new bitmap black.
//
// Handles are numbers that the model never hands out twice, so a handle that
// was destroyed is recognised as unknown instead of naming a newer object.
// Every call is recorded by kind (PLWindowCalls), so tests can see whether a
// routine touched the system at all. PLWindowSystemReset forgets everything.
//
// The model is process-wide and guarded by one lock; the window layer uses it
// from one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system_errors.h"

typedef struct PLInstanceRecord *PLInstance; // a loaded module
typedef struct PLWindowRecord *PLWindow;
typedef struct PLDCRecord *PLDC; // a device context
typedef struct PLCursorRecord *PLCursor;
typedef struct PLObjectRecord *PLObject; // a drawing object: a font, later pens, brushes, bitmaps, regions
typedef struct PLMenuRecord *PLMenu;
typedef struct PLAccelRecord *PLAccel; // an accelerator table
typedef struct PLHookRecord *PLHook;   // an installed message hook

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

// ---- Device contexts and drawing objects

// Gets a device context for drawing into the window, or into the screen for
// a null window, with the stock system font selected. Null with 1400 for an
// unknown window. Each is given back with PLReleaseDC.
PLDC PLGetDC(PLWindow window);
// 0; 6 for a device context that is not out.
int32_t PLReleaseDC(PLWindow window, PLDC dc);

enum PLObjectKind : int32_t {
  PL_OBJ_FONT = 6,
};

// The stock objects, never deleted.
enum : int32_t {
  PL_SYSTEM_FONT = 13,
};
PLObject PLGetStockObject(int32_t which);

constexpr int32_t PL_FACE_SIZE = 32; // a face name and its NUL

// A font's description, the way a font is asked for.
struct PLLogFont {
  int32_t height; // negative: a character height, positive: a cell height, 0: the system's choice
  int32_t width;
  int32_t escapement;
  int32_t orientation;
  int32_t weight; // 400 normal, 700 bold, 0 the system's choice
  uint8_t italic;
  uint8_t underline;
  uint8_t strikeOut;
  uint8_t charSet;
  uint8_t outPrecision;
  uint8_t clipPrecision;
  uint8_t quality;
  uint8_t pitchAndFamily;
  char face[PL_FACE_SIZE];
};

// Makes a font of the description. A face text that is not terminated within
// its field is cut there. The new font, or null with 87 for a null description.
PLObject PLCreateFontIndirect(const PLLogFont *font);
// Selects the object into the device context: the object of its kind that
// was selected before, or null with 6 (unknown context or object).
PLObject PLSelectObject(PLDC dc, PLObject object);
// The object of the kind selected now; null for an unknown context.
PLObject PLGetCurrentObject(PLDC dc, int32_t kind);
// 0 and *out = the font's description; 6 for what is not a live font.
int32_t PLGetObjectFont(PLObject font, PLLogFont *out);
// Deletes a drawing object. 0; 6 for an unknown object; 5 while it is
// selected into a device context (it stays). A stock object stays: 0.
int32_t PLDeleteObject(PLObject object);
// Drawing objects made and not yet deleted (stock objects not counted).
int32_t PLLiveObjects();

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

// A class with a procedure and extra window bytes (whole 32-bit words, read
// and written at offsets 0, 4, ...). Its name counts without regard to case.
// 0; 1410 for a name already registered; 87 for a null or empty name or
// more than 40 extra bytes.
struct PLWindowClassEx {
  const char *name;
  PLCursor cursor;
  PLWndProc procedure; // null: every message gets the default handling
  int32_t windowExtra;
};
int32_t PLRegisterClassEx(const PLWindowClassEx *windowClass);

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
// (0, 0 at its top left). 1; 0 with 1400 for an unknown window.
int32_t PLGetWindowRect(PLWindow window, PLRect *rect);
int32_t PLGetClientRect(PLWindow window, PLRect *rect);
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

// Makes the MDI client inside the frame's client area (filling it), of the
// built-in class "MDIClient". Null with 1400 for an unknown frame.
PLWindow PLCreateMDIClient(PLWindow frame);
// Creates an MDI child of the client (PL_WS_CHILD added, PL_WS_EX_MDICHILD
// set), puts it on top and activates it. Null as PLCreateWindowEx.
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
// empties the update region; everything else 0.
intptr_t PLDefWindowProc(PLWindow window, uint32_t message, uintptr_t first, intptr_t second);
// The default handling of an MDI child: as PLDefWindowProc, but a close goes
// through the MDI client (activating the next child); a window that is no
// MDI child is destroyed directly.
intptr_t PLDefMDIChildProc(PLWindow window, uint32_t message, uintptr_t first, intptr_t second);
// Messages waiting in the queue.
int32_t PLPendingMessages();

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

// ---- Painting

struct PLPaintStruct {
  PLDC dc;
  int32_t erase;
  PLRect paint; // the update region's bounds
};
// Adds the rectangle (null: the whole client area) to the update region. 1;
// 0 for an unknown window.
int32_t PLInvalidateRect(PLWindow window, const PLRect *rect, bool erase);
int32_t PLInvalidateRgn(PLWindow window, PLObject region, bool erase);
int32_t PLValidateRect(PLWindow window, const PLRect *rect);
// Takes the region (client co-ordinates) out of the update region. 1; 0 for
// an unknown window or region.
int32_t PLValidateRgn(PLWindow window, PLObject region);
// Copies the update region into `region` (client co-ordinates): its kind (PL_NULLREGION,
// PL_SIMPLEREGION, PL_COMPLEXREGION) ; 0 for an unknown window or region.
int32_t PLGetUpdateRgn(PLWindow window, PLObject region, bool erase);
// Starts painting: a device context clipped to the update region, which is
// emptied. Null for an unknown window.
PLDC PLBeginPaint(PLWindow window, PLPaintStruct *paint);
int32_t PLEndPaint(PLWindow window, const PLPaintStruct *paint);

// ---- Device contexts, surfaces and drawing

enum : int32_t {
  PL_OBJ_PEN = 1,
  PL_OBJ_BRUSH = 2,
  PL_OBJ_BITMAP = 7,
  PL_OBJ_REGION = 8,
};
// Stock objects beside the system font.
enum : int32_t {
  PL_WHITE_BRUSH = 0,
  PL_BLACK_BRUSH = 4,
  PL_NULL_BRUSH = 5,
  PL_WHITE_PEN = 6,
  PL_BLACK_PEN = 7,
  PL_NULL_PEN = 8,
};

// A memory device context: it draws into the bitmap selected into it (a 1x1
// one at first). Deleted with PLDeleteDC.
PLDC PLCreateCompatibleDC(PLDC dc);
int32_t PLDeleteDC(PLDC dc);
// A bitmap of 32-bit pixels, cleared to black; or of 1-bit pixels from rows
// of whole 16-bit words (bits 1: white, 0: black). Null with 87 for a size
// outside 1..4096 or another depth.
PLObject PLCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel, const void *bits);
PLObject PLCreateCompatibleBitmap(PLDC dc, int32_t width, int32_t height);

enum : int32_t { PL_PS_SOLID = 0, PL_PS_NULL = 5 };
PLObject PLCreatePen(int32_t style, int32_t width, PLColorRef color);
enum : uint32_t { PL_BS_SOLID = 0, PL_BS_NULL = 1, PL_BS_PATTERN = 3 };
struct PLLogBrush {
  uint32_t style;
  PLColorRef color;
  uintptr_t hatch; // for a pattern: the bitmap
};
// A pattern brush repeats the bitmap's top left 8x8 pixels; a 1-bit pattern
// draws its 0 pixels in the text colour and its 1 pixels in the background
// colour. Null with 87 for an unknown bitmap or style.
PLObject PLCreateBrushIndirect(const PLLogBrush *brush);
PLObject PLCreateSolidBrush(PLColorRef color);
PLObject PLCreatePatternBrush(PLObject bitmap);
// 1 and *out for a live brush; 0 otherwise.
int32_t PLGetObjectBrush(PLObject brush, PLLogBrush *out);
// The pen's width and style; 0 for what is not a pen.
int32_t PLGetObjectPen(PLObject pen, int32_t *style, int32_t *width, PLColorRef *color);
// Style bits of an extended pen. A geometric pen keeps its width as given (a
// cosmetic one counts 0 as 1) and takes the brush's colour for its lines.
enum : int32_t { PL_PS_ENDCAP_FLAT = 0x200, PL_PS_JOIN_MITER = 0x2000, PL_PS_GEOMETRIC = 0x10000 };
// The new pen; null with 87 for a null brush, a negative width or a line
// style other than solid.
PLObject PLExtCreatePen(int32_t style, int32_t width, const PLLogBrush *brush);
// Walks the points of the line from (x1, y1) towards (x2, y2), the end point
// left out, calling `each` with every one in turn. 1.
typedef void (*PLLineDDAProc)(int32_t x, int32_t y, void *data);
int32_t PLLineDDA(int32_t x1, int32_t y1, int32_t x2, int32_t y2, PLLineDDAProc each, void *data);

// The 16 raster operations of pen and destination.
enum : int32_t {
  PL_R2_BLACK = 1,
  PL_R2_NOTMERGEPEN = 2,
  PL_R2_MASKNOTPEN = 3,
  PL_R2_NOTCOPYPEN = 4,
  PL_R2_MASKPENNOT = 5,
  PL_R2_NOT = 6,
  PL_R2_XORPEN = 7,
  PL_R2_NOTMASKPEN = 8,
  PL_R2_MASKPEN = 9,
  PL_R2_NOTXORPEN = 10,
  PL_R2_NOP = 11,
  PL_R2_MERGENOTPEN = 12,
  PL_R2_COPYPEN = 13,
  PL_R2_MERGEPENNOT = 14,
  PL_R2_MERGEPEN = 15,
  PL_R2_WHITE = 16,
};
// The mode before; 0 with 87 for a mode outside 1..16 or an unknown context.
int32_t PLSetROP2(PLDC dc, int32_t mode);
int32_t PLGetROP2(PLDC dc);
// Colours: the one before; PL_CLR_INVALID for an unknown context.
constexpr PLColorRef PL_CLR_INVALID = 0xFFFFFFFFu;
PLColorRef PLSetBkColor(PLDC dc, PLColorRef color);
PLColorRef PLGetBkColor(PLDC dc);
PLColorRef PLSetTextColor(PLDC dc, PLColorRef color);
PLColorRef PLGetTextColor(PLDC dc);

// Origins: logical point (x, y) draws at device point (x - windowX, y -
// windowY); a pattern's pixel (0, 0) lies at the brush origin, in device
// co-ordinates. 1 with *before (may be null); 0 for an unknown context.
int32_t PLSetWindowOrgEx(PLDC dc, int32_t x, int32_t y, PLPoint *before);
int32_t PLGetWindowOrgEx(PLDC dc, PLPoint *out);
int32_t PLSetBrushOrgEx(PLDC dc, int32_t x, int32_t y, PLPoint *before);

// Saves the drawing state (objects, colours, mode, origins, clip, position)
// on the context's stack: the new depth, 0 for an unknown context. Restore
// takes a depth (1..) or a count back (-1 the last); 1, 0 when there is no
// such state.
int32_t PLSaveDC(PLDC dc);
int32_t PLRestoreDC(PLDC dc, int32_t which);

// Regions (pixman's region algebra).
enum : int32_t { PL_ERROR_REGION = 0, PL_NULLREGION = 1, PL_SIMPLEREGION = 2, PL_COMPLEXREGION = 3 };
enum : int32_t { PL_RGN_AND = 1, PL_RGN_OR = 2, PL_RGN_XOR = 3, PL_RGN_DIFF = 4, PL_RGN_COPY = 5 };
PLObject PLCreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
int32_t PLSetRectRgn(PLObject region, int32_t left, int32_t top, int32_t right, int32_t bottom);
// Sets `dest` to a op b (b unused for copy): the kind of the result.
int32_t PLCombineRgn(PLObject dest, PLObject a, PLObject b, int32_t mode);
int32_t PLOffsetRgn(PLObject region, int32_t dx, int32_t dy);
int32_t PLGetRgnBox(PLObject region, PLRect *box);
bool PLPtInRegion(PLObject region, int32_t x, int32_t y);
bool PLEqualRgn(PLObject a, PLObject b);

// Clip region in device co-ordinates: a copy is kept (null: no clip). The kind
// of the resulting clip area; PL_ERROR_REGION for an unknown context.
int32_t PLSelectClipRgn(PLDC dc, PLObject region);
// Copies the clip region into `region`: 1, 0 when there is none, -1 on error.
int32_t PLGetClipRgn(PLDC dc, PLObject region);
// The bounds of what can be drawn, in logical co-ordinates: the kind.
int32_t PLGetClipBox(PLDC dc, PLRect *box);

// Drawing in logical co-ordinates, inside the surface, the clip region and
// (while painting) the update region. Fills copy the brush and leave the
// context's raster operation aside, as the platform's do; painting a region
// uses the brush selected in the context under its raster operation; frames
// are a brush border one pixel wide (or width x height for a region) under
// the raster operation; lines use the pen and leave out their last pixel.
// Results: 1 drawn (perhaps nothing visible), 0 for an unknown context or
// object.
int32_t PLFillRect(PLDC dc, const PLRect *rect, PLObject brush);
int32_t PLFrameRect(PLDC dc, const PLRect *rect, PLObject brush);
int32_t PLFillRgn(PLDC dc, PLObject region, PLObject brush);
int32_t PLPaintRgn(PLDC dc, PLObject region);
int32_t PLFrameRgn(PLDC dc, PLObject region, PLObject brush, int32_t width, int32_t height);
int32_t PLMoveToEx(PLDC dc, int32_t x, int32_t y, PLPoint *before);
int32_t PLLineTo(PLDC dc, int32_t x, int32_t y);
// The colour set; PL_CLR_INVALID outside the drawable area.
PLColorRef PLSetPixel(PLDC dc, int32_t x, int32_t y, PLColorRef color);
// The pixel; PL_CLR_INVALID outside the surface or the clip area.
PLColorRef PLGetPixel(PLDC dc, int32_t x, int32_t y);

// Device capabilities by their platform numbers.
enum : int32_t {
  PL_HORZRES = 8,
  PL_VERTRES = 10,
  PL_BITSPIXEL = 12,
  PL_PLANES = 14,
  PL_NUMCOLORS = 24,
  PL_RASTERCAPS = 38,
  PL_LOGPIXELSX = 88,
  PL_LOGPIXELSY = 90,
};
int32_t PLGetDeviceCaps(PLDC dc, int32_t index);

// ---- System bitmaps and copying

// The system's own bitmaps by number. PL_OBM_SIZE, the size box, is 16 x 16:
// light grey (0xC0C0C0) with dark grey (0x808080) ridges where x + y is 15,
// 19, 23 or 27 (running across the bottom-right half).
enum : int32_t { PL_OBM_SIZE = 32766 };
// A new bitmap of the system's, owned by the caller; null with 87 for a
// number the model does not have.
PLObject PLLoadSystemBitmap(int32_t id);
// Copies width x height pixels from the source context at (sx, sy) to the
// destination at (x, y), both logical, inside the destination's drawable
// area. 1; 0 for an unknown context.
int32_t PLBitBlt(PLDC dest, int32_t x, int32_t y, int32_t width, int32_t height, PLDC source, int32_t sx, int32_t sy);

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

// ---- Text and the synthetic font
//
// Fonts are synthetic, so that what a test sees never depends on the fonts a
// machine has. A font's character height c is minus a negative LOGFONT
// height, 4/5 of a positive (cell) height, or 16 for height 0 (the stock
// system font has c = 16). From it: internal leading c / 4, the cell height
// c + c / 4, descent c / 4, ascent the rest (c), no external leading. A
// printer context scales nothing: heights are device pixels. Every character
// is max(1, c / 2) pixels wide, one more when bold (weight above 400); a
// text is as wide as its characters plus the context's character extra after
// each. A drawn character other than a space paints its whole cell in the
// text colour (opaque mode paints the cells of spaces in the background
// colour); every text output is recorded as a run for tests.
enum : int32_t {
  PL_TECHNOLOGY = 2,
  PL_DT_RASDISPLAY = 1,
  PL_DT_RASPRINTER = 2,
};
enum : uint32_t {
  PL_TA_UPDATECP = 1,
  PL_TA_RIGHT = 2,
  PL_TA_CENTER = 6,
  PL_TA_BOTTOM = 8,
  PL_TA_BASELINE = 24,
};
enum : int32_t { PL_TRANSPARENT = 1, PL_OPAQUE = 2 };
enum : uint32_t {
  PL_DT_CENTER = 1,
  PL_DT_RIGHT = 2,
  PL_DT_WORDBREAK = 0x10,
  PL_DT_NOPREFIX = 0x800,
};
struct PLTextMetric {
  int32_t height; // the cell: ascent + descent
  int32_t ascent;
  int32_t descent;
  int32_t internalLeading;
  int32_t externalLeading;
  int32_t aveCharWidth;
  int32_t maxCharWidth;
};
// The metrics of the font selected. 1; 0 for an unknown context.
int32_t PLGetTextMetrics(PLDC dc, PLTextMetric *out);
// The size of the first `count` bytes in the selected font. 1; 0 for an
// unknown context or a negative count.
int32_t PLGetTextExtentPoint(PLDC dc, const char *text, int32_t count, PLPoint *size);
// The width of one character. 1; 0 for an unknown context.
int32_t PLGetCharWidth(PLDC dc, uint8_t character, int32_t *width);
// The extra space after each character: the value before (0x80000000 for an
// unknown context).
int32_t PLSetTextCharacterExtra(PLDC dc, int32_t extra);
int32_t PLGetTextCharacterExtra(PLDC dc);
// Alignment (PL_TA_*) and background mode: the value before, 0 for an
// unknown context.
uint32_t PLSetTextAlign(PLDC dc, uint32_t align);
uint32_t PLGetTextAlign(PLDC dc);
int32_t PLSetBkMode(PLDC dc, int32_t mode);
int32_t PLGetBkMode(PLDC dc);
// Draws the text at the point, or at the current position (which then moves
// past it) with PL_TA_UPDATECP, aligned by the context. 1; 0 for an unknown
// context.
int32_t PLTextOut(PLDC dc, int32_t x, int32_t y, const char *text, int32_t count);
// Draws the text into the rect, broken into lines at spaces that fit the
// width with PL_DT_WORDBREAK, each line aligned (left, PL_DT_CENTER,
// PL_DT_RIGHT): the height drawn; 0 for an unknown context.
int32_t PLDrawText(PLDC dc, const char *text, int32_t count, const PLRect *rect, uint32_t format);
// A context for the printer: 300 pixels to the inch, PL_DT_RASPRINTER, an
// 850 x 1100 surface. Deleted with PLDeleteDC.
PLDC PLCreatePrinterDC();

// Test control: the texts drawn since the last reset or clear, with where
// (the top-left of the run, logical), the font and the colour.
struct PLTextRun {
  PLDC dc;
  int32_t x, y;
  std::string text;
  PLLogFont font;
  PLColorRef color;
  int32_t extra; // the character extra in force
};
int32_t PLTextRunCount();
bool PLGetTextRun(int32_t index, PLTextRun *out);
void PLClearTextRuns();

// Test control: a copy of a window's client surface pixel (device
// co-ordinates), PL_CLR_INVALID outside it.
PLColorRef PLSurfacePixel(PLWindow window, int32_t x, int32_t y);
// The same for a bitmap.
PLColorRef PLBitmapPixel(PLObject bitmap, int32_t x, int32_t y);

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
// cursor resources, the counts and the last error.
void PLWindowSystemReset();

// ---- Device-independent bitmaps, device bitmaps, palettes and icons
//
// A DIB is a header, a colour table and rows of pixels, each row padded to a
// multiple of 4 bytes; a positive height stores the bottom row first, a
// negative one the top row first. Pixels of 1, 4 and 8 bits index the colour
// table; 16 bits are 5-5-5 (or the masks of PL_BI_BITFIELDS), 24 bits blue,
// green, red, 32 bits blue, green, red and a spare byte (or the masks).
// Compressed DIBs are not modelled: every call here refuses them.
//
// A device bitmap keeps the depth it was made with (1 and 32 bits from
// PLCreateBitmap; a DIB's depth and colour table from PLCreateDIBitmap and
// PLCreateDIBSection) and draws as colours; PLGetDIBits gives its pixels back
// at any depth (at its own depth and table exactly). A DIB section's pixels
// live in its bits, which the caller may write; drawing into a section
// through a context does not reach them.

struct PLBitmapInfoHeader {
  uint32_t size; // 40
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
};
static_assert(sizeof(PLBitmapInfoHeader) == 40, "an info header is 40 bytes");

struct PLRGBQuad {
  uint8_t blue, green, red, reserved;
};
struct PLPaletteEntry {
  uint8_t red, green, blue, flags;
};

enum : uint32_t { PL_BI_RGB = 0, PL_BI_BITFIELDS = 3 };
enum : uint32_t { PL_DIB_RGB_COLORS = 0, PL_DIB_PAL_COLORS = 1 }; // PAL: the table holds u16 palette indices
enum : uint32_t { PL_CBM_INIT = 4 };
enum : int32_t { PL_OBJ_PAL = 5 };
enum : int32_t { PL_DEFAULT_PALETTE = 15 };

// Raster operations of blits.
enum : uint32_t {
  PL_SRCCOPY = 0x00CC0020,
  PL_NOTSRCCOPY = 0x00330008,
  PL_PATCOPY = 0x00F00021,
  PL_DSTINVERT = 0x00550009,
  PL_BLACKNESS = 0x00000042,
  PL_WHITENESS = 0x00FF0062,
};
enum : int32_t { PL_BLACKONWHITE = 1, PL_COLORONCOLOR = 3, PL_HALFTONE = 4 };

// Bytes of the colour table after a DIB header (masks with PL_BI_BITFIELDS
// included); -1 for a header the model does not know (it knows sizes of 40
// and more, depths 1, 4, 8, 16, 24 and 32, at most 256 colours, and no
// compression but bit fields at 16 and 32 bits).
int32_t PLDIBTableBytes(const PLBitmapInfoHeader *header, uint32_t usage);

// A device bitmap of the DIB (`info`: header then colour table), its pixels
// from `bits` with PL_CBM_INIT. PL_DIB_PAL_COLORS reads the table as indices
// into the palette selected into `dc`. Null with 87 for a header the model
// does not know or a size outside 1..4096.
PLObject PLCreateDIBitmap(PLDC dc, const PLBitmapInfoHeader *header, uint32_t init, const void *bits, const void *info,
                          uint32_t usage);
// A DIB section: a bitmap whose pixels are the zero-filled bits it hands out
// in *bits (valid until it is deleted). Null as PLCreateDIBitmap.
PLObject PLCreateDIBSection(PLDC dc, const void *info, uint32_t usage, void **bits);
// Reads the bitmap as a DIB of info's header: a bit count of 0 takes the
// bitmap's own depth. With `bits` null only the header is filled (width,
// height, planes 1, depth, PL_BI_RGB, image size), and the colour table
// when a bit count was given; else the table and lines `start`.. of the
// pixels too (a negative height asked for gives them top-down). The lines
// given (the header filled alone: the bitmap's height); 0 with 87 for an
// unknown bitmap or context, a depth not modelled, compression or
// PL_DIB_PAL_COLORS.
int32_t PLGetDIBits(PLDC dc, PLObject bitmap, uint32_t start, uint32_t lines, void *bits, void *info, uint32_t usage);
// Sets a width x height part of the DIB (its lower-left corner at (srcX,
// srcY) for a bottom-up DIB, its upper-left for a top-down one) at (x, y),
// inside the drawable area. The lines set; 0 for an unknown context or a DIB
// the model does not know. Only whole DIBs are modelled: start 0, lines the
// height.
int32_t PLSetDIBitsToDevice(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX, int32_t srcY,
                            uint32_t start, uint32_t lines, const void *bits, const void *info, uint32_t usage);
// Stretches a part of the DIB (corners as above) to the destination, pixel
// by nearest pixel, with PL_SRCCOPY or PL_NOTSRCCOPY. The source height; 0
// for an unknown context, a DIB not known, a size below 1 or another rop.
int32_t PLStretchDIBits(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX, int32_t srcY,
                        int32_t srcWidth, int32_t srcHeight, const void *bits, const void *info, uint32_t usage,
                        uint32_t rop);
// Stretches between contexts pixel by nearest pixel. A one-bit source draws
// its black pixels in the destination's text colour and its white ones in
// its background colour. 1; 0 for an unknown context, a size below 1 or a
// rop other than PL_SRCCOPY and PL_NOTSRCCOPY.
int32_t PLStretchBlt(PLDC dest, int32_t x, int32_t y, int32_t width, int32_t height, PLDC source, int32_t srcX,
                     int32_t srcY, int32_t srcWidth, int32_t srcHeight, uint32_t rop);
// Fills with the brush (PL_PATCOPY), black, white or inverts. 1; 0 for an
// unknown context or another rop.
int32_t PLPatBlt(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rop);
// The stretching mode: the one before; 0 for an unknown context or mode.
int32_t PLSetStretchBltMode(PLDC dc, int32_t mode);
int32_t PLGetStretchBltMode(PLDC dc);

// What GetObject tells of a bitmap: rows of widthBytes, whole 16-bit words.
struct PLBitmap {
  int32_t type;
  int32_t width;
  int32_t height;
  int32_t widthBytes;
  uint16_t planes;
  uint16_t bitsPixel;
  void *bits; // a DIB section's pixels, else null
};
// 1 and *out for a live bitmap; 0 with 6 otherwise.
int32_t PLGetObjectBitmap(PLObject bitmap, PLBitmap *out);
// Copies at most `size` bytes of the pixels, top row first, rows of
// widthBytes: the bytes copied; 0 for what is not a bitmap.
int32_t PLGetBitmapBits(PLObject bitmap, int32_t size, void *bits);

// Palettes of 1 to 256 entries. Null with 87 for another count or null entries.
PLObject PLCreatePalette(const PLPaletteEntry *entries, int32_t count);
// Copies entries first.. (at most count): the number copied; with null
// entries the palette's size. 0 for what is not a palette.
int32_t PLGetPaletteEntries(PLObject palette, int32_t first, int32_t count, PLPaletteEntry *entries);
int32_t PLSetPaletteEntries(PLObject palette, int32_t first, int32_t count, const PLPaletteEntry *entries);
// Selects a palette into a context (not counted as selected for deletion):
// the one before; null with 6 for an unknown context or palette. Realizing
// answers the entries mapped (the selected palette's size); 0 for an unknown
// context. A context starts with the stock PL_DEFAULT_PALETTE (20 colours).
PLObject PLSelectPalette(PLDC dc, PLObject palette, bool background);
int32_t PLRealizePalette(PLDC dc);
// How often palettes were realized since the reset (test control).
int32_t PLRealizeCount();

// Module bitmaps: resources of type "BITMAP" holding a DIB (header, colour
// table, pixels) of any modelled depth. A new bitmap owned by the caller;
// null with 1814 (none) or 6 (unknown instance), 87 for a resource that is
// no usable DIB (cut short, or a size outside 1..4096).
PLObject PLLoadBitmap(PLInstance instance, const char *name);
PLObject PLLoadBitmapId(PLInstance instance, int32_t id);

// Icons: resources of type "ICON" holding a DIB as above, drawn as they stand
// (no mask). Loading with `shared` hands out one icon per resource, never
// destroyed; otherwise a new icon each time.
typedef struct PLIconRecord *PLIcon;
PLIcon PLLoadIcon(PLInstance instance, const char *name, int32_t id, bool shared);
// 1; 0 with 6 for an unknown icon. A shared icon stays.
int32_t PLDestroyIcon(PLIcon icon);
// The icon's size. 1; 0 for an unknown icon.
int32_t PLGetIconSize(PLIcon icon, int32_t *width, int32_t *height);
// Draws the icon at (x, y), at its own size (width or height 0) or
// stretched. 1; 0 for an unknown context or icon.
int32_t PLDrawIconEx(PLDC dc, int32_t x, int32_t y, PLIcon icon, int32_t width, int32_t height);

// ---- Clipboard
//
// One clipboard for the process. Data handed to it belong to it: text and
// other formats are movable global blocks (platform/local_memory.h),
// PL_CF_BITMAP a bitmap; emptying frees them.
enum : uint32_t { PL_CF_TEXT = 1, PL_CF_BITMAP = 2 };
// 1; 0 when it is open already or a test makes it refuse.
int32_t PLOpenClipboard(PLWindow owner);
// 1; 0 when it is not open.
int32_t PLCloseClipboard();
// 1; 0 when it is not open.
int32_t PLEmptyClipboard();
// Hands the data over (replacing what the format held): the data; 0 when the
// clipboard is not open, the data is null or unknown, or a test makes it
// refuse (the data then stay the caller's).
uintptr_t PLSetClipboardData(uint32_t format, uintptr_t data);
// The format's data, still the clipboard's; 0 when it is not open or the
// format is not there.
uintptr_t PLGetClipboardData(uint32_t format);
// Whether the format is there (the clipboard need not be open).
bool PLIsClipboardFormatAvailable(uint32_t format);
// Test control: lists the format without data (what another program's
// delayed rendering that fails looks like).
void PLClipboardListEmpty(uint32_t format);
// Test control: the next n opens (or stores) fail; opens counted since the reset.
void PLClipboardRefuseOpens(int32_t n);
void PLClipboardRefuseStores(int32_t n);
int32_t PLClipboardOpens();

// ---- Private fonts, message boxes, buttons and broadcasts

// Adds the fonts of a font file (a Windows path): the number added, 0 when
// the file cannot be read or does not begin like a font file (a TrueType or
// OpenType header, or "MZ"). Fonts added are counted for tests.
int32_t PLAddFontResource(const char *path);
int32_t PLFontResourceCount();
std::string PLFontResourcePath(int32_t index);

// Sent to PL_HWND_BROADCAST, a message goes to every top-level window (the
// answer 1).
#define PL_HWND_BROADCAST (reinterpret_cast<PLWindow>(intptr_t{0xFFFF}))
enum : uint32_t { PL_WM_FONTCHANGE = 0x001D };

// The system's button class: a window of it is a push button, without
// registering the class. PL_BM_SETSTATE sets its pushed look (answer 0);
// PL_BM_GETSTATE answers PL_BST_PUSHED while it is shown pushed.
constexpr const char *PL_BUTTON_CLASS = "BUTTON";
enum : uint32_t { PL_BM_GETSTATE = 0x00F2, PL_BM_SETSTATE = 0x00F3 };
enum : int32_t { PL_BST_PUSHED = 4 };
// Test control: the pushed looks a button was given, in order.
std::string PLButtonStates(PLWindow button);
// ==== Menus, accelerator tables and the scripted dialog responder ====
//
// Menus are records of items (text, command or submenu, state); a menu bar
// is a menu set on a window. A submenu belongs to the menu holding it:
// destroying or deleting from the holder destroys it, removing does not.
// The system menu of a window keeps the command list above and, beside it, a
// state per command. Accelerator tables copy their entries. Message boxes and
// the open, save and folder dialogs never wait for a person: each takes the
// next answer a test scripted (a default when none is left) and every
// request is logged with what it was given. PLWindowSystemReset forgets all.

// Item flags and states.
enum : uint32_t {
  PL_MF_BYCOMMAND = 0,
  PL_MF_ENABLED = 0,
  PL_MF_UNCHECKED = 0,
  PL_MF_GRAYED = 1,
  PL_MF_DISABLED = 2,
  PL_MF_CHECKED = 8,
  PL_MF_POPUP = 0x10,
  PL_MF_END = 0x80, // in a menu template: the last item of its level
  PL_MF_BYPOSITION = 0x400,
  PL_MF_SEPARATOR = 0x800,
};
constexpr uint32_t PL_MENU_NONE = 0xFFFFFFFFu; // a state or check answer for no such item

PLMenu PLCreateMenu();
PLMenu PLCreatePopupMenu();
bool PLIsMenu(PLMenu menu);
// Destroys the menu and its submenus. 1; 0 for an unknown menu.
int32_t PLDestroyMenu(PLMenu menu);
// Appends, or inserts before the item at `position` (0-based; past the end
// appends), an item: with PL_MF_POPUP `idOrPopup` is the submenu, else the
// command; PL_MF_SEPARATOR has no text; the state bits (grey, disabled,
// checked) are kept. 1; 0 for an unknown menu or submenu.
int32_t PLAppendMenu(PLMenu menu, uint32_t flags, uintptr_t idOrPopup, const char *text);
int32_t PLInsertMenu(PLMenu menu, uint32_t position, uint32_t flags, uintptr_t idOrPopup, const char *text);
// Replaces the item (by command, or by position with PL_MF_BYPOSITION) as
// PLAppendMenu would make it; a submenu it held is destroyed unless it is the
// new one. 1; 0 when there is no such item.
int32_t PLModifyMenu(PLMenu menu, uint32_t item, uint32_t flags, uintptr_t idOrPopup, const char *text);
// Takes the item out: Delete destroys its submenu, Remove keeps it. 1; 0.
int32_t PLDeleteMenu(PLMenu menu, uint32_t item, uint32_t flags);
int32_t PLRemoveMenu(PLMenu menu, uint32_t item, uint32_t flags);
// The item count; -1 for an unknown menu.
int32_t PLGetMenuItemCount(PLMenu menu);
// The command of the item at the position: PL_MENU_NONE for a submenu or no item.
uint32_t PLGetMenuItemID(PLMenu menu, int32_t position);
// The submenu at the position, or null.
PLMenu PLGetSubMenu(PLMenu menu, int32_t position);
// Copies the item's text (at most size - 1 bytes and a NUL): its length; 0
// when there is no such item.
int32_t PLGetMenuString(PLMenu menu, uint32_t item, char *buffer, int32_t size, uint32_t flags);
// The item's state bits (grey, disabled, checked, popup, separator);
// PL_MENU_NONE when there is no such item.
uint32_t PLGetMenuState(PLMenu menu, uint32_t item, uint32_t flags);
// Sets the grey and disabled bits from `flags`: the bits before, or
// PL_MENU_NONE when there is no such item.
uint32_t PLEnableMenuItem(PLMenu menu, uint32_t item, uint32_t flags);
// Sets or clears the check: the check before (PL_MF_CHECKED or 0), or PL_MENU_NONE.
uint32_t PLCheckMenuItem(PLMenu menu, uint32_t item, uint32_t flags);

// Sets the window's menu bar (null takes it off). 1; 0 for an unknown
// window or menu.
int32_t PLSetMenu(PLWindow window, PLMenu menu);
PLMenu PLGetMenu(PLWindow window);
// Redraws the bar. 1; 0 for an unknown window. Tests count the redraws.
int32_t PLDrawMenuBar(PLWindow window);
int32_t PLMenuBarRedraws(PLWindow window);

// Loads a menu template resource (type "#4") of the module: u16 version 0,
// u16 header size 0, then items: u16 flags; u16 command unless
// PL_MF_POPUP; the text in UTF-16LE up to a zero unit (units above 0xFF
// read as '?'); a popup's own items follow it; PL_MF_END ends a level. A new
// menu; null with 1814 (no resource) or 1812 (a malformed template).
PLMenu PLLoadMenu(PLInstance instance, const char *name);
// The parser behind it, on any bytes: a new menu, or null when they are not
// a whole template.
PLMenu PLMenuFromTemplate(const void *bytes, uint32_t size);
// Menus alive now.
int32_t PLLiveMenus();

// The system menu as items: `revert` puts the default commands back with
// every item enabled. The window's item count; -1 for an unknown window.
int32_t PLGetSystemMenu(PLWindow window, bool revert);
// The state bits of the system-menu item at the position; PL_MENU_NONE when none.
uint32_t PLGetSystemMenuState(PLWindow window, int32_t position);
// Sets the grey and disabled bits of the item at the position: the bits
// before, or PL_MENU_NONE.
uint32_t PLEnableSystemMenuItem(PLWindow window, int32_t position, uint32_t flags);

// Accelerators: flags (PL_FVIRTKEY, PL_FSHIFT, PL_FCONTROL, PL_FALT), the key
// (a virtual key with PL_FVIRTKEY, else a character) and the command.
enum : uint8_t { PL_FVIRTKEY = 1, PL_FSHIFT = 4, PL_FCONTROL = 8, PL_FALT = 0x10 };
struct PLAccelEntry {
  uint8_t flags;
  uint16_t key;
  uint16_t command;
};
// A table of copies of the entries; null for a count below 1 or null entries.
PLAccel PLCreateAcceleratorTable(const PLAccelEntry *entries, int32_t count);
// 1; 0 for an unknown table.
int32_t PLDestroyAcceleratorTable(PLAccel table);
// Copies at most `room` entries (out may be null): the table's count; 0 for
// an unknown table.
int32_t PLCopyAcceleratorTable(PLAccel table, PLAccelEntry *out, int32_t room);
// A key-down whose key and Shift, Ctrl and Alt state match a virtual-key
// entry sends the window PL_WM_COMMAND with 0x10000 | command: 1; else 0.
int32_t PLTranslateAccelerator(PLWindow window, PLAccel table, const PLMessage *message);
int32_t PLLiveAcceleratorTables();

// The character of a key with the keyboard state (256 bytes, bit 0x80 down):
// letters (upper case with Shift), digits, space. 1 and *out; 0 for a key
// without a single character.
int32_t PLToAscii(uint32_t key, const uint8_t *keyState, uint16_t *out);

// A message number for the name, the same for the same name: from 0xC000.
uint32_t PLRegisterWindowMessage(const char *name);

// ---- The scripted dialog responder

enum PLDialogKind : int32_t {
  PL_DIALOG_MESSAGE_BOX = 1,
  PL_DIALOG_OPEN = 2,
  PL_DIALOG_SAVE = 3,
  PL_DIALOG_FOLDER = 4,
};

// Message-box styles and answers.
enum : uint32_t {
  PL_MB_OK = 0,
  PL_MB_OKCANCEL = 1,
  PL_MB_ABORTRETRYIGNORE = 2,
  PL_MB_YESNOCANCEL = 3,
  PL_MB_YESNO = 4,
  PL_MB_RETRYCANCEL = 5,
  PL_MB_ICONSTOP = 0x10,
  PL_MB_ICONQUESTION = 0x20,
  PL_MB_ICONEXCLAMATION = 0x30,
  PL_MB_ICONINFORMATION = 0x40,
  PL_MB_DEFBUTTON2 = 0x100,
  PL_MB_DEFBUTTON3 = 0x200,
};
enum : int32_t {
  PL_IDOK = 1,
  PL_IDCANCEL = 2,
  PL_IDABORT = 3,
  PL_IDRETRY = 4,
  PL_IDIGNORE = 5,
  PL_IDYES = 6,
  PL_IDNO = 7
};

// The open and save dialogs' record.
enum : uint32_t {
  PL_OFN_HIDEREADONLY = 0x4,
  PL_OFN_SHOWHELP = 0x10,
  PL_OFN_ENABLEHOOK = 0x20,
  PL_OFN_FILEMUSTEXIST = 0x1000,
  PL_OFN_EXPLORER = 0x80000,
};
typedef intptr_t (*PLDialogHookProc)(PLWindow dialog, uint32_t message, uintptr_t first, intptr_t second);
struct PLOpenFileName {
  PLWindow owner;
  const char *filter; // pairs of texts, each NUL-terminated, ended by one more NUL
  uint32_t filterIndex;
  char *file; // the name in and out
  uint32_t fileSize;
  char *fileTitle; // the name without its folder, out
  uint32_t fileTitleSize;
  const char *initialFolder;
  const char *title;
  uint32_t flags;
  uint16_t fileOffset;    // out: where the name starts in `file`
  uint16_t fileExtension; // out: where its extension starts (0 for none)
  PLDialogHookProc hook;
};
// Browsing for a folder.
enum : uint32_t { PL_BIF_RETURNONLYFSDIRS = 1, PL_BIF_STATUSTEXT = 4 };
enum : uint32_t { PL_BFFM_INITIALIZED = 1, PL_BFFM_SELCHANGED = 2 };
typedef int32_t (*PLBrowseCallback)(PLWindow dialog, uint32_t message, const char *path, intptr_t data);
struct PLBrowseInfo {
  PLWindow owner;
  const char *title;
  uint32_t flags;
  PLBrowseCallback callback;
  intptr_t data;
};

// What a test scripts for the next dialog of the kind: the button
// (message box), or chosen 1 / 0 with the path (a full path for open, save
// and folder), the filter index the person chose (0 keeps the dialog's), and
// an extended error code given with chosen 0. For a folder, an empty path
// with chosen 1 stands for a chosen item that has no file-system path.
struct PLDialogAnswer {
  PLDialogKind kind;
  int32_t result;
  std::string path;
  uint32_t filterIndex;
  uint32_t extendedError;
};
void PLScriptDialog(const PLDialogAnswer &answer);
// Answers not yet taken.
int32_t PLScriptedDialogsLeft();

// One logged request: what the program passed (the filter with its NULs),
// and, for the save dialog, each name offered to its hook with the hook's
// verdict; for a folder, the selection and status texts its callback set.
struct PLDialogRequest {
  PLDialogKind kind;
  PLWindow owner;
  std::string text;    // a message box's text
  std::string caption; // its caption, or the dialog's title
  uint32_t style;      // message-box style, or the dialog's flags
  std::string filter;
  uint32_t filterIndex;
  std::string initialFolder;
  std::string initialName;
  std::vector<std::string> offered; // names the save hook saw
  std::vector<int32_t> refused;     // 1 where the hook refused the name
  std::string selection;            // folder: the selection the callback set
  std::string status;               // folder: the last status text
  int32_t answer;                   // what the call returned
};
int32_t PLDialogRequestCount();
bool PLGetDialogRequest(int32_t index, PLDialogRequest *out);

// A message box: the scripted button, else the default button of the style.
int32_t PLMessageBox(PLWindow owner, const char *text, const char *caption, uint32_t style);
// The open and save dialogs: 1 when a file was chosen (its path in `file`,
// cut to fileSize - 1, offsets and title set, and the filter index), 0 when
// cancelled or failed (PLCommDlgExtendedError tells which). A save dialog
// with a hook offers each scripted name to it with the message
// "commdlg_FileNameOK" while the dialog window exists; a refusal (window
// word 0 set to 1) takes the next scripted save answer, and none left
// cancels.
int32_t PLGetOpenFileName(PLOpenFileName *record);
int32_t PLGetSaveFileName(PLOpenFileName *record);
uint32_t PLCommDlgExtendedError();
// Folder browsing: the callback sees PL_BFFM_INITIALIZED, then
// PL_BFFM_SELCHANGED with the chosen path. 1 and the path (at most size - 1
// bytes) when chosen; 0 when cancelled; -1 when the chosen item has no path.
int32_t PLBrowseForFolder(const PLBrowseInfo *info, char *path, int32_t size);
// For the callback: sets the selection or the status text. 1; 0 outside a browse.
int32_t PLBrowseSetSelection(PLWindow dialog, const char *path);
int32_t PLBrowseSetStatusText(PLWindow dialog, const char *text);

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

// Forgets menus, accelerator tables, system-menu states, scripts, the log
// and the wait hook (PLWindowSystemReset calls it).
void PLMenuModelReset();
