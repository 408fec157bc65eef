#include "toolkit/foundation/fixed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/foundation/wide_int.h"
#include "toolkit/foundation/format.h"

namespace {

using testref::Bytes;
using testref::Wide;
using testref::Width;

// The reference: a Fixed read as sign, scale and a 512-bit magnitude, and
// every result computed as an exact fraction rounded once.
struct Dec {
  bool minus;
  int scale;
  Wide mag;
};

Wide power(int k) { return testref::powerOfTen<Wide>(k); }

Dec decOf(const Bytes &f) {
  int n = int(f.size());
  Wide mag = n > 1 ? Width<Wide>{n - 1}.read(Bytes(f.begin() + 1, f.end())) : Wide(0);
  return {(f[0] & 0x80) != 0, f[0] & 15, mag};
}

// The bytes of a result: no sign on a zero magnitude, the magnitude cut to n-1 bytes.
Bytes fixedOf(int n, bool minus, int scale, const Wide &mag) {
  Bytes f(size_t(n), 0);
  f[0] = uint8_t((minus && !(mag == Wide(0)) ? 0x80 : 0) | scale);
  if (n > 1) {
    Bytes m = Width<Wide>{n - 1}.write(mag);
    std::copy(m.begin(), m.end(), f.begin() + 1);
  }
  return f;
}

bool roundsUp(const Wide &rem, const Wide &den, int mode) {
  if (mode == 1) return rem + rem >= den;
  if (mode == 2) return !(rem == Wide(0));
  return false;
}

Wide roundDiv(const Wide &num, const Wide &den, int mode) {
  Wide q, r;
  Wide::divMod(num, den, q, r);
  return roundsUp(r, den, mode) ? q + Wide(1) : q;
}

Wide toScale(const Wide &mag, int from, int to, int mode) {
  return to >= from ? mag * power(to - from) : roundDiv(mag, power(from - to), mode);
}

int resultScale(int a, int b, int selector) {
  switch (selector) {
  case -1: return a;
  case -2: return b;
  case -3: return std::max(a, b);
  case -4: return std::min(a, b);
  default: return selector;
  }
}

Bytes expectAddOrSubtract(int n, int selector, int mode, const Bytes &a, const Bytes &b, bool subtract) {
  Dec x = decOf(a), y = decOf(b);
  int s = std::max(x.scale, y.scale), r = resultScale(x.scale, y.scale, selector);
  Wide X = x.mag * power(s - x.scale), Y = y.mag * power(s - y.scale);
  bool xMinus = x.minus != subtract; // b - a = b + (-a)
  bool minus;
  Wide mag;
  if (y.minus == xMinus) {
    mag = Y + X;
    minus = y.minus;
  } else if (Y >= X) {
    mag = Y - X;
    minus = y.minus;
  } else {
    mag = X - Y;
    minus = xMinus;
  }
  return fixedOf(n, minus, r, toScale(mag, s, r, mode));
}

Bytes expectMultiply(int n, int selector, int mode, const Bytes &a, const Bytes &b) {
  Dec x = decOf(a), y = decOf(b);
  int r = resultScale(x.scale, y.scale, selector);
  return fixedOf(n, x.minus != y.minus, r, toScale(x.mag * y.mag, x.scale + y.scale, r, mode));
}

// b / a at scale r = |b| 10^(r + sa) / (|a| 10^sb), rounded once.
Bytes expectDivide(int n, int selector, int mode, const Bytes &a, const Bytes &b) {
  Dec x = decOf(a), y = decOf(b);
  int r = resultScale(x.scale, y.scale, selector);
  return fixedOf(n, x.minus != y.minus, r, roundDiv(y.mag * power(r + x.scale), x.mag * power(y.scale), mode));
}

Bytes expectRoundTo(int n, int mode, const Bytes &a, const Bytes &b) {
  if (mode < 0 || mode > 2) return a;
  Dec x = decOf(a), y = decOf(b);
  int s = std::max(x.scale, y.scale);
  Wide A = x.mag * power(s - x.scale), B = y.mag * power(s - y.scale), q, rem;
  Wide::divMod(A, B, q, rem);
  if (roundsUp(rem, B, mode)) q = q + Wide(1);
  return fixedOf(n, x.minus, x.scale, (q * B) / power(s - x.scale));
}

int expectCompare(const Bytes &a, const Bytes &b) {
  Dec x = decOf(a), y = decOf(b);
  int s = std::max(x.scale, y.scale);
  Wide X = x.mag * power(s - x.scale), Y = y.mag * power(s - y.scale);
  auto sign = [](bool minus, const Wide &v) { return v == Wide(0) ? 0 : (minus ? -1 : 1); };
  int sx = sign(x.minus, X), sy = sign(y.minus, Y);
  if (sx != sy) return sx < sy ? -1 : 1;
  int c = X < Y ? -1 : (X == Y ? 0 : 1);
  return sx < 0 ? -c : c;
}

// The text of a Fixed under separator `sep`.
std::string expectText(const Bytes &f, char sep) {
  Dec d = decOf(f);
  std::string digits = testref::decimal(d.mag);
  if (d.scale > 0) {
    if (int(digits.size()) < d.scale + 1) digits.insert(0, size_t(d.scale + 1) - digits.size(), '0');
    digits.insert(digits.size() - size_t(d.scale), 1, sep);
  }
  return (d.minus && !(d.mag == Wide(0)) ? "-" : "") + digits;
}

// Random Fixed values of width n: every scale, magnitudes of every length
// (zero and all 0xFF among them), both signs.
Bytes randomFixed(int n, std::mt19937 &rng) {
  Bytes f(size_t(n), 0);
  int used = n > 1 ? int(rng() % uint32_t(n)) : 0;
  bool full = rng() % 10 == 0;
  for (int i = 1; i < n; ++i)
    f[size_t(i)] = full ? 0xFF : (i <= used ? uint8_t(rng()) : 0);
  f[0] = uint8_t((rng() % 2 ? 0x80 : 0) | rng() % 16);
  return f;
}

std::string hexOf(const Bytes &f) { return testref::hex(Bytes(f.rbegin(), f.rend())); }

// Every test starts and ends with the default format settings.
class DECTest : public ::testing::Test {
protected:
  void SetUp() override { FMTResetSettings(); }
  void TearDown() override { FMTResetSettings(); }
};

// Add, subtract, multiply and compare of a and b against the exact reference.
static void SumProductAndOrderAgree(int n, int selector, int mode, const Bytes &a, const Bytes &b) {
  Bytes d = b;
  ASSERT_EQ(DECAdd(n, selector, mode, a.data(), d.data()), NV3_OK);
  EXPECT_EQ(d, expectAddOrSubtract(n, selector, mode, a, b, false)) << "add";
  d = b;
  ASSERT_EQ(DECSubtract(n, selector, mode, a.data(), d.data()), NV3_OK);
  EXPECT_EQ(d, expectAddOrSubtract(n, selector, mode, a, b, true)) << "subtract";
  d = b;
  ASSERT_EQ(DECMultiply(n, selector, mode, a.data(), d.data()), NV3_OK);
  EXPECT_EQ(d, expectMultiply(n, selector, mode, a, b)) << "multiply";
  EXPECT_EQ(DECCompare(n, a.data(), b.data()), expectCompare(a, b)) << "compare";
}

// Add, subtract, multiply, divide, round to a step and compare against the
// exact reference, at every width, with random selectors and modes.
TEST_F(DECTest, ArithmeticAgreesWithExactArithmetic) {
  std::mt19937 rng(1208);
  for (int n = 1; n <= DEC_MAX_WIDTH; ++n) {
    for (int round = 0; round < 150; ++round) {
      Bytes a = randomFixed(n, rng), b = randomFixed(n, rng);
      int selector = int(rng() % 20) - 4, mode = int(rng() % 4);
      SCOPED_TRACE("n=" + std::to_string(n) + " a=" + hexOf(a) + " b=" + hexOf(b) +
                   " selector=" + std::to_string(selector) + " mode=" + std::to_string(mode));
      ASSERT_NO_FATAL_FAILURE(SumProductAndOrderAgree(n, selector, mode, a, b));
      if (decOf(a).mag == Wide(0)) continue;
      Bytes d = b;
      ASSERT_EQ(DECDivide(n, selector, mode, a.data(), d.data()), NV3_OK);
      EXPECT_EQ(d, expectDivide(n, selector, mode, a, b)) << "divide";
      d = b;
      ASSERT_EQ(DECRoundTo(n, mode, d.data(), a.data()), NV3_OK);
      EXPECT_EQ(d, expectRoundTo(n, mode, b, a)) << "round to";
    }
    if (HasFailure()) return;
  }
}

// Magnitudes on both sides of the lines where a 128-bit computation stops
// being exact: near 2^64 and 2^128, near 2^128 / 10^k and 2^126 / 10^k for
// the raises of scale an operation makes, powers of ten and halves of them (rounding
// ties), and the width's largest magnitude; each cut to the width.
std::vector<Wide> edgeMagnitudes(int n) {
  const Wide two64 = Wide(1) << 64, two128 = Wide(1) << 128, top = (Wide(1) << 128) - Wide(1);
  std::vector<Wide> v = {Wide(0),        Wide(1),
                         Wide(5),        two64 - Wide(1),
                         two64,          two64 + Wide(1),
                         Wide(1) << 96,  (Wide(1) << 120) - Wide(1),
                         Wide(1) << 127, top,
                         two128};
  for (int k : {1, 2, 15, 18, 19, 20, 30, 37, 38}) {
    v.push_back(power(k) - Wide(1));
    v.push_back(power(k));
    v.push_back(Wide(5) * power(k - 1));
  }
  for (int k : {1, 2, 15, 16, 29, 30}) {
    v.push_back(top / power(k));
    v.push_back(top / power(k) + Wide(1));
  }
  for (int k : {2, 3, 6, 15}) { // where a raise by 10^k reaches 2^126
    v.push_back((Wide(1) << 126) / power(k));
    v.push_back((Wide(1) << 126) / power(k) + Wide(1));
    v.push_back(((Wide(1) << 62) / power(k)) << 64);
  }
  const Width<Wide> w{n - 1};
  v.push_back(w.mask());
  for (Wide &x : v)
    x = x & w.mask();
  return v;
}

// Pairs of those at every width, with every scale, sign, selector and mode,
// against the exact reference: whichever way an operation goes, its bytes
// are those of the exact result.
TEST_F(DECTest, EdgeMagnitudesAgreeWithExactArithmetic) {
  std::mt19937 rng(77);
  for (int n = 2; n <= DEC_MAX_WIDTH; ++n) {
    const std::vector<Wide> mags = edgeMagnitudes(n);
    auto pick = [&] {
      const int scales[] = {0, 0, 1, 2, 15, int(rng() % 16)};
      return fixedOf(n, rng() % 2 != 0, scales[rng() % 6], mags[rng() % mags.size()]);
    };
    for (int round = 0; round < 400; ++round) {
      Bytes a = pick(), b = pick();
      if (round % 7 == 0) a[0] |= 0x80; // -0 among the operands
      int selector = int(rng() % 20) - 4, mode = int(rng() % 4);
      SCOPED_TRACE("n=" + std::to_string(n) + " a=" + hexOf(a) + " b=" + hexOf(b) +
                   " selector=" + std::to_string(selector) + " mode=" + std::to_string(mode));
      ASSERT_NO_FATAL_FAILURE(SumProductAndOrderAgree(n, selector, mode, a, b));
      Bytes d = b;
      if (decOf(a).mag == Wide(0)) {
        EXPECT_EQ(DECDivide(n, selector, mode, a.data(), d.data()), NV3_ERR_GEN_BAD_ARGUMENT);
        EXPECT_EQ(d, b);
        continue;
      }
      ASSERT_EQ(DECDivide(n, selector, mode, a.data(), d.data()), NV3_OK);
      EXPECT_EQ(d, expectDivide(n, selector, mode, a, b)) << "divide";
      d = b;
      ASSERT_EQ(DECRoundTo(n, mode, d.data(), a.data()), NV3_OK);
      EXPECT_EQ(d, expectRoundTo(n, mode, b, a)) << "round to";
      d = b;
      ASSERT_EQ(DECSetScale(n, selector < 0 ? 15 : selector, mode, d.data()), NV3_OK);
      Dec y = decOf(b);
      int to = selector < 0 ? 15 : selector;
      Bytes rescaled = fixedOf(n, false, to, toScale(y.mag, y.scale, to, mode));
      rescaled[0] |= b[0] & 0x80; // the sign bit stays as it was, also on a zero
      EXPECT_EQ(d, rescaled) << "set scale";
    }
    if (HasFailure()) return;
  }
}

// Results that the 128-bit path cannot hold, at its widest width: each must
// come out as the exact result cut to 15 bytes, with the sign of the
// uncut value.
TEST_F(DECTest, ResultsPastOneHundredTwentyEightBits) {
  auto fixed16 = [](bool minus, int scale, const Wide &mag) { return fixedOf(16, minus, scale, mag); };
  const Wide two64 = Wide(1) << 64;
  Bytes minusZero(16, 0);
  minusZero[0] = 0x80;
  Bytes minusZeroAt15 = minusZero;
  minusZeroAt15[0] = 0x8F;
  const struct {
    char op;
    int32_t selector, mode;
    Bytes a, b, expect;
  } cases[] = {
      // 2^64 x -2^64 = -2^128: nothing is left in 15 bytes but the sign.
      {'*', 0, 0, fixed16(false, 0, two64), fixed16(true, 0, two64), minusZero},
      // Raised from scale 0 to 15, 2^119 passes 128 bits.
      {'+', 15, 0, fixed16(false, 0, Wide(1) << 119), fixed16(false, 0, Wide(1)),
       fixed16(false, 15, (((Wide(1) << 119) + Wide(1)) * power(15)) & ((Wide(1) << 120) - Wide(1)))},
      // -2^113 raised to 15 decimals is -(5^15 x 2^128): nothing is left in
      // 15 bytes, and the sign stays, since the value is not 0.
      {'+', -3, 0, fixed16(true, 0, Wide(1) << 113), fixed16(false, 15, Wide(0)), minusZeroAt15},
      // 2^119 / 3 at 15 decimals: the dividend needs 170 bits.
      {'/', 15, 1, fixed16(false, 0, Wide(3)), fixed16(true, 0, Wide(1) << 119),
       fixed16(true, 15, roundDiv((Wide(1) << 119) * power(15), Wide(3), 1) & ((Wide(1) << 120) - Wide(1)))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(1, c.op) + " a=" + hexOf(c.a) + " b=" + hexOf(c.b));
    Bytes d = c.b;
    ErrorCode err = NV3_ERR_GEN_BAD_ARGUMENT;
    switch (c.op) {
    case '+': err = DECAdd(16, c.selector, c.mode, c.a.data(), d.data()); break;
    case '*': err = DECMultiply(16, c.selector, c.mode, c.a.data(), d.data()); break;
    case '/': err = DECDivide(16, c.selector, c.mode, c.a.data(), d.data()); break;
    }
    EXPECT_EQ(err, NV3_OK);
    EXPECT_EQ(d, c.expect);
  }
}

// At the widest width of the 128-bit path: one operand raised by 10^k to
// just below 2^127, the other the largest 15-byte magnitude, so that their
// sum passes what a signed 128-bit number holds.
TEST_F(DECTest, SumsNearTheTopOfOneHundredTwentyEightBits) {
  const Wide largest = (Wide(1) << 120) - Wide(1);
  for (int k : {3, 6, 15})
    for (const Wide &raised : {((Wide(1) << 127) - Wide(1)) / power(k), (((Wide(1) << 63) / power(k)) << 64) - Wide(1),
                               ((Wide(1) << 126) - Wide(1)) / power(k)})
      for (bool aMinus : {false, true})
        for (bool bMinus : {false, true}) {
          SCOPED_TRACE("k=" + std::to_string(k) + " signs " + std::to_string(aMinus) + std::to_string(bMinus));
          const Bytes a = fixedOf(16, aMinus, 0, raised), b = fixedOf(16, bMinus, k, largest);
          for (bool subtract : {false, true})
            for (const Bytes *first : {&a, &b}) {
              const Bytes &second = first == &a ? b : a;
              Bytes d = second;
              ASSERT_EQ((subtract ? DECSubtract : DECAdd)(16, -3, 0, first->data(), d.data()), NV3_OK);
              EXPECT_EQ(d, expectAddOrSubtract(16, -3, 0, *first, second, subtract));
            }
          EXPECT_EQ(DECCompare(16, a.data(), b.data()), expectCompare(a, b));
        }
}

// Sums, differences and comparisons of full-width magnitudes (the top byte
// never 0) at every width from 8 bytes on, across the lines between the
// 128-bit, three-limb and four-limb forms, at every scale, selector and
// mode: raised to the larger scale they pass 128 bits and reach 234. One magnitude in four is an edge one,
// so that raised limbs carry into the next. One pair in four holds the same
// value twice, the second at more decimals, so that a difference is exactly
// 0 and its sign must go; one in eight has a -0.
TEST_F(DECTest, FullWidthSumsAndOrderAgreeWithExactArithmetic) {
  std::mt19937 rng(4242);
  for (int n = 8; n <= DEC_MAX_WIDTH; ++n) {
    const Width<Wide> w{n - 1};
    const std::vector<Wide> edges = edgeMagnitudes(n);
    auto fullMagnitude = [&] {
      if (rng() % 4 == 0) return edges[rng() % edges.size()];
      Bytes m(size_t(n - 1));
      for (uint8_t &byte : m)
        byte = uint8_t(rng());
      m[size_t(n - 2)] |= 1;
      return w.read(m);
    };
    for (int round = 0; round < 1500; ++round) {
      const int sa = int(rng() % 16);
      Bytes a = fixedOf(n, rng() % 2 != 0, sa, fullMagnitude());
      Bytes b = fixedOf(n, rng() % 2 != 0, int(rng() % 16), fullMagnitude());
      if (round % 4 == 0) { // one value twice: a, and b at `more` decimals more
        const int more = int(rng() % uint32_t(16 - sa));
        const Wide mag = fullMagnitude() / power(more);
        a = fixedOf(n, rng() % 2 != 0, sa, mag);
        b = fixedOf(n, rng() % 2 != 0, sa + more, mag * power(more));
      }
      if (round % 8 == 1) {
        b = fixedOf(n, false, int(rng() % 16), Wide(0));
        b[0] |= 0x80;
      }
      if (rng() % 2) std::swap(a, b);
      const int selector = int(rng() % 20) - 4, mode = int(rng() % 4);
      SCOPED_TRACE("n=" + std::to_string(n) + " a=" + hexOf(a) + " b=" + hexOf(b) +
                   " selector=" + std::to_string(selector) + " mode=" + std::to_string(mode));
      for (bool subtract : {false, true}) {
        Bytes d = b;
        ASSERT_EQ((subtract ? DECSubtract : DECAdd)(n, selector, mode, a.data(), d.data()), NV3_OK);
        ASSERT_EQ(d, expectAddOrSubtract(n, selector, mode, a, b, subtract)) << (subtract ? "subtract" : "add");
      }
      ASSERT_EQ(DECCompare(n, a.data(), b.data()), expectCompare(a, b));
      ASSERT_EQ(DECCompare(n, b.data(), a.data()), expectCompare(b, a));
    }
  }
}

// Divisions on the wide path where the quotient digit estimated from the
// top of the divisor is one too large and must be taken back: all-ones
// magnitudes of 17 and 16 bytes, at several scales.
TEST_F(DECTest, WideDivisionTakesBackAnEstimateTooLarge) {
  const Wide a17 = (Wide(1) << 136) - Wide(1), b16 = (Wide(1) << 128) - Wide(1);
  const struct { int sa, sb, selector; } cases[] = {{0, 0, 15}, {0, 5, 15}, {5, 0, 15}, {5, 10, 15}};
  for (const auto &c : cases)
    for (int mode : {0, 1, 2})
      for (bool minus : {false, true}) {
        SCOPED_TRACE("sa=" + std::to_string(c.sa) + " sb=" + std::to_string(c.sb) + " mode=" + std::to_string(mode));
        Bytes a = fixedOf(24, minus, c.sa, a17), b = fixedOf(24, false, c.sb, b16), d = b;
        ASSERT_EQ(DECDivide(24, c.selector, mode, a.data(), d.data()), NV3_OK);
        EXPECT_EQ(d, expectDivide(24, c.selector, mode, a, b));
        d = b;
        ASSERT_EQ(DECRoundTo(24, mode, d.data(), a.data()), NV3_OK);
        EXPECT_EQ(d, expectRoundTo(24, mode, b, a));
      }
}

// One Fixed as both operands.
TEST_F(DECTest, OneFixedAsBothOperands) {
  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    int n = 2 + int(rng() % 23);
    Bytes a = randomFixed(n, rng), d = a;
    DECAdd(n, -3, 0, d.data(), d.data());
    EXPECT_EQ(d, expectAddOrSubtract(n, -3, 0, a, a, false));
    d = a;
    DECMultiply(n, -1, 1, d.data(), d.data());
    EXPECT_EQ(d, expectMultiply(n, -1, 1, a, a));
  }
}

// Readable cases, written as texts with the default decimal comma.
struct OpCase {
  char op; // + - * / r (round a to the step b)
  int32_t selector, mode;
  const char *a, *b, *result;
};

Bytes fx(const char *text, int n = 8) {
  Bytes f(size_t(n), 0xEE);
  EXPECT_EQ(DECFromText(n, -1, 0, text, int32_t(std::strlen(text)), f.data()), NV3_OK);
  return f;
}

std::string tx(const Bytes &f) {
  char buffer[64];
  DECToText(int32_t(f.size()), f.data(), buffer, int32_t(sizeof buffer));
  return buffer;
}

TEST_F(DECTest, WorkedExamples) {
  const OpCase cases[] = {
      {'/', 2, 0, "3", "1", "0,33"},         {'/', 1, 1, "3", "1", "0,3"},
      {'/', 1, 1, "3", "2", "0,7"}, // rounding is applied at the result's own scale
      {'/', 1, 2, "3", "1", "0,4"},          {'/', -1, 2, "9999999", "10000000,00", "2"},
      {'/', 2, 1, "-8", "1", "-0,13"},       {'/', -3, 0, "0,5", "-7,25", "-14,50"},
      {'r', 0, 1, "0,05", "1,07", "1,05"}, // an odd step: 1,07 lies nearer 1,05 than 1,10
      {'r', 0, 1, "0,05", "1,08", "1,10"},   {'r', 0, 1, "0,050", "1,075", "1,100"},
      {'r', 0, 0, "0,05", "1,09", "1,05"},   {'r', 0, 2, "0,05", "1,06", "1,10"},
      {'r', 0, 2, "0,05", "1,05", "1,05"},   {'r', 0, 1, "0,05", "-1,08", "-1,10"},
      {'r', 0, 0, "0,05", "-1,09", "-1,05"}, {'r', 0, 1, "0,25", "1,2", "1,2"}, // 1,25 kept at one decimal
      {'r', 0, 3, "0,05", "1,07", "1,07"},   {'r', 0, 1, "-0,3", "1,0", "0,9"},
      {'+', -3, 0, "0,005", "1,1", "1,105"}, {'+', -4, 1, "0,005", "1,1", "1,1"},
      {'+', 1, 1, "-0,05", "0,1", "0,1"},    {'+', 0, 1, "-0,5", "-1", "-2"},
      {'+', 0, 2, "-0,01", "-1", "-2"},      {'+', 0, 1, "0,5", "-1", "-1"},
      {'-', -3, 0, "1", "1", "0"},           {'-', 2, 0, "3", "1,005", "-1,99"},
      {'*', -3, 1, "1,5", "1,5", "2,3"},     {'*', 4, 0, "1,5", "1,5", "2,2500"},
      {'*', 0, 1, "-0,5", "1", "-1"},        {'*', -2, 2, "0,001", "0,01", "0,01"},
  };
  // The same cases at the narrow and the widest width of the 128-bit path
  // and at a width that only the wide path takes.
  for (int32_t n : {8, 16, 24})
    for (const OpCase &c : cases) {
      SCOPED_TRACE(std::string(c.b) + " " + c.op + " " + c.a + " selector " + std::to_string(c.selector) + " mode " +
                   std::to_string(c.mode) + " n " + std::to_string(n));
      Bytes a = fx(c.a, n), b = fx(c.b, n);
      ErrorCode err = NV3_ERR_GEN_BAD_ARGUMENT;
      switch (c.op) {
      case '+': err = DECAdd(n, c.selector, c.mode, a.data(), b.data()); break;
      case '-': err = DECSubtract(n, c.selector, c.mode, a.data(), b.data()); break;
      case '*': err = DECMultiply(n, c.selector, c.mode, a.data(), b.data()); break;
      case '/': err = DECDivide(n, c.selector, c.mode, a.data(), b.data()); break;
      case 'r': err = DECRoundTo(n, c.mode, b.data(), a.data()); break;
      }
      EXPECT_EQ(err, NV3_OK);
      EXPECT_EQ(tx(b), c.result);
    }
}

// Quotients whose dividend is raised by up to 10^30 or whose divisor by
// 10^15, exact ties among them, at the widths on both sides of the 128-bit
// path's limit; both signs.
TEST_F(DECTest, DivisionAcrossLargeScaleDifferences) {
  const struct {
    int sa, sb, selector;
    Wide a, b;
  } cases[] = {
      {15, 0, 15, Wide(7), Wide(1)},                         // e = 30
      {15, 0, 15, power(15) - Wide(1), power(18) - Wide(1)}, // e = 30 on a large dividend
      {0, 15, 0, Wide(3), power(17) + Wide(1)},              // e = -15: the divisor is raised
      {0, 15, 0, Wide(8), Wide(1)},                          // 10^-15 / 8 at scale 0
      {0, 0, 2, Wide(8), Wide(1)},                           // 0,125: a tie at two decimals
      {1, 0, 2, Wide(16), Wide(1)},                          // 1 / 1,6 = 0,625: a tie at two decimals
      {0, 2, 15, Wide(2), Wide(1)},                          // 0,005 at fifteen decimals: exact
  };
  for (int n : {8, 16, 17, 24})
    for (const auto &c : cases)
      for (int mode : {0, 1, 2})
        for (bool aMinus : {false, true}) {
          SCOPED_TRACE("n=" + std::to_string(n) + " sa=" + std::to_string(c.sa) + " sb=" + std::to_string(c.sb) +
                       " mode=" + std::to_string(mode) + " minus=" + std::to_string(aMinus));
          const Bytes a = fixedOf(n, aMinus, c.sa, c.a), b = fixedOf(n, false, c.sb, c.b);
          Bytes d = b;
          ASSERT_EQ(DECDivide(n, c.selector, mode, a.data(), d.data()), NV3_OK);
          EXPECT_EQ(d, expectDivide(n, c.selector, mode, a, b));
        }
  // The ties themselves, as texts: halves go away from zero.
  for (int n : {8, 16, 24}) {
    Bytes a = fx("8", n), b = fx("1", n);
    ASSERT_EQ(DECDivide(n, 2, 1, a.data(), b.data()), NV3_OK);
    EXPECT_EQ(tx(b), "0,13");
    a = fx("-8", n);
    b = fx("1", n);
    ASSERT_EQ(DECDivide(n, 2, 1, a.data(), b.data()), NV3_OK);
    EXPECT_EQ(tx(b), "-0,13");
  }
}

TEST_F(DECTest, DivisionByZeroAndZeroStepAreRefused) {
  for (const char *zero : {"0", "-0", "0,000"}) {
    Bytes a = fx(zero), b = fx("12,5"), before = b;
    EXPECT_EQ(DECDivide(8, -3, 1, a.data(), b.data()), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(DECRoundTo(8, 1, b.data(), a.data()), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(b, before);
  }
}

// Selectors outside -4..15 are refused by the arithmetic; the scale query
// passes other negative selectors through.
TEST_F(DECTest, ScaleSelectors) {
  EXPECT_EQ(DECResultScale(2, 5, -1), 2);
  EXPECT_EQ(DECResultScale(2, 5, -2), 5);
  EXPECT_EQ(DECResultScale(2, 5, -3), 5);
  EXPECT_EQ(DECResultScale(2, 5, -4), 2);
  EXPECT_EQ(DECResultScale(2, 5, -5), -5);
  EXPECT_EQ(DECResultScale(2, 5, 9), 9);
  for (int32_t selector : {-5, -100, 16, INT32_MIN}) {
    SCOPED_TRACE(selector);
    Bytes a = fx("1,5"), b = fx("2,25"), before = b;
    EXPECT_EQ(DECAdd(8, selector, 0, a.data(), b.data()), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(DECSubtract(8, selector, 0, a.data(), b.data()), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(DECMultiply(8, selector, 0, a.data(), b.data()), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(DECDivide(8, selector, 0, a.data(), b.data()), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(b, before);
  }
}

// The true order also where a - b does not fit the width.
TEST_F(DECTest, CompareGivesTheTrueOrder) {
  const struct {
    int n;
    Bytes a, b;
    int expect;
  } cases[] = {
      {2, {0x00, 0xFF}, {0x80, 0xFF}, 1}, // 255 against -255
      {2, {0x80, 0xFF}, {0x00, 0xFF}, -1},
      {2, {0x00, 0x80}, {0x80, 0x80}, 1},             // 128 against -128
      {3, {0x00, 0xFF, 0xFF}, {0x0F, 0xFF, 0xFF}, 1}, // 65535 against 6,5535
      {3, {0x0F, 0x01, 0x00}, {0x00, 0x00, 0x00}, 1},
      {3, {0x80, 0x00, 0x00}, {0x00, 0x00, 0x00}, 0}, // -0 equals 0
      {1, {0x85}, {0x02}, 0},
      {24, Bytes(24, 0xFF), Bytes(24, 0x7F), -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(hexOf(c.a) + " vs " + hexOf(c.b));
    EXPECT_EQ(DECCompare(c.n, c.a.data(), c.b.data()), c.expect);
    EXPECT_EQ(DECCompare(c.n, c.b.data(), c.a.data()), -c.expect);
  }
}

TEST_F(DECTest, ToTextSmallBuffersAndSpecialValues) {
  const struct {
    Bytes f;
    int32_t size;
    const char *text; // up to the NUL
    int32_t result;
  } cases[] = {
      {{0x02, 0xD3, 0x04, 0, 0, 0, 0, 0}, 6, "12,35", 5},
      {{0x02, 0xD3, 0x04, 0, 0, 0, 0, 0}, 5, "****", 5},
      {{0x02, 0x05, 0, 0, 0, 0, 0, 0}, 8, "0,05", 4},
      {{0x02, 0, 0, 0, 0, 0, 0, 0}, 8, "0,00", 4},
      {{0x82, 0, 0, 0, 0, 0, 0, 0}, 8, "0,00", 4}, // -0 shows no sign
      {{0x82, 0x7B, 0, 0, 0, 0, 0, 0}, 8, "-1,23", 5},
      {{0x82, 0x7B, 0, 0, 0, 0, 0, 0}, 5, "-***", 5},
      {{0x82, 0x7B, 0, 0, 0, 0, 0, 0}, 1, "*", 1},
      {{0x02, 0x7B, 0, 0, 0, 0, 0, 0}, 1, "", 4},
      {{0x00, 0x7B, 0, 0, 0, 0, 0, 0}, 4, "123", 3},
      {{0x0F, 1, 0, 0, 0, 0, 0, 0}, 20, "0,000000000000001", 17},
      {{0x80}, 4, "0", 1},
      {{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 32, "72057594037927935", 17},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(hexOf(c.f) + " size " + std::to_string(c.size));
    char buffer[40];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(DECToText(int32_t(c.f.size()), c.f.data(), buffer, c.size), c.result);
    size_t len = std::strlen(c.text);
    EXPECT_EQ(std::string(buffer, len), c.text);
    if (c.size > 1 || c.text[0] != '*') {
      EXPECT_EQ(buffer[len], '\0');
    }
    for (int32_t i = std::max<int32_t>(c.size, 1); i < int32_t(sizeof buffer); ++i)
      ASSERT_EQ(buffer[i], '#') << i;
  }
  char buffer[4] = "abc";
  Bytes one = fx("1");
  EXPECT_EQ(DECToText(8, one.data(), buffer, 0), -1);
  EXPECT_STREQ(buffer, "abc");
}

TEST_F(DECTest, FromTextScalesAndRounding) {
  const struct {
    const char *text;
    int32_t scale, mode;
    Bytes expect; // 8 bytes
  } cases[] = {
      {"12,345", 2, 1, {0x02, 0xD3, 0x04, 0, 0, 0, 0, 0}},
      {"12,345", 2, 2, {0x02, 0xD3, 0x04, 0, 0, 0, 0, 0}},
      {"12,345", 2, 0, {0x02, 0xD2, 0x04, 0, 0, 0, 0, 0}},
      {"12,3401", 2, 2, {0x02, 0xD3, 0x04, 0, 0, 0, 0, 0}},
      {"12,3400", 2, 2, {0x02, 0xD2, 0x04, 0, 0, 0, 0, 0}},
      {"-12,345", 2, 1, {0x82, 0xD3, 0x04, 0, 0, 0, 0, 0}},
      {"1.5,25", -1, 0, {0x02, 0xF5, 0x05, 0, 0, 0, 0, 0}}, // the last separator counts
      {"1,5", 3, 0, {0x03, 0xDC, 0x05, 0, 0, 0, 0, 0}},
      {"-0", 0, 0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"-", -1, 0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"", -1, 0, {0x00, 0, 0, 0, 0, 0, 0, 0}},
      {"1 2", -1, 0, {0x00, 102, 0, 0, 0, 0, 0, 0}},
      {"0,96", 1, 1, {0x01, 10, 0, 0, 0, 0, 0, 0}},
      // More than 15 decimals: rounded to 15 with the mode, never taken modulo 16.
      {"0,1234567890123456789", -1, 1, {0x0F, 0x7A, 0xDF, 0x0D, 0x86, 0x48, 0x70, 0}}, // 123456789012346
      {"0,1234567890123456789", -1, 0, {0x0F, 0x79, 0xDF, 0x0D, 0x86, 0x48, 0x70, 0}},
      {"0,0000000000000005", -1, 1, {0x0F, 1, 0, 0, 0, 0, 0, 0}},
      {"0,0000000000000004", -1, 1, {0x0F, 0, 0, 0, 0, 0, 0, 0}},
      {"0,00000000000000000000000000000000000000000001", -1, 2, {0x0F, 1, 0, 0, 0, 0, 0, 0}},
      {"7,00000000000000000000000000000000000000000000", 0, 2, {0x00, 7, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " scale " + std::to_string(c.scale) + " mode " + std::to_string(c.mode));
    Bytes v(8, 0xEE);
    EXPECT_EQ(DECFromText(8, c.scale, c.mode, c.text, int32_t(std::strlen(c.text)), v.data()), NV3_OK);
    EXPECT_EQ(v, c.expect);
  }
  Bytes v(8, 0xEE);
  EXPECT_EQ(DECFromText(8, 16, 0, "1", 1, v.data()), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(DECFromText(8, 2, 0, "1", -2, v.data()), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(v, Bytes(8, 0xEE));
}

// Random texts of every shape against the reference parse: whole digits,
// decimals (also past 15), restarted separators, target scales and modes.
TEST_F(DECTest, FromTextAgreesWithExactArithmetic) {
  std::mt19937 rng(44);
  for (int round = 0; round < 3000; ++round) {
    int n = 1 + int(rng() % uint32_t(DEC_MAX_WIDTH));
    std::string text = rng() % 3 == 0 ? "-" : "";
    std::string digits;
    int own = 0;
    for (int part = 0, parts = 1 + int(rng() % 3); part < parts; ++part) {
      if (part > 0) {
        text += rng() % 2 ? ',' : '.';
        own = 0;
      }
      for (int k = int(rng() % 20); k > 0; --k) {
        char c = char('0' + rng() % 10);
        text += c;
        digits += c;
        if (part > 0) ++own; // decimals count only after a separator
      }
    }
    int32_t scale = int32_t(rng() % 18) - 2, mode = int32_t(rng() % 4);
    int target = scale >= 0 ? scale : std::min(own, 15);
    Wide all = 0;
    for (char c : digits)
      all = all * Wide(10) + Wide(uint64_t(c - '0'));
    Bytes expect = fixedOf(n, false, target, toScale(all, own, target, mode));
    if (text[0] == '-') expect[0] |= 0x80;
    SCOPED_TRACE(text + " n=" + std::to_string(n) + " scale=" + std::to_string(scale) +
                 " mode=" + std::to_string(mode));
    Bytes v(size_t(n), 0xEE);
    ASSERT_EQ(DECFromText(n, scale, mode, text.data(), int32_t(text.size()), v.data()), NV3_OK);
    ASSERT_EQ(v, expect);
  }
}

// DECToText then DECFromText gives the value back, at every width, under
// the default decimal comma and under other separators.
TEST_F(DECTest, TextRoundTripsUnderEverySeparator) {
  std::mt19937 rng(12);
  for (char sep : {',', '.', '\'', '/'}) {
    ASSERT_EQ(FMTSetSetting(FMT_SEL_DECP, sep), NV3_OK);
    ASSERT_EQ(FMTSetSetting(FMT_SEL_SEPM, sep == ',' ? '.' : ','), NV3_OK);
    for (int n = 1; n <= DEC_MAX_WIDTH; ++n) {
      for (int round = 0; round < 40; ++round) {
        Bytes f = randomFixed(n, rng);
        SCOPED_TRACE(std::string("sep ") + sep + " " + hexOf(f));
        char buffer[100];
        std::string expect = expectText(f, sep);
        ASSERT_EQ(DECToText(n, f.data(), buffer, int32_t(sizeof buffer)), int32_t(expect.size()));
        ASSERT_EQ(std::string(buffer), expect);
        Bytes back(size_t(n), 0xEE);
        ASSERT_EQ(DECFromText(n, -1, 0, buffer, int32_t(expect.size()), back.data()), NV3_OK);
        Dec d = decOf(f);
        ASSERT_EQ(back, fixedOf(n, d.minus, d.scale, d.mag));
      }
    }
  }
}

// Under the decimal comma with the thousands point, a text grouped in
// threes over its whole part reads back the same value: the last separator
// decides the decimals.
TEST_F(DECTest, GroupedTextReadsBackUnderTheThousandsPoint) {
  std::mt19937 rng(8);
  for (int round = 0; round < 500; ++round) {
    int n = 2 + int(rng() % 23);
    Bytes f = randomFixed(n, rng);
    f[0] = uint8_t((f[0] & 0x80) | (1 + rng() % 15)); // at least one decimal
    Dec d = decOf(f);
    char buffer[120];
    int32_t len = DECToText(n, f.data(), buffer, 100);
    int32_t lead = buffer[0] == '-' ? 1 : 0;
    int32_t grouped = FMTGroupDigits(buffer, len, int32_t(sizeof buffer), lead, d.scale + 1, 3, '.');
    ASSERT_GE(grouped, len);
    SCOPED_TRACE(std::string(buffer, size_t(grouped)));
    Bytes back(size_t(n), 0xEE);
    ASSERT_EQ(DECFromText(n, -1, 0, buffer, grouped, back.data()), NV3_OK);
    ASSERT_EQ(back, fixedOf(n, d.minus, d.scale, d.mag));
  }
}

// Working values: rescaled exactly by any difference of scales, including
// ones past the table of powers, and negative narrow values stay negative.
TEST_F(DECTest, RescaleWorkingValues) {
  std::mt19937 rng(21);
  for (int round = 0; round < 2000; ++round) {
    int width = 1 + int(rng() % 24);
    Bytes w(size_t(width), 0);
    for (uint8_t &x : w)
      x = uint8_t(rng());
    int from = int(rng() % 70), to = int(rng() % 70), mode = int(rng() % 4);
    if (round % 10 == 0) to = from - 100 - int(rng() % 200);
    const Width<Wide> ww{width};
    Wide v = ww.read(w);
    bool minus = ww.negative(v);
    Wide mag = ww.magnitude(v);
    if (from - to > 150) // far past every digit: only "up" leaves something
      mag = Wide(mode == 2 && !(mag == Wide(0)) ? 1 : 0);
    else
      mag = toScale(mag, from, to, mode) & ww.mask();
    Bytes expect = ww.write(minus ? ww.neg(mag) : mag);
    SCOPED_TRACE(testref::hex(w) + " from " + std::to_string(from) + " to " + std::to_string(to));
    ASSERT_EQ(DECRescale(to, from, mode, width, w.data()), NV3_OK);
    ASSERT_EQ(w, expect);
  }
  const struct {
    int64_t value;
    int32_t from, to, mode;
    int64_t expect;
  } cases[] = {
      {-1234, 2, 0, 1, -12}, {-1250, 2, 0, 1, -13}, {-1201, 2, 0, 2, -13}, {-1299, 2, 0, 0, -12},
      {-5, 1, 0, 1, -1},     {-4, 1, 0, 1, 0},      {-7, 0, 3, 0, -7000},  {1, 0, 18, 0, 1000000000000000000},
  };
  for (const auto &c : cases) {
    int64_t v = c.value;
    EXPECT_EQ(DECRescale(c.to, c.from, c.mode, 8, &v), NV3_OK);
    EXPECT_EQ(v, c.expect) << c.value;
  }
}

TEST_F(DECTest, SetScaleRoundsTheMagnitude) {
  const struct {
    const char *text;
    int32_t scale, mode;
    const char *expect;
  } cases[] = {
      {"1,235", 2, 1, "1,24"}, {"-1,235", 2, 1, "-1,24"}, {"1,231", 2, 2, "1,24"},  {"1,239", 2, 0, "1,23"},
      {"1,5", 4, 0, "1,5000"}, {"1,5", -1, 1, "1,5"},     {"-0,004", 2, 0, "0,00"}, {"9,999", 0, 1, "10"},
  };
  for (const auto &c : cases) {
    Bytes v = fx(c.text);
    EXPECT_EQ(DECSetScale(8, c.scale, c.mode, v.data()), NV3_OK);
    EXPECT_EQ(tx(v), c.expect) << c.text;
  }
  Bytes v = fx("1,5");
  EXPECT_EQ(DECSetScale(8, 16, 0, v.data()), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(DECGetScale(v.data()), 1);
  EXPECT_EQ(DECSetScaleBits(v.data(), 3), 1);
  EXPECT_EQ(tx(v), "0,015");
  EXPECT_EQ(DECSetScaleBits(v.data(), 16), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Conversions to and from binary integers against the reference.
TEST_F(DECTest, BinaryConversionsAgreeWithExactArithmetic) {
  std::mt19937 rng(31);
  for (int round = 0; round < 3000; ++round) {
    int n = 1 + int(rng() % 24), m = 1 + int(rng() % DEC_WORK_SIZE);
    Bytes f = randomFixed(n, rng);
    Dec d = decOf(f);
    int32_t target = int32_t(rng() % 25) - 2;
    int t = target < 0 ? d.scale : target;
    const Width<Wide> wm{m};
    Wide mag = (t >= d.scale ? d.mag * power(t - d.scale) : d.mag / power(d.scale - t)) & wm.mask();
    Bytes expect = wm.write(d.minus ? wm.neg(mag) : mag), out(size_t(m), 0xEE);
    SCOPED_TRACE(hexOf(f) + " target " + std::to_string(target) + " m " + std::to_string(m));
    ASSERT_EQ(DECToBinaryScaled(target, 0, n, f.data(), m, out.data()), d.scale);
    ASSERT_EQ(out, expect);

    // From an integer of any width, also wider than the working values.
    int k = 1 + int(rng() % 64);
    int32_t scale = int32_t(rng() % 16);
    Bytes in(size_t(k), 0);
    for (uint8_t &x : in)
      x = uint8_t(rng());
    const Width<Wide> wk{k};
    Wide value = wk.read(in);
    Bytes got(size_t(n), 0xEE);
    ASSERT_EQ(DECFromBinary(scale, in.data(), k, got.data(), n), NV3_OK);
    ASSERT_EQ(got, fixedOf(n, wk.negative(value), scale, wk.magnitude(value) * power(scale)));
  }
}

TEST_F(DECTest, SmallConversions) {
  int64_t out = 0;
  Bytes v = fx("-12,99");
  EXPECT_EQ(DECToBinary(8, v.data(), 8, &out), NV3_OK);
  EXPECT_EQ(out, -12);
  EXPECT_EQ(DECToBinaryScaled(-1, 0, 8, v.data(), 8, &out), 2);
  EXPECT_EQ(out, -1299);

  Bytes f(8, 0xEE);
  EXPECT_EQ(DECFromLong(2, INT32_MIN, f.data(), 8), NV3_OK);
  EXPECT_EQ(tx(f), "-2147483648,00");
  EXPECT_EQ(DECFromLong(0, -7, f.data(), 2), NV3_OK);
  EXPECT_EQ(tx(Bytes(f.begin(), f.begin() + 2)), "-7");

  int32_t inPlace = -300;
  EXPECT_EQ(DECFromBinaryInPlace(4, &inPlace), 0x80);
  EXPECT_EQ(tx(Bytes(reinterpret_cast<uint8_t *>(&inPlace), reinterpret_cast<uint8_t *>(&inPlace) + 4)), "-300");
  int16_t big = 0x1234; // the top byte does not fit a 2-byte Fixed
  EXPECT_EQ(DECFromBinaryInPlace(2, &big), 0);
  EXPECT_EQ(uint16_t(big), 0x3400);

  // The most negative working value gives its true magnitude.
  Bytes work(16, 0), fixed(24, 0xEE);
  work[15] = 0x80;
  EXPECT_EQ(DECFromWorking(3, 16, work.data(), 24, fixed.data()), NV3_OK);
  EXPECT_EQ(tx(fixed), "-170141183460469231731687303715884105,728");
  // Overlapping: the working value and the Fixed in one buffer.
  int64_t both = -5;
  EXPECT_EQ(DECFromWorking(1, 8, &both, 8, &both), NV3_OK);
  EXPECT_EQ(tx(Bytes(reinterpret_cast<uint8_t *>(&both), reinterpret_cast<uint8_t *>(&both) + 8)), "-0,5");
}

TEST_F(DECTest, CopySignNegateAndPresets) {
  Bytes v = fx("-1234,5"), wide(12, 0xEE), narrow(2, 0xEE);
  EXPECT_EQ(DECCopy(v.data(), 8, wide.data(), 12), NV3_OK);
  EXPECT_EQ(tx(wide), "-1234,5");
  EXPECT_EQ(DECCopy(v.data(), 8, narrow.data(), 2), NV3_OK);
  EXPECT_EQ(narrow, (Bytes{0x81, 0x39})); // 12345 = 0x3039, cut to one byte

  Bytes minusZero = fx("-0");
  EXPECT_EQ(DECSign(8, minusZero.data()), -1);
  EXPECT_EQ(DECNegate(8, minusZero.data()), 0);
  EXPECT_EQ(minusZero, fx("-0"));
  EXPECT_EQ(DECSign(8, fx("0").data()), 0);
  EXPECT_EQ(DECSign(8, fx("0,1").data()), 1);
  Bytes w = fx("2,5");
  EXPECT_EQ(DECNegate(8, w.data()), 1);
  EXPECT_EQ(tx(w), "-2,5");
  EXPECT_EQ(DECNegate(8, w.data()), -1);
  EXPECT_EQ(tx(w), "2,5");

  Bytes p(3, 0x55);
  EXPECT_EQ(DECMax(3, p.data()), NV3_OK);
  EXPECT_EQ(tx(p), "65535");
  EXPECT_EQ(DECMin(3, p.data()), NV3_OK);
  EXPECT_EQ(tx(p), "-65535");
  EXPECT_EQ(DECZero(3, p.data()), NV3_OK);
  EXPECT_EQ(p, (Bytes{0, 0, 0}));
}

// Bad widths and pointers: refused, nothing written.
TEST_F(DECTest, BadInputIsRefused) {
  Bytes a = fx("1,5"), b = fx("2"), before = b;
  char text[8] = "abcdefg";
  for (int32_t n : {0, -1, DEC_MAX_WIDTH + 1}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(DECAdd(n, -3, 0, a.data(), b.data()), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(DECMultiply(n, -3, 0, a.data(), b.data()), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(DECDivide(n, -3, 0, a.data(), b.data()), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(DECRoundTo(n, 1, b.data(), a.data()), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(DECSetScale(n, 2, 0, b.data()), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(DECToText(n, b.data(), text, 8), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(DECFromText(n, 0, 0, "5", 1, b.data()), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(DECCopy(a.data(), n, b.data(), 8), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(DECFromWorking(0, 8, a.data(), n, b.data()), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(DECRescale(2, 0, 0, n, b.data()), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(DECCompare(n, a.data(), b.data()), 0);
    EXPECT_EQ(DECSign(n, a.data()), 0);
  }
  int64_t out = 7;
  EXPECT_EQ(DECToBinary(8, a.data(), 0, &out), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(DECToBinary(8, a.data(), DEC_WORK_SIZE + 1, &out), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(DECFromBinary(16, &out, 8, b.data(), 8), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(DECFromBinary(-1, &out, 8, b.data(), 8), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(DECAdd(8, -3, 0, nullptr, b.data()), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(DECDivide(8, -3, 0, a.data(), nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(b, before);
  EXPECT_STREQ(text, "abcdefg");
}

} // namespace
