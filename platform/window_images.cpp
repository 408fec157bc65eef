// The window model's images: device-independent and device bitmaps, palettes and icons.

#include "platform/window_images.h"

#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/module_end.h"
#include "platform/window_model_private.h"

using namespace windowmodel;

namespace {

// An icon owns its own copy of the decoded surface. When shared is set, PLDestroyIcon leaves the
// entry in place, so the handle stays valid for later PLLoadIcon calls with the same resource.
struct Icon {
  Surface image;
  bool shared = false;
};

// What only the images keep beside the model.
struct ImageState {
  // Keys are handles from NewHandle. sharedIcons maps a resource key (lower-case name or "#id") to
  // the one handle shared loads hand out.
  std::map<uintptr_t, Icon> icons;
  std::map<std::string, uintptr_t> sharedIcons; // by resource, lower case
  // Counts PLRealizePalette calls on known contexts. PLRealizeCount reads it, and ForgetImages
  // sets it back to 0.
  int32_t realizes = 0;
};

} // namespace

// Guarded by the model's lock.
static ImageState &Images() {
  // Allocated on the first call and handed to PLModuleRecord. ForgetImages assigns a fresh
  // ImageState into it and never replaces the pointer.
  static ImageState *state = PLModuleRecord(new ImageState); // outlives every static destructor
  return *state;
}

// ---- Device-independent bitmaps

namespace {

// A DIB read for drawing: its colours resolved, its rows found.
struct DIBView {
  // height is always positive, and topDown keeps what the sign of the header's height said.
  int32_t width = 0, height = 0; // the height's magnitude
  bool topDown = false;
  int32_t depth = 0;
  // Bytes per stored row, padded to a multiple of 4.
  size_t stride = 0;
  // The colour table resolved to PLColorRef. Entries that a palette index cannot reach stay 0
  // (black).
  std::vector<PLColorRef> colors;
  // Red, green and blue masks in that order. Only 16- and 32-bit pixels read them.
  uint32_t masks[3] = {};
  // May be null (a DIB section or an uninitialised DIBitmap). SurfaceFromView then leaves the
  // pixels as Resize made them.
  const uint8_t *bits = nullptr;
};

} // namespace

// MakeView's bound on width and on the magnitude of height. Bitmaps that are created are further
// held to BitmapSize.
static constexpr int32_t kMaxDIBSide = 32768;

// Red goes in the low byte, green in the next and blue in the third. For example, RGBOf(255, 0, 0)
// is 0x0000FF, which is the layout Nearest and EncodePixel unpack.
static PLColorRef RGBOf(uint32_t r, uint32_t g, uint32_t b) { return PLColorRef(r | g << 8 | b << 16); }

// One colour component of a masked pixel, widened or cut to 8 bits.
static uint32_t Component(uint32_t pixel, uint32_t mask) {
  // A zero mask gives 0. The early return is needed because __builtin_ctz is undefined for 0.
  if (mask == 0) return 0;
  const int shift = __builtin_ctz(mask), bits = __builtin_popcount(mask);
  const uint32_t v = (pixel & mask) >> shift;
  // Shifts the field down and scales it to 8 bits by keeping its top bits. For example, mask
  // 0x7C00 (5 bits at shift 10) and pixel 0x7C00 give v = 31 and 31 << 3 = 248. An 8-bit mask such
  // as 0xFF0000 passes through unchanged.
  return bits >= 8 ? (v >> (bits - 8)) & 0xFF : (v << (8 - bits)) & 0xFF;
}

int32_t PLDIBTableBytes(const PLBitmapInfoHeader *h, uint32_t usage) {
  // Any header of 40 bytes or more is accepted; the table begins after its full size.
  if (h == nullptr || h->size < 40) return -1;
  const int32_t depth = h->bitCount;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return -1;
  // Only uncompressed pixels pass, or bit fields at 16 or 32 bits.
  if (h->compression != PL_BI_RGB && !(h->compression == PL_BI_BITFIELDS && (depth == 16 || depth == 32))) return -1;
  if (h->clrUsed > 256) return -1;
  // Entries are clrUsed when it is set, else 2^depth up to 8 bits, else none. For example, 4 bits
  // with clrUsed 0 gives 16 entries: 64 bytes of quads or 32 bytes of u16 indices.
  const int32_t count = h->clrUsed != 0 ? int32_t(h->clrUsed) : depth <= 8 ? 1 << depth : 0;
  // The three masks follow the header only when it is exactly 40 bytes. A larger header is taken
  // to hold them itself.
  const int32_t masks = h->compression == PL_BI_BITFIELDS && h->size == 40 ? 12 : 0;
  // Example: 32 bits with bit fields, a 40-byte header and clrUsed 0 gives 12 + 0 = 12.
  return masks + count * (usage == PL_DIB_PAL_COLORS ? 2 : 4);
}

// Rounds width × depth bits up to 32 bits. For example, width 3 at 24 bits is 72 bits, which
// becomes 3 words, so 12 bytes.
static size_t StrideOf(int32_t width, int32_t depth) { return (size_t(width) * size_t(depth) + 31) / 32 * 4; }

// Reads the header and colour table at `info`; PL_DIB_PAL_COLORS resolves
// indices through the context's palette. False for a DIB the model does not know.
static bool MakeView(Model &m, const DeviceContext *dc, const void *info, const void *bits, uint32_t usage,
                     DIBView *view) {
  if (info == nullptr) return false;
  PLBitmapInfoHeader h;
  // Copying into a local reads the header whatever the alignment of info.
  std::memcpy(&h, info, sizeof h);
  // Besides the table checks, requires width 1..32768 and a nonzero height whose magnitude is at
  // most 32768.
  if (PLDIBTableBytes(&h, usage) < 0 || h.width < 1 || h.width > kMaxDIBSide || h.height == 0 ||
      h.height < -kMaxDIBSide || h.height > kMaxDIBSide)
    return false;
  view->width = h.width;
  view->height = h.height < 0 ? -h.height : h.height;
  view->topDown = h.height < 0;
  view->depth = h.bitCount;
  view->stride = StrideOf(h.width, h.bitCount);
  view->bits = static_cast<const uint8_t *>(bits);
  const uint8_t *base = static_cast<const uint8_t *>(info);
  // The table starts after h.size bytes, so headers longer than 40 are skipped whole.
  const uint8_t *table = base + h.size;
  if (h.compression == PL_BI_BITFIELDS) {
    // Masks are read at offset 40 whatever the header size. Only for a 40-byte header do they sit
    // before the table, which is then moved past them.
    std::memcpy(view->masks, base + 40, 12);
    if (h.size == 40) table += 12;
  } else if (h.bitCount == 16) {
    view->masks[0] = 0x7C00, view->masks[1] = 0x3E0, view->masks[2] = 0x1F;
  } else {
    view->masks[0] = 0xFF0000, view->masks[1] = 0xFF00, view->masks[2] = 0xFF;
  }
  const int32_t count = h.clrUsed != 0 ? int32_t(h.clrUsed) : h.bitCount <= 8 ? 1 << h.bitCount : 0;
  view->colors.assign(size_t(count), 0);
  std::vector<PLPaletteEntry> none;
  const std::vector<PLPaletteEntry> *palette = &none;
  // With no context (SyncSection, resources) the palette is empty, so PAL_COLORS entries all
  // resolve to 0.
  if (usage == PL_DIB_PAL_COLORS && dc != nullptr) {
    const auto found = m.objects.find(dc->state.palette);
    if (found != m.objects.end()) palette = &found->second.palette;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (usage == PL_DIB_PAL_COLORS) {
      // Each index is a little-endian u16. Indices at or past the palette's size leave the entry
      // black.
      const uint16_t index = uint16_t(table[2 * i] | table[2 * i + 1] << 8);
      if (index < palette->size()) {
        const PLPaletteEntry &e = (*palette)[index];
        view->colors[size_t(i)] = RGBOf(e.red, e.green, e.blue);
      }
    } else {
      // Quads are stored blue, green, red.
      view->colors[size_t(i)] = RGBOf(table[4 * i + 2], table[4 * i + 1], table[4 * i]);
    }
  }
  return true;
}

// The colour of pixel x of row `row` counted from the top.
static PLColorRef ViewPixel(const DIBView &v, int32_t x, int32_t row) {
  // Rows are counted from the top. A bottom-up DIB stores them last first: with height 4, row 0 is
  // stored row 3.
  const uint8_t *p = v.bits + size_t(v.topDown ? row : v.height - 1 - row) * v.stride;
  uint32_t index = 0;
  switch (v.depth) {
  // The leftmost pixel is the most significant bit. For example, x = 9 reads byte 1, bit 6.
  case 1: index = (p[x >> 3] >> (7 - (x & 7))) & 1; break;
  // The even pixel is the high nibble.
  case 4: index = (p[x >> 1] >> ((x & 1) ? 0 : 4)) & 15; break;
  case 8: index = p[x]; break;
  case 16: {
    const uint32_t pixel = uint32_t(p[2 * x] | p[2 * x + 1] << 8);
    return RGBOf(Component(pixel, v.masks[0]), Component(pixel, v.masks[1]), Component(pixel, v.masks[2]));
  }
  case 24: return RGBOf(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
  // MakeView admits only the listed depths, so this case is 32 bits.
  default: {
    const uint32_t pixel =
        uint32_t(p[4 * x]) | uint32_t(p[4 * x + 1]) << 8 | uint32_t(p[4 * x + 2]) << 16 | uint32_t(p[4 * x + 3]) << 24;
    return RGBOf(Component(pixel, v.masks[0]), Component(pixel, v.masks[1]), Component(pixel, v.masks[2]));
  }
  }
  // An index past the table reads as black.
  return index < v.colors.size() ? v.colors[index] : 0;
}

// The index of the table's colour nearest to c (an equal one first).
static uint32_t Nearest(const std::vector<PLRGBQuad> &table, PLColorRef c) {
  // Squared RGB distance. Ties keep the earlier index, and an exact match ends the search. An
  // empty table yields 0.
  uint32_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (size_t i = 0; i < table.size(); ++i) {
    const int64_t dr = int64_t(c & 0xFF) - table[i].red, dg = int64_t((c >> 8) & 0xFF) - table[i].green,
                  db = int64_t((c >> 16) & 0xFF) - table[i].blue;
    const int64_t d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) bestDistance = d, best = uint32_t(i);
    if (d == 0) break;
  }
  return best;
}

// Writes colour c as pixel x of a row at the depth.
static void EncodePixel(uint8_t *row, int32_t x, int32_t depth, const std::vector<PLRGBQuad> &table, PLColorRef c) {
  const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  switch (depth) {
  // Clears the pixel's bit before ORing the index in. The row's other pixels keep their bits,
  // which is why callers zero each row first.
  case 1: row[x >> 3] = uint8_t((row[x >> 3] & ~(0x80 >> (x & 7))) | (Nearest(table, c) << (7 - (x & 7)))); break;
  case 4: {
    const int shift = (x & 1) ? 0 : 4;
    row[x >> 1] = uint8_t((row[x >> 1] & ~(0xF << shift)) | (Nearest(table, c) << shift));
    break;
  }
  case 8: row[x] = uint8_t(Nearest(table, c)); break;
  case 16: {
    // Always 5-5-5, from the top 5 bits of each channel. For example, red 255 gives 31 << 10 =
    // 0x7C00.
    const uint32_t p = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    row[2 * x] = uint8_t(p), row[2 * x + 1] = uint8_t(p >> 8);
    break;
  }
  case 24: row[3 * x] = uint8_t(b), row[3 * x + 1] = uint8_t(g), row[3 * x + 2] = uint8_t(r); break;
  // 32 bits: blue, green, red and a spare byte of 0.
  default: row[4 * x] = uint8_t(b), row[4 * x + 1] = uint8_t(g), row[4 * x + 2] = uint8_t(r), row[4 * x + 3] = 0;
  }
}

// The inverse of RGBOf: a quad takes blue from bits 16..23 and red from the low byte.
static std::vector<PLRGBQuad> TableOf(const DIBView &v) {
  std::vector<PLRGBQuad> table;
  for (PLColorRef c : v.colors)
    table.push_back(PLRGBQuad{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0});
  return table;
}

// A surface of the view's pixels with its depth and table.
static std::shared_ptr<Surface> SurfaceFromView(const DIBView &v) {
  // Pixels are resolved to colours once, here. The surface keeps the depth and, up to 8 bits, the
  // table, for reading back later.
  auto s = std::make_shared<Surface>();
  s->Resize(v.width, v.height, 0);
  s->depth = v.depth;
  if (v.depth <= 8) s->table = TableOf(v);
  if (v.bits != nullptr)
    for (int32_t y = 0; y < v.height; ++y)
      for (int32_t x = 0; x < v.width; ++x)
        *s->At(x, y) = ViewPixel(v, x, y);
  return s;
}

// Re-decodes the section's bytes into the surface so pixels the caller wrote through the
// handed-out bits become visible. PLGetDIBits and PLGetBitmapBits call it before reading.
// sectionInfo always holds a 40-byte header with RGB quads, so no context is needed.
void windowmodel::SyncSection(Surface &s) {
  if (s.sectionInfo.empty()) return;
  Model &m = M();
  DIBView v;
  if (!MakeView(m, nullptr, s.sectionInfo.data(), s.sectionBits.data(), PL_DIB_RGB_COLORS, &v)) return;
  for (int32_t y = 0; y < v.height; ++y)
    for (int32_t x = 0; x < v.width; ++x)
      *s.At(x, y) = ViewPixel(v, x, y);
}

static bool BitmapSize(int32_t width, int32_t height) {
  return width >= 1 && width <= kMaxBitmapSide && height >= 1 && height <= kMaxBitmapSide;
}

PLObject PLCreateDIBitmap(PLDC dc, const PLBitmapInfoHeader *header, uint32_t init, const void *bits, const void *info,
                          uint32_t usage) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = dc != nullptr ? FindDC(m, dc) : nullptr;
  DIBView v;
  // The pixels and `info` are used only with PL_CBM_INIT and non-null bits. Otherwise the view is
  // made from `header` alone and the pixels are not set from any bits.
  const bool filled = (init & PL_CBM_INIT) != 0 && bits != nullptr;
  if (header == nullptr || !MakeView(m, d, filled ? info : header, filled ? bits : nullptr, usage, &v) ||
      !BitmapSize(v.width, v.height))
    return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o;
  o.kind = PL_OBJ_BITMAP;
  o.bitmap = SurfaceFromView(v);
  return AddObject(m, std::move(o));
}

PLObject PLCreateDIBSection(PLDC dc, const void *info, uint32_t usage, void **bits) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = dc != nullptr ? FindDC(m, dc) : nullptr;
  DIBView v;
  if (!MakeView(m, d, info, nullptr, usage, &v) || !BitmapSize(v.width, v.height))
    return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o;
  o.kind = PL_OBJ_BITMAP;
  o.bitmap = SurfaceFromView(v);
  Surface &s = *o.bitmap;
  PLBitmapInfoHeader h;
  std::memcpy(&h, info, sizeof h);
  // The stored header is normalised: size 40, clrUsed the resolved count, sizeImage the row bytes.
  // Colours looked up through a palette are stored as RGB quads, so later palette changes do not
  // reach the section.
  h.size = 40;
  h.clrUsed = uint32_t(v.colors.size());
  h.sizeImage = uint32_t(v.stride * size_t(v.height));
  // Layout: the 40-byte header, 12 bytes of masks used only with bit fields, then the quads. The
  // buffer always reserves the 12 bytes.
  s.sectionInfo.resize(40 + 12 + v.colors.size() * 4);
  std::memcpy(s.sectionInfo.data(), &h, 40);
  if (h.compression == PL_BI_BITFIELDS) std::memcpy(s.sectionInfo.data() + 40, v.masks, 12);
  const size_t at = h.compression == PL_BI_BITFIELDS ? 52 : 40;
  const std::vector<PLRGBQuad> table = TableOf(v);
  if (!table.empty()) std::memcpy(s.sectionInfo.data() + at, table.data(), table.size() * 4);
  // Zero-filled. The pointer handed out stays valid as long as sectionBits is not reallocated.
  s.sectionBits.assign(v.stride * size_t(v.height), 0);
  if (bits != nullptr) *bits = s.sectionBits.data();
  return AddObject(m, std::move(o));
}

// The colour table a bitmap is read back with at `depth`.
static std::vector<PLRGBQuad> ReadTable(Model &m, const DeviceContext &d, const Surface &s, int32_t depth) {
  // Above 8 bits there is no table.
  if (depth > 8) return {};
  const size_t count = size_t(1) << depth;
  // The same depth as the bitmap returns its own table, padded with black to 2^depth entries, so
  // pixels come back exactly.
  if (s.depth == depth && !s.table.empty()) {
    std::vector<PLRGBQuad> table = s.table;
    table.resize(count, PLRGBQuad{0, 0, 0, 0});
    return table;
  }
  // A 1-bit read of a bitmap without its own 1-bit table uses black and white.
  if (depth == 1) return {{0, 0, 0, 0}, {255, 255, 255, 0}};
  // Otherwise the first entries of the context's selected palette are used, with the rest black.
  std::vector<PLRGBQuad> table(count, PLRGBQuad{0, 0, 0, 0});
  const auto found = m.objects.find(d.state.palette);
  if (found != m.objects.end())
    for (size_t i = 0; i < count && i < found->second.palette.size(); ++i) {
      const PLPaletteEntry &e = found->second.palette[i];
      table[i] = PLRGBQuad{e.blue, e.green, e.red, 0};
    }
  return table;
}

int32_t PLGetDIBits(PLDC dc, PLObject bitmap, uint32_t start, uint32_t lines, void *bits, void *info, uint32_t usage) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  Object *o = FindObject(m, bitmap, PL_OBJ_BITMAP);
  // Only RGB colours can be read back.
  if (d == nullptr || o == nullptr || info == nullptr || usage != PL_DIB_RGB_COLORS)
    return Fail<int32_t>(m, PL_ERROR_INVALID_PARAMETER, 0);
  Surface &s = *o->bitmap;
  SyncSection(s);
  PLBitmapInfoHeader h;
  std::memcpy(&h, info, sizeof h);
  // A bit count of 0 asks for the bitmap's own depth.
  const int32_t depth = h.bitCount != 0 ? h.bitCount : s.depth;
  if (h.size < 40 || (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) ||
      (h.bitCount != 0 && h.compression != PL_BI_RGB))
    return Fail<int32_t>(m, PL_ERROR_INVALID_PARAMETER, 0);
  // Top-down output needs both a given bit count and a negative height.
  const bool topDown = h.bitCount != 0 && h.height < 0;
  const size_t stride = StrideOf(s.width, depth);
  const uint32_t size = h.size;
  // With bit count 0 and no bits, only the header is written.
  const bool tableToo = h.bitCount != 0 || bits != nullptr;
  // The caller's header size is kept, and the table is written right after it.
  h = PLBitmapInfoHeader{size,
                         s.width,
                         topDown ? -s.height : s.height,
                         1,
                         uint16_t(depth),
                         PL_BI_RGB,
                         uint32_t(stride * size_t(s.height)),
                         0,
                         0,
                         0,
                         0};
  std::memcpy(info, &h, sizeof h);
  const std::vector<PLRGBQuad> table = ReadTable(m, *d, s, depth);
  if (tableToo && !table.empty()) std::memcpy(static_cast<uint8_t *>(info) + size, table.data(), table.size() * 4);
  if (bits == nullptr) return s.height;
  uint32_t done = 0;
  for (uint32_t line = start; line - start < lines && line < uint32_t(s.height); ++line, ++done) {
    uint8_t *row = static_cast<uint8_t *>(bits) + size_t(line - start) * stride;
    std::memset(row, 0, stride);
    const int32_t y = topDown ? int32_t(line) : s.height - 1 - int32_t(line);
    for (int32_t x = 0; x < s.width; ++x)
      EncodePixel(row, x, depth, table, *s.At(x, y));
  }
  return int32_t(done);
}

// NOTSRCCOPY inverts the 24 colour bits; every other rop copies.
static PLColorRef ApplyRop(uint32_t rop, PLColorRef c) { return rop == PL_NOTSRCCOPY ? ~c & 0xFFFFFF : c; }

// The offsets 0 <= i < length whose device co-ordinate at + i - origin lies
// in lo..hi: [*first, *last). Whatever the length, only what can be drawn
// is walked.
static void Span(int32_t at, int32_t length, int32_t origin, int32_t lo, int32_t hi, int32_t *first, int32_t *last) {
  // Example: at -5, origin 0, lo 0, hi 100 and length 200 give first 5 and last 105. The last
  // never falls below the first, so the range may be empty.
  const int64_t base = int64_t(at) - origin;
  *first = int32_t(std::max<int64_t>(0, lo - base));
  *last = int32_t(std::max<int64_t>(*first, std::min<int64_t>(length, hi - base)));
}

// Copies a view's part to the context, pixel by nearest pixel.
static int32_t DrawView(Model &m, DeviceContext &d, const DIBView &v, int32_t x, int32_t y, int32_t width,
                        int32_t height, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight, uint32_t rop) {
  Surface *s = SurfaceOf(m, d);
  if (s == nullptr) return 1;
  const Region area = Drawable(d, *s);
  const PLRect box = area.Box();
  // The source row at the top of the part, counted from the DIB's top.
  const int64_t top = v.topDown ? int64_t(srcY) : int64_t(v.height) - srcY - srcHeight;
  int32_t j0, j1, i0, i1;
  Span(y, height, d.state.windowOrg.y, box.top, box.bottom, &j0, &j1);
  Span(x, width, d.state.windowOrg.x, box.left, box.right, &i0, &i1);
  for (int32_t j = j0; j < j1; ++j) {
    const int32_t ty = y + j - d.state.windowOrg.y;
    // Samples at each destination pixel's centre. For example, height 4 from srcHeight 2 gives
    // source rows 0, 0, 1, 1.
    const int64_t row = top + ((2 * int64_t(j) + 1) * srcHeight) / (2 * int64_t(height));
    if (row < 0 || row >= v.height) continue;
    for (int32_t i = i0; i < i1; ++i) {
      const int32_t tx = x + i - d.state.windowOrg.x;
      const int64_t col = srcX + ((2 * int64_t(i) + 1) * srcWidth) / (2 * int64_t(width));
      if (col < 0 || col >= v.width) continue;
      // The box only bounds the walk. A clip that is not a rectangle needs this per-pixel test.
      if (!pixman_region32_contains_point(const_cast<pixman_region32_t *>(&area.r), tx, ty, nullptr)) continue;
      *s->At(tx, ty) = ApplyRop(rop, ViewPixel(v, int32_t(col), int32_t(row)));
    }
  }
  return 1;
}

int32_t PLSetDIBitsToDevice(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX, int32_t srcY,
                            uint32_t, uint32_t, const void *bits, const void *info, uint32_t usage) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  DIBView v;
  if (d == nullptr || bits == nullptr || !MakeView(m, d, info, bits, usage, &v)) return 0;
  // start and lines are ignored. A width or height below 1 draws nothing but still returns the
  // DIB's height.
  if (width > 0 && height > 0) DrawView(m, *d, v, x, y, width, height, srcX, srcY, width, height, PL_SRCCOPY);
  return v.height;
}

int32_t PLStretchDIBits(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX, int32_t srcY,
                        int32_t srcWidth, int32_t srcHeight, const void *bits, const void *info, uint32_t usage,
                        uint32_t rop) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  DIBView v;
  if (d == nullptr || bits == nullptr || width < 1 || height < 1 || srcWidth < 1 || srcHeight < 1 ||
      (rop != PL_SRCCOPY && rop != PL_NOTSRCCOPY) || !MakeView(m, d, info, bits, usage, &v))
    return 0;
  DrawView(m, *d, v, x, y, width, height, srcX, srcY, srcWidth, srcHeight, rop);
  return srcHeight;
}

int32_t PLStretchBlt(PLDC dest, int32_t x, int32_t y, int32_t width, int32_t height, PLDC source, int32_t srcX,
                     int32_t srcY, int32_t srcWidth, int32_t srcHeight, uint32_t rop) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dest);
  DeviceContext *s = FindDC(m, source);
  if (d == nullptr || s == nullptr || width < 1 || height < 1 || srcWidth < 1 || srcHeight < 1 ||
      (rop != PL_SRCCOPY && rop != PL_NOTSRCCOPY))
    return 0;
  Surface *to = SurfaceOf(m, *d);
  Surface *from = SurfaceOf(m, *s);
  if (to == nullptr || from == nullptr) return 1;
  const Region area = Drawable(*d, *to);
  const PLRect box = area.Box();
  int32_t j0, j1, i0, i1;
  Span(y, height, d->state.windowOrg.y, box.top, box.bottom, &j0, &j1);
  Span(x, width, d->state.windowOrg.x, box.left, box.right, &i0, &i1);
  for (int32_t j = j0; j < j1; ++j) {
    // Source co-ordinates are logical and are shifted by the source context's own window origin.
    const int64_t fy = srcY + ((2 * int64_t(j) + 1) * srcHeight) / (2 * int64_t(height)) - s->state.windowOrg.y;
    const int32_t ty = y + j - d->state.windowOrg.y;
    if (fy < 0 || fy >= from->height) continue;
    for (int32_t i = i0; i < i1; ++i) {
      const int64_t fx = srcX + ((2 * int64_t(i) + 1) * srcWidth) / (2 * int64_t(width)) - s->state.windowOrg.x;
      const int32_t tx = x + i - d->state.windowOrg.x;
      if (fx < 0 || fx >= from->width) continue;
      if (!pixman_region32_contains_point(const_cast<pixman_region32_t *>(&area.r), tx, ty, nullptr)) continue;
      PLColorRef c = *from->At(int32_t(fx), int32_t(fy));
      // A mono source's black (0) becomes the text colour and anything else the background colour.
      if (from->mono) c = c == 0 ? d->state.text : d->state.back;
      *to->At(tx, ty) = ApplyRop(rop, c);
    }
  }
  return 1;
}

int32_t PLPatBlt(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rop) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr) return 0;
  // Bounds the co-ordinates to ±2^30 so a far-away rectangle's sums cannot overflow 32 bits.
  auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -0x40000000, 0x40000000)); };
  const PLRect r = {clamp(x), clamp(y), clamp(int64_t(x) + width), clamp(int64_t(y) + height)};
  if (rop == PL_PATCOPY) {
    const auto brush = m.objects.find(d->state.brush);
    if (brush == m.objects.end()) return 0;
    // With no brush found nothing is painted and 0 is returned.
    PaintRegion(m, *d, DeviceRect(*d, r), brush->second, PL_R2_COPYPEN);
    return 1;
  }
  if (rop != PL_BLACKNESS && rop != PL_WHITENESS && rop != PL_DSTINVERT) return 0;
  Surface *s = SurfaceOf(m, *d);
  if (s == nullptr) return 1;
  Region area = DeviceRect(*d, r);
  // Only the part of the rectangle inside the drawable area changes.
  area.Intersect(Drawable(*d, *s));
  area.ForEachBox([&](const pixman_box32_t &b) {
    for (int32_t py = b.y1; py < b.y2; ++py)
      for (int32_t px = b.x1; px < b.x2; ++px) {
        PLColorRef *p = s->At(px, py);
        *p = rop == PL_BLACKNESS ? 0 : rop == PL_WHITENESS ? kWhite : ~*p & 0xFFFFFF;
      }
  });
  return 1;
}

int32_t PLSetStretchBltMode(PLDC dc, int32_t mode) {
  // Accepts modes 1..4 only; other values leave the mode unchanged.
  if (mode < PL_BLACKONWHITE || mode > PL_HALFTONE) return 0;
  return SwapState(dc, &DCState::stretchMode, &mode, 0);
}
int32_t PLGetStretchBltMode(PLDC dc) { return SwapState(dc, &DCState::stretchMode, nullptr, 0); }

int32_t PLGetObjectBitmap(PLObject bitmap, PLBitmap *out) {
  Model &m = M();
  Hold hold(m.lock);
  Object *o = FindObject(m, bitmap, PL_OBJ_BITMAP);
  if (o == nullptr || out == nullptr) return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, 0);
  const Surface &s = *o->bitmap;
  // Mono bitmaps report 1 bit per pixel.
  const int32_t depth = s.mono ? 1 : s.depth;
  *out = PLBitmap{0,
                  s.width,
                  s.height,
                  int32_t((size_t(s.width) * size_t(depth) + 15) / 16 * 2),
                  1,
                  uint16_t(depth),
                  s.sectionBits.empty() ? nullptr : const_cast<uint8_t *>(s.sectionBits.data())};
  return 1;
}

int32_t PLGetBitmapBits(PLObject bitmap, int32_t size, void *bits) {
  Model &m = M();
  Hold hold(m.lock);
  Object *o = FindObject(m, bitmap, PL_OBJ_BITMAP);
  if (o == nullptr || bits == nullptr || size < 1) return 0;
  Surface &s = *o->bitmap;
  SyncSection(s);
  const int32_t depth = s.mono ? 1 : s.depth;
  // Rows use GetObject's 16-bit padding and run top row first, unlike PLGetDIBits.
  const size_t rowBytes = (size_t(s.width) * size_t(depth) + 15) / 16 * 2;
  std::vector<PLRGBQuad> table = s.table;
  // A mono bitmap without a table encodes against black and white.
  if (depth == 1 && table.empty()) table = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  std::vector<uint8_t> row(rowBytes);
  size_t done = 0;
  for (int32_t y = 0; y < s.height && done < size_t(size); ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int32_t x = 0; x < s.width; ++x)
      EncodePixel(row.data(), x, depth, table, *s.At(x, y));
    // The last row is cut to what remains of `size`.
    const size_t n = std::min(rowBytes, size_t(size) - done);
    std::memcpy(static_cast<uint8_t *>(bits) + done, row.data(), n);
    done += n;
  }
  return int32_t(done);
}

// ---- Palettes

PLObject PLCreatePalette(const PLPaletteEntry *entries, int32_t count) {
  Model &m = M();
  Hold hold(m.lock);
  // Accepts 1..256 entries, copied into the object.
  if (entries == nullptr || count < 1 || count > 256) return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o;
  o.kind = PL_OBJ_PAL;
  o.palette.assign(entries, entries + count);
  return AddObject(m, std::move(o));
}

int32_t PLGetPaletteEntries(PLObject palette, int32_t first, int32_t count, PLPaletteEntry *entries) {
  Model &m = M();
  Hold hold(m.lock);
  Object *o = FindObject(m, palette, PL_OBJ_PAL);
  if (o == nullptr) return 0;
  const int32_t size = int32_t(o->palette.size());
  if (entries == nullptr) return size;
  int32_t done = 0;
  // A negative or out-of-range first, or a count below 1, copies nothing.
  for (int32_t i = first; i >= 0 && i < size && done < count; ++i)
    entries[done++] = o->palette[size_t(i)];
  return done;
}

int32_t PLSetPaletteEntries(PLObject palette, int32_t first, int32_t count, const PLPaletteEntry *entries) {
  Model &m = M();
  Hold hold(m.lock);
  Object *o = FindObject(m, palette, PL_OBJ_PAL);
  // Stock palettes refuse changes. Entries are only overwritten within the current size; the
  // palette never grows.
  if (o == nullptr || entries == nullptr || o->stock) return 0;
  int32_t done = 0;
  for (int32_t i = first; i >= 0 && i < int32_t(o->palette.size()) && done < count; ++i)
    o->palette[size_t(i)] = entries[done++];
  return done;
}

PLObject PLSelectPalette(PLDC dc, PLObject palette, bool) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr || FindObject(m, palette, PL_OBJ_PAL) == nullptr)
    return Fail<PLObject>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  const uintptr_t before = d->state.palette;
  // Only the id is stored, with no check on later deletion. The previous id is returned even if it
  // is no longer an object.
  d->state.palette = Id(palette);
  return As<PLObject>(before);
}

int32_t PLRealizePalette(PLDC dc) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr) return 0;
  // Counted for every known context, even when its palette is not found.
  ++Images().realizes;
  const auto found = m.objects.find(d->state.palette);
  return found != m.objects.end() ? int32_t(found->second.palette.size()) : 0;
}

int32_t PLRealizeCount() {
  Model &m = M();
  Hold hold(m.lock);
  return Images().realizes;
}

// ---- Module bitmaps and icons

// A surface of a DIB resource (header, table, pixels), checked against its size.
static std::shared_ptr<Surface> SurfaceFromResource(Model &m, const std::vector<uint8_t> &bytes) {
  // Anything shorter than a 40-byte header is refused.
  if (bytes.size() < 40) return nullptr;
  PLBitmapInfoHeader h;
  std::memcpy(&h, bytes.data(), sizeof h);
  const int32_t table = PLDIBTableBytes(&h, PL_DIB_RGB_COLORS);
  // The height's magnitude is taken in 64 bits, so negating the most negative height cannot
  // overflow.
  if (table < 0 || h.size > bytes.size() || !BitmapSize(h.width, h.height < 0 ? -int64_t(h.height) : h.height))
    return nullptr;
  // Pixels start after the full header and its table.
  const size_t pixels = size_t(h.size) + size_t(table);
  const size_t need = StrideOf(h.width, h.bitCount) * size_t(h.height < 0 ? -int64_t(h.height) : h.height);
  // The subtraction runs only after pixels <= size is known, so it cannot wrap.
  if (pixels > bytes.size() || bytes.size() - pixels < need) return nullptr;
  DIBView v;
  if (!MakeView(m, nullptr, bytes.data(), bytes.data() + pixels, PL_DIB_RGB_COLORS, &v)) return nullptr;
  return SurfaceFromView(v);
}

static std::string ResourceName(const char *name, int32_t id) {
  // Names are matched in lower case; ids become "#" and the number, for example "#5".
  return name != nullptr ? Lower(name) : "#" + std::to_string(id);
}

static PLObject LoadBitmapResource(PLInstance instance, const char *name, int32_t id) {
  Model &m = M();
  Hold hold(m.lock);
  // Only the program's own instance has resources.
  if (Id(instance) != kProgramInstance) return Fail<PLObject>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  const auto found = m.resources.find({"bitmap", ResourceName(name, id)});
  if (found == m.resources.end()) return Fail<PLObject>(m, PL_ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
  Object o;
  o.kind = PL_OBJ_BITMAP;
  o.bitmap = SurfaceFromResource(m, found->second);
  if (o.bitmap == nullptr) return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  return AddObject(m, std::move(o));
}

PLObject PLLoadBitmap(PLInstance instance, const char *name) { return LoadBitmapResource(instance, name, 0); }
PLObject PLLoadBitmapId(PLInstance instance, int32_t id) { return LoadBitmapResource(instance, nullptr, id); }

PLIcon PLLoadIcon(PLInstance instance, const char *name, int32_t id, bool shared) {
  Model &m = M();
  Hold hold(m.lock);
  if (Id(instance) != kProgramInstance) return Fail<PLIcon>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  const std::string key = ResourceName(name, id);
  ImageState &images = Images();
  // A shared load of a key already loaded returns the existing handle without reading the resource
  // again.
  if (shared && images.sharedIcons.count(key) != 0) return As<PLIcon>(images.sharedIcons[key]);
  const auto found = m.resources.find({"icon", key});
  if (found == m.resources.end()) return Fail<PLIcon>(m, PL_ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
  const std::shared_ptr<Surface> image = SurfaceFromResource(m, found->second);
  if (image == nullptr) return Fail<PLIcon>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  const uintptr_t h = NewHandle(m);
  // The icon keeps a copy of the decoded surface.
  images.icons[h] = Icon{*image, shared};
  if (shared) images.sharedIcons[key] = h;
  return As<PLIcon>(h);
}

int32_t PLDestroyIcon(PLIcon icon) {
  Model &m = M();
  Hold hold(m.lock);
  std::map<uintptr_t, Icon> &icons = Images().icons;
  const auto found = icons.find(Id(icon));
  if (found == icons.end()) return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, 0);
  // A shared icon stays loaded, and the call still succeeds.
  if (!found->second.shared) icons.erase(found);
  return 1;
}

int32_t PLGetIconSize(PLIcon icon, int32_t *width, int32_t *height) {
  Model &m = M();
  Hold hold(m.lock);
  const auto found = Images().icons.find(Id(icon));
  if (found == Images().icons.end()) return 0;
  if (width != nullptr) *width = found->second.image.width;
  if (height != nullptr) *height = found->second.image.height;
  return 1;
}

int32_t PLDrawIconEx(PLDC dc, int32_t x, int32_t y, PLIcon icon, int32_t width, int32_t height) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  const auto found = Images().icons.find(Id(icon));
  if (d == nullptr || found == Images().icons.end()) return 0;
  Surface &image = found->second.image;
  // A width or height below 1 takes both from the image.
  if (width < 1 || height < 1) width = image.width, height = image.height;
  Surface *s = SurfaceOf(m, *d);
  if (s == nullptr) return 1;
  const Region area = Drawable(*d, *s);
  const PLRect box = area.Box();
  int32_t j0, j1, i0, i1;
  Span(y, height, d->state.windowOrg.y, box.top, box.bottom, &j0, &j1);
  Span(x, width, d->state.windowOrg.x, box.left, box.right, &i0, &i1);
  for (int32_t j = j0; j < j1; ++j)
    for (int32_t i = i0; i < i1; ++i) {
      const int32_t tx = x + i - d->state.windowOrg.x, ty = y + j - d->state.windowOrg.y;
      if (!pixman_region32_contains_point(const_cast<pixman_region32_t *>(&area.r), tx, ty, nullptr)) continue;
      *s->At(tx, ty) =
          *image.At(int32_t(int64_t(i) * image.width / width), int32_t(int64_t(j) * image.height / height));
    }
  return 1;
}

// Drops all icons, the shared names and the realize count. Icon handles issued earlier then count
// as unknown.
void windowmodel::ForgetImages() { Images() = ImageState(); }
