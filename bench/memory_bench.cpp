// Blocks of the memory package beside plain run-time heap blocks (the
// reference): allocate, touch and free one block, for a movable block
// through the handle table (locked and unlocked around the touch) and for
// a block of the counting heap, each beside malloc and free of the same
// size. Each benchmark times both sides in the same run and reports
// ours_ns, ref_ns and their ratio (see ratio.h).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "bench/ratio.h"
#include "toolkit/foundation/memory.h"

namespace {

constexpr int64_t kBlock = 256;

void MallocCycle(size_t size) {
  void *p = std::malloc(size);
  std::memset(p, 1, size);
  benchmark::DoNotOptimize(p);
  std::free(p);
}

void BM_MMHandleCycle(benchmark::State &state) {
  const int32_t size = int32_t(state.range(0));
  BenchRatio(
      state, kBlock,
      [&](int64_t) {
        MemHandle h = MMNewHandle(size);
        void *p = MMLockHandle(h);
        std::memset(p, 1, size_t(size));
        benchmark::DoNotOptimize(p);
        MMUnlockHandle(h);
        MMDisposeHandle(h);
      },
      [&](int64_t) { MallocCycle(size_t(size)); });
}
BENCHMARK(BM_MMHandleCycle)->Arg(64)->Arg(4096);

void BM_MMCountingHeapCycle(benchmark::State &state) {
  const size_t size = size_t(state.range(0));
  BenchRatio(
      state, kBlock,
      [&](int64_t) {
        void *p = MMAlloc(size);
        std::memset(p, 1, size);
        benchmark::DoNotOptimize(p);
        MMFree(p);
      },
      [&](int64_t) { MallocCycle(size); });
}
BENCHMARK(BM_MMCountingHeapCycle)->Arg(64)->Arg(4096);

} // namespace
