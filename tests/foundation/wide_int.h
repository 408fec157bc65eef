// Test references for the number packages: a plain 512-bit unsigned integer
// (schoolbook multiply, bit-by-bit division) and helpers that read and write
// n-byte two's complement values through it or through unsigned __int128.
// Deliberately simple and slow: it is the yardstick, not the thing measured.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace testref {

typedef std::vector<uint8_t> Bytes;
typedef unsigned __int128 U128;

// Eight 64-bit words with w[0] the least significant, so 512 bits; every operation wraps modulo
// 2^512, as built-in unsigned arithmetic does.
struct Wide {
  static constexpr int kWords = 8;
  uint64_t w[kWords] = {};

  Wide() = default;
  Wide(uint64_t x) { w[0] = x; } // NOLINT: converts like a built-in integer

  // Adds word by word from the low end; the upper half of each 128-bit sum is the carry into the
  // next word, and a carry out of the top word is dropped.
  friend Wide operator+(Wide a, const Wide &b) {
    U128 carry = 0;
    for (int i = 0; i < kWords; ++i) {
      U128 s = U128(a.w[i]) + b.w[i] + carry;
      a.w[i] = uint64_t(s);
      carry = s >> 64;
    }
    return a;
  }
  friend Wide operator~(Wide a) {
    for (uint64_t &x : a.w)
      x = ~x;
    return a;
  }
  // Subtraction adds the two's complement of b, so a smaller a wraps around modulo 2^512.
  friend Wide operator-(const Wide &a, const Wide &b) { return a + (~b + Wide(1)); }
  friend Wide operator&(Wide a, const Wide &b) {
    for (int i = 0; i < kWords; ++i)
      a.w[i] &= b.w[i];
    return a;
  }
  friend Wide operator|(Wide a, const Wide &b) {
    for (int i = 0; i < kWords; ++i)
      a.w[i] |= b.w[i];
    return a;
  }
  friend Wide operator^(Wide a, const Wide &b) {
    for (int i = 0; i < kWords; ++i)
      a.w[i] ^= b.w[i];
    return a;
  }
  // Result word i takes source word i - s/64 shifted by s%64, plus the high bits spilled from the
  // word below it; e.g. s = 70 moves bit 0 to bit 6 of w[1]. The part != 0 test avoids a shift by
  // 64, which C++ leaves undefined.
  friend Wide operator<<(const Wide &a, int s) {
    Wide r;
    for (int i = kWords - 1; i >= 0; --i) {
      int from = i - s / 64, part = s % 64;
      if (from < 0) continue;
      r.w[i] = a.w[from] << part;
      if (part != 0 && from > 0) r.w[i] |= a.w[from - 1] >> (64 - part);
    }
    return r;
  }
  friend Wide operator>>(const Wide &a, int s) {
    Wide r;
    for (int i = 0; i < kWords; ++i) {
      int from = i + s / 64, part = s % 64;
      if (from >= kWords) continue;
      r.w[i] = a.w[from] >> part;
      if (part != 0 && from + 1 < kWords) r.w[i] |= a.w[from + 1] << (64 - part);
    }
    return r;
  }
  // Keeps only the low 512 bits: products with i + j past the top word are never formed, and each
  // row's last carry is dropped. p cannot overflow, since (2^64-1)^2 + 2(2^64-1) = 2^128 - 1.
  friend Wide operator*(const Wide &a, const Wide &b) {
    Wide r;
    for (int i = 0; i < kWords; ++i) {
      U128 carry = 0;
      for (int j = 0; i + j < kWords; ++j) {
        U128 p = U128(a.w[i]) * b.w[j] + r.w[i + j] + carry;
        r.w[i + j] = uint64_t(p);
        carry = p >> 64;
      }
    }
    return r;
  }
  friend bool operator==(const Wide &a, const Wide &b) {
    for (int i = 0; i < kWords; ++i)
      if (a.w[i] != b.w[i]) return false;
    return true;
  }
  // Compares from the most significant word down, so the first differing word decides.
  friend bool operator<(const Wide &a, const Wide &b) {
    for (int i = kWords - 1; i >= 0; --i)
      if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
    return false;
  }
  friend bool operator>=(const Wide &a, const Wide &b) { return !(a < b); }
  bool bit(int i) const { return (w[i / 64] >> (i % 64)) & 1; }

  // Restoring division, one bit at a time.
  static void divMod(const Wide &a, const Wide &b, Wide &q, Wide &r) {
    q = Wide();
    r = Wide();
    // Skipping the leading zero bits of a avoids empty rounds; for a == 0, top ends at -1 and q
    // and r stay 0.
    int top = kWords * 64 - 1;
    while (top >= 0 && !a.bit(top))
      --top;
    // Each round brings bit i of a into the remainder; once the remainder reaches b, b is
    // subtracted and bit i of the quotient is set, so r < b holds after every round.
    for (int i = top; i >= 0; --i) {
      r = r << 1;
      if (a.bit(i)) r.w[0] |= 1;
      if (r >= b) {
        r = r - b;
        q.w[i / 64] |= uint64_t(1) << (i % 64);
      }
    }
  }
  friend Wide operator/(const Wide &a, const Wide &b) {
    Wide q, r;
    divMod(a, b, q, r);
    return q;
  }
  friend Wide operator%(const Wide &a, const Wide &b) {
    Wide q, r;
    divMod(a, b, q, r);
    return r;
  }
};

inline uint64_t lowWord(const Wide &x) { return x.w[0]; }
inline uint64_t lowWord(U128 x) { return uint64_t(x); }

// n-byte two's complement values over an unsigned reference type U
// (U128 up to 16 bytes, Wide up to 63).
template <class U> struct Width {
  int n;

  // When n covers the whole type, the shift would be by its full width, so the mask is all ones
  // instead; e.g. n = 2 gives 0xFFFF.
  U mask() const { return n * 8 >= int(sizeof(U)) * 8 ? ~U(0) : (U(1) << (8 * n)) - U(1); }
  // Little-endian, b[0] lowest: reads from the top byte down so each shift makes room for the next
  // byte. b needs at least n bytes.
  U read(const Bytes &b) const {
    U x = 0;
    for (int i = n - 1; i >= 0; --i)
      x = (x << 8) | U(b[size_t(i)]);
    return x;
  }
  Bytes write(U x) const {
    Bytes b(size_t(n), 0);
    for (int i = 0; i < n; ++i)
      b[size_t(i)] = uint8_t(lowWord(x >> (8 * i)));
    return b;
  }
  // The sign is bit 8n-1, the top bit of the top byte.
  bool negative(U x) const { return (lowWord(x >> (8 * n - 1)) & 1) != 0; }
  U neg(U x) const { return (~x + U(1)) & mask(); }
  U magnitude(U x) const { return negative(x) ? neg(x) : x; }
  // -1, 0, 1 by the signed order.
  int compare(U a, U b) const {
    // Different signs decide at once; with the same sign, the unsigned order of the bit patterns
    // equals the signed order.
    if (negative(a) != negative(b)) return negative(a) ? -1 : 1;
    return a < b ? -1 : (a == b ? 0 : 1);
  }
};

// Decimal digits of an unsigned value.
template <class U> std::string decimal(U x) {
  std::string s;
  do {
    // Digits come out lowest first, so each is inserted at the front; the do-while makes 0 give
    // "0".
    s.insert(s.begin(), char('0' + lowWord(x % U(10))));
    x = x / U(10);
  } while (!(x == U(0)));
  return s;
}

template <class U> U powerOfTen(int k) {
  U x = 1;
  for (int i = 0; i < k; ++i)
    x = x * U(10);
  return x;
}

// Values worth trying at width n: the edges, carries across every byte, and
// random values of every length.
inline std::vector<Bytes> sampleValues(int n, std::mt19937 &rng, int randomCount) {
  std::vector<Bytes> v;
  auto add = [&](Bytes b) { v.push_back(b); };
  add(Bytes(size_t(n), 0));
  Bytes one(size_t(n), 0);
  one[0] = 1;
  add(one);
  add(Bytes(size_t(n), 0xFF)); // -1
  // min is 0x80 over zero bytes and max is 0x7F over 0xFF bytes; for n = 2, hex gives 8000 and
  // 7fff.
  Bytes min(size_t(n), 0), max(size_t(n), 0xFF);
  min[size_t(n - 1)] = 0x80;
  max[size_t(n - 1)] = 0x7F;
  add(min);
  add(max);
  Bytes minPlusOne = min;
  minPlusOne[0] |= 1;
  add(minPlusOne);
  // For n = 3 and k = 1 the three values are 0000ff, 000100 and ffff00 in hex.
  for (int k = 1; k < n; ++k) {
    Bytes ones(size_t(n), 0), power(size_t(n), 0), negPower(size_t(n), 0xFF);
    for (int i = 0; i < k; ++i) {
      ones[size_t(i)] = 0xFF;
      negPower[size_t(i)] = 0;
    }
    power[size_t(k)] = 1;
    add(ones);     // 2^(8k) - 1: adding 1 carries through k bytes
    add(power);    // 2^(8k)
    add(negPower); // -2^(8k)
  }
  for (int i = 0; i < randomCount; ++i) {
    Bytes b(size_t(n), 0);
    // Between 1 and n low bytes are random and the rest are sign fill, so short values of both
    // signs appear as well as full-width ones.
    int used = 1 + int(rng() % uint32_t(n));
    bool minus = rng() % 2;
    for (int k = 0; k < n; ++k)
      b[size_t(k)] = k < used ? uint8_t(rng()) : (minus ? 0xFF : 0);
    add(b);
  }
  return v;
}

// Most significant byte first, two lowercase digits per byte; e.g. {0x34, 0x12} gives "1234".
inline std::string hex(const Bytes &b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = b.size(); i-- > 0;) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

} // namespace testref
