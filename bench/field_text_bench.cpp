// Field text beside the C library doing the same job: an 8-byte decimal
// field with two decimals shown right-aligned in 16 columns (also grouped)
// against snprintf("%*lld,%02lld") of the same cents, and a date field shown
// DD/MM/YYYY against snprintf("%02d/%02d/%04d") of its day, month and year.
// Each operation shows one of 1024 random values; each benchmark times both
// sides in the same run and reports ours_ns, ref_ns and their ratio (see
// ratio.h).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "bench/ratio.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/field_text.h"
#include "toolkit/foundation/fixed.h"

namespace {

constexpr size_t kValues = 1024;
constexpr uint32_t kDecimalWord = 16 | 0x100 | 0x8000; // 16 wide, right, zero shown
constexpr uint32_t kGrouped = 0x400;
constexpr uint32_t kDateWord = 10 | 0x400 | 0x800; // DD/MM/YYYY

struct Amount {
  int64_t cents;
  uint8_t field[8];
};

std::vector<Amount> RandomAmounts() {
  std::mt19937_64 rng(42);
  std::vector<Amount> v(kValues);
  for (Amount &a : v) {
    a.cents = static_cast<int64_t>(rng() % 10000000000ull) >> (rng() % 30);
    if (rng() & 1) a.cents = -a.cents;
    int64_t magnitude = a.cents < 0 ? -a.cents : a.cents;
    for (size_t i = 1; i < sizeof a.field; ++i, magnitude >>= 8)
      a.field[i] = static_cast<uint8_t>(magnitude);
    a.field[0] = static_cast<uint8_t>((a.cents < 0 ? 0x80 : 0) | 2);
  }
  return v;
}

struct Day {
  DayNumber day;
  int32_t d, m, y;
};

std::vector<Day> RandomDays() {
  std::mt19937_64 rng(42);
  std::vector<Day> v(kValues);
  for (Day &x : v) {
    x.day = static_cast<DayNumber>(1 + rng() % 65534);
    DTSplitDay(x.day);
    const DTDateTimeRegister *r = DTRegister();
    x = Day{x.day, r->day, r->month, r->year};
  }
  return v;
}

// Argument 1: with group separators, which snprintf cannot add. The
// reference: the same cents, sign, 13 columns of units, the decimals.
void BM_FLDFieldToTextDecimal(benchmark::State &state) {
  const std::vector<Amount> values = RandomAmounts();
  const uint32_t word = kDecimalWord | (state.range(0) != 0 ? kGrouped : 0);
  char text[16], reference[32];
  BenchRatio(
      state, kValues,
      [&](size_t i) {
        const Amount &a = values[i];
        benchmark::DoNotOptimize(FLDFieldToText(a.field, FLD_DECIMAL, sizeof a.field, text, word));
        benchmark::ClobberMemory();
      },
      [&](size_t i) {
        const Amount &a = values[i];
        const long long magnitude = a.cents < 0 ? -a.cents : a.cents;
        benchmark::DoNotOptimize(std::snprintf(reference, sizeof reference, "%s%13lld,%02lld", a.cents < 0 ? "-" : "",
                                               magnitude / 100, magnitude % 100));
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_FLDFieldToTextDecimal)->Arg(0)->Arg(1);

// The reference starts from the split date: the day number's calendar
// arithmetic is work snprintf is spared.
void BM_FLDFieldToTextDate(benchmark::State &state) {
  const std::vector<Day> values = RandomDays();
  char text[10], reference[16];
  BenchRatio(
      state, kValues,
      [&](size_t i) {
        benchmark::DoNotOptimize(FLDFieldToText(&values[i].day, FLD_DATE, sizeof values[i].day, text, kDateWord));
        benchmark::ClobberMemory();
      },
      [&](size_t i) {
        const Day &x = values[i];
        benchmark::DoNotOptimize(std::snprintf(reference, sizeof reference, "%02d/%02d/%04d", x.d, x.m, x.y));
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_FLDFieldToTextDate);

} // namespace
