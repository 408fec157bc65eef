// Document and palette windows: creation and disposal of the toolkit's two
// window kinds, and the small window and resource services beside them.
//
// Document windows are MDI children of the application's MDI client, of the
// class WPU_DOC_CLASS; palettes are topmost tool windows of the class
// WPU_PALETTE_CLASS owned by the frame. The shell registers both classes
// with WPUDocWindowProc and 4 bytes of window data. Both kinds are entered in
// the window manager's table (window_manager.h) and carry an extra-
// information block under the property WPU_EXTRAINFO_PROP (drawing_port.h): a
// movable block of one 32-bit word, the window's background colour (-1 for
// none).
//
// Rectangles given to creation are client areas; the windows are grown round
// them by their style. With WPU_FLAG_MDI_RELATIVE the rectangle is anchored
// to the MDI client's area (GRAnchorRect, regions.h). Everything runs on the
// event loop's thread.
#pragma once

#include <cstdint>

#include "platform/window_drawing.h"
#include "platform/window_system.h"
#include "toolkit/foundation/errors.h"
#include "toolkit/windows/drawing_port.h"
#include "toolkit/windows/window_manager.h"

constexpr const char *WPU_DOC_CLASS = "WenzoStdWClass";
constexpr const char *WPU_PALETTE_CLASS = "WenzoPalWClass";
constexpr int32_t WPU_TITLE_MAX = 511; // characters of a formatted title
constexpr int32_t WPU_DEFAULT_EXTENT = int32_t(0x80000000u);

// WPUWindowFlags, the creation flags.
enum WPUWindowFlags : uint32_t {
  WPU_FLAG_VISIBLE = 0x10000,
  WPU_FLAG_SYSTEM_MENU = 0x20000,
  WPU_FLAG_MINMAX = 0x40000,
  WPU_FLAG_PALETTE = 0x80000,
  WPU_FLAG_SIZEABLE = 0x100000,
  WPU_FLAG_MDI_RELATIVE = 0x200000,
  WPU_FLAG_MODAL = 0x400000,
  WPU_FLAG_THIN_BORDER = 0x1000000,
  WPU_FLAG_KIND8 = 0x2000000,
  WPU_FLAG_NO_CAPTION_SHIFT = 0x4000000,
  WPU_FLAG_THIN_BORDER2 = 0x8000000,
};

// Flags of WPUMoveWindow.
enum : uint32_t {
  WPU_MOVE_REPAINT = 1,
  WPU_MOVE_KEEP_POSITION = 4,
  WPU_MOVE_KEEP_SIZE = 8,
  WPU_MOVE_ADD_TOP = 16,
  WPU_MOVE_ADD_LEFT = 32,
  WPU_MOVE_ADD_HEIGHT = 64,
  WPU_MOVE_ADD_WIDTH = 128,
};

// Creates a document window or a palette (WPUWindowFlags) round the client
// rect, registers it with the handler and user words (a document keeps only
// user word 1; 2 and 3 are 0), places a document after `insertAfter` in the
// order (-1 as a window value: on top), keeps only Close and Move in a modal
// window's system menu and attaches the extra-information block, holding
// *background when given. The window; it is returned even when the block
// could not be had (the property then holds none). Null when the system
// refuses the window or there is no MDI client for a document.
PLWindow WPUNewWindow(const PLRect *rect, const char *title, uint32_t flags, uintptr_t user1, WPUEventHandler handler,
                      uintptr_t user2, uintptr_t user3, PLWindow insertAfter, const PLColorRef *background);
// The same without a background colour.
PLWindow WPUNewWindowSimple(const PLRect *rect, const char *title, uint32_t flags, uintptr_t user1,
                            WPUEventHandler handler, uintptr_t user2, uintptr_t user3, PLWindow insertAfter);

// Frees the extra-information block, removes the property, unregisters the
// window and destroys it (a document through the MDI client). 0; General 4
// for a window the system does not know.
ErrorCode WPUDisposeWindow(PLWindow window);

// The active MDI child, or null.
PLWindow WPUGetFrontWindow();
// Activates the MDI child after the window. 0.
ErrorCode WPUActivateNextWindow(PLWindow window);
// The MDI client's client rectangle; without flag 1 its bottom is extended
// by one caption height. 0; General 4 for a null rect or no MDI client.
ErrorCode WPUGetMDIClientRect(PLRect *rect, int32_t flags);

// Formats the title with the toolkit's printf engine, cut to WPU_TITLE_MAX
// characters, and sets it. The title's length; General 4 for a null format
// or an unknown window.
ErrorCode WPUSetWindowTitle(PLWindow window, const char *format, ...);
// Copies the title, at most size - 1 characters and a NUL. Its length as
// copied; General 4, nothing written, for a size below 1, a null buffer or
// an unknown window.
ErrorCode WPUGetWindowTitle(PLWindow window, char *buffer, int32_t size);

// Moves and sizes the window by flag bits. Left, top, width and height are
// those of the client area in the parent's co-ordinates; a kept value (flag 4
// position, 8 size) or one of WPU_DEFAULT_EXTENT is the window's current one,
// and flags 16, 32, 64 and 128 add the current top, left, height and width.
// The result is grown once by the window's style and applied, repainted with
// flag 1. 1 as the system answers; General 4 for an unknown window.
ErrorCode WPUMoveWindow(PLWindow window, int32_t left, int32_t top, int32_t width, int32_t height, uint32_t flags);

// Fills the window's (null: the current port's) clip area with colour n of
// the colour table, the window made the current port for it. 0; General 3,
// nothing drawn, for an index outside the table; General 4 without a window.
ErrorCode WPUFillWindowColor(PLWindow window, int32_t index);
// Fills the window's (null: the port's) client rectangle with colour 3 on the
// current port. 0; General 4 without a port or window.
ErrorCode WPUClearClientArea(PLWindow window);

// 0, 0 and the current port device's width and height. 0; General 4 for a
// null rect.
ErrorCode GRGetPortBounds(PLRect *rect);
// Deletes a drawing object. 1 as the system answers; the system's error as a
// Local OS code when the deletion fails.
ErrorCode GRDisposeObject(PLObject object);

// Total and available physical memory (each may be null); the third output
// (may be null) receives the available memory too. 0.
ErrorCode OSGetMemoryStatus(uint64_t *total, uint64_t *available, uint64_t *third);
// Finds a resource of the program module: by `name`, or "#id" when name is
// null; the type FourCC is written as four characters, most significant byte
// first. Its bytes (owned by the module, valid while it is loaded) and
// *size (may be null); null when there is no such resource.
const void *OSLoadResource(uint32_t type, int32_t id, const char *name, uint32_t *size);
