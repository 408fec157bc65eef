// Flipping the 226-byte request header between machine and network order:
// by its flip layout through FLIPLayout (which measures the list against
// the header before it flips), beside a hand-written run of byte swaps on
// the same 22 numbers. Each round flips one header; the rate is headers
// per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "toolkit/foundation/flip.h"

namespace {

constexpr int32_t kHeaderSize = 226;

ErrorCode FlipByLayout(uint8_t *h) {
  return FLIPLayout(h, kHeaderSize, -38, 4, 4, 4, 4, 2, 4, 2, 2, 2, 4, 4, 4, 2, 2, 4, 4, 4, 4, -12, 2, 2, -4, 4, -78,
                    -24, 2, 0);
}

inline void Swap16(uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  v = __builtin_bswap16(v);
  std::memcpy(p, &v, sizeof v);
}

inline void Swap32(uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}

void FlipByHand(uint8_t *h) {
  Swap32(h + 38);
  Swap32(h + 42);
  Swap32(h + 46);
  Swap32(h + 50);
  Swap16(h + 54);
  Swap32(h + 56);
  Swap16(h + 60);
  Swap16(h + 62);
  Swap16(h + 64);
  Swap32(h + 66);
  Swap32(h + 70);
  Swap32(h + 74);
  Swap16(h + 78);
  Swap16(h + 80);
  Swap32(h + 82);
  Swap32(h + 86);
  Swap32(h + 90);
  Swap32(h + 94);
  Swap16(h + 110);
  Swap16(h + 112);
  Swap32(h + 118);
  Swap16(h + 224);
}

struct Header {
  uint8_t bytes[kHeaderSize];
  Header() {
    for (int32_t i = 0; i < kHeaderSize; ++i)
      bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  }
};

// Both ways must give the same bytes, or the comparison means nothing.
bool SameResult() {
  Header a, b;
  FlipByLayout(a.bytes);
  FlipByHand(b.bytes);
  return std::memcmp(a.bytes, b.bytes, kHeaderSize) == 0;
}

void BM_FLIPLayoutHeader(benchmark::State &state) {
  if (!SameResult()) state.SkipWithError("the two flips differ");
  Header h;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FlipByLayout(h.bytes));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FLIPLayoutHeader);

void BM_BswapByHandHeader(benchmark::State &state) {
  if (!SameResult()) state.SkipWithError("the two flips differ");
  Header h;
  for (auto _ : state) {
    FlipByHand(h.bytes);
    benchmark::DoNotOptimize(h.bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BswapByHandHeader);

} // namespace
