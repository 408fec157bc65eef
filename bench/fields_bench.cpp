// Field conversion beside the C library doing the nearest thing: an 8-byte
// integer field into a 24-byte text field against snprintf("%lld"), and
// decimal text into an 8-byte decimal field against strtod. Each round
// converts the same 1024 random values, of every length of digits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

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
    if (FLDConvert(&from, &to) < 1) state.SkipWithError("refused");
  }
  for (auto _ : state) {
    for (int64_t v : values) {
      field = v;
      benchmark::DoNotOptimize(FLDConvert(&from, &to));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(values.size()));
}

void BM_SnprintfInteger(benchmark::State &state) {
  const std::vector<int64_t> values = RandomIntegers();
  char text[24];
  for (auto _ : state) {
    for (int64_t v : values) {
      benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v)));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(values.size()));
}

void BM_FLDConvertTextToDecimal(benchmark::State &state) {
  int32_t decp = ',';
  FMTGetSetting(FMT_SEL_DECP, &decp);
  const std::vector<std::string> texts = RandomDecimalTexts(static_cast<char>(decp));
  uint8_t field[8];
  const FieldRef to{reinterpret_cast<uintptr_t>(field), sizeof field, FLD_DECIMAL, 0};
  for (const std::string &t : texts) {
    const FieldRef from{reinterpret_cast<uintptr_t>(t.data()), static_cast<uint32_t>(t.size()), FLD_TEXT, 0};
    if (FLDConvert(&from, &to) != static_cast<ErrorCode>(sizeof field)) state.SkipWithError(t.c_str());
  }
  for (auto _ : state) {
    for (const std::string &t : texts) {
      const FieldRef from{reinterpret_cast<uintptr_t>(t.data()), static_cast<uint32_t>(t.size()), FLD_TEXT, 0};
      benchmark::DoNotOptimize(FLDConvert(&from, &to));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(texts.size()));
}

void BM_Strtod(benchmark::State &state) {
  const std::vector<std::string> texts = RandomDecimalTexts('.');
  for (auto _ : state) {
    for (const std::string &t : texts) {
      benchmark::DoNotOptimize(std::strtod(t.c_str(), nullptr));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(texts.size()));
}

} // namespace

BENCHMARK(BM_FLDConvertIntegerToText);
BENCHMARK(BM_SnprintfInteger);
BENCHMARK(BM_FLDConvertTextToDecimal);
BENCHMARK(BM_Strtod);
