// The toolkit's sorts beside std::sort on the same random input: 32-bit
// integers and 64-byte records ordered by an 8-byte key at their start.
// Each iteration sorts a fresh copy with each (the copies are not timed),
// and each benchmark reports ours_ns and ref_ns per element and their ratio
// (see ratio.h). Before timing, each checks that both sorts give the same
// order of keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "bench/ratio.h"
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

// Sorts a fresh copy of `input` with ours and with the reference in each
// iteration, timing the sorts only. `sameKeys` tells whether two sorted
// copies hold their keys in the same order.
template <class T, class Ours, class Reference, class SameKeys>
void SortBesideReference(benchmark::State &state, const std::vector<T> &input, Ours ours, Reference reference,
                         SameKeys sameKeys) {
  std::vector<T> mine = input, theirs = input;
  if (!ours(mine)) return state.SkipWithError("refused");
  reference(theirs);
  if (!sameKeys(mine, theirs)) return state.SkipWithError("the two sorts give different orders");
  BenchRatioTimes times;
  auto runOurs = [&] {
    mine = input;
    times.Ours([&] { ours(mine); });
    benchmark::DoNotOptimize(mine.data());
    benchmark::ClobberMemory();
  };
  auto runReference = [&] {
    theirs = input;
    times.Reference([&] { reference(theirs); });
    benchmark::DoNotOptimize(theirs.data());
    benchmark::ClobberMemory();
  };
  for (auto _ : state) {
    times.InTurn(runOurs, runReference);
  }
  times.Report(state, double(state.iterations()) * double(input.size()));
}

void BM_SRTSortLongs(benchmark::State &state) {
  SortBesideReference(
      state, randomLongs(size_t(state.range(0))),
      [](std::vector<int32_t> &v) { return SRTSortLongs(v.data(), int32_t(v.size()), nullptr, nullptr) == NV3_OK; },
      [](std::vector<int32_t> &v) { std::sort(v.begin(), v.end()); },
      [](const std::vector<int32_t> &a, const std::vector<int32_t> &b) { return a == b; });
}

void BM_SRTSortRecords(benchmark::State &state) {
  SortBesideReference(
      state, randomRecords(size_t(state.range(0))),
      [](std::vector<Record> &v) {
        return SRTSort(v.data(), int32_t(v.size()), int32_t(sizeof(Record)), kRecordKey, nullptr, nullptr, nullptr) ==
               NV3_OK;
      },
      [](std::vector<Record> &v) {
        std::sort(v.begin(), v.end(),
                  [](const Record &a, const Record &b) { return std::memcmp(a.bytes, b.bytes, kRecordKey) < 0; });
      },
      [](const std::vector<Record> &a, const std::vector<Record> &b) {
        for (size_t i = 0; i < a.size(); ++i)
          if (std::memcmp(a[i].bytes, b[i].bytes, kRecordKey) != 0) return false;
        return true;
      });
}

} // namespace

BENCHMARK(BM_SRTSortLongs)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SRTSortRecords)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
