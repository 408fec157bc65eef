/*
 * Checks how a font spec of face row, style and size becomes a font. The port is a screen context
 * holding the fixture's own selected bold, italic, struck-out 20-pixel Arial. GRCreateFont selects
 * the font it makes into the port and GRDisposeFont deletes it, while GRSetTextFont and
 * GRRestoreTextFont swap a font in and back. PLLiveObjects staying at 1 shows that only the
 * fixture's font outlives each case.
 */
#include "toolkit/windows/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/windows/window_layer.h"

namespace {

class Fonts : public WindowLayer {
protected:
  void SetUp() override {
    WindowLayer::SetUp();
    PLLogFont arial = {};
    arial.height = -20;
    arial.weight = 700;
    arial.italic = 1;
    arial.strikeOut = 1;
    std::strcpy(arial.face, "Arial");
    own_ = PLCreateFontIndirect(&arial);
    dc_ = PLGetDC(nullptr);
    PLSelectObject(dc_, own_);
    APPGetRecord()->port.dc = dc_;
  }
  void TearDown() override {
    PLReleaseDC(nullptr, dc_);
    WindowLayer::TearDown();
  }

  static PLLogFont Description(PLObject font) {
    PLLogFont d = {};
    EXPECT_EQ(PLGetObjectFont(font, &d), 0);
    return d;
  }

  PLObject own_ = nullptr;
  PLDC dc_ = nullptr;
};

// Style 5 gives bold and underlined, and style 2 gives italic. Face 255, style 255 or size -1 keep
// the port's value, and a row the map lacks falls back to row 0. At size 0 the height is -15 for
// row 9's face but 0 for row 2's.
TEST_F(Fonts, ASpecTakesFaceStyleAndSizeFromTheMapOrKeepsThePorts) {
  ASSERT_EQ(GUIInitialize(GUI_FONT_MAP), 1);
  struct Case {
    const char *what;
    bool nullSpec;
    GRFontSpec spec;
    const char *face;
    int32_t height, weight;
    uint8_t italic, underline, strikeOut;
  };
  const Case cases[] = {
      {"a row, bold and underlined", false, {2, 5, 10}, "MS Sans Serif", -10, 700, 0, 1, 0},
      {"keep everything", false, {255, 255, -1}, "Arial", -20, 700, 1, 0, 1},
      {"no spec keeps everything", true, {}, "Arial", -20, 700, 1, 0, 1},
      {"a bitmap face at size 0", false, {9, 0, 0}, "Brivan12", -15, 400, 0, 0, 0},
      {"a scalable face at size 0", false, {2, 0, 0}, "MS Sans Serif", 0, 400, 0, 0, 0},
      {"a row the map lacks reads row 0", false, {99, 2, 12}, "System", -12, 400, 1, 0, 0},
      {"keep the face only", false, {255, 0, 14}, "Arial", -14, 400, 0, 0, 0},
      {"keep the style only", false, {3, 255, 9}, "Courier New", -9, 700, 1, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const PLObject font = GRCreateFont(c.nullSpec ? nullptr : &c.spec);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(PLGetCurrentObject(dc_, PL_OBJ_FONT), font);
    const PLLogFont d = Description(font);
    EXPECT_STREQ(d.face, c.face);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.weight, c.weight);
    EXPECT_EQ(d.italic, c.italic);
    EXPECT_EQ(d.underline, c.underline);
    EXPECT_EQ(d.strikeOut, c.strikeOut);
    EXPECT_EQ(d.charSet, 0);
    EXPECT_EQ(d.outPrecision, 1);
    EXPECT_EQ(d.clipPrecision, 2);
    EXPECT_EQ(d.quality, 1);
    EXPECT_EQ(d.pitchAndFamily, 0);
    // The fixture's font goes back into the port before disposal, so disposing the created font
    // does not change the port's selection.
    PLSelectObject(dc_, own_);
    GRDisposeFont(font);
  }
  EXPECT_EQ(PLLiveObjects(), 1);
}

TEST_F(Fonts, DisposingThePortsFontLeavesTheStockFontSelected) {
  ASSERT_EQ(GUIInitialize(GUI_FONT_MAP), 1);
  const GRFontSpec spec = {0, 0, 12};
  const PLObject font = GRCreateFont(&spec);
  GRDisposeFont(font);
  // Disposing the font the port holds leaves the stock system font selected and the created font
  // gone.
  EXPECT_EQ(PLGetCurrentObject(dc_, PL_OBJ_FONT), PLGetStockObject(PL_SYSTEM_FONT));
  EXPECT_EQ(PLLiveObjects(), 1);
  // A font that is not the port's goes without touching the port.
  PLSelectObject(dc_, own_);
  const GRFontSpec other = {1, 0, 12};
  const PLObject second = GRCreateFont(&other);
  PLSelectObject(dc_, own_);
  GRDisposeFont(second);
  EXPECT_EQ(PLGetCurrentObject(dc_, PL_OBJ_FONT), own_);
  EXPECT_EQ(PLLiveObjects(), 1);
}

TEST_F(Fonts, SetAndRestoreLeaveThePortAsItWasWithOrWithoutAPortOrAMap) {
  // The rounds build on each other. Round 1 shuts the map loaded in round 0, and round 2 also
  // clears the port, so a font is still created but nothing is selected and previous is null.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round == 0 ? "port and map" : round == 1 ? "port, no map" : "no port");
    if (round == 0) GUIInitialize(GUI_FONT_MAP);
    if (round == 1) GUIShutdown(GUI_FONT_MAP);
    if (round == 2) APPGetRecord()->port.dc = nullptr;
    const GRFontSpec spec = {2, GR_STYLE_ITALIC, 11};
    GRFontSave save;
    GRSetTextFont(&save, &spec);
    ASSERT_NE(save.created, nullptr);
    EXPECT_EQ(save.previous, round < 2 ? own_ : nullptr);
    const PLLogFont d = Description(save.created);
    EXPECT_STREQ(d.face, round == 0 ? "MS Sans Serif" : ""); // no map: the system's choice
    EXPECT_EQ(d.height, -11);
    EXPECT_EQ(PLGetCurrentObject(dc_, PL_OBJ_FONT), round < 2 ? save.created : own_);
    // Restoring reselects the previous font where there was a port and deletes the created one,
    // leaving only the fixture's font alive.
    GRRestoreTextFont(&save);
    EXPECT_EQ(PLGetCurrentObject(dc_, PL_OBJ_FONT), own_);
    EXPECT_EQ(PLLiveObjects(), 1);
  }
}

} // namespace
