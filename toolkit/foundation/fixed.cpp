#include "toolkit/foundation/fixed.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/byte_io.h"
#include "toolkit/foundation/format.h"

// Two paths serve the arithmetic. A Fixed of up to 16 bytes has a magnitude
// of at most 120 bits: it is loaded into an unsigned 128-bit integer,
// rescaled through a table of powers of ten, and every step that could pass
// 128 bits is checked; when a check fires the operation starts again on the
// wide path. The wide path works on little-endian two's complement working
// values through the Bin package, each operation at the width that keeps its
// intermediate results exact for its operands' width. Both paths compute the
// exact result, round it once to the result's scale and cut its magnitude to
// the n-1 bytes of the Fixed, so they agree to the byte.

typedef uint8_t Byte;
typedef unsigned __int128 U128;

// The widest working value: two magnitudes of 23 bytes multiply to 46
// bytes, and a 23-byte dividend raised by 10^30 needs 36.
constexpr int32_t W = DEC_WORK_SIZE;

// The widest Fixed that the 128-bit path takes.
constexpr int32_t kFastWidth = 16;

constexpr int32_t kPowerBytes = 14;
constexpr int32_t kPowerCount = 34;

// 10^k for k = 0..33, 14 bytes each, little-endian: the wide path's powers.
static constexpr std::array<std::array<Byte, kPowerBytes>, kPowerCount> MakePowers() {
  std::array<std::array<Byte, kPowerBytes>, kPowerCount> table{};
  U128 p = 1;
  for (int32_t k = 0; k < kPowerCount; ++k) {
    for (int32_t i = 0; i < kPowerBytes; ++i)
      table[size_t(k)][size_t(i)] = Byte(p >> (8 * i));
    p *= 10;
  }
  return table;
}
static constexpr auto kPowers = MakePowers();

// 10^k for k = 0..38: every power that fits 128 bits.
static constexpr std::array<U128, 39> MakePowers128() {
  std::array<U128, 39> table{};
  U128 p = 1;
  for (size_t k = 0; k < table.size(); ++k, p *= 10)
    table[k] = p;
  return table;
}
static constexpr auto kPow128 = MakePowers128();

constexpr uint64_t kTen19 = 10000000000000000000ull; // the largest power of ten in 64 bits

// Dividing a working value by 10^d for any d from here on leaves 0 with a
// first dropped digit of 0 (2^(8 x 48) < 10^116), so longer drops are cut to this.
constexpr int64_t kLongestDrop = 120;

static Byte *BytesOf(void *p) { return static_cast<Byte *>(p); }
static const Byte *BytesOf(const void *p) { return static_cast<const Byte *>(p); }

static bool ValidWidth(int32_t n) { return n >= 1 && n <= DEC_MAX_WIDTH; }
static bool ValidScale(int32_t scale) { return scale >= 0 && scale <= DEC_MAX_SCALE; }
static int32_t ScaleOf(const Byte *v) { return v[0] & 15; }
static bool SignBit(const Byte *v) { return (v[0] & 0x80) != 0; }
static int32_t Larger(int32_t a, int32_t b) { return a > b ? a : b; }

static bool ZeroMagnitude(int32_t n, const Byte *v) {
  for (int32_t i = 1; i < n; ++i)
    if (v[i] != 0) return false;
  return true;
}

static char DecimalSeparator() {
  int32_t c = ',';
  FMTGetSetting(FMT_SEL_DECP, &c);
  return char(c);
}

static bool ValidOperands(int32_t n, int32_t selector, const void *a, const void *b) {
  return ValidWidth(n) && selector >= DEC_SCALE_SMALLER && selector <= DEC_MAX_SCALE && a != nullptr && b != nullptr;
}

// ---- The 128-bit path ----------------------------------------------------
//
// Signs are applied without branches (random signs would defeat the
// processor's guesses), and magnitudes are kept below 2^126, so that a sum or
// difference of two of them is a plain signed 128-bit operation.

// Fixed bytes are little-endian. On a little-endian machine a plain 8-byte
// copy reads and writes them as BIOGetLE64 and BIOPutLE64 do, in one
// instruction and without the byte-wise temporaries that stall the loads
// following them.
static inline uint64_t Get64(const Byte *p) {
  if constexpr (std::endian::native != std::endian::little) return BIOGetLE64(p);
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

static inline void Put64(Byte *p, uint64_t x) {
  if constexpr (std::endian::native != std::endian::little)
    BIOPutLE64(p, x);
  else
    std::memcpy(p, &x, sizeof x);
}

// The magnitude of an N-byte Fixed (N up to 16). From 8 bytes on, the
// Fixed is read whole in two 8-byte loads at its start and its end (they
// overlap below 16 bytes, on equal bytes); the loads fall on the halves of
// a 16-byte copy that may just have been made. Below 8, through a padded copy.
template <int32_t N> static inline U128 LoadMagnitude128(const Byte *v) {
  if constexpr (N == 8) {
    return Get64(v) >> 8;
  } else if constexpr (N > 8) {
    return (U128(Get64(v + N - 8)) << (8 * (N - 8)) | Get64(v)) >> 8;
  } else {
    Byte bytes[8] = {};
    std::memcpy(bytes, v + 1, size_t(N - 1));
    return Get64(bytes);
  }
}

// Stores sign, scale and the magnitude cut to N-1 bytes; the sign only on a
// magnitude that is not 0 before the cut.
template <int32_t N> static inline void Store128(U128 m, bool minus, int32_t scale, Byte *v) {
  const U128 whole = m << 8 | uint64_t((minus && m != 0 ? 0x80 : 0) | scale);
  if constexpr (N >= 8) {
    Put64(v, uint64_t(whole));
    if constexpr (N > 8) Put64(v + N - 8, uint64_t(whole >> (8 * (N - 8))));
  } else {
    Byte bytes[8];
    Put64(bytes, uint64_t(whole));
    std::memcpy(v, bytes, size_t(N));
  }
}

// x or -x, as `minus` says.
static inline U128 WithSign(U128 x, bool minus) {
  const U128 mask = -U128(minus);
  return (x ^ mask) - mask;
}

// *out = x x p; true when the exact product reaches 2^126.
static inline bool MultiplyPasses126(U128 x, uint64_t p, U128 *out) {
  const U128 low = U128(uint64_t(x)) * p, high = U128(uint64_t(x >> 64)) * p;
  const U128 middle = (low >> 64) + uint64_t(high);
  *out = middle << 64 | uint64_t(low);
  return ((high >> 64) | (middle >> 62)) != 0;
}

// Whether a quotient whose division left `rem` (below `divisor`) rounds away
// from zero under the mode.
static inline bool RoundsUp128(U128 rem, U128 divisor, int32_t mode) {
  if (mode == DEC_ROUND_UP) return rem != 0;
  return mode == DEC_ROUND_HALF_UP && rem >= divisor - rem;
}

// m = m / p rounded by the mode.
static inline U128 DivideRounded128(U128 m, U128 p, int32_t mode) {
  const U128 q = m / p;
  return q + (RoundsUp128(m - q * p, p, mode) ? 1 : 0);
}

// m = m brought from scale `from` to `to` (raised by at most 10^15,
// lowered by at most 10^38), the rounding mode applied to what is dropped.
// false when the result reaches 2^126.
static inline bool Rescale128(U128 &m, int32_t from, int32_t to, int32_t mode) {
  if (to > from) return !MultiplyPasses126(m, uint64_t(kPow128[size_t(to - from)]), &m);
  if (to < from) m = DivideRounded128(m, kPow128[size_t(from - to)], mode);
  return true;
}

// Magnitudes of up to 8 bytes raised by up to 10^15 stay below 2^114.
template <int32_t N> constexpr bool kCannotPass = N <= 9;

template <int32_t N>
static bool AddOrSubtract128(int32_t selector, int32_t mode, const Byte *a, Byte *b, bool subtract) {
  const int32_t sa = ScaleOf(a), sb = ScaleOf(b), s = Larger(sa, sb);
  U128 x, y;
  const bool passes = MultiplyPasses126(LoadMagnitude128<N>(a), uint64_t(kPow128[size_t(s - sa)]), &x) |
                      MultiplyPasses126(LoadMagnitude128<N>(b), uint64_t(kPow128[size_t(s - sb)]), &y);
  if (!kCannotPass<N> && passes) return false;
  // b - a = b + (-a); both below 2^126, so the sum cannot wrap.
  const U128 sum = WithSign(y, SignBit(b)) + WithSign(x, SignBit(a) != subtract);
  const bool minus = __int128(sum) < 0;
  U128 m = WithSign(sum, minus);
  const int32_t r = DECResultScale(sa, sb, selector);
  if (!Rescale128(m, s, r, mode)) return false;
  Store128<N>(m, minus, r, b);
  return true;
}

template <int32_t N> static bool Multiply128(int32_t selector, int32_t mode, const Byte *a, Byte *b) {
  const int32_t sa = ScaleOf(a), sb = ScaleOf(b);
  const U128 x = LoadMagnitude128<N>(a), y = LoadMagnitude128<N>(b);
  U128 m;
  if constexpr (N <= 9)
    m = U128(uint64_t(x)) * uint64_t(y); // 64 x 64 bits: never more than 128
  else if (__builtin_mul_overflow(x, y, &m))
    return false;
  const int32_t r = DECResultScale(sa, sb, selector);
  if (!Rescale128(m, sa + sb, r, mode)) return false;
  Store128<N>(m, SignBit(a) != SignBit(b), r, b);
  return true;
}

// b / a at scale r = (|b| x 10^e) / |a|, or |b| / (|a| x 10^-e), with
// e = r + sa - sb, formed in one division so that the rounding sees the
// whole remainder. The divisor is not 0.
template <int32_t N> static bool Divide128(int32_t selector, int32_t mode, const Byte *a, Byte *b) {
  const int32_t sa = ScaleOf(a), sb = ScaleOf(b);
  const int32_t r = DECResultScale(sa, sb, selector), e = r + sa - sb;
  U128 num = LoadMagnitude128<N>(b), den = LoadMagnitude128<N>(a);
  U128 &raised = e >= 0 ? num : den;
  const int32_t k = e >= 0 ? e : -e;
  if (k <= 19 ? MultiplyPasses126(raised, uint64_t(kPow128[size_t(k)]), &raised)
              : __builtin_mul_overflow(raised, kPow128[size_t(k)], &raised))
    return false;
  Store128<N>(DivideRounded128(num, den, mode), SignBit(a) != SignBit(b), r, b);
  return true;
}

// Compare128's answer when a magnitude at the common scale reaches 2^126.
constexpr int32_t kNoOrder = 2;

// The order of a and b: -1, 0 or 1, or kNoOrder.
template <int32_t N> static int32_t Compare128(const Byte *a, const Byte *b) {
  const int32_t sa = ScaleOf(a), sb = ScaleOf(b), s = Larger(sa, sb);
  U128 x, y;
  const bool passes = MultiplyPasses126(LoadMagnitude128<N>(a), uint64_t(kPow128[size_t(s - sa)]), &x) |
                      MultiplyPasses126(LoadMagnitude128<N>(b), uint64_t(kPow128[size_t(s - sb)]), &y);
  if (!kCannotPass<N> && passes) return kNoOrder;
  const __int128 sx = __int128(WithSign(x, SignBit(a))), sy = __int128(WithSign(y, SignBit(b))); // -0 is 0
  return (sx > sy) - (sx < sy);
}

template <int32_t N> struct PickAdd {
  static bool Run(int32_t selector, int32_t mode, const Byte *a, Byte *b) {
    return AddOrSubtract128<N>(selector, mode, a, b, false);
  }
};
template <int32_t N> struct PickSubtract {
  static bool Run(int32_t selector, int32_t mode, const Byte *a, Byte *b) {
    return AddOrSubtract128<N>(selector, mode, a, b, true);
  }
};
template <int32_t N> struct PickMultiply {
  static bool Run(int32_t selector, int32_t mode, const Byte *a, Byte *b) {
    return Multiply128<N>(selector, mode, a, b);
  }
};
template <int32_t N> struct PickDivide {
  static bool Run(int32_t selector, int32_t mode, const Byte *a, Byte *b) { return Divide128<N>(selector, mode, a, b); }
};
template <int32_t N> struct PickCompare {
  static int32_t Run(const Byte *a, const Byte *b) { return Compare128<N>(a, b); }
};

// One entry per width 0..16 (0 unused), so that every load and store has a
// length known when it is compiled.
template <template <int32_t> class Pick, size_t... I> static constexpr auto TableOf(std::index_sequence<I...>) {
  return std::array{&Pick<int32_t(I == 0 ? 1 : I)>::Run...};
}

// Runs the 128-bit form of an operation at width n, or answers `declined`
// for a width above the path's. The record widths 8 and 16 are called by
// name, so that they are compiled into the caller; the others go through a
// table.
template <template <int32_t> class Pick, class Result, class... Args>
static inline Result Fast128(int32_t n, Result declined, Args... args) {
  if (n == 8) return Pick<8>::Run(args...);
  if (n == 16) return Pick<16>::Run(args...);
  if (n > kFastWidth) return declined;
  static constexpr auto kTable = TableOf<Pick>(std::make_index_sequence<kFastWidth + 1>{});
  return kTable[size_t(n)](args...);
}

// ---- The wide path -------------------------------------------------------

// A working width in whole 8-byte steps, at least `bytes`.
static int32_t WorkWidth(int32_t bytes) {
  const int32_t w = (bytes + 7) / 8 * 8;
  return w < W ? w : W;
}

// Widths that keep each operation exact for n-byte operands (magnitudes
// below 2^(8n-8)), with the sign bit free where Bin division reads values
// as signed. Raised by 10^15 (below 2^50), a magnitude stays below
// 2^(8n+42); a sum of two such, or one raised again by 10^15 after a cut
// (where only its low bytes and whether it is 0 count), fits n+8 bytes.
static int32_t AlignedWidth(int32_t n) { return WorkWidth(n + 8); }
// Two magnitudes multiply to below 2^(16n-16).
static int32_t ProductWidth(int32_t n) { return WorkWidth(2 * n); }
// A dividend raised by 10^30 (below 2^100) stays below 2^(8n+92).
static int32_t QuotientWidth(int32_t n) { return WorkWidth(n + 13); }

// p = 10^k cut to `width` bytes.
static void SetPower(Byte *p, int32_t k, int32_t width) {
  std::memset(p, 0, size_t(width));
  std::memcpy(p, kPowers[size_t(k)].data(), size_t(width < kPowerBytes ? width : kPowerBytes));
}

// w = w x 10^d modulo 2^(8 x width), for width up to W and d >= 0.
static void MultiplyByPower(Byte *w, int64_t d, int32_t width) {
  if (d >= 8 * int64_t(width)) { // 10^d = 2^d x 5^d: nothing is left modulo 2^(8 x width)
    std::memset(w, 0, size_t(width));
    return;
  }
  Byte p[W], high[W];
  while (d > 0) {
    int32_t k = d > kPowerCount - 1 ? kPowerCount - 1 : int32_t(d);
    SetPower(p, k, width);
    BNMultiply(width, p, w, high);
    d -= k;
  }
}

static void AddOne(Byte *w, int32_t width) {
  Byte one[W];
  BNFromLong(width, 1, one);
  BNAdd(width, one, w);
}

// Whether a quotient whose division left `rem` of `divisor` rounds away from
// zero under the mode. `rem` is below `divisor`, whose top bit is clear.
static bool RoundsUp(const Byte *rem, const Byte *divisor, int32_t mode, int32_t width) {
  if (mode == DEC_ROUND_UP) return BNSign(width, rem) != 0;
  if (mode != DEC_ROUND_HALF_UP) return false;
  Byte twice[W];
  std::memcpy(twice, rem, size_t(width));
  BNAdd(width, rem, twice);
  return BNCompare(width, twice, divisor, nullptr) >= 0;
}

// w = w / 10^d for a magnitude, rounded by the mode. The divisions go nine
// digits at a time; half up keeps the last digit apart.
static void DivideByPower(Byte *w, int64_t d, int32_t mode, int32_t width) {
  if (d > kLongestDrop) d = kLongestDrop;
  bool dropped = false;
  Byte divisor[W], rem[W], scratch[W];
  for (int64_t left = mode == DEC_ROUND_HALF_UP ? d - 1 : d; left > 0;) {
    int32_t k = left > 9 ? 9 : int32_t(left);
    SetPower(divisor, k, width);
    BNDivMod(width, divisor, w, rem, scratch);
    dropped = dropped || BNSign(width, rem) != 0;
    left -= k;
  }
  bool up = mode == DEC_ROUND_UP && dropped;
  if (mode == DEC_ROUND_HALF_UP) up = BNDivTen(width, w) >= 5;
  if (up) AddOne(w, width);
}

// Brings a magnitude from scale `from` to scale `to`.
static void Rescale(Byte *w, int64_t from, int64_t to, int32_t mode, int32_t width) {
  if (to > from) MultiplyByPower(w, to - from, width);
  if (to < from) DivideByPower(w, from - to, mode, width);
}

// w = the magnitude of v at scale `scale` (not below v's own), as a working value.
static void LoadMagnitude(int32_t n, const Byte *v, int32_t scale, Byte *w, int32_t width) {
  std::memset(w, 0, size_t(width));
  std::memcpy(w, v + 1, size_t(n - 1));
  MultiplyByPower(w, scale - ScaleOf(v), width);
}

// The same with v's sign.
static void LoadSigned(int32_t n, const Byte *v, int32_t scale, Byte *w, int32_t width) {
  LoadMagnitude(n, v, scale, w, width);
  if (SignBit(v)) BNNegate(width, w);
}

// Stores a magnitude, cut to n-1 bytes, with its sign (none on zero) and scale.
static void Store(const Byte *magnitude, bool minus, int32_t scale, int32_t n, void *v, int32_t width) {
  Byte *out = BytesOf(v);
  out[0] = Byte((minus && BNSign(width, magnitude) != 0 ? 0x80 : 0) | scale);
  std::memcpy(out + 1, magnitude, size_t(n - 1));
}

static void AddOrSubtractWide(int32_t n, int32_t selector, int32_t mode, const Byte *a, Byte *b, bool subtract) {
  const int32_t width = AlignedWidth(n);
  const int32_t sa = ScaleOf(a), sb = ScaleOf(b), s = Larger(sa, sb);
  const int32_t r = DECResultScale(sa, sb, selector);
  Byte x[W], y[W];
  LoadSigned(n, a, s, x, width);
  LoadSigned(n, b, s, y, width);
  if (subtract)
    BNSubtract(width, x, y);
  else
    BNAdd(width, x, y);
  const bool minus = BNAbs(width, y) < 0;
  Rescale(y, s, r, mode, width);
  Store(y, minus, r, n, b, width);
}

static ErrorCode AddOrSubtract(int32_t n, int32_t selector, int32_t mode, const void *a, void *b, bool subtract) {
  if (!ValidOperands(n, selector, a, b)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const bool done = subtract ? Fast128<PickSubtract>(n, false, selector, mode, BytesOf(a), BytesOf(b))
                             : Fast128<PickAdd>(n, false, selector, mode, BytesOf(a), BytesOf(b));
  if (done) return NV3_OK;
  AddOrSubtractWide(n, selector, mode, BytesOf(a), BytesOf(b), subtract);
  return NV3_OK;
}

// ---- Digits ----------------------------------------------------------------

static constexpr char kDigitPairs[] = "00010203040506070809"
                                      "10111213141516171819"
                                      "20212223242526272829"
                                      "30313233343536373839"
                                      "40414243444546474849"
                                      "50515253545556575859"
                                      "60616263646566676869"
                                      "70717273747576777879"
                                      "80818283848586878889"
                                      "90919293949596979899";

// Writes the digits of x so that they end just before `end`, at least
// `least` of them (leading zeros to make them up); returns where they start.
static char *DigitsBefore(char *end, uint64_t x, int32_t least) {
  char *p = end;
  while (x >= 100) {
    const uint64_t pair = x % 100;
    x /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * pair, 2);
  }
  if (x >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * x, 2);
  } else {
    *--p = char('0' + x);
  }
  while (end - p < least)
    *--p = '0';
  return p;
}

// Writes the decimal digits of the n-1 byte magnitude of v so that they end
// just before `end`; returns where they start (one digit at least). The
// magnitude goes in 64-bit limbs, 19 digits split off per division.
static char *MagnitudeDigits(int32_t n, const Byte *v, char *end) {
  Byte bytes[24] = {};
  std::memcpy(bytes, v + 1, size_t(n - 1));
  uint64_t limb[3] = {BIOGetLE64(bytes), BIOGetLE64(bytes + 8), BIOGetLE64(bytes + 16)};
  int32_t top = 2;
  while (top > 0 && limb[top] == 0)
    --top;
  char *p = end;
  while (top > 0) {
    U128 rem = 0;
    for (int32_t i = top; i >= 0; --i) {
      const U128 cur = rem << 64 | limb[i];
      limb[i] = uint64_t(cur / kTen19);
      rem = cur - U128(limb[i]) * kTen19;
    }
    p = DigitsBefore(p, uint64_t(rem), 19);
    if (limb[top] == 0) --top;
  }
  return DigitsBefore(p, limb[0], 1);
}

// A magnitude taken modulo 2^192 in 64-bit limbs: at least the 23 bytes
// of the widest Fixed, and every operation on it agrees with the same one
// on fewer low bytes.
struct Limbs {
  uint64_t w[3] = {};

  // this = this x multiplier + addend.
  void MultiplyAdd(uint64_t multiplier, uint64_t addend) {
    U128 carry = addend;
    for (uint64_t &x : w) {
      const U128 p = U128(x) * multiplier + carry;
      x = uint64_t(p);
      carry = p >> 64;
    }
  }
};

// ---- The package's routines ---------------------------------------------

ErrorCode DECCopy(const void *src, int32_t srclen, void *dst, int32_t dstlen) {
  if (!ValidWidth(srclen) || !ValidWidth(dstlen) || src == nullptr || dst == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Byte head = BytesOf(src)[0];
  FMTCopyUnsigned(BytesOf(src) + 1, srclen - 1, BytesOf(dst) + 1, dstlen - 1);
  BytesOf(dst)[0] = head;
  return NV3_OK;
}

int32_t DECSign(int32_t n, const void *v) {
  if (!ValidWidth(n) || v == nullptr) return 0;
  if (SignBit(BytesOf(v))) return -1;
  return ZeroMagnitude(n, BytesOf(v)) ? 0 : 1;
}

int32_t DECNegate(int32_t n, void *v) {
  if (!ValidWidth(n) || v == nullptr || ZeroMagnitude(n, BytesOf(v))) return 0;
  int32_t before = SignBit(BytesOf(v)) ? -1 : 1;
  BytesOf(v)[0] ^= 0x80;
  return before;
}

int32_t DECCompare(int32_t n, const void *a, const void *b) {
  if (!ValidWidth(n) || a == nullptr || b == nullptr) return 0;
  const int32_t order = Fast128<PickCompare>(n, kNoOrder, BytesOf(a), BytesOf(b));
  if (order != kNoOrder) return order;
  const int32_t width = AlignedWidth(n), s = Larger(ScaleOf(BytesOf(a)), ScaleOf(BytesOf(b)));
  Byte x[W], y[W];
  LoadSigned(n, BytesOf(a), s, x, width);
  LoadSigned(n, BytesOf(b), s, y, width);
  return BNCompare(width, x, y, nullptr);
}

ErrorCode DECToBinary(int32_t n, const void *v, int32_t m, void *out) {
  ErrorCode err = DECToBinaryScaled(0, 0, n, v, m, out);
  return err < 0 ? err : NV3_OK;
}

ErrorCode DECToBinaryScaled(int32_t target, int32_t, int32_t n, const void *v, int32_t m, void *out) {
  if (!ValidWidth(n) || m < 1 || m > W || v == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t own = ScaleOf(BytesOf(v));
  Byte w[W];
  LoadMagnitude(n, BytesOf(v), own, w, W);
  Rescale(w, own, target < 0 ? own : target, DEC_TRUNCATE, W);
  if (SignBit(BytesOf(v))) BNNegate(W, w);
  FMTCopySigned(w, W, out, m);
  return own;
}

ErrorCode DECFromBinary(int32_t scale, const void *in, int32_t m, void *v, int32_t n) {
  if (!ValidScale(scale) || m < 1 || !ValidWidth(n) || in == nullptr || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  bool minus = (BytesOf(in)[m - 1] & 0x80) != 0;
  // Only the low n-1 bytes of the magnitude are kept, so it may be taken
  // modulo 2^(8 x W) even when `in` is wider.
  Byte w[W];
  FMTCopySigned(in, m, w, W);
  if (minus) BNNegate(W, w);
  MultiplyByPower(w, scale, W);
  Store(w, minus, scale, n, v, W);
  return NV3_OK;
}

ErrorCode DECFromLong(int32_t scale, int32_t value, void *v, int32_t n) {
  Byte bytes[4];
  BNFromLong(4, value, bytes);
  return DECFromBinary(scale, bytes, 4, v, n);
}

int32_t DECFromBinaryInPlace(int32_t n, void *v) {
  if (!ValidWidth(n) || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  DECFromWorking(0, n, v, n, v);
  return BytesOf(v)[0] & 0x80;
}

ErrorCode DECFromWorking(int32_t scale, int32_t m, const void *work, int32_t n, void *v) {
  if (!ValidScale(scale) || m < 1 || !ValidWidth(n) || work == nullptr || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const Byte *src = BytesOf(work);
  bool minus = (src[m - 1] & 0x80) != 0;
  // The low bytes of the magnitude, negated on the fly; bytes above m repeat the sign.
  Byte magnitude[DEC_MAX_WIDTH];
  unsigned carry = 1;
  for (int32_t i = 0; i < n - 1; ++i) {
    Byte b = i < m ? src[i] : Byte(minus ? 0xFF : 0);
    if (minus) {
      unsigned x = unsigned(Byte(~b)) + carry;
      b = Byte(x);
      carry = x >> 8;
    }
    magnitude[i] = b;
  }
  Byte *out = BytesOf(v);
  out[0] = Byte((minus ? 0x80 : 0) | scale);
  std::memcpy(out + 1, magnitude, size_t(n - 1));
  return NV3_OK;
}

int32_t DECGetScale(const void *v) { return v == nullptr ? NV3_ERR_GEN_BAD_ARGUMENT : ScaleOf(BytesOf(v)); }

int32_t DECSetScaleBits(void *v, int32_t scale) {
  if (v == nullptr || !ValidScale(scale)) return NV3_ERR_GEN_BAD_ARGUMENT;
  Byte *f = BytesOf(v);
  int32_t old = ScaleOf(f);
  f[0] = Byte((f[0] & 0xF0) | scale);
  return old;
}

ErrorCode DECSetScale(int32_t n, int32_t scale, int32_t mode, void *v) {
  if (!ValidWidth(n) || v == nullptr || scale > DEC_MAX_SCALE) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (scale < 0) return NV3_OK;
  const int32_t width = AlignedWidth(n);
  Byte *f = BytesOf(v), w[W];
  LoadMagnitude(n, f, ScaleOf(f), w, width);
  Rescale(w, ScaleOf(f), scale, mode, width);
  f[0] = Byte((f[0] & 0x80) | scale);
  std::memcpy(f + 1, w, size_t(n - 1));
  return NV3_OK;
}

ErrorCode DECRescale(int32_t newScale, int32_t oldScale, int32_t mode, int32_t width, void *work) {
  if (width < 1 || width > DEC_MAX_WIDTH || work == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // A narrow value is sign-extended: a negative one must stay negative while it is divided.
  Byte w[W];
  FMTCopySigned(work, width, w, W);
  bool minus = BNAbs(W, w) < 0;
  Rescale(w, oldScale, newScale, mode, W);
  if (minus) BNNegate(W, w);
  FMTCopySigned(w, W, work, width);
  return NV3_OK;
}

static ErrorCode Fill(int32_t n, void *v, Byte head, Byte body) {
  if (!ValidWidth(n) || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  BytesOf(v)[0] = head;
  std::memset(BytesOf(v) + 1, body, size_t(n - 1));
  return NV3_OK;
}

ErrorCode DECZero(int32_t n, void *v) { return Fill(n, v, 0, 0); }
ErrorCode DECMax(int32_t n, void *v) { return Fill(n, v, 0, 0xFF); }
ErrorCode DECMin(int32_t n, void *v) { return Fill(n, v, 0x80, 0xFF); }

int32_t DECResultScale(int32_t a, int32_t b, int32_t selector) {
  switch (selector) {
  case DEC_SCALE_FIRST: return a;
  case DEC_SCALE_SECOND: return b;
  case DEC_SCALE_LARGER: return Larger(a, b);
  case DEC_SCALE_SMALLER: return a < b ? a : b;
  default: return selector;
  }
}

ErrorCode DECAdd(int32_t n, int32_t selector, int32_t mode, const void *a, void *b) {
  return AddOrSubtract(n, selector, mode, a, b, false);
}

ErrorCode DECSubtract(int32_t n, int32_t selector, int32_t mode, const void *a, void *b) {
  return AddOrSubtract(n, selector, mode, a, b, true);
}

ErrorCode DECMultiply(int32_t n, int32_t selector, int32_t mode, const void *a, void *b) {
  if (!ValidOperands(n, selector, a, b)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (Fast128<PickMultiply>(n, false, selector, mode, BytesOf(a), BytesOf(b))) return NV3_OK;
  const int32_t width = ProductWidth(n);
  int32_t sa = ScaleOf(BytesOf(a)), sb = ScaleOf(BytesOf(b));
  bool minus = SignBit(BytesOf(a)) != SignBit(BytesOf(b));
  // On magnitudes: raised to 15 more decimals, a product may pass the
  // working width, and only its low bytes are kept.
  Byte x[W], y[W], high[W];
  LoadMagnitude(n, BytesOf(a), sa, x, width);
  LoadMagnitude(n, BytesOf(b), sb, y, width);
  BNMultiply(width, x, y, high);
  int32_t r = DECResultScale(sa, sb, selector);
  Rescale(y, sa + sb, r, mode, width);
  Store(y, minus, r, n, b, width);
  return NV3_OK;
}

// The quotient is formed at the result's scale in one exact division, so
// that the rounding mode sees the whole remainder.
ErrorCode DECDivide(int32_t n, int32_t selector, int32_t mode, const void *a, void *b) {
  if (!ValidOperands(n, selector, a, b) || ZeroMagnitude(n, BytesOf(a))) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (Fast128<PickDivide>(n, false, selector, mode, BytesOf(a), BytesOf(b))) return NV3_OK;
  const int32_t width = QuotientWidth(n);
  int32_t sa = ScaleOf(BytesOf(a)), sb = ScaleOf(BytesOf(b));
  int32_t r = DECResultScale(sa, sb, selector), e = r + sa - sb;
  // b / a at scale r = (|b| x 10^e) / |a|, or |b| / (|a| x 10^-e).
  Byte num[W], den[W], rem[W], scratch[W];
  LoadMagnitude(n, BytesOf(b), sb, num, width);
  LoadMagnitude(n, BytesOf(a), sa, den, width);
  if (e >= 0)
    MultiplyByPower(num, e, width);
  else
    MultiplyByPower(den, -e, width);
  BNDivMod(width, den, num, rem, scratch);
  if (RoundsUp(rem, den, mode, width)) AddOne(num, width);
  Store(num, SignBit(BytesOf(a)) != SignBit(BytesOf(b)), r, n, b, width);
  return NV3_OK;
}

ErrorCode DECRoundTo(int32_t n, int32_t mode, void *a, const void *b) {
  if (!ValidWidth(n) || a == nullptr || b == nullptr || ZeroMagnitude(n, BytesOf(b))) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (mode < DEC_TRUNCATE || mode > DEC_ROUND_UP) return NV3_OK;
  const int32_t width = AlignedWidth(n);
  int32_t sa = ScaleOf(BytesOf(a)), s = Larger(sa, ScaleOf(BytesOf(b)));
  // |a| = q x |b| + rem at the common scale; the result is q or q + 1 steps.
  Byte x[W], step[W], rem[W], scratch[W], high[W];
  LoadMagnitude(n, BytesOf(a), s, x, width);
  LoadMagnitude(n, BytesOf(b), s, step, width);
  BNDivMod(width, step, x, rem, scratch);
  if (RoundsUp(rem, step, mode, width)) AddOne(x, width);
  BNMultiply(width, step, x, high);
  Rescale(x, s, sa, DEC_TRUNCATE, width);
  Store(x, SignBit(BytesOf(a)), sa, n, a, width);
  return NV3_OK;
}

ErrorCode DECToText(int32_t n, const void *v, char *buffer, int32_t size) {
  if (size < 1) return -1;
  if (!ValidWidth(n) || v == nullptr || buffer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const Byte *f = BytesOf(v);
  const bool minus = SignBit(f) && !ZeroMagnitude(n, f);
  if (minus && size == 1) {
    buffer[0] = '*';
    return 1;
  }
  // A 23-byte magnitude has at most 56 digits.
  char digits[64];
  char *const end = digits + sizeof digits;
  const char *start = MagnitudeDigits(n, f, end);
  const int32_t count = int32_t(end - start), scale = ScaleOf(f);
  const int32_t whole = count - scale; // digits before the separator
  const int32_t len = (minus ? 1 : 0) + (whole < 1 ? 1 : whole) + (scale > 0 ? 1 + scale : 0);
  if (len >= size) {
    int32_t sign = minus ? 1 : 0;
    if (minus) buffer[0] = '-';
    std::memset(buffer + sign, '*', size_t(size - 1 - sign));
    buffer[size - 1] = '\0';
    return len;
  }
  char *out = buffer;
  if (minus) *out++ = '-';
  if (whole < 1) {
    *out++ = '0';
  } else {
    std::memcpy(out, start, size_t(whole));
    out += whole;
  }
  if (scale > 0) {
    *out++ = DecimalSeparator();
    for (int32_t i = whole; i < 0; ++i)
      *out++ = '0';
    const int32_t from = whole > 0 ? whole : 0;
    std::memcpy(out, start + from, size_t(count - from));
    out += count - from;
  }
  *out = '\0';
  return len;
}

ErrorCode DECFromText(int32_t n, int32_t scale, int32_t mode, const char *text, int32_t length, void *v) {
  if (!ValidWidth(n) || v == nullptr || length < 0 || (length > 0 && text == nullptr) || scale > DEC_MAX_SCALE)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  const char sep = DecimalSeparator();
  auto isSeparator = [sep](char c) { return c == sep || c == '.'; };
  const int32_t first = length > 0 && text[0] == '-' ? 1 : 0;
  int32_t last = -1;
  for (int32_t i = length - 1; i >= first && last < 0; --i)
    if (isSeparator(text[i])) last = i;
  const int32_t own = last < 0 ? 0 : length - 1 - last;
  const int32_t target = scale >= 0 ? scale : (own < DEC_MAX_SCALE ? own : DEC_MAX_SCALE);

  // Digits up to the target scale build the magnitude, 19 at a time in one
  // 64-bit number (19 characters worth up to 15 each still fit) before they
  // join the limbs; the next digit and whether anything non-zero follows it
  // decide the rounding.
  Limbs acc;
  uint64_t chunk = 0;
  int32_t inChunk = 0;
  auto push = [&](char c) {
    chunk = chunk * 10 + uint64_t(c & 15);
    if (++inChunk == 19) {
      acc.MultiplyAdd(kTen19, chunk);
      chunk = 0;
      inChunk = 0;
    }
  };
  for (int32_t i = first, wholeEnd = last < 0 ? length : last; i < wholeEnd; ++i)
    if (!isSeparator(text[i])) push(text[i]);
  int32_t next = 0;
  bool dropped = false;
  if (last >= 0) {
    const char *decimals = text + last + 1;
    for (int32_t place = 0; place < own && place < target; ++place)
      push(decimals[place]);
    if (own > target) {
      next = decimals[target] & 15;
      for (int32_t place = target + 1; place < own && !dropped; ++place)
        dropped = (decimals[place] & 15) != 0;
    }
  }
  acc.MultiplyAdd(uint64_t(kPow128[size_t(inChunk)]), chunk);
  if (own < target) acc.MultiplyAdd(uint64_t(kPow128[size_t(target - own)]), 0);
  if (mode == DEC_ROUND_HALF_UP ? next >= 5 : mode == DEC_ROUND_UP && (next != 0 || dropped)) acc.MultiplyAdd(1, 1);

  Byte bytes[24];
  BIOPutLE64(bytes, acc.w[0]);
  BIOPutLE64(bytes + 8, acc.w[1]);
  BIOPutLE64(bytes + 16, acc.w[2]);
  Byte *out = BytesOf(v);
  out[0] = Byte((first ? 0x80 : 0) | target);
  std::memcpy(out + 1, bytes, size_t(n - 1));
  return NV3_OK;
}
