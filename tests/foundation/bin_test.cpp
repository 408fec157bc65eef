#include "toolkit/foundation/bin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/local_memory.h"
#include "tests/foundation/wide_int.h"
#include "toolkit/foundation/memory.h"

namespace {

using testref::Bytes;
using testref::U128;
using testref::Wide;
using testref::Width;

// Every routine of two operands against the reference, on copies of a and b.
template <class U> void checkPair(int n, const Bytes &a, const Bytes &b) {
  SCOPED_TRACE("n=" + std::to_string(n) + " a=" + testref::hex(a) + " b=" + testref::hex(b));
  const Width<U> w{n};
  const U ua = w.read(a), ub = w.read(b), mask = w.mask();

  Bytes d = b;
  U sum = (ua + ub) & mask;
  EXPECT_EQ(BNAdd(n, a.data(), d.data()), sum < ua ? 1 : 0);
  EXPECT_EQ(d, w.write(sum));

  d = b;
  EXPECT_EQ(BNSubtract(n, a.data(), d.data()), ub < ua ? -1 : 0);
  EXPECT_EQ(d, w.write((ub - ua) & mask));

  d = b;
  Bytes high(size_t(n), 0x5A);
  EXPECT_EQ(BNMultiply(n, a.data(), d.data(), high.data()), NV3_OK);
  EXPECT_EQ(d, w.write((ua * ub) & mask));

  EXPECT_EQ(BNCompare(n, a.data(), b.data(), nullptr), w.compare(ua, ub));

  if (!(ua == U(0))) {
    Bytes q = b, r(size_t(n), 0x5A), scratch(size_t(n), 0);
    U ma = w.magnitude(ua), mb = w.magnitude(ub);
    U quotient = mb / ma;
    if (w.negative(ua) != w.negative(ub)) quotient = w.neg(quotient);
    ASSERT_EQ(BNDivMod(n, a.data(), q.data(), r.data(), scratch.data()), NV3_OK);
    EXPECT_EQ(q, w.write(quotient & mask));
    EXPECT_EQ(r, w.write(mb % ma));
  }
}

// Every routine of one operand against the reference.
template <class U> void checkSingle(int n, const Bytes &a) {
  SCOPED_TRACE("n=" + std::to_string(n) + " a=" + testref::hex(a));
  const Width<U> w{n};
  const U ua = w.read(a), mask = w.mask();
  const bool minus = w.negative(ua);
  const int sign = minus ? -1 : (ua == U(0) ? 0 : 1);

  Bytes d = a;
  EXPECT_EQ(BNNegate(n, d.data()), NV3_OK);
  EXPECT_EQ(d, w.write(w.neg(ua)));
  d = a;
  EXPECT_EQ(BNAbs(n, d.data()), sign);
  EXPECT_EQ(d, w.write(w.magnitude(ua)));
  EXPECT_EQ(BNSign(n, a.data()), sign);
  EXPECT_EQ(BNIsNegative(n, a.data()), minus ? -1 : 0);

  // Division by ten truncates toward zero; the digit carries the sign.
  d = a;
  U m = w.magnitude(ua), q = m / U(10);
  int digit = int(testref::lowWord(m % U(10)));
  EXPECT_EQ(BNDivTen(n, d.data()), minus ? -digit : digit);
  EXPECT_EQ(d, w.write(minus ? w.neg(q) : q));

  for (int32_t add : {0, 7, 15, -3, INT32_MIN}) {
    d = a;
    U addend = add < 0 ? w.neg(U(uint64_t(-int64_t(add)))) : U(uint64_t(add));
    EXPECT_EQ(BNMulTenAdd(n, d.data(), add, nullptr), NV3_OK);
    EXPECT_EQ(d, w.write((ua * U(10) + addend) & mask)) << add;
  }

  d = a;
  EXPECT_EQ(BNShiftInNibble(n, d.data(), 0x3C), int(testref::lowWord(ua >> (8 * n - 4)) & 15));
  EXPECT_EQ(d, w.write((ua * U(16) + U(12)) & mask));
  d = a;
  EXPECT_EQ(BNShiftInByte(n, d.data(), 0x1A5), int(testref::lowWord(ua >> (8 * n - 8)) & 255));
  EXPECT_EQ(d, w.write((ua * U(256) + U(0xA5)) & mask));
  d = a;
  EXPECT_EQ(BNShiftRightOne(n, d.data()), int(testref::lowWord(ua) & 1));
  EXPECT_EQ(d, w.write(ua >> 1));

  // The fewest low bytes whose sign extension gives the value back.
  int expectLength = n;
  for (int k = 0; k <= n; ++k) {
    U low = k == 0 ? U(0) : ua & Width<U>{k}.mask();
    bool lowMinus = k == 0 ? minus : Width<U>{k}.negative(low);
    U extended = lowMinus ? (low | (mask & ~(k == 0 ? U(0) : Width<U>{k}.mask()))) : low;
    if (extended == ua) {
      expectLength = k;
      break;
    }
  }
  EXPECT_EQ(BNSignificantLength(n, a.data()), expectLength);

  std::string text = (minus ? "-" : "") + testref::decimal(w.magnitude(ua));
  char buffer[80];
  EXPECT_EQ(BNToText(n, a.data(), buffer, int32_t(sizeof buffer), nullptr), int32_t(text.size()));
  EXPECT_EQ(std::string(buffer), text);
  d.assign(size_t(n), 0x77);
  EXPECT_EQ(BNFromText(n, buffer, int32_t(text.size()), d.data(), nullptr), NV3_OK);
  EXPECT_EQ(d, a);
}

// Up to 16 bytes the yardstick is unsigned __int128; above, the plain
// 512-bit reference. Every special value meets every other one, and random
// values of every length meet each other.
TEST(BNArithmetic, AgreesWithExactArithmeticAtEveryWidth) {
  std::mt19937 rng(20261208);
  for (int n = 1; n <= 24; ++n) {
    std::vector<Bytes> values = testref::sampleValues(n, rng, 40);
    for (const Bytes &a : values) {
      if (n <= 16)
        checkSingle<U128>(n, a);
      else
        checkSingle<Wide>(n, a);
      for (const Bytes &b : values) {
        if (n <= 16)
          checkPair<U128>(n, a, b);
        else
          checkPair<Wide>(n, a, b);
      }
    }
    if (HasFailure()) return;
  }
}

// Above 24 bytes: every value against the edges and a few random partners,
// both ways round; the top limb and digit are partial at most of these widths.
TEST(BNArithmetic, WiderWidthsAgreeWithTheReference) {
  std::mt19937 rng(20261212);
  for (int n : {25, 29, 31, 32, 33, 40, 47, 64}) {
    std::vector<Bytes> values = testref::sampleValues(n, rng, 8);
    std::vector<Bytes> partners(values.begin(), values.begin() + 6); // 0, 1, -1, MIN, MAX, MIN + 1
    partners.insert(partners.end(), values.end() - 8, values.end());
    const Width<Wide> w{n};
    for (const Bytes &a : values) {
      if (n <= 32) { // the text of every value fits checkSingle's buffer
        checkSingle<Wide>(n, a);
      } else {
        SCOPED_TRACE("n=" + std::to_string(n) + " a=" + testref::hex(a));
        std::string text = (w.negative(w.read(a)) ? "-" : "") + testref::decimal(w.magnitude(w.read(a)));
        char buffer[200];
        EXPECT_EQ(BNToText(n, a.data(), buffer, int32_t(sizeof buffer), nullptr), int32_t(text.size()));
        EXPECT_EQ(std::string(buffer), text);
        Bytes back(size_t(n), 0x77);
        EXPECT_EQ(BNFromText(n, text.data(), int32_t(text.size()), back.data(), nullptr), NV3_OK);
        EXPECT_EQ(back, a);
      }
      for (const Bytes &b : partners) {
        checkPair<Wide>(n, a, b);
        checkPair<Wide>(n, b, a);
      }
    }
    if (HasFailure()) return;
  }
}

// One division above 16 bytes against the reference, with both signs.
static void checkDivision(int n, const Bytes &u, const Bytes &v) {
  const Width<Wide> w{n};
  const Wide uu = w.read(u), uv = w.read(v);
  if (uv == Wide(0)) return;
  SCOPED_TRACE("n=" + std::to_string(n) + " u=" + testref::hex(u) + " v=" + testref::hex(v));
  const Wide mu = w.magnitude(uu), mv = w.magnitude(uv);
  Wide q = mu / mv;
  if (w.negative(uu) != w.negative(uv)) q = w.neg(q);
  Bytes quotient = u, remainder(size_t(n), 0x5A), scratch(size_t(n), 0xA5);
  ASSERT_EQ(BNDivMod(n, v.data(), quotient.data(), remainder.data(), scratch.data()), NV3_OK);
  EXPECT_EQ(quotient, w.write(q & w.mask()));
  EXPECT_EQ(remainder, w.write(mu % mv));
}

// Long division where the trial quotient from the top digits is one too
// large and the divisor must be added back: 0x7FFFFFFF 80000000 0...0 by
// 80000000 0...0 00000001 (32-bit digits, top first), shifted right so that
// the divisor's top bit lies anywhere in its digit, moved up so that the step
// falls on every digit position (the partial top digit too), with random
// digits below and both signs.
TEST(BNDivMod, LongDivisionAddsTheDivisorBack) {
  std::mt19937 rng(17);
  for (int n : {20, 21, 23, 24, 27, 33, 40}) {
    const int digits = (n + 3) / 4;
    const Width<Wide> w{n};
    for (int vlen = 3; vlen < digits; ++vlen) {
      for (int shift : {0, 1, 13, 25, 31}) {
        for (int up = 0; up + vlen < digits; ++up) {
          Wide u = (Wide(0x7FFFFFFF) << 32 | Wide(0x80000000)) << (32 * (vlen - 1));
          Wide v = Wide(0x80000000) << (32 * (vlen - 1)) | Wide(uint64_t(1) << shift);
          u = (u >> shift) << (32 * up);
          v = v >> shift;
          if (!(u < (Wide(1) << (8 * n - 1)))) continue; // must stay positive in n bytes
          Wide low = 0;
          for (int i = 0; i < up; ++i)
            low = low << 32 | Wide(uint32_t(rng()));
          Bytes ub = w.write(u | low), vb = w.write(v);
          checkDivision(n, ub, vb);
          checkDivision(n, w.write(w.neg(u | low)), vb);
          checkDivision(n, ub, w.write(w.neg(v)));
        }
      }
    }
    if (HasFailure()) return;
  }
}

// Long division above 16 bytes, on digits (32 bits) drawn from the values
// where trial quotients go wrong: 0, 1, just below and above 2^31, just below
// 2^32, at every length of dividend and divisor.
TEST(BNDivMod, LongDivisionOnDigitsAtTheirEdges) {
  const uint32_t edges[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
  std::mt19937 rng(31);
  for (int n : {17, 18, 19, 20, 23, 24, 25, 32, 36, 41}) {
    const int digits = (n + 3) / 4;
    auto draw = [&](int used) {
      Bytes b(size_t(n), 0);
      for (int i = 0; i < used; ++i) {
        uint32_t d = rng() % 4 == 0 ? uint32_t(rng()) : edges[rng() % 6];
        for (int k = 0; k < 4 && 4 * i + k < n; ++k)
          b[size_t(4 * i + k)] = uint8_t(d >> (8 * k));
      }
      return b;
    };
    for (int round = 0; round < 400; ++round)
      checkDivision(n, draw(1 + int(rng() % uint32_t(digits))), draw(1 + int(rng() % uint32_t(digits))));
    if (HasFailure()) return;
  }
}

// The same Bin on both sides: squares, doubles, x / x.
TEST(BNArithmetic, OneBinAsBothOperands) {
  std::mt19937 rng(7);
  for (int n : {1, 3, 8, 9, 16, 17, 20, 24, 33, 40}) {
    for (const Bytes &a : testref::sampleValues(n, rng, 10)) {
      SCOPED_TRACE(testref::hex(a));
      const Width<Wide> w{n};
      Wide ua = w.read(a);
      Bytes d = a;
      BNMultiply(n, d.data(), d.data(), nullptr);
      EXPECT_EQ(d, w.write((ua * ua) & w.mask()));
      d = a;
      BNAdd(n, d.data(), d.data());
      EXPECT_EQ(d, w.write((ua + ua) & w.mask()));
      if (ua == Wide(0)) continue;
      d = a;
      Bytes r(size_t(n), 0);
      EXPECT_EQ(BNDivMod(n, d.data(), d.data(), r.data(), nullptr), NV3_OK);
      EXPECT_EQ(w.read(d), Wide(1));
      EXPECT_EQ(w.read(r), Wide(0));
    }
  }
}

struct DivCase {
  int n;
  int64_t dividend, divisor, quotient, remainder;
};

TEST(BNDivMod, SignsOfQuotientAndRemainder) {
  const DivCase cases[] = {
      {8, -7, 2, -3, 1},          {8, 7, -2, -3, 1},
      {8, -7, -2, 3, 1},          {8, 7, 2, 3, 1},
      {2, -32768, -1, -32768, 0}, // wraps to itself
      {2, -32768, 7, -4681, 1},   {4, INT32_MIN, 10, -214748364, 8},
      {1, -128, 127, -1, 1},      {8, INT64_MIN, INT64_MAX, -1, 1},
  };
  for (const DivCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.dividend) + " / " + std::to_string(c.divisor));
    int64_t q = c.dividend, d = c.divisor, r = 0x5555;
    ASSERT_EQ(BNDivMod(c.n, &d, &q, &r, nullptr), NV3_OK);
    Bytes qb(reinterpret_cast<uint8_t *>(&q), reinterpret_cast<uint8_t *>(&q) + c.n);
    int64_t expect = c.quotient;
    EXPECT_EQ(qb, Bytes(reinterpret_cast<uint8_t *>(&expect), reinterpret_cast<uint8_t *>(&expect) + c.n));
    EXPECT_EQ(std::memcmp(&r, &c.remainder, size_t(c.n)), 0);
  }
  int64_t dividend = -7, divisor = 2, remainder = 0;
  EXPECT_EQ(BNRemainder(8, &divisor, &dividend, &remainder, nullptr), 1);
  EXPECT_EQ(dividend, 1);
}

// A zero divisor is refused: nothing the caller holds changes.
TEST(BNDivMod, ZeroDivisorIsRefused) {
  for (int n : {1, 2, 8, 9, 16, 17, 24, 40}) {
    Bytes zero(size_t(n), 0), dividend(size_t(n), 0x81), remainder(size_t(n), 0x33);
    EXPECT_EQ(BNDivMod(n, zero.data(), dividend.data(), remainder.data(), nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(BNRemainder(n, zero.data(), dividend.data(), remainder.data(), nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(dividend, Bytes(size_t(n), 0x81));
    EXPECT_EQ(remainder, Bytes(size_t(n), 0x33));
  }
}

// The order is the true signed one, also where a - b does not fit the width.
TEST(BNCompare, TrueOrderWhereTheDifferenceWraps) {
  struct Case {
    int n;
    int64_t a, b;
    int expect;
  } const cases[] = {
      {1, 127, -128, 1},
      {1, -128, 127, -1},
      {1, 100, -100, 1},
      {2, 32767, -2, 1},
      {2, -32768, 1, -1},
      {4, INT32_MIN, INT32_MAX, -1},
      {8, INT64_MAX, INT64_MIN, 1},
      {8, INT64_MIN, 0, -1},
      {8, -1, -2, 1},
      {3, 5, 5, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
    EXPECT_EQ(BNCompare(c.n, &c.a, &c.b, nullptr), c.expect);
    EXPECT_EQ(BNCompare(c.n, &c.b, &c.a, nullptr), -c.expect);
  }
}

// The most negative value of each width shows its real digits and reads back.
TEST(BNText, MostNegativeValues) {
  const struct {
    int n;
    const char *text;
  } cases[] = {
      {1, "-128"},
      {2, "-32768"},
      {4, "-2147483648"},
      {8, "-9223372036854775808"},
      {16, "-170141183460469231731687303715884105728"},
      {24, "-3138550867693340381917894711603833208051177722232017256448"},
  };
  for (const auto &c : cases) {
    Bytes min(size_t(c.n), 0);
    min[size_t(c.n - 1)] = 0x80;
    char buffer[80];
    EXPECT_EQ(BNToText(c.n, min.data(), buffer, int32_t(sizeof buffer), nullptr), int32_t(std::strlen(c.text)));
    EXPECT_STREQ(buffer, c.text);
    Bytes back(size_t(c.n), 0x11);
    EXPECT_EQ(BNFromText(c.n, c.text, int32_t(std::strlen(c.text)), back.data(), nullptr), NV3_OK);
    EXPECT_EQ(back, min);
  }
}

// Buffers too small get the sign, '*' and a NUL in their last byte; the
// result is the full length. Nothing is written past `size`.
TEST(BNText, SmallBuffers) {
  const struct {
    int64_t value;
    int32_t size;
    const char *text; // what the first `size` bytes hold up to the NUL
    int32_t result;
  } cases[] = {
      {0, 2, "0", 1},           {0, 1, "", 1},           {-7, 1, "*", 1},
      {-7, 2, "-", 2},          {-7, 3, "-7", 2},        {123456, 4, "***", 6},
      {123456, 7, "123456", 6}, {123456, 6, "*****", 6}, {-12345, 4, "-**", 6},
      {-12345, 7, "-12345", 6}, {5, 0, nullptr, -1},     {5, -3, nullptr, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " size " + std::to_string(c.size));
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(BNToText(8, &c.value, buffer, c.size, nullptr), c.result);
    if (c.text == nullptr) {
      EXPECT_EQ(buffer[0], '#');
      continue;
    }
    size_t len = std::strlen(c.text);
    EXPECT_EQ(std::string(buffer, len), c.text);
    if (!(c.value < 0 && c.size == 1)) {
      EXPECT_EQ(buffer[len], '\0');
    }
    for (int32_t i = std::max<int32_t>(c.size, 1); i < int32_t(sizeof buffer); ++i)
      EXPECT_EQ(buffer[i], '#') << i;
  }
}

// The same small-buffer rules in every width's path: whole words up to 16
// bytes, limbs above.
TEST(BNText, SmallBuffersAtEveryWidth) {
  const struct {
    int64_t value;
    int32_t size;
    const char *text;
    int32_t result;
  } cases[] = {
      {0, 2, "0", 1},        {0, 1, "", 1},           {-7, 1, "*", 1},          {-7, 2, "-", 2},
      {-1, 3, "-1", 2},      {123456, 4, "***", 6},   {123456, 6, "*****", 6},  {123456, 7, "123456", 6},
      {-12345, 4, "-**", 6}, {-12345, 6, "-****", 6}, {-12345, 7, "-12345", 6},
  };
  for (int n : {3, 8, 12, 16, 17, 24, 40}) {
    for (const auto &c : cases) {
      SCOPED_TRACE("n=" + std::to_string(n) + " " + std::to_string(c.value) + " size " + std::to_string(c.size));
      Bytes v(size_t(n), c.value < 0 ? 0xFF : 0);
      for (int i = 0; i < n && i < 8; ++i)
        v[size_t(i)] = uint8_t(uint64_t(c.value) >> (8 * i));
      char buffer[16];
      std::memset(buffer, '#', sizeof buffer);
      EXPECT_EQ(BNToText(n, v.data(), buffer, c.size, nullptr), c.result);
      size_t len = std::strlen(c.text);
      EXPECT_EQ(std::string(buffer, len), c.text);
      if (!(c.value < 0 && c.size == 1)) {
        EXPECT_EQ(buffer[len], '\0');
      }
      for (int32_t i = c.size; i < int32_t(sizeof buffer); ++i)
        EXPECT_EQ(buffer[i], '#') << i;
    }
  }
}

// Texts longer than one 19-digit step, and characters worth up to 15 each,
// wrap exactly as digit-by-digit reading would, in every width's path.
TEST(BNText, LongTextsWrapLikeDigitByDigit) {
  const std::string texts[] = {
      "9999999999999999999",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775809",
      std::string(19, '?'), // 15 in every place
      "-" + std::string(38, '?'),
      std::string(39, '9'),
      "340282366920938463463374607431768211457",
      "-" + std::string(57, '7'),
      "12 34\x7F"
      "56:78" +
          std::string(30, '0') + "1",
      std::string(120, '9'),
  };
  for (int n : {1, 5, 8, 9, 15, 16, 17, 23, 24, 40}) {
    const Width<Wide> w{n};
    for (const std::string &text : texts) {
      SCOPED_TRACE("n=" + std::to_string(n) + " " + text);
      bool minus = text[0] == '-';
      Wide expect = 0;
      for (size_t i = minus ? 1 : 0; i < text.size(); ++i)
        expect = expect * Wide(10) + Wide(uint64_t(text[i] & 15));
      expect = expect & w.mask();
      if (minus) expect = w.neg(expect);
      Bytes v(size_t(n), 0x11);
      EXPECT_EQ(BNFromText(n, text.data(), int32_t(text.size()), v.data(), nullptr), NV3_OK);
      EXPECT_EQ(v, w.write(expect));
    }
  }
}

TEST(BNText, FromTextTakesLowFourBitsAndWraps) {
  const struct {
    int n;
    const char *text;
    int64_t expect;
  } cases[] = {
      {8, "-12", -12}, {8, "1 2", 102}, {8, "A", 1},      {8, "", 0},      {8, "-", 0},
      {1, "255", -1},  {1, "256", 0},   {1, "-129", 127}, {2, "65537", 1}, {8, "007", 7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    int64_t v = 0x1111111111111111;
    EXPECT_EQ(BNFromText(c.n, c.text, int32_t(std::strlen(c.text)), &v, nullptr), NV3_OK);
    EXPECT_EQ(std::memcmp(&v, &c.expect, size_t(c.n)), 0);
  }
  int64_t v = 99;
  EXPECT_EQ(BNFromText(8, "12", -2, &v, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(v, 99);
}

// Without a caller's scratch, widths above the stack's share take their
// work space from the heap and give it back; with one, or at 24 bytes and
// below, nothing is allocated. The results stay exact either way.
TEST(BNScratch, WideNumbersTakeHeapWorkSpace) {
  std::mt19937 rng(99);
  for (int n : {8, 24, 25, 33, 40, 63}) {
    for (bool given : {false, true}) {
      SCOPED_TRACE("n=" + std::to_string(n) + (given ? " with scratch" : " without"));
      const Width<Wide> w{n};
      Bytes a(size_t(n), 0), b(size_t(n), 0), scratch(size_t(n), 0), r(size_t(n), 0);
      for (uint8_t &x : a)
        x = uint8_t(rng());
      for (uint8_t &x : b)
        x = uint8_t(rng());
      b[size_t(n / 2)] |= 1; // never zero
      void *s = given ? scratch.data() : nullptr;
      int32_t live = MMLiveBlocks();
      uint64_t before = PLAllocationCount();

      Bytes q = a;
      ASSERT_EQ(BNDivMod(n, b.data(), q.data(), r.data(), s), NV3_OK);
      Wide ma = w.magnitude(w.read(a)), mb = w.magnitude(w.read(b));
      Wide quotient = ma / mb;
      if (w.negative(w.read(a)) != w.negative(w.read(b))) quotient = w.neg(quotient);
      EXPECT_EQ(q, w.write(quotient & w.mask()));
      EXPECT_EQ(r, w.write(ma % mb));

      Bytes p = a;
      EXPECT_EQ(BNMultiply(n, b.data(), p.data(), s), NV3_OK);
      EXPECT_EQ(p, w.write((w.read(a) * w.read(b)) & w.mask()));

      char text[200];
      std::string expect = (w.negative(w.read(a)) ? "-" : "") + testref::decimal(ma);
      EXPECT_EQ(BNToText(n, a.data(), text, int32_t(sizeof text), s), int32_t(expect.size()));
      EXPECT_EQ(std::string(text), expect);

      uint64_t allocations = PLAllocationCount() - before;
      EXPECT_EQ(allocations, (!given && n > BN_LOCAL_WIDTH) ? 3u : 0u);
      EXPECT_EQ(MMLiveBlocks(), live);
    }
  }
}

// The bit strings against a model that moves one bit at a time.
TEST(BNBitStrings, ShiftsAgreeWithABitModel) {
  std::mt19937 rng(5);
  for (int n : {1, 2, 3, 5}) {
    for (int bits = 0; bits <= 8 * (n + 3); ++bits) {
      Bytes s(size_t(n), 0);
      for (uint8_t &x : s)
        x = uint8_t(rng());
      uint8_t fill = uint8_t(rng());
      SCOPED_TRACE("n=" + std::to_string(n) + " bits=" + std::to_string(bits) + " s=" + testref::hex(s));
      // Bit i of the big-endian string (0 = top bit of byte 0).
      auto bitOf = [](const Bytes &b, int i) { return (b[size_t(i / 8)] >> (7 - i % 8)) & 1; };

      std::vector<int> stream; // left: the string, the fill byte, zeros
      for (int i = 0; i < 8 * n; ++i)
        stream.push_back(bitOf(s, i));
      for (int i = 0; i < 8; ++i)
        stream.push_back((fill >> (7 - i)) & 1);
      Bytes left(size_t(n), 0);
      int leftOut = 0;
      for (int step = 0; step < bits; ++step) {
        leftOut = ((leftOut << 1) | stream.front()) & 0xFF;
        stream.erase(stream.begin());
        stream.push_back(0);
      }
      for (int i = 0; i < 8 * n; ++i)
        left[size_t(i / 8)] |= uint8_t(stream[size_t(i)] << (7 - i % 8));
      if (bits / 8 > n) leftOut = bits / 8 == n + 1 ? fill : 0;

      std::vector<int> back; // right: zeros, the fill byte, the string
      for (int i = 0; i < 8; ++i)
        back.push_back((fill >> (7 - i)) & 1);
      for (int i = 0; i < 8 * n; ++i)
        back.push_back(bitOf(s, i));
      Bytes right(size_t(n), 0);
      int rightOut = 0;
      for (int step = 0; step < bits; ++step) {
        rightOut = ((rightOut >> 1) | (back.back() << 7)) & 0xFF;
        back.pop_back();
        back.insert(back.begin(), 0);
      }
      for (int i = 0; i < 8 * n; ++i)
        right[size_t(i / 8)] |= uint8_t(back[size_t(i + 8)] << (7 - i % 8));
      if (bits / 8 > n) rightOut = bits / 8 == n + 1 ? fill : 0;

      Bytes l = s, r = s;
      EXPECT_EQ(BNShiftLeftBits(n, l.data(), bits, fill), leftOut);
      EXPECT_EQ(l, left);
      EXPECT_EQ(BNShiftRightBits(n, r.data(), bits, fill), rightOut);
      EXPECT_EQ(r, right);
    }
  }
}

TEST(BNBits, SignificantLengthAndBitwise) {
  const struct {
    uint32_t v;
    int32_t expect;
  } cases[] = {{0x00000080, 2}, {0xFFFFFF80, 1}, {0x00000001, 1}, {0, 0},
               {0xFFFFFFFF, 0}, {0xFFFF7FFF, 3}, {0x80000000, 4}, {0x7FFFFFFF, 4}};
  for (const auto &c : cases)
    EXPECT_EQ(BNSignificantLength(4, &c.v), c.expect) << std::hex << c.v;

  uint8_t a[3] = {0xF0, 0x0F, 0xAA}, b[3] = {0x3C, 0x3C, 0x55};
  uint8_t x[3];
  std::memcpy(x, b, 3);
  BNOr(3, a, x);
  EXPECT_EQ(Bytes(x, x + 3), (Bytes{0xFC, 0x3F, 0xFF}));
  std::memcpy(x, b, 3);
  BNAnd(3, a, x);
  EXPECT_EQ(Bytes(x, x + 3), (Bytes{0x30, 0x0C, 0x00}));
  std::memcpy(x, b, 3);
  BNXor(3, a, x);
  EXPECT_EQ(Bytes(x, x + 3), (Bytes{0xCC, 0x33, 0xFF}));
  BNNot(3, x);
  EXPECT_EQ(Bytes(x, x + 3), (Bytes{0x33, 0xCC, 0x00}));
  BNSwap(3, a, x);
  EXPECT_EQ(Bytes(a, a + 3), (Bytes{0x33, 0xCC, 0x00}));
  EXPECT_EQ(Bytes(x, x + 3), (Bytes{0xF0, 0x0F, 0xAA}));
  uint8_t overlap[5] = {1, 2, 3, 4, 5};
  BNCopy(4, overlap, overlap + 1);
  EXPECT_EQ(Bytes(overlap, overlap + 5), (Bytes{1, 1, 2, 3, 4}));
}

// 32-bit values in and out: sign-extended into wide Bins, cut into narrow ones.
TEST(BNConversions, FromLongAndToLong) {
  const struct {
    int n;
    int32_t value;
    Bytes bytes;
    int32_t back; // BNToLong of those bytes
  } cases[] = {
      {1, -1, {0xFF}, -1},
      {1, 0x1280, {0x80}, -128},
      {2, 0x12345678, {0x78, 0x56}, 0x5678},
      {2, 0x8000, {0x00, 0x80}, -32768},
      {3, -2, {0xFE, 0xFF, 0xFF}, -2},
      {3, 0x00800000, {0x00, 0x00, 0x80}, -8388608},
      {4, INT32_MIN, {0x00, 0x00, 0x00, 0x80}, INT32_MIN},
      {6, -5, {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -5},
      {6, INT32_MAX, {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00}, INT32_MAX},
      {9, 7, {7, 0, 0, 0, 0, 0, 0, 0, 0}, 7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + ": " + std::to_string(c.value));
    Bytes v(size_t(c.n), 0xAA);
    EXPECT_EQ(BNFromLong(c.n, c.value, v.data()), NV3_OK);
    EXPECT_EQ(v, c.bytes);
    EXPECT_EQ(BNToLong(c.n, v.data()), c.back);
  }
  // Above 4 bytes only the low 32 bits count.
  Bytes wide = {0x01, 0x00, 0x00, 0x80, 0x55, 0x66};
  EXPECT_EQ(BNToLong(6, wide.data()), int32_t(0x80000001u));
}

// A width below 1 or a null operand: the routine answers without touching memory.
TEST(BNBadInput, RefusedWithoutTouching) {
  uint8_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8}, w[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  const Bytes before(v, v + 8);
  char text[4] = "abc";
  for (int32_t n : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(BNAdd(n, w, v), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(BNSubtract(n, w, v), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(BNMultiply(n, w, v, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(BNDivMod(n, w, v, w, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(BNNegate(n, v), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(BNMulTenAdd(n, v, 1, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(BNFromText(n, "12", 2, v, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(BNToText(n, v, text, 4, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(BNShiftLeftBits(n, v, 3, 0), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(BNShiftInByte(n, v, 3), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(BNSignificantLength(n, v), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(BNClear(n, v), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(BNFromLong(n, 5, v), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(BNToLong(n, v), 0);
    EXPECT_EQ(BNDivTen(n, v), 0);
    EXPECT_EQ(BNAbs(n, v), 0);
    EXPECT_EQ(BNCompare(n, v, w, nullptr), 0);
    EXPECT_EQ(BNSign(n, v), 0);
  }
  EXPECT_EQ(BNAdd(8, nullptr, v), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(BNMultiply(8, w, nullptr, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(BNDivMod(8, w, v, nullptr, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(BNToText(8, nullptr, text, 4, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(BNFromText(8, nullptr, 2, v, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(BNShiftRightBits(8, v, -1, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(Bytes(v, v + 8), before);
  EXPECT_STREQ(text, "abc");
}

} // namespace
