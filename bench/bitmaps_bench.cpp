// The colour-histogram palette of a 24-bit image beside the reference in
// turns: the same 5-6-5 histogram counted, then all its cells fully sorted by
// count and the most frequent 256 (of those used) made a palette. And
// reading a BMP image from memory into a DIB record beside a plain copy of
// its bytes into a new block. Images are made once, outside the timing.
// Each benchmark first checks that both sides give palettes of the same
// counts or the same bytes, then reports ours_ns, ref_ns and their ratio
// (see ratio.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "bench/ratio.h"
#include "platform/byte_io.h"
#include "platform/window_drawing.h"
#include "platform/window_images.h"
#include "toolkit/foundation/memory.h"
#include "toolkit/windows/bitmaps.h"

namespace {

constexpr int32_t kSide = 512;
constexpr size_t kCells = 65536;
constexpr int32_t kMaxColours = 256;

// A packed 24-bit DIB of kSide x kSide whose pixels take `colours` values.
std::vector<uint8_t> PackedImage(uint32_t colours) {
  const size_t stride = size_t(kSide) * 3;
  std::vector<uint8_t> out(40 + stride * kSide);
  BIOPutLE32(&out[0], 40);
  BIOPutLE32(&out[4], kSide);
  BIOPutLE32(&out[8], kSide);
  BIOPutLE16(&out[12], 1);
  BIOPutLE16(&out[14], 24);
  std::mt19937 rng(7);
  std::vector<uint32_t> palette(colours);
  for (uint32_t &c : palette)
    c = rng() & 0xFFFFFF;
  for (size_t i = 40; i + 3 <= out.size(); i += 3) {
    const uint32_t c = palette[rng() % colours];
    out[i] = uint8_t(c), out[i + 1] = uint8_t(c >> 8), out[i + 2] = uint8_t(c >> 16);
  }
  return out;
}

// The 5-6-5 cell of a pixel's blue, green and red bytes.
uint32_t CellOf(const uint8_t *bgr) { return (bgr[2] & 0xF8u) << 8 | (bgr[1] & 0xFCu) << 3 | bgr[0] >> 3; }

PLPaletteEntry EntryOf(uint32_t cell) {
  return PLPaletteEntry{uint8_t((cell & 0xF800) >> 8), uint8_t((cell & 0x7E0) >> 3), uint8_t((cell & 0x1F) * 8), 0};
}

// The reference: `cells` (count in the high half, colour in the low) counted
// anew, every cell sorted by count, and the used ones among the first 256
// made a palette.
PLObject ReferencePalette(const std::vector<uint8_t> &image, std::vector<uint32_t> &cells) {
  for (uint32_t i = 0; i < cells.size(); ++i)
    cells[i] = i;
  for (size_t i = 40; i + 3 <= image.size(); i += 3) {
    const uint32_t cell = CellOf(&image[i]);
    if ((cells[cell] >> 16) != 0xFFFF) cells[cell] += 0x10000;
  }
  std::sort(cells.begin(), cells.end(), [](uint32_t a, uint32_t b) { return (a >> 16) > (b >> 16); });
  PLPaletteEntry e[kMaxColours];
  int32_t n = 0;
  while (n < kMaxColours && (cells[size_t(n)] >> 16) != 0) {
    e[n] = EntryOf(cells[size_t(n)] & 0xFFFF);
    ++n;
  }
  return PLCreatePalette(e, n);
}

// The counts of a palette's colours in the image's histogram, most frequent
// first; empty when the palette names a cell twice.
std::vector<uint32_t> PaletteCounts(PLObject palette, const std::vector<uint32_t> &histogram) {
  PLPaletteEntry e[kMaxColours];
  const int32_t n = PLGetPaletteEntries(palette, 0, kMaxColours, e);
  std::vector<uint32_t> counts;
  std::set<uint32_t> seen;
  for (int32_t k = 0; k < n; ++k) {
    const uint8_t bgr[3] = {e[k].blue, e[k].green, e[k].red};
    if (!seen.insert(CellOf(bgr)).second) return {};
    counts.push_back(histogram[CellOf(bgr)]);
  }
  std::sort(counts.begin(), counts.end(), std::greater<>());
  return counts;
}

// Whether ours and the reference both chose cells of the image's top counts:
// the same number of colours, none twice, and counts that match the
// histogram's largest. Ties between cells may go either way.
bool SamePalettes(PLObject ours, PLObject reference, const std::vector<uint8_t> &image) {
  std::vector<uint32_t> histogram(kCells);
  for (size_t i = 40; i + 3 <= image.size(); i += 3)
    ++histogram[CellOf(&image[i])];
  std::vector<uint32_t> top = histogram;
  std::sort(top.begin(), top.end(), std::greater<>());
  top.resize(size_t(std::count_if(top.begin(), top.begin() + kMaxColours, [](uint32_t c) { return c != 0; })));
  return !top.empty() && PaletteCounts(ours, histogram) == top && PaletteCounts(reference, histogram) == top;
}

// Argument: the number of distinct colours in the image; 16, 4096 and 2^20
// colours fill 16, 3974 and 63,628 of the histogram's cells.
void BM_HistogramPaletteBesideFullSort(benchmark::State &state) {
  std::vector<uint8_t> image = PackedImage(uint32_t(state.range(0)));
  auto *header = reinterpret_cast<PLBitmapInfoHeader *>(image.data());
  std::vector<uint32_t> cells(kCells);
  PLObject ours = GRPaletteFromDIBHeader(header), reference = ReferencePalette(image, cells);
  const bool same = ours != nullptr && reference != nullptr && SamePalettes(ours, reference, image);
  PLDeleteObject(ours);
  PLDeleteObject(reference);
  if (!same) return state.SkipWithError("the two palettes hold different counts");
  BenchRatio(
      state, 1,
      [&](int64_t) {
        PLObject palette = GRPaletteFromDIBHeader(header);
        benchmark::DoNotOptimize(palette);
        PLDeleteObject(palette);
      },
      [&](int64_t) {
        PLObject palette = ReferencePalette(image, cells);
        benchmark::DoNotOptimize(palette);
        PLDeleteObject(palette);
      });
}
BENCHMARK(BM_HistogramPaletteBesideFullSort)
    ->ArgName("colours")
    ->Arg(16)
    ->Arg(4096)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

// A BMP file's bytes: file header, then the packed image.
std::vector<uint8_t> FileImage() {
  const std::vector<uint8_t> packed = PackedImage(4096);
  std::vector<uint8_t> out(14 + packed.size());
  out[0] = 'B', out[1] = 'M';
  BIOPutLE32(&out[2], uint32_t(out.size()));
  BIOPutLE32(&out[10], 54);
  std::memcpy(&out[14], packed.data(), packed.size());
  return out;
}

// The reference: the bytes after the file header copied into a new block
// (freed again), the least a reader must do.
void BM_DIBFromMemoryBesideCopy(benchmark::State &state) {
  const std::vector<uint8_t> file = FileImage();
  const int32_t size = int32_t(file.size() - 14);
  GRDIB dib;
  if (GRDIBFromMemory(&dib, file.data(), int32_t(file.size()), GR_DIB_BARE) != 0) return state.SkipWithError("refused");
  const bool same =
      int64_t(dib.headerSize) + dib.pixelSize == size && std::memcmp(dib.block, &file[14], size_t(size)) == 0;
  GRDisposeDIBRecord(&dib);
  if (!same) return state.SkipWithError("the record's block is not the image's bytes");
  bool refused = false;
  BenchRatio(
      state, 1,
      [&](int64_t) {
        GRDIB record;
        refused |= GRDIBFromMemory(&record, file.data(), int32_t(file.size()), GR_DIB_BARE) != 0;
        benchmark::DoNotOptimize(record.block);
        GRDisposeDIBRecord(&record);
      },
      [&](int64_t) {
        uint8_t *block = static_cast<uint8_t *>(MMNewPtr(size));
        refused |= block == nullptr;
        if (block != nullptr) std::memcpy(block, &file[14], size_t(size));
        benchmark::DoNotOptimize(block);
        MMDisposePtr(block);
      });
  if (refused) state.SkipWithError("a block could not be had");
}
BENCHMARK(BM_DIBFromMemoryBesideCopy)->Unit(benchmark::kMicrosecond);

} // namespace
