// Fixed-point decimals: arithmetic, rescaling, comparison and text conversion of Fixed values.

#include "toolkit/foundation/fixed.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "platform/byte_io.h"
#include "toolkit/foundation/format.h"

// Two paths serve the arithmetic. Sums, differences and comparisons of
// every width take the fast path: the magnitudes are raised once through a
// table of powers of ten and added as signed numbers of 128 bits up to 9
// bytes, of three 64-bit limbs up to 16 and of four up to 24, always exact.
// For products and quotients, a Fixed of up to 16 bytes (a magnitude of at
// most 120 bits) is loaded into an unsigned 128-bit integer, every step that
// could pass 128 bits is checked, and when a check fires, or for a wider
// Fixed, the operation runs on the wide path. The wide path works on
// magnitudes in 64-bit limbs, each operation with as many limbs as keep its
// intermediate results exact for its operands' width. Both paths compute
// the exact result, round it once to the result's scale and cut its
// magnitude to the n-1 bytes of the Fixed, so they agree to the byte.

typedef uint8_t Byte;
typedef unsigned __int128 U128;

// The widest working value: two magnitudes of 23 bytes multiply to 46
// bytes, and a 23-byte dividend raised by 10^30 needs 36. Binary integers
// handed in and out are taken modulo 2^(8 x W).
constexpr int32_t W = DEC_WORK_SIZE;

// The widest Fixed whose products and quotients the 128-bit path takes.
constexpr int32_t kFastWidth = 16;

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

// Stores the sign bit as given, the scale and the magnitude cut to N-1 bytes.
template <int32_t N> static inline void StoreCut128(U128 m, bool signBit, int32_t scale, Byte *v) {
  const U128 whole = m << 8 | (uint64_t(signBit) << 7 | uint64_t(scale));
  if constexpr (N >= 8) {
    Put64(v, uint64_t(whole));
    if constexpr (N > 8) Put64(v + N - 8, uint64_t(whole >> (8 * (N - 8))));
  } else {
    Byte bytes[8];
    Put64(bytes, uint64_t(whole));
    std::memcpy(v, bytes, size_t(N));
  }
}

// Stores sign, scale and the magnitude cut to N-1 bytes; the sign only on a
// magnitude that is not 0 before the cut.
template <int32_t N> static inline void Store128(U128 m, bool minus, int32_t scale, Byte *v) {
  StoreCut128<N>(m, minus & (m != 0), scale, v); // & rather than &&: no branch on a sign
}

// *out = x x p; true when the exact product reaches 2^126.
static inline bool MultiplyPasses126(U128 x, uint64_t p, U128 *out) {
  const U128 low = U128(uint64_t(x)) * p;
  const U128 high = U128(uint64_t(x >> 64)) * p + uint64_t(low >> 64); // (2^64-1)^2 + 2^64-1 < 2^128
  *out = high << 64 | uint64_t(low);
  return uint64_t(high >> 62) != 0;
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

// Sums, differences and comparisons. Both operands are raised straight to
// the larger of the common scale and the result's scale (by at most 10^15,
// one 64-bit factor), added as signed numbers, and lowered to the result's
// scale only when it is below the common one. Up to 9 bytes the raised
// magnitudes stay below 2^114 and the work fits 128 bits; from 10 to 16
// bytes they stay below 2^170 and it runs on three 64-bit limbs, from 17 to
// 24 bytes below 2^234 on four. No sum or comparison needs the wide path.

// Carry chains over 64-bit limbs. Where the processor has add-with-carry,
// the intrinsics give one instruction per limb; GCC makes long detours of
// the same chains written on 128-bit integers.
static inline unsigned char AddCarry(unsigned char carry, uint64_t x, uint64_t y, uint64_t *out) {
#if defined(__x86_64__)
  unsigned long long r;
  carry = _addcarry_u64(carry, x, y, &r);
  *out = r;
  return carry;
#else
  const U128 sum = U128(x) + y + carry;
  *out = uint64_t(sum);
  return static_cast<unsigned char>(sum >> 64);
#endif
}

static inline unsigned char SubtractBorrow(unsigned char borrow, uint64_t x, uint64_t y, uint64_t *out) {
#if defined(__x86_64__)
  unsigned long long r;
  borrow = _subborrow_u64(borrow, x, y, &r);
  *out = r;
  return borrow;
#else
  const U128 difference = U128(x) - y - borrow;
  *out = uint64_t(difference);
  return static_cast<unsigned char>(difference >> 64) & 1;
#endif
}

// A signed or unsigned number of K 64-bit limbs, least significant first.
template <int32_t K> struct Limbs { uint64_t l[K]; };

// The limbs that hold an N-byte magnitude (N from 10 to 24) raised by up to
// 10^15, as a signed number.
template <int32_t N> constexpr int32_t kRaisedLimbs = N <= 16 ? 3 : 4;

// The magnitude of an N-byte Fixed (10 <= N <= 24) times p. The Fixed is read
// in whole 8-byte loads at its start and end, which overlap on equal bytes.
template <int32_t N> static inline Limbs<kRaisedLimbs<N>> RaisedLimbs(const Byte *v, uint64_t p) {
  constexpr int32_t M = kRaisedLimbs<N> - 1; // the magnitude's limbs
  uint64_t m[M];
  if constexpr (N <= 16) {
    const uint64_t w0 = Get64(v), w1 = Get64(v + N - 8); // bytes 0..7 and N-8..N-1
    m[0] = w0 >> 8 | (w1 >> (8 * (16 - N))) << 56;
    m[1] = w1 >> (8 * (17 - N));
  } else {
    const uint64_t w0 = Get64(v), w1 = Get64(v + 8), w2 = Get64(v + N - 8); // bytes 0..15 and N-8..N-1
    m[0] = w0 >> 8 | w1 << 56;
    m[1] = w1 >> 8 | (w2 >> (8 * (24 - N))) << 56; // byte 16 on top
    if constexpr (N == 17)
      m[2] = 0;
    else
      m[2] = w2 >> (8 * (25 - N));
  }
  Limbs<M + 1> r;
  uint64_t carry = 0;
  for (int32_t i = 0; i < M; ++i) {
    const U128 product = U128(m[i]) * p + carry;
    r.l[i] = uint64_t(product);
    carry = uint64_t(product >> 64);
  }
  r.l[M] = carry;
  return r;
}

template <int32_t K> static inline Limbs<K> SumOf(const Limbs<K> &x, const Limbs<K> &y) {
  Limbs<K> r;
  unsigned char carry = 0;
  for (int32_t i = 0; i < K; ++i)
    carry = AddCarry(carry, x.l[i], y.l[i], &r.l[i]);
  return r;
}

// x, or -x where `mask` is all ones: (x ^ mask) - mask, without a branch.
template <int32_t K> static inline Limbs<K> NegatedWhere(const Limbs<K> &x, uint64_t mask) {
  Limbs<K> r;
  unsigned char borrow = 0;
  for (int32_t i = 0; i < K; ++i)
    borrow = SubtractBorrow(borrow, x.l[i] ^ mask, mask, &r.l[i]);
  return r;
}

static inline U128 NegatedWhere(U128 x, uint64_t mask) {
  uint64_t low, high;
  SubtractBorrow(SubtractBorrow(0, uint64_t(x) ^ mask, mask, &low), uint64_t(x >> 64) ^ mask, mask, &high);
  return U128(high) << 64 | low;
}

template <int32_t K> static inline bool NonZero(const Limbs<K> &x) {
  uint64_t any = 0;
  for (int32_t i = 0; i < K; ++i)
    any |= x.l[i];
  return any != 0;
}

// m / p (p below 2^64) rounded by the mode: one limb at a time from the
// top, each step dividing a remainder below p and the next limb.
template <int32_t K> static inline Limbs<K> DivideRounded(const Limbs<K> &m, uint64_t p, int32_t mode) {
  Limbs<K> q;
  uint64_t rem = 0;
  for (int32_t i = K - 1; i >= 0; --i) {
    const U128 cur = U128(rem) << 64 | m.l[i];
    q.l[i] = uint64_t(cur / p);
    rem = uint64_t(cur - U128(q.l[i]) * p);
  }
  if (RoundsUp128(rem, p, mode)) {
    Limbs<K> one{};
    one.l[0] = 1;
    q = SumOf(q, one);
  }
  return q;
}

// Stores the sign bit as given, the scale and the magnitude cut to N-1
// bytes (N from 10 to 24).
template <int32_t N, int32_t K> static inline void StoreLimbs(const Limbs<K> &m, bool signBit, int32_t scale, Byte *v) {
  if constexpr (N <= 16) {
    StoreCut128<N>(U128(m.l[1]) << 64 | m.l[0], signBit, scale, v);
  } else {
    const uint64_t head = uint64_t(signBit) << 7 | uint64_t(scale);
    const uint64_t b1 = m.l[0] >> 56 | m.l[1] << 8, b2 = m.l[1] >> 56 | m.l[2] << 8; // bytes 8..15, 16..23
    Put64(v, m.l[0] << 8 | head);
    Put64(v + 8, b1);
    if constexpr (N == 24)
      Put64(v + 16, b2);
    else
      Put64(v + N - 8, uint64_t((U128(b2) << 64 | b1) >> (8 * (N - 16)))); // bytes N-8..N-1, over equal ones
  }
}

// Unlike signs subtract: y - x, and when that is negative, its magnitude
// with the sign turned. Both are done with masks, not branches: the signs of
// a run of values follow no pattern the processor could guess.
template <int32_t N>
[[gnu::always_inline]] static inline void AddOrSubtract128(int32_t selector, int32_t mode, const Byte *a, Byte *b,
                                                           bool subtract) {
  const int32_t sa = ScaleOf(a), sb = ScaleOf(b), s = Larger(sa, sb), r = DECResultScale(sa, sb, selector);
  const int32_t t = Larger(s, r);
  const bool bMinus = SignBit(b); // b - a = b + (-a)
  const uint64_t differ = -uint64_t((SignBit(a) != subtract) != bMinus);
  const uint64_t pa = uint64_t(kPow128[size_t(t - sa)]), pb = uint64_t(kPow128[size_t(t - sb)]);
  if constexpr (kCannotPass<N>) {
    const U128 x = U128(uint64_t(LoadMagnitude128<N>(a))) * pa, y = U128(uint64_t(LoadMagnitude128<N>(b))) * pb;
    const U128 sum = y + NegatedWhere(x, differ);
    const uint64_t turned = uint64_t(int64_t(uint64_t(sum >> 64)) >> 63);
    U128 m = NegatedWhere(sum, turned);
    if (r < s) m = DivideRounded128(m, kPow128[size_t(s - r)], mode);
    Store128<N>(m, bMinus != (turned != 0), r, b);
  } else {
    constexpr int32_t K = kRaisedLimbs<N>;
    const Limbs<K> sum = SumOf(RaisedLimbs<N>(b, pb), NegatedWhere(RaisedLimbs<N>(a, pa), differ));
    const uint64_t turned = uint64_t(int64_t(sum.l[K - 1]) >> 63);
    Limbs<K> m = NegatedWhere(sum, turned);
    if (r < s) m = DivideRounded(m, uint64_t(kPow128[size_t(s - r)]), mode);
    // The sign goes with a magnitude that is not 0 before the cut.
    StoreLimbs<N>(m, (bMinus != (turned != 0)) & NonZero(m), r, b);
  }
}

template <int32_t N>
[[gnu::always_inline]] static inline bool Multiply128(int32_t selector, int32_t mode, const Byte *a, Byte *b) {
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
template <int32_t N>
[[gnu::always_inline]] static inline bool Divide128(int32_t selector, int32_t mode, const Byte *a, Byte *b) {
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

// The order of a and b: -1, 0 or 1, from the sign of a - b at the common
// scale, formed as the sums are and, like them, without a branch on a
// sign. -0 is 0.
template <int32_t N> [[gnu::always_inline]] static inline int32_t Compare128(const Byte *a, const Byte *b) {
  const int32_t sa = ScaleOf(a), sb = ScaleOf(b), s = Larger(sa, sb);
  const uint64_t pa = uint64_t(kPow128[size_t(s - sa)]), pb = uint64_t(kPow128[size_t(s - sb)]);
  const uint64_t aMinus = -uint64_t(SignBit(a)), bPlus = -uint64_t(!SignBit(b));
  if constexpr (kCannotPass<N>) {
    const U128 x = U128(uint64_t(LoadMagnitude128<N>(a))) * pa, y = U128(uint64_t(LoadMagnitude128<N>(b))) * pb;
    const __int128 d = __int128(NegatedWhere(x, aMinus) + NegatedWhere(y, bPlus));
    return int32_t(d > 0) - int32_t(d < 0);
  } else {
    constexpr int32_t K = kRaisedLimbs<N>;
    const Limbs<K> d = SumOf(NegatedWhere(RaisedLimbs<N>(a, pa), aMinus), NegatedWhere(RaisedLimbs<N>(b, pb), bPlus));
    return int32_t(NonZero(d)) - 2 * int32_t(int64_t(d.l[K - 1]) < 0);
  }
}

template <int32_t N> struct PickMultiply {
  [[gnu::always_inline]] static bool Run(int32_t selector, int32_t mode, const Byte *a, Byte *b) {
    return Multiply128<N>(selector, mode, a, b);
  }
};
template <int32_t N> struct PickDivide {
  [[gnu::always_inline]] static bool Run(int32_t selector, int32_t mode, const Byte *a, Byte *b) {
    return Divide128<N>(selector, mode, a, b);
  }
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
//
// Unsigned numbers of k 64-bit limbs (least significant first), k chosen
// per operation; arithmetic on them is modulo 2^(64k). Signs are kept apart.

constexpr int32_t kMaxLimbs = W / 8;

// The limbs that keep each operation exact for n-byte operands (magnitudes
// below 2^(8n-8)). Raised by 10^15 (below 2^50), a magnitude stays below
// 2^(8n+42); a sum of two such, or one raised again by 10^15 after a cut
// (where only its low bytes and whether it is 0 count), fits n+8 bytes.
static int32_t LimbsFor(int32_t bytes) {
  const int32_t k = (bytes + 7) / 8;
  return k < kMaxLimbs ? k : kMaxLimbs;
}
static int32_t AlignedLimbs(int32_t n) { return LimbsFor(n + 8); }
// Two magnitudes multiply to below 2^(16n-16).
static int32_t ProductLimbs(int32_t n) { return LimbsFor(2 * n); }
// A dividend raised by 10^30 (below 2^100) stays below 2^(8n+92).
static int32_t QuotientLimbs(int32_t n) { return LimbsFor(n + 13); }

// x = the `count` little-endian bytes at p, in k limbs.
static void LimbsFromBytes(const Byte *p, int32_t count, uint64_t *x, int32_t k) {
  Byte bytes[8 * kMaxLimbs] = {};
  std::memcpy(bytes, p, size_t(count));
  for (int32_t i = 0; i < k; ++i)
    x[i] = Get64(bytes + 8 * i);
}

static void LimbsToBytes(const uint64_t *x, int32_t k, Byte *bytes) {
  for (int32_t i = 0; i < k; ++i)
    Put64(bytes + 8 * i, x[i]);
}

static bool LimbsZero(const uint64_t *x, int32_t k) {
  uint64_t any = 0;
  for (int32_t i = 0; i < k; ++i)
    any |= x[i];
  return any == 0;
}

// -1, 0 or 1 as x is below, equal to or above y.
static int32_t LimbsCompare(const uint64_t *x, const uint64_t *y, int32_t k) {
  for (int32_t i = k - 1; i >= 0; --i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// x = x - y.
static void LimbsSubtract(uint64_t *x, const uint64_t *y, int32_t k) {
  uint64_t borrow = 0;
  for (int32_t i = 0; i < k; ++i) {
    const U128 d = U128(x[i]) - y[i] - borrow;
    x[i] = uint64_t(d);
    borrow = uint64_t(d >> 64) & 1;
  }
}

// x = -x.
static void LimbsNegate(uint64_t *x, int32_t k) {
  uint64_t carry = 1;
  for (int32_t i = 0; i < k; ++i) {
    const U128 s = U128(~x[i]) + carry;
    x[i] = uint64_t(s);
    carry = uint64_t(s >> 64);
  }
}

// x = x x m + addend.
static void LimbsMultiplyAdd(uint64_t *x, int32_t k, uint64_t m, uint64_t addend) {
  uint64_t carry = addend;
  for (int32_t i = 0; i < k; ++i) {
    const U128 p = U128(x[i]) * m + carry;
    x[i] = uint64_t(p);
    carry = uint64_t(p >> 64);
  }
}

// The number of limbs up to the highest that is not 0 (0 for 0).
static int32_t LimbsUsed(const uint64_t *x, int32_t k) {
  while (k > 0 && x[k - 1] == 0)
    --k;
  return k;
}

// y = x x y.
static void LimbsMultiply(const uint64_t *x, uint64_t *y, int32_t k) {
  uint64_t product[kMaxLimbs] = {};
  const int32_t xUsed = LimbsUsed(x, k), yUsed = LimbsUsed(y, k);
  for (int32_t i = 0; i < xUsed; ++i) {
    uint64_t carry = 0;
    for (int32_t j = 0; i + j < k && (j < yUsed || carry != 0); ++j) {
      const U128 p = U128(x[i]) * y[j] + product[i + j] + carry;
      product[i + j] = uint64_t(p);
      carry = uint64_t(p >> 64);
    }
  }
  std::memcpy(y, product, sizeof(uint64_t) * size_t(k));
}

// x = x / d; returns the remainder. d is not 0.
static uint64_t LimbsDivideSmall(uint64_t *x, int32_t k, uint64_t d) {
  uint64_t rem = 0;
  for (int32_t i = k - 1; i >= 0; --i) {
    const U128 cur = U128(rem) << 64 | x[i];
    x[i] = uint64_t(cur / d);
    rem = uint64_t(cur - U128(x[i]) * d);
  }
  return rem;
}

// q = u / v and r = u % v, all of k limbs; v is not 0. Long division by
// whole limbs, each quotient limb estimated from the top two limbs of the
// normalised divisor and corrected (Knuth's algorithm D).
static void LimbsDivide(const uint64_t *u, const uint64_t *v, int32_t k, uint64_t *q, uint64_t *r) {
  std::memset(q, 0, sizeof(uint64_t) * size_t(k));
  std::memset(r, 0, sizeof(uint64_t) * size_t(k));
  const int32_t n = LimbsUsed(v, k), m = LimbsUsed(u, k);
  if (m < n) {
    std::memcpy(r, u, sizeof(uint64_t) * size_t(k));
    return;
  }
  if (n == 1) {
    std::memcpy(q, u, sizeof(uint64_t) * size_t(k));
    r[0] = LimbsDivideSmall(q, m, v[0]);
    return;
  }
  const int32_t s = std::countl_zero(v[n - 1]);
  auto shiftedUp = [s](const uint64_t *x, int32_t i) { // limb i of x << s, x[-1] = 0
    return s == 0 ? x[i] : x[i] << s | (i > 0 ? x[i - 1] >> (64 - s) : 0);
  };
  uint64_t vn[kMaxLimbs], un[kMaxLimbs + 1];
  for (int32_t i = 0; i < n; ++i)
    vn[i] = shiftedUp(v, i);
  for (int32_t i = 0; i < m; ++i)
    un[i] = shiftedUp(u, i);
  un[m] = s == 0 ? 0 : u[m - 1] >> (64 - s);
  const U128 base = U128(1) << 64;
  for (int32_t j = m - n; j >= 0; --j) {
    const U128 top = U128(un[j + n]) << 64 | un[j + n - 1];
    U128 qhat = top / vn[n - 1], rhat = top - qhat * vn[n - 1];
    while (qhat >= base || qhat * vn[n - 2] > (rhat << 64 | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
      if (rhat >= base) break;
    }
    // un[j..j+n] -= qhat x vn; one step too far shows as a borrow.
    __int128 borrow = 0, t;
    for (int32_t i = 0; i < n; ++i) {
      const U128 p = qhat * vn[i];
      t = __int128(un[i + j]) - borrow - __int128(uint64_t(p));
      un[i + j] = uint64_t(t);
      borrow = __int128(p >> 64) - (t >> 64);
    }
    t = __int128(un[j + n]) - borrow;
    un[j + n] = uint64_t(t);
    q[j] = uint64_t(qhat);
    if (t < 0) {
      --q[j];
      uint64_t carry = 0;
      for (int32_t i = 0; i < n; ++i) {
        const U128 sum = U128(un[i + j]) + vn[i] + carry;
        un[i + j] = uint64_t(sum);
        carry = uint64_t(sum >> 64);
      }
      un[j + n] += carry;
    }
  }
  for (int32_t i = 0; i < n; ++i)
    r[i] = s == 0 ? un[i] : un[i] >> s | un[i + 1] << (64 - s);
}

// Whether a quotient whose division left `rem` (below `divisor`) rounds
// away from zero under the mode.
static bool LimbsRoundUp(const uint64_t *rem, const uint64_t *divisor, int32_t mode, int32_t k) {
  if (mode == DEC_ROUND_UP) return !LimbsZero(rem, k);
  if (mode != DEC_ROUND_HALF_UP) return false;
  uint64_t rest[kMaxLimbs];
  std::memcpy(rest, divisor, sizeof(uint64_t) * size_t(k));
  LimbsSubtract(rest, rem, k);
  return LimbsCompare(rem, rest, k) >= 0;
}

static void LimbsAddOne(uint64_t *x, int32_t k) { LimbsMultiplyAdd(x, k, 1, 1); }

// x = x x 10^d modulo 2^(64k), for d >= 0.
static void LimbsRaise(uint64_t *x, int32_t k, int64_t d) {
  if (d >= 64 * int64_t(k)) { // 10^d = 2^d x 5^d: nothing is left modulo 2^(64k)
    std::memset(x, 0, sizeof(uint64_t) * size_t(k));
    return;
  }
  for (; d > 0; d -= 19)
    LimbsMultiplyAdd(x, k, uint64_t(kPow128[size_t(d < 19 ? d : 19)]), 0);
}

// x = x / 10^d rounded by the mode. Half up keeps the last digit apart:
// it is 5 or more exactly when the whole remainder is half 10^d or more.
static void LimbsLower(uint64_t *x, int32_t k, int64_t d, int32_t mode) {
  if (d > kLongestDrop) d = kLongestDrop;
  bool dropped = false;
  int32_t used = LimbsUsed(x, k); // limbs above it are 0 and stay so
  for (int64_t left = mode == DEC_ROUND_HALF_UP ? d - 1 : d; left > 0; left -= 19) {
    dropped = LimbsDivideSmall(x, used, uint64_t(kPow128[size_t(left < 19 ? left : 19)])) != 0 || dropped;
    used = LimbsUsed(x, used);
  }
  bool up = mode == DEC_ROUND_UP && dropped;
  if (mode == DEC_ROUND_HALF_UP) up = LimbsDivideSmall(x, used, 10) >= 5;
  if (up) LimbsAddOne(x, k);
}

// Brings a magnitude from scale `from` to scale `to`.
static void LimbsRescale(uint64_t *x, int32_t k, int64_t from, int64_t to, int32_t mode) {
  if (to > from) LimbsRaise(x, k, to - from);
  if (to < from) LimbsLower(x, k, from - to, mode);
}

// x = the magnitude of the n-byte Fixed v raised to scale `scale` (not below v's own).
static void LimbsLoad(int32_t n, const Byte *v, int32_t scale, uint64_t *x, int32_t k) {
  LimbsFromBytes(v + 1, n - 1, x, k);
  LimbsRaise(x, k, scale - ScaleOf(v));
}

// Stores a magnitude, cut to n-1 bytes, with its sign (none on zero) and scale.
static void LimbsStore(const uint64_t *x, bool minus, int32_t scale, int32_t n, Byte *v, int32_t k) {
  Byte bytes[8 * kMaxLimbs];
  LimbsToBytes(x, k, bytes);
  v[0] = Byte((minus && !LimbsZero(x, k) ? 0x80 : 0) | scale);
  std::memcpy(v + 1, bytes, size_t(n - 1));
}

// A sum or difference at width N, each width its own routine: the caller
// jumps to it through a table once the operands are checked, and no width
// pays for the registers another one needs.
template <int32_t N>
[[gnu::noinline]] static ErrorCode AddOrSubtractAt(int32_t selector, int32_t mode, const Byte *a, Byte *b,
                                                   bool subtract) {
  AddOrSubtract128<N>(selector, mode, a, b, subtract);
  return NV3_OK;
}

template <size_t... I> static constexpr auto AddTableOf(std::index_sequence<I...>) {
  return std::array{&AddOrSubtractAt<int32_t(I == 0 ? 1 : I)>...};
}

template <int32_t N> [[gnu::noinline]] static int32_t CompareAt(const Byte *a, const Byte *b) {
  return Compare128<N>(a, b);
}

template <size_t... I> static constexpr auto CompareTableOf(std::index_sequence<I...>) {
  return std::array{&CompareAt<int32_t(I == 0 ? 1 : I)>...};
}

static ErrorCode AddOrSubtract(int32_t n, int32_t selector, int32_t mode, const void *a, void *b, bool subtract) {
  if (!ValidOperands(n, selector, a, b)) return NV3_ERR_GEN_BAD_ARGUMENT;
  static constexpr auto kTable = AddTableOf(std::make_index_sequence<DEC_MAX_WIDTH + 1>{});
  return kTable[size_t(n)](selector, mode, BytesOf(a), BytesOf(b), subtract);
}

// Signed working values of 1 to W bytes meet the limbs here: sign-extended
// or cut to W bytes, and back.
static bool LimbsFromSigned(const void *work, int32_t width, uint64_t *x) {
  Byte bytes[W];
  FMTCopySigned(work, width, bytes, W);
  LimbsFromBytes(bytes, W, x, kMaxLimbs);
  return (bytes[W - 1] & 0x80) != 0;
}

static void LimbsToSigned(const uint64_t *x, void *work, int32_t width) {
  Byte bytes[W];
  LimbsToBytes(x, kMaxLimbs, bytes);
  FMTCopySigned(bytes, W, work, width);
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
  uint64_t limbs[3];
  LimbsFromBytes(v + 1, n - 1, limbs, 3);
  char *p = end;
  for (int32_t used = LimbsUsed(limbs, 3); used > 1; used = LimbsUsed(limbs, used))
    p = DigitsBefore(p, LimbsDivideSmall(limbs, used, kTen19), 19);
  return DigitsBefore(p, limbs[0], 1);
}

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
  static constexpr auto kTable = CompareTableOf(std::make_index_sequence<DEC_MAX_WIDTH + 1>{});
  return kTable[size_t(n)](BytesOf(a), BytesOf(b));
}

ErrorCode DECToBinary(int32_t n, const void *v, int32_t m, void *out) {
  ErrorCode err = DECToBinaryScaled(0, 0, n, v, m, out);
  return err < 0 ? err : NV3_OK;
}

ErrorCode DECToBinaryScaled(int32_t target, int32_t, int32_t n, const void *v, int32_t m, void *out) {
  if (!ValidWidth(n) || m < 1 || m > W || v == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t own = ScaleOf(BytesOf(v));
  uint64_t x[kMaxLimbs];
  LimbsLoad(n, BytesOf(v), own, x, kMaxLimbs);
  LimbsRescale(x, kMaxLimbs, own, target < 0 ? own : target, DEC_TRUNCATE);
  if (SignBit(BytesOf(v))) LimbsNegate(x, kMaxLimbs);
  LimbsToSigned(x, out, m);
  return own;
}

ErrorCode DECFromBinary(int32_t scale, const void *in, int32_t m, void *v, int32_t n) {
  if (!ValidScale(scale) || m < 1 || !ValidWidth(n) || in == nullptr || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Only the low n-1 bytes of the magnitude are kept, so it may be taken
  // modulo 2^(8 x W) even when `in` is wider.
  uint64_t x[kMaxLimbs];
  const bool minus = (BytesOf(in)[m - 1] & 0x80) != 0;
  LimbsFromSigned(in, m, x);
  if (minus) LimbsNegate(x, kMaxLimbs);
  LimbsRaise(x, kMaxLimbs, scale);
  LimbsStore(x, minus, scale, n, BytesOf(v), kMaxLimbs);
  return NV3_OK;
}

ErrorCode DECFromLong(int32_t scale, int32_t value, void *v, int32_t n) {
  Byte bytes[4];
  BIOPutLE32(bytes, uint32_t(value));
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
  const int32_t k = AlignedLimbs(n);
  Byte *f = BytesOf(v), bytes[8 * kMaxLimbs];
  uint64_t x[kMaxLimbs];
  LimbsLoad(n, f, ScaleOf(f), x, k);
  LimbsRescale(x, k, ScaleOf(f), scale, mode);
  LimbsToBytes(x, k, bytes);
  f[0] = Byte((f[0] & 0x80) | scale);
  std::memcpy(f + 1, bytes, size_t(n - 1));
  return NV3_OK;
}

ErrorCode DECRescale(int32_t newScale, int32_t oldScale, int32_t mode, int32_t width, void *work) {
  if (width < 1 || width > DEC_MAX_WIDTH || work == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // A narrow value is sign-extended: a negative one must stay negative while it is divided.
  uint64_t x[kMaxLimbs];
  const bool minus = LimbsFromSigned(work, width, x);
  if (minus) LimbsNegate(x, kMaxLimbs);
  LimbsRescale(x, kMaxLimbs, oldScale, newScale, mode);
  if (minus) LimbsNegate(x, kMaxLimbs);
  LimbsToSigned(x, work, width);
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

[[gnu::noinline]] static void MultiplyWide(int32_t n, int32_t selector, int32_t mode, const Byte *a, Byte *b) {
  const int32_t k = ProductLimbs(n);
  const int32_t sa = ScaleOf(a), sb = ScaleOf(b), r = DECResultScale(sa, sb, selector);
  const bool minus = SignBit(a) != SignBit(b);
  // Raised to 15 more decimals, a product may pass the working width, and
  // only its low bytes are kept.
  uint64_t x[kMaxLimbs], y[kMaxLimbs];
  LimbsLoad(n, a, sa, x, k);
  LimbsLoad(n, b, sb, y, k);
  LimbsMultiply(x, y, k);
  LimbsRescale(y, k, sa + sb, r, mode);
  LimbsStore(y, minus, r, n, b, k);
}

ErrorCode DECMultiply(int32_t n, int32_t selector, int32_t mode, const void *a, void *b) {
  if (!ValidOperands(n, selector, a, b)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (!Fast128<PickMultiply>(n, false, selector, mode, BytesOf(a), BytesOf(b)))
    MultiplyWide(n, selector, mode, BytesOf(a), BytesOf(b));
  return NV3_OK;
}

[[gnu::noinline]] static void DivideWide(int32_t n, int32_t selector, int32_t mode, const Byte *a, Byte *b) {
  const int32_t k = QuotientLimbs(n);
  const int32_t sa = ScaleOf(a), sb = ScaleOf(b);
  const int32_t r = DECResultScale(sa, sb, selector), e = r + sa - sb;
  // b / a at scale r = (|b| x 10^e) / |a|, or |b| / (|a| x 10^-e).
  uint64_t num[kMaxLimbs], den[kMaxLimbs], q[kMaxLimbs], rem[kMaxLimbs];
  LimbsLoad(n, b, sb, num, k);
  LimbsLoad(n, a, sa, den, k);
  LimbsRaise(e >= 0 ? num : den, k, e >= 0 ? e : -e);
  LimbsDivide(num, den, k, q, rem);
  if (LimbsRoundUp(rem, den, mode, k)) LimbsAddOne(q, k);
  LimbsStore(q, SignBit(a) != SignBit(b), r, n, b, k);
}

// The quotient is formed at the result's scale in one exact division, so
// that the rounding mode sees the whole remainder.
ErrorCode DECDivide(int32_t n, int32_t selector, int32_t mode, const void *a, void *b) {
  if (!ValidOperands(n, selector, a, b) || ZeroMagnitude(n, BytesOf(a))) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (!Fast128<PickDivide>(n, false, selector, mode, BytesOf(a), BytesOf(b)))
    DivideWide(n, selector, mode, BytesOf(a), BytesOf(b));
  return NV3_OK;
}

ErrorCode DECRoundTo(int32_t n, int32_t mode, void *a, const void *b) {
  if (!ValidWidth(n) || a == nullptr || b == nullptr || ZeroMagnitude(n, BytesOf(b))) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (mode < DEC_TRUNCATE || mode > DEC_ROUND_UP) return NV3_OK;
  const int32_t k = AlignedLimbs(n);
  const int32_t sa = ScaleOf(BytesOf(a)), s = Larger(sa, ScaleOf(BytesOf(b)));
  // |a| = q x |b| + rem at the common scale; the result is q or q + 1 steps.
  uint64_t x[kMaxLimbs], step[kMaxLimbs], q[kMaxLimbs], rem[kMaxLimbs];
  LimbsLoad(n, BytesOf(a), s, x, k);
  LimbsLoad(n, BytesOf(b), s, step, k);
  LimbsDivide(x, step, k, q, rem);
  if (LimbsRoundUp(rem, step, mode, k)) LimbsAddOne(q, k);
  LimbsMultiply(step, q, k);
  LimbsRescale(q, k, s, sa, DEC_TRUNCATE);
  LimbsStore(q, SignBit(BytesOf(a)), sa, n, BytesOf(a), k);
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
  // The magnitude modulo 2^192: at least the 23 bytes of the widest Fixed,
  // and every step agrees with the same one on fewer low bytes.
  uint64_t acc[3] = {};
  uint64_t chunk = 0;
  int32_t inChunk = 0;
  auto push = [&](char c) {
    chunk = chunk * 10 + uint64_t(c & 15);
    if (++inChunk == 19) {
      LimbsMultiplyAdd(acc, 3, kTen19, chunk);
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
  LimbsMultiplyAdd(acc, 3, uint64_t(kPow128[size_t(inChunk)]), chunk);
  if (own < target) LimbsMultiplyAdd(acc, 3, uint64_t(kPow128[size_t(target - own)]), 0);
  if (mode == DEC_ROUND_HALF_UP ? next >= 5 : mode == DEC_ROUND_UP && (next != 0 || dropped)) LimbsAddOne(acc, 3);

  Byte bytes[24];
  LimbsToBytes(acc, 3, bytes);
  Byte *out = BytesOf(v);
  out[0] = Byte((first ? 0x80 : 0) | target);
  std::memcpy(out + 1, bytes, size_t(n - 1));
  return NV3_OK;
}
