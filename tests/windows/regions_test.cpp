/*
 * Checks the rectangle helpers and the clipping layer of the regions toolkit. The rectangle tests
 * call pure functions on literal values: anchoring to a frame, snapping to a grid, centring,
 * corners, point arithmetic and containment. The Clipping fixture makes a 64 x 48 window and puts
 * it and its device context into the application record as the current port, and the GR calls that
 * follow work on that port. Each clip test saves the port's clip, window origin and brush origin
 * into a GRClipSave, changes them, and checks that GRRestoreClip puts them back without leaking
 * objects. The last tests cover update regions while painting, switching ports, the mouse
 * position, a focus frame, scroll bars and the grow icon.
 */
#include "toolkit/windows/regions.h"

#include <gtest/gtest.h>

#include "tests/windows/window_layer.h"

TEST(RectArithmetic, AnchoredRectsResolveAgainstTheFrame) {
  const PLRect frame = {100, 200, 300, 400};
  const struct {
    PLRect anchored;
    PLRect resolved;
  } cases[] = {
      {{-10, 32001, 0, 32000}, {290, 199, 300, 200}},
      {{10, 20, 50, 60}, {110, 220, 150, 260}},
      {{32001, -1, 32001, -5}, {99, 399, 301, 395}},
      {{0, 0, 1, 1}, {100, 200, 101, 201}}, // 0 is near for a start, far for an end
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.anchored);
    PLRect out = {};
    ASSERT_EQ(GRAnchorRect(&c.anchored, &out, &frame), 0);
    EXPECT_EQ(out, c.resolved);
    // In place as well.
    PLRect same = c.anchored;
    GRAnchorRect(&same, &same, &frame);
    EXPECT_EQ(same, c.resolved);
    // And back: the markers say which edge each coordinate counts from,
    // the marker values themselves stay.
    PLRect back = c.anchored;
    // Converting back keeps each marker and recomputes only the offsets.
    ASSERT_EQ(GRUnanchorRect(&back, &c.resolved, &frame), 0);
    EXPECT_EQ(back, c.anchored);
  }
  // Moving the absolute rect writes the new offsets but keeps 32000.
  PLRect anchored = {-10, 32001, 0, 32000};
  const PLRect moved = {280, 150, 290, 170};
  // Left 280-300=-20 and right 290-300=-10 are rewritten, while top and bottom keep 32001 and
  // 32000.
  GRUnanchorRect(&anchored, &moved, &frame);
  EXPECT_EQ(anchored, (PLRect{-20, 32001, -10, 32000}));
  EXPECT_EQ(GRAnchorRect(nullptr, &anchored, &frame), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST(RectArithmetic, SnappingToTheGrid) {
  const PLPoint origin = {3, 5};
  const struct {
    const char *what;
    int32_t flags;
    const PLPoint *origin;
    int32_t gridX, gridY;
    PLPoint point, snapped;
  } cases[] = {
      {"nearest", 1, nullptr, 10, 10, {14, -16}, {10, -20}},
      {"towards the origin", 0, nullptr, 10, 10, {14, -16}, {10, -10}},
      {"half way rounds out", 1, nullptr, 10, 10, {15, -15}, {20, -20}},
      {"on a line", 1, nullptr, 8, 8, {16, -24}, {16, -24}},
      {"an origin", 0, &origin, 10, 4, {17, 2}, {13, 5}},
      {"an origin, nearest", 1, &origin, 10, 4, {17, 2}, {13, 1}},
      {"a step of 0 leaves x", 1, nullptr, 0, 10, {14, -16}, {14, -20}},
      {"a step of 0 leaves y", 0, nullptr, 10, 0, {14, -16}, {10, -16}},
      {"both 0", 1, &origin, 0, 0, {-7, 9}, {-7, 9}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    PLPoint p = c.point;
    ASSERT_EQ(GRSnapToGrid(c.flags, c.origin, c.gridX, c.gridY, &p, nullptr), 0);
    EXPECT_EQ(p, c.snapped);
    PLPoint q = c.point, delta = {99, 99};
    // With a delta pointer the point stays and the move is written to the delta.
    ASSERT_EQ(GRSnapToGrid(c.flags, c.origin, c.gridX, c.gridY, &q, &delta), 0);
    EXPECT_EQ(q, c.point);
    EXPECT_EQ(delta, (PLPoint{c.snapped.x - c.point.x, c.snapped.y - c.point.y}));
  }
  EXPECT_EQ(GRSnapToGrid(0, nullptr, 10, 10, nullptr, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST(RectArithmetic, CentringRectsInAFrame) {
  const PLRect frame = {10, 20, 111, 70};   // 101 x 50
  const PLRect rect = {500, 500, 520, 530}; // 20 x 30
  const struct {
    int32_t flags, dx, dy;
    PLRect out;
  } cases[] = {
      {0, 0, 0, {50, 30, 70, 60}}, {1, 0, 0, {50, 20, 70, 50}},  {2, 0, 0, {10, 30, 30, 60}},
      {3, 0, 0, {10, 20, 30, 50}}, {0, -5, 7, {45, 37, 65, 67}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    PLRect out = {};
    ASSERT_EQ(GRCentreRect(&rect, &out, &frame, c.flags, c.dx, c.dy), 0);
    EXPECT_EQ(out, c.out);
  }
  // A rect larger than the frame sticks out evenly (half the difference
  // rounded towards zero).
  const PLRect big = {0, 0, 111, 60};
  PLRect out = {};
  GRCentreRect(&big, &out, &frame, 0, 0, 0);
  EXPECT_EQ(out, (PLRect{5, 15, 116, 75}));
}

TEST(RectArithmetic, CornersPointsAndContainment) {
  const PLRect r = {1, 2, 30, 40};
  PLPoint p = {};
  const struct {
    int32_t flags;
    PLPoint corner;
  } corners[] = {{1, {1, 2}}, {0, {30, 40}}, {5, {-1, -2}}, {4, {-30, -40}}};
  for (const auto &c : corners) {
    SCOPED_TRACE(c.flags);
    ASSERT_EQ(GRRectCornerToPoint(c.flags, &r, &p), 0);
    EXPECT_EQ(p, c.corner);
    PLRect back = r;
    ASSERT_EQ(GRPointToRectCorner(c.flags, &c.corner, &back), 0);
    EXPECT_EQ(back, r);
  }
  PLRect q = r;
  const PLPoint far = {-3, -4};
  // Flag 4 sets the bottom-right from the negated point.
  GRPointToRectCorner(4, &far, &q);
  EXPECT_EQ(q, (PLRect{1, 2, 3, 4}));

  // p still holds {-30,-40} from the last corner case.
  GRAddPoint(5, -6, &p);
  EXPECT_EQ(p, (PLPoint{-25, -46}));
  GRSubPoint(5, -6, &p);
  EXPECT_EQ(p, (PLPoint{-30, -40}));

  PLRect made = {};
  // The points are ordered, so the smaller coordinates become left and top.
  GRSetRectFromPoints(&made, 9, -1, 3, 7);
  EXPECT_EQ(made, (PLRect{3, -1, 9, 7}));
  const GRMacRect mac = {2, 1, 40, 30};
  // The Mac rect is ordered top, left, bottom, right.
  GRRectFromMacRect(&made, &mac);
  EXPECT_EQ(made, r);

  const struct {
    const PLRect *outer, *inner;
    int32_t result;
  } contains[] = {
      {&r, &r, 1},
      {&r, nullptr, 1},
      {nullptr, &r, 0},
  };
  for (const auto &c : contains)
    EXPECT_EQ(GRRectContainsRect(c.outer, c.inner), c.result);
  const PLRect inside = {2, 3, 29, 39}, across = {0, 3, 29, 39}, below = {2, 3, 29, 41};
  EXPECT_EQ(GRRectContainsRect(&r, &inside), 1);
  EXPECT_EQ(GRRectContainsRect(&r, &across), 0);
  EXPECT_EQ(GRRectContainsRect(&r, &below), 0);
}

// A port on a 64 x 48 window of its own.
class Clipping : public WindowLayer {
protected:
  void SetUp() override {
    WindowLayer::SetUp();
    const PLWindowClass plain = {"ClipTest", nullptr};
    ASSERT_EQ(PLRegisterClass(&plain), 0);
    window = PLCreateWindowEx(0, "ClipTest", "", PL_WS_POPUP | PL_WS_VISIBLE, 0, 0, 64, 48, nullptr, nullptr, nullptr);
    APPRecord *app = APPGetRecord();
    app->port.window = window;
    app->port.dc = PLGetDC(window);
  }
  void TearDown() override {
    PLReleaseDC(window, APPGetRecord()->port.dc);
    WindowLayer::TearDown();
  }
  // The port's device context, set into the application record by SetUp.
  static PLDC Port() { return APPGetRecord()->port.dc; }
  // The clip's box, or an empty rect marked -1 when there is no clip.
  static PLRect ClipBox() {
    PLObject r = PLCreateRectRgn(0, 0, 0, 0);
    PLRect box = {-1, -1, -1, -1};
    // A result other than 1 means no clip, which leaves the -1 marker rect.
    if (PLGetClipRgn(Port(), r) == 1) PLGetRgnBox(r, &box);
    PLDeleteObject(r);
    return box;
  }
  static PLPoint Origin() {
    PLPoint p = {0, 0};
    PLGetWindowOrgEx(Port(), &p);
    return p;
  }
  static PLPoint BrushOrigin() {
    PLPoint p = {0, 0};
    // Setting the brush origin hands back the old one, so it is set to 0 and then put straight
    // back.
    PLSetBrushOrgEx(Port(), 0, 0, &p);
    PLSetBrushOrgEx(Port(), p.x, p.y, nullptr);
    return p;
  }
  PLWindow window = nullptr;
};

TEST_F(Clipping, NewRegionsAndGrowing) {
  const PLRect r = {2, 3, 6, 8};
  PLRect box = {};
  PLObject empty = GRNewRectRgn(nullptr), all = GRNewRectRgn(GR_EVERYTHING), some = GRNewRectRgn(&r);
  EXPECT_EQ(GRIsRgnEmpty(empty), 1);
  PLGetRgnBox(all, &box);
  // GR_EVERYTHING spans -32766 to 32766 on both axes.
  EXPECT_EQ(box, (PLRect{-32766, -32766, 32766, 32766}));
  EXPECT_EQ(GRIsRgnEmpty(some), 0);
  PLObject copy = GRCopyRgn(some);
  EXPECT_TRUE(PLEqualRgn(copy, some));
  // Growing by 1, 2 adds the four shifted copies: a plus shape, no corners.
  ASSERT_EQ(GRGrowRgn(copy, 1, 2), 0);
  PLGetRgnBox(copy, &box);
  EXPECT_EQ(box, (PLRect{1, 1, 7, 10}));
  EXPECT_FALSE(PLPtInRegion(copy, 1, 1));
  EXPECT_TRUE(PLPtInRegion(copy, 1, 3));
  EXPECT_TRUE(PLPtInRegion(copy, 2, 1));
  GRSetRectRgn(copy, nullptr);
  EXPECT_EQ(GRIsRgnEmpty(copy), 1);
  // A null region counts as empty.
  EXPECT_EQ(GRIsRgnEmpty(nullptr), 1);
  for (PLObject o : {empty, all, some, copy})
    PLDeleteObject(o);
}

TEST_F(Clipping, RemovingTheClipAndRestoringItPutsThePortBack) {
  const PLRect r = {4, 5, 20, 30};
  GRClipToRect(&r);
  PLSetWindowOrgEx(Port(), 3, 4, nullptr);
  PLSetBrushOrgEx(Port(), 5, 6, nullptr);
  const int32_t live = PLLiveObjects();

  GRClipSave save;
  // GR_NO_REGION with flags 0 removes the clip; state 1 records that a clip was there, and both
  // origins read 0.
  ASSERT_EQ(GRSetClipRect(&save, GR_ORIGIN_WINDOW, GR_NO_REGION, nullptr, 0), 0);
  EXPECT_EQ(save.state, 1);
  EXPECT_EQ(ClipBox(), (PLRect{-1, -1, -1, -1}));
  EXPECT_EQ(Origin(), (PLPoint{0, 0}));
  EXPECT_EQ(BrushOrigin(), (PLPoint{0, 0}));

  // Changing it from the same record starts from the saved clip again.
  const PLRect inner = {0, 0, 10, 10};
  // The saved clip r meets inner, giving {4,5,10,10}.
  ASSERT_EQ(GRChangeClipRect(&save, GR_ORIGIN_ZERO, nullptr, &inner, GR_CLIP_INTERSECT), 0);
  EXPECT_EQ(ClipBox(), (PLRect{4, 5, 10, 10}));

  // Restoring brings back clip, window origin and brush origin, frees the saved region and leaves
  // the live object count as it was.
  ASSERT_EQ(GRRestoreClip(&save), 0);
  EXPECT_EQ(ClipBox(), r);
  EXPECT_EQ(Origin(), (PLPoint{3, 4}));
  EXPECT_EQ(BrushOrigin(), (PLPoint{5, 6}));
  EXPECT_EQ(save.region, nullptr);
  EXPECT_EQ(PLLiveObjects(), live);

  // A port without a clip gets none back.
  GRSetClipRgn(nullptr);
  // State 0 records that there was no clip, so restoring removes the one set here.
  ASSERT_EQ(GRSetClipRect(&save, GR_ORIGIN_ZERO, nullptr, &inner, 0), 0);
  EXPECT_EQ(save.state, 0);
  EXPECT_EQ(ClipBox(), inner);
  GRRestoreClip(&save);
  EXPECT_EQ(ClipBox(), (PLRect{-1, -1, -1, -1}));
  EXPECT_EQ(PLLiveObjects(), live);
}

TEST_F(Clipping, SimpleFormFlags) {
  const PLRect current = {0, 0, 30, 30};
  const PLRect rect = {10, 10, 40, 40};
  const PLRect regionRect = {0, 0, 20, 20};
  const PLPoint point = {5, 6};
  const struct {
    const char *what;
    intptr_t origin;
    bool region;
    bool rect;
    int32_t flags;
    PLRect clip;
    PLPoint origin2;
  } cases[] = {
      {"rect replaces", GR_ORIGIN_ZERO, false, true, 0, {10, 10, 40, 40}, {0, 0}},
      {"rect meets the clip", GR_ORIGIN_ZERO, false, true, GR_CLIP_INTERSECT, {10, 10, 30, 30}, {0, 0}},
      {"rect moved by the point", intptr_t(&point), false, true, GR_CLIP_RECT_OFFSET, {15, 16, 45, 46}, {5, 6}},
      {"rect in window co-ordinates", GR_ORIGIN_WINDOW, false, true, GR_CLIP_RECT_WINDOW, {8, 7, 38, 37}, {2, 3}},
      {"region and rect meet", GR_ORIGIN_ZERO, true, true, 0, {10, 10, 20, 20}, {0, 0}},
      {"region moved by the point", intptr_t(&point), true, false, GR_CLIP_REGION_OFFSET, {5, 6, 25, 26}, {5, 6}},
      {"region in window co-ordinates", GR_ORIGIN_ZERO, true, false, GR_CLIP_REGION_WINDOW, {-2, -3, 18, 17}, {0, 0}},
      {"window origin added", intptr_t(&point), false, true, GR_CLIP_ADD_ORIGIN, {10, 10, 40, 40}, {7, 9}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    GRClipToRect(&current);
    PLSetWindowOrgEx(Port(), 2, 3, nullptr);
    PLObject region = GRNewRectRgn(&regionRect);
    GRClipSave save;
    ASSERT_EQ(GRSetClipRect(&save, c.origin, c.region ? region : nullptr, c.rect ? &rect : nullptr, c.flags), 0);
    EXPECT_EQ(ClipBox(), c.clip);
    EXPECT_EQ(Origin(), c.origin2);
    // The brush origin follows the window origin taken modulo 8.
    EXPECT_EQ(BrushOrigin(), (PLPoint{c.origin2.x & 7, c.origin2.y & 7}));
    GRRestoreClip(&save);
    EXPECT_EQ(ClipBox(), current);
    EXPECT_EQ(Origin(), (PLPoint{2, 3}));
    PLDeleteObject(region);
  }
}

TEST_F(Clipping, ExtendedFormFlags) {
  const PLRect current = {0, 0, 30, 30};
  const PLRect rect = {10, 10, 40, 40};
  const PLPoint point = {5, 6};
  const struct {
    const char *what;
    intptr_t origin;
    const PLRect *rect;
    int32_t flags;
    PLRect clip;
    PLPoint origin2;
  } cases[] = {
      {"rect met with the clip", GR_ORIGIN_ZERO, &rect, GR_XCLIP_INTERSECT, {10, 10, 30, 30}, {0, 0}},
      {"rect less the point", intptr_t(&point), &rect, GR_XCLIP_RECT_OFFSET, {5, 4, 35, 34}, {5, 6}},
      {"rect less the window origin wins",
       intptr_t(&point),
       &rect,
       GR_XCLIP_RECT_OFFSET | GR_XCLIP_RECT_WINDOW,
       {8, 7, 38, 37},
       {5, 6}},
      {"everything met with the clip", GR_ORIGIN_ZERO, GR_EVERYTHING, GR_XCLIP_INTERSECT, current, {0, 0}},
      {"origin from the rect", GR_ORIGIN_RECT, &rect, GR_XCLIP_INTERSECT, {10, 10, 30, 30}, {-10, -10}},
      {"origin kept in the record", GR_ORIGIN_SAVED, &rect, GR_XCLIP_INTERSECT, {10, 10, 30, 30}, {2, 3}},
      {"clipped away", intptr_t(&point), &rect, GR_XCLIP_NOTHING, {-32766, -32766, -32765, -32765}, {0, 0}},
      {"window origin added",
       intptr_t(&point),
       &rect,
       GR_XCLIP_INTERSECT | GR_XCLIP_ADD_ORIGIN,
       {10, 10, 30, 30},
       {7, 9}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    GRClipToRect(&current);
    PLSetWindowOrgEx(Port(), 2, 3, nullptr);
    GRClipSave save;
    ASSERT_EQ(GRSetClipRect(&save, c.origin, nullptr, c.rect, c.flags), 0);
    EXPECT_EQ(ClipBox(), c.clip);
    EXPECT_EQ(Origin(), c.origin2);
    GRRestoreClip(&save);
    EXPECT_EQ(ClipBox(), current);
    EXPECT_EQ(Origin(), (PLPoint{2, 3}));
  }
  // Without a clip before, intersecting adds nothing; with nothing built no
  // clip is selected.
  GRSetClipRgn(nullptr);
  GRClipSave save;
  // Without an earlier clip, intersecting just sets the rect as the clip.
  GRSetClipRect(&save, GR_ORIGIN_ZERO, nullptr, &rect, GR_XCLIP_INTERSECT);
  EXPECT_EQ(ClipBox(), rect);
  GRRestoreClip(&save);
  // A null rect builds nothing, so no clip is selected.
  GRSetClipRect(&save, GR_ORIGIN_ZERO, nullptr, nullptr, GR_XCLIP_INTERSECT);
  EXPECT_EQ(ClipBox(), (PLRect{-1, -1, -1, -1}));
  GRRestoreClip(&save);
}

TEST_F(Clipping, OffsetsAndShiftsMoveTheClip) {
  const PLRect r = {10, 10, 20, 20};
  GRClipToRect(&r);
  PLSetWindowOrgEx(Port(), 4, 2, nullptr);
  const PLPoint by = {3, -1};
  // GROffsetClip moves only the clip and leaves the origin.
  ASSERT_EQ(GROffsetClip(&by), 0);
  EXPECT_EQ(ClipBox(), (PLRect{13, 9, 23, 19}));
  EXPECT_EQ(Origin(), (PLPoint{4, 2}));
  // A null offset moves the clip by minus the window origin {4,2}.
  GROffsetClip(nullptr);
  EXPECT_EQ(ClipBox(), (PLRect{9, 7, 19, 17}));

  GRClipSave save;
  GRSaveClip(&save);
  // Shifting adds 2,5 to the window origin and to the clip, and sets the brush origin to 2,5.
  ASSERT_EQ(GRShiftOrigin(&save, 2, 5, 0), 0);
  EXPECT_EQ(ClipBox(), (PLRect{11, 12, 21, 22}));
  EXPECT_EQ(Origin(), (PLPoint{6, 7}));
  EXPECT_EQ(BrushOrigin(), (PLPoint{2, 5}));
  // Flag 128 moves the origin by 1,1 but leaves the clip.
  GRShiftOrigin(&save, 1, 1, 128);
  EXPECT_EQ(ClipBox(), (PLRect{11, 12, 21, 22}));
  EXPECT_EQ(Origin(), (PLPoint{7, 8}));
  // Deleting the save frees its region.
  GRDeleteClipSave(&save);
  EXPECT_EQ(save.region, nullptr);
}

TEST_F(Clipping, ClipQueriesAndIntersections) {
  const PLRect r = {10, 10, 20, 20}, apart = {30, 30, 40, 40}, across = {15, 0, 25, 12};
  PLObject out = PLCreateRectRgn(0, 0, 1, 1);
  // No clip: nothing intersects, and GRGetClip gives an empty region.
  EXPECT_EQ(GRClipIntersectsRect(nullptr, &r, out), 0);
  PLObject region = GRNewRectRgn(&r);
  EXPECT_EQ(GRClipIntersectsRgn(nullptr, region, nullptr), 0);
  PLRect bounds = {1, 1, 1, 1};
  // With no clip GRGetClip still returns 1 and makes out empty.
  EXPECT_EQ(GRGetClip(nullptr, &bounds, out), 1);
  EXPECT_EQ(GRIsRgnEmpty(out), 1);

  GRClipToRect(&r);
  EXPECT_EQ(GRClipIntersectsRect(nullptr, &apart, out), 0);
  EXPECT_EQ(GRClipIntersectsRect(nullptr, &across, out), 1);
  PLRect box = {};
  PLGetRgnBox(out, &box);
  // The intersection of r and across is written to out.
  EXPECT_EQ(box, (PLRect{15, 10, 20, 12}));
  EXPECT_EQ(GRGetClip(nullptr, &bounds, nullptr), 1);
  // bounds gets the clip's box.
  EXPECT_EQ(bounds, r);
  PLDeleteObject(out);
  PLDeleteObject(region);
}

TEST_F(Clipping, PaintingIsReadFromThePaintingFlag) {
  APPRecord *app = APPGetRecord();
  const struct {
    uint32_t state;
    int32_t painting;
  } cases[] = {{0, 0}, {APP_STATE_PAINTING, 1}, {APP_STATE_INACTIVE, 0}, {APP_STATE_PAINTING | APP_STATE_INACTIVE, 1}};
  for (const auto &c : cases) {
    app->state = c.state;
    EXPECT_EQ(GRIsPainting(), c.painting) << c.state;
  }
  app->state = 0;
}

TEST_F(Clipping, UpdateRegionsComeFromThePaintWhilePainting) {
  APPRecord *app = APPGetRecord();
  app->frame = window;
  PLValidateRect(window, nullptr);
  const PLRect part = {1, 2, 11, 12};
  // Mode 1 invalidates; a null window in GRGetUpdateRect means the frame.
  ASSERT_EQ(GRInvalRect(window, &part, 1), 1);
  PLRect got = {};
  EXPECT_EQ(GRGetUpdateRect(nullptr, &got), 1); // the frame
  EXPECT_EQ(got, part);

  // While painting, what was kept when the paint began: its rect, and the
  // update region as it stood.
  const PLRect painted = {5, 5, 6, 6}, saved = {2, 3, 4, 9};
  app->updateRegion = GRNewRectRgn(&saved);
  app->paintRect = painted;
  app->state = APP_STATE_PAINTING;
  // While painting, the rect and region come from the application record, not from the window.
  EXPECT_EQ(GRGetUpdateRect(window, &got), 1);
  EXPECT_EQ(got, painted);
  PLObject during = PLCreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GRGetUpdateRgn(window, during), 1);
  PLGetRgnBox(during, &got);
  EXPECT_EQ(got, saved);
  PLDeleteObject(during);
  app->state = 0;
  PLDeleteObject(app->updateRegion);
  app->updateRegion = nullptr;

  // Validating in local co-ordinates takes the window origin off.
  PLSetWindowOrgEx(Port(), 10, 10, nullptr);
  const PLRect local = {11, 12, 21, 22};
  // Mode 4 validates after taking off origin 10,10: {1,2,11,12} is exactly part, so nothing is
  // left to update.
  EXPECT_EQ(GRInvalRect(nullptr, &local, 4), 1);
  GRGetUpdateRect(window, &got);
  EXPECT_EQ(got, (PLRect{0, 0, 0, 0}));
  // A null rect invalidates the whole 64 x 48 client area.
  EXPECT_EQ(GRInvalRect(nullptr, nullptr, 1), 1);
  GRGetUpdateRect(window, &got);
  EXPECT_EQ(got, (PLRect{0, 0, 64, 48}));

  app->frame = nullptr;
  PLObject region = PLCreateRectRgn(1, 1, 2, 2);
  // With no frame a null window has no update region, and out is emptied.
  EXPECT_EQ(GRGetUpdateRgn(nullptr, region), 0);
  EXPECT_EQ(GRIsRgnEmpty(region), 1);
  EXPECT_EQ(GRGetDrawableRgn(nullptr, region), 0);
  EXPECT_EQ(GRGetDrawableRgn(window, region), 1);
  PLRect box = {};
  PLGetRgnBox(region, &box);
  EXPECT_EQ(box, (PLRect{0, 0, 64, 48}));
  PLDeleteObject(region);
}

TEST_F(Clipping, SwitchingPortsWithAClipPutsBothPortsBack) {
  PLWindow other =
      PLCreateWindowEx(0, "ClipTest", "", PL_WS_POPUP | PL_WS_VISIBLE, 0, 0, 32, 32, nullptr, nullptr, nullptr);
  const PLRect r = {1, 1, 9, 9};
  GRClipToRect(&r);
  PLSetWindowOrgEx(Port(), 1, 2, nullptr);
  const PLDC first = Port();
  const int32_t live = PLLiveObjects();
  GRSetDCCounter(0);

  // Fields are a null region, state 0 and window origin {3,3}.
  GRClipSave clip = {nullptr, 0, {3, 3}, {0, 0}}; // no clip, origin 3, 3
  GRPortClipSave save;
  ASSERT_EQ(GRSetPortWithClip(&save, other, &clip), 0);
  EXPECT_EQ(APPGetRecord()->port.window, other);
  EXPECT_EQ(Origin(), (PLPoint{3, 3}));
  EXPECT_EQ(ClipBox(), (PLRect{-1, -1, -1, -1}));
  ASSERT_EQ(GRRestorePortClip(&save), 0);
  EXPECT_EQ(Port(), first);
  EXPECT_EQ(APPGetRecord()->port.window, window);
  EXPECT_EQ(ClipBox(), r);
  EXPECT_EQ(Origin(), (PLPoint{1, 2}));
  // The DC counter is back at 0, so the other window's context was released.
  EXPECT_EQ(GRGetDCCounter(), 0);
  EXPECT_EQ(PLLiveObjects(), live);

  // Saving and restoring without a switch leaves it all too.
  ASSERT_EQ(GRSavePortClip(&save), 0);
  GRClipToRect(nullptr);
  PLSetWindowOrgEx(Port(), 9, 9, nullptr);
  GRRestorePortClip(&save);
  EXPECT_EQ(Port(), first);
  EXPECT_EQ(ClipBox(), r);
  EXPECT_EQ(Origin(), (PLPoint{1, 2}));
  EXPECT_EQ(PLLiveObjects(), live);
}

TEST_F(Clipping, MouseAndFocusFrame) {
  const PLWindowClass child = {"ClipChild", nullptr};
  ASSERT_EQ(PLRegisterClass(&child), 0);
  PLMoveWindow(window, 100, 50, 64, 48, false);
  PLSetCursorPos(110, 57);
  PLSetWindowOrgEx(Port(), 3, 4, nullptr);
  PLPoint at = {};
  ASSERT_EQ(GRGetMouse(&at), 0);
  // Cursor 110,57 is 10,7 in the client area, and origin 3,4 makes it 13,11.
  EXPECT_EQ(at, (PLPoint{13, 11}));
  PLSetWindowOrgEx(Port(), 0, 0, nullptr);

  PLWindow control =
      PLCreateWindowEx(0, "ClipChild", "", PL_WS_CHILD | PL_WS_VISIBLE, 20, 15, 10, 8, window, nullptr, nullptr);
  PLRect r = {};
  // A child's rect is given in its parent's coordinates, and the parent is returned; a top-level
  // window gets null.
  EXPECT_EQ(GRGetChildRect(control, &r), window);
  EXPECT_EQ(r, (PLRect{20, 15, 30, 23}));
  EXPECT_EQ(GRGetChildRect(window, &r), nullptr);

  GRSetPenCounter(0);
  GRSetDCCounter(0);
  // Every pen and DC taken is released again.
  ASSERT_EQ(GRDrawFocusFrame(control), 0);
  EXPECT_EQ(GRGetPenCounter(), 0);
  EXPECT_EQ(GRGetDCCounter(), 0);
  // A band 3 pixels wide from 4 pixels outside the child inwards.
  for (int32_t x = 14; x < 36; ++x) {
    // The child spans x 20 to 30, so the band runs from 16 to 34, and its black part is 16 to 18
    // and 31 to 33, each 3 wide.
    const bool band = x >= 16 && x < 34 && (x < 19 || x >= 31);
    EXPECT_EQ(PLSurfacePixel(window, x, 19), band ? 0x000000u : 0xFFFFFFu) << x;
  }
  // Four rows above the child's top 15 is black, while row 14, one above, stays white.
  EXPECT_EQ(PLSurfacePixel(window, 20, 11), 0x000000u);
  EXPECT_EQ(PLSurfacePixel(window, 20, 14), 0xFFFFFFu);
}

TEST_F(Clipping, ScrollBarsAreMadeOnlyWhenAskedFor) {
  APPGetRecord()->instance = PLProgramInstance();
  const PLRect r = {10, 20, 26, 120};
  // Flags 0 makes no bar.
  EXPECT_EQ(GRNewScrollBar(window, 0, &r, 0, 0, 1, 1, 5, 0, 10, 0, 7), nullptr);
  const struct {
    int32_t flags, visible, enabled, value, minimum, maximum;
    uint32_t style;
    int32_t shownValue; // the value kept inside the range
  } cases[] = {
      {1, 1, 1, 5, 0, 10, PL_WS_CHILD | PL_WS_VISIBLE, 5},
      {1 | GR_SCROLL_VERTICAL, 0, 0, 50, -20, 20, PL_WS_CHILD | PL_WS_DISABLED | PL_SBS_VERT, 20},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    // Visible 0 leaves out WS_VISIBLE, enabled 0 adds WS_DISABLED, the vertical flag adds
    // SBS_VERT, and value 50 is kept at the maximum 20.
    PLWindow bar = GRNewScrollBar(window, c.flags, &r, 0, 0, c.visible, c.enabled, c.value, c.minimum, c.maximum, 0, 7);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(PLGetParent(bar), window);
    EXPECT_EQ(uint32_t(PLGetWindowLongPtr(bar, PL_GWL_STYLE)), c.style);
    EXPECT_EQ(PLGetWindowLongPtr(bar, PL_GWLP_ID), 7);
    EXPECT_EQ(PLScrollRedraws(bar), 0);
    PLRect at = {};
    EXPECT_EQ(GRGetChildRect(bar, &at), window);
    EXPECT_EQ(at, r);
    int32_t value = 0, minimum = 0, maximum = 0;
    EXPECT_EQ(GRGetScrollBar(bar, &value, &minimum, &maximum), 0);
    EXPECT_EQ(value, c.shownValue);
    EXPECT_EQ(minimum, c.minimum);
    EXPECT_EQ(maximum, c.maximum);
    EXPECT_EQ(GRGetScrollBar(bar, nullptr, nullptr, nullptr), 0);
  }
}

TEST_F(Clipping, TheGrowIconFillsTheBottomRightCorner) {
  const int32_t live = PLLiveObjects();
  ASSERT_EQ(WPUDrawGrowIcon(nullptr), 0); // the port window: 64 x 48
  for (int32_t y = 30; y < 48; ++y)
    for (int32_t x = 46; x < 64; ++x) {
      PLColorRef want = 0xFFFFFF;
      // Only the 16 x 16 corner from 48,32 is painted: light grey with dark diagonals where x+y,
      // counted from that corner, is at least 15 and leaves 3 when divided by 4.
      if (x >= 48 && y >= 32) {
        const int32_t sum = (x - 48) + (y - 32);
        want = sum >= 15 && sum % 4 == 3 ? 0x808080 : 0xC0C0C0;
      }
      ASSERT_EQ(PLSurfacePixel(window, x, y), want) << x << "," << y;
    }
  EXPECT_EQ(PLLiveObjects(), live);
  APPGetRecord()->port.window = nullptr;
  // With no port window the call fails.
  EXPECT_EQ(WPUDrawGrowIcon(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  APPGetRecord()->port.window = window;
}
