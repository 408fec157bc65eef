// Geometry and clipping for the drawing port: rects, points, regions, saved clip states and the focus frame.

#include "toolkit/windows/regions.h"

#include <algorithm>
#include <cstdlib>

#include "toolkit/windows/app_record.h"

// Gives the device context of the application's current port. Every clip and origin routine below
// acts on it, so switching the port with GRSetPortWindow changes which window they affect.
static PLDC PortDC() { return APPGetRecord()->port.dc; }

// ---- Rects and points

ErrorCode GRRectFromMacRect(PLRect *out, const GRMacRect *mac) {
  // Fails on either null before writing anything; otherwise copies the four edges into the
  // platform's left, top, right, bottom order.
  if (out == nullptr || mac == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *out = PLRect{mac->left, mac->top, mac->right, mac->bottom};
  return 0;
}

// A null outer rect contains nothing (0) and a null inner rect counts as contained (1). Edges
// compare inclusively, so a rect equal to the outer one is contained: {0,0,10,10} holds
// {0,0,10,10}.
int32_t GRRectContainsRect(const PLRect *outer, const PLRect *inner) {
  if (outer == nullptr) return 0;
  if (inner == nullptr) return 1;
  return inner->left >= outer->left && inner->top >= outer->top && inner->right <= outer->right &&
                 inner->bottom <= outer->bottom
             ? 1
             : 0;
}

// Bit 1 of flags picks the top-left corner, otherwise the bottom-right; bit 4 then negates both
// coordinates. For {10,20,30,40}, flags 5 gives (-10,-20) and flags 0 gives (30,40).
ErrorCode GRRectCornerToPoint(int32_t flags, const PLRect *rect, PLPoint *out) {
  if (rect == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *out = (flags & 1) ? PLPoint{rect->left, rect->top} : PLPoint{rect->right, rect->bottom};
  if (flags & 4) *out = PLPoint{-out->x, -out->y};
  return 0;
}

// The reverse of GRRectCornerToPoint: bit 4 negates the point before it is stored, and bit 1
// writes the top-left, otherwise the bottom-right. The other two edges are left as they were, so
// the rect is not normalised.
ErrorCode GRPointToRectCorner(int32_t flags, const PLPoint *point, PLRect *rect) {
  if (rect == nullptr || point == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t x = (flags & 4) ? -point->x : point->x, y = (flags & 4) ? -point->y : point->y;
  if (flags & 1) {
    rect->left = x;
    rect->top = y;
  } else {
    rect->right = x;
    rect->bottom = y;
  }
  return 0;
}

ErrorCode GRAddPoint(int32_t dx, int32_t dy, PLPoint *point) {
  if (point == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  point->x += dx;
  point->y += dy;
  return 0;
}

ErrorCode GRSubPoint(int32_t dx, int32_t dy, PLPoint *point) {
  if (point == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  point->x -= dx;
  point->y -= dy;
  return 0;
}

// Orders each pair of coordinates, so the points may come in any order: (30,5) and (10,20) give
// {10,5,30,20}.
ErrorCode GRSetRectFromPoints(PLRect *out, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *out = PLRect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
  return 0;
}

// Turns one anchored start coordinate into an absolute one. The negative test comes first: a
// negative value is measured back from the far edge. GR_ANCHOR_OUTSIDE means one before the near
// edge, and any other value is an offset from the near edge. With a frame from 100 to 500, -50
// gives 450 and 20 gives 120.
static int32_t AnchorStart(int32_t v, int32_t nearEdge, int32_t farEdge) {
  if (v < 0) return v + farEdge;
  if (v == GR_ANCHOR_OUTSIDE) return nearEdge - 1;
  return nearEdge + v;
}

// Like AnchorStart, but every value below 1 is measured from the far edge, so 0 means the far edge
// itself. GR_ANCHOR_OUTSIDE means one past the far edge and GR_ANCHOR_NEAR means the near edge.
// With a frame from 100 to 500, 0 gives 500, -10 gives 490 and 50 gives 150.
static int32_t AnchorEnd(int32_t v, int32_t nearEdge, int32_t farEdge) {
  if (v < 1) return v + farEdge;
  if (v == GR_ANCHOR_OUTSIDE) return farEdge + 1;
  if (v == GR_ANCHOR_NEAR) return nearEdge;
  return nearEdge + v;
}

ErrorCode GRAnchorRect(const PLRect *rect, PLRect *out, const PLRect *frame) {
  if (rect == nullptr || out == nullptr || frame == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Copied before `out` is written, so `out` may be the same rect as `rect`.
  const PLRect r = *rect;
  *out = PLRect{AnchorStart(r.left, frame->left, frame->right), AnchorStart(r.top, frame->top, frame->bottom),
                AnchorEnd(r.right, frame->left, frame->right), AnchorEnd(r.bottom, frame->top, frame->bottom)};
  return 0;
}

// Undoes AnchorStart. The marker is the anchored rect's current value, and its sign picks the edge
// the absolute value is measured from. With marker -50, absolute 460 and far edge 500, the result
// is -40. An outside marker is kept unchanged.
static int32_t UnanchorStart(int32_t marker, int32_t v, int32_t nearEdge, int32_t farEdge) {
  if (marker < 0) return v - farEdge;
  if (marker == GR_ANCHOR_OUTSIDE) return marker;
  return v - nearEdge;
}

static int32_t UnanchorEnd(int32_t marker, int32_t v, int32_t nearEdge, int32_t farEdge) {
  if (marker < 1) return v - farEdge;
  if (marker == GR_ANCHOR_OUTSIDE || marker == GR_ANCHOR_NEAR) return marker;
  return v - nearEdge;
}

// `anchored` is both input and output: its current edges choose, one by one, how the absolute
// edges are re-expressed.
ErrorCode GRUnanchorRect(PLRect *anchored, const PLRect *absolute, const PLRect *frame) {
  if (anchored == nullptr || absolute == nullptr || frame == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const PLRect a = *absolute;
  PLRect &m = *anchored;
  m = PLRect{UnanchorStart(m.left, a.left, frame->left, frame->right),
             UnanchorStart(m.top, a.top, frame->top, frame->bottom),
             UnanchorEnd(m.right, a.right, frame->left, frame->right),
             UnanchorEnd(m.bottom, a.bottom, frame->top, frame->bottom)};
  return 0;
}

// Keeps the rect's size. Bit 1 of flags pins the top to the frame's top and bit 2 pins the left to
// the frame's left; otherwise that axis is centred, with truncating division. Then dx and dy are
// added. A frame {0,0,100,50} and a 30 by 10 rect with flags 0 give {35,20,65,30}.
ErrorCode GRCentreRect(const PLRect *rect, PLRect *out, const PLRect *frame, int32_t flags, int32_t dx, int32_t dy) {
  if (rect == nullptr || out == nullptr || frame == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t width = rect->right - rect->left, height = rect->bottom - rect->top;
  int32_t left = frame->left, top = frame->top;
  if (!(flags & 1)) top += ((frame->bottom - frame->top) - height) / 2;
  if (!(flags & 2)) left += ((frame->right - frame->left) - width) / 2;
  *out = PLRect{left + dx, top + dy, left + dx + width, top + dy + height};
  return 0;
}

// One coordinate snapped to the grid of `step` through `origin`.
static int32_t Snap(int32_t v, int32_t origin, int32_t step, bool nearest) {
  // A step of 0 would divide by zero: there is no grid to snap to.
  if (step == 0) return v;
  // A negative step snaps just like its absolute value.
  step = std::abs(step);
  // The difference is taken in 64 bits, so v minus origin cannot overflow at the ends of the int32
  // range.
  const int64_t distance = int64_t(v) - origin;
  int64_t magnitude = distance < 0 ? -distance : distance;
  // Snapping works on the distance's magnitude, so both sides of the origin behave alike.
  // Truncation moves toward the origin, and adding half a step first rounds to the nearest line
  // instead. With origin 0 and step 10, 17 gives 20 with nearest and 10 without; -17 gives -20 and
  // -10.
  if (nearest) magnitude += step / 2;
  magnitude -= magnitude % step;
  return int32_t(origin + (distance < 0 ? -magnitude : magnitude));
}

// Bit 1 of flags asks for nearest rounding, and a null origin means (0,0). A grid of 0 on an axis
// leaves that axis alone.
ErrorCode GRSnapToGrid(int32_t flags, const PLPoint *origin, int32_t gridX, int32_t gridY, PLPoint *point,
                       PLPoint *delta) {
  if (point == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const PLPoint o = origin != nullptr ? *origin : PLPoint{0, 0};
  const PLPoint snapped = {Snap(point->x, o.x, gridX, flags & 1), Snap(point->y, o.y, gridY, flags & 1)};
  // With a delta the point is left unchanged and only the move it would need is reported; without
  // one the point itself is snapped.
  if (delta != nullptr)
    *delta = PLPoint{snapped.x - point->x, snapped.y - point->y};
  else
    *point = snapped;
  return 0;
}

// ---- Regions

PLObject GRNewRectRgn(const PLRect *rect) {
  // A null rect gives an empty region and the GR_EVERYTHING sentinel gives a region spanning
  // ±32766. Either way the new region belongs to the caller.
  if (rect == nullptr) return PLCreateRectRgn(0, 0, 0, 0);
  if (rect == GR_EVERYTHING) return PLCreateRectRgn(-32766, -32766, 32766, 32766);
  return PLCreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

ErrorCode GRSetRectRgn(PLObject region, const PLRect *rect) {
  if (region == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // A null rect empties the region in place.
  if (rect == nullptr)
    PLSetRectRgn(region, 0, 0, 0, 0);
  else
    PLSetRectRgn(region, rect->left, rect->top, rect->right, rect->bottom);
  return 0;
}

PLObject GRCopyRgn(PLObject region) {
  if (region == nullptr) return nullptr;
  // The copy is a new region that the caller must delete.
  PLObject copy = PLCreateRectRgn(0, 0, 0, 0);
  PLCombineRgn(copy, region, nullptr, PL_RGN_COPY);
  return copy;
}

int32_t GRIsRgnEmpty(PLObject region) {
  PLRect box = {0, 0, 0, 0};
  // A null region, a failed box query or a box with no width or no height all count as empty.
  if (region == nullptr || PLGetRgnBox(region, &box) == PL_ERROR_REGION) return 1;
  return box.right <= box.left || box.bottom <= box.top ? 1 : 0;
}

// Widens the region by taking its union with copies of itself shifted by ±dx and by ±dy. The sign
// of dx and dy does not matter. Shifts are only horizontal or vertical, so with both nonzero a
// rect grows into a cross: for {10,10,20,20} with 2 and 2, the corner squares from 8 to 10 stay
// out.
ErrorCode GRGrowRgn(PLObject region, int32_t dx, int32_t dy) {
  if (region == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Every shift starts from this unchanged copy, so the four moves do not compound on the growing
  // region.
  PLObject original = GRCopyRgn(region);
  PLObject moved = PLCreateRectRgn(0, 0, 0, 0);
  const PLPoint shifts[4] = {{dx, 0}, {-dx, 0}, {0, dy}, {0, -dy}};
  for (const PLPoint &shift : shifts) {
    PLCombineRgn(moved, original, nullptr, PL_RGN_COPY);
    PLOffsetRgn(moved, shift.x, shift.y);
    PLCombineRgn(region, region, moved, PL_RGN_OR);
  }
  PLDeleteObject(moved);
  PLDeleteObject(original);
  return 0;
}

ErrorCode GRClipToRect(const PLRect *rect) {
  // Goes through GRNewRectRgn, so a null rect clips everything away and GR_EVERYTHING lifts the
  // clip to the large region.
  PLObject region = GRNewRectRgn(rect);
  PLSelectClipRgn(PortDC(), region);
  PLDeleteObject(region);
  return 0;
}

ErrorCode GRSetClipRgn(PLObject region) {
  PLSelectClipRgn(PortDC(), region);
  return 0;
}

// ---- Windows' regions

// The window meant: the given one, else the application's frame.
static PLWindow Meant(PLWindow window) { return window != nullptr ? window : APPGetRecord()->frame; }

// With no usable window the region is emptied and 0 is returned; otherwise the result is 1, even
// when no region is given. During a paint, the update region the application stored is copied
// instead of asking the window.
ErrorCode GRGetUpdateRgn(PLWindow window, PLObject region) {
  window = Meant(window);
  const APPRecord *app = APPGetRecord();
  if (window == nullptr || !PLIsWindow(window)) {
    if (region != nullptr) PLSetRectRgn(region, 0, 0, 0, 0);
    return 0;
  }
  if (region == nullptr) return 1;
  if ((app->state & APP_STATE_PAINTING) && app->updateRegion != nullptr)
    PLCombineRgn(region, app->updateRegion, nullptr, PL_RGN_COPY);
  else
    PLGetUpdateRgn(window, region, false);
  return 1;
}

ErrorCode GRGetUpdateRect(PLWindow window, PLRect *out) {
  const APPRecord *app = APPGetRecord();
  // During a paint the application's stored paint rect answers at once. Otherwise the result is
  // the bounding box of the update region, with GRGetUpdateRgn's 0 or 1.
  if ((app->state & APP_STATE_PAINTING) && PLIsWindow(Meant(window))) {
    if (out != nullptr) *out = app->paintRect;
    return 1;
  }
  PLObject region = PLCreateRectRgn(0, 0, 0, 0);
  const ErrorCode found = GRGetUpdateRgn(window, region);
  PLRect box = {0, 0, 0, 0};
  PLGetRgnBox(region, &box);
  PLDeleteObject(region);
  if (out != nullptr) *out = box;
  return found;
}

// Unlike the other window queries, a null window is not replaced by the frame. The result is the
// clip box of a fresh device context for the window, returned as a rect region, not the exact
// shape.
ErrorCode GRGetDrawableRgn(PLWindow window, PLObject out) {
  if (window == nullptr || !PLIsWindow(window)) {
    if (out != nullptr) PLSetRectRgn(out, 0, 0, 0, 0);
    return 0;
  }
  PLDC dc = PLGetDC(window);
  PLRect box = {0, 0, 0, 0};
  PLGetClipBox(dc, &box);
  PLReleaseDC(window, dc);
  if (out != nullptr) PLSetRectRgn(out, box.left, box.top, box.right, box.bottom);
  return 1;
}

// The painting flag is the one read, deliberately, and not the inactive flag
// that sits next to it (the state's second flag): a caller asking whether a
// paint runs must not be told whether the application is in the background.
int32_t GRIsPainting() { return (APPGetRecord()->state & APP_STATE_PAINTING) ? 1 : 0; }

// Runs `body` on the window's port (the current one for null), switched and
// put back.
template <typename Body> static auto OnPort(PLWindow window, Body body) {
  GRPortSave save = {nullptr, nullptr, 0};
  // A null window keeps the current port; otherwise the port is switched and the save record is
  // used to switch it back after `body`.
  if (window != nullptr) GRSetPortWindow(window, &save);
  const auto result = body(PortDC());
  if (window != nullptr) GRRestorePort(&save);
  return result;
}

ErrorCode GRGetClip(PLWindow window, PLRect *bounds, PLObject region) {
  return OnPort(window, [&](PLDC dc) {
    PLObject clip = PLCreateRectRgn(0, 0, 0, 0);
    // Any result other than 1 from PLGetClipRgn is treated as an empty clip.
    if (PLGetClipRgn(dc, clip) != 1) PLSetRectRgn(clip, 0, 0, 0, 0);
    if (bounds != nullptr) PLGetRgnBox(clip, bounds);
    if (region != nullptr) PLCombineRgn(region, clip, nullptr, PL_RGN_COPY);
    PLDeleteObject(clip);
    // Always 1; when the port has no clip, the bounds and the region come back empty.
    return ErrorCode(1);
  });
}

ErrorCode GRClipIntersectsRgn(PLWindow window, PLObject region, PLObject out) {
  if (region == nullptr) return 0;
  return OnPort(window, [&](PLDC dc) {
    PLObject clip = PLCreateRectRgn(0, 0, 0, 0);
    ErrorCode meets = 0;
    // When the port has no clip region, the answer is 0 and `out` is left untouched.
    if (PLGetClipRgn(dc, clip) == 1) {
      PLCombineRgn(clip, clip, region, PL_RGN_AND);
      meets = GRIsRgnEmpty(clip) ? 0 : 1;
      if (out != nullptr) PLCombineRgn(out, clip, nullptr, PL_RGN_COPY);
    }
    PLDeleteObject(clip);
    return meets;
  });
}

// Builds a temporary region with GRNewRectRgn, so GR_EVERYTHING is accepted, and deletes it after
// the test.
ErrorCode GRClipIntersectsRect(PLWindow window, const PLRect *rect, PLObject out) {
  if (rect == nullptr) return 0;
  PLObject region = GRNewRectRgn(rect);
  const ErrorCode meets = GRClipIntersectsRgn(window, region, out);
  PLDeleteObject(region);
  return meets;
}

ErrorCode GRInvalRgn(PLWindow window, PLObject region, int32_t flags) {
  if (region == nullptr) return 0;
  // The target is the given window, else the current port's window. The port is switched only when
  // a window other than the port's own is given.
  PLWindow target = window != nullptr ? window : APPGetRecord()->port.window;
  if (!PLIsWindow(target)) return 0;
  return OnPort(window != APPGetRecord()->port.window ? window : nullptr, [&](PLDC dc) {
    PLObject used = region;
    // Flag 4 means the region is in port coordinates. A copy is moved back by the window origin,
    // so with origin (100,0) a region at x 150 marks x 50 of the client. The caller's region is
    // untouched.
    if (flags & 4) {
      PLPoint origin = {0, 0};
      PLGetWindowOrgEx(dc, &origin);
      used = GRCopyRgn(region);
      PLOffsetRgn(used, -origin.x, -origin.y);
    }
    // Flag 1 invalidates, with flag 2 passed as the erase choice; without flag 1 the region is
    // validated instead.
    if (flags & 1)
      PLInvalidateRgn(target, used, (flags & 2) != 0);
    else
      PLValidateRgn(target, used);
    if (used != region) PLDeleteObject(used);
    return ErrorCode(1);
  });
}

ErrorCode GRInvalRect(PLWindow window, const PLRect *rect, int32_t flags) {
  PLWindow target = window != nullptr ? window : APPGetRecord()->port.window;
  PLRect client;
  // A null rect stands for the whole client area of the target; 0 is returned when that area
  // cannot be read.
  if (rect == nullptr) {
    if (PLGetClientRect(target, &client) == 0) return 0;
    rect = &client;
  }
  PLObject region = GRNewRectRgn(rect);
  const ErrorCode done = GRInvalRgn(window, region, flags);
  PLDeleteObject(region);
  return done;
}

// ---- Clip states

static PLPoint WindowOrigin(PLDC dc) {
  // Stays (0,0) when the query fails.
  PLPoint origin = {0, 0};
  PLGetWindowOrgEx(dc, &origin);
  return origin;
}

static void SetOrigins(PLDC dc, PLPoint window, PLPoint brush) {
  PLSetWindowOrgEx(dc, window.x, window.y, nullptr);
  PLSetBrushOrgEx(dc, brush.x, brush.y, nullptr);
}

// The state is PLGetClipRgn's result. Only at 1 is the region kept; otherwise it is deleted and
// nulled, and SelectSaved later turns that into no clip, or does nothing for a negative state. The
// record owns its region until GRDeleteClipSave or GRRestoreClip.
ErrorCode GRSaveClip(GRClipSave *save) {
  if (save == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLDC dc = PortDC();
  save->region = PLCreateRectRgn(0, 0, 0, 0);
  save->state = PLGetClipRgn(dc, save->region);
  if (save->state != 1) {
    PLDeleteObject(save->region);
    save->region = nullptr;
  }
  save->windowOrigin = WindowOrigin(dc);
  // The brush origin has no reader of its own: read it while setting it back.
  save->brushOrigin = PLPoint{0, 0};
  PLSetBrushOrgEx(dc, 0, 0, &save->brushOrigin);
  PLSetBrushOrgEx(dc, save->brushOrigin.x, save->brushOrigin.y, nullptr);
  return 0;
}

// Selects the record's clip (none when it held none) unless it was an error.
static void SelectSaved(PLDC dc, const GRClipSave &save) {
  if (save.state >= 0) PLSelectClipRgn(dc, save.state >= 1 ? save.region : nullptr);
}

// Selects the saved clip and origins but keeps the record's region, so it can be applied again.
ErrorCode GRApplyClip(const GRClipSave *save) {
  if (save == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLDC dc = PortDC();
  SetOrigins(dc, PLPoint{0, 0}, PLPoint{0, 0});
  SelectSaved(dc, *save);
  SetOrigins(dc, save->windowOrigin, save->brushOrigin);
  return 0;
}

ErrorCode GRDeleteClipSave(GRClipSave *save) {
  if (save == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (save->region != nullptr) PLDeleteObject(save->region);
  // Nulled so that a second delete, or a later restore, frees nothing twice.
  save->region = nullptr;
  return 0;
}

// Puts back the origins and then the clip, and frees the region; the record cannot be applied
// afterwards.
ErrorCode GRRestoreClip(GRClipSave *save) {
  if (save == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLDC dc = PortDC();
  SetOrigins(dc, save->windowOrigin, save->brushOrigin);
  SelectSaved(dc, *save);
  return GRDeleteClipSave(save);
}

// Moves a region by a point, or by its negation.
static void Shift(PLObject region, PLPoint by, int32_t sign) { PLOffsetRgn(region, sign * by.x, sign * by.y); }

// Selects `built` as the clip, intersected with the current one when asked.
static void SelectIntersected(PLDC dc, PLObject built) {
  PLObject current = PLCreateRectRgn(0, 0, 0, 0);
  if (PLGetClipRgn(dc, current) == 1) PLCombineRgn(built, built, current, PL_RGN_AND);
  PLSelectClipRgn(dc, built);
  PLDeleteObject(current);
}

// Builds the clip from the region, the rect, or both intersected. The WINDOW flags move a part
// back by the window origin and the OFFSET flags move it forward by `origin`. GR_NO_REGION zeroes
// the origin and, without GR_CLIP_INTERSECT, removes the clip. With neither a region nor a rect,
// the empty region is selected.
static void SetSimple(GRClipSave *save, PLDC dc, PLPoint origin, PLPoint windowOrigin, PLObject region,
                      const PLRect *rect, int32_t flags) {
  const bool realRegion = region != nullptr && region != GR_NO_REGION;
  PLObject built = PLCreateRectRgn(0, 0, 0, 0);
  if (region == GR_NO_REGION) origin = PLPoint{0, 0};
  if (realRegion) {
    PLCombineRgn(built, region, nullptr, PL_RGN_COPY);
    if (flags & GR_CLIP_REGION_WINDOW)
      Shift(built, windowOrigin, -1);
    else if (flags & GR_CLIP_REGION_OFFSET)
      Shift(built, origin, 1);
  }
  if (rect != nullptr) {
    PLObject r = GRNewRectRgn(rect);
    if (flags & GR_CLIP_RECT_WINDOW)
      Shift(r, windowOrigin, -1);
    else if (flags & GR_CLIP_RECT_OFFSET)
      Shift(r, origin, 1);
    PLCombineRgn(built, realRegion ? built : r, r, realRegion ? PL_RGN_AND : PL_RGN_COPY);
    PLDeleteObject(r);
  }
  // An intersection with the current clip is done only when there is a real region and the saved
  // state had a clip; otherwise `built` is selected as it is.
  if (!(flags & GR_CLIP_INTERSECT))
    PLSelectClipRgn(dc, region == GR_NO_REGION ? nullptr : built);
  else if (region == GR_NO_REGION || save->state < 1)
    PLSelectClipRgn(dc, built);
  else
    SelectIntersected(dc, built);
  PLDeleteObject(built);
  if (flags & GR_CLIP_ADD_ORIGIN) origin = PLPoint{origin.x + windowOrigin.x, origin.y + windowOrigin.y};
  // The brush origin keeps only the low three bits, giving 0..7 in two's complement: -3 gives 5
  // and 13 gives 5.
  SetOrigins(dc, origin, PLPoint{origin.x & 7, origin.y & 7});
}

// Here both offset flags subtract `origin`, unlike SetSimple. With neither a region nor a rect,
// `built` stays null and the clip is removed, unless intersecting with a saved clip, which then
// becomes the clip.
static void SetExtended(GRClipSave *save, PLDC dc, PLPoint origin, PLPoint windowOrigin, PLObject region,
                        const PLRect *rect, int32_t flags) {
  if (flags & GR_XCLIP_NOTHING) origin = PLPoint{0, 0}; // what the arguments say no longer matters
  if (flags & GR_XCLIP_ADD_ORIGIN) origin = PLPoint{origin.x + windowOrigin.x, origin.y + windowOrigin.y};
  if (flags & GR_XCLIP_NOTHING) {
    // A one-pixel region far off at -32766 is selected, so nothing in view can be drawn.
    PLObject nothing = PLCreateRectRgn(-32766, -32766, -32765, -32765);
    PLSelectClipRgn(dc, nothing);
    PLDeleteObject(nothing);
    SetOrigins(dc, origin, PLPoint{origin.x & 7, origin.y & 7});
    return;
  }
  PLObject built = nullptr;
  if (region != nullptr && region != GR_NO_REGION) {
    built = GRCopyRgn(region);
    if (flags & GR_XCLIP_REGION_WINDOW)
      Shift(built, windowOrigin, -1);
    else if (flags & GR_XCLIP_REGION_OFFSET)
      Shift(built, origin, -1);
  }
  if (rect != nullptr) {
    PLObject r = GRNewRectRgn(rect);
    if (flags & GR_XCLIP_RECT_WINDOW)
      Shift(r, windowOrigin, -1);
    else if (flags & GR_XCLIP_RECT_OFFSET)
      Shift(r, origin, -1);
    if (built == nullptr) {
      built = r;
    } else {
      PLCombineRgn(built, built, r, PL_RGN_AND);
      PLDeleteObject(r);
    }
  }
  // The intersection uses the region stored in the record, that is the clip there was when it was
  // saved, not whatever is selected now.
  if ((flags & GR_XCLIP_INTERSECT) && save->state >= 1) {
    if (built == nullptr)
      built = GRCopyRgn(save->region); // everything, met with the clip there was
    else
      PLCombineRgn(built, built, save->region, PL_RGN_AND);
  }
  PLSelectClipRgn(dc, built);
  if (built != nullptr) PLDeleteObject(built);
  SetOrigins(dc, origin, PLPoint{origin.x & 7, origin.y & 7});
}

// Flags of 0x10000 or more take the extended path. The origin word is a sentinel or a pointer to a
// PLPoint. GR_ORIGIN_SAVED and GR_ORIGIN_RECT are recognised only on the extended path. RECT uses
// minus the rect's top-left, so {40,10,...} gives (-40,-10) and its corner lands at 0,0.
static ErrorCode SetClip(GRClipSave *save, bool saving, intptr_t origin, PLObject region, const PLRect *rect,
                         int32_t flags) {
  if (save == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLDC dc = PortDC();
  const PLPoint windowOrigin = WindowOrigin(dc);
  const bool extended = uint32_t(flags) >= 0x10000;
  PLPoint point = {0, 0};
  if (origin == GR_ORIGIN_WINDOW)
    point = windowOrigin;
  else if (extended && origin == GR_ORIGIN_SAVED)
    point = saving ? windowOrigin : save->windowOrigin;
  else if (extended && origin == GR_ORIGIN_RECT)
    point = rect != nullptr && rect != GR_EVERYTHING ? PLPoint{-rect->left, -rect->top} : PLPoint{0, 0};
  else if (origin != GR_ORIGIN_ZERO)
    point = *reinterpret_cast<const PLPoint *>(origin);
  // Saving fills a new record. Changing first reselects the saved clip, so each change starts from
  // the same base instead of piling onto the previous one.
  if (saving)
    GRSaveClip(save);
  else
    SelectSaved(dc, *save);
  // The origins are zeroed before the new clip is built; both builders set them again at their
  // end.
  SetOrigins(dc, PLPoint{0, 0}, PLPoint{0, 0});
  if (extended)
    SetExtended(save, dc, point, windowOrigin, region, rect, flags);
  else
    SetSimple(save, dc, point, windowOrigin, region, rect, flags);
  return 0;
}

ErrorCode GRSetClipRect(GRClipSave *save, intptr_t origin, PLObject region, const PLRect *rect, int32_t flags) {
  return SetClip(save, true, origin, region, rect, flags);
}

// Needs a record already filled by GRSetClipRect or GRSaveClip, and does not save again;
// GRRestoreClip still returns to the first saved state.
ErrorCode GRChangeClipRect(GRClipSave *save, intptr_t origin, PLObject region, const PLRect *rect, int32_t flags) {
  return SetClip(save, false, origin, region, rect, flags);
}

// The window origin is zeroed while the clip moves and restored afterwards. A null offset moves
// the clip back by the window origin. Without a clip nothing moves.
ErrorCode GROffsetClip(const PLPoint *offset) {
  PLDC dc = PortDC();
  const PLPoint origin = WindowOrigin(dc);
  PLSetWindowOrgEx(dc, 0, 0, nullptr);
  PLObject clip = PLCreateRectRgn(0, 0, 0, 0);
  if (PLGetClipRgn(dc, clip) == 1) {
    if (offset != nullptr)
      Shift(clip, *offset, 1);
    else
      Shift(clip, origin, -1);
    PLSelectClipRgn(dc, clip);
  }
  PLDeleteObject(clip);
  PLSetWindowOrgEx(dc, origin.x, origin.y, nullptr);
  return 0;
}

// Flag 128 leaves the clip in place. The record's origins are shifted as well, so a later
// GRRestoreClip returns to the shifted ones: a window origin of (5,0) with dx 10 is restored as
// (15,0).
ErrorCode GRShiftOrigin(GRClipSave *save, int32_t dx, int32_t dy, int32_t flags) {
  if (save == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLDC dc = PortDC();
  SetOrigins(dc, PLPoint{0, 0}, PLPoint{0, 0});
  if (!(flags & 128)) {
    const PLPoint by = {dx, dy};
    GROffsetClip(&by);
  }
  save->windowOrigin = PLPoint{save->windowOrigin.x + dx, save->windowOrigin.y + dy};
  save->brushOrigin = PLPoint{save->brushOrigin.x + dx, save->brushOrigin.y + dy};
  SetOrigins(dc, save->windowOrigin, save->brushOrigin);
  return 0;
}

// Saves this port's clip in `save->first`, switches to the other record's window and applies that
// record's first clip; `save->second` is not touched.
ErrorCode GRSwitchPortClip(GRPortClipSave *save, const GRPortClipSave *other) {
  if (save == nullptr || other == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  GRSaveClip(&save->first);
  GRSetPortWindow(other->port.window, &save->port);
  return GRApplyClip(&other->first);
}

// `first` holds the caller's clip before the switch and `second` the new port's clip before `clip`
// is applied. GRRestorePortClip undoes them in reverse order.
ErrorCode GRSetPortWithClip(GRPortClipSave *save, PLWindow window, const GRClipSave *clip) {
  if (save == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  GRSaveClip(&save->first);
  GRSetPortWindow(window, &save->port);
  GRSaveClip(&save->second);
  return clip != nullptr ? GRApplyClip(clip) : 0;
}

ErrorCode GRSavePortClip(GRPortClipSave *save) {
  if (save == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  GRGetPort(&save->port);
  save->port.owned = 0;
  GRSaveClip(&save->first);
  // Nothing was switched to: the second record only puts the origins back.
  save->second = GRClipSave{nullptr, -1, save->first.windowOrigin, save->first.brushOrigin};
  return 0;
}

// Reverse order of GRSetPortWithClip: the switched-to port's clip, then the port, then the
// original clip; each record's region is freed.
ErrorCode GRRestorePortClip(GRPortClipSave *save) {
  if (save == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  GRRestoreClip(&save->second);
  GRRestorePort(&save->port);
  return GRRestoreClip(&save->first);
}

// ---- Mouse and child windows

ErrorCode GRGetMouse(PLPoint *out) {
  // The cursor's screen position is mapped into the port window's client area, then the window
  // origin is added to give port coordinates. Client (50,20) with origin (100,0) gives (150,20).
  if (out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const APPRecord *app = APPGetRecord();
  PLPoint at = {0, 0};
  PLGetCursorPos(&at);
  PLMapWindowPoints(nullptr, app->port.window, &at, 1);
  const PLPoint origin = WindowOrigin(app->port.dc);
  *out = PLPoint{at.x + origin.x, at.y + origin.y};
  return 0;
}

// Returns the window's position in its parent's client coordinates. The corner is the outer rect's
// top-left, while the size comes from the client area. Gives null, with `out` unwritten, for a
// window without a parent or a null `out`.
PLWindow GRGetChildRect(PLWindow window, PLRect *out) {
  PLWindow parent = PLGetParent(window);
  if (parent == nullptr || out == nullptr) return nullptr;
  PLRect outer, client;
  PLGetWindowRect(window, &outer);
  PLGetClientRect(window, &client);
  PLPoint at = {outer.left, outer.top};
  PLMapWindowPoints(nullptr, parent, &at, 1);
  *out = PLRect{at.x, at.y, at.x + client.right, at.y + client.bottom};
  return parent;
}

// Draws a frame 4 pixels outside the child, with a 3-pixel pen starting from black, on the
// parent's port, and then restores the port.
ErrorCode GRDrawFocusFrame(PLWindow window) {
  PLRect r;
  PLWindow parent = GRGetChildRect(window, &r);
  if (parent == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  GRPortSave save;
  GRSetPortWindow(parent, &save);
  const PLRect frame = {r.left - 4, r.top - 4, r.right + 4, r.bottom + 4};
  GRPenBlock block;
  const GRPenSpec pen = {3, 0, 0, 0};
  GRPenBegin(&block, GR_PEN_FROM_BLACK | GR_PEN_WIDTH, &pen);
  GRFrameRect(&frame);
  GRPenEnd(&block);
  GRRestorePort(&save);
  return 0;
}

// ---- Scroll bars

PLWindow GRNewScrollBar(PLWindow parent, int32_t flags, const PLRect *rect, intptr_t, intptr_t, int32_t visible,
                        int32_t enabled, int32_t value, int32_t minimum, int32_t maximum, intptr_t unused, int32_t id) {
  // Nothing is made without GR_SCROLL_MAKE; the two unnamed intptr_t arguments are ignored.
  if (!(flags & GR_SCROLL_MAKE)) return nullptr;
  return GRNewScrollBarControl(parent, flags, rect, visible, enabled, value, minimum, maximum, unused, id);
}

PLWindow GRNewScrollBarControl(PLWindow parent, int32_t flags, const PLRect *rect, int32_t visible, int32_t enabled,
                               int32_t value, int32_t minimum, int32_t maximum, intptr_t, int32_t id) {
  if (rect == nullptr) return nullptr;
  uint32_t style = PL_WS_CHILD;
  if (visible) style |= PL_WS_VISIBLE;
  if (flags & GR_SCROLL_VERTICAL) style |= PL_SBS_VERT;
  PLWindow bar = PLCreateWindowEx(0, PL_SCROLLBAR_CLASS, "", style, rect->left, rect->top, rect->right - rect->left,
                                  rect->bottom - rect->top, parent, nullptr, APPGetRecord()->instance);
  if (bar == nullptr) return nullptr;
  PLSetWindowLongPtr(bar, PL_GWLP_ID, id);
  // The range is set before the position so the value is placed against the new range; neither
  // redraws.
  PLSetScrollRange(bar, PL_SB_CTL, minimum, maximum, false);
  PLSetScrollPos(bar, PL_SB_CTL, value, false);
  PLEnableWindow(bar, enabled != 0);
  return bar;
}

ErrorCode GRGetScrollBar(PLWindow control, int32_t *value, int32_t *minimum, int32_t *maximum) {
  // The value is read only when a pointer is given; the range pointers go to the platform as
  // given.
  if (value != nullptr) *value = PLGetScrollPos(control, PL_SB_CTL);
  PLGetScrollRange(control, PL_SB_CTL, minimum, maximum);
  return 0;
}

// Copies the 16 by 16 system size-box bitmap into the client area's bottom-right corner through a
// memory context. The previous bitmap is selected back before the box is deleted. A null window
// means the current port's window.
ErrorCode WPUDrawGrowIcon(PLWindow window) {
  if (window == nullptr) window = APPGetRecord()->port.window;
  PLRect client;
  if (PLGetClientRect(window, &client) == 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLDC dc = PLGetDC(window);
  PLDC memory = PLCreateCompatibleDC(dc);
  PLObject box = PLLoadSystemBitmap(PL_OBM_SIZE);
  PLObject before = PLSelectObject(memory, box);
  PLBitBlt(dc, client.right - 16, client.bottom - 16, 16, 16, memory, 0, 0);
  PLSelectObject(memory, before);
  PLDeleteObject(box);
  PLDeleteDC(memory);
  PLReleaseDC(window, dc);
  return 0;
}
