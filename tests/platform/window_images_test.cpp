// The window model's images, palettes, clipboard and font registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/local_memory.h"
#include "platform/window_clipboard.h"
#include "platform/window_drawing.h"
#include "platform/window_images.h"
#include "platform/window_system.h"
#include "tests/support/temp_drive.h"

namespace {

// Each test gets a temporary drive for font files and a window system reset on both sides, so
// object and handle counts start from what the test itself makes.
class WindowImages : public TempDrive {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    PLWindowSystemReset();
  }
  void TearDown() override {
    PLWindowSystemReset();
    TempDrive::TearDown();
  }
};

// A DIB's header and colour table, the way the model is handed one.
std::vector<uint8_t> Info(int32_t width, int32_t height, uint16_t depth, const std::vector<PLRGBQuad> &table) {
  // A 40-byte header then 4 bytes per colour entry: four entries give 56 bytes, and the table's
  // length is written into the header too.
  std::vector<uint8_t> out(40 + table.size() * 4);
  const PLBitmapInfoHeader h = {40, width, height, 1, depth, PL_BI_RGB, 0, 0, 0, uint32_t(table.size()), 0};
  std::memcpy(out.data(), &h, sizeof h);
  if (!table.empty()) std::memcpy(out.data() + 40, table.data(), table.size() * 4);
  return out;
}

TEST_F(WindowImages, ASectionShowsTheBitsItHandsOut) {
  const std::vector<PLRGBQuad> table = {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
  const std::vector<uint8_t> info = Info(3, 2, 8, table);
  void *bits = nullptr;
  PLObject section = PLCreateDIBSection(nullptr, info.data(), PL_DIB_RGB_COLORS, &bits);
  ASSERT_NE(section, nullptr);
  // Rows of 4 bytes, the bottom one first.
  const uint8_t rows[8] = {3, 2, 1, 0, 1, 1, 2, 0};
  std::memcpy(bits, rows, sizeof rows);
  // Row bytes run bottom up, so y 0 is the second row {1, 1, 2, 0}: index 1 is the quad {0, 0,
  // 255, 0} whose third byte is red, read back as 0x0000FF with red in the low byte; y 1 is the
  // first row, whose index 3 gives 0xFF0000.
  EXPECT_EQ(PLBitmapPixel(section, 0, 0), 0x0000FFu);
  EXPECT_EQ(PLBitmapPixel(section, 2, 0), 0x00FF00u);
  EXPECT_EQ(PLBitmapPixel(section, 0, 1), 0xFF0000u);
  PLBitmap bm;
  ASSERT_EQ(PLGetObjectBitmap(section, &bm), 1);
  EXPECT_EQ(bm.bits, bits);
  EXPECT_EQ(bm.bitsPixel, 8);
  // Three 8-bit pixels take 3 bytes, padded to a 4-byte row.
  EXPECT_EQ(bm.widthBytes, 4);

  // Read back at its own depth: its table and its very bytes.
  PLDC screen = PLGetDC(nullptr);
  // Room for the header and a table of up to 256 entries, which the read fills in.
  std::vector<uint8_t> back(40 + 1024);
  std::memcpy(back.data(), info.data(), 40);
  uint8_t out[8] = {};
  EXPECT_EQ(PLGetDIBits(screen, section, 0, 2, out, back.data(), PL_DIB_RGB_COLORS), 2);
  EXPECT_EQ(std::memcmp(out, rows, 8), 0);
  EXPECT_EQ(std::memcmp(back.data() + 40, table.data(), 16), 0);
  // At 24 bits: blue, green, red per pixel, rows padded to 12 bytes.
  PLBitmapInfoHeader wide = {40, 0, 0, 1, 24, PL_BI_RGB, 0, 0, 0, 0, 0};
  uint8_t colours[24] = {};
  // The bottom row's indices 3, 2, 1 come out as the triples 255,0,0 then 0,255,0 then 0,0,255; 9
  // bytes padded to 12, and two rows make the 24 of the header's image size.
  EXPECT_EQ(PLGetDIBits(screen, section, 0, 2, colours, &wide, PL_DIB_RGB_COLORS), 2);
  EXPECT_EQ(wide.sizeImage, 24u);
  const uint8_t firstRow[9] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  EXPECT_EQ(std::memcmp(colours, firstRow, 9), 0);
  // Asking for palette indices from this section gives no lines.
  EXPECT_EQ(PLGetDIBits(screen, section, 0, 2, out, back.data(), PL_DIB_PAL_COLORS), 0);
  PLReleaseDC(nullptr, screen);
  EXPECT_EQ(PLDeleteObject(section), 0);
}

TEST_F(WindowImages, PaletteIndexTablesAndNearestColours) {
  const PLPaletteEntry entries[3] = {{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}};
  PLObject palette = PLCreatePalette(entries, 3);
  PLDC screen = PLGetDC(nullptr);
  PLObject before = PLSelectPalette(screen, palette, false);
  EXPECT_EQ(before, PLGetStockObject(PL_DEFAULT_PALETTE));
  EXPECT_EQ(PLRealizePalette(screen), 3);
  // Two 16-bit indices make the table: 2, then 0.
  std::vector<uint8_t> info(40 + 4);
  const PLBitmapInfoHeader h = {40, 2, 1, 1, 1, PL_BI_RGB, 0, 0, 0, 2, 0};
  std::memcpy(info.data(), &h, 40);
  info[40] = 2, info[42] = 0;
  const uint8_t row[4] = {0x40}; // pixels 0 and 1
  PLObject bitmap = PLCreateDIBitmap(screen, &h, PL_CBM_INIT, row, info.data(), PL_DIB_PAL_COLORS);
  ASSERT_NE(bitmap, nullptr);
  // The single 1-bit row 0x40 holds pixel 0 as bit 0 and pixel 1 as bit 1; table slot 0 holds
  // palette index 2, {70, 80, 90}, read as 0x5A5046, and slot 1 holds index 0, {10, 20, 30}, read
  // as 0x1E140A.
  EXPECT_EQ(PLBitmapPixel(bitmap, 0, 0), 0x5A5046u);
  EXPECT_EQ(PLBitmapPixel(bitmap, 1, 0), 0x1E140Au);
  PLSelectPalette(screen, before, false);

  // A colour read at 4 bits takes the nearest colour of the context's palette.
  PLObject colour = PLCreateBitmap(1, 1, 32, "\xFA\x05\x05\x00"); // red 250, green 5, blue 5
  PLBitmapInfoHeader four = {40, 0, 0, 1, 4, PL_BI_RGB, 0, 0, 0, 0, 0};
  std::vector<uint8_t> fourInfo(40 + 64);
  std::memcpy(fourInfo.data(), &four, 40);
  uint8_t pixel[4] = {};
  ASSERT_EQ(PLGetDIBits(screen, colour, 0, 1, pixel, fourInfo.data(), PL_DIB_RGB_COLORS), 1);
  // At 4 bits the first pixel sits in the high nibble, and each table entry is 4 bytes with red at
  // offset 2.
  const uint8_t index = pixel[0] >> 4;
  EXPECT_EQ(fourInfo[40 + 4 * index + 2], 255); // pure red
  EXPECT_EQ(fourInfo[40 + 4 * index + 1], 0);
  PLReleaseDC(nullptr, screen);
  PLDeleteObject(colour);
  PLDeleteObject(bitmap);
  PLDeleteObject(palette);
  EXPECT_EQ(PLLiveObjects(), 0);
}

TEST_F(WindowImages, TheClipboardOwnsWhatItTakes) {
  // Counts are taken relative to the blocks already live before the test.
  const size_t blocks = PLHandleLiveCount();
  PLHandle first = PLHandleNew(4, PL_MEM_GLOBAL);
  PLHandle second = PLHandleNew(4, PL_MEM_GLOBAL);
  EXPECT_EQ(PLSetClipboardData(PL_CF_TEXT, reinterpret_cast<uintptr_t>(first)), 0u); // not open
  ASSERT_EQ(PLOpenClipboard(nullptr), 1);
  EXPECT_EQ(PLOpenClipboard(nullptr), 0); // open already
  ASSERT_NE(PLSetClipboardData(PL_CF_TEXT, reinterpret_cast<uintptr_t>(first)), 0u);
  ASSERT_NE(PLSetClipboardData(PL_CF_TEXT, reinterpret_cast<uintptr_t>(second)), 0u); // the first one freed
  // Only the second block is still held by the clipboard, on top of the baseline.
  EXPECT_EQ(PLHandleLiveCount(), blocks + 1);
  PLClipboardRefuseStores(1);
  PLHandle third = PLHandleNew(4, PL_MEM_GLOBAL);
  // With stores refused, this format is not taken and the block stays the caller's to free.
  EXPECT_EQ(PLSetClipboardData(49000, reinterpret_cast<uintptr_t>(third)), 0u);
  EXPECT_EQ(PLHandleSize(third), 4u); // still the caller's
  PLHandleFree(third);
  // A bitmap selected into a context is not taken.
  PLDC memory = PLCreateCompatibleDC(nullptr);
  PLObject bitmap = PLCreateBitmap(2, 2, 32, nullptr);
  PLObject before = PLSelectObject(memory, bitmap);
  EXPECT_EQ(PLSetClipboardData(PL_CF_BITMAP, reinterpret_cast<uintptr_t>(bitmap)), 0u);
  PLSelectObject(memory, before);
  PLDeleteDC(memory);
  ASSERT_NE(PLSetClipboardData(PL_CF_BITMAP, reinterpret_cast<uintptr_t>(bitmap)), 0u);
  EXPECT_EQ(PLGetClipboardData(PL_CF_BITMAP), reinterpret_cast<uintptr_t>(bitmap));
  // Emptying frees the held text block and deletes the held bitmap, bringing both counts back.
  ASSERT_EQ(PLEmptyClipboard(), 1);
  EXPECT_EQ(PLHandleLiveCount(), blocks);
  EXPECT_EQ(PLLiveObjects(), 0);
  EXPECT_FALSE(PLIsClipboardFormatAvailable(PL_CF_TEXT));
  EXPECT_EQ(PLCloseClipboard(), 1);
  // Closing an already closed clipboard fails.
  EXPECT_EQ(PLCloseClipboard(), 0);
  EXPECT_EQ(PLGetClipboardData(PL_CF_TEXT), 0u); // not open
}

TEST_F(WindowImages, FontFilesAreKnownByTheirFirstBytes) {
  const struct {
    const char *name;
    std::string bytes;
    int32_t added;
  } cases[] = {
      {"true-type.ttf", std::string("\x00\x01\x00\x00", 4), 1},
      {"open-type.otf", "OTTO", 1},
      {"apple.ttf", "true", 1},
      {"collection.ttc", "ttcf", 1},
      {"bitmap.fon", "MZ", 1},
      {"text.ttf", "abcd", 0},
      {"short.fon", "M", 0},
      {"empty.ttf", "", 0},
  };
  int32_t added = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.name, c.bytes);
    // Accepted files are those whose first bytes match one of the five signatures; the extension
    // alone decides nothing, as text.ttf shows, and a file shorter than its signature is refused.
    EXPECT_EQ(PLAddFontResource(("C:\\" + std::string(c.name)).c_str()), c.added);
    added += c.added;
  }
  EXPECT_EQ(PLAddFontResource("C:\\missing.ttf"), 0);
  EXPECT_EQ(PLAddFontResource(nullptr), 0);
  // Only successful additions are registered, in order, so index 0 is the first accepted path.
  ASSERT_EQ(PLFontResourceCount(), added);
  EXPECT_EQ(PLFontResourcePath(0), "C:\\true-type.ttf");
}

} // namespace
