/*
 * Tests GUI start-up and shutdown by flag, the control procedure table, and the font map that
 * links Mac font names to face names and heights. GUIInitialize and GUIShutdown bring parts up or
 * down independently, and GUIPartsUp reports which parts are up. The font map lookups answer -1 or
 * fallback values when the map is absent or a name or row is not in it. Allocation counting and
 * forced failure check that a repeated start-up allocates nothing and that a failed map leaves the
 * other parts up.
 */
#include "toolkit/windows/gui.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "tests/windows/window_layer.h"
#include "toolkit/windows/controls.h"
#include "toolkit/windows/cursors.h"

namespace {

using GUIStart = WindowLayer;
using FontMap = WindowLayer;

// The checks below compare only the address of this procedure.
int32_t OtherProc(PLWindow, void *, int32_t, int32_t, int32_t) { return 7; }

TEST_F(GUIStart, InitializeSetsUpOnlyThePartsItsFlagsAsk) {
  // GUIPartsUp reports flags & 13, so the bit of value 2 is never kept: flags 2 report 0 and flags
  // 15 report 13.
  const int32_t cases[] = {0, GUI_FONT_MAP, 2, GUI_CONTROL_PROCS, GUI_CURSORS, 13, 15};
  for (int32_t flags : cases) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    Empty();
    // Slot 5 is filled before start-up. The control-procs part clears it and puts
    // WPUPictControlProc in slot 31, while the other flags leave slot 5 alone.
    ASSERT_EQ(GUISetControlProc(5, OtherProc), 0);
    EXPECT_EQ(GUIInitialize(flags), 1);
    EXPECT_EQ(GUIPartsUp(), flags & 13);
    // "geneva" is row 2 of the map whenever the map is up.
    EXPECT_EQ(GRFindFontMapByMacName("geneva"), (flags & GUI_FONT_MAP) ? 2 : -1);
    const bool procs = (flags & GUI_CONTROL_PROCS) != 0;
    EXPECT_EQ(GUIGetControlProc(5), procs ? nullptr : OtherProc);
    EXPECT_EQ(GUIGetControlProc(31), procs ? WPUPictControlProc : nullptr);
    // Slot 1 shows only when the cursors came up; otherwise the call answers the no-field error.
    EXPECT_EQ(GRShowCursorSlot(1), (flags & GUI_CURSORS) ? 0 : NV3_ERR_GEN_NO_FIELD);
  }
  // Every call empties the cursor table, whatever it sets up.
  Empty();
  GUIInitialize(GUI_CURSORS);
  // The second call still answers 1 but leaves the cursor table empty.
  EXPECT_EQ(GUIInitialize(GUI_FONT_MAP), 1);
  EXPECT_EQ(GRShowCursorSlot(1), NV3_ERR_GEN_NO_FIELD);

  // Shutting a part down leaves the others up.
  Empty();
  GUIInitialize(GUI_FONT_MAP | GUI_CONTROL_PROCS);
  EXPECT_EQ(GUIShutdown(GUI_FONT_MAP), 1);
  EXPECT_EQ(GRFindFontMapByMacName("geneva"), -1);
  EXPECT_EQ(GUIGetControlProc(31), WPUPictControlProc);
  EXPECT_EQ(GUIPartsUp(), GUI_CONTROL_PROCS);
  EXPECT_EQ(GUIShutdown(GUI_CONTROL_PROCS), 1);
  EXPECT_EQ(GUIGetControlProc(31), nullptr);
  EXPECT_EQ(GUIPartsUp(), 0);
}

TEST_F(GUIStart, ControlSlotsOutsideTheTableAreRefused) {
  const struct {
    int32_t slot;
    ErrorCode result;
  } cases[] = {{-1, NV3_ERR_GEN_BAD_INDEX}, {0, 0}, {31, 0}, {32, NV3_ERR_GEN_BAD_INDEX}};
  for (const auto &c : cases) {
    EXPECT_EQ(GUISetControlProc(c.slot, OtherProc), c.result) << c.slot;
    EXPECT_EQ(GUIGetControlProc(c.slot), c.result == 0 ? OtherProc : nullptr) << c.slot;
  }
}

// Each row holds one expected font map entry: its index, Mac name, face and height, with 0 where
// the map gives no height.
struct Row {
  int32_t row;
  const char *mac;
  const char *face;
  int32_t height;
};

// Rows 3 and 24 share "Courier New", so a face lookup for either finds row 3.
const Row kRows[] = {
    {0, "system", "System", 0},
    {1, "monaco", "Courier", 0},
    {2, "geneva", "MS Sans Serif", 0},
    {3, "courier", "Courier New", 0},
    {4, "times", "Times", 0},
    {5, "palatino", "Palatino Linotype", 0},
    {6, "symbol", "Symbol", 0},
    {7, "Brivan9", "Brivan9", 12},
    {8, "Brivan10", "Brivan10", 12},
    {9, "Brivan12", "Brivan12", 15},
    {10, "Tolvek9", "Tolvek9", 11},
    {11, "Tolvek12", "Tolvek12", 15},
    {12, "Seddin12", "Seddin12", 15},
    {13, "helvetica", "Helvetica", 0},
    {14, "Helvetica10", "Helvetica10", 11},
    {15, "Helvetica12", "Helvetica12", 13},
    {16, "Brivan", "Brivan", 0},
    {17, "Tolvek", "Tolvek", 0},
    {18, "Seddin", "Seddin", 0},
    {19, "bookman", "Bookman Old Style", 0},
    {20, "arial", "Arial", 0},
    {21, "arial black", "Arial Black", 0},
    {22, "arial narrow", "Arial Narrow", 0},
    {23, "comic sans ms", "Comic Sans MS", 0},
    {24, "courier new", "Courier New", 0},
    {25, "georgia", "Georgia", 0},
    {26, "lucida grande", "Lucida Console", 0},
    {27, "times new roman", "Times New Roman", 0},
    {28, "trebuchet MS", "trebuchet MS", 0},
    {29, "verdana", "Verdana", 0},
    {30, "tahoma", "Tahoma", 0},
    {31, "code39", "3 of 9 Barcode", 0},
};

// The unsigned char cast keeps toupper defined for bytes above 127.
std::string Upper(const char *text) {
  std::string s(text);
  for (char &c : s)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(FontMap, EveryMacNameFindsItsOwnRow) {
  ASSERT_EQ(GUIInitialize(GUI_FONT_MAP), 1);
  for (const Row &r : kRows) {
    SCOPED_TRACE(r.mac);
    EXPECT_EQ(GRFindFontMapByMacName(r.mac), r.row);
    // Upper-cased names must find the same row, so the match ignores case.
    EXPECT_EQ(GRFindFontMapByMacName(Upper(r.mac).c_str()), r.row);
    char face[GR_FACE_SIZE + 1];
    // The extra '#' byte past GR_FACE_SIZE shows that the copy writes at most GR_FACE_SIZE bytes.
    std::memset(face, '#', sizeof face);
    int32_t height = -99;
    EXPECT_EQ(GRGetFontMapEntry(r.row, face, &height), 1);
    EXPECT_STREQ(face, r.face);
    EXPECT_EQ(face[GR_FACE_SIZE], '#');
    EXPECT_EQ(height, r.height);
    char mac[GR_MAC_NAME_SIZE];
    EXPECT_EQ(GRGetFontMapMacName(r.row, mac), 1);
    EXPECT_STREQ(mac, r.mac);
    // A face shared by several rows finds the first of them.
    int32_t first = -1;
    for (const Row &o : kRows)
      if (first < 0 && strcasecmp(o.face, r.face) == 0) first = o.row;
    EXPECT_EQ(GRFindFontMapByFace(Upper(r.face).c_str()), first);
  }
  EXPECT_EQ(GRFindFontMapByFace("Courier New"), 3);
}

TEST_F(FontMap, NamesNotInTheMapAndRowsOutsideItFallBack) {
  ASSERT_EQ(GUIInitialize(GUI_FONT_MAP), 1);
  const struct {
    const char *name;
    int32_t row;
  } names[] = {
      {"nosuch", -1}, {"courier ne", -1}, {"courier new ", -1}, {"couriernew", -1}, {"", 32}, // the first empty row
      {nullptr, -1},
  };
  // Near misses such as a trailing blank or a dropped letter find nothing. An empty name finds row
  // 32, and null answers -1.
  for (const auto &n : names) {
    EXPECT_EQ(GRFindFontMapByMacName(n.name), n.row) << (n.name ? n.name : "null");
    EXPECT_EQ(GRFindFontMapByFace(n.name), n.row) << (n.name ? n.name : "null");
  }
  const struct {
    int32_t row;
    const char *face;
    int32_t result; // of the Mac name
    const char *mac;
  } rows[] = {
      {99, "System", 0, ""}, {-1, "System", 0, ""}, {40, "System", 0, ""}, {39, "", 1, ""}, {32, "", 1, ""},
  };
  // Rows -1, 40 and 99 fall back to the face "System" and an empty Mac name with result 0. Rows 32
  // and 39 exist but are empty and answer 1, so the map ends at row 39.
  for (const auto &r : rows) {
    SCOPED_TRACE(r.row);
    char face[GR_FACE_SIZE] = "#";
    int32_t height = -99;
    EXPECT_EQ(GRGetFontMapEntry(r.row, face, &height), 1);
    EXPECT_STREQ(face, r.face);
    EXPECT_EQ(height, 0);
    char mac[GR_MAC_NAME_SIZE] = "#";
    EXPECT_EQ(GRGetFontMapMacName(r.row, mac), r.result);
    EXPECT_STREQ(mac, r.mac);
  }
  // The call accepts null buffers.
  EXPECT_EQ(GRGetFontMapEntry(9, nullptr, nullptr), 1);
}

TEST_F(FontMap, WithoutTheMapNothingIsFoundOrCopied) {
  for (int round = 0; round < 2; ++round) { // never made, then made and freed
    SCOPED_TRACE(round);
    EXPECT_EQ(GRFindFontMapByMacName("system"), -1);
    EXPECT_EQ(GRFindFontMapByMacName(""), -1);
    EXPECT_EQ(GRFindFontMapByFace("System"), -1);
    char face[GR_FACE_SIZE] = "kept";
    int32_t height = 5;
    // Without a map the entry call answers 0 and leaves both buffers as they were, while the Mac
    // name call clears its buffer.
    EXPECT_EQ(GRGetFontMapEntry(0, face, &height), 0);
    EXPECT_STREQ(face, "kept");
    EXPECT_EQ(height, 5);
    char mac[GR_MAC_NAME_SIZE] = "kept";
    EXPECT_EQ(GRGetFontMapMacName(0, mac), 0);
    EXPECT_STREQ(mac, "");
    GUIInitialize(GUI_FONT_MAP);
    GUIShutdown(GUI_FONT_MAP);
  }
}

TEST_F(FontMap, ASecondStartUpKeepsItsMapAndARefusedOneSetsUpTheRest) {
  ASSERT_EQ(GUIInitialize(GUI_FONT_MAP), 1);
  const uint64_t before = PLAllocationCount();
  // A second start-up while the map is up answers 1 and keeps the existing map.
  EXPECT_EQ(GUIInitialize(GUI_FONT_MAP), 1);
  EXPECT_EQ(PLAllocationCount(), before); // no second block, none lost
  EXPECT_EQ(GRFindFontMapByMacName("tahoma"), 30);

  Empty();
  // With an allocation forced to fail, start-up answers no-memory for the map but still brings the
  // cursors up.
  PLFailAllocation(1);
  EXPECT_EQ(GUIInitialize(GUI_FONT_MAP | GUI_CURSORS), NV3_ERR_GEN_NO_MEMORY);
  EXPECT_EQ(GUIPartsUp(), GUI_CURSORS);
  EXPECT_EQ(GRFindFontMapByMacName("system"), -1);
  EXPECT_EQ(GRShowCursorSlot(1), 0);
  EXPECT_EQ(GUIInitialize(GUI_FONT_MAP), 1); // memory back: the map comes up
  EXPECT_EQ(GRFindFontMapByMacName("system"), 0);
}

} // namespace
