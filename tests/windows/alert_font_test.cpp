// The error alert as the window layer shows it, once the GUI has started:
// in the font-name map's "System" face at size 12, the port's font put back.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/alert_sink.h"
#include "platform/window_system.h"
#include "toolkit/foundation/errors.h"
#include "toolkit/windows/app_record.h"
#include "toolkit/windows/gui.h"

namespace {

class AlertTest : public ::testing::Test {
protected:
  void SetUp() override {
    PLAlertSetEcho(false);
    PLAlertClear();
  }
  void TearDown() override { PLAlertSetEcho(true); }
};

// The port's font while the alert is shown.
PLLogFont gAlertFont;
int gAlertsSeen;
void SeeAlertFont(const char *) {
  ++gAlertsSeen;
  gAlertFont = PLLogFont{};
  PLGetObjectFont(PLGetCurrentObject(APPGetRecord()->port.dc, PL_OBJ_FONT), &gAlertFont);
}

TEST_F(AlertTest, TheAlertIsShownInTheSystemFaceAndThePortKeepsItsFont) {
  PLWindowSystemReset();
  APPClearRecord();
  PLAlertSetHook(SeeAlertFont);
  PLLogFont arial = {};
  arial.height = -20;
  arial.weight = 700;
  arial.italic = 1;
  std::strcpy(arial.face, "Arial");
  const PLObject own = PLCreateFontIndirect(&arial);
  APPGetRecord()->port.dc = PLGetDC(nullptr);
  PLSelectObject(APPGetRecord()->port.dc, own);

  const struct {
    bool map;
    const char *face;
  } cases[] = {{true, "System"}, {false, "Arial"}}; // without the map the port's face stays
  for (const auto &c : cases) {
    SCOPED_TRACE(c.map ? "with the font map" : "without it");
    if (c.map) GUIInitialize(GUI_FONT_MAP);
    gAlertsSeen = 0;
    ERRAlert(-5, 0, "x", 0);
    EXPECT_EQ(gAlertsSeen, 1);
    EXPECT_STREQ(gAlertFont.face, c.face);
    EXPECT_EQ(gAlertFont.height, -12);
    EXPECT_EQ(gAlertFont.weight, 400);
    EXPECT_EQ(gAlertFont.italic, 0);
    EXPECT_EQ(PLGetCurrentObject(APPGetRecord()->port.dc, PL_OBJ_FONT), own);
    EXPECT_EQ(PLLiveObjects(), 1); // the alert's font is gone again
    GUIShutdown(GUI_FONT_MAP);
  }
  EXPECT_EQ(PLAlertText(0), "x\rerr = -5");

  // Without a port (the shell never ran) the alert is shown all the same.
  PLReleaseDC(nullptr, APPGetRecord()->port.dc);
  APPClearRecord();
  ERRAlert(-6, 0, "y", 0);
  EXPECT_EQ(PLAlertText(PLAlertCount() - 1), "y\rerr = -6");
  PLDeleteObject(own);
  EXPECT_EQ(PLLiveObjects(), 0);
  PLAlertSetHook(nullptr);
  PLWindowSystemReset();
}

} // namespace
