// The toolkit's sorts beside std::sort on the same random input: 32-bit
// integers and 64-byte records ordered by an 8-byte key at their start.
// Every round sorts a fresh copy; the copy is not timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "toolkit/foundation/sort.h"

namespace {

struct Record {
  unsigned char bytes[64];
};
static_assert(sizeof(Record) == 64);
constexpr int32_t kRecordKey = 8;

std::vector<int32_t> randomLongs(size_t count) {
  std::mt19937 rng(42);
  std::vector<int32_t> v(count);
  for (int32_t &x : v)
    x = int32_t(rng());
  return v;
}

std::vector<Record> randomRecords(size_t count) {
  std::mt19937 rng(42);
  std::vector<Record> v(count);
  for (Record &r : v)
    for (unsigned char &b : r.bytes)
      b = (unsigned char)rng();
  return v;
}

// Times `sort` over a fresh copy of `input` each round.
template <class T, class Sort> void timeSorts(benchmark::State &state, const std::vector<T> &input, Sort sort) {
  std::vector<T> work(input.size());
  for (auto _ : state) {
    state.PauseTiming();
    work = input;
    state.ResumeTiming();
    sort(work);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

void BM_SRTSortLongs(benchmark::State &state) {
  timeSorts(state, randomLongs(size_t(state.range(0))), [&](std::vector<int32_t> &v) {
    if (SRTSortLongs(v.data(), int32_t(v.size()), nullptr, nullptr) != NV3_OK) state.SkipWithError("refused");
  });
}

void BM_StdSortInt32(benchmark::State &state) {
  timeSorts(state, randomLongs(size_t(state.range(0))), [](std::vector<int32_t> &v) { std::sort(v.begin(), v.end()); });
}

void BM_SRTSortRecords(benchmark::State &state) {
  timeSorts(state, randomRecords(size_t(state.range(0))), [&](std::vector<Record> &v) {
    if (SRTSort(v.data(), int32_t(v.size()), int32_t(sizeof(Record)), kRecordKey, nullptr, nullptr, nullptr) != NV3_OK)
      state.SkipWithError("refused");
  });
}

void BM_StdSortRecords(benchmark::State &state) {
  timeSorts(state, randomRecords(size_t(state.range(0))), [](std::vector<Record> &v) {
    std::sort(v.begin(), v.end(),
              [](const Record &a, const Record &b) { return std::memcmp(a.bytes, b.bytes, kRecordKey) < 0; });
  });
}

} // namespace

BENCHMARK(BM_SRTSortLongs)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortInt32)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SRTSortRecords)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortRecords)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
