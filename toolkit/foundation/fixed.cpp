#include "toolkit/foundation/fixed.h"

#include <array>
#include <cstring>

#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/format.h"

namespace {

typedef uint8_t Byte;

// Working values: two magnitudes of 23 bytes multiply to 46 bytes, and a
// 23-byte dividend raised by 10^30 needs 36, so 48 bytes keep every
// intermediate result exact.
constexpr int32_t W = DEC_WORK_SIZE;

constexpr int32_t kPowerBytes = 14;
constexpr int32_t kPowerCount = 34;

// 10^k for k = 0..33, 14 bytes each, little-endian.
constexpr std::array<std::array<Byte, kPowerBytes>, kPowerCount> makePowers() {
  std::array<std::array<Byte, kPowerBytes>, kPowerCount> table{};
  unsigned __int128 p = 1;
  for (int32_t k = 0; k < kPowerCount; ++k) {
    for (int32_t i = 0; i < kPowerBytes; ++i)
      table[size_t(k)][size_t(i)] = Byte(p >> (8 * i));
    p *= 10;
  }
  return table;
}
constexpr auto kPowers = makePowers();

// Dividing a working value by 10^d for any d from here on leaves 0 with a
// first dropped digit of 0 (2^(8 x 48) < 10^116), so longer drops are cut to this.
constexpr int64_t kLongestDrop = 120;

Byte *bytesOf(void *p) { return static_cast<Byte *>(p); }
const Byte *bytesOf(const void *p) { return static_cast<const Byte *>(p); }

bool validWidth(int32_t n) { return n >= 1 && n <= DEC_MAX_WIDTH; }
bool validScale(int32_t scale) { return scale >= 0 && scale <= DEC_MAX_SCALE; }
int32_t scaleOf(const Byte *v) { return v[0] & 15; }
bool signBit(const Byte *v) { return (v[0] & 0x80) != 0; }

bool zeroMagnitude(int32_t n, const Byte *v) {
  for (int32_t i = 1; i < n; ++i)
    if (v[i] != 0) return false;
  return true;
}

// p = 10^k cut to `width` bytes.
void setPower(Byte *p, int32_t k, int32_t width) {
  std::memset(p, 0, size_t(width));
  std::memcpy(p, kPowers[size_t(k)].data(), size_t(width < kPowerBytes ? width : kPowerBytes));
}

// w = w x 10^d modulo 2^(8 x width), for width up to W and d >= 0.
void multiplyByPower(Byte *w, int64_t d, int32_t width) {
  if (d >= 8 * int64_t(width)) { // 10^d = 2^d x 5^d: nothing is left modulo 2^(8 x width)
    std::memset(w, 0, size_t(width));
    return;
  }
  Byte p[W], high[W];
  while (d > 0) {
    int32_t k = d > kPowerCount - 1 ? kPowerCount - 1 : int32_t(d);
    setPower(p, k, width);
    BNMultiply(width, p, w, high);
    d -= k;
  }
}

void addOne(Byte *w, int32_t width) {
  Byte one[W];
  BNFromLong(width, 1, one);
  BNAdd(width, one, w);
}

// Whether a quotient whose division left `rem` of `divisor` rounds away from
// zero under the mode.
bool roundsUp(const Byte *rem, const Byte *divisor, int32_t mode) {
  if (mode == DEC_ROUND_UP) return BNSign(W, rem) != 0;
  if (mode != DEC_ROUND_HALF_UP) return false;
  Byte twice[W];
  std::memcpy(twice, rem, size_t(W));
  BNAdd(W, rem, twice);
  return BNCompare(W, twice, divisor, nullptr) >= 0;
}

// w = w / 10^d for a magnitude, rounded by the mode. The divisions go nine
// digits at a time; half up keeps the last digit apart.
void divideByPower(Byte *w, int64_t d, int32_t mode) {
  if (d > kLongestDrop) d = kLongestDrop;
  bool dropped = false;
  Byte divisor[W], rem[W], scratch[W];
  for (int64_t left = mode == DEC_ROUND_HALF_UP ? d - 1 : d; left > 0;) {
    int32_t k = left > 9 ? 9 : int32_t(left);
    setPower(divisor, k, W);
    BNDivMod(W, divisor, w, rem, scratch);
    dropped = dropped || BNSign(W, rem) != 0;
    left -= k;
  }
  bool up = mode == DEC_ROUND_UP && dropped;
  if (mode == DEC_ROUND_HALF_UP) up = BNDivTen(W, w) >= 5;
  if (up) addOne(w, W);
}

// Brings a magnitude from scale `from` to scale `to`.
void rescale(Byte *w, int64_t from, int64_t to, int32_t mode) {
  if (to > from) multiplyByPower(w, to - from, W);
  if (to < from) divideByPower(w, from - to, mode);
}

// w = the magnitude of v at scale `scale` (not below v's own), as a working value.
void loadMagnitude(int32_t n, const Byte *v, int32_t scale, Byte *w) {
  std::memset(w, 0, size_t(W));
  std::memcpy(w, v + 1, size_t(n - 1));
  multiplyByPower(w, scale - scaleOf(v), W);
}

// The same with v's sign.
void loadSigned(int32_t n, const Byte *v, int32_t scale, Byte *w) {
  loadMagnitude(n, v, scale, w);
  if (signBit(v)) BNNegate(W, w);
}

// Stores a magnitude, cut to n-1 bytes, with its sign (none on zero) and scale.
void store(const Byte *magnitude, bool minus, int32_t scale, int32_t n, void *v) {
  Byte *out = bytesOf(v);
  out[0] = Byte((minus && BNSign(W, magnitude) != 0 ? 0x80 : 0) | scale);
  std::memcpy(out + 1, magnitude, size_t(n - 1));
}

char decimalSeparator() {
  int32_t c = ',';
  FMTGetSetting(FMT_SEL_DECP, &c);
  return char(c);
}

int32_t larger(int32_t a, int32_t b) { return a > b ? a : b; }

bool validOperands(int32_t n, int32_t selector, const void *a, const void *b) {
  return validWidth(n) && selector >= DEC_SCALE_SMALLER && selector <= DEC_MAX_SCALE && a != nullptr && b != nullptr;
}

ErrorCode addOrSubtract(int32_t n, int32_t selector, int32_t mode, const void *a, void *b, bool subtract) {
  if (!validOperands(n, selector, a, b)) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t sa = scaleOf(bytesOf(a)), sb = scaleOf(bytesOf(b)), s = larger(sa, sb);
  int32_t r = DECResultScale(sa, sb, selector);
  Byte x[W], y[W];
  loadSigned(n, bytesOf(a), s, x);
  loadSigned(n, bytesOf(b), s, y);
  if (subtract)
    BNSubtract(W, x, y);
  else
    BNAdd(W, x, y);
  bool minus = BNAbs(W, y) < 0;
  rescale(y, s, r, mode);
  store(y, minus, r, n, b);
  return NV3_OK;
}

} // namespace

ErrorCode DECCopy(const void *src, int32_t srclen, void *dst, int32_t dstlen) {
  if (!validWidth(srclen) || !validWidth(dstlen) || src == nullptr || dst == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Byte head = bytesOf(src)[0];
  FMTCopyUnsigned(bytesOf(src) + 1, srclen - 1, bytesOf(dst) + 1, dstlen - 1);
  bytesOf(dst)[0] = head;
  return NV3_OK;
}

int32_t DECSign(int32_t n, const void *v) {
  if (!validWidth(n) || v == nullptr) return 0;
  if (signBit(bytesOf(v))) return -1;
  return zeroMagnitude(n, bytesOf(v)) ? 0 : 1;
}

int32_t DECNegate(int32_t n, void *v) {
  if (!validWidth(n) || v == nullptr || zeroMagnitude(n, bytesOf(v))) return 0;
  int32_t before = signBit(bytesOf(v)) ? -1 : 1;
  bytesOf(v)[0] ^= 0x80;
  return before;
}

int32_t DECCompare(int32_t n, const void *a, const void *b) {
  if (!validWidth(n) || a == nullptr || b == nullptr) return 0;
  int32_t s = larger(scaleOf(bytesOf(a)), scaleOf(bytesOf(b)));
  Byte x[W], y[W];
  loadSigned(n, bytesOf(a), s, x);
  loadSigned(n, bytesOf(b), s, y);
  return BNCompare(W, x, y, nullptr);
}

ErrorCode DECToBinary(int32_t n, const void *v, int32_t m, void *out) {
  ErrorCode err = DECToBinaryScaled(0, 0, n, v, m, out);
  return err < 0 ? err : NV3_OK;
}

ErrorCode DECToBinaryScaled(int32_t target, int32_t, int32_t n, const void *v, int32_t m, void *out) {
  if (!validWidth(n) || m < 1 || m > W || v == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t own = scaleOf(bytesOf(v));
  Byte w[W];
  loadMagnitude(n, bytesOf(v), own, w);
  rescale(w, own, target < 0 ? own : target, DEC_TRUNCATE);
  if (signBit(bytesOf(v))) BNNegate(W, w);
  FMTCopySigned(w, W, out, m);
  return own;
}

ErrorCode DECFromBinary(int32_t scale, const void *in, int32_t m, void *v, int32_t n) {
  if (!validScale(scale) || m < 1 || !validWidth(n) || in == nullptr || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  bool minus = (bytesOf(in)[m - 1] & 0x80) != 0;
  // Only the low n-1 bytes of the magnitude are kept, so it may be taken
  // modulo 2^(8 x W) even when `in` is wider.
  Byte w[W];
  FMTCopySigned(in, m, w, W);
  if (minus) BNNegate(W, w);
  multiplyByPower(w, scale, W);
  store(w, minus, scale, n, v);
  return NV3_OK;
}

ErrorCode DECFromLong(int32_t scale, int32_t value, void *v, int32_t n) {
  Byte bytes[4];
  BNFromLong(4, value, bytes);
  return DECFromBinary(scale, bytes, 4, v, n);
}

int32_t DECFromBinaryInPlace(int32_t n, void *v) {
  if (!validWidth(n) || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  DECFromWorking(0, n, v, n, v);
  return bytesOf(v)[0] & 0x80;
}

ErrorCode DECFromWorking(int32_t scale, int32_t m, const void *work, int32_t n, void *v) {
  if (!validScale(scale) || m < 1 || !validWidth(n) || work == nullptr || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const Byte *src = bytesOf(work);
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
  Byte *out = bytesOf(v);
  out[0] = Byte((minus ? 0x80 : 0) | scale);
  std::memcpy(out + 1, magnitude, size_t(n - 1));
  return NV3_OK;
}

int32_t DECGetScale(const void *v) { return v == nullptr ? NV3_ERR_GEN_BAD_ARGUMENT : scaleOf(bytesOf(v)); }

int32_t DECSetScaleBits(void *v, int32_t scale) {
  if (v == nullptr || !validScale(scale)) return NV3_ERR_GEN_BAD_ARGUMENT;
  Byte *f = bytesOf(v);
  int32_t old = scaleOf(f);
  f[0] = Byte((f[0] & 0xF0) | scale);
  return old;
}

ErrorCode DECSetScale(int32_t n, int32_t scale, int32_t mode, void *v) {
  if (!validWidth(n) || v == nullptr || scale > DEC_MAX_SCALE) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (scale < 0) return NV3_OK;
  Byte *f = bytesOf(v), w[W];
  loadMagnitude(n, f, scaleOf(f), w);
  rescale(w, scaleOf(f), scale, mode);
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
  rescale(w, oldScale, newScale, mode);
  if (minus) BNNegate(W, w);
  FMTCopySigned(w, W, work, width);
  return NV3_OK;
}

namespace {

ErrorCode fill(int32_t n, void *v, Byte head, Byte body) {
  if (!validWidth(n) || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  bytesOf(v)[0] = head;
  std::memset(bytesOf(v) + 1, body, size_t(n - 1));
  return NV3_OK;
}

} // namespace

ErrorCode DECZero(int32_t n, void *v) { return fill(n, v, 0, 0); }
ErrorCode DECMax(int32_t n, void *v) { return fill(n, v, 0, 0xFF); }
ErrorCode DECMin(int32_t n, void *v) { return fill(n, v, 0x80, 0xFF); }

int32_t DECResultScale(int32_t a, int32_t b, int32_t selector) {
  switch (selector) {
  case DEC_SCALE_FIRST: return a;
  case DEC_SCALE_SECOND: return b;
  case DEC_SCALE_LARGER: return larger(a, b);
  case DEC_SCALE_SMALLER: return a < b ? a : b;
  default: return selector;
  }
}

ErrorCode DECAdd(int32_t n, int32_t selector, int32_t mode, const void *a, void *b) {
  return addOrSubtract(n, selector, mode, a, b, false);
}

ErrorCode DECSubtract(int32_t n, int32_t selector, int32_t mode, const void *a, void *b) {
  return addOrSubtract(n, selector, mode, a, b, true);
}

ErrorCode DECMultiply(int32_t n, int32_t selector, int32_t mode, const void *a, void *b) {
  if (!validOperands(n, selector, a, b)) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t sa = scaleOf(bytesOf(a)), sb = scaleOf(bytesOf(b));
  bool minus = signBit(bytesOf(a)) != signBit(bytesOf(b));
  // On magnitudes: raised to 15 more decimals, a product of two 23-byte
  // magnitudes may pass the working width, and only its low bytes are kept.
  Byte x[W], y[W], high[W];
  loadMagnitude(n, bytesOf(a), sa, x);
  loadMagnitude(n, bytesOf(b), sb, y);
  BNMultiply(W, x, y, high);
  int32_t r = DECResultScale(sa, sb, selector);
  rescale(y, sa + sb, r, mode);
  store(y, minus, r, n, b);
  return NV3_OK;
}

// The quotient is formed at the result's scale in one exact division, so
// that the rounding mode sees the whole remainder.
ErrorCode DECDivide(int32_t n, int32_t selector, int32_t mode, const void *a, void *b) {
  if (!validOperands(n, selector, a, b) || zeroMagnitude(n, bytesOf(a))) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t sa = scaleOf(bytesOf(a)), sb = scaleOf(bytesOf(b));
  int32_t r = DECResultScale(sa, sb, selector), e = r + sa - sb;
  // b / a at scale r = (|b| x 10^e) / |a|, or |b| / (|a| x 10^-e).
  Byte num[W], den[W], rem[W], scratch[W];
  loadMagnitude(n, bytesOf(b), sb, num);
  loadMagnitude(n, bytesOf(a), sa, den);
  if (e >= 0)
    multiplyByPower(num, e, W);
  else
    multiplyByPower(den, -e, W);
  BNDivMod(W, den, num, rem, scratch);
  if (roundsUp(rem, den, mode)) addOne(num, W);
  store(num, signBit(bytesOf(a)) != signBit(bytesOf(b)), r, n, b);
  return NV3_OK;
}

ErrorCode DECRoundTo(int32_t n, int32_t mode, void *a, const void *b) {
  if (!validWidth(n) || a == nullptr || b == nullptr || zeroMagnitude(n, bytesOf(b))) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (mode < DEC_TRUNCATE || mode > DEC_ROUND_UP) return NV3_OK;
  int32_t sa = scaleOf(bytesOf(a)), s = larger(sa, scaleOf(bytesOf(b)));
  // |a| = q x |b| + rem at the common scale; the result is q or q + 1 steps.
  Byte x[W], step[W], rem[W], scratch[W], high[W];
  loadMagnitude(n, bytesOf(a), s, x);
  loadMagnitude(n, bytesOf(b), s, step);
  BNDivMod(W, step, x, rem, scratch);
  if (roundsUp(rem, step, mode)) addOne(x, W);
  BNMultiply(W, step, x, high);
  rescale(x, s, sa, DEC_TRUNCATE);
  store(x, signBit(bytesOf(a)), sa, n, a);
  return NV3_OK;
}

ErrorCode DECToText(int32_t n, const void *v, char *buffer, int32_t size) {
  if (size < 1) return -1;
  if (!validWidth(n) || v == nullptr || buffer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const Byte *f = bytesOf(v);
  bool minus = signBit(f) && !zeroMagnitude(n, f);
  if (minus && size == 1) {
    buffer[0] = '*';
    return 1;
  }
  // The magnitude as a non-negative n-byte integer: at most 56 digits.
  Byte number[DEC_MAX_WIDTH];
  std::memcpy(number, f + 1, size_t(n - 1));
  number[n - 1] = 0;
  char digits[64];
  int32_t count = BNToText(n, number, digits, int32_t(sizeof digits), nullptr);
  int32_t scale = scaleOf(f), whole = count - scale; // digits before the separator

  char text[1 + 64 + 1 + DEC_MAX_SCALE];
  int32_t len = 0;
  if (minus) text[len++] = '-';
  if (whole < 1)
    text[len++] = '0';
  else {
    std::memcpy(text + len, digits, size_t(whole));
    len += whole;
  }
  if (scale > 0) {
    text[len++] = decimalSeparator();
    for (int32_t i = whole; i < 0; ++i)
      text[len++] = '0';
    int32_t from = whole > 0 ? whole : 0;
    std::memcpy(text + len, digits + from, size_t(count - from));
    len += count - from;
  }

  if (len < size) {
    std::memcpy(buffer, text, size_t(len));
    buffer[len] = '\0';
  } else {
    int32_t sign = minus ? 1 : 0;
    if (minus) buffer[0] = '-';
    std::memset(buffer + sign, '*', size_t(size - 1 - sign));
    buffer[size - 1] = '\0';
  }
  return len;
}

ErrorCode DECFromText(int32_t n, int32_t scale, int32_t mode, const char *text, int32_t length, void *v) {
  if (!validWidth(n) || v == nullptr || length < 0 || (length > 0 && text == nullptr) || scale > DEC_MAX_SCALE)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  const char sep = decimalSeparator();
  auto isSeparator = [sep](char c) { return c == sep || c == '.'; };
  int32_t first = length > 0 && text[0] == '-' ? 1 : 0, last = -1;
  for (int32_t i = first; i < length; ++i)
    if (isSeparator(text[i])) last = i;
  int32_t own = last < 0 ? 0 : length - 1 - last;
  int32_t target = scale >= 0 ? scale : (own < DEC_MAX_SCALE ? own : DEC_MAX_SCALE);

  // Digits up to the target scale build the magnitude modulo 2^(8n), which
  // is exact for the n-1 bytes kept; the next digit and whether anything
  // non-zero follows it decide the rounding.
  Byte acc[DEC_MAX_WIDTH] = {};
  int32_t next = 0;
  bool dropped = false;
  for (int32_t i = first; i < length; ++i) {
    if (isSeparator(text[i])) continue;
    int32_t digit = text[i] & 15;
    int32_t place = i < last || last < 0 ? -1 : i - last - 1; // decimal place; -1 in the whole part
    if (place < target)
      BNMulTenAdd(n, acc, digit, nullptr);
    else if (place == target)
      next = digit;
    else
      dropped = dropped || digit != 0;
  }
  if (own < target) multiplyByPower(acc, target - own, n);
  if (mode == DEC_ROUND_HALF_UP ? next >= 5 : mode == DEC_ROUND_UP && (next != 0 || dropped)) addOne(acc, n);

  Byte *out = bytesOf(v);
  out[0] = Byte((first ? 0x80 : 0) | target);
  std::memcpy(out + 1, acc, size_t(n - 1));
  return NV3_OK;
}
