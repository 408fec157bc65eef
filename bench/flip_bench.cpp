// Flipping the 226-byte request header between machine and network order
// beside a hand-written run of byte swaps on the same 22 numbers (the
// reference), each benchmark timing both in the same run and reporting
// ours_ns, ref_ns and their ratio (see ratio.h):
//   BM_FLIPByPlanHeader  by its flip layout compiled once into a FlipPlan;
//   BM_FLIPLayoutHeader  by its flip layout through FLIPLayout, which reads
//                        and measures the list on every call.
// Each operation flips one header. Before timing, each benchmark checks
// that both ways give the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "bench/ratio.h"
#include "toolkit/foundation/flip.h"

namespace {

constexpr int32_t kHeaderSize = 226;

// The request header's numbers (one round of the block below).
constexpr int64_t kBlock = 256;

ErrorCode FlipByLayout(uint8_t *h) {
  return FLIPLayout(h, kHeaderSize, -38, 4, 4, 4, 4, 2, 4, 2, 2, 2, 4, 4, 4, 2, 2, 4, 4, 4, 4, -12, 2, 2, -4, 4, -78,
                    -24, 2, 0);
}

const FlipPlan &HeaderPlan() {
  static const FlipPlan plan = [] {
    FlipPlan p;
    FLIPCompileLayout(&p, -38, 4, 4, 4, 4, 2, 4, 2, 2, 2, 4, 4, 4, 2, 2, 4, 4, 4, 4, -12, 2, 2, -4, 4, -78, -24, 2, 0);
    return p;
  }();
  return plan;
}

ErrorCode FlipByPlan(uint8_t *h) { return FLIPByPlan(&HeaderPlan(), h, kHeaderSize); }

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

// Both ways must give the same bytes and cover the whole header, or the
// comparison means nothing.
bool SameResult(ErrorCode (*flip)(uint8_t *)) {
  Header a, b;
  const ErrorCode covered = flip(a.bytes);
  FlipByHand(b.bytes);
  return covered == kHeaderSize && std::memcmp(a.bytes, b.bytes, kHeaderSize) == 0;
}

void HeaderBesideHand(benchmark::State &state, ErrorCode (*flip)(uint8_t *)) {
  if (!SameResult(flip)) {
    state.SkipWithError("the two flips differ");
    return;
  }
  Header h;
  BenchRatio(
      state, kBlock,
      [&](int64_t) {
        benchmark::DoNotOptimize(flip(h.bytes));
        benchmark::ClobberMemory();
      },
      [&](int64_t) {
        FlipByHand(h.bytes);
        benchmark::DoNotOptimize(h.bytes);
        benchmark::ClobberMemory();
      });
  state.SetItemsProcessed(state.iterations() * kBlock * 2);
}

void BM_FLIPByPlanHeader(benchmark::State &state) { HeaderBesideHand(state, FlipByPlan); }
BENCHMARK(BM_FLIPByPlanHeader);

void BM_FLIPLayoutHeader(benchmark::State &state) { HeaderBesideHand(state, FlipByLayout); }
BENCHMARK(BM_FLIPLayoutHeader);

} // namespace
