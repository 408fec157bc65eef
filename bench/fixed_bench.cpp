// Fixed-point decimals beside the machine's own arithmetic, each benchmark
// timing both sides in the same run and reporting ours_ns, ref_ns and their
// ratio (see ratio.h).
//
// Arithmetic: add, subtract, multiply, divide and compare of 8-, 16- and
// 24-byte Fixed against the same scaled-integer arithmetic on __int128: the
// same operands (a signed value and a scale), the same choice of result
// scale (the larger of the two), the same rescale by powers of ten and the
// same rounding rule (half up on the magnitude, so away from zero on a
// tie). The reference divides once per quotient and takes the remainder
// from it, as the package does. Each side copies its second operand out of
// the table before the operation writes over it, and nothing else.
// Operand sets (the second argument):
//   0  magnitudes of 1 to 16 digits at 8 bytes, 1 to 26 at 16 and 24 bytes
//      (18 for products), scales 0..6, both signs. The 24-byte Fixed hold
//      the same values as the 16-byte ones and show the wide path.
//   1  16 bytes only: full-width magnitudes of 14 bytes (the top byte never
//      0), mixed signs, scales 0..4, for sums, differences and comparisons:
//      the widest operands whose sums at the common scale __int128 still
//      holds exactly.
//   2  16 bytes only: the same full-width magnitudes at any scale 0..15.
//      Raised to the common scale they often pass 128 bits: the reference
//      then wraps as the machine does (its result is wrong, its time is
//      that of the same instructions), and the check before timing covers
//      only the pairs it holds exactly, about half of them. The package
//      gives the exact result, cut to the field, on every pair.
//
// Text: DECToText and DECFromText of 8-byte amounts with two decimals
// against snprintf("%lld") and strtoll of the same amounts in cents.
//
// Before timing, every benchmark checks once that both sides agree on every
// value of its table, and stops with an error when they do not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "bench/value_cycle.h"
#include "toolkit/foundation/fixed.h"

namespace {

typedef unsigned __int128 U128;

// The room for one Fixed of any width measured in the tables.
constexpr size_t kRoom = 24;

constexpr int32_t kSelector = DEC_SCALE_LARGER;
constexpr int32_t kMode = DEC_ROUND_HALF_UP;
volatile int32_t gSelector = kSelector, gMode = kMode;

// A decimal of the reference: value / 10^scale.
struct Scaled {
  __int128 value;
  int32_t scale;
};

constexpr std::array<__int128, 39> MakePowers() {
  std::array<__int128, 39> p{};
  U128 x = 1;
  for (size_t k = 0; k < p.size(); ++k, x *= 10)
    p[k] = __int128(x);
  return p;
}
constexpr auto kPow = MakePowers();

int32_t ResultScale(int32_t a, int32_t b, int32_t selector) {
  switch (selector) {
  case DEC_SCALE_FIRST: return a;
  case DEC_SCALE_SECOND: return b;
  case DEC_SCALE_LARGER: return std::max(a, b);
  case DEC_SCALE_SMALLER: return std::min(a, b);
  default: return selector;
  }
}

// q = the quotient and rem its remainder (both truncated toward zero, rem
// with the dividend's sign), moved one away from zero when the rounding
// mode says so.
__int128 RoundQuotient(__int128 q, __int128 rem, __int128 den, int32_t mode) {
  const U128 r = rem < 0 ? -U128(rem) : U128(rem), d = den < 0 ? -U128(den) : U128(den);
  const bool up = mode == DEC_ROUND_UP ? r != 0 : mode == DEC_ROUND_HALF_UP && r >= d - r;
  if (!up) return q;
  return (rem < 0) != (den < 0) ? q - 1 : q + 1;
}

// x x y and x + y as the machine forms them, modulo 2^128 when they do not
// fit (only the full-width operands at any scale get there; see FitsInt128).
__int128 Times(__int128 x, __int128 y) { return __int128(U128(x) * U128(y)); }
__int128 Plus(__int128 x, __int128 y) { return __int128(U128(x) + U128(y)); }

__int128 Rescale(__int128 v, int32_t from, int32_t to, int32_t mode) {
  if (to > from) return Times(v, kPow[size_t(to - from)]);
  if (to == from) return v;
  const __int128 p = kPow[size_t(from - to)], q = v / p;
  return RoundQuotient(q, v - q * p, p, mode);
}

// Each reference operation is one call, as each of the package's is.
[[gnu::noinline]] void RefAdd(int32_t selector, int32_t mode, const Scaled &a, Scaled &b) {
  const int32_t s = std::max(a.scale, b.scale), r = ResultScale(a.scale, b.scale, selector);
  const __int128 sum = Plus(Times(b.value, kPow[size_t(s - b.scale)]), Times(a.value, kPow[size_t(s - a.scale)]));
  b = {Rescale(sum, s, r, mode), r};
}

[[gnu::noinline]] void RefSubtract(int32_t selector, int32_t mode, const Scaled &a, Scaled &b) {
  const int32_t s = std::max(a.scale, b.scale), r = ResultScale(a.scale, b.scale, selector);
  const __int128 difference =
      Plus(Times(b.value, kPow[size_t(s - b.scale)]), Times(-a.value, kPow[size_t(s - a.scale)]));
  b = {Rescale(difference, s, r, mode), r};
}

[[gnu::noinline]] void RefMultiply(int32_t selector, int32_t mode, const Scaled &a, Scaled &b) {
  const int32_t r = ResultScale(a.scale, b.scale, selector);
  b = {Rescale(a.value * b.value, a.scale + b.scale, r, mode), r};
}

// b / a at scale r = b x 10^e / a, or b / (a x 10^-e), e = r + sa - sb.
[[gnu::noinline]] void RefDivide(int32_t selector, int32_t mode, const Scaled &a, Scaled &b) {
  const int32_t r = ResultScale(a.scale, b.scale, selector), e = r + a.scale - b.scale;
  const __int128 num = e >= 0 ? b.value * kPow[size_t(e)] : b.value;
  const __int128 den = e >= 0 ? a.value : a.value * kPow[size_t(-e)];
  const __int128 q = num / den;
  b = {RoundQuotient(q, num - q * den, den, mode), r};
}

[[gnu::noinline]] int32_t RefCompare(const Scaled &a, const Scaled &b) {
  const int32_t s = std::max(a.scale, b.scale);
  const __int128 x = Times(a.value, kPow[size_t(s - a.scale)]), y = Times(b.value, kPow[size_t(s - b.scale)]);
  return (x > y) - (x < y);
}

// Whether both operands raised to their common scale, and their sum and
// difference, fit a signed 128-bit number: where the reference's sums and
// comparisons are exact.
bool FitsInt128(const Scaled &a, const Scaled &b) {
  const int32_t s = std::max(a.scale, b.scale);
  __int128 x, y, z;
  return !__builtin_mul_overflow(a.value, kPow[size_t(s - a.scale)], &x) &&
         !__builtin_mul_overflow(b.value, kPow[size_t(s - b.scale)], &y) && !__builtin_add_overflow(x, y, &z) &&
         !__builtin_sub_overflow(y, x, &z);
}

// The Fixed of n bytes that holds a reference value.
std::array<uint8_t, kRoom> FixedOf(int32_t n, const Scaled &v) {
  std::array<uint8_t, kRoom> f{};
  U128 mag = v.value < 0 ? -U128(v.value) : U128(v.value);
  f[0] = uint8_t((v.value < 0 ? 0x80 : 0) | v.scale);
  for (int32_t i = 1; i < n; ++i, mag >>= 8)
    f[size_t(i)] = uint8_t(mag);
  return f;
}

// Operand pairs of width n: magnitudes of 1 to `digits` digits, scales
// 0..maxScale, both signs, never zero (they serve as divisors).
struct Pairs {
  int32_t n = 0;
  std::vector<std::array<uint8_t, kRoom>> fixedA, fixedB;
  std::vector<Scaled> refA, refB;
};

// digits 0: a magnitude of exactly 14 bytes.
Scaled RandomScaled(std::mt19937_64 &rng, int32_t digits, int32_t maxScale) {
  U128 mag;
  if (digits == 0) {
    mag = (U128(rng()) << 64 | rng()) >> 16 | U128(1) << 111;
  } else {
    const int32_t length = 1 + int32_t(rng() % uint64_t(digits));
    mag = (U128(rng()) << 64 | rng()) % U128(kPow[size_t(length)]);
  }
  if (mag == 0) mag = 1;
  const __int128 value = rng() % 2 ? -__int128(mag) : __int128(mag);
  return {value, int32_t(rng() % uint64_t(maxScale + 1))};
}

Pairs MakePairs(int32_t n, int32_t digits, int32_t maxScale, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Pairs p;
  p.n = n;
  for (size_t i = 0; i < kBenchValues; ++i) {
    p.refA.push_back(RandomScaled(rng, digits, maxScale));
    p.refB.push_back(RandomScaled(rng, digits, maxScale));
    p.fixedA.push_back(FixedOf(n, p.refA.back()));
    p.fixedB.push_back(FixedOf(n, p.refB.back()));
  }
  return p;
}

// Up to 6 decimals. Sums, differences, quotients and comparisons: 8 bytes
// hold up to 16 digits, 16 bytes up to 26 here, so that every operand
// raised to the other's scale and every dividend raised for the quotient
// (by up to 10^12) stays inside __int128. Products: up to 16 digits a
// factor at 8 bytes, 18 at 16 bytes, so that they fit too.
// At 24 bytes the same values as at 16 take the wide path.
// Full width: 14-byte magnitudes (below 2^112) raised by up to 10^4 stay
// below 2^126, and so do their sums.
// At any scale, they pass what __int128 holds for about half the pairs.
const Pairs &PairsFor(int32_t n, int32_t set, bool forProducts) {
  static const Pairs p8 = MakePairs(8, 16, 6, 81), p16 = MakePairs(16, 26, 6, 161), p24 = MakePairs(24, 26, 6, 161);
  static const Pairs m8 = MakePairs(8, 16, 6, 82), m16 = MakePairs(16, 18, 6, 162), m24 = MakePairs(24, 18, 6, 162);
  static const Pairs f16 = MakePairs(16, 0, 4, 163), a16 = MakePairs(16, 0, 15, 164);
  if (set == 1) return f16;
  if (set == 2) return a16;
  if (n == 8) return forProducts ? m8 : p8;
  if (n == 16) return forProducts ? m16 : p16;
  return forProducts ? m24 : p24;
}

typedef ErrorCode (*FixedOp)(int32_t n, int32_t selector, int32_t mode, const void *a, void *b);
typedef void (*RefOp)(int32_t selector, int32_t mode, const Scaled &a, Scaled &b);

// Whether the package and the reference give the same bytes on every pair.
bool SidesAgree(const Pairs &p, FixedOp fixedOp, RefOp refOp) {
  for (size_t i = 0; i < kBenchValues; ++i) {
    if (!FitsInt128(p.refA[i], p.refB[i])) continue;
    std::array<uint8_t, kRoom> work = p.fixedB[i];
    Scaled ref = p.refB[i];
    if (fixedOp(p.n, kSelector, kMode, p.fixedA[i].data(), work.data()) != NV3_OK) return false;
    refOp(kSelector, kMode, p.refA[i], ref);
    if (work != FixedOf(p.n, ref)) return false;
  }
  return true;
}

template <FixedOp fixedOp, RefOp refOp> void Arithmetic(benchmark::State &state, bool product) {
  const Pairs &p = PairsFor(int32_t(state.range(0)), int32_t(state.range(1)), product);
  if (!SidesAgree(p, fixedOp, refOp)) {
    state.SkipWithError("the package and the reference disagree");
    return;
  }
  // Read through volatile, so that neither side may fold them in. (GCC 12
  // loses a value passed through benchmark::DoNotOptimize when a lambda
  // then takes its address.)
  const int32_t selector = gSelector, mode = gMode, n = p.n;
  std::array<uint8_t, kRoom> work;
  Scaled ref;
  BenchRatio(
      state, kBenchValues,
      [&](size_t i) {
        work = p.fixedB[i];
        fixedOp(n, selector, mode, p.fixedA[i].data(), work.data());
        benchmark::DoNotOptimize(work);
      },
      [&](size_t i) {
        ref = p.refB[i];
        refOp(selector, mode, p.refA[i], ref);
        benchmark::DoNotOptimize(ref);
      });
}

void BM_DECAdd(benchmark::State &state) { Arithmetic<DECAdd, RefAdd>(state, false); }
void BM_DECSubtract(benchmark::State &state) { Arithmetic<DECSubtract, RefSubtract>(state, false); }
void BM_DECMultiply(benchmark::State &state) { Arithmetic<DECMultiply, RefMultiply>(state, true); }
void BM_DECDivide(benchmark::State &state) { Arithmetic<DECDivide, RefDivide>(state, false); }

bool CompareAgrees(const Pairs &p) {
  for (size_t i = 0; i < kBenchValues; ++i)
    if (FitsInt128(p.refA[i], p.refB[i]) &&
        DECCompare(p.n, p.fixedA[i].data(), p.fixedB[i].data()) != RefCompare(p.refA[i], p.refB[i]))
      return false;
  return true;
}

void BM_DECCompare(benchmark::State &state) {
  const Pairs &p = PairsFor(int32_t(state.range(0)), int32_t(state.range(1)), false);
  if (!CompareAgrees(p)) {
    state.SkipWithError("the package and the reference disagree");
    return;
  }
  const int32_t n = p.n;
  BenchRatio(
      state, kBenchValues,
      [&](size_t i) { benchmark::DoNotOptimize(DECCompare(n, p.fixedA[i].data(), p.fixedB[i].data())); },
      [&](size_t i) { benchmark::DoNotOptimize(RefCompare(p.refA[i], p.refB[i])); });
}

// 8-byte amounts with two decimals, up to about 10^12, of every length, and
// their texts: the Fixed's with the decimal separator, the plain integer's
// of the same digits in cents.
struct Amounts {
  std::vector<std::array<uint8_t, 8>> fixed;
  std::vector<long long> cents;
  std::vector<std::string> fixedText, plainText;
};

const Amounts &AmountsTable() {
  static const Amounts a = [] {
    Amounts m;
    std::mt19937_64 rng(6);
    for (size_t i = 0; i < kBenchValues; ++i) {
      const long long cents = (long long)(rng() % uint64_t(kPow[size_t(1 + rng() % 14)])) * (rng() % 2 ? 1 : -1);
      std::array<uint8_t, 8> f{};
      const auto full = FixedOf(8, {cents, 2});
      std::copy(full.begin(), full.begin() + 8, f.begin());
      char buffer[32];
      DECToText(8, f.data(), buffer, int32_t(sizeof buffer));
      m.fixed.push_back(f);
      m.fixedText.push_back(buffer);
      std::snprintf(buffer, sizeof buffer, "%lld", cents);
      m.plainText.push_back(buffer);
      m.cents.push_back(cents);
    }
    return m;
  }();
  return a;
}

// Whether each Fixed text reads back to its Fixed and each plain text to its cents.
bool TextsAgree(const Amounts &a) {
  for (size_t i = 0; i < kBenchValues; ++i) {
    uint8_t f[8];
    if (DECFromText(8, 2, DEC_ROUND_HALF_UP, a.fixedText[i].data(), int32_t(a.fixedText[i].size()), f) != NV3_OK ||
        std::memcmp(f, a.fixed[i].data(), 8) != 0)
      return false;
    if (std::strtoll(a.plainText[i].c_str(), nullptr, 10) != a.cents[i]) return false;
    std::string digits = a.fixedText[i];
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    if (std::strtoll(digits.c_str(), nullptr, 10) != a.cents[i]) return false;
  }
  return true;
}

void BM_DECToText(benchmark::State &state) {
  const Amounts &a = AmountsTable();
  if (!TextsAgree(a)) {
    state.SkipWithError("the texts do not hold the amounts");
    return;
  }
  char buffer[32];
  BenchRatio(
      state, kBenchValues,
      [&](size_t i) {
        benchmark::DoNotOptimize(DECToText(8, a.fixed[i].data(), buffer, int32_t(sizeof buffer)));
        benchmark::ClobberMemory();
      },
      [&](size_t i) {
        benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%lld", a.cents[i]));
        benchmark::ClobberMemory();
      });
}

void BM_DECFromText(benchmark::State &state) {
  const Amounts &a = AmountsTable();
  if (!TextsAgree(a)) {
    state.SkipWithError("the texts do not hold the amounts");
    return;
  }
  uint8_t f[8];
  BenchRatio(
      state, kBenchValues,
      [&](size_t i) {
        DECFromText(8, 2, DEC_ROUND_HALF_UP, a.fixedText[i].data(), int32_t(a.fixedText[i].size()), f);
        benchmark::DoNotOptimize(f);
      },
      [&](size_t i) { benchmark::DoNotOptimize(std::strtoll(a.plainText[i].c_str(), nullptr, 10)); });
}

} // namespace

// (width, operand set): see the top of the file.
BENCHMARK(BM_DECAdd)->Args({8, 0})->Args({16, 0})->Args({16, 1})->Args({16, 2})->Args({24, 0});
BENCHMARK(BM_DECSubtract)->Args({8, 0})->Args({16, 0})->Args({16, 1})->Args({16, 2})->Args({24, 0});
BENCHMARK(BM_DECMultiply)->Args({8, 0})->Args({16, 0})->Args({24, 0});
BENCHMARK(BM_DECDivide)->Args({8, 0})->Args({16, 0})->Args({24, 0});
BENCHMARK(BM_DECCompare)->Args({8, 0})->Args({16, 0})->Args({16, 1})->Args({16, 2})->Args({24, 0});
BENCHMARK(BM_DECToText);
BENCHMARK(BM_DECFromText);
