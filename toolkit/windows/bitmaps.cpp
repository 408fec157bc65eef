// Images of the window layer: module bitmaps and icons, picture handles, BMP reading, DIBs and palettes.

#include "toolkit/windows/bitmaps.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/byte_io.h"
#include "platform/window_menus.h"
#include "toolkit/windows/app_record.h"

// The size of an info header in bytes, as this code writes it into every block and picture it
// builds; headers read from outside may be longer, and GRDIBFromMemory keeps their own size.
static constexpr int32_t kInfoSize = 40;
// The most colour-table entries and palette entries handled, and also the number of colours a
// histogram palette keeps.
static constexpr int32_t kMaxColors = 256;
// GRDrawPictScaled uses this when a picture gives 0 or a negative resolution.
static constexpr double kDefaultPelsPerMeter = 3779.53; // 96 per inch
// One cell for each 5-6-5 colour (5 bits red, 6 green, 5 blue), which is 2^16 cells in all.
static constexpr int32_t kHistogramCells = 65536;

// The record's port DC: every drawing call here that takes no DC argument draws into it.
static PLDC PortDC() { return APPGetRecord()->port.dc; }

// The depths, in bits per pixel, that every check here accepts.
static bool KnownDepth(int32_t depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// Bytes per pixel row, padded to a multiple of 4. Width 3 at 24 bits gives (72 + 31) / 32 * 4 =
// 12: nine bytes of pixels and three of padding.
static int64_t StrideOf(int64_t width, int32_t depth) { return (width * depth + 31) / 32 * 4; }

// A negative height marks an image stored top-down; every size here is taken from the height's
// magnitude.
static int32_t Magnitude(int32_t height) { return height < 0 ? -height : height; }

// Checks an info header from outside and fills in its colours used: a known
// depth, a width above 0, a height other than 0, at most 256 colours and no
// more than the depth indexes, no compression (bit fields at 16 and 32 bits
// only) and rows within GR_MAX_IMAGE_BYTES. The rows' size, or -1.
static int64_t CheckInfoHeader(PLBitmapInfoHeader *h) {
  // INT32_MIN is refused because its magnitude does not fit in 32 bits.
  if (!KnownDepth(h->bitCount) || h->width < 1 || h->height == 0 || h->height == INT32_MIN) return -1;
  if (h->compression != PL_BI_RGB && !(h->compression == PL_BI_BITFIELDS && (h->bitCount == 16 || h->bitCount == 32)))
    return -1;
  // A palette image that gives no count uses its full table, so 8 bits gives 256 and 4 bits gives
  // 16. The header passed in is written to.
  if (h->clrUsed == 0 && h->bitCount <= 8) h->clrUsed = 1u << h->bitCount;
  // A count of 0 at 16 bits and above stays 0, so such images carry no table.
  if (h->clrUsed > uint32_t(kMaxColors) || (h->bitCount <= 8 && h->clrUsed > (1u << h->bitCount))) return -1;
  // The stride alone first: within the bound, its product with any height fits.
  const int64_t stride = StrideOf(h->width, h->bitCount);
  if (stride > GR_MAX_IMAGE_BYTES) return -1;
  // Width 3 at 24 bits with height -2 gives 12 * 2 = 24 bytes.
  const int64_t rows = stride * Magnitude(h->height);
  return rows <= GR_MAX_IMAGE_BYTES ? rows : -1;
}

// Keeps the port DC's clip and origins, then clips it further to the rect
// (logical co-ordinates). The saved depth for ClipEnd.
static int32_t ClipBegin(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height) {
  // PLSaveDC answers 0 when it fails, and ClipEnd then restores nothing.
  const int32_t depth = PLSaveDC(dc);
  PLPoint origin = {0, 0};
  // The rect is in logical co-ordinates and regions are in device ones; only the window origin is
  // taken off.
  PLGetWindowOrgEx(dc, &origin);
  // Kept well inside 32 bits, where regions work.
  auto device = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -0x40000000, 0x40000000)); };
  PLObject area = PLCreateRectRgn(device(int64_t(x) - origin.x), device(int64_t(y) - origin.y),
                                  device(int64_t(x) + width - origin.x), device(int64_t(y) + height - origin.y));
  PLObject current = PLCreateRectRgn(0, 0, 0, 0);
  // The DC's clip region is copied into `current` only when PLGetClipRgn answers 1. The new area
  // is then cut to it; otherwise the rect alone becomes the clip.
  if (PLGetClipRgn(dc, current) == 1) PLCombineRgn(area, area, current, PL_RGN_AND);
  PLSelectClipRgn(dc, area);
  PLDeleteObject(area);
  PLDeleteObject(current);
  return depth;
}

static void ClipEnd(PLDC dc, int32_t depth) {
  // A depth of 0 means the save failed, so there is nothing to restore.
  if (depth > 0) PLRestoreDC(dc, depth);
}

// ---- Module bitmaps and icons

PLObject GRLoadBitmap(int32_t number, const char *name) {
  PLInstance instance = APPGetRecord()->instance;
  // A name, when given, wins over the number.
  return name != nullptr ? PLLoadBitmap(instance, name) : PLLoadBitmapId(instance, number);
}

PLObject GRLoadBitmapResource(int32_t number, const char *name) { return GRLoadBitmap(number, name); }

PLIcon GRLoadIconResource(int32_t number, const char *name) {
  return PLLoadIcon(APPGetRecord()->instance, name, number, true);
}

// The first argument is not used.
PLIcon GRLoadIcon(intptr_t, int32_t number, const char *name) {
  return PLLoadIcon(APPGetRecord()->instance, name, number, true);
}

ErrorCode GRDrawIconAt(PLIcon icon, const PLPoint *point) {
  // Both a null point and a failed draw answer the bad-argument error.
  if (point == nullptr || PLDrawIconEx(PortDC(), point->x, point->y, icon, 0, 0) == 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  return 0;
}

ErrorCode GRDrawIcon(PLIcon icon, const PLPoint *point) { return GRDrawIconAt(icon, point); }

ErrorCode GRGetBitmapSize(PLObject bitmap, PLRect *out) {
  PLBitmap bm;
  // `out` may be null, to test only that the handle is a bitmap.
  if (PLGetObjectBitmap(bitmap, &bm) == 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (out != nullptr) *out = PLRect{0, 0, bm.width, bm.height};
  return 0;
}

ErrorCode GRDrawBitmap(PLObject bitmap, const PLRect *destination, const PLRect *source, int32_t flags) {
  return GRDrawBitmapDC(PortDC(), bitmap, destination, source, flags);
}

ErrorCode GRDrawBitmapDC(PLDC dc, PLObject bitmap, const PLRect *destination, const PLRect *source, int32_t flags) {
  PLBitmap bm;
  if (destination == nullptr || PLGetObjectBitmap(bitmap, &bm) == 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  // For this draw the bitmap is turned into a global DIB of its own depth, which is freed
  // afterwards.
  PLHandle block = GRBitmapToDIB(bitmap, PL_BI_RGB, 0, nullptr);
  if (block == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLRect d = *destination;
  if (flags & GR_DRAW_STRETCH) {
    // The source rect gives only the size: the copy always starts at the image's 0,0, whatever the
    // source's left and top.
    const int32_t sw = source != nullptr ? source->right - source->left : bm.width;
    const int32_t sh = source != nullptr ? source->bottom - source->top : bm.height;
    GRStretchDIB(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, block, 0, 0, sw, sh, PL_SRCCOPY);
  } else {
    // Without either flag the destination's size is passed, but GRDrawDIB clips to it and never
    // draws wider than the image.
    if (flags & GR_DRAW_OWN_SIZE) d.right = d.left + bm.width, d.bottom = d.top + bm.height;
    GRDrawDIB(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, block, 0, 0, PL_SRCCOPY);
  }
  GRDisposeDIB(block);
  // Answers 1 once drawn, and the bad-argument error before that.
  return 1;
}

ErrorCode GRDrawMask(const void *pixels, const PLRect *rect, int32_t width, int32_t height, int32_t flags) {
  if (pixels == nullptr || rect == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // A negative width or height takes the rect's.
  if (width < 0) width = rect->right - rect->left;
  if (height < 0) height = rect->bottom - rect->top;
  PLObject mask = PLCreateBitmap(width, height, 1, pixels);
  if (mask == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLDC port = PortDC();
  PLDC memory = PLCreateCompatibleDC(port);
  PLObject before = PLSelectObject(memory, mask);
  PLStretchBlt(port, rect->left, rect->top, width, height, memory, 0, 0, width, height,
               (flags & GR_MASK_INVERT) ? PL_NOTSRCCOPY : PL_SRCCOPY);
  PLSelectObject(memory, before);
  PLDeleteDC(memory);
  const int32_t deleted = PLDeleteObject(mask);
  // 0 when the delete answers 0, otherwise the delete's answer negated.
  return deleted == 0 ? 0 : -deleted;
}

// ---- Picture handles

// The 40-byte info header at `at`, as it lies in a file (little-endian).
static PLBitmapInfoHeader InfoHeaderAt(const uint8_t *at) {
  // The offsets follow the info header's layout: size, width, height, planes, bit count,
  // compression, image size, the two resolutions, colours used and colours important.
  return PLBitmapInfoHeader{BIOGetLE32(at),      int32_t(BIOGetLE32(at + 4)),  int32_t(BIOGetLE32(at + 8)),
                            BIOGetLE16(at + 12), BIOGetLE16(at + 14),          BIOGetLE32(at + 16),
                            BIOGetLE32(at + 20), int32_t(BIOGetLE32(at + 24)), int32_t(BIOGetLE32(at + 28)),
                            BIOGetLE32(at + 32), BIOGetLE32(at + 36)};
}

// The colour masks of pixels without bit fields: 5-5-5 at 16 bits, 8-8-8 at 32.
static const uint32_t kMasks16[3] = {0x7C00, 0x3E0, 0x1F};
static const uint32_t kMasks32[3] = {0xFF0000, 0xFF00, 0xFF};

// Whether the mask is one run of set bits (0 is not).
static bool Contiguous(uint32_t mask) {
  // An empty mask has to be turned away here, because __builtin_ctz of 0 is undefined.
  if (mask == 0) return false;
  // 0x3E0 shifts down to 0x1F, and 0x1F & 0x20 is 0, so it is one run. 0x5 is 101 in binary, and
  // 101 & 110 is 100, so it is not.
  const uint32_t run = mask >> __builtin_ctz(mask);
  return (run & (run + 1)) == 0;
}

// Bit-field masks a picture can be made of: each a run of bits inside the
// pixel, none sharing a bit with another.
static bool UsableMasks(const uint32_t masks[3], int32_t depth) {
  // A 16-bit pixel may use only its low 16 bits.
  const uint32_t inside = depth == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  for (int32_t i = 0; i < 3; ++i)
    if (!Contiguous(masks[i]) || (masks[i] & ~inside) != 0 || (masks[i] & masks[(i + 1) % 3]) != 0) return false;
  return true;
}

// One component of the pixel at `bits` bits: cut to its highest bits, or
// widened by repeating its bits, so that a full component stays full.
static uint32_t ComponentOf(uint32_t pixel, uint32_t mask, int32_t bits) {
  // The component is moved down to bit 0.
  const uint32_t value = (pixel & mask) >> __builtin_ctz(mask);
  const int32_t width = __builtin_popcount(mask);
  // Cutting keeps the top bits, so an 8-bit 255 read at 5 bits is 31.
  if (width >= bits) return value >> (width - bits);
  uint32_t out = 0;
  // Widening ORs the value in at falling shifts. A 5-bit 31 read at 8 bits is 31 << 3 | 31 >> 2 =
  // 248 | 7 = 255. The loop stops at -width, where nothing of the value would be left.
  for (int32_t shift = bits - width; shift > -width; shift -= width)
    out |= shift >= 0 ? value << shift : value >> -shift;
  return out & ((1u << bits) - 1);
}

// Rewrites rows of bit-field pixels in the picture's form: 5-5-5 at 16 bits,
// 8-8-8 at 32. The masks have passed UsableMasks.
static void ToPictureForm(uint8_t *pixels, int32_t width, int32_t rows, int32_t stride, int32_t depth,
                          const uint32_t masks[3]) {
  // The number of bits per component in the picture form.
  const int32_t bits = depth == 16 ? 5 : 8;
  for (int32_t y = 0; y < rows; ++y) {
    // Rows are reached by the stride, so the padding at each row's end is left alone.
    uint8_t *row = pixels + size_t(y) * size_t(stride);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t pixel = depth == 16 ? BIOGetLE16(row + 2 * x) : BIOGetLE32(row + 4 * x);
      // Red goes highest, then green, then blue, the order of kMasks16 and kMasks32.
      const uint32_t out = ComponentOf(pixel, masks[0], bits) << (2 * bits) |
                           ComponentOf(pixel, masks[1], bits) << bits | ComponentOf(pixel, masks[2], bits);
      if (depth == 16)
        BIOPutLE16(row + 2 * x, uint16_t(out));
      else
        BIOPutLE32(row + 4 * x, out);
    }
  }
}

// Palette and 24-bit images have no masks and are already in picture form; 16- and 32-bit ones are
// in it only when their masks equal the defaults.
static bool InPictureForm(const GRBMPInfo &info) {
  const int32_t depth = info.header.bitCount;
  if (depth != 16 && depth != 32) return true;
  return std::memcmp(info.masks, depth == 16 ? kMasks16 : kMasks32, sizeof info.masks) == 0;
}

ErrorCode GRReadBMPHeader(FAFile *file, GRBMPInfo *out) {
  // Every failure answers 0. Success answers kInfoSize plus 4 per colour: the bytes of header and
  // table as `out` holds them.
  if (file == nullptr || out == nullptr) return 0;
  // `out` is cleared first, so any masks and colours not read stay 0.
  std::memset(out, 0, sizeof *out);
  const ErrorCode fileSize = FAGetSize(file);
  if (fileSize < 0) return 0;
  uint8_t head[14];
  int64_t pixelOffset = -1;
  int32_t start = 0;
  // Without "BM" at the front, the info header is read from the file's start and pixelOffset stays
  // -1, so the pixels are taken to follow the table.
  if (FARead(file, head, 14, FA_FROM_START, 0) == 14 && head[0] == 'B' && head[1] == 'M') {
    pixelOffset = BIOGetLE32(head + 10);
    start = 14;
  }
  uint8_t raw[kInfoSize];
  const int32_t got = FARead(file, raw, kInfoSize, FA_FROM_START, start);
  // Fewer than 12 bytes cannot hold even a core header.
  if (got < 12) return 0;
  PLBitmapInfoHeader &h = out->header;
  int32_t entryBytes = 4;
  const uint32_t size = BIOGetLE32(raw);
  if (size == 12) {
    // A core header: 16-bit sizes, 3-byte colours, no compression.
    const int32_t bits = BIOGetLE16(raw + 10);
    // In a core header the width, height, planes and bits are 16-bit words at 4, 6, 8 and 10.
    // Width and height are unsigned, so the height is never negative.
    h = PLBitmapInfoHeader{
        kInfoSize, BIOGetLE16(raw + 4), BIOGetLE16(raw + 6), BIOGetLE16(raw + 8), uint16_t(bits), PL_BI_RGB, 0, 0, 0, 0,
        0};
    // The `& 15` keeps the shift in range. Above 8 bits there is no table.
    h.clrUsed = h.clrImportant = bits <= 8 && bits >= 0 ? 1u << (bits & 15) : 0;
    entryBytes = 3;
  } else if (size == uint32_t(kInfoSize) && got == kInfoSize) {
    h = InfoHeaderAt(raw);
  } else {
    // Any other header size is refused, longer info headers included.
    return 0;
  }
  const int64_t rows = CheckInfoHeader(&h);
  if (rows < 0) return 0;
  // When the header gives 0, the rows' size worked out above takes its place.
  if (h.sizeImage == 0) h.sizeImage = uint32_t(rows);
  // Bit fields put their three masks between the header and the colour table.
  int64_t at = start + int64_t(size);
  if (h.compression == PL_BI_BITFIELDS) {
    uint8_t masks[12];
    if (FARead(file, masks, 12, FA_FROM_START, int32_t(at)) != 12) return 0;
    for (int32_t i = 0; i < 3; ++i)
      out->masks[i] = BIOGetLE32(masks + 4 * i);
    if (!UsableMasks(out->masks, h.bitCount)) return 0;
    at += 12;
  } else if (h.bitCount == 16 || h.bitCount == 32) {
    std::memcpy(out->masks, h.bitCount == 16 ? kMasks16 : kMasks32, sizeof out->masks);
  }
  const int32_t colors = int32_t(h.clrUsed);
  uint8_t *table = reinterpret_cast<uint8_t *>(out->colors);
  // The file's table has 3 or 4 bytes an entry.
  const int32_t tableBytes = colors * entryBytes;
  if (FARead(file, table, tableBytes, FA_FROM_START, int32_t(at)) != tableBytes) return 0;
  // Widened in place from the last entry to the first; the reserved byte is
  // 0 whatever the file had there.
  for (int32_t i = colors - 1; i >= 0; --i) {
    // Entry i is read at entryBytes * i and written at 4 * i. Going from last to first, no entry
    // is overwritten before it has been read.
    const uint8_t blue = table[entryBytes * i], green = table[entryBytes * i + 1], red = table[entryBytes * i + 2];
    out->colors[i] = PLRGBQuad{blue, green, red, 0};
  }
  at += tableBytes;
  // The pixels lie where the file header says, but never inside the headers,
  // masks or colour table.
  if (pixelOffset >= 0) {
    // A pixel offset that points into the headers, masks or table is refused.
    if (pixelOffset < at) return 0;
    at = pixelOffset;
  }
  // The whole pixel area must lie inside the file, and the file is left at its first pixel, where
  // GRReadBMPFile goes on reading.
  if (at > fileSize || fileSize - at < rows || FASetPosition(file, FA_FROM_START, int32_t(at)) < 0) return 0;
  return kInfoSize + colors * 4;
}

ErrorCode GRReadBMPFile(const FAFileSpec *spec, MemHandle handle) {
  // A null handle answers the null-handle error; a null spec or a failed open answers the no-field
  // error.
  if (handle == nullptr) return NV3_ERR_GEN_NULL_HANDLE;
  FAFile *file = spec != nullptr ? FAOpenFile(spec, FA_MODE_READ) : nullptr;
  if (file == nullptr) return NV3_ERR_GEN_NO_FIELD;
  GRBMPInfo info;
  if (GRReadBMPHeader(file, &info) == 0) {
    FACloseFile(file);
    return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  const PLBitmapInfoHeader &h = info.header;
  // These fit in 32 bits, since the header passed CheckInfoHeader inside GRReadBMPHeader.
  const int32_t stride = int32_t(StrideOf(h.width, h.bitCount));
  const int32_t image = stride * Magnitude(h.height);
  const int32_t colors = int32_t(h.clrUsed);
  // The handle holds a GRPictHeader, then the colour table in 4-byte entries, then the rows.
  const int32_t total = int32_t(sizeof(GRPictHeader)) + colors * 4 + image;
  // The handle is resized before anything is written, and the file is closed on every way out.
  if (MMSetHandleSize(handle, total) != 0) {
    FACloseFile(file);
    return NV3_ERR_GEN_NO_MEMORY;
  }
  uint8_t *p = static_cast<uint8_t *>(MMLockHandle(handle));
  GRPictHeader pict = {};
  pict.width = h.width;
  pict.height = h.height;
  pict.stride = stride;
  pict.planes = h.planes;
  pict.bitsPerPixel = h.bitCount;
  pict.imageSize = pict.imageSizeAgain = uint32_t(image);
  pict.xPelsPerMeter = h.xPelsPerMeter;
  pict.yPelsPerMeter = h.yPelsPerMeter;
  pict.colorsUsed = h.clrUsed;
  pict.colorsImportant = h.clrImportant;
  std::memcpy(p, &pict, sizeof pict);
  std::memcpy(p + sizeof pict, info.colors, size_t(colors) * 4);
  uint8_t *pixels = p + sizeof pict + size_t(colors) * 4;
  // Reads from where GRReadBMPHeader left the file.
  const int32_t read = FARead(file, pixels, image, FA_FROM_CURRENT, 0);
  // A picture has no masks: its pixels are 5-5-5 at 16 bits and 8-8-8 at 32.
  if (read == image && !InPictureForm(info))
    ToPictureForm(pixels, h.width, Magnitude(h.height), stride, h.bitCount, info.masks);
  MMUnlockHandle(handle);
  FACloseFile(file);
  // When the read falls short, the handle keeps its new size and header and the bad-argument error
  // is answered; otherwise the answer is the handle's total size.
  return read == image ? total : NV3_ERR_GEN_BAD_ARGUMENT;
}

namespace {
// A picture's parts, checked against the handle's size.
struct PictParts {
  // The info header rebuilt from the picture header, followed by the table, with zeros after it.
  uint8_t info[kInfoSize + kMaxColors * 4]; // an info header and its colour table
  // Points into the caller's bytes, so it is usable only while they stay locked.
  const uint8_t *pixels;
  int32_t width, height; // the height's magnitude
  uint32_t imageSize;
  int32_t xPelsPerMeter, yPelsPerMeter;
};
} // namespace

static bool ReadPict(const uint8_t *p, int32_t size, PictParts *out) {
  // The size must at least hold the picture header.
  if (p == nullptr || size < int32_t(sizeof(GRPictHeader))) return false;
  GRPictHeader pict;
  std::memcpy(&pict, p, sizeof pict);
  // A picture's pixels always have one plane and no compression, whatever its header says.
  PLBitmapInfoHeader h = {
      kInfoSize,          pict.width,      pict.height,         1, pict.bitsPerPixel, PL_BI_RGB, 0, pict.xPelsPerMeter,
      pict.yPelsPerMeter, pict.colorsUsed, pict.colorsImportant};
  const uint32_t colors = pict.colorsUsed;
  const int64_t rows = CheckInfoHeader(&h);
  // The stored stride must equal the computed one, so that rows reached by stride match the image.
  if (rows < 0 || pict.stride != StrideOf(h.width, h.bitCount)) return false;
  const int64_t tableBytes = int64_t(colors) * 4;
  // Header, table and every row must lie within the given size; these 64-bit sums cannot overflow.
  if (int64_t(sizeof pict) + tableBytes + rows > size) return false;
  h.sizeImage = uint32_t(rows);
  std::memset(out->info, 0, sizeof out->info);
  std::memcpy(out->info, &h, sizeof h);
  std::memcpy(out->info + kInfoSize, p + sizeof pict, size_t(tableBytes));
  out->pixels = p + sizeof pict + tableBytes;
  out->width = h.width;
  out->height = Magnitude(h.height);
  out->imageSize = uint32_t(rows);
  out->xPelsPerMeter = pict.xPelsPerMeter;
  out->yPelsPerMeter = pict.yPelsPerMeter;
  return true;
}

MemHandle GRBitmapToPictHandle(MemHandle handle, PLObject bitmap) {
  PLBitmap bm;
  if (PLGetObjectBitmap(bitmap, &bm) == 0) return nullptr;
  // The depth is planes times bits per pixel: one plane of 24 bits gives 24.
  const int32_t depth = bm.planes * bm.bitsPixel;
  if (!KnownDepth(depth)) return nullptr;
  // Palette depths carry their full table, so 8 bits gives 256 entries (1024 bytes).
  const int32_t colors = depth <= 8 ? 1 << depth : 0;
  const int32_t stride = int32_t(StrideOf(bm.width, depth));
  const int32_t image = stride * bm.height;
  const int32_t total = int32_t(sizeof(GRPictHeader)) + colors * 4 + image;
  // Read first, so that a failure leaves the caller's handle as it was.
  uint8_t *dib = static_cast<uint8_t *>(MMNewPtrClear(kInfoSize + colors * 4 + image));
  if (dib == nullptr) return nullptr;
  PLBitmapInfoHeader h = {kInfoSize, bm.width, bm.height, 1, uint16_t(depth), PL_BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(dib, &h, sizeof h);
  PLDC screen = PLGetDC(nullptr);
  // PLGetDIBits fills the table after the header and the rows after the table; an answer with
  // fewer lines than the height is a failure.
  const int32_t lines =
      PLGetDIBits(screen, bitmap, 0, uint32_t(bm.height), dib + kInfoSize + colors * 4, dib, PL_DIB_RGB_COLORS);
  PLReleaseDC(nullptr, screen);
  // A null handle gets a new one; a given handle is resized and reused. Either way it is the
  // answer.
  MemHandle out = handle;
  if (lines != bm.height || (out == nullptr && (out = MMNewHandle(total)) == nullptr) ||
      (handle != nullptr && MMSetHandleSize(handle, total) != 0)) {
    MMDisposePtr(dib);
    return nullptr;
  }
  uint8_t *p = static_cast<uint8_t *>(MMLockHandle(out));
  GRPictHeader pict = {};
  pict.width = bm.width;
  pict.height = bm.height;
  pict.stride = stride;
  pict.planes = 1;
  pict.bitsPerPixel = uint16_t(depth);
  pict.imageSize = pict.imageSizeAgain = uint32_t(image);
  pict.colorsUsed = uint32_t(colors);
  std::memcpy(p, &pict, sizeof pict);
  // Table and rows lie together in the temporary block, so one copy moves both.
  std::memcpy(p + sizeof pict, dib + kInfoSize, size_t(colors) * 4 + size_t(image));
  MMUnlockHandle(out);
  MMDisposePtr(dib);
  return out;
}

// Null when the bytes fail ReadPict; the bitmap is made for the screen DC.
PLObject GRBitmapFromPict(const void *bytes, int32_t length) {
  PictParts parts;
  if (!ReadPict(static_cast<const uint8_t *>(bytes), length, &parts)) return nullptr;
  PLBitmapInfoHeader h;
  std::memcpy(&h, parts.info, sizeof h);
  PLDC screen = PLGetDC(nullptr);
  PLObject bitmap = PLCreateDIBitmap(screen, &h, PL_CBM_INIT, parts.pixels, parts.info, PL_DIB_RGB_COLORS);
  PLReleaseDC(nullptr, screen);
  return bitmap;
}

ErrorCode GRDrawPict(MemHandle handle, const PLRect *destination, const PLRect *source, int32_t flags) {
  if (handle == nullptr || destination == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // With no source rect, GRDrawPictScaled draws the picture at the size its resolution gives, with
  // no resolution asked.
  if (source == nullptr) return GRDrawPictScaled(handle, destination, nullptr, 0, flags);
  PictParts parts;
  const uint8_t *p = static_cast<const uint8_t *>(MMLockHandle(handle));
  ErrorCode result = 0;
  if (!ReadPict(p, MMGetHandleSize(handle), &parts)) {
    result = NV3_ERR_GEN_BAD_ARGUMENT;
  } else {
    void *bits = nullptr;
    // A DIB section in the picture's form, filled from the picture's pixels and drawn through
    // GRDrawBitmap, which turns it into a global DIB once more.
    PLObject section = PLCreateDIBSection(PortDC(), parts.info, PL_DIB_RGB_COLORS, &bits);
    if (section == nullptr) {
      // A failed section answers the platform's last error, negated.
      result = -PLWindowLastError();
    } else {
      std::memcpy(bits, parts.pixels, parts.imageSize);
      GRDrawBitmap(section, destination, source, flags);
      PLDeleteObject(section);
    }
  }
  MMUnlockHandle(handle);
  return result;
}

// Any scale from 0.98 to 1.02 is drawn 1:1.
static bool WithinOnePercent(double scale) { return scale >= 0.98 && scale <= 1.02; }

ErrorCode GRDrawPictScaled(MemHandle handle, const PLRect *destination, const void *, int32_t resolution,
                           int32_t flags) {
  if (handle == nullptr || destination == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PictParts parts;
  const uint8_t *p = static_cast<const uint8_t *>(MMLockHandle(handle));
  if (!ReadPict(p, MMGetHandleSize(handle), &parts)) {
    MMUnlockHandle(handle);
    return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  PLDC dc = PortDC();
  // The device's resolutions, in dots per inch.
  const int32_t dpiX = PLGetDeviceCaps(dc, PL_LOGPIXELSX), dpiY = PLGetDeviceCaps(dc, PL_LOGPIXELSY);
  const double pictX = parts.xPelsPerMeter > 0 ? parts.xPelsPerMeter : kDefaultPelsPerMeter;
  const double pictY = parts.yPelsPerMeter > 0 ? parts.yPelsPerMeter : kDefaultPelsPerMeter;
  // dpi * 100 / 2.54 is the device's pixels per metre, so the scale is device pixels per picture
  // pixel. At 96 dpi that is 3779.53, so a picture at 3779.53 draws 1:1, and one at 7559 draws at
  // 0.5, 100 pixels becoming 50.
  double scaleX = dpiX * 100 / 2.54 / pictX, scaleY = dpiY * 100 / 2.54 / pictY;
  // Below 150 dpi the drawing always clips to the destination, and a non-zero resolution rescales
  // it: 72 at 96 dpi multiplies the scale by 0.75. At 150 dpi and above the resolution is not
  // used.
  if (dpiY < 150) {
    flags |= GR_DRAW_CLIP;
    if (resolution != 0 && dpiX > 0 && dpiY > 0) {
      scaleX *= double(resolution) / dpiX;
      scaleY *= double(resolution) / dpiY;
    }
  }
  const PLRect &d = *destination;
  const int32_t width = d.right - d.left, height = d.bottom - d.top;
  // 0 when there is no clip, so ClipEnd does nothing.
  const int32_t clip = (flags & GR_DRAW_CLIP) ? ClipBegin(dc, d.left, d.top, width, height) : 0;
  // The old stretch mode is kept here and put back after the draw when it was read.
  const int32_t mode = PLSetStretchBltMode(dc, PL_COLORONCOLOR);
  if (WithinOnePercent(scaleX) && WithinOnePercent(scaleY)) {
    // At 1:1 the STRETCH flag fills the destination; otherwise the picture keeps its own size, cut
    // by the clip when clipping is on.
    if (flags & GR_DRAW_STRETCH)
      PLStretchDIBits(dc, d.left, d.top, width, height, 0, 0, parts.width, parts.height, parts.pixels, parts.info,
                      PL_DIB_RGB_COLORS, PL_SRCCOPY);
    else
      PLSetDIBitsToDevice(dc, d.left, d.top, parts.width, parts.height, 0, 0, 0, uint32_t(parts.height), parts.pixels,
                          parts.info, PL_DIB_RGB_COLORS);
  } else {
    // Rounded, so that a scale a hair below a whole ratio keeps its size, and
    // kept to sizes the system can take whatever resolution was asked for.
    auto scaled = [](int32_t size, double scale) {
      // 100 pixels at 1.999 is 199.9 + 0.5 = 200.4, so 200 are drawn. A picture scaled below half
      // a pixel still draws 1.
      return int32_t(std::clamp(size * scale + 0.5, 1.0, double(1 << 30)));
    };
    // The STRETCH flag wins over the scale: the destination's size is used.
    const int32_t toWidth = (flags & GR_DRAW_STRETCH) ? width : scaled(parts.width, scaleX);
    const int32_t toHeight = (flags & GR_DRAW_STRETCH) ? height : scaled(parts.height, scaleY);
    PLStretchDIBits(dc, d.left, d.top, toWidth, toHeight, 0, 0, parts.width, parts.height, parts.pixels, parts.info,
                    PL_DIB_RGB_COLORS, PL_SRCCOPY);
  }
  if (mode != 0) PLSetStretchBltMode(dc, mode);
  ClipEnd(dc, clip);
  MMUnlockHandle(handle);
  // Always 0 once the picture has been read.
  return 0;
}

// ---- DIB records

ErrorCode GRNewDIB(GRDIB *dib, const PLRect *rect, int32_t depth, PLObject palette) {
  // A null record answers the error with nothing written.
  if (dib == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *dib = GRDIB{};
  // The record is cleared before this check, so any failure leaves it empty.
  if (rect == nullptr || !KnownDepth(depth)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // 64-bit differences, so a rect whose sides span more than 32 bits cannot wrap.
  const int64_t width = int64_t(rect->right) - rect->left, height = int64_t(rect->bottom) - rect->top;
  if (width < 1 || height < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int64_t stride = StrideOf(width, depth);
  // The record keeps the stride in 16 bits.
  if (stride > 65535 || stride * height > GR_MAX_IMAGE_BYTES) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Palette depths get a full table, so 4 bits gives 16 entries.
  const int32_t colors = depth <= 8 ? 1 << depth : 0;
  const bool masks = depth == 16 || depth == 32;
  // The block holds the header, then 12 bytes of masks at 16 and 32 bits, then the table, then the
  // rows. At 8 bits that is 40 + 0 + 1024 = 1064 header bytes.
  const uint32_t headerSize = uint32_t(kInfoSize + (masks ? 12 : 0) + colors * 4);
  const uint32_t pixelSize = uint32_t(stride * height);
  // Cleared, so the pixels start at 0, and so do table entries the palette does not set.
  uint8_t *block = static_cast<uint8_t *>(MMNewPtrClear(int32_t(headerSize + pixelSize)));
  if (block == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  dib->header = PLBitmapInfoHeader{kInfoSize,
                                   int32_t(width),
                                   int32_t(height),
                                   1,
                                   uint16_t(depth),
                                   masks ? PL_BI_BITFIELDS : PL_BI_RGB,
                                   pixelSize,
                                   0,
                                   0,
                                   0,
                                   0};
  std::memcpy(block, &dib->header, kInfoSize);
  if (masks) {
    // The same 5-5-5 and 8-8-8 masks as the defaults, placed right after the header, where
    // GRPaletteFromDIBHeader looks for them.
    const uint32_t fields[2][3] = {{0x7C00, 0x3E0, 0x1F}, {0xFF0000, 0xFF00, 0xFF}};
    std::memcpy(block + kInfoSize, fields[depth == 32 ? 1 : 0], 12);
  }
  if (palette != nullptr && colors > 0) {
    PLPaletteEntry entries[kMaxColors];
    // The palette may give fewer entries than the table holds; the rest stay 0.
    const int32_t got = PLGetPaletteEntries(palette, 0, colors, entries);
    for (int32_t i = 0; i < got; ++i) {
      const PLRGBQuad q = {entries[i].blue, entries[i].green, entries[i].red, 0};
      std::memcpy(block + kInfoSize + 4 * i, &q, 4);
    }
  }
  dib->stride = uint16_t(stride);
  dib->colorCount = uint16_t(colors);
  // The bounds keep the rect as given, not moved to 0,0.
  dib->bounds = *rect;
  dib->block = block;
  dib->pixels = block + headerSize;
  dib->headerSize = headerSize;
  dib->pixelSize = pixelSize;
  return 0;
}

ErrorCode GRDIBFromBitmap(GRDIB *dib, PLObject bitmap, int32_t flags) {
  if (dib == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *dib = GRDIB{};
  PLBitmap bm;
  if (PLGetObjectBitmap(bitmap, &bm) == 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t depth = bm.planes * bm.bitsPixel;
  if (!KnownDepth(depth)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t colors = depth <= 8 ? 1 << depth : 0;
  const int64_t stride = StrideOf(bm.width, depth);
  const uint32_t headerSize = uint32_t(kInfoSize + colors * 4);
  const uint32_t pixelSize = uint32_t(stride * bm.height);
  uint8_t *block = static_cast<uint8_t *>(MMNewPtrClear(int32_t(headerSize + pixelSize)));
  if (block == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  const PLBitmapInfoHeader asked = {kInfoSize, bm.width, bm.height, 1, uint16_t(depth), PL_BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(block, &asked, sizeof asked);
  PLDC screen = PLGetDC(nullptr);
  const int32_t lines =
      PLGetDIBits(screen, bitmap, 0, uint32_t(bm.height), block + headerSize, block, PL_DIB_RGB_COLORS);
  PLReleaseDC(nullptr, screen);
  if (lines != bm.height) {
    MMDisposePtr(block);
    return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  // The header as PLGetDIBits filled it.
  std::memcpy(&dib->header, block, kInfoSize);
  dib->stride = uint16_t(stride);
  dib->colorCount = uint16_t(colors);
  dib->bounds = PLRect{0, 0, bm.width, bm.height};
  dib->block = block;
  dib->pixels = block + headerSize;
  dib->headerSize = headerSize;
  dib->pixelSize = pixelSize;
  // On success the bitmap is deleted: the record takes its place, and the caller must not use the
  // handle again.
  PLDeleteObject(bitmap);
  // GR_DIB_NO_PALETTE leaves the table as RGB colours.
  if (!(flags & GR_DIB_NO_PALETTE)) GRMakeDIBPalette(dib);
  return 0;
}

ErrorCode GRDIBFromMemory(GRDIB *dib, const void *address, int32_t length, int32_t flags) {
  if (dib == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *dib = GRDIB{};
  const uint8_t *p = static_cast<const uint8_t *>(address);
  // There must be room for at least a file header and a 40-byte info header.
  if (p == nullptr || length < 14 + kInfoSize) return NV3_ERR_GEN_BAD_BYTES;
  // `end` is the file-size word, `offset` is where the pixels start, and `size` is the info
  // header's own size.
  const uint32_t end = BIOGetLE32(p + 2), offset = BIOGetLE32(p + 10);
  const uint32_t size = BIOGetLE32(p + 14);
  // The image ends where its file header says, within what was given; its
  // header, colour table and pixels lie in order inside it.
  if (end > uint32_t(length) || offset > end || offset < 14 || size < uint32_t(kInfoSize) || size > offset - 14)
    return NV3_ERR_GEN_BAD_BYTES;
  PLBitmapInfoHeader h = InfoHeaderAt(p + 14);
  const uint32_t given = h.clrUsed;
  const int64_t rows = CheckInfoHeader(&h);
  // CheckInfoHeader fills in a zero count, so the file's own word is put back; the table's size
  // then follows what the file says.
  h.clrUsed = given;
  const int32_t tableBytes = PLDIBTableBytes(&h, PL_DIB_RGB_COLORS);
  // The table must end before the pixels, and the bytes from offset to end must hold every row.
  if (rows < 0 || tableBytes < 0 || int64_t(size) + tableBytes > int64_t(offset) - 14 || int64_t(end - offset) < rows)
    return NV3_ERR_GEN_BAD_BYTES;
  // The block is the image's own little-endian bytes, as the system reads
  // DIBs, with the pixels right after the colour table: whatever lay between
  // them in the file is left out, so the block reads as one packed DIB.
  const uint32_t headerSize = size + uint32_t(tableBytes), pixelSize = end - offset;
  // Not cleared, since every byte is copied over.
  uint8_t *block = static_cast<uint8_t *>(MMNewPtr(int32_t(headerSize + pixelSize)));
  if (block == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  std::memcpy(block, p + 14, headerSize);
  std::memcpy(block + headerSize, p + offset, pixelSize);
  // h.size keeps the file's header size, so the header and table offsets in the block stay right.
  h.size = size;
  dib->header = h;
  dib->stride = uint16_t(StrideOf(h.width, h.bitCount));
  // The colour count is the file's own, or the depth's full table, and 0 above 8 bits.
  dib->colorCount = uint16_t(h.bitCount <= 8 ? (given != 0 ? given : 1u << h.bitCount) : 0);
  dib->bounds = PLRect{0, 0, h.width, Magnitude(h.height)};
  dib->block = block;
  dib->pixels = block + headerSize;
  dib->headerSize = headerSize;
  dib->pixelSize = pixelSize;
  // Unless the record is bare, the palette is made and then the device bitmap; their failures are
  // not reported.
  if (!(flags & GR_DIB_BARE)) {
    GRMakeDIBPalette(dib);
    GRMakeDIBBitmap(dib);
  }
  return 0;
}

ErrorCode GRDisposeDIBRecord(GRDIB *dib) {
  if (dib == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (dib->block != nullptr) MMDisposePtr(dib->block);
  if (dib->palette != nullptr) PLDeleteObject(dib->palette);
  if (dib->bitmap != nullptr) PLDeleteObject(dib->bitmap);
  // The fields are cleared, so a second call frees nothing twice.
  dib->block = dib->pixels = nullptr;
  dib->palette = dib->bitmap = nullptr;
  return 0;
}

int32_t GRGetDIBStride(const GRDIB *dib) { return dib != nullptr ? dib->stride : 0; }

ErrorCode GRGetDIBBounds(const GRDIB *dib, PLRect *out) {
  if (dib == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *out = dib->bounds;
  return 0;
}

uint8_t *GRGetDIBRow(const GRDIB *dib, int32_t row) {
  // Row 0 is the first row in memory, which for a positive height is the image's bottom line.
  if (dib == nullptr || dib->pixels == nullptr || row < 0 || row > dib->bounds.bottom - dib->bounds.top) return nullptr;
  return dib->pixels + size_t(row) * dib->stride;
}

ErrorCode GRFlipDIB(GRDIB *dib) {
  if (dib == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (dib->pixels == nullptr) return NV3_ERR_GEN_NO_BLOCK;
  const int32_t height = dib->bounds.bottom - dib->bounds.top;
  // With height 5, rows 0 and 4 swap, then 1 and 3; row 2 stays put.
  for (int32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(GRGetDIBRow(dib, top), GRGetDIBRow(dib, top) + dib->stride, GRGetDIBRow(dib, bottom));
  return 0;
}

// How the record's colour table reads: palette indices once its palette is made.
static uint32_t UsageOf(const GRDIB *dib) {
  // GRMakeDIBPalette rewrites a palette image's table as indices. From then on the table must be
  // read as palette entries, and the palette must be selected when drawing.
  return dib->palette != nullptr && dib->header.bitCount <= 8 ? PL_DIB_PAL_COLORS : PL_DIB_RGB_COLORS;
}

ErrorCode GRDrawDIBRecord(const GRDIB *other, const PLRect *destination, GRDIB *dib, const PLRect *source) {
  if (dib == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (dib->block == nullptr) return NV3_ERR_GEN_NO_BLOCK;
  PLDC port = PortDC();
  PLObject oldPalette = nullptr;
  if (dib->palette != nullptr) {
    // The record's palette is selected and realized so that index tables map to its colours; the
    // old palette is put back at the end.
    oldPalette = PLSelectPalette(port, dib->palette, false);
    PLRealizePalette(port);
  }
  PLObject bitmap = dib->bitmap;
  // Without a cached bitmap, one is made for this draw and deleted afterwards.
  if (bitmap == nullptr)
    bitmap = PLCreateDIBitmap(port, &dib->header, PL_CBM_INIT, dib->pixels, dib->block, UsageOf(dib));
  PLBitmap bm = {};
  PLGetObjectBitmap(bitmap, &bm);
  const PLRect a = dib->bounds;
  // `b` is the other record's bounds, or the bitmap's own size when no other record is given; bm
  // stays zero when no bitmap could be made.
  const PLRect b = other != nullptr ? other->bounds : PLRect{0, 0, bm.width, bm.height};
  // A null or GR_DIB_RECT_OTHER destination takes b, GR_DIB_RECT_OWN takes a, and anything else is
  // used as given.
  const PLRect d = destination == nullptr || destination == GR_DIB_RECT_OTHER ? b
                   : destination == GR_DIB_RECT_OWN                           ? a
                                                                              : *destination;
  // A null or GR_DIB_RECT_OWN source takes the record's own bounds, and GR_DIB_RECT_OTHER takes b.
  const PLRect s = source == nullptr || source == GR_DIB_RECT_OWN ? a : source == GR_DIB_RECT_OTHER ? b : *source;
  if (bitmap != nullptr) {
    PLDC memory = PLCreateCompatibleDC(port);
    PLObject before = PLSelectObject(memory, bitmap);
    PLStretchBlt(port, d.left, d.top, d.right - d.left, d.bottom - d.top, memory, s.left, s.top, s.right - s.left,
                 s.bottom - s.top, PL_SRCCOPY);
    PLSelectObject(memory, before);
    PLDeleteDC(memory);
    if (bitmap != dib->bitmap) PLDeleteObject(bitmap);
  }
  if (oldPalette != nullptr) PLSelectPalette(port, oldPalette, false);
  return 0;
}

ErrorCode GRMakeDIBPalette(GRDIB *dib) {
  if (dib == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (dib->palette != nullptr) return NV3_ERR_GEN_ALREADY_MADE;
  if (dib->block == nullptr) return NV3_ERR_GEN_NO_BLOCK;
  // The palette is read from the block's header and everything after it; GRPaletteFromDIBHeader
  // may write the colours-used word there.
  dib->palette = GRPaletteFromDIBHeader(reinterpret_cast<PLBitmapInfoHeader *>(dib->block));
  if (dib->palette == nullptr) return NV3_ERR_GEN_NOT_MADE;
  if (dib->header.bitCount <= 8) {
    // The table now names palette entries; the block's own header says where it lies.
    uint8_t *table = dib->block + BIOGetLE32(dib->block);
    // Each entry's first two bytes become its index 0, 1, 2 and so on. A second call stops at
    // ALREADY_MADE, so indices are never rewritten twice.
    for (uint16_t i = 0; i < dib->colorCount; ++i)
      std::memcpy(table + 2 * i, &i, 2);
  }
  return 0;
}

ErrorCode GRMakeDIBBitmap(GRDIB *dib) {
  if (dib == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (dib->bitmap != nullptr) return NV3_ERR_GEN_ALREADY_MADE;
  if (dib->block == nullptr) return NV3_ERR_GEN_NO_BLOCK;
  // The palette is made first when missing, and its failure is ignored; the bitmap then reads the
  // table as indices or as RGB, as UsageOf says.
  if (dib->palette == nullptr) GRMakeDIBPalette(dib);
  PLDC screen = PLGetDC(nullptr);
  PLObject oldPalette = nullptr;
  if (dib->palette != nullptr) {
    oldPalette = PLSelectPalette(screen, dib->palette, false);
    PLRealizePalette(screen);
  }
  dib->bitmap = PLCreateDIBitmap(screen, &dib->header, PL_CBM_INIT, dib->pixels, dib->block, UsageOf(dib));
  if (oldPalette != nullptr) PLSelectPalette(screen, oldPalette, false);
  PLReleaseDC(nullptr, screen);
  return dib->bitmap != nullptr ? 0 : NV3_ERR_GEN_NOT_MADE;
}

// ---- Global DIBs

PLHandle GRBitmapToDIB(PLObject bitmap, uint32_t compression, int32_t depth, PLObject palette) {
  PLBitmap bm;
  // Only uncompressed DIBs are made, and a depth of 0 means the bitmap's own.
  if (compression != PL_BI_RGB || PLGetObjectBitmap(bitmap, &bm) == 0) return nullptr;
  if (depth == 0) depth = bm.planes * bm.bitsPixel;
  if (!KnownDepth(depth)) return nullptr;
  PLDC screen = PLGetDC(nullptr);
  PLObject oldPalette =
      PLSelectPalette(screen, palette != nullptr ? palette : PLGetStockObject(PL_DEFAULT_PALETTE), false);
  PLRealizePalette(screen);
  uint8_t info[kInfoSize + kMaxColors * 4] = {};
  PLBitmapInfoHeader h = {kInfoSize, 0, 0, 1, uint16_t(depth), PL_BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(info, &h, sizeof h);
  PLHandle block = nullptr;
  // The first pass has no bits: it fills in the header's sizes and the colour table.
  if (PLGetDIBits(screen, bitmap, 0, 0, nullptr, info, PL_DIB_RGB_COLORS) != 0) {
    std::memcpy(&h, info, sizeof h);
    // When the system leaves the image size at 0, it is worked out from the stride and the height.
    if (h.sizeImage == 0) h.sizeImage = uint32_t(StrideOf(h.width, depth) * Magnitude(h.height));
    const size_t tableBytes = depth <= 8 ? size_t(4) << depth : 0;
    // A zeroed global block holding the header, a full table at 8 bits and below, and the rows.
    block = PLHandleNew(kInfoSize + tableBytes + h.sizeImage, PL_MEM_GLOBAL | PL_MEM_ZERO);
    if (block != nullptr) {
      uint8_t *p = static_cast<uint8_t *>(PLHandleLock(block));
      std::memcpy(p, info, kInfoSize + tableBytes);
      // The second pass fills the rows; an answer short of the height frees the block.
      const int32_t lines =
          PLGetDIBits(screen, bitmap, 0, uint32_t(bm.height), p + kInfoSize + tableBytes, p, PL_DIB_RGB_COLORS);
      PLHandleUnlock(block);
      if (lines != bm.height) {
        PLHandleFree(block);
        block = nullptr;
      }
    }
  }
  if (oldPalette != nullptr) PLSelectPalette(screen, oldPalette, false);
  PLReleaseDC(nullptr, screen);
  // The caller frees the block with GRDisposeDIB.
  return block;
}

ErrorCode GRDisposeDIB(PLHandle block) {
  if (block != nullptr) PLHandleFree(block);
  return 0;
}

// The locked global DIB's header and pixels, checked against the block's
// size; null (and the block unlocked) when they do not fit.
static const uint8_t *LockGlobalDIB(PLHandle block, const uint8_t **pixels, int32_t *width, int32_t *height) {
  const size_t size = PLHandleSize(block);
  const uint8_t *p = static_cast<const uint8_t *>(PLHandleLock(block));
  if (p == nullptr) return nullptr;
  PLBitmapInfoHeader h;
  if (size >= sizeof h) {
    std::memcpy(&h, p, sizeof h);
    const int32_t tableBytes = PLDIBTableBytes(&h, PL_DIB_RGB_COLORS);
    // Checked on a copy, because CheckInfoHeader fills in the colours used and the block must stay
    // untouched.
    PLBitmapInfoHeader checked = h;
    const int64_t rows = CheckInfoHeader(&checked);
    // Uses the header's own size, so headers longer than 40 bytes are placed right.
    if (tableBytes >= 0 && rows >= 0 && int64_t(h.size) + tableBytes + rows <= int64_t(size)) {
      *pixels = p + h.size + tableBytes;
      *width = h.width;
      *height = Magnitude(h.height);
      // The block stays locked; the caller unlocks it.
      return p;
    }
  }
  PLHandleUnlock(block);
  return nullptr;
}

ErrorCode GRDrawDIB(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, PLHandle block, int32_t, int32_t,
                    uint32_t rop) {
  // With no block, the rect is filled by the raster operation alone.
  if (block == nullptr) {
    PLPatBlt(dc, x, y, width, height, rop);
    return 1;
  }
  const uint8_t *pixels = nullptr;
  int32_t imageWidth = 0, imageHeight = 0;
  const uint8_t *info = LockGlobalDIB(block, &pixels, &imageWidth, &imageHeight);
  // 0 when the block fails the check.
  if (info == nullptr) return 0;
  const int32_t clip = ClipBegin(dc, x, y, width, height);
  // The width is at most the image's; every row is passed, and the clip cuts them to the rect.
  PLSetDIBitsToDevice(dc, x, y, std::min(width, imageWidth), imageHeight, 0, 0, 0, uint32_t(imageHeight), pixels, info,
                      PL_DIB_RGB_COLORS);
  ClipEnd(dc, clip);
  PLHandleUnlock(block);
  return 1;
}

ErrorCode GRStretchDIB(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, PLHandle block, int32_t sourceX,
                       int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, uint32_t rop) {
  // With no block, the answer is PLPatBlt's.
  if (block == nullptr) return PLPatBlt(dc, x, y, width, height, rop);
  const uint8_t *pixels = nullptr;
  int32_t imageWidth = 0, imageHeight = 0;
  const uint8_t *info = LockGlobalDIB(block, &pixels, &imageWidth, &imageHeight);
  if (info == nullptr) return 0;
  // The answer is the line count PLStretchDIBits gives.
  const int32_t lines = PLStretchDIBits(dc, x, y, width, height, sourceX, sourceY, sourceWidth, sourceHeight, pixels,
                                        info, PL_DIB_RGB_COLORS, rop);
  PLHandleUnlock(block);
  return lines;
}

// ---- Palettes

static PLObject PaletteOf(const PLPaletteEntry *entries, int32_t count) { return PLCreatePalette(entries, count); }

// An id not listed here answers null.
PLObject GRNewStandardPalette(int32_t id) {
  PLPaletteEntry e[kMaxColors] = {};
  int32_t n = 0;
  auto add = [&](int32_t r, int32_t g, int32_t b) { e[n++] = PLPaletteEntry{uint8_t(r), uint8_t(g), uint8_t(b), 0}; };
  switch (id) {
  // Two entries: white, then black.
  case 33: add(255, 255, 255), add(0, 0, 0); break;
  case 34:
    // Four greys, 85 apart, from white down.
    for (int32_t v : {255, 170, 85, 0})
      add(v, v, v);
    break;
  case 36:
    // Sixteen greys, from 255 down to 0 in steps of 17.
    for (int32_t v = 255; v >= 0; v -= 17)
      add(v, v, v);
    break;
  case 40:
    // 256 greys, from black up.
    for (int32_t v = 0; v < 256; ++v)
      add(v, v, v);
    break;
  case 66: add(255, 255, 255), add(127, 127, 127), add(153, 255, 0), add(0, 0, 0); break;
  case 68: {
    // Sixteen fixed colours, white first and black last.
    static const uint8_t table[16][3] = {{255, 255, 255}, {178, 252, 1},   {255, 100, 2}, {221, 8, 6},
                                         {242, 8, 132},   {70, 0, 165},    {0, 0, 212},   {2, 171, 234},
                                         {31, 183, 20},   {0, 100, 17},    {86, 44, 5},   {144, 113, 58},
                                         {192, 192, 192}, {128, 128, 128}, {64, 64, 64},  {0, 0, 0}};
    for (const auto &c : table)
      add(c[0], c[1], c[2]);
    break;
  }
  case 72: {
    static const int32_t levels[6] = {255, 204, 153, 102, 51, 0};
    // Six levels per component give 216 colours; leaving black out makes 215.
    for (int32_t r : levels)
      for (int32_t g : levels)
        for (int32_t b : levels)
          if (r != 0 || g != 0 || b != 0) add(r, g, b);
    // Four ramps of ten give 40 more; with the black added last, 215 + 40 + 1 = 256.
    static const int32_t ramp[10] = {238, 221, 187, 170, 136, 119, 85, 68, 34, 17};
    for (int32_t v : ramp)
      add(v, 0, 0);
    for (int32_t v : ramp)
      add(0, v, 0);
    for (int32_t v : ramp)
      add(0, 0, v);
    for (int32_t v : ramp)
      add(v, v, v);
    add(0, 0, 0);
    break;
  }
  default: return nullptr;
  }
  return PaletteOf(e, n);
}

ErrorCode GRSetPaletteEntry(PLObject palette, int32_t n, int32_t red, int32_t green, int32_t blue, int32_t flags) {
  if (palette == nullptr) return NV3_ERR_GEN_NULL_HANDLE;
  // Asking for no entries gives the palette's count; 0 means failure.
  const int32_t count = PLGetPaletteEntries(palette, 0, 0, nullptr);
  if (count == 0) return -PLWindowLastError();
  // n counts from 1. 0 only answers the count, and n equal to the count sets the last entry.
  if (n < 0 || n > count) return NV3_ERR_GEN_BAD_INDEX;
  if (n != 0) {
    // Components are 16-bit and their high byte is taken, so 0xFF00 gives 255; flag 1 takes the
    // low byte instead.
    auto eight = [flags](int32_t c) { return uint8_t((flags & 1) ? c & 0xFF : (c >> 8) & 0xFF); };
    const PLPaletteEntry e = {eight(red), eight(green), eight(blue), 0};
    PLSetPaletteEntries(palette, n - 1, 1, &e);
  }
  // The answer is the palette's entry count, not 0.
  return count;
}

ErrorCode GRDisposePalette(PLObject palette) {
  const int32_t deleted = PLDeleteObject(palette);
  return deleted == 0 ? 0 : -deleted;
}

PLObject GRHalftonePalette() {
  PLPaletteEntry e[kMaxColors];
  for (int32_t i = 0; i < kMaxColors; ++i)
    e[i] = PLPaletteEntry{uint8_t((i % 8) * 32), uint8_t(((i / 8) % 8) * 32), uint8_t((i / 64) * 64), 0};
  return PaletteOf(e, kMaxColors);
}

namespace {
// A pixel count and the 5-6-5 colour the cell stands for. The colour starts as the cell's index,
// so moving cells keeps it.
struct Cell {
  uint16_t count;
  uint16_t colour;
};
static_assert(sizeof(Cell) == 4, "a histogram cell is 4 bytes");
} // namespace

static uint32_t CellOf(uint32_t red, uint32_t green, uint32_t blue) {
  // 200, 100, 50 gives 0xC800 | 0x320 | 6 = 0xCB26.
  return (red & 0xF8) << 8 | (green & 0xFC) << 3 | blue >> 3;
}

static void Count(Cell *cells, uint32_t cell) {
  // Stops at 0xFFFF, so a count never wraps to 0.
  if (cells[cell].count != 0xFFFF) ++cells[cell].count;
}

// The most frequent of cells[from, used) as a selection step that scans
// them from `from` on sees it: cells[from] itself when no later cell counts
// more; else the last of the cells that count most. A tree over the cells'
// places keeps, for every span, its highest count and the last place holding
// it, so that a step costs a walk up the tree instead of a scan of every
// cell.
namespace {
class Selection {
public:
  // False when there is no memory for the tree.
  bool Make(const Cell *cells, int32_t used) {
    // size_ becomes the smallest power of two not below used, so 300 cells give 512.
    while (size_ < used)
      size_ *= 2;
    best_.reset(new (std::nothrow) int32_t[size_t(2 * size_)]);
    if (best_ == nullptr) return false;
    // Leaves beyond `used` stay kNone, and Better passes over them.
    std::fill_n(best_.get(), 2 * size_, kNone);
    cells_ = cells;
    for (int32_t i = 0; i < used; ++i)
      best_[size_t(size_ + i)] = i;
    for (int32_t n = size_ - 1; n >= 1; --n)
      best_[size_t(n)] = Better(best_[size_t(2 * n)], best_[size_t(2 * n + 1)]);
    return true;
  }
  // The place to take at step `from`, of `used` cells.
  int32_t Take(int32_t from, int32_t used) const {
    // With counts 5, 7, 7, 3 and from 0, `later` is place 2 (ties go to the later place); 7 beats
    // 5, so place 2 is taken.
    const int32_t later = Best(from + 1, used);
    // `from` wins whenever no later cell counts strictly more.
    if (later == kNone || cells_[later].count <= cells_[from].count) return from;
    return later;
  }
  // Cells a and b have changed places.
  void Swapped(int32_t a, int32_t b) {
    // Leaves hold places, which do not change, so only the ancestors of both places are
    // recomputed.
    Refresh(a);
    Refresh(b);
  }

private:
  static constexpr int32_t kNone = -1;
  // Of two places, the one with the higher count; the later on a tie.
  int32_t Better(int32_t a, int32_t b) const {
    if (a == kNone) return b;
    if (b == kNone) return a;
    if (cells_[a].count != cells_[b].count) return cells_[a].count > cells_[b].count ? a : b;
    return std::max(a, b);
  }
  int32_t Best(int32_t from, int32_t to) const {
    int32_t best = kNone;
    // The half-open span [from, to) is walked bottom-up: at each level an odd lo or an odd hi node
    // is taken in before moving to the parents, so O(log size) nodes cover the span.
    for (int32_t lo = from + size_, hi = to + size_; lo < hi; lo /= 2, hi /= 2) {
      if (lo & 1) best = Better(best, best_[size_t(lo++)]);
      if (hi & 1) best = Better(best, best_[size_t(--hi)]);
    }
    return best;
  }
  void Refresh(int32_t place) {
    // Recomputes from the place's parent up to the root.
    for (int32_t n = (place + size_) / 2; n >= 1; n /= 2)
      best_[size_t(n)] = Better(best_[size_t(2 * n)], best_[size_t(2 * n + 1)]);
  }
  const Cell *cells_ = nullptr;
  int32_t size_ = 1;
  std::unique_ptr<int32_t[]> best_;
};
} // namespace

// The palette of the most frequent cells: the non-empty ones to the front,
// then a partial selection of up to 256 of them, ties going to the later cell.
static PLObject PaletteFromHistogram(Cell *cells) {
  int32_t used = 0;
  // Cells are compacted in place; their colour word keeps what each one stands for.
  for (int32_t i = 0; i < kHistogramCells; ++i)
    if (cells[i].count != 0) cells[used++] = cells[i];
  const int32_t chosen = std::min(used, kMaxColors);
  // An image with no counted pixels gives no palette.
  if (chosen == 0) return nullptr;
  PLPaletteEntry e[kMaxColors];
  Selection selection;
  if (!selection.Make(cells, used)) return nullptr;
  for (int32_t k = 0; k < chosen; ++k) {
    const int32_t best = selection.Take(k, used);
    if (best != k) {
      // The swap brings the chosen cell to place k, and the tree is refreshed for both places.
      std::swap(cells[k], cells[best]);
      selection.Swapped(k, best);
    }
    const uint32_t c = cells[k].colour;
    // From 5-6-5 back to 8 bits: 0xCB26 gives 200, 100 and 48, with the cut-off low bits coming
    // back as 0.
    e[k] = PLPaletteEntry{uint8_t((c & 0xF800) >> 8), uint8_t((c & 0x7E0) >> 3), uint8_t((c & 0x1F) * 8), 0};
  }
  return PaletteOf(e, chosen);
}

// A mask cut to its 8 highest bits.
static uint32_t EightBits(uint32_t mask) {
  // Drops the lowest set bit until 8 remain, so 0x3FF becomes 0x3FC.
  while (__builtin_popcount(mask) >= 9)
    mask &= mask - 1;
  return mask;
}

static uint32_t Scaled(uint32_t pixel, uint32_t mask) {
  // Moves the component so that its top bit lands at bit 7: a 5-bit 31 becomes 248. After
  // EightBits a mask has at most 8 bits, so the shift is never negative.
  return ((pixel & mask) >> __builtin_ctz(mask)) << (8 - __builtin_popcount(mask));
}

PLObject GRPaletteFromDIBHeader(PLBitmapInfoHeader *header) {
  // The header must lie in memory with its masks, table and pixels following it.
  if (header == nullptr || header->size < uint32_t(kInfoSize)) return nullptr;
  const int32_t depth = header->bitCount;
  const bool bitfields = header->compression == PL_BI_BITFIELDS;
  const uint8_t *base = reinterpret_cast<const uint8_t *>(header);
  // Masks sit between a 40-byte header and the table; a longer header is taken to include them.
  const uint8_t *table = base + header->size + (bitfields && header->size == uint32_t(kInfoSize) ? 12 : 0);
  if (header->clrUsed > uint32_t(kMaxColors)) return nullptr;
  const int32_t colors = header->clrUsed != 0 ? int32_t(header->clrUsed) : depth <= 8 ? 1 << (depth & 15) : 0;
  // The count worked out is written back into the header.
  header->clrUsed = uint32_t(colors);
  // Any table gives the palette straight from its entries, in order, and the pixels are not read.
  if (colors > 0) {
    PLPaletteEntry e[kMaxColors];
    for (int32_t i = 0; i < colors; ++i)
      e[i] = PLPaletteEntry{table[4 * i + 2], table[4 * i + 1], table[4 * i], 0};
    return PaletteOf(e, colors);
  }
  // Any other depth without a table answers null.
  if (depth != 16 && depth != 24 && depth != 32) return nullptr;
  uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
  if (depth == 16) masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
  // With bit fields, the masks are read from just after the 40-byte header.
  if (depth != 24 && header->compression != PL_BI_RGB) std::memcpy(masks, base + kInfoSize, 12);
  if (depth != 24) {
    for (uint32_t &mask : masks) {
      if (!Contiguous(mask)) {
        // A mask that is not one run stops the counting: a message box is shown and the halftone
        // palette is answered.
        PLMessageBox(nullptr, "These DWORD masks look strange!\n\nI'm going to substitute a halftone palette.",
                     "Problem?", PL_MB_ICONINFORMATION);
        return GRHalftonePalette();
      }
      mask = EightBits(mask);
    }
  }
  // 65536 cells of 4 bytes each, zeroed, so every count starts at 0.
  PLHandle histogram = PLHandleNew(size_t(kHistogramCells) * sizeof(Cell), PL_MEM_GLOBAL | PL_MEM_ZERO);
  if (histogram == nullptr) return nullptr;
  Cell *cells = static_cast<Cell *>(PLHandleLock(histogram));
  for (int32_t i = 0; i < kHistogramCells; ++i)
    cells[i].colour = uint16_t(i);
  // Row by row, so that the padding at each row's end is never counted.
  const int32_t width = header->width, height = Magnitude(header->height);
  const size_t stride = size_t(StrideOf(width, depth));
  for (int32_t y = 0; y < height; ++y) {
    // The pixels follow the table, which is empty here, or the masks.
    const uint8_t *row = table + size_t(y) * stride;
    for (int32_t x = 0; x < width; ++x) {
      if (depth == 24) {
        // 24-bit pixels are stored as blue, green, red bytes.
        Count(cells, CellOf(row[3 * x + 2], row[3 * x + 1], row[3 * x]));
        continue;
      }
      const uint32_t pixel = depth == 16 ? BIOGetLE16(row + 2 * x) : BIOGetLE32(row + 4 * x);
      Count(cells, CellOf(Scaled(pixel, masks[0]), Scaled(pixel, masks[1]), Scaled(pixel, masks[2])));
    }
  }
  PLObject palette = PaletteFromHistogram(cells);
  PLHandleUnlock(histogram);
  PLHandleFree(histogram);
  return palette;
}

PLObject GRPaletteFromGlobalDIB(PLHandle block) {
  if (block == nullptr) return nullptr;
  // The header's sizes are the block's word only: its colour table and every
  // pixel row it claims must lie inside the block before any is read.
  const uint8_t *pixels = nullptr;
  int32_t width = 0, height = 0;
  const uint8_t *info = LockGlobalDIB(block, &pixels, &width, &height);
  if (info == nullptr) return nullptr;
  // The header is passed in writable form, because GRPaletteFromDIBHeader may write the
  // colours-used word into the block.
  PLObject palette = GRPaletteFromDIBHeader(reinterpret_cast<PLBitmapInfoHeader *>(const_cast<uint8_t *>(info)));
  PLHandleUnlock(block);
  return palette;
}
