#include "toolkit/windows/bitmaps.h"

#include <gtest/gtest.h>

#include <random>

#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_io.h"
#include "platform/local_file.h"
#include "platform/local_memory.h"
#include "tests/support/temp_drive.h"
#include "toolkit/windows/app_record.h"
#include "toolkit/windows/clipboard.h"
#include "toolkit/windows/gui.h"

namespace {

// An image as the tests build it: pixel values (table indices at 8 bits and
// below, 5-5-5 words at 16, colours 0x00RRGGBB-as-bytes B, G, R at 24 and 32)
// and the colour table.
struct TestImage {
  int32_t depth;
  int32_t width;
  int32_t height;               // negative: top-down rows
  std::vector<uint32_t> values; // top row first
  std::vector<PLRGBQuad> table;
};

int32_t Rows(const TestImage &im) { return im.height < 0 ? -im.height : im.height; }
int32_t Stride(int32_t width, int32_t depth) { return (width * depth + 31) / 32 * 4; }

// The colour a pixel value stands for, worked out here and not by the code
// under test.
PLColorRef ColourOf(const TestImage &im, uint32_t v) {
  switch (im.depth) {
  case 1:
  case 4:
  case 8: return PLColorRef(im.table[v].red | im.table[v].green << 8 | im.table[v].blue << 16);
  case 16: return PLColorRef(((v >> 10) & 31) << 3 | (((v >> 5) & 31) << 3) << 8 | ((v & 31) << 3) << 16);
  default: return PLColorRef((v >> 16 & 0xFF) | (v >> 8 & 0xFF) << 8 | (v & 0xFF) << 16);
  }
}

// A pattern of distinct values with colours that every depth holds exactly.
TestImage Pattern(int32_t depth, int32_t width, int32_t height) {
  TestImage im{depth, width, height, {}, {}};
  if (depth <= 8)
    for (int32_t i = 0; i < (1 << depth); ++i)
      im.table.push_back(PLRGBQuad{uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 11 + 3), 0});
  for (int32_t y = 0; y < Rows(im); ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t n = uint32_t(x * 7 + y * 3 + 1);
      if (depth <= 8)
        im.values.push_back(n % (1u << depth));
      else if (depth == 16)
        im.values.push_back((n * 1021) & 0x7FFF);
      else
        im.values.push_back((n * 0x10305) & 0xFFFFFF);
    }
  return im;
}

// The pixel rows in file order, each padded to its stride.
std::string RowBytes(const TestImage &im) {
  const int32_t stride = Stride(im.width, im.depth), rows = Rows(im);
  std::string out(size_t(stride * rows), '\0');
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t y = im.height < 0 ? r : rows - 1 - r;
    uint8_t *row = reinterpret_cast<uint8_t *>(&out[size_t(r * stride)]);
    for (int32_t x = 0; x < im.width; ++x) {
      const uint32_t v = im.values[size_t(y * im.width + x)];
      switch (im.depth) {
      case 1: row[x / 8] |= uint8_t(v << (7 - x % 8)); break;
      case 4: row[x / 2] |= uint8_t(v << (x % 2 ? 0 : 4)); break;
      case 8: row[x] = uint8_t(v); break;
      case 16: BIOPutLE16(row + 2 * x, uint16_t(v)); break;
      case 24: row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16); break;
      default: BIOPutLE32(row + 4 * x, v);
      }
    }
  }
  return out;
}

// A BMP file: "BM", file size, 0, pixel offset; the 40-byte info header at
// 14; the colour table at 54; the rows.
std::string BMPFile(const TestImage &im, int32_t pelsPerMeter = 3780) {
  const std::string rows = RowBytes(im);
  const uint32_t tableBytes = uint32_t(im.table.size() * 4);
  std::string out(54 + tableBytes, '\0');
  uint8_t *p = reinterpret_cast<uint8_t *>(&out[0]);
  p[0] = 'B', p[1] = 'M';
  BIOPutLE32(p + 2, uint32_t(54 + tableBytes + rows.size()));
  BIOPutLE32(p + 10, 54 + tableBytes);
  BIOPutLE32(p + 14, 40);
  BIOPutLE32(p + 18, uint32_t(im.width));
  BIOPutLE32(p + 22, uint32_t(im.height));
  BIOPutLE16(p + 26, 1);
  BIOPutLE16(p + 28, uint16_t(im.depth));
  BIOPutLE32(p + 34, uint32_t(rows.size()));
  BIOPutLE32(p + 38, uint32_t(pelsPerMeter));
  BIOPutLE32(p + 42, uint32_t(pelsPerMeter));
  BIOPutLE32(p + 46, uint32_t(im.table.size()));
  if (tableBytes > 0) std::memcpy(p + 54, im.table.data(), tableBytes);
  return out + rows;
}

// One row of 16- or 32-bit pixels with bit fields: a "BM" file whose pixels
// follow the masks, or a bare DIB (info header, masks, pixels). `masks` holds
// what is written after the header: three masks, or fewer to leave some out.
std::string BitFieldsFile(int32_t depth, const std::vector<uint32_t> &masks, const std::vector<uint32_t> &pixels,
                          bool bare = false) {
  std::string rows(size_t(Stride(int32_t(pixels.size()), depth)), '\0');
  for (size_t x = 0; x < pixels.size(); ++x) {
    if (depth == 16)
      BIOPutLE16(&rows[2 * x], uint16_t(pixels[x]));
    else
      BIOPutLE32(&rows[4 * x], pixels[x]);
  }
  std::string out(54, '\0');
  uint8_t *p = reinterpret_cast<uint8_t *>(&out[0]);
  p[0] = 'B', p[1] = 'M';
  BIOPutLE32(p + 2, uint32_t(54 + 4 * masks.size() + rows.size()));
  BIOPutLE32(p + 10, uint32_t(54 + 4 * masks.size()));
  BIOPutLE32(p + 14, 40);
  BIOPutLE32(p + 18, uint32_t(pixels.size()));
  BIOPutLE32(p + 22, 1);
  BIOPutLE16(p + 26, 1);
  BIOPutLE16(p + 28, uint16_t(depth));
  BIOPutLE32(p + 30, PL_BI_BITFIELDS);
  for (uint32_t m : masks) {
    char b[4];
    BIOPutLE32(b, m);
    out.append(b, 4);
  }
  out += rows;
  return bare ? out.substr(14) : out;
}

// Every entry of a palette.
std::vector<PLPaletteEntry> EntriesOf(PLObject palette);

class Bitmaps : public TempDrive {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    Empty();
    const PLWindowClass frame = {"TestStdWClass", nullptr};
    ASSERT_EQ(PLRegisterClass(&frame), 0);
    window_ = PLCreateWindowEx(0, "TestStdWClass", "", PL_WS_POPUP | PL_WS_VISIBLE, 0, 0, 64, 48, nullptr, nullptr,
                               PLProgramInstance());
    ASSERT_NE(window_, nullptr);
    APPGetRecord()->port.window = window_;
    APPGetRecord()->port.dc = PLGetDC(window_);
    APPGetRecord()->mdiClient = window_;
    APPGetRecord()->instance = PLProgramInstance();
  }
  void TearDown() override {
    Empty();
    TempDrive::TearDown();
  }
  static void Empty() {
    PLFailAllocation(0);
    APPClearRecord();
    PLWindowSystemReset();
  }

  // The file's bytes put at C:\name and read into a new picture handle.
  MemHandle ReadPicture(const std::string &bytes, ErrorCode *result = nullptr) {
    Put("img.bmp", bytes);
    FAFileSpec spec;
    EXPECT_EQ(FAMakeSpec(&spec, "C:\\img.bmp", 1), 0);
    MemHandle h = MMNewHandle(0);
    const ErrorCode read = GRReadBMPFile(&spec, h);
    if (result != nullptr) *result = read;
    return h;
  }

  // Whether nobody holds the image file open any more.
  bool FileClosed() {
    PLFile file = PL_NO_FILE;
    if (PLFileOpen("C:\\img.bmp", PL_FILE_READ | PL_FILE_WRITE, 0, PL_OPEN_EXISTING, &file) != 0) return false;
    PLFileClose(file);
    return true;
  }

  // The window's pixels of the rect at (x, y), top row first.
  std::vector<PLColorRef> Drawn(int32_t x, int32_t y, int32_t width, int32_t height) const {
    std::vector<PLColorRef> out;
    for (int32_t j = 0; j < height; ++j)
      for (int32_t i = 0; i < width; ++i)
        out.push_back(PLSurfacePixel(window_, x + i, y + j));
    return out;
  }

  static std::vector<PLColorRef> Expected(const TestImage &im) {
    std::vector<PLColorRef> out;
    for (uint32_t v : im.values)
      out.push_back(ColourOf(im, v));
    return out;
  }

  static std::string Bytes(MemHandle h) {
    std::string out(size_t(MMGetHandleSize(h)), '\0');
    if (!out.empty()) std::memcpy(&out[0], MMLockHandle(h), out.size());
    MMUnlockHandle(h);
    return out;
  }

  PLWindow window_ = nullptr;
};

// A 2 x 2 image of 24 bits written out byte by byte: red and white on top,
// blue and green below; rows bottom first, each 6 bytes and 2 of padding.
const uint8_t kTwoByTwo[] = {
    'B',  'M',  0x46, 0,    0,    0,    0,    0, 0, 0, 0x36, 0,    0, 0, // file header: 70 bytes, pixels at 54
    0x28, 0,    0,    0,    2,    0,    0,    0, 2, 0, 0,    0,    1, 0, // 40, width 2, height 2, 1 plane
    0x18, 0,    0,    0,    0,    0,    0x10, 0, 0, 0, 0xC4, 0x0E, 0, 0, // 24 bits, BI_RGB, 16 bytes, 3780/m
    0xC4, 0x0E, 0,    0,    0,    0,    0,    0, 0, 0, 0,    0,          // 3780/m, 0 colours, 0 important
    0xFF, 0,    0,    0,    0xFF, 0,    0,    0,                         // bottom: blue, green
    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0,    0,                         // top: red, white
};

TEST_F(Bitmaps, ReadsAFileIntoThePictureLayoutAndDrawsItExactly) {
  ErrorCode result = 0;
  MemHandle h = ReadPicture(std::string(reinterpret_cast<const char *>(kTwoByTwo), sizeof kTwoByTwo), &result);
  EXPECT_EQ(result, 92 + 16);
  const std::string pict = Bytes(h);
  ASSERT_EQ(pict.size(), 108u);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(pict.data());
  EXPECT_EQ(BIOGetLE32(p + 0), 0u);
  EXPECT_EQ(BIOGetLE32(p + 4), 2u);   // width
  EXPECT_EQ(BIOGetLE32(p + 8), 2u);   // height
  EXPECT_EQ(BIOGetLE32(p + 12), 8u);  // stride
  EXPECT_EQ(BIOGetLE16(p + 16), 1u);  // planes
  EXPECT_EQ(BIOGetLE16(p + 20), 24u); // bits per pixel
  EXPECT_EQ(BIOGetLE32(p + 24), 16u); // image size
  EXPECT_EQ(BIOGetLE32(p + 40), 3780u);
  EXPECT_EQ(BIOGetLE32(p + 44), 3780u);
  EXPECT_EQ(BIOGetLE32(p + 48), 0u); // colours used
  EXPECT_EQ(BIOGetLE32(p + 52), 0u);
  EXPECT_EQ(BIOGetLE32(p + 88), 16u); // image size again
  for (int32_t at : {28, 32, 36, 56, 60, 84})
    EXPECT_EQ(BIOGetLE32(p + at), 0u) << at;
  EXPECT_EQ(pict.substr(92), std::string(reinterpret_cast<const char *>(kTwoByTwo) + 54, 16));
  EXPECT_TRUE(FileClosed());

  const PLRect dest = {3, 4, 40, 40};
  EXPECT_EQ(GRDrawPict(h, &dest, nullptr, 0), 0);
  EXPECT_EQ(Drawn(3, 4, 2, 2), (std::vector<PLColorRef>{0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00}));
  EXPECT_EQ(PLSurfacePixel(window_, 5, 4), 0xFFFFFFu); // nothing beyond the picture
  EXPECT_EQ(PLSurfacePixel(window_, 3, 6), 0xFFFFFFu);
  MMDisposeHandle(h);
}

// Picture handles come from callers too: one whose header does not match
// its bytes is refused before anything is drawn or made from it.
TEST_F(Bitmaps, RefusesPicturesWhoseHeaderDoesNotMatchTheirBytes) {
  MemHandle good = ReadPicture(BMPFile(Pattern(8, 5, 3)));
  const std::string pict = Bytes(good);
  MMDisposeHandle(good);
  const struct {
    const char *what;
    size_t at; // 0: cut the handle short instead
    uint32_t value;
  } cases[] = {
      {"cut short", 0, 0},
      {"stride not the width's", 12, 12},
      {"depth 7", 20, 7},
      {"300 colours", 48, 300},
      {"width 0", 4, 0},
      {"height 0", 8, 0},
      {"taller than its bytes", 8, 4},
  };
  const PLRect dest = {0, 0, 20, 20};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = pict;
    if (c.at == 0)
      bytes.resize(bytes.size() - 1);
    else
      BIOPutLE32(&bytes[c.at], c.value);
    MemHandle h = MMNewHandle(int32_t(bytes.size()));
    std::memcpy(MMLockHandle(h), bytes.data(), bytes.size());
    MMUnlockHandle(h);
    EXPECT_EQ(GRDrawPict(h, &dest, nullptr, 0), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(GRDrawPict(h, &dest, &dest, 0), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(GRBitmapFromPict(bytes.data(), int32_t(bytes.size())), nullptr);
    EXPECT_EQ(OSPutScrap(OS_SCRAP_PICT, bytes.data(), int32_t(bytes.size()), 1), 0);
    MMDisposeHandle(h);
  }
  EXPECT_EQ(Drawn(0, 0, 5, 3), std::vector<PLColorRef>(15, 0xFFFFFF));
  EXPECT_EQ(GRDrawPict(nullptr, &dest, nullptr, 0), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Every depth, both row orders: the file read, drawn unscaled, read from
// memory into a DIB record and drawn through its palette, and put on the
// clipboard and taken back, always with exactly the pixels it was made of.
TEST_F(Bitmaps, RoundTripsEveryDepthAndRowOrderWithExactPixels) {
  for (int32_t depth : {1, 4, 8, 16, 24, 32})
    for (int32_t sign : {1, -1}) {
      SCOPED_TRACE("depth " + std::to_string(depth) + (sign < 0 ? " top-down" : " bottom-up"));
      const TestImage im = Pattern(depth, 5, 3 * sign);
      const std::string file = BMPFile(im);
      ErrorCode result = 0;
      MemHandle h = ReadPicture(file, &result);
      const int32_t stride = Stride(5, depth);
      const int32_t colours = depth <= 8 ? 1 << depth : 0;
      ASSERT_EQ(result, 92 + colours * 4 + stride * 3);
      const std::string pict = Bytes(h);
      const uint8_t *p = reinterpret_cast<const uint8_t *>(pict.data());
      EXPECT_EQ(int32_t(BIOGetLE32(p + 8)), 3 * sign); // the sign kept
      EXPECT_EQ(int32_t(BIOGetLE32(p + 12)), stride);
      EXPECT_EQ(int32_t(BIOGetLE32(p + 48)), colours);
      EXPECT_EQ(pict.substr(92), file.substr(54)); // table and rows as the file had them

      const PLRect whole = {0, 0, 64, 48};
      PLFillRect(APPGetRecord()->port.dc, &whole, PLGetStockObject(PL_WHITE_BRUSH));
      const PLRect at = {2, 2, 60, 40};
      ASSERT_EQ(GRDrawPict(h, &at, nullptr, 0), 0);
      EXPECT_EQ(Drawn(2, 2, 5, 3), Expected(im));

      GRDIB dib;
      ASSERT_EQ(GRDIBFromMemory(&dib, file.data(), int32_t(file.size()), 0), 0);
      EXPECT_NE(dib.palette, nullptr);
      EXPECT_NE(dib.bitmap, nullptr);
      const PLRect there = {20, 10, 25, 13};
      ASSERT_EQ(GRDrawDIBRecord(nullptr, &there, &dib, nullptr), 0);
      EXPECT_EQ(Drawn(20, 10, 5, 3), Expected(im));
      GRDisposeDIBRecord(&dib);

      ASSERT_EQ(OSPutScrap(OS_SCRAP_PICT, pict.data(), int32_t(pict.size()), OS_SCRAP_EMPTY_FIRST), 1);
      MemHandle back = MMNewHandle(0);
      const ErrorCode taken = OSGetScrap(OS_SCRAP_PICT, back);
      ASSERT_EQ(taken, MMGetHandleSize(back));
      const std::string again = Bytes(back);
      const uint8_t *q = reinterpret_cast<const uint8_t *>(again.data());
      EXPECT_EQ(BIOGetLE32(q + 4), 5u);
      EXPECT_EQ(BIOGetLE32(q + 8), 3u); // bottom-up, as the reader makes pictures
      EXPECT_EQ(int32_t(BIOGetLE32(q + 12)), stride);
      EXPECT_EQ(int32_t(BIOGetLE16(q + 20)), depth);
      if (sign > 0) {
        EXPECT_EQ(again.substr(92), pict.substr(92));
      }
      const PLRect third = {30, 30, 60, 40};
      ASSERT_EQ(GRDrawPict(back, &third, nullptr, 0), 0);
      EXPECT_EQ(Drawn(30, 30, 5, 3), Expected(im)); // the right way up
      MMDisposeHandle(back);
      MMDisposeHandle(h);
    }
}

// Headers that cannot be used: the reader gives 0, the file read General 4,
// the caller's handle keeps what it had and the file is closed.
TEST_F(Bitmaps, RefusesUnusableHeadersAndClosesTheFile) {
  const TestImage base = Pattern(8, 5, 3);
  struct Case {
    const char *what;
    void (*change)(std::string *file);
  } cases[] = {
      {"depth 3", [](std::string *f) { BIOPutLE16(&(*f)[28], 3); }},
      {"depth 0", [](std::string *f) { BIOPutLE16(&(*f)[28], 0); }},
      {"width 0", [](std::string *f) { BIOPutLE32(&(*f)[18], 0); }},
      {"negative width", [](std::string *f) { BIOPutLE32(&(*f)[18], uint32_t(-5)); }},
      {"height 0", [](std::string *f) { BIOPutLE32(&(*f)[22], 0); }},
      {"257 colours", [](std::string *f) { BIOPutLE32(&(*f)[46], 257); }},
      {"more colours than 4 bits index", [](std::string *f) { BIOPutLE16(&(*f)[28], 4), BIOPutLE32(&(*f)[46], 17); }},
      {"header size 20", [](std::string *f) { BIOPutLE32(&(*f)[14], 20); }},
      {"run-length compression", [](std::string *f) { BIOPutLE32(&(*f)[30], 1); }},
      {"pixels cut short", [](std::string *f) { f->resize(f->size() - 1); }},
      {"pixel offset past the end", [](std::string *f) { BIOPutLE32(&(*f)[10], uint32_t(f->size())); }},
      {"rows beyond any bound", [](std::string *f) { BIOPutLE32(&(*f)[18], 0x7FFFFFF0), BIOPutLE32(&(*f)[22], 2); }},
      {"rows whose size overflows",
       [](std::string *f) {
         BIOPutLE32(&(*f)[18], 0x7FFFFFFF), BIOPutLE32(&(*f)[22], 0x7FFFFFFF), BIOPutLE16(&(*f)[28], 32);
         BIOPutLE32(&(*f)[46], 0);
       }},
      {"height of the most negative number", [](std::string *f) { BIOPutLE32(&(*f)[22], 0x80000000u); }},
      {"colour table cut short", [](std::string *f) { f->resize(60); }},
      {"info header cut short", [](std::string *f) { f->resize(30); }},
      {"pixel offset inside the colour table", [](std::string *f) { BIOPutLE32(&(*f)[10], 54 + 100); }},
      {"pixel offset inside the info header", [](std::string *f) { BIOPutLE32(&(*f)[10], 40); }},
      {"pixel offset inside the file header", [](std::string *f) { BIOPutLE32(&(*f)[10], 10); }},
  };
  auto refused = [this](const std::string &file) {
    Put("img.bmp", file);
    FAFileSpec spec;
    ASSERT_EQ(FAMakeSpec(&spec, "C:\\img.bmp", 1), 0);
    FAFile *f = FAOpenFile(&spec, FA_MODE_READ);
    ASSERT_NE(f, nullptr);
    GRBMPInfo info;
    EXPECT_EQ(GRReadBMPHeader(f, &info), 0);
    FACloseFile(f);
    MemHandle h = MMNewHandle(7);
    EXPECT_EQ(GRReadBMPFile(&spec, h), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(MMGetHandleSize(h), 7);
    EXPECT_TRUE(FileClosed());
    MMDisposeHandle(h);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = BMPFile(base);
    c.change(&file);
    refused(file);
  }
  // Bit fields at 16 bits, one row. Where masks are left out, the bytes that
  // would be read in their place are masks that could be used.
  const struct {
    const char *what;
    std::vector<uint32_t> masks;
    std::vector<uint32_t> pixels;
    bool bare;
    size_t cut; // the file cut to this size, 0 not cut
  } fields[] = {
      {"no masks before the pixel offset", {}, {0x7C00, 0, 0x03E0, 0, 0x001F, 0}, false, 0},
      {"a mask after the pixel offset", {0x7C00, 0x03E0}, {0x001F, 0}, false, 0},
      {"a bare header with its masks cut short", {0x7C00, 0x03E0}, {0x001F}, true, 48},
      {"a mask of 0", {0xF800, 0, 0x001F}, {1}, false, 0},
      {"a mask of two runs", {0xF001, 0x07E0, 0x001E}, {1}, false, 0},
      {"masks sharing a bit", {0xFC00, 0x07E0, 0x001F}, {1}, false, 0},
      {"a mask beyond 16 bits", {0x1F0000, 0x03E0, 0x001F}, {1}, false, 0},
  };
  for (const auto &c : fields) {
    SCOPED_TRACE(c.what);
    std::string file = BitFieldsFile(16, c.masks, c.pixels, c.bare);
    if (c.cut != 0) file.resize(c.cut);
    refused(file);
  }
}

// Pixels with bit fields, from a file or a bare DIB (whose pixels follow its
// masks), come out in the picture's form: 5-5-5 at 16 bits, 8-8-8 at 32.
TEST_F(Bitmaps, BitFieldPixelsTakeThePictureForm) {
  const struct {
    const char *what;
    int32_t depth;
    std::vector<uint32_t> masks;
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> picture;
  } cases[] = {
      {"5-6-5",
       16,
       {0xF800, 0x07E0, 0x001F},
       {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0841},
       {0x7C00, 0x03E0, 0x001F, 0x7FFF, 0x0421}},
      {"4-4-4", 16, {0x0F00, 0x00F0, 0x000F}, {0x0F00, 0x0080, 0x0001, 0x0FFF}, {0x7C00, 0x0220, 0x0002, 0x7FFF}},
      {"5-5-5 as bit fields", 16, {0x7C00, 0x03E0, 0x001F}, {0x1234, 0x7FFF}, {0x1234, 0x7FFF}},
      {"red and blue swapped", 32, {0xFF, 0xFF00, 0xFF0000}, {0x000000FF, 0x00123456}, {0x00FF0000, 0x00563412}},
      {"10-10-10",
       32,
       {0x3FF00000, 0x000FFC00, 0x000003FF},
       {0x3FF00000, 0x00000200, 0xC0000000},
       {0x00FF0000, 0x00000080, 0}},
      {"8-8-8 as bit fields", 32, {0xFF0000, 0xFF00, 0xFF}, {0x00ABCDEF}, {0x00ABCDEF}},
  };
  for (const auto &c : cases)
    for (bool bare : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (bare ? ", bare" : ", in a file"));
      ErrorCode result = 0;
      MemHandle h = ReadPicture(BitFieldsFile(c.depth, c.masks, c.pixels, bare), &result);
      const int32_t stride = Stride(int32_t(c.pixels.size()), c.depth);
      ASSERT_EQ(result, 92 + stride);
      const std::string pict = Bytes(h);
      const uint8_t *p = reinterpret_cast<const uint8_t *>(pict.data()) + 92;
      for (size_t x = 0; x < c.picture.size(); ++x)
        EXPECT_EQ(c.depth == 16 ? BIOGetLE16(p + 2 * x) : BIOGetLE32(p + 4 * x), c.picture[x]) << "pixel " << x;
      MMDisposeHandle(h);
    }
}

TEST_F(Bitmaps, ReadsBareCoreAndOffsetHeaders) {
  const TestImage im = Pattern(4, 5, 3);
  const std::string file = BMPFile(im);
  // A bare info header: no "BM" file header, read from the file's start.
  const std::string bare = file.substr(14);
  // A core header: 12 bytes of 16-bit sizes, 3-byte colours.
  std::string core(12, '\0');
  uint8_t *c = reinterpret_cast<uint8_t *>(&core[0]);
  BIOPutLE32(c, 12), BIOPutLE16(c + 4, 5), BIOPutLE16(c + 6, 3), BIOPutLE16(c + 8, 1), BIOPutLE16(c + 10, 4);
  for (const PLRGBQuad &q : im.table)
    core += std::string{char(q.blue), char(q.green), char(q.red)};
  core += RowBytes(im);
  // A file header whose offset skips a gap after the table.
  std::string gap = file.substr(0, 54 + 64) + "GAP!" + RowBytes(im);
  BIOPutLE32(&gap[10], 54 + 64 + 4);
  BIOPutLE32(&gap[2], uint32_t(gap.size()));
  // Colours whose reserved byte is not 0: the picture's holds 0.
  std::string noisy = file;
  for (size_t i = 0; i < im.table.size(); ++i)
    noisy[54 + 4 * i + 3] = char(0xA5);
  for (const std::string &bytes : {bare, core, gap, noisy}) {
    ErrorCode result = 0;
    MemHandle h = ReadPicture(bytes, &result);
    EXPECT_EQ(result, 92 + 16 * 4 + 12);
    EXPECT_EQ(Bytes(h).substr(92), file.substr(54));
    MMDisposeHandle(h);
  }
}

TEST_F(Bitmaps, FileReadErrors) {
  FAFileSpec spec;
  ASSERT_EQ(FAMakeSpec(&spec, "C:\\missing.bmp", 1), 0);
  MemHandle h = MMNewHandle(0);
  EXPECT_EQ(GRReadBMPFile(&spec, nullptr), NV3_ERR_GEN_NULL_HANDLE);
  EXPECT_EQ(GRReadBMPFile(&spec, h), NV3_ERR_GEN_NO_FIELD);
  Put("img.bmp", BMPFile(Pattern(8, 5, 3)));
  ASSERT_EQ(FAMakeSpec(&spec, "C:\\img.bmp", 1), 0);
  // The handle's growth is the last allocation of a read.
  const uint64_t before = PLAllocationCount();
  ASSERT_GT(GRReadBMPFile(&spec, h), 0);
  const uint64_t reading = PLAllocationCount() - before;
  ASSERT_EQ(MMSetHandleSize(h, 0), 0);
  PLFailAllocation(reading);
  EXPECT_EQ(GRReadBMPFile(&spec, h), NV3_ERR_GEN_NO_MEMORY);
  PLFailAllocation(0);
  EXPECT_EQ(MMGetHandleSize(h), 0);
  EXPECT_TRUE(FileClosed());
  MMDisposeHandle(h);
}

// Scaled drawing picks the nearest source pixel; unscaled drawing at the
// picture's physical size follows its pixels per metre.
TEST_F(Bitmaps, ScaledDrawingTakesTheNearestPixel) {
  const TestImage im = Pattern(24, 2, 2);
  const std::vector<PLColorRef> c = Expected(im);
  MemHandle h = ReadPicture(BMPFile(im));
  const PLRect twice = {0, 0, 4, 4};
  ASSERT_EQ(GRDrawPict(h, &twice, nullptr, GR_DRAW_STRETCH), 0);
  EXPECT_EQ(Drawn(0, 0, 4, 4), (std::vector<PLColorRef>{c[0], c[0], c[1], c[1], c[0], c[0], c[1], c[1], c[2], c[2],
                                                        c[3], c[3], c[2], c[2], c[3], c[3]}));
  // A destination far larger than any surface: only what can be seen is walked.
  const PLRect huge = {0, 0, 1 << 30, 1 << 30};
  ASSERT_EQ(GRDrawPict(h, &huge, nullptr, GR_DRAW_STRETCH), 0);
  EXPECT_EQ(Drawn(0, 0, 64, 48), std::vector<PLColorRef>(64 * 48, c[0]));
  const PLRect whole = {0, 0, 64, 48};
  PLFillRect(APPGetRecord()->port.dc, &whole, PLGetStockObject(PL_WHITE_BRUSH));
  // With a source rect, through a DIB section and the bitmap drawing.
  const PLRect wide = {10, 0, 16, 2};
  const PLRect all = {0, 0, 2, 2};
  ASSERT_EQ(GRDrawPict(h, &wide, &all, GR_DRAW_STRETCH), 0);
  EXPECT_EQ(Drawn(10, 0, 6, 2),
            (std::vector<PLColorRef>{c[0], c[0], c[0], c[1], c[1], c[1], c[2], c[2], c[2], c[3], c[3], c[3]}));
  MMDisposeHandle(h);

  // Twice the screen's resolution: drawn at half the size, cut to the destination.
  const TestImage big = Pattern(32, 4, 4);
  const std::vector<PLColorRef> b = Expected(big);
  h = ReadPicture(BMPFile(big, 7559));
  const PLRect dest = {20, 20, 60, 40};
  ASSERT_EQ(GRDrawPictScaled(h, &dest, nullptr, 0, 0), 0);
  EXPECT_EQ(Drawn(20, 20, 3, 3),
            (std::vector<PLColorRef>{b[5], b[7], 0xFFFFFF, b[13], b[15], 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}));
  // A resolution given doubles it back to its pixels.
  const PLRect other = {40, 0, 60, 20};
  ASSERT_EQ(GRDrawPictScaled(h, &other, nullptr, 192, 0), 0);
  EXPECT_EQ(Drawn(40, 0, 4, 4), b);
  // On a printer of 300 per inch a picture of 96 per inch grows 3.125 times,
  // not clipped: 2 x 2 pixels become 6 x 6.
  const TestImage small = Pattern(24, 2, 2);
  const std::vector<PLColorRef> p = Expected(small);
  MemHandle printed = ReadPicture(BMPFile(small));
  PLDC printer = PLCreatePrinterDC();
  PLDC screenPort = APPGetRecord()->port.dc;
  APPGetRecord()->port.dc = printer;
  const PLRect corner = {10, 10, 11, 11};
  ASSERT_EQ(GRDrawPictScaled(printed, &corner, nullptr, 0, 0), 0);
  APPGetRecord()->port.dc = screenPort;
  std::vector<PLColorRef> row, column;
  for (int32_t i = 0; i < 7; ++i) {
    row.push_back(PLGetPixel(printer, 10 + i, 10));
    column.push_back(PLGetPixel(printer, 10, 10 + i));
  }
  EXPECT_EQ(row, (std::vector<PLColorRef>{p[0], p[0], p[0], p[1], p[1], p[1], 0xFFFFFF}));
  EXPECT_EQ(column, (std::vector<PLColorRef>{p[0], p[0], p[0], p[2], p[2], p[2], 0xFFFFFF}));
  PLDeleteDC(printer);
  MMDisposeHandle(printed);
  // A resolution beyond reason draws the first pixel over all that can be seen.
  ASSERT_EQ(GRDrawPictScaled(h, &other, nullptr, INT32_MAX, 0), 0);
  EXPECT_EQ(Drawn(40, 0, 20, 20), std::vector<PLColorRef>(400, b[0]));
  MMDisposeHandle(h);
}

TEST_F(Bitmaps, NewDIBLayoutByDepth) {
  const struct {
    int32_t depth;
    uint16_t stride;
    uint16_t colours;
    uint32_t compression;
    uint32_t headerSize;
  } cases[] = {
      {1, 4, 2, PL_BI_RGB, 48},         {4, 8, 16, PL_BI_RGB, 104}, {8, 12, 256, PL_BI_RGB, 1064},
      {16, 20, 0, PL_BI_BITFIELDS, 52}, {24, 28, 0, PL_BI_RGB, 40}, {32, 36, 0, PL_BI_BITFIELDS, 52},
  };
  PLObject palette = GRNewStandardPalette(68);
  const PLRect rect = {5, 5, 14, 8}; // 9 x 3
  for (const auto &c : cases) {
    SCOPED_TRACE(c.depth);
    GRDIB dib;
    ASSERT_EQ(GRNewDIB(&dib, &rect, c.depth, palette), 0);
    EXPECT_EQ(dib.stride, c.stride);
    EXPECT_EQ(dib.colorCount, c.colours);
    EXPECT_EQ(dib.headerSize, c.headerSize);
    EXPECT_EQ(dib.pixelSize, uint32_t(c.stride) * 3);
    EXPECT_EQ(dib.pixels, dib.block + c.headerSize);
    EXPECT_EQ(BIOGetLE32(dib.block + 16), c.compression);
    EXPECT_EQ(BIOGetLE32(dib.block + 4), 9u);
    EXPECT_EQ(BIOGetLE32(dib.block + 8), 3u);
    if (c.depth == 16) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(dib.block + 40), 12),
                std::string("\x00\x7C\x00\x00\xE0\x03\x00\x00\x1F\x00\x00\x00", 12));
    }
    if (c.depth == 32) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(dib.block + 40), 12),
                std::string("\x00\x00\xFF\x00\x00\xFF\x00\x00\xFF\x00\x00\x00", 12));
    }
    if (c.depth == 4) { // the palette's second entry (178, 252, 1) as blue, green, red, 0
      EXPECT_EQ(std::string(reinterpret_cast<char *>(dib.block + 44), 4), std::string("\x01\xFC\xB2\x00", 4));
    }
    EXPECT_EQ(GRGetDIBRow(&dib, 3), dib.pixels + 3 * c.stride);
    EXPECT_EQ(GRGetDIBRow(&dib, 4), nullptr);
    EXPECT_EQ(GRGetDIBRow(&dib, -1), nullptr);
    GRDisposeDIBRecord(&dib);
    EXPECT_EQ(dib.block, nullptr);
  }
  GRDisposePalette(palette);

  GRDIB dib;
  EXPECT_EQ(GRNewDIB(&dib, &rect, 3, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  const PLRect empty = {5, 5, 5, 8};
  EXPECT_EQ(GRNewDIB(&dib, &empty, 8, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  const PLRect wide = {0, 0, 16384, 1}; // 65,536 bytes a row at 32 bits
  EXPECT_EQ(GRNewDIB(&dib, &wide, 32, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  const PLRect widest = {0, 0, 16383, 1};
  ASSERT_EQ(GRNewDIB(&dib, &widest, 32, nullptr), 0);
  EXPECT_EQ(dib.stride, 65532);
  GRDisposeDIBRecord(&dib);
  PLFailAllocation(1);
  EXPECT_EQ(GRNewDIB(&dib, &rect, 8, nullptr), NV3_ERR_GEN_NO_MEMORY);
  EXPECT_EQ(dib.block, nullptr);
}

TEST_F(Bitmaps, FlipsRows) {
  GRDIB dib;
  const PLRect rect = {0, 0, 4, 3};
  ASSERT_EQ(GRNewDIB(&dib, &rect, 8, nullptr), 0);
  for (int32_t r = 0; r < 3; ++r)
    std::memset(GRGetDIBRow(&dib, r), 'a' + r, 4);
  ASSERT_EQ(GRFlipDIB(&dib), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dib.pixels), 12), "ccccbbbbaaaa");
  GRDisposeDIBRecord(&dib);
  EXPECT_EQ(GRFlipDIB(&dib), NV3_ERR_GEN_NO_BLOCK);
}

// Images in memory with their offsets and sizes checked against the length.
TEST_F(Bitmaps, DIBFromMemoryChecksOffsetsAndSizes) {
  const std::string file = BMPFile(Pattern(8, 5, 3));
  // Each case changes the file; its size field then follows, unless the
  // case gives a length of its own.
  struct Case {
    const char *what;
    void (*change)(std::string *f);
    int32_t length;
  } cases[] = {
      {"shorter than both headers", [](std::string *) {}, 53},
      {"file size beyond the length", [](std::string *f) { BIOPutLE32(&(*f)[2], uint32_t(f->size() + 1)); }, 0},
      {"pixels short of the rows", [](std::string *f) { f->resize(f->size() - 1); }, -1},
      {"offset beyond the file", [](std::string *f) { BIOPutLE32(&(*f)[10], uint32_t(f->size() + 1)); }, -1},
      {"offset inside the headers", [](std::string *f) { BIOPutLE32(&(*f)[10], 40); }, -1},
      {"offset before the file header's end", [](std::string *f) { BIOPutLE32(&(*f)[10], 10); }, -1},
      {"table past the offset", [](std::string *f) { BIOPutLE32(&(*f)[10], 54 + 100); }, -1},
      {"core header", [](std::string *f) { BIOPutLE32(&(*f)[14], 12); }, -1},
      {"bit fields without masks",
       [](std::string *f) {
         *f = BitFieldsFile(16, {}, {0x7C00, 0, 0x03E0, 0, 0x001F, 0});
       },
       -1},
      {"header larger than the offset allows", [](std::string *f) { BIOPutLE32(&(*f)[14], 2000); }, -1},
      {"depth 7", [](std::string *f) { BIOPutLE16(&(*f)[28], 7); }, -1},
      {"height 0", [](std::string *f) { BIOPutLE32(&(*f)[22], 0); }, -1},
      {"rows whose size overflows",
       [](std::string *f) { BIOPutLE32(&(*f)[18], 0x7FFFFFFF), BIOPutLE32(&(*f)[22], 0x80000001u); }, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = file;
    c.change(&bytes);
    if (c.length < 0) BIOPutLE32(&bytes[2], uint32_t(bytes.size()));
    GRDIB dib;
    std::memset(&dib, 0x5A, sizeof dib);
    EXPECT_EQ(GRDIBFromMemory(&dib, bytes.data(), c.length > 0 ? c.length : int32_t(bytes.size()), 0),
              NV3_ERR_GEN_BAD_BYTES);
    EXPECT_EQ(dib.block, nullptr);
    EXPECT_EQ(dib.palette, nullptr);
  }
  GRDIB dib;
  EXPECT_EQ(GRDIBFromMemory(&dib, nullptr, 100, 0), NV3_ERR_GEN_BAD_BYTES);
  ASSERT_EQ(GRDIBFromMemory(&dib, file.data(), int32_t(file.size()), GR_DIB_BARE), 0);
  EXPECT_EQ(dib.palette, nullptr);
  EXPECT_EQ(dib.bitmap, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dib.block), dib.headerSize + dib.pixelSize), file.substr(14));
  GRDisposeDIBRecord(&dib);
  // Bytes between the table and the pixels are left out of the block: a
  // 24-bit image of one colour after a gap of another has that one colour.
  std::string gapped = BMPFile(Pattern(24, 2, 1)).substr(0, 54) + std::string(8, '\x7F');
  gapped += std::string("\x10\x20\x30\x10\x20\x30\0\0", 8);
  BIOPutLE32(&gapped[2], uint32_t(gapped.size()));
  BIOPutLE32(&gapped[10], 62);
  ASSERT_EQ(GRDIBFromMemory(&dib, gapped.data(), int32_t(gapped.size()), 0), 0);
  EXPECT_EQ(dib.headerSize, 40u);
  EXPECT_EQ(dib.pixels, dib.block + 40);
  const std::vector<PLPaletteEntry> one = EntriesOf(dib.palette);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].red == 0x30 && one[0].green == 0x20 && one[0].blue == 0x10);
  GRDisposeDIBRecord(&dib);
  ASSERT_EQ(GRDIBFromMemory(&dib, file.data(), int32_t(file.size()), GR_DIB_BARE), 0);
  // The palette turns the table into 16-bit indices.
  ASSERT_EQ(GRMakeDIBPalette(&dib), 0);
  EXPECT_EQ(GRMakeDIBPalette(&dib), NV3_ERR_GEN_ALREADY_MADE);
  EXPECT_EQ(BIOGetLE16(dib.block + 40 + 2 * 200), 200u);
  EXPECT_EQ(PLGetPaletteEntries(dib.palette, 0, 0, nullptr), 256);
  ASSERT_EQ(GRMakeDIBBitmap(&dib), 0);
  EXPECT_EQ(GRMakeDIBBitmap(&dib), NV3_ERR_GEN_ALREADY_MADE);
  GRDisposeDIBRecord(&dib);
  EXPECT_EQ(GRMakeDIBPalette(&dib), NV3_ERR_GEN_NO_BLOCK);
}

TEST_F(Bitmaps, StandardAndHalftonePalettes) {
  const struct {
    int32_t id;
    int32_t count;
    int32_t index;
    PLPaletteEntry entry;
  } table[] = {
      {33, 2, 0, {255, 255, 255, 0}},   {33, 2, 1, {0, 0, 0, 0}},         {34, 4, 1, {170, 170, 170, 0}},
      {36, 16, 1, {238, 238, 238, 0}},  {36, 16, 15, {0, 0, 0, 0}},       {40, 256, 200, {200, 200, 200, 0}},
      {66, 4, 2, {153, 255, 0, 0}},     {68, 16, 5, {70, 0, 165, 0}},     {68, 16, 11, {144, 113, 58, 0}},
      {72, 256, 0, {255, 255, 255, 0}}, {72, 256, 1, {255, 255, 204, 0}}, {72, 256, 214, {0, 0, 51, 0}},
      {72, 256, 215, {238, 0, 0, 0}},   {72, 256, 224, {17, 0, 0, 0}},    {72, 256, 225, {0, 238, 0, 0}},
      {72, 256, 235, {0, 0, 238, 0}},   {72, 256, 254, {17, 17, 17, 0}},  {72, 256, 255, {0, 0, 0, 0}},
  };
  for (const auto &c : table) {
    SCOPED_TRACE(std::to_string(c.id) + " entry " + std::to_string(c.index));
    PLObject palette = GRNewStandardPalette(c.id);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(PLGetPaletteEntries(palette, 0, 0, nullptr), c.count);
    PLPaletteEntry e = {};
    ASSERT_EQ(PLGetPaletteEntries(palette, c.index, 1, &e), 1);
    EXPECT_EQ(std::memcmp(&e, &c.entry, 4), 0) << int(e.red) << "," << int(e.green) << "," << int(e.blue);
    EXPECT_EQ(GRDisposePalette(palette), 0);
  }
  for (int32_t id : {0, 32, 35, 64, 65, 73})
    EXPECT_EQ(GRNewStandardPalette(id), nullptr) << id;

  PLObject halftone = GRHalftonePalette();
  PLPaletteEntry e[256];
  ASSERT_EQ(PLGetPaletteEntries(halftone, 0, 256, e), 256);
  for (int32_t i : {0, 9, 77, 255})
    EXPECT_TRUE(e[i].red == (i % 8) * 32 && e[i].green == ((i / 8) % 8) * 32 && e[i].blue == (i / 64) * 64) << i;
  GRDisposePalette(halftone);
}

TEST_F(Bitmaps, SetsPaletteEntries) {
  PLObject palette = GRNewStandardPalette(34);
  EXPECT_EQ(GRSetPaletteEntry(palette, 2, 0x1234, 0x5678, 0x9ABC, 0), 4);
  EXPECT_EQ(GRSetPaletteEntry(palette, 3, 0x1234, 0x5678, 0x9ABC, 1), 4);
  EXPECT_EQ(GRSetPaletteEntry(palette, 0, 1, 2, 3, 1), 4);
  EXPECT_EQ(GRSetPaletteEntry(palette, 5, 1, 2, 3, 1), NV3_ERR_GEN_BAD_INDEX);
  EXPECT_EQ(GRSetPaletteEntry(palette, -1, 1, 2, 3, 1), NV3_ERR_GEN_BAD_INDEX);
  EXPECT_EQ(GRSetPaletteEntry(nullptr, 1, 1, 2, 3, 1), NV3_ERR_GEN_NULL_HANDLE);
  EXPECT_EQ(GRSetPaletteEntry(PLGetStockObject(PL_WHITE_BRUSH), 1, 1, 2, 3, 1), -PL_ERROR_INVALID_HANDLE);
  PLPaletteEntry e[4];
  ASSERT_EQ(PLGetPaletteEntries(palette, 0, 4, e), 4);
  EXPECT_TRUE(e[0].red == 255 && e[3].red == 0);
  EXPECT_TRUE(e[1].red == 0x12 && e[1].green == 0x56 && e[1].blue == 0x9A);
  EXPECT_TRUE(e[2].red == 0x34 && e[2].green == 0x78 && e[2].blue == 0xBC);
  GRDisposePalette(palette);
}

// A packed DIB: header, masks when asked, then the rows.
std::string PackedDIB(int32_t depth, int32_t width, int32_t height, const std::vector<uint32_t> &masks,
                      const std::string &rows) {
  std::string out(40, '\0');
  uint8_t *p = reinterpret_cast<uint8_t *>(&out[0]);
  BIOPutLE32(p, 40), BIOPutLE32(p + 4, uint32_t(width)), BIOPutLE32(p + 8, uint32_t(height));
  BIOPutLE16(p + 12, 1), BIOPutLE16(p + 14, uint16_t(depth));
  BIOPutLE32(p + 16, masks.empty() ? PL_BI_RGB : PL_BI_BITFIELDS);
  for (uint32_t m : masks) {
    char b[4];
    BIOPutLE32(b, m);
    out.append(b, 4);
  }
  return out + rows;
}

std::vector<PLPaletteEntry> EntriesOf(PLObject palette) {
  std::vector<PLPaletteEntry> out(size_t(PLGetPaletteEntries(palette, 0, 0, nullptr)));
  if (!out.empty()) PLGetPaletteEntries(palette, 0, int32_t(out.size()), out.data());
  return out;
}

TEST_F(Bitmaps, HistogramPalettes) {
  // 24 bits, 3 wide (9 bytes and 3 of padding a row): one colour, reduced to
  // 5-6-5; the padding, which would read as another colour, is not counted.
  std::string rows;
  for (int32_t r = 0; r < 2; ++r)
    rows += std::string("\x13\x57\x9B\x13\x57\x9B\x13\x57\x9B\xFF\xFF\xFF", 12);
  std::string dib = PackedDIB(24, 3, 2, {}, rows);
  PLObject palette = GRPaletteFromDIBHeader(reinterpret_cast<PLBitmapInfoHeader *>(&dib[0]));
  std::vector<PLPaletteEntry> e = EntriesOf(palette);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(e[0].red == 0x98 && e[0].green == 0x54 && e[0].blue == 0x10)
      << int(e[0].red) << "," << int(e[0].green) << "," << int(e[0].blue);
  GRDisposePalette(palette);

  // 16 bits 5-5-5, 3 wide (6 bytes and 2 of padding): the most frequent
  // first; of green and red, twice each, red, in the later cell, wins.
  auto word = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  const uint16_t red = 0x7C00, green = 0x03E0, blue = 0x001F, white = 0x7FFF;
  rows = word(blue) + word(red) + word(green) + word(0xFFFF) + word(red) + word(green) + word(white) + word(0xFFFF);
  dib = PackedDIB(16, 3, -2, {}, rows);
  palette = GRPaletteFromDIBHeader(reinterpret_cast<PLBitmapInfoHeader *>(&dib[0]));
  e = EntriesOf(palette);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_TRUE(e[0].red == 248 && e[0].green == 0 && e[0].blue == 0);
  EXPECT_TRUE(e[1].red == 0 && e[1].green == 248 && e[1].blue == 0);
  EXPECT_TRUE(e[2].red == 0 && e[2].green == 0 && e[2].blue == 248);
  EXPECT_TRUE(e[3].red == 248 && e[3].green == 248 && e[3].blue == 248);
  GRDisposePalette(palette);
  EXPECT_EQ(PLDialogRequestCount(), 0);

  // Masks that are not contiguous, or 0: the halftone palette after a message.
  for (const std::vector<uint32_t> &masks :
       std::vector<std::vector<uint32_t>>{{0x00FF00FF, 0xFF00, 0xFF}, {0xFF0000, 0, 0xFF}}) {
    dib = PackedDIB(32, 1, 1, masks, std::string(4, '\x11'));
    palette = GRPaletteFromDIBHeader(reinterpret_cast<PLBitmapInfoHeader *>(&dib[0]));
    e = EntriesOf(palette);
    ASSERT_EQ(e.size(), 256u);
    EXPECT_TRUE(e[9].red == 32 && e[9].green == 32 && e[9].blue == 0);
    GRDisposePalette(palette);
  }
  ASSERT_EQ(PLDialogRequestCount(), 2);
  PLDialogRequest box;
  ASSERT_TRUE(PLGetDialogRequest(0, &box));
  EXPECT_EQ(box.kind, PL_DIALOG_MESSAGE_BOX);
  EXPECT_EQ(box.owner, nullptr);
  EXPECT_EQ(box.caption, "Problem?");
  EXPECT_EQ(box.text, "These DWORD masks look strange!\n\nI'm going to substitute a halftone palette.");
  EXPECT_EQ(box.style, uint32_t(PL_MB_ICONINFORMATION));
  EXPECT_EQ(box.answer, PL_IDOK);

  // Masks wider than 8 bits are cut to their 8 highest.
  dib = PackedDIB(32, 1, 1, {0x3FF00000, 0xFFC00, 0x3FF}, std::string("\xFF\x03\x00\x00", 4));
  palette = GRPaletteFromDIBHeader(reinterpret_cast<PLBitmapInfoHeader *>(&dib[0]));
  e = EntriesOf(palette);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(e[0].red == 0 && e[0].green == 0 && e[0].blue == 248);
  GRDisposePalette(palette);

  EXPECT_EQ(GRPaletteFromDIBHeader(nullptr), nullptr);
  dib = PackedDIB(24, 1, 1, {}, std::string(4, '\0'));
  BIOPutLE32(&dib[0], 12);
  EXPECT_EQ(GRPaletteFromDIBHeader(reinterpret_cast<PLBitmapInfoHeader *>(&dib[0])), nullptr);
}

// A global DIB's header is checked against its block before a palette is
// made from it: the colour table or masks and every pixel row it claims must
// lie inside. A block that falls short gives no palette (and reads nothing
// past its end).
TEST_F(Bitmaps, GlobalDIBPalettesOnlyFromBlocksThatHoldWhatTheirHeaderClaims) {
  std::string rows24;
  for (int32_t r = 0; r < 2; ++r)
    rows24 += std::string("\x13\x57\x9B\x13\x57\x9B\x13\x57\x9B\0\0\0", 12);
  const std::string full24 = PackedDIB(24, 3, 2, {}, rows24);
  const std::string huge = PackedDIB(24, 4000, 4000, {}, "");
  const std::string table8 = PackedDIB(8, 4, 1, {}, std::string(1024, '\x40') + std::string(4, '\0'));
  const std::string masks16 = PackedDIB(16, 2, 1, {0x7C00, 0x3E0, 0x1F}, std::string(4, '\x11'));
  const struct {
    const char *what;
    std::string bytes;
    size_t kept; // of the bytes, into the block
    size_t entries;
  } cases[] = {
      {"24 bits, whole", full24, full24.size(), 1},
      {"24 bits, the last row one byte short", full24, full24.size() - 1, 0},
      {"a bare header claiming 4000 x 4000 at 24 bits", huge, huge.size(), 0},
      {"8 bits, whole", table8, table8.size(), 256},
      {"8 bits, the table cut", table8, 40 + 512, 0},
      {"16 bits with masks, whole", masks16, masks16.size(), 1},
      {"16 bits, the masks cut", masks16, 40 + 8, 0},
      {"less than a header", full24, 39, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    PLHandle block = PLHandleNew(c.kept, PL_MEM_GLOBAL);
    ASSERT_NE(block, nullptr);
    std::memcpy(PLHandleLock(block), c.bytes.data(), c.kept);
    PLHandleUnlock(block);
    PLObject palette = GRPaletteFromGlobalDIB(block);
    EXPECT_EQ(palette != nullptr, c.entries != 0);
    EXPECT_EQ(EntriesOf(palette).size(), c.entries);
    if (palette != nullptr) GRDisposePalette(palette);
    GRDisposeDIB(block);
  }
  EXPECT_EQ(GRPaletteFromGlobalDIB(nullptr), nullptr);
  EXPECT_EQ(PLLiveObjects(), 0);
}

// The palette of an image of many colours, many of them equally frequent,
// beside a plain selection: at each step the scan from that place on keeps
// the place's own cell unless a later one counts more, then the last of the
// most frequent.
TEST_F(Bitmaps, HistogramPalettesPickAsAPlainSelectionDoes) {
  std::mt19937 random(7);
  for (const int32_t colours : {40, 300, 5000}) {
    const int32_t width = 64, height = 64;
    std::vector<uint32_t> pool(static_cast<size_t>(colours));
    for (uint32_t &c : pool)
      c = random() & 0xFFFFFF;
    std::string rows;
    std::vector<uint32_t> counts(65536, 0);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        // A few colours often, the rest rarely: ties at every count.
        const uint32_t c = pool[size_t(random() % 4 == 0 ? random() % 8 : random() % uint32_t(colours))];
        const uint8_t r = uint8_t(c >> 16), g = uint8_t(c >> 8), b = uint8_t(c);
        rows += char(b), rows += char(g), rows += char(r);
        ++counts[size_t((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3)];
      }
    }
    std::string dib = PackedDIB(24, width, height, {}, rows);
    PLObject palette = GRPaletteFromDIBHeader(reinterpret_cast<PLBitmapInfoHeader *>(&dib[0]));
    const std::vector<PLPaletteEntry> got = EntriesOf(palette);
    GRDisposePalette(palette);

    std::vector<std::pair<uint32_t, uint32_t>> cells; // count, colour
    for (uint32_t colour = 0; colour < 65536; ++colour)
      if (counts[colour] != 0) cells.emplace_back(counts[colour], colour);
    const size_t chosen = std::min<size_t>(cells.size(), 256);
    ASSERT_EQ(got.size(), chosen) << colours;
    for (size_t k = 0; k < chosen; ++k) {
      size_t best = k;
      for (size_t j = k + 1; j < cells.size(); ++j)
        if (cells[j].first > cells[best].first || (best != k && cells[j].first == cells[best].first)) best = j;
      std::swap(cells[k], cells[best]);
      const uint32_t c = cells[k].second;
      ASSERT_TRUE(got[k].red == ((c & 0xF800) >> 8) && got[k].green == ((c & 0x7E0) >> 3) &&
                  got[k].blue == (c & 0x1F) * 8)
          << colours << " colours, entry " << k;
    }
  }
}

// A picture of a bitmap has the rows bottom-up with a 4-byte stride, as the
// reader makes pictures.
TEST_F(Bitmaps, BitmapToPictureRowsBottomUpByFourBytes) {
  const TestImage im = Pattern(8, 3, -2);
  std::string info = BMPFile(im).substr(14, 40 + 1024);
  const std::string rows = RowBytes(im);
  PLObject bitmap = PLCreateDIBitmap(nullptr, reinterpret_cast<const PLBitmapInfoHeader *>(info.data()), PL_CBM_INIT,
                                     rows.data(), info.data(), PL_DIB_RGB_COLORS);
  ASSERT_NE(bitmap, nullptr);
  MemHandle given = MMNewHandle(3);
  ASSERT_EQ(GRBitmapToPictHandle(given, bitmap), given);
  const std::string pict = Bytes(given);
  ASSERT_EQ(pict.size(), 92u + 1024 + 8);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(pict.data());
  EXPECT_EQ(BIOGetLE32(p + 8), 2u);
  EXPECT_EQ(BIOGetLE32(p + 12), 4u);
  EXPECT_EQ(BIOGetLE32(p + 24), 8u);
  EXPECT_EQ(BIOGetLE32(p + 88), 8u);
  const std::string want = {char(im.values[3]), char(im.values[4]), char(im.values[5]), 0,
                            char(im.values[0]), char(im.values[1]), char(im.values[2]), 0};
  EXPECT_EQ(pict.substr(92 + 1024), want);
  MMDisposeHandle(given);
  MemHandle fresh = GRBitmapToPictHandle(nullptr, bitmap);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(Bytes(fresh), pict);
  MMDisposeHandle(fresh);
  EXPECT_EQ(GRBitmapToPictHandle(nullptr, nullptr), nullptr);
  PLDeleteObject(bitmap);
}

TEST_F(Bitmaps, DrawsBitmapsMasksAndIcons) {
  // A module bitmap of 4 bits, 3 x 2, and an icon of 24 bits, 2 x 2.
  const TestImage im = Pattern(4, 3, 2);
  const std::string resource = BMPFile(im).substr(14);
  PLAddModuleResource("BITMAP", "#7", resource.data(), uint32_t(resource.size()));
  const TestImage ic = Pattern(24, 2, 2);
  const std::string icon = BMPFile(ic).substr(14);
  PLAddModuleResource("ICON", "#9", icon.data(), uint32_t(icon.size()));
  PLObject bitmap = GRLoadBitmap(7, nullptr);
  ASSERT_NE(bitmap, nullptr);
  PLRect size;
  ASSERT_EQ(GRGetBitmapSize(bitmap, &size), 0);
  EXPECT_TRUE(size.left == 0 && size.top == 0 && size.right == 3 && size.bottom == 2);
  const std::vector<PLColorRef> c = Expected(im);

  const PLRect cut = {0, 0, 2, 1}; // cut to the destination
  EXPECT_EQ(GRDrawBitmap(bitmap, &cut, nullptr, 0), 1);
  EXPECT_EQ(Drawn(0, 0, 3, 2), (std::vector<PLColorRef>{c[0], c[1], 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}));
  const PLRect own = {10, 0, 11, 1}; // grown to the bitmap
  EXPECT_EQ(GRDrawBitmap(bitmap, &own, nullptr, GR_DRAW_OWN_SIZE), 1);
  EXPECT_EQ(Drawn(10, 0, 3, 2), c);
  const PLRect stretched = {20, 0, 26, 2};
  EXPECT_EQ(GRDrawBitmap(bitmap, &stretched, nullptr, GR_DRAW_STRETCH), 1);
  EXPECT_EQ(Drawn(20, 0, 6, 1), (std::vector<PLColorRef>{c[0], c[0], c[1], c[1], c[2], c[2]}));
  PLDeleteObject(bitmap);
  EXPECT_EQ(GRLoadBitmap(8, nullptr), nullptr);

  // Both entries find a bitmap by name, which wins over the number, or by
  // number without a name.
  PLAddModuleResource("BITMAP", "LOGO", resource.data(), uint32_t(resource.size()));
  const struct {
    int32_t number;
    const char *name;
    bool found;
  } loads[] = {{7, nullptr, true}, {8, nullptr, false}, {8, "LOGO", true}, {7, "NONE", false}, {0, "#7", true}};
  for (auto load : {GRLoadBitmap, GRLoadBitmapResource})
    for (const auto &l : loads) {
      SCOPED_TRACE(testing::Message() << l.number << " " << (l.name != nullptr ? l.name : "(no name)"));
      PLObject b = load(l.number, l.name);
      EXPECT_EQ(b != nullptr, l.found);
      if (b == nullptr) continue;
      PLRect r;
      ASSERT_EQ(GRGetBitmapSize(b, &r), 0);
      EXPECT_TRUE(r.right == 3 && r.bottom == 2);
      PLDeleteObject(b);
    }

  PLIcon i = GRLoadIcon(0, 9, nullptr);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(GRLoadIconResource(9, nullptr), i); // shared
  const PLPoint at = {30, 10};
  EXPECT_EQ(GRDrawIcon(i, &at), 0);
  EXPECT_EQ(Drawn(30, 10, 2, 2), Expected(ic));

  // A mask of 3 x 2 from rows of 16-bit words: 1 bits white, 0 bits black,
  // in the port's background and text colours; inverted with flag 1.
  const uint8_t mask[] = {0xA0, 0x00, 0x40, 0x00};
  const PLRect where = {0, 20, 10, 30};
  EXPECT_EQ(GRDrawMask(mask, &where, 3, 2, 0), 0);
  EXPECT_EQ(Drawn(0, 20, 3, 2), (std::vector<PLColorRef>{0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF, 0}));
  const PLRect inverted = {10, 20, 13, 22};
  EXPECT_EQ(GRDrawMask(mask, &inverted, -1, -1, GR_MASK_INVERT), 0);
  EXPECT_EQ(Drawn(10, 20, 3, 2), (std::vector<PLColorRef>{0, 0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF}));
  EXPECT_EQ(GRDrawMask(nullptr, &where, 3, 2, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(PLLiveObjects(), 0);
}

TEST_F(Bitmaps, GlobalDIBsAndDIBRecordsOfBitmaps) {
  const TestImage im = Pattern(8, 3, 2);
  std::string info = BMPFile(im).substr(14, 40 + 1024);
  const std::string rows = RowBytes(im);
  PLObject bitmap = PLCreateDIBitmap(nullptr, reinterpret_cast<const PLBitmapInfoHeader *>(info.data()), PL_CBM_INIT,
                                     rows.data(), info.data(), PL_DIB_RGB_COLORS);
  PLHandle block = GRBitmapToDIB(bitmap, PL_BI_RGB, 0, nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(PLHandleIsGlobal(block));
  ASSERT_EQ(PLHandleSize(block), 40u + 1024 + 8);
  const uint8_t *p = static_cast<const uint8_t *>(PLHandleLock(block));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p) + 40 + 1024, 8), rows);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p) + 40, 1024), info.substr(40));
  PLHandleUnlock(block);
  // Drawn at most the width asked, cut to the rect.
  EXPECT_EQ(GRDrawDIB(APPGetRecord()->port.dc, 5, 5, 2, 1, block, 0, 0, PL_SRCCOPY), 1);
  const std::vector<PLColorRef> c = Expected(im);
  EXPECT_EQ(Drawn(5, 5, 3, 2), (std::vector<PLColorRef>{c[0], c[1], 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}));
  EXPECT_EQ(GRDrawDIB(APPGetRecord()->port.dc, 5, 5, 1, 1, nullptr, 0, 0, PL_BLACKNESS), 1);
  EXPECT_EQ(PLSurfacePixel(window_, 5, 5), 0u);
  EXPECT_EQ(GRBitmapToDIB(bitmap, PL_BI_BITFIELDS, 0, nullptr), nullptr);
  PLObject palette = GRPaletteFromGlobalDIB(block);
  EXPECT_EQ(EntriesOf(palette).size(), 256u);
  GRDisposePalette(palette);
  GRDisposeDIB(block);

  GRDIB dib;
  ASSERT_EQ(GRDIBFromBitmap(&dib, bitmap, 0), 0);
  PLBitmap gone;
  EXPECT_EQ(PLGetObjectBitmap(bitmap, &gone), 0); // deleted
  EXPECT_NE(dib.palette, nullptr);
  EXPECT_EQ(dib.stride, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dib.pixels), 8), rows);
  // Into the other record's bounds, from its own.
  GRDIB other;
  const PLRect there = {40, 30, 46, 34};
  ASSERT_EQ(GRNewDIB(&other, &there, 8, nullptr), 0);
  ASSERT_EQ(GRDrawDIBRecord(&other, GR_DIB_RECT_OTHER, &dib, GR_DIB_RECT_OWN), 0);
  EXPECT_EQ(Drawn(40, 30, 6, 1), (std::vector<PLColorRef>{c[0], c[0], c[1], c[1], c[2], c[2]}));
  GRDisposeDIBRecord(&other);
  GRDisposeDIBRecord(&dib);
  EXPECT_EQ(PLLiveObjects(), 0);
}

} // namespace
