// Field conversion beside the C library doing the nearest thing (the
// reference): an 8-byte integer field into a 24-byte text field against
// snprintf("%lld"), and decimal text into an 8-byte decimal field against
// strtod. Each operation converts one of 1024 random values, of every
// length of digits; each benchmark times both sides in the same run and
// reports ours_ns, ref_ns and their ratio (see ratio.h).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "toolkit/foundation/fields.h"
#include "toolkit/foundation/format.h"

namespace {

constexpr size_t kValues = 1024;

std::vector<int64_t> RandomIntegers() {
  std::mt19937_64 rng(42);
  std::vector<int64_t> v(kValues);
  for (int64_t &x : v)
    x = static_cast<int64_t>(rng()) >> (rng() % 63); // all magnitudes, both signs
  return v;
}

// Amounts with 0 to 4 decimals; `separator` is the decimal separator.
std::vector<std::string> RandomDecimalTexts(char separator) {
  std::mt19937_64 rng(42);
  std::vector<std::string> v(kValues);
  for (std::string &text : v) {
    const int64_t units = static_cast<int64_t>(rng() % 1000000000000ull) >> (rng() % 40);
    const int decimals = static_cast<int>(rng() % 5);
    text = std::to_string(rng() & 1 ? -units : units);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(rng() % 10000));
    if (decimals > 0) text += separator + std::string(digits, static_cast<size_t>(decimals));
  }
  return v;
}

void BM_FLDConvertIntegerToText(benchmark::State &state) {
  const std::vector<int64_t> values = RandomIntegers();
  int64_t field = 0;
  char text[24];
  const FieldRef from{reinterpret_cast<uintptr_t>(&field), sizeof field, FLD_INTEGER, 0};
  const FieldRef to{reinterpret_cast<uintptr_t>(text), sizeof text, FLD_TEXT, 0};
  for (int64_t v : values) {
    field = v;
    if (FLDConvert(&from, &to) < 1) return state.SkipWithError("refused");
  }
  BenchRatio(
      state, int64_t(values.size()),
      [&](size_t i) {
        field = values[i];
        benchmark::DoNotOptimize(FLDConvert(&from, &to));
        benchmark::ClobberMemory();
      },
      [&](size_t i) {
        benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%lld", static_cast<long long>(values[i])));
        benchmark::ClobberMemory();
      });
}

void BM_FLDConvertTextToDecimal(benchmark::State &state) {
  int32_t decp = ',';
  FMTGetSetting(FMT_SEL_DECP, &decp);
  const std::vector<std::string> texts = RandomDecimalTexts(static_cast<char>(decp));
  const std::vector<std::string> points = RandomDecimalTexts('.'); // the same amounts for strtod
  uint8_t field[8];
  const FieldRef to{reinterpret_cast<uintptr_t>(field), sizeof field, FLD_DECIMAL, 0};
  for (const std::string &t : texts) {
    const FieldRef from{reinterpret_cast<uintptr_t>(t.data()), static_cast<uint32_t>(t.size()), FLD_TEXT, 0};
    if (FLDConvert(&from, &to) != static_cast<ErrorCode>(sizeof field)) return state.SkipWithError(t.c_str());
  }
  BenchRatio(
      state, int64_t(texts.size()),
      [&](size_t i) {
        const std::string &t = texts[i];
        const FieldRef from{reinterpret_cast<uintptr_t>(t.data()), static_cast<uint32_t>(t.size()), FLD_TEXT, 0};
        benchmark::DoNotOptimize(FLDConvert(&from, &to));
        benchmark::ClobberMemory();
      },
      [&](size_t i) {
        benchmark::DoNotOptimize(std::strtod(points[i].c_str(), nullptr));
        benchmark::ClobberMemory();
      });
}

} // namespace

BENCHMARK(BM_FLDConvertIntegerToText);
BENCHMARK(BM_FLDConvertTextToDecimal);
