// Stand-in for the platform's window system: a headless model held in
// memory, with a test-control interface.
//
// What the model holds so far: the program's module and the cursor resources
// it carries, cursors (the system's shared ones, loaded and created ones) and
// the cursor shown now, window classes with their class cursor, windows,
// device contexts, and drawing objects (fonts) with the font each device
// context has selected. Windows, messages, menus, pixels and the synthetic
// font join this model as the window layer grows; they take their place
// beside what is here and use the same handles.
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
