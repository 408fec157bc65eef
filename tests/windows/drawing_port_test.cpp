/*
 * Tests the drawing port kept in the application record: switching and restoring its window and
 * device context, mapping transfer modes to raster modes, built-in and caller-given fill patterns,
 * pen and brush sets, frames, dotted lines, greying and colour settings. The fixture gives each
 * test a port on its own window and a second window to switch to. It zeroes the font, DC, saved-DC
 * and pen counters, so a test can check that every acquisition is paired with a release. Pixels
 * are read back from the window surface and compared with values worked out from the pattern rows.
 */
#include "toolkit/windows/drawing_port.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "tests/windows/window_events.h"
#include "tests/windows/window_layer.h"
#include "toolkit/foundation/memory.h"
#include "toolkit/windows/doc_windows.h"

// A port on a 64 x 32 white window of its own, counters at zero.
class DrawingPort : public WindowLayer {
protected:
  // The counters start at zero here so that each test's counter checks measure only its own calls.
  void SetUp() override {
    WindowLayer::SetUp();
    const PLWindowClass plain = {"PortTest", nullptr};
    // A failed registration stops the test before any window is made from the class.
    ASSERT_EQ(PLRegisterClass(&plain), 0);
    window = NewWindow();
    // The second window serves only as a target for port switches.
    other = NewWindow();
    APPRecord *app = APPGetRecord();
    app->port.window = window;
    // TearDown releases whatever DC the port holds against window, so a test that moves the port
    // must put this DC back before it ends.
    app->port.dc = PLGetDC(window);
    GRSetFontCounter(0);
    GRSetDCCounter(0);
    GRSetSaveDCCounter(0);
    GRSetPenCounter(0);
  }
  void TearDown() override {
    PLReleaseDC(window, APPGetRecord()->port.dc);
    WindowLayer::TearDown();
  }
  // Each window is a visible 64 x 32 popup at the screen origin, so window pixel coordinates match
  // drawing coordinates.
  static PLWindow NewWindow() {
    return PLCreateWindowEx(0, "PortTest", "", PL_WS_POPUP | PL_WS_VISIBLE, 0, 0, 64, 32, nullptr, nullptr, nullptr);
  }
  static PLDC Port() { return APPGetRecord()->port.dc; }
  PLColorRef Pixel(int32_t x, int32_t y) const { return PLSurfacePixel(window, x, y); }
  // The black pixels inside the box.
  std::set<std::pair<int32_t, int32_t>> Black(int32_t width, int32_t height) const {
    // The box is scanned from the origin, and the set makes the comparison independent of scan
    // order.
    std::set<std::pair<int32_t, int32_t>> out;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        if (Pixel(x, y) == 0x000000) out.insert({x, y});
    return out;
  }

  PLWindow window = nullptr;
  PLWindow other = nullptr;
};

// The built-in patterns, written out as the rows' low bytes.
static const uint8_t kPatternRows[5][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22},
    {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA}, {0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
};

// A one-bit pattern paints its 1 bits in the background colour and its 0
// bits in the text colour; the leftmost pixel is the row's high bit.
static PLColorRef PatternPixel(const uint8_t rows[8], int32_t x, int32_t y, PLColorRef back, PLColorRef text) {
  // The column picks a bit from the high end: x = 9 gives 9 & 7 = 1 and mask 0x80 >> 1 = 0x40.
  // Rows repeat every 8, so y = 10 reads rows[2].
  return (rows[y & 7] & (0x80 >> (x & 7))) ? back : text;
}

TEST_F(DrawingPort, SwitchingThePortAndBackLeavesItAsItWasAndTheCountersAtZero) {
  const PLDC first = Port();
  // owned starts at 7 so the test can see the switch overwrite it.
  GRPortSave save = {nullptr, nullptr, 7};
  ASSERT_EQ(GRSetPortWindow(other, &save), 0);
  EXPECT_EQ(save.window, window);
  EXPECT_EQ(save.dc, first);
  // The switch took a fresh DC for other and saved one level, so the record owns that DC and both
  // counters read 1.
  EXPECT_EQ(save.owned, 1);
  EXPECT_EQ(APPGetRecord()->port.window, other);
  EXPECT_NE(Port(), first);
  EXPECT_EQ(GRGetDCCounter(), 1);
  EXPECT_EQ(GRGetSaveDCCounter(), 1);

  // Nested: the current window again changes nothing and owns nothing.
  GRPortSave inner = {nullptr, nullptr, 7};
  const PLDC second = Port();
  ASSERT_EQ(GRSetPortWindow(other, &inner), 0);
  EXPECT_EQ(inner.owned, 0);
  EXPECT_EQ(Port(), second);
  // Restoring a record that owns nothing must leave the DC and the DC counter as they are.
  EXPECT_EQ(GRRestorePort(&inner), 0);
  EXPECT_EQ(Port(), second);
  EXPECT_EQ(GRGetDCCounter(), 1);

  // Restoring the outer record releases the DC it owns and brings back the first window and DC, so
  // both counters return to zero.
  ASSERT_EQ(GRRestorePort(&save), 0);
  EXPECT_EQ(APPGetRecord()->port.window, window);
  EXPECT_EQ(Port(), first);
  EXPECT_EQ(GRGetDCCounter(), 0);
  EXPECT_EQ(GRGetSaveDCCounter(), 0);
  EXPECT_EQ(PLReleaseDC(other, second), PL_ERROR_INVALID_HANDLE); // given back already

  // GRSavePort answers the new depth; GRGetPort leaves the owned word.
  GRPortSave kept = {nullptr, nullptr, 5};
  // Each save raises the depth, first to 1 and then to 2, and the saved-DC counter follows it.
  EXPECT_EQ(GRSavePort(&kept), 1);
  EXPECT_EQ(GRSavePort(&kept), 2);
  EXPECT_EQ(kept.owned, 5);
  EXPECT_EQ(GRGetSaveDCCounter(), 2);
  // The test expects this call to leave the port's DC at first.
  EXPECT_EQ(GRSetPortWindowDC(other, nullptr), 0);
  EXPECT_EQ(Port(), first);
  // GRSetPort takes the window back from kept, which the two saves filled while window was
  // current.
  EXPECT_EQ(GRSetPort(&kept), 0);
  EXPECT_EQ(APPGetRecord()->port.window, window);
}

TEST_F(DrawingPort, SwitchingWithoutARecordCarriesTheOriginOver) {
  // The origin is set on the first DC only; the check below finds it on the DC made for other.
  PLSetWindowOrgEx(Port(), 5, -3, nullptr);
  const PLDC first = Port();
  ASSERT_EQ(GRSetPortWindow(other, nullptr), 0);
  EXPECT_EQ(APPGetRecord()->port.window, other);
  PLPoint origin = {0, 0};
  EXPECT_EQ(GRGetOrigin(&origin), 0);
  EXPECT_EQ(origin.x, 5);
  EXPECT_EQ(origin.y, -3);
  EXPECT_EQ(GRGetDCCounter(), 1); // nothing gives it back
  // No record owns the new DC, so the test releases it itself and puts first back for TearDown.
  PLReleaseDC(other, Port());
  APPGetRecord()->port.dc = first;
}

TEST_F(DrawingPort, TransferModesMapToRasterModes) {
  // The second eight entries repeat the first, so modes 8 to 15 act as 0 to 7.
  const int32_t expected[16] = {13, 15, 7, 9, 4, 2, 10, 8, 13, 15, 7, 9, 4, 2, 10, 8};
  int32_t before = PLGetROP2(Port());
  for (int32_t mode = 0; mode < 16; ++mode) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(GRTransferMode(mode), expected[mode]);
    // GRSetDrawMode answers the raster mode in force before it, so each step is checked against
    // what the previous step left.
    EXPECT_EQ(GRSetDrawMode(mode), before);
    before = PLGetROP2(Port());
    EXPECT_EQ(before, expected[mode]);
  }
  // 18 & 15 = 2, so the port gets expected[2]. The value returned is expected[15], the mode left
  // by the last loop step.
  EXPECT_EQ(GRSetDrawMode(16 + 2), expected[15]); // only the low four bits count
  EXPECT_EQ(PLGetROP2(Port()), PL_R2_XORPEN);
}

TEST_F(DrawingPort, BuiltInPatternsPaintTheirRows) {
  const PLColorRef back = 0x00FF00, text = 0x0000FF;
  // Distinct background and text colours show which bits of each row paint which colour.
  PLSetBkColor(Port(), back);
  PLSetTextColor(Port(), text);
  for (uintptr_t id = 0; id < 5; ++id) {
    SCOPED_TRACE(id);
    // Ids 0 to 4 give built-in rows, and only each row's low byte is compared with the table.
    const uint16_t *rows = GRGetPattern(id);
    for (int32_t y = 0; y < 8; ++y)
      EXPECT_EQ(rows[y] & 0xFF, kPatternRows[id][y]) << "row " << y;
    const PLRect r = {0, 0, 16, 16};
    // The 16 x 16 fill covers each 8 x 8 pattern cell twice in each direction, so the check also
    // shows the pattern repeating.
    ASSERT_EQ(GRFillRectPattern(&r, rows), 0);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x)
        ASSERT_EQ(Pixel(x, y), PatternPixel(kPatternRows[id], x, y, back, text)) << x << "," << y;
  }
  // Any other value is an address of rows, handed back as it is.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(GRGetPattern(7)), 7u);
  const uint16_t own[8] = {0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F};
  // own holds 16-bit rows like the built-ins, and its address comes back unchanged.
  EXPECT_EQ(GRGetPattern(reinterpret_cast<uintptr_t>(own)), own);
  // The fill leaves no object behind and the state as it was.
  const int32_t live = PLLiveObjects();
  const PLRect r = {0, 0, 8, 8};
  GRFillRectPattern(&r, own);
  EXPECT_EQ(PLLiveObjects(), live);
  EXPECT_EQ(PLGetBkColor(Port()), back);
  // A null rectangle is refused with the bad-argument error.
  EXPECT_EQ(GRFillRectPattern(nullptr, own), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(DrawingPort, PenSetsTakeTheirStartingPointAndThePenSpec) {
  const uint16_t rows[8] = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};
  // The first case carries width 9 in its spec but expects 1, because the spec's width counts only
  // with GR_PEN_WIDTH. Likewise its colour counts only with GR_PEN_COLOR.
  struct Case {
    const char *what;
    int32_t flags;
    GRPenSpec spec;
    int32_t width;
    uint32_t brushStyle;
    PLColorRef colour;
  } cases[] = {
      {"black", GR_PEN_FROM_BLACK, {9, 0, 0, 0x123456}, 1, PL_BS_SOLID, 0x000000},
      {"black, width", GR_PEN_FROM_BLACK | GR_PEN_WIDTH, {3, 0, 0, 0x123456}, 3, PL_BS_SOLID, 0x000000},
      {"black, colour", GR_PEN_FROM_BLACK | GR_PEN_COLOR, {3, 0, 0, 0x123456}, 1, PL_BS_SOLID, 0x123456},
      {"pattern id", GR_PEN_FROM_BLACK | GR_PEN_PATTERN_ID, {2, 0, 3, 0}, 1, PL_BS_PATTERN, 0x000000},
      {"pattern rows",
       GR_PEN_FROM_BLACK | GR_PEN_PATTERN_ROWS,
       {2, 0, reinterpret_cast<uintptr_t>(rows), 0},
       1,
       PL_BS_PATTERN,
       0x000000},
      // From the port: the stock black pen (width 1) and white brush.
      {"port", GR_PEN_FROM_PORT, {5, 0, 0, 0}, 1, PL_BS_SOLID, 0xFFFFFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t live = PLLiveObjects();
    GRPenState state = {};
    // Success answers 1 and raises the pen counter to 1. The new pen and brush are selected into
    // the port and also recorded in the app's port.
    ASSERT_EQ(GRSetPenBrush(&state, c.flags, &c.spec), 1);
    EXPECT_EQ(GRGetPenCounter(), 1);
    EXPECT_EQ(PLGetCurrentObject(Port(), PL_OBJ_PEN), state.pen);
    EXPECT_EQ(PLGetCurrentObject(Port(), PL_OBJ_BRUSH), state.brush);
    EXPECT_EQ(APPGetRecord()->port.pen, state.pen);
    EXPECT_EQ(APPGetRecord()->port.brush, state.brush);
    // A null argument makes GRGetPenWidth read the width of the port's current pen.
    EXPECT_EQ(GRGetPenWidth(nullptr), c.width);
    int32_t style = 0;
    PLGetObjectPen(state.pen, &style, nullptr, nullptr);
    // Every case yields a geometric pen with mitred joins and flat ends, whatever the flags.
    EXPECT_EQ(style, PL_PS_GEOMETRIC | PL_PS_JOIN_MITER | PL_PS_ENDCAP_FLAT);
    PLLogBrush brush = {};
    ASSERT_EQ(PLGetObjectBrush(state.brush, &brush), 1);
    EXPECT_EQ(brush.style, c.brushStyle);
    EXPECT_EQ(brush.color, c.colour);
    // A pattern brush keeps its pattern in state.pattern, while solid brushes leave it null.
    EXPECT_EQ(state.pattern != nullptr, c.brushStyle == PL_BS_PATTERN);

    // Deleting brings the counter back to 0 and the object count to its earlier value, and leaves
    // the stock black pen and black brush selected.
    EXPECT_EQ(GRDeletePenBrush(&state), 0);
    EXPECT_EQ(GRGetPenCounter(), 0);
    EXPECT_EQ(PLLiveObjects(), live);
    EXPECT_EQ(PLGetCurrentObject(Port(), PL_OBJ_PEN), PLGetStockObject(PL_BLACK_PEN));
    EXPECT_EQ(PLGetCurrentObject(Port(), PL_OBJ_BRUSH), PLGetStockObject(PL_BLACK_BRUSH));
    // The white brush is put back so that the "port" case, which takes its brush from the port,
    // finds a white one.
    PLSelectObject(Port(), PLGetStockObject(PL_WHITE_BRUSH));
  }
}

TEST_F(DrawingPort, ReMakingAPenSetFromItsOwnStateLeavesNothingBehind) {
  const int32_t live = PLLiveObjects();
  GRPenState state = {};
  // Width 4, pattern id 1 and the colour are each taken because their flags are set.
  const GRPenSpec wide = {4, 0, 1, 0x0000FF};
  ASSERT_EQ(GRSetPenBrush(&state, GR_PEN_FROM_BLACK | GR_PEN_WIDTH | GR_PEN_PATTERN_ID | GR_PEN_COLOR, &wide), 1);
  const int32_t withSet = PLLiveObjects();
  const PLObject firstPen = state.pen, firstBrush = state.brush;

  // Without a spec nothing happens at all.
  EXPECT_EQ(GRSetPenBrush(&state, GR_PEN_FROM_STATE, nullptr), 0);
  EXPECT_EQ(state.pen, firstPen);

  // The old pen and brush are selected while the new ones are made: they
  // must still go, not stay alive behind the new ones.
  const GRPenSpec colour = {0, 0, 0, 0x00FF00};
  // Only the colour changes here; the width and the pattern come from state.
  ASSERT_EQ(GRSetPenBrush(&state, GR_PEN_FROM_STATE | GR_PEN_COLOR, &colour), 1);
  // The live count matches the one after the first set, so the first pen and brush were deleted
  // once the new ones were in place.
  EXPECT_EQ(PLLiveObjects(), withSet);
  EXPECT_EQ(GRGetPenWidth(nullptr), 4); // the width the state had
  int32_t style = 0;
  // Querying the deleted pen and brush answers 0.
  EXPECT_EQ(PLGetObjectPen(firstPen, &style, nullptr, nullptr), 0);
  EXPECT_EQ(PLGetObjectBrush(firstBrush, nullptr), 0);
  PLLogBrush brush = {};
  PLGetObjectBrush(state.brush, &brush);
  EXPECT_EQ(brush.color, 0x00FF00u);
  EXPECT_EQ(brush.style, uint32_t(PL_BS_PATTERN)); // the pattern kept
  GRDeletePenBrush(&state);
  EXPECT_EQ(PLLiveObjects(), live);
  EXPECT_EQ(GRGetPenCounter(), 0);
}

TEST_F(DrawingPort, APenBlockPutsTheStateAndTheCountersBack) {
  PLSetBkColor(Port(), 0x112233);
  const PLObject pen = PLGetCurrentObject(Port(), PL_OBJ_PEN);
  const PLObject brush = PLGetCurrentObject(Port(), PL_OBJ_BRUSH);
  const int32_t live = PLLiveObjects();
  GRPenBlock block;
  const GRPenSpec xorMode = {2, 10, 0, 0};
  // Mode 10 maps through the transfer table to the XOR raster mode, as the next check shows.
  ASSERT_EQ(GRPenBegin(&block, GR_PEN_FROM_BLACK | GR_PEN_MODE, &xorMode), 1);
  EXPECT_EQ(PLGetROP2(Port()), PL_R2_XORPEN);
  // GRPenBegin keeps the raster mode it replaced in block.state.rop2.
  EXPECT_EQ(block.state.rop2, PL_R2_COPYPEN);
  PLSetBkColor(Port(), 0x445566);
  // GRPenEnd answers the raster mode in force when it ran, then restores the saved mode and the
  // background colour changed inside the block.
  EXPECT_EQ(GRPenEnd(&block), PL_R2_XORPEN);
  EXPECT_EQ(PLGetROP2(Port()), PL_R2_COPYPEN);
  EXPECT_EQ(PLGetBkColor(Port()), 0x112233u);
  EXPECT_EQ(PLGetCurrentObject(Port(), PL_OBJ_PEN), pen);
  EXPECT_EQ(PLGetCurrentObject(Port(), PL_OBJ_BRUSH), brush);
  EXPECT_EQ(PLLiveObjects(), live);
  EXPECT_EQ(GRGetPenCounter(), 0);
}

TEST_F(DrawingPort, FramesAreAsThickAsThePen) {
  // On the rect 2,2 to 12,10, width 3 leaves an inner white box of x 5 to 8 and y 5 to 6; width 1
  // leaves x 3 to 10 and y 3 to 8.
  for (int32_t width : {1, 3}) {
    SCOPED_TRACE(width);
    const PLRect clear = {0, 0, 64, 32};
    const PLColorRef white = 0xFFFFFF;
    // Repainting white between widths keeps the first frame out of the second check.
    GRFillRectColor(&clear, &white);
    GRPenBlock block;
    const GRPenSpec spec = {int16_t(width), 0, 0, 0};
    GRPenBegin(&block, GR_PEN_FROM_BLACK | GR_PEN_WIDTH, &spec);
    const PLRect r = {2, 2, 12, 10};
    EXPECT_EQ(GRFrameRect(&r), 0);
    GRPenEnd(&block);
    // The scan runs a few pixels past the rect to show the frame draws nothing outside it.
    for (int32_t y = 0; y < 14; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const bool inside = x >= 2 && x < 12 && y >= 2 && y < 10;
        // inner is the part the pen's width does not reach, so a pixel is black only inside the
        // rect and outside inner.
        const bool inner = x >= 2 + width && x < 12 - width && y >= 2 + width && y < 10 - width;
        ASSERT_EQ(Pixel(x, y), inside && !inner ? 0x000000u : 0xFFFFFFu) << x << "," << y;
      }
  }
}

TEST_F(DrawingPort, LevelLinesAreGreyFramesAndSlopingOnesDotted) {
  // A level line is the rect 0, 0, 10, 1 in pattern 2 (grey).
  EXPECT_EQ(GRDrawLine(0, 0, 10, 0), PL_R2_COPYPEN);
  for (int32_t x = 0; x < 12; ++x) {
    // Set pattern bits come out white (the background) and clear bits black, as PatternPixel gives
    // with white back and black text.
    const PLColorRef want = x < 10 ? PatternPixel(kPatternRows[2], x, 0, 0xFFFFFF, 0) : 0xFFFFFF;
    EXPECT_EQ(Pixel(x, 0), want) << x;
    EXPECT_EQ(Pixel(x, 1), 0xFFFFFFu) << x;
  }
  // An upright one: the column x = 20 from y = 2 to 5.
  GRDrawLine(20, 2, 20, 6);
  for (int32_t y = 0; y < 8; ++y) {
    const PLColorRef want = y >= 2 && y < 6 ? PatternPixel(kPatternRows[2], 20, y, 0xFFFFFF, 0) : 0xFFFFFF;
    EXPECT_EQ(Pixel(20, y), want) << y;
    EXPECT_EQ(Pixel(21, y), 0xFFFFFFu) << y;
  }
  // Drawing the lines leaves no pen set outstanding.
  EXPECT_EQ(GRGetPenCounter(), 0);

  // Every level or upright grey line is dotted, on odd rows and columns as on
  // even ones: one pixel in two, black where the coordinate sum is even.
  const struct {
    int32_t x1, y1, x2, y2;
    std::set<std::pair<int32_t, int32_t>> black;
  } greys[] = {
      {0, 0, 6, 0, {{0, 0}, {2, 0}, {4, 0}}}, {0, 1, 6, 1, {{1, 1}, {3, 1}, {5, 1}}},
      {1, 3, 7, 3, {{1, 3}, {3, 3}, {5, 3}}}, {2, 0, 2, 5, {{2, 0}, {2, 2}, {2, 4}}},
      {3, 0, 3, 5, {{3, 1}, {3, 3}}},
  };
  const PLRect blank = {0, 0, 64, 32};
  const PLColorRef paper = 0xFFFFFF;
  // Each grey line is drawn on fresh white paper, so the black set holds only its own pixels.
  for (const auto &l : greys) {
    SCOPED_TRACE(testing::Message() << l.x1 << "," << l.y1 << " to " << l.x2 << "," << l.y2);
    GRFillRectColor(&blank, &paper);
    GRDrawLine(l.x1, l.y1, l.x2, l.y2);
    EXPECT_EQ(Black(16, 8), l.black);
  }

  // Sloping lines: only their points with an odd coordinate sum, so a true
  // diagonal sets nothing.
  const PLRect clear = {0, 0, 64, 32};
  const PLColorRef white = 0xFFFFFF;
  GRFillRectColor(&clear, &white);
  const struct {
    int32_t x1, y1, x2, y2;
    std::set<std::pair<int32_t, int32_t>> black;
  } lines[] = {
      {0, 0, 3, 3, {}},
      {0, 0, 6, 3, {{2, 1}, {3, 2}}},         // points (0,0) (1,1) (2,1) (3,2) (4,2) (5,3)
      {6, 0, 0, 1, {{5, 0}, {2, 1}}},         // (6,0) (5,0) (4,0) (3,1) (2,1) (1,1)
      {1, 0, 2, 5, {{1, 2}, {2, 3}, {1, 0}}}, // (1,0) (1,1) (1,2) (2,3) (2,4)
  };
  for (const auto &l : lines) {
    SCOPED_TRACE(testing::Message() << l.x1 << "," << l.y1 << " to " << l.x2 << "," << l.y2);
    GRFillRectColor(&clear, &white);
    // Sloping lines answer 1, not the raster mode that level and upright lines answer.
    EXPECT_EQ(GRDrawLine(l.x1, l.y1, l.x2, l.y2), 1);
    EXPECT_EQ(Black(16, 8), l.black);
  }
}

TEST_F(DrawingPort, GreyingMergesTheGreyPatternIntoThePicture) {
  const PLRect r = {0, 0, 16, 8};
  const PLColorRef red = 0x0000FF;
  // Painting red first lets the check tell greyed pixels from untouched ones.
  GRFillRectColor(&r, &red);
  // XOR is set so the test can see GRFillGrey restore the port's raster mode afterwards.
  PLSetROP2(Port(), PL_R2_XORPEN);
  const PLObject brush = PLGetCurrentObject(Port(), PL_OBJ_BRUSH);
  const int32_t live = PLLiveObjects();
  // The fill must also leave the selected brush and the live object count as they were.
  EXPECT_EQ(GRFillGrey(&r), 0);
  EXPECT_EQ(PLGetROP2(Port()), PL_R2_XORPEN);
  EXPECT_EQ(PLGetCurrentObject(Port(), PL_OBJ_BRUSH), brush);
  EXPECT_EQ(PLLiveObjects(), live);
  // The grey rows' 1 bits come out white and their 0 bits keep the red, so the grey merges over
  // the picture instead of replacing it.
  const uint8_t grey[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 16; ++x)
      ASSERT_EQ(Pixel(x, y), PatternPixel(grey, x, y, 0xFFFFFF, red)) << x << "," << y;
  // The grey pattern's address passes through GRGetPattern unchanged, and its second row reads
  // 0x55.
  EXPECT_EQ(GRGetPattern(reinterpret_cast<uintptr_t>(GRGetGreyPattern()))[1], 0x55);
}

// Each pattern painted over black, read back as rows: a byte per row of 8
// pixels, a bit set where the pixel turned white. Every row of the pattern
// follows the one before, with no row of the 16-bit rows' high bytes between.
TEST_F(DrawingPort, PatternsAndTheGreyReadBackRowByRow) {
  // Each screen row is read as two 8-pixel halves, and both halves are compared with the same
  // pattern byte.
  const PLRect area = {0, 0, 16, 16};
  const PLColorRef black = 0x000000;
  const struct {
    const char *what;
    ErrorCode (*paint)(const PLRect *rect);
    uint8_t rows[8];
  } cases[] = {
      {"pattern 1",
       [](const PLRect *r) { return GRFillRectPattern(r, GRGetPattern(1)); },
       {0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22}},
      {"pattern 2",
       [](const PLRect *r) { return GRFillRectPattern(r, GRGetPattern(2)); },
       {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA}},
      {"pattern 3",
       [](const PLRect *r) { return GRFillRectPattern(r, GRGetPattern(3)); },
       {0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD}},
      {"grey", GRFillGrey, {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}},
      {"grey region",
       [](const PLRect *r) {
         // The region is deleted after the fill, so the fill must not keep it.
         PLObject region = PLCreateRectRgn(r->left, r->top, r->right, r->bottom);
         const ErrorCode result = GRFillGreyRgn(region);
         PLDeleteObject(region);
         return result;
       },
       {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Black under each paint means a white pixel marks a set bit.
    ASSERT_EQ(GRFillRectColor(&area, &black), 0);
    ASSERT_EQ(c.paint(&area), 0);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t left : {0, 8}) {
        uint8_t row = 0;
        for (int32_t x = 0; x < 8; ++x)
          if (Pixel(left + x, y) == 0xFFFFFFu) row |= uint8_t(0x80 >> x);
        // y & 7 wraps rows 8 to 15 back onto the pattern's eight rows.
        EXPECT_EQ(row, c.rows[y & 7]) << "row " << y;
      }
  }
}

TEST_F(DrawingPort, ColourTablesAndPortColours) {
  const PLColorRef greys[5] = {0x000000, 0x404040, 0x808080, 0xC0C0C0, 0xFFFFFF};
  for (int32_t n = 0; n < 5; ++n) {
    // out starts at 1, so a value the call left unwritten would show.
    PLColorRef out = 1;
    EXPECT_EQ(GRGetGreyColor(n, &out), 0);
    EXPECT_EQ(out, greys[n]);
  }
  PLColorRef out = 0x5A5A5A;
  // Index 5 lies past the five greys and is refused.
  EXPECT_EQ(GRGetGreyColor(5, &out), NV3_ERR_GEN_BAD_INDEX);
  EXPECT_EQ(GRGetNearestIndexedColor(25, &out), 0);
  EXPECT_EQ(out, 0xF0CAA6u);
  EXPECT_EQ(GRGetNearestIndexedColor(2, &out), 0);
  EXPECT_EQ(out, 0x8000FFu);

  const PLColorRef blue = 0xFF0000, green = 0x00FF00;
  PLColorRef old = 0;
  EXPECT_EQ(GRSwapBackColor(&blue, &old), 0);
  // The port starts white, so the first swap hands back 0xFFFFFF and the second hands back the
  // blue just set.
  EXPECT_EQ(old, 0xFFFFFFu);
  EXPECT_EQ(GRSwapBackColor(&green, &old), 0);
  EXPECT_EQ(old, blue);
  EXPECT_EQ(PLGetBkColor(Port()), green);
  EXPECT_EQ(GRSetForeColor(&blue), 0);
  EXPECT_EQ(GRGetForeColor(&old), 0);
  EXPECT_EQ(old, blue);
  EXPECT_EQ(GRGetColorCaps(), 0xC000);

  // Erasing paints the background colour.
  const PLRect r = {1, 1, 3, 3};
  // The rect's right and bottom edges are excluded, so 2,2 turns green while 3,3 stays white.
  EXPECT_EQ(GREraseRect(&r), 0);
  EXPECT_EQ(Pixel(2, 2), green);
  EXPECT_EQ(Pixel(3, 3), 0xFFFFFFu);
}

class WindowColours : public WindowEvents {};

TEST_F(WindowColours, AWindowKeepsItsBackgroundColourInItsInformationBlock) {
  const PLWindow doc = Document();
  ASSERT_NE(doc, nullptr);
  APPRecord *app = APPGetRecord();
  app->port.window = doc;
  // The port is pointed at the document window by hand, and its DC is released at the end.
  app->port.dc = PLGetDC(doc);
  const PLColorRef teal = 0x808000;
  EXPECT_EQ(GRSetWindowBackColor(doc, &teal), 0);
  // The block is a memory handle stored in the window's property, and its first 32-bit word must
  // hold the colour.
  MemHandle info = static_cast<MemHandle>(PLGetProp(doc, WPU_EXTRAINFO_PROP));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(*static_cast<int32_t *>(MMLockHandle(info)), int32_t(teal));
  MMUnlockHandle(info);
  EXPECT_EQ(PLGetBkColor(app->port.dc), teal);
  // A window without the block only gets the port's colour.
  EXPECT_EQ(GRSetWindowBackColor(app->frame, &teal), 0);
  EXPECT_EQ(GRSetWindowDCBackColor(doc, &teal), 0);
  // A null colour is refused.
  EXPECT_EQ(GRSetWindowDCBackColor(doc, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  PLReleaseDC(doc, app->port.dc);
}

TEST_F(DrawingPort, RoundFramesCutTheirCorners) {
  GRPenBlock block;
  GRPenBegin(&block, GR_PEN_FROM_BLACK, nullptr);
  const PLRect r = {0, 0, 20, 16};
  // With 8 x 8 corners on a 20 x 16 rect, the four corner pixels stay white while the mid-side
  // pixels turn black.
  EXPECT_EQ(GRFrameRoundRect(&r, 8, 8), 0);
  // Corners of 0 make a plain frame.
  const PLRect s = {30, 0, 40, 10};
  GRFrameRoundRect(&s, 0, 0);
  GRPenEnd(&block);
  const struct {
    int32_t x, y;
    PLColorRef colour;
  } pixels[] = {
      {0, 0, 0xFFFFFF},  {19, 0, 0xFFFFFF},  {0, 15, 0xFFFFFF}, {19, 15, 0xFFFFFF}, // corners cut away
      {10, 0, 0x000000}, {10, 15, 0x000000}, {0, 8, 0x000000},  {19, 8, 0x000000},  // straight sides
      {10, 8, 0xFFFFFF},                                                            // inside
  };
  for (const auto &p : pixels)
    EXPECT_EQ(Pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
  // With corners of 0 the rect's first and last pixels, 30,0 and 39,9, are both black; 39 and 9
  // are the right and bottom edges less one.
  EXPECT_EQ(Pixel(30, 0), 0x000000u);
  EXPECT_EQ(Pixel(39, 9), 0x000000u);
  // A null rect is refused.
  EXPECT_EQ(GRFrameRoundRect(nullptr, 1, 1), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(DrawingPort, FontsPenPositionAndOrigin) {
  PLObject kept = nullptr;
  // GRGetCurrentObject stores the port's current font, which is the system font at this point.
  ASSERT_EQ(GRGetCurrentObject(&kept), 0);
  EXPECT_EQ(kept, PLGetStockObject(PL_SYSTEM_FONT));
  PLLogFont f = {};
  f.height = -9;
  PLObject other = PLCreateFontIndirect(&f);
  PLSelectObject(Port(), other);
  // GRSelectObject puts kept back in place of the font selected by hand.
  EXPECT_EQ(GRSelectObject(&kept), 0);
  EXPECT_EQ(PLGetCurrentObject(Port(), PL_OBJ_FONT), kept);
  // other is deleted only after kept is reselected, so it is no longer in the DC.
  PLDeleteObject(other);

  PLMoveToEx(Port(), 7, 9, nullptr);
  // The pen moves from 7,9 by 3,-4: 7 + 3 = 10 and 9 - 4 = 5.
  EXPECT_EQ(GRMoveBy(3, -4), 0);
  PLPoint at = {};
  EXPECT_EQ(GRGetPenPosition(&at), 0);
  EXPECT_EQ(at.x, 10);
  EXPECT_EQ(at.y, 5);
  EXPECT_EQ(GRGetPenPosition(&at), 0); // reading leaves it
  EXPECT_EQ(at.x, 10);

  // Counters are set and read back as they are.
  EXPECT_EQ(GRSetFontCounter(4), 4);
  EXPECT_EQ(GRGetFontCounter(), 4);
  // Negative counts pass through unchanged.
  EXPECT_EQ(GRSetSaveDCCounter(-2), -2);
  EXPECT_EQ(GRGetSaveDCCounter(), -2);
  // A font handle yields width 0.
  EXPECT_EQ(GRGetPenWidth(other), 0); // not a pen
}
