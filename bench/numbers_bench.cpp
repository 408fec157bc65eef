// The multi-precision integers beside the machine's own, each benchmark
// timing both sides in the same run and reporting ours_ns, ref_ns and their
// ratio (see ratio.h): Bin add, subtract, multiply, divide and compare at 8
// and 16 bytes against the 64- and 128-bit integers on the same values, at
// 24 bytes against the 128-bit integer on their low 16 bytes (the widest
// the machine has), and Bin text both ways against snprintf and strtoll on
// the same 64-bit values. The decimals have their own program, fixed_bench.
// Operands are random (fixed seed) and cycle through a table, so that no
// single value's shortcut decides the time. Where the widths match, each
// benchmark first checks that both sides give the same results.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio.h"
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

// Each benchmark below does the same work on both sides: the operands come
// from the tables, the routine that works in place gets its first operand
// copied into a work value (the machine's side copies it too), and the
// results go through DoNotOptimize. Widths are template arguments, as
// callers write them. Division on the machine's side is one divide giving
// quotient and remainder, as BNDivMod does; multiplication is unsigned, so
// that overflow wraps as the Bin does.

// Whether `work`, the Bin's result, holds the machine's result `native`
// (checked only where the widths match).
template <int32_t N, class U> bool Same(const uint8_t *work, U native) {
  return N != int32_t(sizeof(U)) || std::memcmp(work, &native, sizeof(U)) == 0;
}

template <int32_t N, class U> void BM_Add(benchmark::State &state) {
  const BinTable a = operands(N, N, 1), b = operands(N, N, 2);
  const auto na = asIntegers<U>(a), nb = asIntegers<U>(b);
  const uint8_t *pa = a.bytes.data(), *pb = b.bytes.data();
  uint8_t work[N];
  U native;
  for (size_t i = 0; i < kValues; ++i) {
    std::memcpy(work, pb + i * N, N);
    BNAdd(N, pa + i * N, work);
    if (!Same<N>(work, U(nb[i] + na[i]))) return state.SkipWithError("the Bin and the machine disagree");
  }
  BenchRatio(
      state, kValues,
      [&](size_t i) {
        std::memcpy(work, pb + i * N, N);
        benchmark::DoNotOptimize(BNAdd(N, pa + i * N, work));
        benchmark::DoNotOptimize(work);
      },
      [&](size_t i) {
        native = nb[i];
        benchmark::DoNotOptimize(__builtin_add_overflow(native, na[i], &native));
        benchmark::DoNotOptimize(native);
      });
}

template <int32_t N, class U> void BM_Subtract(benchmark::State &state) {
  const BinTable a = operands(N, N, 1), b = operands(N, N, 2);
  const auto na = asIntegers<U>(a), nb = asIntegers<U>(b);
  const uint8_t *pa = a.bytes.data(), *pb = b.bytes.data();
  uint8_t work[N];
  U native;
  for (size_t i = 0; i < kValues; ++i) {
    std::memcpy(work, pb + i * N, N);
    BNSubtract(N, pa + i * N, work);
    if (!Same<N>(work, U(nb[i] - na[i]))) return state.SkipWithError("the Bin and the machine disagree");
  }
  BenchRatio(
      state, kValues,
      [&](size_t i) {
        std::memcpy(work, pb + i * N, N);
        benchmark::DoNotOptimize(BNSubtract(N, pa + i * N, work));
        benchmark::DoNotOptimize(work);
      },
      [&](size_t i) {
        native = nb[i];
        benchmark::DoNotOptimize(__builtin_sub_overflow(native, na[i], &native));
        benchmark::DoNotOptimize(native);
      });
}

template <int32_t N, class U> void BM_Multiply(benchmark::State &state) {
  const BinTable a = operands(N, N / 2, 1), b = operands(N, N / 2, 2);
  const auto na = asIntegers<U>(a), nb = asIntegers<U>(b);
  const uint8_t *pa = a.bytes.data(), *pb = b.bytes.data();
  uint8_t work[N], high[N];
  U native;
  for (size_t i = 0; i < kValues; ++i) {
    std::memcpy(work, pb + i * N, N);
    BNMultiply(N, pa + i * N, work, high);
    if (!Same<N>(work, U(nb[i] * na[i]))) return state.SkipWithError("the Bin and the machine disagree");
  }
  BenchRatio(
      state, kValues,
      [&](size_t i) {
        std::memcpy(work, pb + i * N, N);
        benchmark::DoNotOptimize(BNMultiply(N, pa + i * N, work, high));
        benchmark::DoNotOptimize(work);
      },
      [&](size_t i) {
        native = nb[i];
        native *= na[i];
        benchmark::DoNotOptimize(native);
      });
}

// Signed, truncating toward zero; the remainder of the magnitudes, as the
// Bin gives it, is |a| - |q x b|.
template <int32_t N, class T> void BM_DivMod(benchmark::State &state) {
  const BinTable a = operands(N, N, 3), b = operands(N, N / 2, 4);
  const auto na = asIntegers<T>(a), nb = asIntegers<T>(b);
  const uint8_t *pa = a.bytes.data(), *pb = b.bytes.data();
  uint8_t work[N], rem[N], scratch[N];
  T quotient, remainder;
  for (size_t i = 0; i < kValues; ++i) {
    std::memcpy(work, pa + i * N, N);
    BNDivMod(N, pb + i * N, work, rem, scratch);
    const T q = na[i] / nb[i], r = na[i] - q * nb[i];
    if (!Same<N>(work, q) || !Same<N>(rem, r < 0 ? T(-r) : r))
      return state.SkipWithError("the Bin and the machine disagree");
  }
  BenchRatio(
      state, kValues,
      [&](size_t i) {
        std::memcpy(work, pa + i * N, N);
        benchmark::DoNotOptimize(BNDivMod(N, pb + i * N, work, rem, scratch));
        benchmark::DoNotOptimize(work);
        benchmark::DoNotOptimize(rem);
      },
      [&](size_t i) {
        quotient = na[i] / nb[i];
        remainder = na[i] - quotient * nb[i];
        benchmark::DoNotOptimize(quotient);
        benchmark::DoNotOptimize(remainder);
      });
}

template <int32_t N, class T> void BM_Compare(benchmark::State &state) {
  const BinTable a = operands(N, N, 5), b = operands(N, N, 6);
  const auto na = asIntegers<T>(a), nb = asIntegers<T>(b);
  const uint8_t *pa = a.bytes.data(), *pb = b.bytes.data();
  auto native = [&](size_t i) { return int32_t(na[i] > nb[i]) - int32_t(na[i] < nb[i]); };
  for (size_t i = 0; i < kValues && N == int32_t(sizeof(T)); ++i)
    if (BNCompare(N, pa + i * N, pb + i * N, nullptr) != native(i))
      return state.SkipWithError("the Bin and the machine disagree");
  BenchRatio(
      state, kValues, [&](size_t i) { benchmark::DoNotOptimize(BNCompare(N, pa + i * N, pb + i * N, nullptr)); },
      [&](size_t i) { benchmark::DoNotOptimize(native(i)); });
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
  BenchRatio(
      state, kValues,
      [&](size_t i) {
        benchmark::DoNotOptimize(BNToText(8, t.bins.at(i), buffer, int32_t(sizeof buffer), nullptr));
        benchmark::DoNotOptimize(buffer);
      },
      [&](size_t i) {
        benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(t.values[i])));
        benchmark::DoNotOptimize(buffer);
      });
}

void BM_BNFromText(benchmark::State &state) {
  const Integers &t = integers();
  uint8_t value[8];
  BenchRatio(
      state, kValues,
      [&](size_t i) {
        benchmark::DoNotOptimize(BNFromText(8, t.texts[i].data(), int32_t(t.texts[i].size()), value, nullptr));
        benchmark::DoNotOptimize(value);
      },
      [&](size_t i) { benchmark::DoNotOptimize(std::strtoll(t.texts[i].c_str(), nullptr, 10)); });
}

} // namespace

// (Bin width, the machine's integer it is measured beside)
BENCHMARK_TEMPLATE(BM_Add, 8, uint64_t);
BENCHMARK_TEMPLATE(BM_Add, 16, unsigned __int128);
BENCHMARK_TEMPLATE(BM_Add, 24, unsigned __int128);
BENCHMARK_TEMPLATE(BM_Subtract, 8, uint64_t);
BENCHMARK_TEMPLATE(BM_Subtract, 16, unsigned __int128);
BENCHMARK_TEMPLATE(BM_Multiply, 8, uint64_t);
BENCHMARK_TEMPLATE(BM_Multiply, 16, unsigned __int128);
BENCHMARK_TEMPLATE(BM_Multiply, 24, unsigned __int128);
BENCHMARK_TEMPLATE(BM_DivMod, 8, int64_t);
BENCHMARK_TEMPLATE(BM_DivMod, 16, __int128);
BENCHMARK_TEMPLATE(BM_DivMod, 24, __int128);
BENCHMARK_TEMPLATE(BM_Compare, 8, int64_t);
BENCHMARK_TEMPLATE(BM_Compare, 16, __int128);
BENCHMARK(BM_BNToText);
BENCHMARK(BM_BNFromText);
