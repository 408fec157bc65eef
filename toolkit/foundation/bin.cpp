#include "toolkit/foundation/bin.h"

#include <cstring>

#include "toolkit/foundation/format.h"
#include "toolkit/foundation/memory.h"

namespace {

typedef uint8_t Byte;

Byte *bytesOf(void *p) { return static_cast<Byte *>(p); }
const Byte *bytesOf(const void *p) { return static_cast<const Byte *>(p); }

// n bytes of work space: the caller's scratch when given, else the stack for
// widths up to BN_LOCAL_WIDTH, else a heap block freed on the way out. The
// stack part is never asked for more than it holds.
struct WorkSpace {
  Byte local[BN_LOCAL_WIDTH];
  Byte *heap;
  Byte *p;

  WorkSpace(int32_t n, void *given) : heap(nullptr) {
    if (given != nullptr) {
      p = bytesOf(given);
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

bool isNegative(int32_t n, const Byte *v) { return (v[n - 1] & 0x80) != 0; }

bool isZero(int32_t n, const Byte *v) {
  for (int32_t i = 0; i < n; ++i)
    if (v[i] != 0) return false;
  return true;
}

void negate(int32_t n, Byte *v) {
  unsigned carry = 1;
  for (int32_t i = 0; i < n; ++i) {
    unsigned x = unsigned(Byte(~v[i])) + carry;
    v[i] = Byte(x);
    carry = x >> 8;
  }
}

// The length of an unsigned number without its zero top bytes.
int32_t usedLength(int32_t n, const Byte *v) {
  while (n > 0 && v[n - 1] == 0)
    --n;
  return n;
}

// v = v x mult + add, modulo 2^(8n).
void mulSmallAdd(int32_t n, Byte *v, uint32_t mult, uint32_t add) {
  uint64_t carry = add;
  for (int32_t i = 0; i < n; ++i) {
    uint64_t x = uint64_t(v[i]) * mult + carry;
    v[i] = Byte(x);
    carry = x >> 8;
  }
}

// v += value sign-extended, modulo 2^(8n).
void addSigned(int32_t n, Byte *v, int32_t value) {
  uint32_t bits = uint32_t(value);
  unsigned fill = value < 0 ? 0xFF : 0, carry = 0;
  for (int32_t i = 0; i < n; ++i) {
    unsigned b = i < 4 ? (bits >> (8 * i)) & 0xFF : fill;
    if (i >= 4 && b == 0 && carry == 0) break;
    unsigned x = v[i] + b + carry;
    v[i] = Byte(x);
    carry = x >> 8;
  }
}

// u[0..len-1] /= d for an unsigned u and 1 <= d < 2^32; returns the remainder.
uint32_t shortDivide(Byte *u, int32_t len, uint32_t d) {
  uint64_t rem = 0;
  for (int32_t i = len - 1; i >= 0; --i) {
    uint64_t cur = (rem << 8) | u[i];
    u[i] = Byte(cur / d);
    rem = cur % d;
  }
  return uint32_t(rem);
}

// Long division of unsigned numbers in base 256 (Knuth's algorithm D): u
// (n bytes) becomes the quotient and r (n bytes) the remainder. v holds the
// divisor in its low vlen bytes (vlen >= 2, top one not 0) and is left
// shifted (normalised) on the way. r carries the shifted dividend while the
// quotient digits replace u from the top down; when the dividend fills all n
// bytes its shifted top byte lives in `top`.
void longDivide(int32_t n, Byte *u, Byte *v, int32_t vlen, Byte *r) {
  int32_t ulen = usedLength(n, u);
  std::memset(r, 0, size_t(n));
  if (ulen < vlen) {
    std::memcpy(r, u, size_t(ulen));
    std::memset(u, 0, size_t(n));
    return;
  }
  int shift = 0;
  while (((v[vlen - 1] << shift) & 0x80) == 0)
    ++shift;
  // Shifting into the byte above, with the byte below's high bits coming in.
  auto shifted = [shift](Byte high, Byte low) {
    return Byte(shift == 0 ? high : (high << shift) | (low >> (8 - shift)));
  };
  for (int32_t i = vlen - 1; i > 0; --i)
    v[i] = shifted(v[i], v[i - 1]);
  v[0] = shifted(v[0], 0);

  Byte top = 0;
  auto un = [&](int32_t i) -> Byte & { return i < n ? r[i] : top; };
  un(ulen) = shifted(0, u[ulen - 1]);
  for (int32_t i = ulen - 1; i > 0; --i)
    r[i] = shifted(u[i], u[i - 1]);
  r[0] = shifted(u[0], 0);
  std::memset(u, 0, size_t(n));

  const unsigned vTop = v[vlen - 1], vNext = v[vlen - 2];
  for (int32_t j = ulen - vlen; j >= 0; --j) {
    unsigned num = unsigned(un(j + vlen)) << 8 | un(j + vlen - 1);
    unsigned qhat = num / vTop, rhat = num % vTop;
    while (qhat > 255 || qhat * vNext > ((rhat << 8) | un(j + vlen - 2))) {
      --qhat;
      rhat += vTop;
      if (rhat > 255) break;
    }
    unsigned carry = 0;
    int borrow = 0;
    for (int32_t i = 0; i < vlen; ++i) {
      unsigned p = qhat * v[i] + carry;
      carry = p >> 8;
      int t = int(un(i + j)) - int(p & 0xFF) - borrow;
      un(i + j) = Byte(t);
      borrow = t < 0;
    }
    int t = int(un(j + vlen)) - int(carry) - borrow;
    un(j + vlen) = Byte(t);
    if (t < 0) { // the estimate was one too large: add the divisor back
      --qhat;
      unsigned c = 0;
      for (int32_t i = 0; i < vlen; ++i) {
        unsigned s = unsigned(un(i + j)) + v[i] + c;
        un(i + j) = Byte(s);
        c = s >> 8;
      }
      un(j + vlen) = Byte(un(j + vlen) + c);
    }
    u[j] = Byte(qhat);
  }
  for (int32_t i = 0; i < vlen; ++i)
    r[i] = Byte(shift == 0 ? r[i] : (r[i] >> shift) | (un(i + 1) << (8 - shift)));
  std::memset(r + vlen, 0, size_t(n - vlen));
}

// u = u / v and r = u % v for unsigned u and v (v not 0); v is clobbered.
void divideMagnitudes(int32_t n, Byte *u, Byte *v, Byte *r) {
  int32_t vlen = usedLength(n, v);
  if (vlen <= 4) {
    uint32_t d = 0;
    for (int32_t i = vlen - 1; i >= 0; --i)
      d = d << 8 | v[i];
    uint32_t rem = shortDivide(u, usedLength(n, u), d);
    std::memset(r, 0, size_t(n));
    for (int32_t i = 0; i < n && i < 4; ++i)
      r[i] = Byte(rem >> (8 * i));
    return;
  }
  longDivide(n, u, v, vlen, r);
}

// The 8 bits that start `skip` bits (0..8) into the 16 bits high:low.
int32_t window(unsigned high, unsigned low, int32_t skip) { return int32_t(((high << 8 | low) >> (8 - skip)) & 0xFF); }

} // namespace

ErrorCode BNFromLong(int32_t n, int32_t value, void *dest) {
  if (n < 1 || dest == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Byte bytes[4];
  for (int32_t i = 0; i < 4; ++i)
    bytes[i] = Byte(uint32_t(value) >> (8 * i));
  FMTCopySigned(bytes, 4, dest, n);
  return NV3_OK;
}

int32_t BNToLong(int32_t n, const void *src) {
  if (n < 1 || src == nullptr) return 0;
  Byte bytes[4];
  FMTCopySigned(src, n, bytes, 4);
  return int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
}

ErrorCode BNToText(int32_t n, const void *value, char *buffer, int32_t size, void *scratch) {
  if (size < 1) return -1;
  if (n < 1 || value == nullptr || buffer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  WorkSpace work(n, scratch);
  Byte *m = work.p;
  std::memcpy(m, value, size_t(n));
  int32_t sign = 0;
  if (isNegative(n, m)) {
    if (size == 1) {
      buffer[0] = '*';
      return 1;
    }
    buffer[sign++] = '-';
    negate(n, m); // the most negative value stays put: read unsigned it is its magnitude
  }
  // Digits, lowest first, nine at a time; stored only while they stay before the last byte.
  int32_t count = 0, len = usedLength(n, m);
  do {
    uint32_t chunk = shortDivide(m, len, 1000000000u);
    len = usedLength(len, m);
    for (int k = 0; k < 9 && (len > 0 || chunk != 0 || k == 0); ++k) {
      if (sign + count < size - 1) buffer[sign + count] = char('0' + chunk % 10);
      chunk /= 10;
      ++count;
    }
  } while (len > 0);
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
  Byte *v = bytesOf(dest);
  std::memset(v, 0, size_t(n));
  int32_t i = 0;
  bool minus = length > 0 && text[0] == '-';
  if (minus) i = 1;
  // Up to nine digits are gathered in a word and applied in one pass.
  while (i < length) {
    uint32_t chunk = 0, mult = 1;
    for (int k = 0; k < 9 && i < length; ++k, ++i) {
      chunk = chunk * 10 + uint32_t(text[i] & 15);
      mult *= 10;
    }
    mulSmallAdd(n, v, mult, chunk);
  }
  if (minus) negate(n, v);
  return NV3_OK;
}

int32_t BNAdd(int32_t n, const void *src, void *dst) {
  if (n < 1 || src == nullptr || dst == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const Byte *a = bytesOf(src);
  Byte *b = bytesOf(dst);
  unsigned carry = 0;
  for (int32_t i = 0; i < n; ++i) {
    unsigned x = unsigned(b[i]) + a[i] + carry;
    b[i] = Byte(x);
    carry = x >> 8;
  }
  return int32_t(carry);
}

int32_t BNSubtract(int32_t n, const void *src, void *dst) {
  if (n < 1 || src == nullptr || dst == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const Byte *a = bytesOf(src);
  Byte *b = bytesOf(dst);
  int borrow = 0;
  for (int32_t i = 0; i < n; ++i) {
    int x = int(b[i]) - a[i] - borrow;
    b[i] = Byte(x);
    borrow = x < 0;
  }
  return -borrow;
}

ErrorCode BNNegate(int32_t n, void *v) {
  if (n < 1 || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  negate(n, bytesOf(v));
  return NV3_OK;
}

int32_t BNAbs(int32_t n, void *v) {
  int32_t sign = BNSign(n, v);
  if (sign < 0) negate(n, bytesOf(v));
  return sign;
}

ErrorCode BNMulTenAdd(int32_t n, void *v, int32_t digit, void *) {
  if (n < 1 || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  mulSmallAdd(n, bytesOf(v), 10, 0);
  addSigned(n, bytesOf(v), digit);
  return NV3_OK;
}

ErrorCode BNMultiply(int32_t n, const void *a, void *b, void *high) {
  if (n < 1 || a == nullptr || b == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  WorkSpace work(n, high);
  const Byte *x = bytesOf(a);
  Byte *y = bytesOf(b), *p = work.p;
  // Column by column, so that a and b stay whole until the end (they may be
  // the same Bin); zero top bytes add nothing to the low half.
  int32_t la = usedLength(n, x), lb = usedLength(n, y);
  uint64_t acc = 0;
  for (int32_t k = 0; k < n; ++k) {
    int32_t lo = k - lb + 1 > 0 ? k - lb + 1 : 0, hi = k < la - 1 ? k : la - 1;
    for (int32_t i = lo; i <= hi; ++i)
      acc += uint32_t(x[i]) * y[k - i];
    p[k] = Byte(acc);
    acc >>= 8;
  }
  std::memcpy(y, p, size_t(n));
  return NV3_OK;
}

ErrorCode BNDivMod(int32_t n, const void *divisor, void *dividend, void *remainder, void *scratch) {
  if (n < 1 || divisor == nullptr || dividend == nullptr || remainder == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (isZero(n, bytesOf(divisor))) return NV3_ERR_GEN_BAD_ARGUMENT;
  WorkSpace work(n, scratch);
  Byte *v = work.p, *u = bytesOf(dividend);
  std::memcpy(v, divisor, size_t(n));
  bool vMinus = isNegative(n, v), uMinus = isNegative(n, u);
  if (vMinus) negate(n, v);
  if (uMinus) negate(n, u);
  divideMagnitudes(n, u, v, bytesOf(remainder));
  if (uMinus != vMinus) negate(n, u);
  return NV3_OK;
}

int32_t BNRemainder(int32_t n, const void *divisor, void *dividend, void *remainder, void *scratch) {
  ErrorCode err = BNDivMod(n, divisor, dividend, remainder, scratch);
  if (err < 0) return err;
  std::memcpy(dividend, remainder, size_t(n));
  return BNToLong(n, remainder);
}

int32_t BNDivTen(int32_t n, void *v) {
  if (n < 1 || v == nullptr) return 0;
  Byte *u = bytesOf(v);
  bool minus = isNegative(n, u);
  if (minus) negate(n, u);
  int32_t digit = int32_t(shortDivide(u, usedLength(n, u), 10));
  if (minus) negate(n, u);
  return minus ? -digit : digit;
}

int32_t BNCompare(int32_t n, const void *a, const void *b, void *) {
  if (n < 1 || a == nullptr || b == nullptr) return 0;
  const Byte *x = bytesOf(a), *y = bytesOf(b);
  bool xMinus = isNegative(n, x), yMinus = isNegative(n, y);
  if (xMinus != yMinus) return xMinus ? -1 : 1;
  // Same sign: two's complement orders like the unsigned bytes.
  for (int32_t i = n - 1; i >= 0; --i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

int32_t BNSign(int32_t n, const void *v) {
  if (n < 1 || v == nullptr) return 0;
  if (isNegative(n, bytesOf(v))) return -1;
  return isZero(n, bytesOf(v)) ? 0 : 1;
}

int32_t BNIsNegative(int32_t n, const void *v) {
  if (n < 1 || v == nullptr) return 0;
  return isNegative(n, bytesOf(v)) ? -1 : 0;
}

int32_t BNSignificantLength(int32_t n, const void *v) {
  if (n < 1 || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const Byte *u = bytesOf(v);
  Byte fill = isNegative(n, u) ? 0xFF : 0;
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
  Byte *x = bytesOf(a), *y = bytesOf(b);
  for (int32_t i = 0; i < n; ++i) {
    Byte t = x[i];
    x[i] = y[i];
    y[i] = t;
  }
  return NV3_OK;
}

namespace {

// dst[i] = op(dst[i], src[i]) for every byte.
template <class Op> ErrorCode eachByte(int32_t n, const void *src, void *dst, Op op) {
  if (n < 1 || src == nullptr || dst == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const Byte *a = bytesOf(src);
  Byte *b = bytesOf(dst);
  for (int32_t i = 0; i < n; ++i)
    b[i] = Byte(op(b[i], a[i]));
  return NV3_OK;
}

} // namespace

ErrorCode BNNot(int32_t n, void *v) {
  return eachByte(n, v, v, [](Byte x, Byte) { return ~x; });
}
ErrorCode BNOr(int32_t n, const void *src, void *dst) {
  return eachByte(n, src, dst, [](Byte x, Byte y) { return x | y; });
}
ErrorCode BNAnd(int32_t n, const void *src, void *dst) {
  return eachByte(n, src, dst, [](Byte x, Byte y) { return x & y; });
}
ErrorCode BNXor(int32_t n, const void *src, void *dst) {
  return eachByte(n, src, dst, [](Byte x, Byte y) { return x ^ y; });
}

int32_t BNShiftRightOne(int32_t n, void *v) {
  if (n < 1 || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Byte *u = bytesOf(v);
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
  Byte *u = bytesOf(v);
  int32_t out = u[n - 1] >> 4;
  for (int32_t i = n - 1; i > 0; --i)
    u[i] = Byte(u[i] << 4 | u[i - 1] >> 4);
  u[0] = Byte(u[0] << 4 | (nibble & 15));
  return out;
}

int32_t BNShiftInByte(int32_t n, void *v, int32_t byte) {
  if (n < 1 || v == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Byte *u = bytesOf(v);
  int32_t out = u[n - 1];
  std::memmove(u + 1, u, size_t(n - 1));
  u[0] = Byte(byte);
  return out;
}

namespace {

// Both bit-string shifts. Stream positions count bytes from the string's
// first one: the fill byte stands just after the string (left) or just
// before it (right), zeros beyond. New byte i starts `skip` bits into stream
// byte i + offset; the result is the new byte that lies just outside the
// string on the side the bits left.
int32_t shiftBits(int32_t n, void *string, int32_t bits, int32_t fill, bool left) {
  if (n < 1 || string == nullptr || bits < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  Byte *s = bytesOf(string);
  int32_t whole = bits / 8, part = bits % 8;
  if (whole > n) {
    std::memset(s, 0, size_t(n));
    return whole == n + 1 ? (fill & 0xFF) : 0;
  }
  const int32_t fillAt = left ? n : -1, skip = left ? part : 8 - part, offset = left ? whole : -whole - 1;
  auto at = [&](int32_t i) -> unsigned { return i == fillAt ? unsigned(fill & 0xFF) : (i < 0 || i >= n) ? 0 : s[i]; };
  auto shifted = [&](int32_t i) { return Byte(window(at(i + offset), at(i + offset + 1), skip)); };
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

} // namespace

int32_t BNShiftLeftBits(int32_t n, void *string, int32_t bits, int32_t fill) {
  return shiftBits(n, string, bits, fill, true);
}

int32_t BNShiftRightBits(int32_t n, void *string, int32_t bits, int32_t fill) {
  return shiftBits(n, string, bits, fill, false);
}
