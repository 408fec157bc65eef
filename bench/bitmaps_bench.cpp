// The colour-histogram palette of a 24-bit image beside a reference that
// counts the same histogram and fully sorts its cells by count; and reading a
// BMP image from memory into a DIB record beside a plain copy of its bytes.
// Images are made once, outside the timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "platform/byte_io.h"
#include "platform/window_drawing.h"
#include "platform/window_images.h"
#include "toolkit/windows/bitmaps.h"

namespace {

constexpr int32_t kSide = 512;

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

void HistogramPalette(benchmark::State &state) {
  std::vector<uint8_t> image = PackedImage(uint32_t(state.range(0)));
  for (auto _ : state) {
    PLObject palette = GRPaletteFromDIBHeader(reinterpret_cast<PLBitmapInfoHeader *>(image.data()));
    benchmark::DoNotOptimize(palette);
    PLDeleteObject(palette);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// The reference: the same cells counted, then every cell sorted by count.
void HistogramFullSortReference(benchmark::State &state) {
  std::vector<uint8_t> image = PackedImage(uint32_t(state.range(0)));
  std::vector<uint32_t> cells(65536);
  for (auto _ : state) {
    for (uint32_t i = 0; i < cells.size(); ++i)
      cells[i] = i; // count in the high half, colour in the low
    for (size_t i = 40; i + 3 <= image.size(); i += 3) {
      const uint32_t cell = (image[i + 2] & 0xF8u) << 8 | (image[i + 1] & 0xFCu) << 3 | image[i] >> 3;
      if ((cells[cell] >> 16) != 0xFFFF) cells[cell] += 0x10000;
    }
    std::sort(cells.begin(), cells.end(), [](uint32_t a, uint32_t b) { return (a >> 16) > (b >> 16); });
    PLPaletteEntry e[256];
    for (int32_t k = 0; k < 256; ++k) {
      const uint32_t c = cells[size_t(k)] & 0xFFFF;
      e[k] = PLPaletteEntry{uint8_t((c & 0xF800) >> 8), uint8_t((c & 0x7E0) >> 3), uint8_t((c & 0x1F) * 8), 0};
    }
    PLObject palette = PLCreatePalette(e, 256);
    benchmark::DoNotOptimize(palette);
    PLDeleteObject(palette);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

BENCHMARK(HistogramPalette)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(HistogramFullSortReference)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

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

void DIBFromMemory(benchmark::State &state) {
  const std::vector<uint8_t> file = FileImage();
  for (auto _ : state) {
    GRDIB dib;
    if (GRDIBFromMemory(&dib, file.data(), int32_t(file.size()), GR_DIB_BARE) != 0) state.SkipWithError("refused");
    benchmark::DoNotOptimize(dib.block);
    GRDisposeDIBRecord(&dib);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(file.size()));
}

// The reference: the bytes copied into a new block and freed.
void CopyReference(benchmark::State &state) {
  const std::vector<uint8_t> file = FileImage();
  for (auto _ : state) {
    uint8_t *block = static_cast<uint8_t *>(MMNewPtr(int32_t(file.size() - 14)));
    std::memcpy(block, file.data() + 14, file.size() - 14);
    benchmark::DoNotOptimize(block);
    MMDisposePtr(block);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(file.size()));
}

BENCHMARK(DIBFromMemory);
BENCHMARK(CopyReference);

} // namespace
