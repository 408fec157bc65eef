/*
 * Checks the text drawing calls through a recording window layer. Each GR call draws into the
 * application record's port, and the tests read back the logged text runs, the pen position,
 * surface pixels and the port's font and settings. The fixture makes a 200 by 100 window the port
 * and selects a 12-pixel font. It also resets the font counter, point size mode and mask
 * character, so every test starts from the same state. Runs() drains the run log, so each check
 * sees only what was drawn since the last call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/window_layer.h"
#include "toolkit/foundation/format.h"
#include "toolkit/windows/drawing_port.h"
#include "toolkit/windows/text.h"

namespace {

// A 200 x 100 white window as the port, with a 12-pixel font of the
// synthetic model selected: characters 6 wide, cells 15 high, ascent 12.
class TextDrawing : public WindowLayer {
protected:
  void SetUp() override {
    WindowLayer::SetUp();
    const PLWindowClass plain = {"TextTest", nullptr};
    ASSERT_EQ(PLRegisterClass(&plain), 0);
    window =
        PLCreateWindowEx(0, "TextTest", "", PL_WS_POPUP | PL_WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr, nullptr);
    APPRecord *app = APPGetRecord();
    app->port.window = window;
    app->port.dc = PLGetDC(window);
    PLLogFont f = {};
    f.height = -12;
    f.weight = 400;
    std::strcpy(f.face, "Sans");
    font = PLCreateFontIndirect(&f);
    PLSelectObject(Port(), font);
    // Starts with an empty run log so the first Runs() sees only this test's drawing.
    PLClearTextRuns();
    // Resets state that other tests change. TearDown resets point mode and the mask again because
    // the printer and mask tests alter them.
    GRSetFontCounter(0);
    GRSetPointSizeMode(0);
    FMTSetSetting(FMT_SEL_SECR, '*');
  }
  void TearDown() override {
    GRSetPointSizeMode(0);
    FMTSetSetting(FMT_SEL_SECR, '*');
    PLReleaseDC(window, Port());
    WindowLayer::TearDown();
  }
  static PLDC Port() { return APPGetRecord()->port.dc; }
  // Reads runs by index until PLGetTextRun fails, then clears the log, so consecutive calls never
  // return the same run twice.
  static std::vector<PLTextRun> Runs() {
    std::vector<PLTextRun> out;
    PLTextRun run;
    for (int32_t i = 0; PLGetTextRun(i, &run); ++i)
      out.push_back(run);
    PLClearTextRuns();
    return out;
  }
  static PLPoint Pen() {
    PLPoint p = {0, 0};
    GRGetPenPosition(&p);
    return p;
  }
  static int32_t FontHeight() {
    PLLogFont f = {};
    PLGetObjectFont(PLGetCurrentObject(Port(), PL_OBJ_FONT), &f);
    return f.height;
  }
  PLWindow window = nullptr;
  PLObject font = nullptr;
};

// The pen is at 50, 40 and "abcd" is 24 pixels wide. Right alignment puts the run at 50 - 24 = 26
// and leaves the pen there, centring puts it at 50 - 12 = 38 with the pen left at 50, and left
// alignment moves the pen to 74. Baseline lifts the run by the ascent to 28, bottom lifts it by
// the whole 15-pixel cell to 25, and flag 0x200 makes the call return the width, 24.
TEST_F(TextDrawing, LinesAreDrawnAtThePenAndMoveIt) {
  const struct {
    const char *what;
    int32_t flags;
    int32_t x, y;   // where the run lands, the pen at 50, 40
    int32_t penX;   // where the pen is afterwards
    int32_t result; // GRDrawText's
  } cases[] = {
      {"baseline, left", 0, 50, 28, 74, 0},
      {"right", 1, 26, 28, 26, 0},
      {"centre", 2, 38, 28, 50, 0},
      {"both bits: left", 3, 50, 28, 74, 0},
      {"top", 128, 50, 40, 74, 0},
      {"bottom", 0x100, 50, 25, 74, 0},
      {"top wins over bottom", 0x180, 50, 40, 74, 0},
      {"width asked for", 0x200, 50, 28, 74, 24},
  };
  PLSetTextColor(Port(), 0x0000FF);
  PLSetTextAlign(Port(), 0);
  PLSetBkMode(Port(), PL_OPAQUE);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    PLMoveToEx(Port(), 50, 40, nullptr);
    EXPECT_EQ(GRDrawText("abcd", 4, c.flags), c.result);
    const std::vector<PLTextRun> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, "abcd");
    EXPECT_EQ(runs[0].x, c.x);
    EXPECT_EQ(runs[0].y, c.y);
    EXPECT_EQ(runs[0].font.height, -12);
    EXPECT_EQ(runs[0].color, 0x0000FFu);
    EXPECT_EQ(Pen().x, c.penX);
    EXPECT_EQ(Pen().y, 40);
    // GRDrawText must hand back the alignment and background mode it found, whatever flags it was
    // given.
    EXPECT_EQ(PLGetTextAlign(Port()), 0u);
    EXPECT_EQ(PLGetBkMode(Port()), PL_OPAQUE);
  }
  // The length conventions.
  PLMoveToEx(Port(), 0, 20, nullptr);
  // The first byte, 3, sets the length, so only "xyz" of "xyzw" is drawn and the pen ends at 3 * 6
  // = 18, where "hello" then starts.
  GRDrawText("\x03xyzw", GR_PASCAL_TEXT, 0);
  GRDrawText("hello", GR_C_TEXT, 0);
  // Length -7 still logs a run, but with no text.
  GRDrawText("abc", -7, 0);
  const std::vector<PLTextRun> runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, "xyz");
  EXPECT_EQ(runs[1].text, "hello");
  EXPECT_EQ(runs[1].x, 18);
  EXPECT_EQ(runs[2].text, "");
}

// With the top flag and the pen at 10, 5, each drawn character inks its full 6 by 15 cell: columns
// 10 to 15 and 22 to 27, rows 5 to 19. The space between leaves the white untouched, and row 20
// lies just below the cells.
TEST_F(TextDrawing, ADrawnCharacterPaintsItsCellOverATransparentBackground) {
  PLMoveToEx(Port(), 10, 5, nullptr);
  GRDrawText("a b", 3, 128);
  for (int32_t x = 8; x < 30; ++x) {
    const bool inked = (x >= 10 && x < 16) || (x >= 22 && x < 28);
    EXPECT_EQ(PLSurfacePixel(window, x, 5), inked ? 0x000000u : 0xFFFFFFu) << x;
    EXPECT_EQ(PLSurfacePixel(window, x, 19), inked ? 0x000000u : 0xFFFFFFu) << x;
    EXPECT_EQ(PLSurfacePixel(window, x, 20), 0xFFFFFFu) << x;
  }
  // A single character keeps the context's own alignment and moves the pen.
  PLSetTextAlign(Port(), PL_TA_RIGHT);
  PLMoveToEx(Port(), 100, 50, nullptr);
  // No alignment flags are passed, so the right-aligned context puts "q" at 100 - 6 = 94 and the
  // pen follows it. The log still holds the earlier "a b", hence two runs.
  EXPECT_EQ(GRDrawChar('q'), 0);
  const std::vector<PLTextRun> runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].text, "q");
  EXPECT_EQ(runs[1].x, 94);
  EXPECT_EQ(runs[1].y, 50);
  EXPECT_EQ(Pen().x, 94);
  EXPECT_EQ(PLGetTextAlign(Port()), uint32_t(PL_TA_RIGHT));

  PLMoveToEx(Port(), 0, 60, nullptr);
  // The formatted "7-ab" has four characters, and with flag 0x200 this call is expected to return
  // 4, not a 24-pixel width.
  EXPECT_EQ(GRDrawFormattedText(0x200, "%d-%s", 7, "ab"), 4);
  const std::vector<PLTextRun> formatted = Runs();
  ASSERT_EQ(formatted.size(), 1u);
  EXPECT_EQ(formatted[0].text, "7-ab");
  EXPECT_EQ(GRDrawFormattedText(0, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Inside the rectangle, text runs from x 1 to 43, so 42 pixels hold seven 6-pixel characters.
// Right alignment puts "ab" at 43 - 12 = 31, centring at 1 + (42 - 12) / 2 = 16, and each line
// lies 15 pixels below the last, starting at y 10.
TEST_F(TextDrawing, BoxesWrapAlignEraseAndMask) {
  const PLRect rect = {0, 10, 43, 60}; // 42 pixels inside: 7 characters a line
  const struct {
    const char *what;
    const char *text;
    int32_t length;
    int32_t flags;
    std::vector<std::pair<std::string, int32_t>> lines; // text and x, one line below the other
  } cases[] = {
      {"wrapped", "aaa bbb ccc", 11, 0, {{"aaa bbb", 1}, {"ccc", 1}}},
      {"not wrapped", "aaa bbb ccc", 11, 16, {{"aaa bbb ccc", 1}}},
      {"right", "ab", 2, 1, {{"ab", 31}}},
      {"centre", "ab", 2, 2, {{"ab", 16}}},
      {"masked", "secret", 5, 32, {{"*****", 1}}},
      {"masked NUL-terminated", "secret", GR_C_TEXT, 32, {{"******", 1}}},
      {"masked Pascal", "\x04open", GR_PASCAL_TEXT, 32, {{"****", 1}}},
      {"empty, masked", "", GR_C_TEXT, 32, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GRDrawTextBox(c.text, c.length, &rect, c.flags), 0);
    const std::vector<PLTextRun> runs = Runs();
    ASSERT_EQ(runs.size(), c.lines.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].text, c.lines[i].first);
      EXPECT_EQ(runs[i].x, c.lines[i].second);
      EXPECT_EQ(runs[i].y, 10 + 15 * int32_t(i));
    }
  }
  // The mask comes from the format settings.
  FMTSetSetting(FMT_SEL_SECR, '#');
  // With '#' as the mask, the three characters of "pin" come out as "###".
  GRDrawTextBox("pin", GR_C_TEXT, &rect, 32);
  EXPECT_EQ(Runs().at(0).text, "###");

  // Erased with the background colour first, unless flag 8.
  const PLColorRef grey = 0x808080;
  PLSetBkColor(Port(), grey);
  // An empty text still erases: the grey reaches the last pixel inside, (42, 59), but not column
  // 43 at the rectangle's right edge.
  GRDrawTextBox("", 0, &rect, 0);
  EXPECT_EQ(PLSurfacePixel(window, 0, 10), grey);
  EXPECT_EQ(PLSurfacePixel(window, 42, 59), grey);
  EXPECT_EQ(PLSurfacePixel(window, 43, 59), 0xFFFFFFu);
  PLSetBkColor(Port(), 0xFFFFFF);
  // Flag 8 skips the erase, so the grey from the previous call survives under a white background
  // colour.
  GRDrawTextBox("", 0, &rect, 8);
  EXPECT_EQ(PLSurfacePixel(window, 0, 10), grey);
  EXPECT_EQ(GRDrawTextBox("x", 1, nullptr, 0), NV3_ERR_GEN_BAD_ARGUMENT);
}

// The ten characters take 60 pixels. A room of 59 gives state 1 with one pixel less spacing per
// character. A room of 20, a third of the width, gives state 2 with a font a third the height, -4.
// A room of 5, an empty text or no room give state 0 and leave the port as it was.
TEST_F(TextDrawing, FittingSqueezesTheSpacingOrChoosesASmallerFont) {
  const char *ten = "abcdefghij"; // 60 pixels wide
  const char *tenPascal = "\x0a"
                          "abcdefghij";
  const struct {
    const char *what;
    const char *text;
    int32_t length;
    int32_t room;
    int32_t state;
    int32_t spacing; // the character extra while fitted
    int32_t height;  // the font's height while fitted
  } cases[] = {
      {"fits", ten, 10, 60, 0, 0, -12},
      {"one pixel too wide", ten, 10, 59, 1, -1, -12},
      {"one pixel too wide, Pascal", tenPascal, GR_PASCAL_TEXT, 59, 1, -1, -12},
      {"one pixel too wide, NUL-terminated", ten, GR_C_TEXT, 59, 1, -1, -12},
      {"three times too wide", ten, 10, 20, 2, 0, -4},
      {"too small to help", ten, 10, 5, 0, 0, -12},
      {"empty", ten, 0, 5, 0, 0, -12},
      {"empty Pascal",
       "\x00"
       "abc",
       GR_PASCAL_TEXT, 5, 0, 0, -12},
      {"empty NUL-terminated", "", GR_C_TEXT, 5, 0, 0, -12},
      {"no room", ten, 10, 0, 0, 0, -12},
  };
  // Counts live objects before fitting so each case can check that GRUnfitText frees whatever font
  // GRFitText made.
  const int32_t live = PLLiveObjects();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const PLRect rect = {10, 0, 10 + c.room, 20};
    GRTextFit fit = {};
    EXPECT_EQ(GRFitText(&fit, c.text, c.length, &rect, 77), c.state);
    EXPECT_EQ(fit.state, c.state);
    // The caller's value 77 is stored in the record whatever state is reached.
    EXPECT_EQ(fit.value, 77u);
    EXPECT_EQ(PLGetTextCharacterExtra(Port()), c.spacing);
    EXPECT_EQ(FontHeight(), c.height);
    // Unfitting must bring back spacing 0, the fixture's font and a zero font counter, whichever
    // state the fit reached.
    EXPECT_EQ(GRUnfitText(&fit), 0);
    EXPECT_EQ(fit.state, 0);
    EXPECT_EQ(PLGetTextCharacterExtra(Port()), 0);
    EXPECT_EQ(PLGetCurrentObject(Port(), PL_OBJ_FONT), font);
    EXPECT_EQ(PLLiveObjects(), live);
    EXPECT_EQ(GRGetFontCounter(), 0);
  }
}

TEST_F(TextDrawing, MetricsAndWidths) {
  int32_t m[5] = {};
  ASSERT_EQ(GRGetFontMetrics(m), 1);
  const int32_t expected[5] = {12, 3, 6, 3, 18};
  for (int32_t i = 0; i < 5; ++i)
    EXPECT_EQ(m[i], expected[i]) << i;
  EXPECT_EQ(GRCharWidth('A'), 6);
  PLRect r = {9, 9, 9, 9};
  // The rectangle's old values are replaced with the text's extent from 0: 18 wide and one
  // 15-pixel cell high.
  EXPECT_EQ(GRTextWidth("abc", 3, &r), 18);
  EXPECT_EQ(r.right, 18);
  EXPECT_EQ(r.bottom, 15);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(GRTextWidth("\x02xy", GR_PASCAL_TEXT, nullptr), 12);
  // Without a device context the metrics call returns 0 and the width call -1. The context is
  // fetched again afterwards because TearDown releases it.
  APPGetRecord()->port.dc = nullptr; // no context: nothing to read
  EXPECT_EQ(GRGetFontMetrics(m), 0);
  EXPECT_EQ(GRCharWidth('A'), -1);
  APPGetRecord()->port.dc = PLGetDC(window);
}

TEST_F(TextDrawing, FontSpecsOfThePortAndPointSizesOnAPrinter) {
  // A copy of the current font, then style 5: bold, not italic, underlined.
  const GRFontSpec keep = {GR_KEEP_FACE, GR_KEEP_STYLE, GR_KEEP_SIZE};
  // Keeping face, style and size copies the port's font, Sans at -12. Each GRCreateFont raises the
  // font counter and each GRDisposeFont lowers it.
  PLObject copy = GRCreateFont(&keep);
  EXPECT_EQ(GRGetFontCounter(), 1);
  PLLogFont d = {};
  PLGetObjectFont(copy, &d);
  EXPECT_EQ(d.height, -12);
  EXPECT_STREQ(d.face, "Sans");
  const GRFontSpec styled = {GR_KEEP_FACE, 5, 20};
  PLObject bold = GRCreateFont(&styled);
  GRFontSpec spec = {};
  // Reading back the port's spec reports the size as the font's negative height, -20.
  ASSERT_EQ(GRGetTextFontSpec(&spec), 0);
  EXPECT_EQ(spec.row, GR_KEEP_FACE); // the face is not in the map
  EXPECT_EQ(spec.style, 5);
  EXPECT_EQ(spec.size, -20);
  GRDisposeFont(bold);
  GRDisposeFont(copy);
  EXPECT_EQ(GRGetFontCounter(), 0);

  // Point sizes count only on a printer, and only in point mode.
  PLDC screen = Port();
  // Only a printer in point mode turns the requested 12 into a height of -50; in pixel mode or on
  // the screen the height stays -12.
  PLDC printer = PLCreatePrinterDC();
  APPGetRecord()->port.dc = printer;
  const GRFontSpec twelve = {GR_KEEP_FACE, 0, 12};
  const struct {
    const char *what;
    PLDC dc;
    int32_t mode;
    int32_t height;
  } cases[] = {
      {"printer, points", printer, 1, -50},
      {"printer, pixels", printer, 0, -12},
      {"screen, point mode", screen, 1, -12},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    APPGetRecord()->port.dc = c.dc;
    GRSetPointSizeMode(c.mode);
    // Saves are restored in the reverse order of their sets, the inner one first.
    GRFontSave save;
    GRSetTextFont(&save, &twelve);
    EXPECT_EQ(FontHeight(), c.height);
    // Keeping the size keeps it in the same unit.
    GRFontSave again;
    GRSetTextFont(&again, &keep);
    EXPECT_EQ(FontHeight(), c.height);
    GRRestoreTextFont(&again);
    GRRestoreTextFont(&save);
  }
  // The last case left point mode 1 set, and resetting it is expected to return 1.
  EXPECT_EQ(GRSetPointSizeMode(0), 1);
  EXPECT_EQ(GRGetFontCounter(), 0);
  APPGetRecord()->port.dc = screen;
  PLDeleteDC(printer);
}

} // namespace
