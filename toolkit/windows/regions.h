// Geometry and clipping for the drawing port: rect and point arithmetic
// (rects anchored to a frame by marker values among them), regions, windows'
// update and clip regions, saved clip states with the window and brush
// origins (so that a routine can draw in its own co-ordinates inside a clip
// and put everything back), the mouse in local co-ordinates, and the focus
// frame.
//
// Clip states: GRSetClipRect saves the port's clip and origins into a
// GRClipSave and sets new ones; GRChangeClipRect sets others from the same
// record; GRRestoreClip puts the saved ones back and frees the record's
// region copy (GRDeleteClipSave frees it without restoring). A record holds
// its region copy from the save until one of those two calls.
//
// Regions handed out (GRNewRectRgn, GRCopyRgn) belong to the caller, who
// deletes them with GRDisposeObject. Everything works on the port of the
// application record, from one thread.
#pragma once

#include <cstdint>

#include "platform/window_drawing.h"
#include "platform/window_system.h"
#include "toolkit/foundation/errors.h"
#include "toolkit/windows/drawing_port.h"

// A rect the Mac way: top, left, bottom, right.
struct GRMacRect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

// Marker values of anchored rects.
enum : int32_t {
  GR_ANCHOR_OUTSIDE = 32001, // one pixel before the near edge (left, top) or past the far one (right, bottom)
  GR_ANCHOR_NEAR = 32000,    // right or bottom: the near edge itself
};

// A saved clip: a copy of the region (null when there was no clip), the
// state of that clip (1 or more a region, 0 none, -1 an error) and both
// origins.
struct GRClipSave {
  PLObject region;
  int32_t state;
  PLPoint windowOrigin;
  PLPoint brushOrigin;
};

// A port with the clip of the port it came from and of the port switched to.
struct GRPortClipSave {
  GRPortSave port;
  GRClipSave first;
  GRClipSave second;
};

// GRSetClipRect's flags, simple form (all below 0x10000).
enum : int32_t {
  GR_CLIP_INTERSECT = 1,      // intersect with the current clip, else replace it
  GR_CLIP_REGION_WINDOW = 2,  // the region is in window co-ordinates
  GR_CLIP_RECT_WINDOW = 4,    // the rect is in window co-ordinates
  GR_CLIP_ADD_ORIGIN = 8,     // add the window origin to the origin point
  GR_CLIP_REGION_OFFSET = 32, // move the region by the origin point
  GR_CLIP_RECT_OFFSET = 64,   // move the rect by the origin point
};
// Extended form: any flag at or above 0x10000.
enum : int32_t {
  GR_XCLIP_INTERSECT = 0x10000,
  GR_XCLIP_NOTHING = 0x800000,        // clip everything away
  GR_XCLIP_RECT_OFFSET = 0x2000000,   // move the rect by minus the origin point
  GR_XCLIP_RECT_WINDOW = 0x4000000,   // move the rect by minus the window origin
  GR_XCLIP_REGION_OFFSET = 0x8000000, // move the region by minus the origin point
  GR_XCLIP_REGION_WINDOW = 0x10000000,
  GR_XCLIP_ADD_ORIGIN = 0x40000000,
};
// Origin markers of GRSetClipRect (any other value is a PLPoint's address).
enum : intptr_t {
  GR_ORIGIN_ZERO = 0,
  GR_ORIGIN_WINDOW = -1, // the current window origin
  GR_ORIGIN_SAVED = -2,  // extended form: the window origin kept in the record
  GR_ORIGIN_RECT = -3,   // extended form: the rect's top-left negated
};
// The region argument -1: no region (simple form: origin 0, 0 and, without
// GR_CLIP_INTERSECT, no clip at all). GRNewRectRgn's -1: everything.
inline PLObject const GR_NO_REGION = reinterpret_cast<PLObject>(intptr_t{-1});
inline const PLRect *const GR_EVERYTHING = reinterpret_cast<const PLRect *>(intptr_t{-1});

// ---- Rects and points. 0; General 4 for a null argument, unless said.

ErrorCode GRRectFromMacRect(PLRect *out, const GRMacRect *mac);
// 1 when `inner` lies inside `outer` (edges may touch), else 0; 0 for a null
// outer, 1 for a null inner.
int32_t GRRectContainsRect(const PLRect *outer, const PLRect *inner);
// Flag 1: the top-left corner, else the bottom-right; flag 4 negates.
ErrorCode GRRectCornerToPoint(int32_t flags, const PLRect *rect, PLPoint *out);
ErrorCode GRPointToRectCorner(int32_t flags, const PLPoint *point, PLRect *rect);
ErrorCode GRAddPoint(int32_t dx, int32_t dy, PLPoint *point);
ErrorCode GRSubPoint(int32_t dx, int32_t dy, PLPoint *point);
// The rect of two corners, the smaller coordinates first.
ErrorCode GRSetRectFromPoints(PLRect *out, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Resolves an anchored rect against the frame. Left and top: negative from
// the far edge, GR_ANCHOR_OUTSIDE one before the near edge, else from the near
// edge. Right and bottom: below 1 from the far edge, GR_ANCHOR_OUTSIDE one
// past the far edge, GR_ANCHOR_NEAR the near edge, else from the near edge.
// `rect` and `out` may be the same.
ErrorCode GRAnchorRect(const PLRect *rect, PLRect *out, const PLRect *frame);
// The reverse: each coordinate of `absolute` is written into `anchored`
// relative to the edge its marker counts from; markers stay as they are.
ErrorCode GRUnanchorRect(PLRect *anchored, const PLRect *absolute, const PLRect *frame);
// A rect of `rect`'s size at the frame's top-left, centred vertically unless
// flag 1 and horizontally unless flag 2, then moved by dx, dy.
ErrorCode GRCentreRect(const PLRect *rect, PLRect *out, const PLRect *frame, int32_t flags, int32_t dx, int32_t dy);
// Snaps the point to the grid through the origin (0, 0 when null): towards
// the origin, or to the nearest line with flag 1. With `delta` the move is
// written there and the point stays. A step of 0 leaves its coordinate as it
// is. 0; General 4 for a null point.
ErrorCode GRSnapToGrid(int32_t flags, const PLPoint *origin, int32_t gridX, int32_t gridY, PLPoint *point,
                       PLPoint *delta);

// ---- Regions

// A new region of the rect (null: empty; GR_EVERYTHING: -32766, -32766 to
// 32766, 32766), owned by the caller. Null when the system has none left.
PLObject GRNewRectRgn(const PLRect *rect);
// Makes the region the rect (empty for null). 0; General 4 for no region.
ErrorCode GRSetRectRgn(PLObject region, const PLRect *rect);
// A new copy, owned by the caller; null for a null region.
PLObject GRCopyRgn(PLObject region);
// 1 when the region's box is empty (a null region too), else 0.
int32_t GRIsRgnEmpty(PLObject region);
// Grows the region by its copies moved dx either way across and dy up and
// down. 0; General 4 for null.
ErrorCode GRGrowRgn(PLObject region, int32_t dx, int32_t dy);
// Selects the rect (GRNewRectRgn's reading) or the region (null: none) as
// the port's clip. 0.
ErrorCode GRClipToRect(const PLRect *rect);
ErrorCode GRSetClipRgn(PLObject region);

// ---- Windows' regions. A null window is the application's frame.

// The update rect or region: while a paint is handled, the paint's rect and
// the region saved when it began; else the system's. 1; 0 with an empty
// result without a window.
ErrorCode GRGetUpdateRect(PLWindow window, PLRect *out);
ErrorCode GRGetUpdateRgn(PLWindow window, PLObject region);
// What the window's context may draw, into `out` when not null. 1; 0 (and
// an empty region) without a window.
ErrorCode GRGetDrawableRgn(PLWindow window, PLObject out);
// 1 while a paint is being handled, else 0.
int32_t GRIsPainting();
// The port's clip (empty when there is none) and its bounds; with a window,
// that window's port. 1.
ErrorCode GRGetClip(PLWindow window, PLRect *bounds, PLObject region);
// 1 when the port's clip and the rect or region overlap (the overlap into
// `out` when not null); 0 when they do not, or the port has no clip.
ErrorCode GRClipIntersectsRect(PLWindow window, const PLRect *rect, PLObject out);
ErrorCode GRClipIntersectsRgn(PLWindow window, PLObject region, PLObject out);
// Flag 1 invalidates (flag 2 erasing too), else validates. Flag 4: the
// region is in local co-ordinates, moved by minus the window origin. A null
// window is the port's; a null rect the window's client rect. 1; 0 for an
// unknown window or a null region.
ErrorCode GRInvalRect(PLWindow window, const PLRect *rect, int32_t flags);
ErrorCode GRInvalRgn(PLWindow window, PLObject region, int32_t flags);

// ---- Clip states, on the port. 0, or General 4 for a null record.

// Saves the port's clip and origins into `save`, then sets the clip and the
// origin of the arguments; see the flags. GRChangeClipRect does not save: it
// reselects the record's region first.
ErrorCode GRSetClipRect(GRClipSave *save, intptr_t origin, PLObject region, const PLRect *rect, int32_t flags);
ErrorCode GRChangeClipRect(GRClipSave *save, intptr_t origin, PLObject region, const PLRect *rect, int32_t flags);
// Puts the origins and the clip back (the clip unless it was an error) and
// frees the record's copy.
ErrorCode GRRestoreClip(GRClipSave *save);
ErrorCode GRDeleteClipSave(GRClipSave *save);
// Keeps a copy of the clip and both origins; GRApplyClip selects the kept
// clip (origins 0, 0 meanwhile) and then the kept origins.
ErrorCode GRSaveClip(GRClipSave *save);
ErrorCode GRApplyClip(const GRClipSave *save);
// Moves the clip by the offset (null: minus the window origin), the window
// origin 0, 0 meanwhile. 0.
ErrorCode GROffsetClip(const PLPoint *offset);
// Moves the clip by dx, dy (not with flag 128) and the record's origins too,
// which are then applied.
ErrorCode GRShiftOrigin(GRClipSave *save, int32_t dx, int32_t dy, int32_t flags);
// Port switching with clips: see the header comment of each field.
ErrorCode GRSwitchPortClip(GRPortClipSave *save, const GRPortClipSave *other);
ErrorCode GRSetPortWithClip(GRPortClipSave *save, PLWindow window, const GRClipSave *clip);
ErrorCode GRSavePortClip(GRPortClipSave *save);
ErrorCode GRRestorePortClip(GRPortClipSave *save);

// ---- Mouse and child windows

// The mouse in the port window's local co-ordinates. 0; General 4 for null.
ErrorCode GRGetMouse(PLPoint *out);
// The child's client rect in its parent's client co-ordinates; the parent,
// or null (rect untouched) when there is none.
PLWindow GRGetChildRect(PLWindow window, PLRect *out);
// Frames the child, 4 pixels out on each side, 3 pixels wide in black, in
// its parent's port. 0; General 4 for a window without a parent.
ErrorCode GRDrawFocusFrame(PLWindow window);

// ---- Scroll bars

enum : int32_t {
  GR_SCROLL_MAKE = 1,             // GRNewScrollBar makes the control only with this
  GR_SCROLL_VERTICAL = 0x8000000, // an upright bar
};
// A scroll bar control of the parent at the rect (parent's client
// co-ordinates) with the id as its control id, its range and value set
// without redrawing, shown and enabled as asked. The control (destroyed with
// its parent), or null when the system refuses it. GRNewScrollBar makes it
// only with GR_SCROLL_MAKE (else null); its unused words are kept for its
// callers.
PLWindow GRNewScrollBar(PLWindow parent, int32_t flags, const PLRect *rect, intptr_t unused1, intptr_t unused2,
                        int32_t visible, int32_t enabled, int32_t value, int32_t minimum, int32_t maximum,
                        intptr_t unused3, int32_t id);
PLWindow GRNewScrollBarControl(PLWindow parent, int32_t flags, const PLRect *rect, int32_t visible, int32_t enabled,
                               int32_t value, int32_t minimum, int32_t maximum, intptr_t unused, int32_t id);
// The bar's value and range; each out may be null. 0.
ErrorCode GRGetScrollBar(PLWindow control, int32_t *value, int32_t *minimum, int32_t *maximum);

// Copies the system's 16 x 16 size box into the bottom-right corner of the
// window's client area (null: the port window). 0; General 4 for an unknown
// window.
ErrorCode WPUDrawGrowIcon(PLWindow window);
