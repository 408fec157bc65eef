// Movable blocks through the handle table beside plain run-time heap blocks:
// allocate, lock, touch, unlock and free one block.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "toolkit/foundation/memory.h"

static void BM_HandleCycle(benchmark::State &state) {
  int32_t size = int32_t(state.range(0));
  for (auto _ : state) {
    MemHandle h = MMNewHandle(size);
    void *p = MMLockHandle(h);
    std::memset(p, 1, size_t(size));
    benchmark::DoNotOptimize(p);
    MMUnlockHandle(h);
    MMDisposeHandle(h);
  }
}
BENCHMARK(BM_HandleCycle)->Arg(64)->Arg(4096);

static void BM_MallocCycle(benchmark::State &state) {
  size_t size = size_t(state.range(0));
  for (auto _ : state) {
    void *p = std::malloc(size);
    std::memset(p, 1, size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocCycle)->Arg(64)->Arg(4096);

static void BM_CountingHeapCycle(benchmark::State &state) {
  size_t size = size_t(state.range(0));
  for (auto _ : state) {
    void *p = MMAlloc(size);
    std::memset(p, 1, size);
    benchmark::DoNotOptimize(p);
    MMFree(p);
  }
}
BENCHMARK(BM_CountingHeapCycle)->Arg(64)->Arg(4096);
