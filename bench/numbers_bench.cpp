// The multi-precision integers and the decimals beside the machine's own:
// Bin multiply and divide at 8 and 16 bytes against int64_t and __int128, and
// Fixed text conversion both ways against snprintf and strtoll on the same
// numbers. Operands are random (fixed seed) and cycle through a table, so
// that no single value's shortcut decides the time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/fixed.h"

namespace {

constexpr size_t kValues = 1024;

// Random n-byte operands whose magnitude fills about `used` bytes, both signs,
// never zero (they serve as divisors too).
std::vector<std::vector<uint8_t>> operands(int32_t n, int32_t used, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> v(kValues, std::vector<uint8_t>(size_t(n), 0));
  for (auto &x : v) {
    for (int32_t i = 0; i < used; ++i)
      x[size_t(i)] = uint8_t(rng());
    x[0] |= 1;
    if (rng() % 2) BNNegate(n, x.data());
  }
  return v;
}

// Runs `step` on operand i of the table, i going round it.
template <class Step> void cycle(benchmark::State &state, Step step) {
  size_t i = 0;
  for (auto _ : state) {
    step(i);
    i = (i + 1) % kValues;
  }
}

template <class T> std::vector<T> asIntegers(const std::vector<std::vector<uint8_t>> &v) {
  std::vector<T> out(v.size());
  for (size_t i = 0; i < v.size(); ++i)
    std::memcpy(&out[i], v[i].data(), sizeof(T));
  return out;
}

void BM_BNMultiply(benchmark::State &state) {
  int32_t n = int32_t(state.range(0));
  auto a = operands(n, n / 2, 1), b = operands(n, n / 2, 2);
  std::vector<uint8_t> work(size_t(n), 0), high(size_t(n), 0);
  cycle(state, [&](size_t i) {
    std::memcpy(work.data(), b[i].data(), size_t(n));
    BNMultiply(n, a[i].data(), work.data(), high.data());
    benchmark::DoNotOptimize(work.data());
  });
}

void BM_BNDivMod(benchmark::State &state) {
  int32_t n = int32_t(state.range(0));
  auto a = operands(n, n, 3), b = operands(n, n / 2, 4);
  std::vector<uint8_t> work(size_t(n), 0), rem(size_t(n), 0), scratch(size_t(n), 0);
  cycle(state, [&](size_t i) {
    std::memcpy(work.data(), a[i].data(), size_t(n));
    BNDivMod(n, b[i].data(), work.data(), rem.data(), scratch.data());
    benchmark::DoNotOptimize(work.data());
    benchmark::DoNotOptimize(rem.data());
  });
}

template <class T, class Unsigned> void multiplyNative(benchmark::State &state) {
  int32_t n = int32_t(sizeof(T));
  auto a = asIntegers<T>(operands(n, n / 2, 1)), b = asIntegers<T>(operands(n, n / 2, 2));
  // Unsigned, so that overflow wraps as the Bin does.
  cycle(state, [&](size_t i) { benchmark::DoNotOptimize(T(Unsigned(a[i]) * Unsigned(b[i]))); });
}

template <class T> void divideNative(benchmark::State &state) {
  int32_t n = int32_t(sizeof(T));
  auto a = asIntegers<T>(operands(n, n, 3)), b = asIntegers<T>(operands(n, n / 2, 4));
  cycle(state, [&](size_t i) {
    benchmark::DoNotOptimize(a[i] / b[i]);
    benchmark::DoNotOptimize(a[i] % b[i]);
  });
}

void BM_Int64Multiply(benchmark::State &state) { multiplyNative<int64_t, uint64_t>(state); }
void BM_Int128Multiply(benchmark::State &state) { multiplyNative<__int128, unsigned __int128>(state); }
void BM_Int64Divide(benchmark::State &state) { divideNative<int64_t>(state); }
void BM_Int128Divide(benchmark::State &state) { divideNative<__int128>(state); }

// 8-byte amounts with two decimals, up to about 10^12, and their texts.
struct Amounts {
  std::vector<std::vector<uint8_t>> fixed;
  std::vector<int64_t> cents;
  std::vector<std::string> fixedText, plainText;
};

const Amounts &amounts() {
  static const Amounts a = [] {
    Amounts m;
    std::mt19937_64 rng(6);
    for (size_t i = 0; i < kValues; ++i) {
      int64_t cents = int64_t(rng() % 100000000000000ull) * (rng() % 2 ? 1 : -1);
      std::vector<uint8_t> f(8, 0);
      DECFromBinary(0, &cents, 8, f.data(), 8);
      DECSetScaleBits(f.data(), 2);
      char buffer[32];
      DECToText(8, f.data(), buffer, int32_t(sizeof buffer));
      m.fixed.push_back(f);
      m.fixedText.push_back(buffer);
      std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(cents));
      m.plainText.push_back(buffer);
      m.cents.push_back(cents);
    }
    return m;
  }();
  return a;
}

void BM_DECToText(benchmark::State &state) {
  const Amounts &a = amounts();
  char buffer[32];
  cycle(state,
        [&](size_t i) { benchmark::DoNotOptimize(DECToText(8, a.fixed[i].data(), buffer, int32_t(sizeof buffer))); });
}

void BM_DECFromText(benchmark::State &state) {
  const Amounts &a = amounts();
  uint8_t f[8];
  cycle(state, [&](size_t i) {
    DECFromText(8, 2, 1, a.fixedText[i].data(), int32_t(a.fixedText[i].size()), f);
    benchmark::DoNotOptimize(f);
  });
}

void BM_Snprintf(benchmark::State &state) {
  const Amounts &a = amounts();
  char buffer[32];
  cycle(state, [&](size_t i) {
    benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(a.cents[i])));
  });
}

void BM_Strtoll(benchmark::State &state) {
  const Amounts &a = amounts();
  cycle(state, [&](size_t i) { benchmark::DoNotOptimize(std::strtoll(a.plainText[i].c_str(), nullptr, 10)); });
}

} // namespace

BENCHMARK(BM_BNMultiply)->Arg(8)->Arg(16);
BENCHMARK(BM_Int64Multiply);
BENCHMARK(BM_Int128Multiply);
BENCHMARK(BM_BNDivMod)->Arg(8)->Arg(16);
BENCHMARK(BM_Int64Divide);
BENCHMARK(BM_Int128Divide);
BENCHMARK(BM_DECToText);
BENCHMARK(BM_Snprintf);
BENCHMARK(BM_DECFromText);
BENCHMARK(BM_Strtoll);
