// The multi-precision integers beside the machine's own: Bin add, subtract,
// multiply, divide and compare at 8 and 16 bytes against the 64- and 128-bit
// integers (24 bytes alone, for the decimals' width), and Bin text both ways
// against snprintf and strtoll on the same 64-bit values. The decimals have
// their own program, fixed_bench. Operands are random (fixed seed) and cycle
// through a table, so that no single value's shortcut decides the time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/value_cycle.h"
#include "toolkit/foundation/bin.h"

namespace {

constexpr size_t kValues = kBenchValues;

// kValues operands of n bytes side by side in one block. The loops below
// take its address once, so that reaching value i costs the Bin no more
// than it costs the machine's integer.
struct BinTable {
  int32_t n;
  std::vector<uint8_t> bytes;
  const uint8_t *at(size_t i) const { return bytes.data() + i * size_t(n); }
};

// Random n-byte operands whose magnitude fills about `used` bytes, both signs,
// never zero (they serve as divisors too).
BinTable operands(int32_t n, int32_t used, uint32_t seed) {
  std::mt19937 rng(seed);
  BinTable t{n, std::vector<uint8_t>(kValues * size_t(n), 0)};
  for (size_t k = 0; k < kValues; ++k) {
    uint8_t *x = t.bytes.data() + k * size_t(n);
    for (int32_t i = 0; i < used; ++i)
      x[i] = uint8_t(rng());
    x[0] |= 1;
    if (rng() % 2) BNNegate(n, x);
  }
  return t;
}

template <class T> std::vector<T> asIntegers(const BinTable &t) {
  std::vector<T> out(kValues);
  for (size_t i = 0; i < kValues; ++i)
    std::memcpy(&out[i], t.at(i), sizeof(T));
  return out;
}

// Each pair below does the same work on both sides: the operands come from
// the tables, the routine that works in place gets its first operand copied
// into a work value (the machine's side copies it too), and the results go
// through DoNotOptimize. Widths are template arguments, as callers write
// them. Division on the machine's side is one divide giving quotient and
// remainder, as BNDivMod does.

template <int32_t N> void BM_BNAdd(benchmark::State &state) {
  BinTable a = operands(N, N, 1), b = operands(N, N, 2);
  uint8_t work[N];
  const uint8_t *pa = a.bytes.data(), *pb = b.bytes.data();
  BenchCycle(state, [&](size_t i) {
    std::memcpy(work, pb + i * N, N);
    benchmark::DoNotOptimize(BNAdd(N, pa + i * N, work));
    benchmark::DoNotOptimize(work);
  });
}

template <class U> void BM_NativeAdd(benchmark::State &state) {
  int32_t n = int32_t(sizeof(U));
  auto a = asIntegers<U>(operands(n, n, 1)), b = asIntegers<U>(operands(n, n, 2));
  U work;
  BenchCycle(state, [&](size_t i) {
    work = b[i];
    benchmark::DoNotOptimize(__builtin_add_overflow(work, a[i], &work));
    benchmark::DoNotOptimize(work);
  });
}

template <int32_t N> void BM_BNSubtract(benchmark::State &state) {
  BinTable a = operands(N, N, 1), b = operands(N, N, 2);
  uint8_t work[N];
  const uint8_t *pa = a.bytes.data(), *pb = b.bytes.data();
  BenchCycle(state, [&](size_t i) {
    std::memcpy(work, pb + i * N, N);
    benchmark::DoNotOptimize(BNSubtract(N, pa + i * N, work));
    benchmark::DoNotOptimize(work);
  });
}

template <class U> void BM_NativeSubtract(benchmark::State &state) {
  int32_t n = int32_t(sizeof(U));
  auto a = asIntegers<U>(operands(n, n, 1)), b = asIntegers<U>(operands(n, n, 2));
  U work;
  BenchCycle(state, [&](size_t i) {
    work = b[i];
    benchmark::DoNotOptimize(__builtin_sub_overflow(work, a[i], &work));
    benchmark::DoNotOptimize(work);
  });
}

template <int32_t N> void BM_BNMultiply(benchmark::State &state) {
  BinTable a = operands(N, N / 2, 1), b = operands(N, N / 2, 2);
  uint8_t work[N], high[N];
  const uint8_t *pa = a.bytes.data(), *pb = b.bytes.data();
  BenchCycle(state, [&](size_t i) {
    std::memcpy(work, pb + i * N, N);
    benchmark::DoNotOptimize(BNMultiply(N, pa + i * N, work, high));
    benchmark::DoNotOptimize(work);
  });
}

// Unsigned, so that overflow wraps as the Bin does.
template <class U> void BM_NativeMultiply(benchmark::State &state) {
  int32_t n = int32_t(sizeof(U));
  auto a = asIntegers<U>(operands(n, n / 2, 1)), b = asIntegers<U>(operands(n, n / 2, 2));
  U work;
  BenchCycle(state, [&](size_t i) {
    work = b[i];
    work *= a[i];
    benchmark::DoNotOptimize(work);
  });
}

template <int32_t N> void BM_BNDivMod(benchmark::State &state) {
  BinTable a = operands(N, N, 3), b = operands(N, N / 2, 4);
  uint8_t work[N], rem[N], scratch[N];
  const uint8_t *pa = a.bytes.data(), *pb = b.bytes.data();
  BenchCycle(state, [&](size_t i) {
    std::memcpy(work, pa + i * N, N);
    benchmark::DoNotOptimize(BNDivMod(N, pb + i * N, work, rem, scratch));
    benchmark::DoNotOptimize(work);
    benchmark::DoNotOptimize(rem);
  });
}

template <class T> void BM_NativeDivMod(benchmark::State &state) {
  int32_t n = int32_t(sizeof(T));
  auto a = asIntegers<T>(operands(n, n, 3)), b = asIntegers<T>(operands(n, n / 2, 4));
  T work, rem;
  BenchCycle(state, [&](size_t i) {
    work = a[i];
    T quotient = work / b[i];
    rem = work - quotient * b[i];
    work = quotient;
    benchmark::DoNotOptimize(work);
    benchmark::DoNotOptimize(rem);
  });
}

template <int32_t N> void BM_BNCompare(benchmark::State &state) {
  BinTable a = operands(N, N, 5), b = operands(N, N, 6);
  const uint8_t *pa = a.bytes.data(), *pb = b.bytes.data();
  BenchCycle(state, [&](size_t i) { benchmark::DoNotOptimize(BNCompare(N, pa + i * N, pb + i * N, nullptr)); });
}

template <class T> void BM_NativeCompare(benchmark::State &state) {
  int32_t n = int32_t(sizeof(T));
  auto a = asIntegers<T>(operands(n, n, 5)), b = asIntegers<T>(operands(n, n, 6));
  BenchCycle(state, [&](size_t i) { benchmark::DoNotOptimize(int32_t(a[i] > b[i]) - int32_t(a[i] < b[i])); });
}

// 64-bit values of every length from 1 to 19 digits, both signs, and their
// texts; the Bin and the C library convert the same ones.
struct Integers {
  BinTable bins{8, {}};
  std::vector<int64_t> values;
  std::vector<std::string> texts;
};

const Integers &integers() {
  static const Integers m = [] {
    Integers t;
    std::mt19937_64 rng(7);
    for (size_t i = 0; i < kValues; ++i) {
      int64_t v = int64_t((rng() >> 1) >> (rng() % 63));
      if (rng() % 2) v = -v;
      t.values.push_back(v);
      t.texts.push_back(std::to_string(v));
      uint8_t bytes[8];
      std::memcpy(bytes, &v, 8);
      t.bins.bytes.insert(t.bins.bytes.end(), bytes, bytes + 8);
    }
    return t;
  }();
  return m;
}

void BM_BNToText(benchmark::State &state) {
  const Integers &t = integers();
  char buffer[32];
  BenchCycle(state, [&](size_t i) {
    benchmark::DoNotOptimize(BNToText(8, t.bins.at(i), buffer, int32_t(sizeof buffer), nullptr));
    benchmark::DoNotOptimize(buffer);
  });
}

void BM_SnprintfInt64(benchmark::State &state) {
  const Integers &t = integers();
  char buffer[32];
  BenchCycle(state, [&](size_t i) {
    benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(t.values[i])));
    benchmark::DoNotOptimize(buffer);
  });
}

void BM_BNFromText(benchmark::State &state) {
  const Integers &t = integers();
  uint8_t value[8];
  BenchCycle(state, [&](size_t i) {
    benchmark::DoNotOptimize(BNFromText(8, t.texts[i].data(), int32_t(t.texts[i].size()), value, nullptr));
    benchmark::DoNotOptimize(value);
  });
}

void BM_StrtollInt64(benchmark::State &state) {
  const Integers &t = integers();
  BenchCycle(state, [&](size_t i) { benchmark::DoNotOptimize(std::strtoll(t.texts[i].c_str(), nullptr, 10)); });
}

} // namespace

BENCHMARK_TEMPLATE(BM_BNAdd, 8);
BENCHMARK_TEMPLATE(BM_NativeAdd, uint64_t);
BENCHMARK_TEMPLATE(BM_BNAdd, 16);
BENCHMARK_TEMPLATE(BM_NativeAdd, unsigned __int128);
BENCHMARK_TEMPLATE(BM_BNAdd, 24);
BENCHMARK_TEMPLATE(BM_BNSubtract, 8);
BENCHMARK_TEMPLATE(BM_NativeSubtract, uint64_t);
BENCHMARK_TEMPLATE(BM_BNSubtract, 16);
BENCHMARK_TEMPLATE(BM_NativeSubtract, unsigned __int128);
BENCHMARK_TEMPLATE(BM_BNMultiply, 8);
BENCHMARK_TEMPLATE(BM_NativeMultiply, uint64_t);
BENCHMARK_TEMPLATE(BM_BNMultiply, 16);
BENCHMARK_TEMPLATE(BM_NativeMultiply, unsigned __int128);
BENCHMARK_TEMPLATE(BM_BNMultiply, 24);
BENCHMARK_TEMPLATE(BM_BNDivMod, 8);
BENCHMARK_TEMPLATE(BM_NativeDivMod, int64_t);
BENCHMARK_TEMPLATE(BM_BNDivMod, 16);
BENCHMARK_TEMPLATE(BM_NativeDivMod, __int128);
BENCHMARK_TEMPLATE(BM_BNDivMod, 24);
BENCHMARK_TEMPLATE(BM_BNCompare, 8);
BENCHMARK_TEMPLATE(BM_NativeCompare, int64_t);
BENCHMARK_TEMPLATE(BM_BNCompare, 16);
BENCHMARK_TEMPLATE(BM_NativeCompare, __int128);
BENCHMARK(BM_BNToText);
BENCHMARK(BM_SnprintfInt64);
BENCHMARK(BM_BNFromText);
BENCHMARK(BM_StrtollInt64);
