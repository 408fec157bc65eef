// Multi-precision integers: arithmetic, logic, shifts, comparison and text conversion of n-byte Bins.

#include "toolkit/foundation/bin.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "platform/byte_io.h"
#include "toolkit/foundation/format.h"
#include "toolkit/foundation/memory.h"

// Three tiers by width, each giving the same bytes:
//   1..8 bytes   the value lives in one uint64_t,
//   9..16 bytes  in one unsigned __int128: loaded whole, computed with the
//                machine's own operations and masked back to n bytes;
//   17 and up    worked where it lies, as 64-bit limbs (32-bit digits where a
//                step divides); the top limb or digit holds only the bytes
//                that are left over, so nothing outside the n bytes is read
//                or written. Two shortcuts: 24 bytes (the decimals' width)
//                multiply over three written-out limbs, and wide values
//                whose magnitudes fit 128 bits divide in one step.
// The 8- and 16-byte cases of the routines called most have an entry of
// their own ahead of the general one. Every load and store goes through the
// little-endian accessors (a plain copy where the machine is little-endian),
// so the stored layout does not depend on the machine's own byte order.

namespace {

typedef uint8_t Byte;
typedef unsigned __int128 U128;

// n bytes of work space: the caller's scratch when given, else the stack for
// widths up to BN_LOCAL_WIDTH, else a heap block freed on the way out. The
// stack part is never asked for more than it holds.
struct WorkSpace {
  Byte local[BN_LOCAL_WIDTH];
  Byte *heap;
  Byte *p;

  WorkSpace(int32_t n, void *given) : heap(nullptr) {
    if (given != nullptr) {
      p = static_cast<Byte *>(given);
    } else if (n <= BN_LOCAL_WIDTH) {
      p = local;
    } else {
      heap = static_cast<Byte *>(MMAlloc(size_t(n)));
      p = heap;
    }
  }
  ~WorkSpace() { MMFree(heap); }
  WorkSpace(const WorkSpace &) = delete;
  WorkSpace &operator=(const WorkSpace &) = delete;
};

} // namespace

static Byte *BytesOf(void *p) { return static_cast<Byte *>(p); }
static const Byte *BytesOf(const void *p) { return static_cast<const Byte *>(p); }

// A little-endian 64-bit word: on a little-endian machine a plain copy,
// which the compiler keeps whole even beside 128-bit arithmetic (the
// byte-order helpers' byte-wise stores get split there).
[[gnu::always_inline]] static inline uint64_t GetWord(const void *p) {
  if constexpr (std::endian::native != std::endian::little) return BIOGetLE64(p);
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

[[gnu::always_inline]] static inline void PutWord(void *p, uint64_t x) {
  if constexpr (std::endian::native != std::endian::little) {
    BIOPutLE64(p, x);
  } else {
    std::memcpy(p, &x, 8);
  }
}

// The n (1..8) bytes at p as an unsigned number, and back.
[[gnu::always_inline]] static inline uint64_t GetLow(const Byte *p, int32_t n) {
  if (n == 8) return GetWord(p);
  uint64_t x = 0;
  int32_t at = 0;
  if (n & 4) {
    x = BIOGetLE32(p);
    at = 4;
  }
  if (n & 2) {
    x |= uint64_t(BIOGetLE16(p + at)) << (8 * at);
    at += 2;
  }
  if (n & 1) x |= uint64_t(p[at]) << (8 * at);
  return x;
}

[[gnu::always_inline]] static inline void PutLow(Byte *p, int32_t n, uint64_t x) {
  if (n == 8) {
    PutWord(p, x);
    return;
  }
  int32_t at = 0;
  if (n & 4) {
    BIOPutLE32(p, uint32_t(x));
    at = 4;
  }
  if (n & 2) {
    BIOPutLE16(p + at, uint16_t(x >> (8 * at)));
    at += 2;
  }
  if (n & 1) p[at] = Byte(x >> (8 * at));
}

namespace {

// A width of up to 8 (U = uint64_t) or up to 16 bytes (U = unsigned __int128):
// values are unsigned numbers below 2^(8n), the top bit being the sign.
template <class U> struct Narrow {
  int32_t n;
  U mask, top;

  explicit Narrow(int32_t width)
      : n(width), mask(width == int32_t(sizeof(U)) ? ~U(0) : (U(1) << (8 * width)) - 1U), top(U(1) << (8 * width - 1)) {
  }
  U Load(const void *p) const {
    if constexpr (sizeof(U) == 8)
      return GetLow(BytesOf(p), n);
    else
      return U(GetLow(BytesOf(p) + 8, n - 8)) << 64 | GetWord(p);
  }
  void Store(void *p, U x) const {
    if constexpr (sizeof(U) == 8) {
      PutLow(BytesOf(p), n, x);
    } else {
      PutWord(p, uint64_t(x));
      PutLow(BytesOf(p) + 8, n - 8, uint64_t(x >> 64));
    }
  }
  bool Negative(U x) const { return (x & top) != 0; }
  U Negated(U x) const { return (U(0) - x) & mask; }
  U Magnitude(U x) const { return Negative(x) ? Negated(x) : x; }
};

} // namespace

constexpr int32_t kNarrowWidth = 16;

// Runs f with the Narrow of width n (1..16).
template <class F> static auto ByWidth(int32_t n, F f) {
  if (n <= 8) return f(Narrow<uint64_t>(n));
  return f(Narrow<U128>(n));
}

// Limb i (64 bits) of an n-byte number; the top one may be partial and
// limbs past the end read as 0.
[[gnu::always_inline]] static inline uint64_t Limb(const Byte *x, int32_t n, int32_t i) {
  int32_t at = 8 * i;
  if (at + 8 <= n) return GetWord(x + at);
  return at < n ? GetLow(x + at, n - at) : 0;
}

[[gnu::always_inline]] static inline void PutLimb(Byte *x, int32_t n, int32_t i, uint64_t v) {
  int32_t at = 8 * i;
  if (at + 8 <= n)
    PutWord(x + at, v);
  else if (at < n)
    PutLow(x + at, n - at, v);
}

// Digit i (32 bits) of an n-byte number, the same way.
[[gnu::always_inline]] static inline uint32_t Digit(const Byte *x, int32_t n, int32_t i) {
  int32_t at = 4 * i;
  if (at + 4 <= n) return BIOGetLE32(x + at);
  return at < n ? uint32_t(GetLow(x + at, n - at)) : 0;
}

// Stores digit i; a digit past the end must be 0, as the callers know it is.
[[gnu::always_inline]] static inline void PutDigit(Byte *x, int32_t n, int32_t i, uint32_t d) {
  int32_t at = 4 * i;
  if (at + 4 <= n)
    BIOPutLE32(x + at, d);
  else if (at < n)
    PutLow(x + at, n - at, d);
  else
    assert(d == 0);
}

static int32_t LimbCount(int32_t n) { return (n + 7) / 8; }

// The number of limbs (or digits) below the top zero ones.
static int32_t UsedLimbs(const Byte *x, int32_t n) {
  int32_t i = LimbCount(n);
  while (i > 0 && Limb(x, n, i - 1) == 0)
    --i;
  return i;
}

static int32_t UsedDigits(const Byte *x, int32_t n) {
  int32_t i = (n + 3) / 4;
  while (i > 0 && Digit(x, n, i - 1) == 0)
    --i;
  return i;
}

static bool IsNegative(int32_t n, const Byte *v) { return (v[n - 1] & 0x80) != 0; }

static bool IsZero(int32_t n, const Byte *v) { return UsedLimbs(v, n) == 0; }

// v = -v modulo 2^(8n).
static void Negate(int32_t n, Byte *v) {
  uint64_t borrow = 0;
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    U128 d = U128(0) - GetWord(v + i) - borrow;
    PutWord(v + i, uint64_t(d));
    borrow = uint64_t(d >> 64) & 1;
  }
  if (i < n) PutLow(v + i, n - i, uint64_t(0) - GetLow(v + i, n - i) - borrow);
}

// b += a modulo 2^(8n); the carry out of the top byte.
static int32_t AddLimbs(int32_t n, const Byte *a, Byte *b) {
  uint64_t carry = 0;
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    U128 s = U128(GetWord(b + i)) + GetWord(a + i) + carry;
    PutWord(b + i, uint64_t(s));
    carry = uint64_t(s >> 64);
  }
  if (i < n) {
    int32_t k = n - i;
    uint64_t s = GetLow(b + i, k) + GetLow(a + i, k) + carry;
    PutLow(b + i, k, s);
    carry = (s >> (8 * k)) & 1;
  }
  return int32_t(carry);
}

// b -= a modulo 2^(8n); the borrow out of the top byte (0 or 1).
static int32_t SubtractLimbs(int32_t n, const Byte *a, Byte *b) {
  uint64_t borrow = 0;
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    U128 d = U128(GetWord(b + i)) - GetWord(a + i) - borrow;
    PutWord(b + i, uint64_t(d));
    borrow = uint64_t(d >> 64) & 1;
  }
  if (i < n) {
    int32_t k = n - i;
    uint64_t d = GetLow(b + i, k) - GetLow(a + i, k) - borrow;
    PutLow(b + i, k, d);
    borrow = (d >> (8 * k)) & 1;
  }
  return int32_t(borrow);
}

// v += value sign-extended, modulo 2^(8n); stops where nothing more changes.
static void AddSigned(int32_t n, Byte *v, int64_t value) {
  const uint64_t fill = value < 0 ? ~uint64_t(0) : 0;
  uint64_t add = uint64_t(value), carry = 0;
  for (int32_t i = 0; i < LimbCount(n); ++i) {
    if (i > 0 && fill == 0 && carry == 0) break;
    U128 s = U128(Limb(v, n, i)) + add + carry;
    PutLimb(v, n, i, uint64_t(s));
    carry = uint64_t(s >> 64);
    add = fill;
  }
}

// v = v x mult + add modulo 2^(8n), for an unsigned v.
static void MulSmallAdd(int32_t n, Byte *v, uint64_t mult, uint64_t add) {
  uint64_t carry = add;
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    U128 x = U128(GetWord(v + i)) * mult + carry;
    PutWord(v + i, uint64_t(x));
    carry = uint64_t(x >> 64);
  }
  if (i < n) PutLow(v + i, n - i, GetLow(v + i, n - i) * mult + carry);
}

// u[0..used digits) /= d for an unsigned u and 1 <= d < 2^32; returns the
// remainder and drops the quotient's zero top digit from `used`.
static uint32_t DivideByDigit(Byte *u, int32_t n, int32_t &used, uint32_t d) {
  uint64_t rem = 0;
  for (int32_t i = used - 1; i >= 0; --i) {
    uint64_t cur = rem << 32 | Digit(u, n, i);
    PutDigit(u, n, i, uint32_t(cur / d));
    rem = cur % d;
  }
  while (used > 0 && Digit(u, n, used - 1) == 0)
    --used;
  return uint32_t(rem);
}

// p = the low n bytes of a x b, column by column so that a and b are only
// read (they may be the same Bin); zero top limbs add nothing.
static void MultiplyLimbs(int32_t n, const Byte *a, const Byte *b, Byte *p) {
  const int32_t limbs = LimbCount(n), full = n / 8;
  const int32_t la = UsedLimbs(a, n), lb = UsedLimbs(b, n);
  U128 acc = 0; // the column's sum, with `over` as its third word
  uint64_t over = 0;
  for (int32_t k = 0; k < limbs; ++k) {
    int32_t from = k - lb + 1 > 0 ? k - lb + 1 : 0, to = k < la - 1 ? k : la - 1;
    if (k < full) {
      for (int32_t i = from; i <= to; ++i) {
        U128 t = U128(GetWord(a + 8 * i)) * GetWord(b + 8 * (k - i));
        acc += t;
        over += acc < t;
      }
      PutWord(p + 8 * k, uint64_t(acc));
      acc = acc >> 64 | U128(over) << 64;
      over = 0;
    } else { // the partial top limb: only its low bytes count
      uint64_t s = uint64_t(acc);
      for (int32_t i = from; i <= to; ++i)
        s += Limb(a, n, i) * Limb(b, n, k - i);
      PutLow(p + 8 * k, n - 8 * k, s);
    }
  }
}

// Long division of unsigned numbers in base 2^32 (Knuth's algorithm D): r
// receives u % v and u becomes u / v. v holds vlen >= 2 digits, the top one
// not 0. The trial quotients come from the top digits as if both numbers
// were shifted until v's top bit is set; the subtraction itself works on the
// numbers as they are, so no digit ever needs room beyond the n bytes: r's
// window is below b x v before each step and below v after it.
static void DivideLong(int32_t n, Byte *u, const Byte *v, int32_t vlen, Byte *r) {
  std::memcpy(r, u, size_t(n));
  std::memset(u, 0, size_t(n));
  const int32_t ulen = UsedDigits(r, n);
  if (ulen < vlen) return;
  const uint32_t vTop = Digit(v, n, vlen - 1);
  const int shift = std::countl_zero(vTop);
  auto normal = [shift](uint32_t high, uint32_t low) {
    return uint32_t(uint64_t(high) << shift | uint64_t(low) >> (32 - shift));
  };
  const uint32_t v1 = normal(vTop, Digit(v, n, vlen - 2));
  const uint32_t v2 = normal(Digit(v, n, vlen - 2), vlen >= 3 ? Digit(v, n, vlen - 3) : 0);
  for (int32_t j = ulen - vlen; j >= 0; --j) {
    const uint32_t r0 = Digit(r, n, j + vlen), r1 = Digit(r, n, j + vlen - 1), r2 = Digit(r, n, j + vlen - 2);
    const uint32_t r3 = vlen >= 3 ? Digit(r, n, j + vlen - 3) : 0;
    const uint32_t u0 = normal(r0, r1), u1 = normal(r1, r2), u2 = normal(r2, r3);
    uint64_t num = uint64_t(u0) << 32 | u1;
    uint64_t qhat = num / v1, rhat = num % v1;
    while (qhat >> 32 != 0 || qhat * v2 > (rhat << 32 | u2)) {
      --qhat;
      rhat += v1;
      if (rhat >> 32 != 0) break;
    }
    // Digits below the window's top two are whole ones; those two stay in
    // locals until they hold their final, non-negative value.
    int64_t k = 0, t;
    for (int32_t i = 0; i < vlen - 1; ++i) {
      uint64_t p = qhat * BIOGetLE32(v + 4 * i);
      t = int64_t(BIOGetLE32(r + 4 * (i + j))) - k - int64_t(p & 0xFFFFFFFF);
      BIOPutLE32(r + 4 * (i + j), uint32_t(t));
      k = int64_t(p >> 32) - (t >> 32);
    }
    uint64_t p = qhat * vTop;
    t = int64_t(r1) - k - int64_t(p & 0xFFFFFFFF);
    uint32_t low = uint32_t(t);
    k = int64_t(p >> 32) - (t >> 32);
    t = int64_t(r0) - k;
    uint32_t high = uint32_t(t);
    if (t < 0) { // the estimate was one too large: add the divisor back
      --qhat;
      uint64_t c = 0;
      for (int32_t i = 0; i < vlen - 1; ++i) {
        uint64_t s = uint64_t(BIOGetLE32(r + 4 * (i + j))) + BIOGetLE32(v + 4 * i) + c;
        BIOPutLE32(r + 4 * (i + j), uint32_t(s));
        c = s >> 32;
      }
      uint64_t s = uint64_t(low) + vTop + c;
      low = uint32_t(s);
      high += uint32_t(s >> 32);
    }
    assert(high == 0);
    PutDigit(r, n, j + vlen - 1, low);
    PutDigit(r, n, j + vlen, high);
    PutDigit(u, n, j, uint32_t(qhat));
  }
}

// Decimal digits of x, most significant first, written to end just before
// `end`; returns where they start. Two at a time from a table of pairs.
static const char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                             "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                             "8081828384858687888990919293949596979899";

static char *DigitsBefore(char *end, uint64_t x) {
  while (x >= 100) {
    uint64_t q = x / 100;
    std::memcpy(end -= 2, kPairs + 2 * (x - q * 100), 2);
    x = q;
  }
  if (x >= 10) {
    std::memcpy(end -= 2, kPairs + 2 * x, 2);
  } else {
    *--end = char('0' + x);
  }
  return end;
}

constexpr uint64_t kTen19 = 10000000000000000000ull;

static char *DigitsBefore(char *end, U128 x) {
  while (x >> 64 != 0) {
    U128 q = x / kTen19;
    char *start = DigitsBefore(end, uint64_t(x - q * kTen19));
    end -= 19; // the lower parts keep their leading zeros
    std::memset(end, '0', size_t(start - end));
    x = q;
  }
  return DigitsBefore(end, uint64_t(x));
}

// Puts the sign and digits[0..count-1] into the caller's buffer (size >= 1;
// a negative value with size 1 has been answered before): the text and a
// NUL when they fit, else the sign, '*' up to the last byte and the NUL
// there. Returns the length of the full text.
static int32_t PutText(bool minus, const char *digits, int32_t count, char *buffer, int32_t size) {
  int32_t sign = minus ? 1 : 0, total = sign + count;
  if (minus) buffer[0] = '-';
  if (total < size) {
    std::memcpy(buffer + sign, digits, size_t(count));
    buffer[total] = '\0';
  } else {
    std::memset(buffer + sign, '*', size_t(size - 1 - sign));
    buffer[size - 1] = '\0';
  }
  return total;
}

// The value of count characters that each count as a digit worth their low
// 4 bits; at most 19 of them, which stays below 2^64 even when every one is worth 15.
static uint64_t ChunkValue(const char *text, int32_t count) {
  uint64_t x = 0;
  for (int32_t i = 0; i < count; ++i)
    x = x * 10 + uint64_t(text[i] & 15);
  return x;
}

static const uint64_t kPowersOfTen[20] = {1ull,
                                          10ull,
                                          100ull,
                                          1000ull,
                                          10000ull,
                                          100000ull,
                                          1000000ull,
                                          10000000ull,
                                          100000000ull,
                                          1000000000ull,
                                          10000000000ull,
                                          100000000000ull,
                                          1000000000000ull,
                                          10000000000000ull,
                                          100000000000000ull,
                                          1000000000000000ull,
                                          10000000000000000ull,
                                          100000000000000000ull,
                                          1000000000000000000ull,
                                          kTen19};

// The 8 bits that start `skip` bits (0..8) into the 16 bits high:low.
static int32_t Window(unsigned high, unsigned low, int32_t skip) {
  return int32_t(((high << 8 | low) >> (8 - skip)) & 0xFF);
}

ErrorCode BNFromLong(int32_t n, int32_t value, void *dest) {
  if (n < 1 || dest == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Byte bytes[4];
  BIOPutLE32(bytes, uint32_t(value));
  FMTCopySigned(bytes, 4, dest, n);
  return NV3_OK;
}

int32_t BNToLong(int32_t n, const void *src) {
  if (n < 1 || src == nullptr) return 0;
  Byte bytes[4];
  FMTCopySigned(src, n, bytes, 4);
  return int32_t(BIOGetLE32(bytes));
}

ErrorCode BNToText(int32_t n, const void *value, char *buffer, int32_t size, void *scratch) {
  if (size < 1) return -1;
  if (n < 1 || value == nullptr || buffer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (size == 1 && IsNegative(n, BytesOf(value))) {
    buffer[0] = '*';
    return 1;
  }
  if (n <= kNarrowWidth) {
    return ByWidth(n, [&](auto w) {
      auto x = w.Load(value);
      char digits[40];
      char *start = DigitsBefore(digits + sizeof digits, w.Magnitude(x));
      return PutText(w.Negative(x), start, int32_t(digits + sizeof digits - start), buffer, size);
    });
  }
  WorkSpace work(n, scratch);
  Byte *m = work.p;
  std::memcpy(m, value, size_t(n));
  int32_t sign = 0;
  if (IsNegative(n, m)) {
    buffer[sign++] = '-';
    Negate(n, m); // the most negative value stays put: read unsigned it is its magnitude
  }
  // Digits, lowest first, nine at a time; stored only while they stay before
  // the last byte, then turned round.
  int32_t count = 0, used = UsedDigits(m, n);
  do {
    uint32_t chunk = DivideByDigit(m, n, used, 1000000000u);
    for (int k = 0; k < 9 && (used > 0 || chunk != 0 || k == 0); ++k) {
      if (sign + count < size - 1) buffer[sign + count] = char('0' + chunk % 10);
      chunk /= 10;
      ++count;
    }
  } while (used > 0);
  int32_t total = sign + count;
  if (total < size) {
    buffer[total] = '\0';
    for (int32_t i = sign, j = total - 1; i < j; ++i, --j) {
      char c = buffer[i];
      buffer[i] = buffer[j];
      buffer[j] = c;
    }
  } else {
    std::memset(buffer + sign, '*', size_t(size - 1 - sign));
    buffer[size - 1] = '\0';
  }
  return total;
}

ErrorCode BNFromText(int32_t n, const char *text, int32_t length, void *dest, void *) {
  if (n < 1 || dest == nullptr || length < 0 || (length > 0 && text == nullptr)) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t i = 0;
  bool minus = length > 0 && text[0] == '-';
  if (minus) i = 1;
  // Up to 19 digits are gathered in a word, then applied in one step; the
  // sums wrap, which is exact modulo the width.
  if (n <= 8) {
    Narrow<uint64_t> w(n);
    uint64_t x = ChunkValue(text + i, length - i);
    w.Store(dest, minus ? w.Negated(x) : x);
    return NV3_OK;
  }
  if (n <= kNarrowWidth) {
    Narrow<U128> w(n);
    U128 x = 0;
    while (i < length) {
      int32_t k = length - i < 19 ? length - i : 19;
      x = x * kPowersOfTen[k] + ChunkValue(text + i, k);
      i += k;
    }
    w.Store(dest, minus ? w.Negated(x) : x & w.mask);
    return NV3_OK;
  }
  Byte *v = BytesOf(dest);
  std::memset(v, 0, size_t(n));
  while (i < length) {
    int32_t k = length - i < 19 ? length - i : 19;
    MulSmallAdd(n, v, kPowersOfTen[k], ChunkValue(text + i, k));
    i += k;
  }
  if (minus) Negate(n, v);
  return NV3_OK;
}

template <class U> static inline int32_t AddNarrow(Narrow<U> w, const void *src, void *dst) {
  U a = w.Load(src), s = (a + w.Load(dst)) & w.mask;
  w.Store(dst, s);
  return int32_t(s < a);
}

[[gnu::noinline]] static int32_t AddAnyWidth(int32_t n, const void *src, void *dst) {
  if (n < 1 || src == nullptr || dst == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (n <= kNarrowWidth) return ByWidth(n, [&](auto w) { return AddNarrow(w, src, dst); });
  return AddLimbs(n, BytesOf(src), BytesOf(dst));
}

// The 8- and 16-byte cases, the ones stored values and most callers use,
// get an entry of their own that no other width's work space slows down.
int32_t BNAdd(int32_t n, const void *src, void *dst) {
  if (src != nullptr && dst != nullptr) {
    if (n == 8) return AddNarrow(Narrow<uint64_t>(8), src, dst);
    if (n == 16) return AddNarrow(Narrow<U128>(16), src, dst);
  }
  return AddAnyWidth(n, src, dst);
}

template <class U> static inline int32_t SubtractNarrow(Narrow<U> w, const void *src, void *dst) {
  U a = w.Load(src), b = w.Load(dst);
  w.Store(dst, (b - a) & w.mask);
  return -int32_t(b < a);
}

[[gnu::noinline]] static int32_t SubtractAnyWidth(int32_t n, const void *src, void *dst) {
  if (n < 1 || src == nullptr || dst == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (n <= kNarrowWidth) return ByWidth(n, [&](auto w) { return SubtractNarrow(w, src, dst); });
  return -SubtractLimbs(n, BytesOf(src), BytesOf(dst));
}

int32_t BNSubtract(int32_t n, const void *src, void *dst) {
  if (src != nullptr && dst != nullptr) {
    if (n == 8) return SubtractNarrow(Narrow<uint64_t>(8), src, dst);
    if (n == 16) return SubtractNarrow(Narrow<U128>(16), src, dst);
  }
  return SubtractAnyWidth(n, src, dst);
}

ErrorCode BNNegate(int32_t n, void *v) {
  if (n < 1 || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (n <= kNarrowWidth) {
    ByWidth(n, [&](auto w) {
      w.Store(v, w.Negated(w.Load(v)));
      return 0;
    });
  } else {
    Negate(n, BytesOf(v));
  }
  return NV3_OK;
}

int32_t BNAbs(int32_t n, void *v) {
  int32_t sign = BNSign(n, v);
  if (sign < 0) BNNegate(n, v);
  return sign;
}

template <class U> static inline ErrorCode MulTenAddNarrow(Narrow<U> w, void *v, int32_t digit) {
  w.Store(v, (w.Load(v) * 10U + U(int64_t(digit))) & w.mask);
  return NV3_OK;
}

[[gnu::noinline]] static ErrorCode MulTenAddAnyWidth(int32_t n, void *v, int32_t digit) {
  if (n < 1 || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (n <= kNarrowWidth) return ByWidth(n, [&](auto w) { return MulTenAddNarrow(w, v, digit); });
  MulSmallAdd(n, BytesOf(v), 10, 0);
  AddSigned(n, BytesOf(v), digit);
  return NV3_OK;
}

// Text readers call this once per digit, mostly on 8-byte values.
ErrorCode BNMulTenAdd(int32_t n, void *v, int32_t digit, void *) {
  if (v != nullptr) {
    if (n == 8) return MulTenAddNarrow(Narrow<uint64_t>(8), v, digit);
    if (n == 16) return MulTenAddNarrow(Narrow<U128>(16), v, digit);
  }
  return MulTenAddAnyWidth(n, v, digit);
}

template <class U> static inline ErrorCode MultiplyNarrow(Narrow<U> w, const void *a, void *b) {
  w.Store(b, (w.Load(a) * w.Load(b)) & w.mask);
  return NV3_OK;
}

// 24 bytes, the decimals' width: the low three limbs of the product written
// out, no work space needed.
static ErrorCode Multiply24(const void *a, void *b) {
  const Byte *x = BytesOf(a);
  Byte *y = BytesOf(b);
  const uint64_t a0 = GetWord(x), a1 = GetWord(x + 8), a2 = GetWord(x + 16);
  const uint64_t b0 = GetWord(y), b1 = GetWord(y + 8), b2 = GetWord(y + 16);
  const U128 p00 = U128(a0) * b0, p01 = U128(a0) * b1, p10 = U128(a1) * b0;
  const U128 middle = (p00 >> 64) + uint64_t(p01) + uint64_t(p10);
  const uint64_t top = uint64_t(middle >> 64) + uint64_t(p01 >> 64) + uint64_t(p10 >> 64) + a0 * b2 + a1 * b1 + a2 * b0;
  PutWord(y, uint64_t(p00));
  PutWord(y + 8, uint64_t(middle));
  PutWord(y + 16, top);
  return NV3_OK;
}

[[gnu::noinline]] static ErrorCode MultiplyAnyWidth(int32_t n, const void *a, void *b, void *high) {
  if (n < 1 || a == nullptr || b == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (n <= kNarrowWidth) return ByWidth(n, [&](auto w) { return MultiplyNarrow(w, a, b); });
  if (n == 24) return Multiply24(a, b);
  WorkSpace work(n, high);
  MultiplyLimbs(n, BytesOf(a), BytesOf(b), work.p);
  std::memcpy(b, work.p, size_t(n));
  return NV3_OK;
}

ErrorCode BNMultiply(int32_t n, const void *a, void *b, void *high) {
  if (a != nullptr && b != nullptr) {
    if (n == 8) return MultiplyNarrow(Narrow<uint64_t>(8), a, b);
    if (n == 16) return MultiplyNarrow(Narrow<U128>(16), a, b);
  }
  return MultiplyAnyWidth(n, a, b, high);
}

// The quotient and remainder of unsigned u and v (v not 0), with one divide.
static void DivideWords(uint64_t u, uint64_t v, uint64_t &q, uint64_t &r) {
  q = u / v;
  r = u % v;
}

static void DivideWords(U128 u, U128 v, U128 &q, U128 &r) {
  if ((u | v) >> 64 == 0) {
    uint64_t q64, r64;
    DivideWords(uint64_t(u), uint64_t(v), q64, r64);
    q = q64;
    r = r64;
    return;
  }
  q = u / v;
  r = u - q * v;
}

template <class U>
static inline ErrorCode DivModNarrow(Narrow<U> w, const void *divisor, void *dividend, void *remainder) {
  U d = w.Load(divisor), x = w.Load(dividend), q, r;
  if (d == 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  DivideWords(w.Magnitude(x), w.Magnitude(d), q, r);
  w.Store(dividend, w.Negative(x) != w.Negative(d) ? w.Negated(q) : q);
  w.Store(remainder, r);
  return NV3_OK;
}

[[gnu::noinline]] static ErrorCode DivModAnyWidth(int32_t n, const void *divisor, void *dividend, void *remainder,
                                                  void *scratch) {
  if (n < 1 || divisor == nullptr || dividend == nullptr || remainder == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (n <= kNarrowWidth) return ByWidth(n, [&](auto w) { return DivModNarrow(w, divisor, dividend, remainder); });
  if (IsZero(n, BytesOf(divisor))) return NV3_ERR_GEN_BAD_ARGUMENT;
  WorkSpace work(n, scratch);
  Byte *v = work.p, *u = BytesOf(dividend), *r = BytesOf(remainder);
  std::memcpy(v, divisor, size_t(n));
  bool vMinus = IsNegative(n, v), uMinus = IsNegative(n, u);
  if (vMinus) Negate(n, v);
  if (uMinus) Negate(n, u);
  int32_t vlen = UsedDigits(v, n);
  if (vlen <= 4 && UsedLimbs(u, n) <= 2) { // small values in a wide Bin, as the decimals keep them
    U128 q, rem;
    DivideWords(U128(Limb(u, n, 1)) << 64 | Limb(u, n, 0), U128(Limb(v, n, 1)) << 64 | Limb(v, n, 0), q, rem);
    std::memset(u, 0, size_t(n));
    std::memset(r, 0, size_t(n));
    PutWord(u, uint64_t(q));
    PutWord(u + 8, uint64_t(q >> 64));
    PutWord(r, uint64_t(rem));
    PutWord(r + 8, uint64_t(rem >> 64));
  } else if (vlen == 1) {
    int32_t used = UsedDigits(u, n);
    uint32_t rem = DivideByDigit(u, n, used, Digit(v, n, 0));
    std::memset(r, 0, size_t(n));
    BIOPutLE32(r, rem);
  } else {
    DivideLong(n, u, v, vlen, r);
  }
  if (uMinus != vMinus) Negate(n, u);
  return NV3_OK;
}

// Kept out of line: the registers its 128-bit division needs would
// otherwise be saved on the 8-byte path too.
[[gnu::noinline]] static ErrorCode DivMod16(const void *divisor, void *dividend, void *remainder) {
  return DivModNarrow(Narrow<U128>(16), divisor, dividend, remainder);
}

ErrorCode BNDivMod(int32_t n, const void *divisor, void *dividend, void *remainder, void *scratch) {
  if (divisor != nullptr && dividend != nullptr && remainder != nullptr) {
    if (n == 8) return DivModNarrow(Narrow<uint64_t>(8), divisor, dividend, remainder);
    if (n == 16) return DivMod16(divisor, dividend, remainder);
  }
  return DivModAnyWidth(n, divisor, dividend, remainder, scratch);
}

int32_t BNRemainder(int32_t n, const void *divisor, void *dividend, void *remainder, void *scratch) {
  ErrorCode err = BNDivMod(n, divisor, dividend, remainder, scratch);
  if (err < 0) return err;
  std::memcpy(dividend, remainder, size_t(n));
  return BNToLong(n, remainder);
}

int32_t BNDivTen(int32_t n, void *v) {
  if (n < 1 || v == nullptr) return 0;
  if (n <= kNarrowWidth) {
    return ByWidth(n, [&](auto w) {
      auto x = w.Load(v), m = w.Magnitude(x);
      decltype(x) q, r;
      DivideWords(m, decltype(x)(10), q, r);
      bool minus = w.Negative(x);
      w.Store(v, minus ? w.Negated(q) : q);
      return minus ? -int32_t(r) : int32_t(r);
    });
  }
  Byte *u = BytesOf(v);
  bool minus = IsNegative(n, u);
  if (minus) Negate(n, u);
  int32_t used = UsedDigits(u, n);
  int32_t digit = int32_t(DivideByDigit(u, n, used, 10));
  if (minus) Negate(n, u);
  return minus ? -digit : digit;
}

// With the sign bit flipped, the signed order is the unsigned one.
template <class U> static inline int32_t CompareNarrow(Narrow<U> w, const void *a, const void *b) {
  U x = w.Load(a) ^ w.top, y = w.Load(b) ^ w.top;
  return int32_t(x > y) - int32_t(x < y);
}

[[gnu::noinline]] static int32_t CompareAnyWidth(int32_t n, const void *a, const void *b) {
  if (n < 1 || a == nullptr || b == nullptr) return 0;
  if (n <= kNarrowWidth) return ByWidth(n, [&](auto w) { return CompareNarrow(w, a, b); });
  const Byte *x = BytesOf(a), *y = BytesOf(b);
  bool xMinus = IsNegative(n, x), yMinus = IsNegative(n, y);
  if (xMinus != yMinus) return xMinus ? -1 : 1;
  // Same sign: two's complement orders like the unsigned limbs.
  for (int32_t i = LimbCount(n) - 1; i >= 0; --i) {
    uint64_t p = Limb(x, n, i), q = Limb(y, n, i);
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

int32_t BNCompare(int32_t n, const void *a, const void *b, void *) {
  if (a != nullptr && b != nullptr) {
    if (n == 8) return CompareNarrow(Narrow<uint64_t>(8), a, b);
    if (n == 16) return CompareNarrow(Narrow<U128>(16), a, b);
  }
  return CompareAnyWidth(n, a, b);
}

int32_t BNSign(int32_t n, const void *v) {
  if (n < 1 || v == nullptr) return 0;
  if (IsNegative(n, BytesOf(v))) return -1;
  return IsZero(n, BytesOf(v)) ? 0 : 1;
}

int32_t BNIsNegative(int32_t n, const void *v) {
  if (n < 1 || v == nullptr) return 0;
  return IsNegative(n, BytesOf(v)) ? -1 : 0;
}
int32_t BNSignificantLength(int32_t n, const void *v) {
  if (n < 1 || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const Byte *u = BytesOf(v);
  Byte fill = IsNegative(n, u) ? 0xFF : 0;
  int32_t k = n;
  while (k > 0 && u[k - 1] == fill)
    --k;
  if (k > 0 && (u[k - 1] & 0x80) != (fill & 0x80)) ++k;
  return k;
}

ErrorCode BNClear(int32_t n, void *v) {
  if (n < 1 || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memset(v, 0, size_t(n));
  return NV3_OK;
}

ErrorCode BNCopy(int32_t n, const void *src, void *dst) {
  if (n < 1 || src == nullptr || dst == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memmove(dst, src, size_t(n));
  return NV3_OK;
}

ErrorCode BNSwap(int32_t n, void *a, void *b) {
  if (n < 1 || a == nullptr || b == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Byte *x = BytesOf(a), *y = BytesOf(b);
  for (int32_t i = 0; i < n; ++i) {
    Byte t = x[i];
    x[i] = y[i];
    y[i] = t;
  }
  return NV3_OK;
}

// dst[i] = op(dst[i], src[i]) for every byte.
template <class Op> static ErrorCode EachByte(int32_t n, const void *src, void *dst, Op op) {
  if (n < 1 || src == nullptr || dst == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const Byte *a = BytesOf(src);
  Byte *b = BytesOf(dst);
  for (int32_t i = 0; i < n; ++i)
    b[i] = Byte(op(b[i], a[i]));
  return NV3_OK;
}

ErrorCode BNNot(int32_t n, void *v) {
  return EachByte(n, v, v, [](Byte x, Byte) { return ~x; });
}
ErrorCode BNOr(int32_t n, const void *src, void *dst) {
  return EachByte(n, src, dst, [](Byte x, Byte y) { return x | y; });
}
ErrorCode BNAnd(int32_t n, const void *src, void *dst) {
  return EachByte(n, src, dst, [](Byte x, Byte y) { return x & y; });
}
ErrorCode BNXor(int32_t n, const void *src, void *dst) {
  return EachByte(n, src, dst, [](Byte x, Byte y) { return x ^ y; });
}

int32_t BNShiftRightOne(int32_t n, void *v) {
  if (n < 1 || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Byte *u = BytesOf(v);
  unsigned carry = 0;
  for (int32_t i = n - 1; i >= 0; --i) {
    unsigned low = u[i] & 1u;
    u[i] = Byte(u[i] >> 1 | carry << 7);
    carry = low;
  }
  return int32_t(carry);
}

int32_t BNShiftInNibble(int32_t n, void *v, int32_t nibble) {
  if (n < 1 || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Byte *u = BytesOf(v);
  int32_t out = u[n - 1] >> 4;
  for (int32_t i = n - 1; i > 0; --i)
    u[i] = Byte(u[i] << 4 | u[i - 1] >> 4);
  u[0] = Byte(u[0] << 4 | (nibble & 15));
  return out;
}

int32_t BNShiftInByte(int32_t n, void *v, int32_t byte) {
  if (n < 1 || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Byte *u = BytesOf(v);
  int32_t out = u[n - 1];
  std::memmove(u + 1, u, size_t(n - 1));
  u[0] = Byte(byte);
  return out;
}

// Both bit-string shifts. Stream positions count bytes from the string's
// first one: the fill byte stands just after the string (left) or just
// before it (right), zeros beyond. New byte i starts `skip` bits into stream
// byte i + offset; the result is the new byte that lies just outside the
// string on the side the bits left.
static int32_t ShiftBits(int32_t n, void *string, int32_t bits, int32_t fill, bool left) {
  if (n < 1 || string == nullptr || bits < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  Byte *s = BytesOf(string);
  int32_t whole = bits / 8, part = bits % 8;
  if (whole > n) {
    std::memset(s, 0, size_t(n));
    return whole == n + 1 ? (fill & 0xFF) : 0;
  }
  const int32_t fillAt = left ? n : -1, skip = left ? part : 8 - part, offset = left ? whole : -whole - 1;
  auto at = [&](int32_t i) -> unsigned { return i == fillAt ? unsigned(fill & 0xFF) : (i < 0 || i >= n) ? 0 : s[i]; };
  auto shifted = [&](int32_t i) { return Byte(Window(at(i + offset), at(i + offset + 1), skip)); };
  int32_t out = shifted(left ? -1 : n);
  // Each new byte reads stream bytes on the side it moves from, so those are still unchanged.
  if (left) {
    for (int32_t i = 0; i < n; ++i)
      s[i] = shifted(i);
  } else {
    for (int32_t i = n - 1; i >= 0; --i)
      s[i] = shifted(i);
  }
  return out;
}

int32_t BNShiftLeftBits(int32_t n, void *string, int32_t bits, int32_t fill) {
  return ShiftBits(n, string, bits, fill, true);
}

int32_t BNShiftRightBits(int32_t n, void *string, int32_t bits, int32_t fill) {
  return ShiftBits(n, string, bits, fill, false);
}
