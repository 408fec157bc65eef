/*
 * Exercises the toolkit's printf-style formatter through the bounded STRFormat, the sink-driven
 * PFFormat, and the pieces beneath them: spec parsing, digit extraction and rounding, and the
 * integer and float renderers. Standard conversions are compared byte for byte with the C
 * library's snprintf at every buffer size. The toolkit's own conversions (dates, times, codes,
 * tabs, Bin and Fixed numbers) are compared with literal expectations. Settings changed through
 * FMTSetSetting or FMTSetPadChar are left to the fixture's TearDown to restore. Every helper also
 * checks that nothing lands past the NUL or the limit.
 */
#include "toolkit/foundation/printf.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/format.h"

namespace {

// Filler put into buffers before formatting; finding it unchanged afterwards proves those bytes
// were never written.
constexpr char kGuard = '\x5A';
// Maximum passed by Format and size of the C reference buffer; it exceeds every output here,
// including the 509-character renderings.
constexpr int32_t kRoom = 1200;

class PrintfTest : public ::testing::Test {
protected:
  // Runs after each test so that separators, decimal point or pad character changed by a test do
  // not reach the next one; the pad character is also set back to a blank explicitly.
  void TearDown() override {
    FMTResetSettings();
    FMTSetPadChar(' ');
  }
};

// What STRFormat gives with room to spare; checks it stays inside the buffer.
template <typename... Args> std::string Format(const char *format, Args... args) {
  // The maximum counts characters without the NUL, so index kRoom can hold the NUL at most and
  // index kRoom + 1 must keep its guard.
  std::vector<char> buffer(kRoom + 2, kGuard);
  const ErrorCode n = STRFormat(buffer.data(), kRoom, format, args...);
  EXPECT_GE(n, 0) << format;
  // A negative result cannot size a string, so a marker is returned instead of reading the buffer.
  if (n < 0) return "<error>";
  EXPECT_EQ(buffer[n], '\0');
  EXPECT_EQ(buffer[kRoom + 1], kGuard);
  return std::string(buffer.data(), static_cast<size_t>(n));
}

// The same format for the C library: our 'l' is 32 bits, which is its plain int.
std::string CFormat(const char *format) {
  std::string c;
  // Every 'l' is dropped, literal text included; the formats given here use 'l' only as a length
  // modifier, so %ld becomes the %d that matches an int32 argument.
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != 'l') c += *p;
  }
  return c;
}

// Formats with every maximum from 0 to the full length and one more: each
// output must be the C library's, cut to the maximum, with its NUL in the
// next byte and nothing written after it.
template <typename... Args> void ExpectLikeC(const char *format, Args... args) {
  SCOPED_TRACE(format);
  const std::string cFormat = CFormat(format);
  char expected[kRoom];
  // The reference text and its full length; expected is a fixed array, so the C output must fit
  // it, as asserted next.
  const int full = std::snprintf(expected, sizeof expected, cFormat.c_str(), args...);
  ASSERT_GE(full, 0);
  ASSERT_LT(full, kRoom);
  EXPECT_EQ(Format(format, args...), std::string(expected, static_cast<size_t>(full)));
  // The last round, maximum = full + 1, leaves room for everything and checks that nothing is cut.
  // For example, with full 5 the maximums 1 to 6 expect counts 1, 2, 3, 4, 5, 5.
  for (int32_t maximum = 1; maximum <= full + 1; ++maximum) {
    // Four guard bytes beyond the maximum let the loop below catch any overrun.
    std::vector<char> buffer(static_cast<size_t>(maximum) + 4, kGuard);
    const ErrorCode n = STRFormat(buffer.data(), maximum, format, args...);
    // When cut, the result equals the maximum: STRFormat returns the characters it stored, not the
    // length the whole output would need.
    const int32_t want = full < maximum ? full : maximum;
    ASSERT_EQ(n, want) << "maximum " << maximum;
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(n)), std::string(expected, static_cast<size_t>(n)));
    EXPECT_EQ(buffer[n], '\0');
    for (size_t i = static_cast<size_t>(n) + 1; i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], kGuard) << "maximum " << maximum << " byte " << i;
  }
}

TEST_F(PrintfTest, IntegersAndCharactersAsTheCLibraryShowsThem) {
  struct Case {
    const char *format;
    int32_t a, b, c; // what '*' and the conversion take, in order
  };
  // %u of -1 and %hd of 70000 check 32-bit and 16-bit wraparound as C prints it, and %509d is the
  // widest width the formatter accepts.
  const Case cases[] = {
      {"%d", 0, 0, 0},
      {"%d|%i", 42, -42, 0},
      {"%d", INT32_MIN, 0, 0},
      {"%u", -1, 0, 0},
      {
          "%x %X %o",
          0xBEEF,
          0xBEEF,
          0777,
      },
      {"%5d|%-5d|%05d", 42, 42, -42},
      {"%+d|% d|%+ d", 7, 7, 7},
      {"% +d", 7, 0, 0},
      {"%+d|% d", -7, -7, 0},
      {"%+u|% x", 7, 7, 0}, // no sign on unsigned conversions
      {"%.0d|%.0x|%5.0d|", 0, 0, 0},
      {"%0d|%00d|%01d", 0, 0, 0},
      {"%.3d|%.3d|%8.3d", 7, -7, -7},
      {"%08.3d", 7, 0, 0}, // a precision turns the zeros into blanks
      {"%-08d|", 7, 0, 0},
      {"%0-8d|", 7, 0, 0},
      {"%#x|%#X|%#06x|", 255, 255, 255},
      {"%#6x|%#-8x|", 255, 255, 0},
      {"%#o|%#o|%#.5o", 0, 8, 8},
      {"%#5o", 8, 0, 0},
      {"%#05o|%#.0o", 8, 0, 0},
      {"%hd|%hu|%hx", 70000, -1, 0x12345},
      {"%hd", -32768, 0, 0},
      {"%ld|%lu|%lx", -5, -5, -5},
      {"%*d|", 6, 42, 0},
      {"%*d|", -6, 42, 0},
      {"%-*d|", -6, 42, 0},
      {"%.*d|", 4, 42, 0},
      {"%.*d|", -1, 0, 0}, // a negative precision is none
      {"%*.*d|", 8, 4, -42},
      {"%c%c%c", 'a', '\xE8', ' '},
      {"%3c|%-3c|", 'x', 'y', 0},
      {"100%%|%d%%", 5, 0, 0},
      {"%-+8d|%+08d|% 08d", 9, 9, 9},
      {"%509d", 1, 0, 0},
  };
  // Each case passes all three int32 values; conversions take what they need, and both formatters
  // ignore the rest.
  for (const Case &c : cases)
    ExpectLikeC(c.format, c.a, c.b, c.c);
}

TEST_F(PrintfTest, StringsAsTheCLibraryShowsThem) {
  // Widths and precisions around the lengths of the three texts, including a precision longer than
  // any of them and a zero precision.
  const char *const formats[] = {"%s", "[%8s]", "[%-8s]", "[%.2s]", "[%8.2s]", "[%-8.0s]", "[%.20s]"};
  // The last text holds a byte above 0x7F, which must pass through unchanged.
  for (const char *text : {"", "ab", "Perch\xE8 no"}) {
    for (const char *format : formats)
      ExpectLikeC(format, text);
  }
  ExpectLikeC("[%*.*s]", 9, 3, "abcdef");
  ExpectLikeC("[%*.*s]", -9, 3, "abcdef");
  // A cut string is read no further than the precision: no NUL needed.
  const char unterminated[3] = {'x', 'y', 'z'};
  EXPECT_EQ(Format("%.3s|%.2s", unterminated, unterminated), "xyz|xy");
  // Zero padding of %s has no C meaning, so the expected text is written out here; the zeros come
  // before the text.
  EXPECT_EQ(Format("[%6.3s][%-6.3s][%06.3s]", unterminated, unterminated, unterminated), "[   xyz][xyz   ][000xyz]");
}

TEST_F(PrintfTest, PointersAndTheToolkitsOwnForms) {
  int object = 0;
  char expected[64];
  // %p is expected to print like %#.8lx of the address: a 0x prefix and at least eight hex digits.
  std::snprintf(expected, sizeof expected, "%#.8lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&object)));
  EXPECT_EQ(Format("%p", static_cast<void *>(&object)), expected);
  // A null pointer prints as a zero address. %012p pads with blanks like %12p, since the precision
  // %p implies turns zero padding into blanks, as with integers.
  EXPECT_EQ(Format("%p|%12p|%-12p|%012p|", nullptr, nullptr, nullptr, nullptr),
            "0x00000000|  0x00000000|0x00000000  |  0x00000000|");
  // %#x keeps its 0x prefix for zero, where C prints plain 0; with precision 0 both the digit and
  // the prefix vanish, leaving only the width's blanks.
  EXPECT_EQ(Format("%#x|%#5.0x|", 0, 0), "0x0|     |");

  // A length byte first: the text ends where the length says.
  const char pascal[] = "\x05HelloWorld";
  // The leading byte 5 limits the text to five letters, and the precision and width then act on
  // those five.
  EXPECT_EQ(Format("[%#s][%#.3s][%#8s]", pascal, pascal, pascal), "[Hello][Hel][   Hello]");
  // A null string prints as (null); the width 5 is narrower than that, so no padding is added.
  EXPECT_EQ(Format("[%s][%5s]", static_cast<const char *>(nullptr), static_cast<const char *>(nullptr)),
            "[(null)][(null)]");
  // Zero padding fills with zeros whatever the conversion.
  EXPECT_EQ(Format("%05s|%03c|%03%", "ab", 'x'), "000ab|00x|%03%"); // "%%" only when nothing comes between
}

TEST_F(PrintfTest, DatesTimesCodesAndTabs) {
  const uint32_t day = DTMakeDay(2026, 12, 7);
  const uint32_t time = DTMakeTime(20, 15, 33);
  struct Case {
    const char *format;
    uint32_t a, b, c;
    const char *expected;
  };
  // %D gives day/month/two-digit year, %T hours:minutes, and '+' adds seconds; '#' drops the
  // separators. %R prints its four bytes most significant first; with '#', nonprinting bytes show
  // as dots, while a zero byte is a blank either way. Plain %t repeats a tab as many times as its
  // argument, and '#' repeats a blank instead.
  const Case cases[] = {
      {"##** %#D %#+T %8.8d STATE_OPEN#", day, time, 42, "##** 071226 201533 00000042 STATE_OPEN#"},
      {"log555_%#+T%#D.txt", time, day, 0, "log555_201533071226.txt"},
      {"%D|%T|%+T", day, time, time, "07/12/26|20:15|20:15:33"},
      {"%#T|%#+T", time, time, 0, "2015|201533"},
      {"%D|%#D", 0x10000u | day, day, 0, "07/12/26|071226"},                   // only the low 16 bits are the day
      {"[%12D][%-12T][%012D]", day, time, day, "[07/12/26][20:15][07/12/26]"}, // no width on them
      {"%D", DTMakeDay(2000, 2, 29), 0, 0, "29/02/00"},
      {"%T|%+T", 0, 99 * 3600000u + 59 * 60000u + 59999u, 0, "00:00|99:59:59"},
      {"%R|%#R", 0x41420143, 0x41420143, 0,
       "AB\x01"
       "C|AB.C"},
      {"%R|%#R", 0x41420043, 0x41420043, 0, "AB C|AB C"},
      {"%R|%#R", 0x7F534E00, 0x7F534E00, 0, "\x7FSN |.SN "},
      {"%8R|", 0x53595354, 0, 0, "    SYST|"},
      {"[%t][%#t][%65t]", 5, 3, 3, "[\t\t\t\t\t][   ][AAA]"},
      {"[%#66t][%t]", 2, 0, 0, "[BB][]"}, // a width names the fill, '#' or not
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Format(c.format, c.a, c.b, c.c), c.expected);
  }
  // The separators come from the format settings.
  ASSERT_EQ(FMTSetSetting(FMT_SEL_SEPD, '-'), 0);
  ASSERT_EQ(FMTSetSetting(FMT_SEL_SEPT, '.'), 0);
  EXPECT_EQ(Format("%D %+T", day, time), "07-12-26 20.15.33");
}

TEST_F(PrintfTest, DateConversionLeavesTheDateRegisterAlone) {
  // DTSplitDay fills the shared register DTRegister points to; rendering %D must convert its
  // argument without touching that state, as the byte comparison checks.
  DTSplitDay(DTMakeDay(1999, 4, 30));
  const DTDateTimeRegister before = *DTRegister();
  EXPECT_EQ(Format("%D", DTMakeDay(2026, 12, 7)), "07/12/26");
  EXPECT_EQ(std::memcmp(&before, DTRegister(), sizeof before), 0);
}

// An 8-byte Bin of a 64-bit value, and an 8-byte Fixed: sign and scale,
// then the 7-byte magnitude.
std::vector<uint8_t> Bin8(int64_t value) {
  // Least significant byte first in two's complement, so Bin8(-1) is eight 0xFF bytes.
  std::vector<uint8_t> bin(8);
  for (int i = 0; i < 8; ++i)
    bin[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  return bin;
}

std::vector<uint8_t> Fixed8(bool negative, int scale, uint64_t magnitude) {
  std::vector<uint8_t> fixed(8);
  // The scale counts decimal places: scale 2 with magnitude 123456789 reads as 1234567,89. The
  // magnitude keeps only its low 56 bits.
  fixed[0] = static_cast<uint8_t>((negative ? 0x80 : 0) | scale);
  for (int i = 1; i < 8; ++i)
    fixed[i] = static_cast<uint8_t>(magnitude >> (8 * (i - 1)));
  return fixed;
}

TEST_F(PrintfTest, BinAndFixedNumbersGroupedByThousands) {
  struct Case {
    const char *format;
    std::vector<uint8_t> value;
    const char *expected;
  };
  // By default %B and %F group thousands with '.', %F puts ',' before its decimals, and '#' drops
  // the grouping. A single 0x80 byte reads as -128 and 32 bytes of 0xFF as -1, so the top bit of
  // the last byte is the sign at any length.
  const Case cases[] = {
      {"%B", Bin8(0), "0"},
      {"%B", Bin8(123), "123"},
      {"%B", Bin8(1234), "1.234"},
      {"%B|", Bin8(1234567), "1.234.567|"},
      {"%#B", Bin8(1234567), "1234567"},
      {"%B", Bin8(-1234), "-1.234"},
      {"%B", Bin8(-123456), "-123.456"},
      {"%B", Bin8(INT64_MIN), "-9.223.372.036.854.775.808"},
      {"[%12B]", Bin8(1234), "[1.234]"}, // no width on it
      {"%B", std::vector<uint8_t>{0x80}, "-128"},
      {"%B", std::vector<uint8_t>(32, 0xFF), "-1"},
      {"%F", Fixed8(false, 2, 123456789), "1.234.567,89"},
      {"%#F", Fixed8(false, 2, 123456789), "1234567,89"},
      {"%F", Fixed8(true, 1, 12345), "-1.234,5"},
      {"%F", Fixed8(false, 0, 12345), "12.345"},
      {"%F", Fixed8(false, 2, 5), "0,05"},
      {"%F", Fixed8(true, 3, 123456), "-123,456"},
      {"%F", Fixed8(false, 15, 1), "0,000000000000001"},
      {"%F", Fixed8(false, 0, 0), "0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    // Each %B or %F takes two arguments: the byte count as an int32, then a pointer to the bytes.
    EXPECT_EQ(Format(c.format, static_cast<int32_t>(c.value.size()), c.value.data()), c.expected);
  }

  // FMT_SEL_SEPM sets the grouping mark and FMT_SEL_DECP the decimal point, as the expected text
  // shows.
  ASSERT_EQ(FMTSetSetting(FMT_SEL_SEPM, ' '), 0);
  ASSERT_EQ(FMTSetSetting(FMT_SEL_DECP, '.'), 0);
  const std::vector<uint8_t> bin = Bin8(-1234567), fixed = Fixed8(false, 2, 123456789);
  EXPECT_EQ(Format("%B %F", 8, bin.data(), 8, fixed.data()), "-1 234 567 1 234 567.89");
}

TEST_F(PrintfTest, BinAndFixedWidthsAreChecked) {
  // A wide Bin renders while its digits fit the work area.
  std::vector<uint8_t> wide(300, 0);
  // With the other 299 bytes zero, this is the value 5, since the first byte is least significant.
  wide[0] = 5;
  EXPECT_EQ(Format("%B", 300, wide.data()), "5");
  BNFromLong(300, -1, wide.data());
  wide[299] = 0x7F; // the largest value: over 700 digits
  // That rendering does not fit the work area, so the conversion and everything after it are
  // copied as written.
  EXPECT_EQ(Format("<%B>", 300, wide.data()), "<%B>");
  std::vector<uint8_t> big(600, 0);
  const std::vector<uint8_t> fixed = Fixed8(false, 0, 1);

  struct Case {
    const char *format;
    int32_t n;
    const void *value;
  };
  // Each spec is refused, and the output is the format itself. 511 zero bytes are refused although
  // their value is zero, so the byte count is bounded by itself; so are zero, negative and 25-byte
  // counts, null pointers and the L modifier.
  const Case cases[] = {
      {"<%B>", 0, wide.data()},  {"<%B>", -8, wide.data()}, {"<%B>", 511, big.data()},       {"<%B>", 8, nullptr},
      {"<%F>", 0, fixed.data()}, {"<%F>", 25, big.data()},  {"<%F>", INT32_MIN, big.data()}, {"<%F>", 8, nullptr},
      {"<%LB>", 8, big.data()},  {"<%LF>", 8, big.data()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.n);
    EXPECT_EQ(Format(c.format, c.n, c.value), c.format);
  }
}

TEST_F(PrintfTest, FloatingPoint) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *format;
    double value;
    const char *expected;
  };
  // Zero padding goes after the sign. Ties round up in magnitude (0.5 to 1, 2.5 to 3, 1.125 to
  // 1.13). Digits past the fifteenth print as zeros, and Inf and NaN ignore zero padding and pad
  // with blanks.
  const Case cases[] = {
      {"%f", 1.5, "1.500000"},
      {"%08.2f", -1.5, "-0001.50"},
      {"%+08.2f", 1.5, "+0001.50"},
      {"% 08.2f", 1.5, " 0001.50"},
      {"%010.2e", -1.5, "-01.50e+00"},
      {"%08g", -2.5, "-00002.5"},
      {"%-8.2f|", -1.5, "-1.50   |"},
      {"%8.2f|", -1.5, "   -1.50|"},
      {"% .1f", 1.0, " 1.0"},
      {"%.0f", 0.5, "1"},
      {"%.0f", 2.5, "3"},
      {"%.2f", 1.125, "1.13"},
      {"%.0f", 0.49, "0"},
      {"%.1f", 0.05, "0.1"},
      {"%.1f", -0.04, "-0.0"},
      {"%f", -0.0, "-0.000000"},
      {"%.3f", 9.9996, "10.000"},
      {"%#.0f", 1.0, "1."},
      {"%.20f", 0.1, "0.10000000000000000000"},
      {"%.0f", 123456789012345678.0, "123456789012346000"},
      {"%e", 12345.678, "1.234568e+04"},
      {"%E", 12345.678, "1.234568E+04"},
      {"%.3e", 9.9996, "1.000e+01"},
      {"%e", 0.0, "0.000000e+00"},
      {"%.0e|", 5.0, "5e+00|"},
      {"%#.0e", 5.0, "5.e+00"},
      {"%e", 1e-300, "1.000000e-300"},
      {"%e", 4.9406564584124654e-324, "4.940656e-324"},
      {"%.14e", 1.7976931348623157e308, "1.79769313486232e+308"},
      {"%g", 0.0001, "0.0001"},
      {"%g", 0.00001, "1e-05"},
      {"%g", 123456789.0, "1.23457e+08"},
      {"%g", 100000.0, "100000"},
      {"%g", 1000000.0, "1e+06"},
      {"%G", 1.5e-10, "1.5E-10"},
      {"%g", 0.5, "0.5"},
      {"%g", 0.0, "0"},
      {"%.0g", 25.0, "3e+01"},
      {"%#g", 1.0, "1.00000"},
      {"%#.3g", 0.0001, "0.000100"},
      {"%10.3g|", 3.14159, "      3.14|"},
      {"%Lf", 1.25, "1.250000"},
      {"%e", inf, "Inf"},
      {"%f", -inf, "-Inf"},
      {"%+f", inf, "+Inf"},
      {"%f", nan, "NaN"},
      {"%08f|", -inf, "    -Inf|"},
      {"%-8G|", nan, "NaN     |"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Format(c.format, c.value), c.expected);
  }
  // 2.675 is stored just below 2.675, but its 15-digit form is 2.67500000000000, and rounding that
  // half up gives 2.68.
  EXPECT_EQ(Format("%.2f|%.0f|%.0f", 2.675, 0.5, 1.5), "2.68|1|2");
  // 1e300 has 301 integer digits, plus the point and one decimal: 303 characters.
  EXPECT_EQ(Format("%.1f", 1e300).size(), 303u);
  EXPECT_EQ(Format("%f|%e|%g", inf, inf, nan), "Inf|Inf|NaN");
}

TEST_F(PrintfTest, DoubleDigitsAreTheExactValueRoundedTo15) {
  // Random doubles of every magnitude against all their exact digits from the
  // standard library (no double has more than 767), rounded half up here.
  std::mt19937_64 random(7);
  // mt19937_64 with a fixed seed gives the same raw bit patterns each run, so subnormals and every
  // exponent are covered reproducibly.
  std::vector<char> text(900);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = random();
    // An all-ones exponent field is Inf or NaN, which have no digits to compare.
    if (((bits >> 52) & 0x7FF) == 0x7FF) continue;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    const auto result =
        std::to_chars(text.data(), text.data() + text.size() - 1, std::fabs(value), std::chars_format::scientific, 780);
    ASSERT_EQ(result.ec, std::errc());
    *result.ptr = '\0';
    const char *e = std::strchr(text.data(), 'e');
    int32_t exponent = std::atoi(e + 1);
    // text[0] is the leading digit and text + 2 skips the decimal point, giving 16 significant
    // digits; the sixteenth decides rounding to 15.
    std::string digits = std::string(1, text[0]) + std::string(text.data() + 2, 15); // 16 digits
    const bool up = digits[15] >= '5';
    digits.pop_back();
    // A carry turns trailing 9s into 0s; if all fifteen were 9s, the result is 1 at the next
    // exponent, e.g. 9.99999999999999|9e2 becomes 1e3.
    if (up) {
      int k = 14;
      while (k >= 0 && digits[k] == '9')
        digits[k--] = '0';
      if (k >= 0) {
        ++digits[k];
      } else {
        digits = "1";
        ++exponent;
      }
    }
    // The expected count then excludes trailing zeros, and zero keeps its single digit.
    while (digits.size() > 1 && digits.back() == '0')
      digits.pop_back();

    PFDigits d;
    // PFDoubleToDigits gives the digits, their count, the decimal exponent of the leading digit,
    // and the sign as a separate flag. Only the magnitude was expanded above.
    PFDoubleToDigits(value, &d);
    ASSERT_EQ(std::string(d.digits, static_cast<size_t>(d.count)), digits) << value;
    ASSERT_EQ(d.exponent, exponent) << value;
    ASSERT_EQ(d.negative, value < 0 ? 1 : 0);
  }
  PFDigits d;
  // This value is exact in binary and has 16 significant digits ending in 5, a true tie. STREQ
  // also shows that digits ends with a NUL.
  PFDoubleToDigits(614690185719786.5, &d); // a tie is rounded up
  EXPECT_STREQ(d.digits, "614690185719787");
}

TEST_F(PrintfTest, RoundDigitsCarriesHalfUp) {
  struct Case {
    const char *digits;
    int32_t exponent, keep;
    const char *expected;
    int32_t expectedExponent;
  };
  // keep counts significant digits, and only the first dropped digit decides, half up: 1201
  // keeping 3 gives 120, stored as 12. A carry past the first digit raises the exponent (9995 at
  // exponent 2 becomes 1 at 3). A zero result, including keep below 0, is the digit 0 at exponent
  // 0. Keeping more digits than there are changes nothing.
  const Case cases[] = {
      {"12345", 0, 4, "1235", 0}, {"12344", 0, 4, "1234", 0}, {"9995", 2, 3, "1", 3},
      {"5", -1, 0, "1", 0},       {"4999", -1, 0, "0", 0},    {"123", 5, -2, "0", 0},
      {"1205", 0, 3, "121", 0},   {"1201", 0, 3, "12", 0},    {"12", 1, 9, "12", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.digits);
    PFDigits d = {};
    d.exponent = c.exponent;
    d.count = static_cast<int32_t>(std::strlen(c.digits));
    std::memcpy(d.digits, c.digits, static_cast<size_t>(d.count));
    PFRoundDigits(&d, c.keep);
    EXPECT_EQ(std::string(d.digits, static_cast<size_t>(d.count)), c.expected);
    EXPECT_EQ(d.exponent, c.expectedExponent);
  }
  // Inf is neither finite nor NaN, and DBL_MAX is not NaN, so the two predicates separate all
  // three kinds.
  EXPECT_TRUE(PFIsFinite(1.0));
  EXPECT_FALSE(PFIsFinite(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(PFIsNaN(std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(PFIsNaN(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(PFIsNaN(DBL_MAX));
}

TEST_F(PrintfTest, InvalidConversionEndsFormattingWithTheRestAsItStands) {
  const std::string tooLong(600, 'x');
  struct Case {
    const char *format;
    const char *expected;
  };
  // Conversions before the first invalid one are rendered, and from its '%' on the format is
  // copied unchanged. In a%db%qc%dd, %d gives 7 and %q stops formatting, so the second %d is never
  // read. Doubled or mismatched modifiers, widths or precisions of 510, and specs cut off by the
  // end of the format all count as invalid.
  const Case cases[] = {
      {"a%db%qc%dd", "a7b%qc%dd"},
      {"%d%5%x", "7%5%x"},
      {"%d %lld", "7 %lld"},
      {"%Ld|%hs|%ls|%.3c|%hc|%hf|%lf|%Ln", "%Ld|%hs|%ls|%.3c|%hc|%hf|%lf|%Ln"},
      {"%d%510d", "7%510d"},
      {"%d%.510d", "7%.510d"},
      {"%d%-510s", "7%-510s"},
      {"tail %", "tail %"},
      {"tail %-5.", "tail %-5."},
      {"tail %h", "tail %h"},
      {"%d%k and the rest %d", "7%k and the rest %d"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Format(c.format, 7, 7), c.expected);
  }
  // A width of 510 or more by '*', and renderings over 509 characters.
  EXPECT_EQ(Format("%d|%*d", 1, 510, 2), "1|%*d");
  EXPECT_EQ(Format("%d|%*d", 1, INT_MIN, 2), "1|%*d");
  EXPECT_EQ(Format("%.*d|", INT_MAX, 2), "%.*d|");
  EXPECT_EQ(Format("%.509d", 2).size(), 509u);
  EXPECT_EQ(Format("<%s>", tooLong.c_str()), "<%s>");
  // 509 characters are the most a single conversion may render; with the two brackets that gives
  // 511.
  EXPECT_EQ(Format("<%.509s>", tooLong.c_str()).size(), 511u);
  EXPECT_EQ(Format("%.509f|", 1.0), "%.509f|");
  // %t refuses repeat counts of 510 or more, and negative ones.
  EXPECT_EQ(Format("%t|", 510), "%t|");
  EXPECT_EQ(Format("%t|", -1), "%t|");
}

// The renderers widen a zero-padded conversion inside their work area: a
// width the area cannot hold is refused, whoever built the spec, and the
// area's last byte past the rendering is never written. The area is a
// block of exactly PF_AREA_SIZE bytes, so a write past it is caught.
TEST_F(PrintfTest, RenderersRefuseWidthsTheirAreaCannotHold) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The parser marks a zero-padded float that has a precision this way, as the ParseSpec cases
  // show.
  const uint8_t zeros = PF_JUSTIFY_ZEROS | PF_PRECISION;
  struct Case {
    const char *what;
    PrintfSpec spec;
    double value;
    int32_t expected; // the float's length, or -1
  };
  // Specs are built directly as flags, conversion, width, precision, without the parser. A width
  // of PF_MAX_RENDERING is accepted and PF_AREA_SIZE refused. Blank padding is applied later,
  // outside the renderer, so a width of 600 still returns the bare "1.50".
  const Case cases[] = {
      {"widest zero-padded", {zeros, 'f', PF_MAX_RENDERING, 2}, -1.5, PF_MAX_RENDERING},
      {"zero-padded, as wide as the area", {zeros, 'f', PF_AREA_SIZE, 2}, -1.5, -1},
      {"zero-padded, far wider", {zeros, 'e', 600, 2}, 1.5, -1},
      {"zero-padded g, widest int", {zeros, 'g', INT32_MAX, 2}, 1.5, -1},
      {"Inf, widest", {zeros, 'f', PF_MAX_RENDERING, 2}, inf, PF_MAX_RENDERING},
      {"Inf, as wide as the area", {zeros, 'f', PF_AREA_SIZE, 2}, -inf, -1},
      {"NaN, far wider", {zeros, 'G', 600, 2}, nan, -1},
      {"blank-padded: the padding step widens", {PF_JUSTIFY_BLANKS, 'f', 600, 2}, 1.5, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> area(PF_AREA_SIZE, kGuard);
    EXPECT_EQ(PFFormatFloat(&c.spec, c.value, area.data()), c.expected);
    // Even on success the byte at PF_MAX_RENDERING stays a guard, so a rendering of full length
    // writes no terminator there.
    EXPECT_EQ(area[PF_MAX_RENDERING], kGuard);
    // The integer renderer already refuses the same widths.
    PrintfSpec integer = c.spec;
    integer.conversion = 'd';
    integer.precision = 1;
    // Only whether the integer renderer fails is compared, since its lengths differ from the
    // float's.
    EXPECT_EQ(PFFormatInteger(&integer, 15, 1, area.data()) < 0, c.expected < 0);
  }

  // The spec the parser gives back for a width of 600, marked invalid.
  for (const char *format : {"%0600f", "%0600e", "%0600d"}) {
    SCOPED_TRACE(format);
    PrintfSpec spec;
    // A variadic lambda gives PFParseSpec a real va_list; these formats have no '*', so no
    // argument is read.
    [&](int dummy, ...) {
      va_list args;
      va_start(args, dummy);
      PFParseSpec(format, &args, &spec);
      va_end(args);
    }(0);
    EXPECT_EQ(spec.conversion, PF_INVALID);
    std::vector<char> area(PF_AREA_SIZE, kGuard);
    EXPECT_EQ(PFFormatFloat(&spec, 1.5, area.data()), -1);
    EXPECT_EQ(PFFormatFloat(&spec, inf, area.data()), -1);
    EXPECT_EQ(PFFormatInteger(&spec, 15, 0, area.data()), -1);
    // The whole formatter copies the refused spec and what follows it.
    EXPECT_EQ(Format("%d|%0600f|", 7, 1.5), "7|%0600f|");
  }
}

TEST_F(PrintfTest, ParseSpec) {
  struct Case {
    const char *format;
    int32_t star; // value of a '*'
    uint8_t flags, conversion;
    int32_t width, precision, used;
  };
  // used is the distance to the pointer PFParseSpec returns, '%' included. Each spec carries one
  // justify flag. '-' beats '0', and a precision turns an integer's zeros into blanks. '+' beats '
  // ', and a negative '*' width becomes left justification. Default precisions are 1 for integers,
  // 6 for %g and 8 for %p. %.0G becomes 1, and %.e means precision 0.
  const Case cases[] = {
      {"%d", 0, PF_JUSTIFY_BLANKS, 'd', 0, 1, 2},
      {"%-08.3hd", 0, PF_JUSTIFY_LEFT | PF_PRECISION | PF_SIZE_H, 'd', 8, 3, 8},
      {"%0-5d", 0, PF_JUSTIFY_LEFT, 'd', 5, 1, 5},
      {"%05x", 0, PF_JUSTIFY_ZEROS, 'x', 5, 1, 4},
      {"%05.2x", 0, PF_JUSTIFY_BLANKS | PF_PRECISION, 'x', 5, 2, 6},
      {"%05.2f", 0, PF_JUSTIFY_ZEROS | PF_PRECISION, 'f', 5, 2, 6},
      {"% +#lu", 0, PF_JUSTIFY_BLANKS | PF_SIGN_PLUS | PF_ALTERNATE | PF_SIZE_L, 'u', 0, 1, 6},
      {"%+ d", 0, PF_JUSTIFY_BLANKS | PF_SIGN_PLUS, 'd', 0, 1, 4},
      {"% d", 0, PF_JUSTIFY_BLANKS | PF_SIGN_BLANK, 'd', 0, 1, 3},
      {"%*d", -7, PF_JUSTIFY_LEFT, 'd', 7, 1, 3},
      {"%.*d", -1, PF_JUSTIFY_BLANKS, 'd', 0, 1, 4},
      {"%.e", 0, PF_JUSTIFY_BLANKS | PF_PRECISION, 'e', 0, 0, 3},
      {"%Lg", 0, PF_JUSTIFY_BLANKS | PF_SIZE_LONG_DOUBLE, 'g', 0, 6, 3},
      {"%.0G", 0, PF_JUSTIFY_BLANKS | PF_PRECISION, 'G', 0, 1, 4},
      {"%p", 0, PF_JUSTIFY_BLANKS | PF_PRECISION | PF_ALTERNATE | PF_SIZE_L, 'p', 0, 8, 2},
      {"%%", 0, PF_JUSTIFY_BLANKS, '%', 0, 0, 2},
      {"%5%", 0, PF_JUSTIFY_BLANKS, PF_INVALID, 5, 0, 3},
      {"%ld", 0, PF_JUSTIFY_BLANKS | PF_SIZE_L, 'd', 0, 1, 3},
      {"%Ld", 0, PF_JUSTIFY_BLANKS | PF_SIZE_LONG_DOUBLE, PF_INVALID, 0, 1, 3},
      {"%5", 0, PF_JUSTIFY_BLANKS, PF_INVALID, 5, 0, 2},
      {"%-", 0, PF_JUSTIFY_LEFT, PF_INVALID, 0, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    PrintfSpec spec;
    const char *next = nullptr;
    [&](int dummy, ...) {
      va_list args;
      va_start(args, dummy);
      next = PFParseSpec(c.format, &args, &spec);
      va_end(args);
    }(0, c.star);
    EXPECT_EQ(spec.flags, c.flags);
    EXPECT_EQ(spec.conversion, c.conversion);
    EXPECT_EQ(next - c.format, c.used);
    if (c.conversion != PF_INVALID) {
      EXPECT_EQ(spec.width, c.width);
      EXPECT_EQ(spec.precision, c.precision);
    }
  }
}

TEST_F(PrintfTest, BoundedWrappers) {
  char buffer[8];
  std::memset(buffer, kGuard, sizeof buffer);
  // Six digits into a maximum of 4: four are stored and the NUL goes at index 4, so the buffer
  // needs maximum + 1 bytes.
  EXPECT_EQ(STRFormat(buffer, 4, "%d", 123456), 4);
  EXPECT_EQ(std::string(buffer, 5), std::string("1234\0", 5));
  EXPECT_EQ(buffer[5], kGuard);

  // A maximum of zero or less is refused before anything is written.
  for (int32_t maximum : {0, -1, INT_MIN}) {
    std::memset(buffer, kGuard, sizeof buffer);
    EXPECT_EQ(STRFormat(buffer, maximum, "%d", 1), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(buffer[0], kGuard);
  }
  EXPECT_EQ(STRFormat(nullptr, 4, "x"), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(STRFormat(buffer, 4, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  // A null format is refused, yet the buffer it was given still receives an empty string.
  EXPECT_EQ(buffer[0], '\0');
  // Cut inside padding and inside a literal copy of an invalid conversion.
  EXPECT_EQ(STRFormat(buffer, 3, "%8d", 1), 3);
  EXPECT_STREQ(buffer, "   ");
  EXPECT_EQ(STRFormat(buffer, 5, "ab%qrstuv"), 5);
  EXPECT_STREQ(buffer, "ab%qr");
}

struct Collected {
  std::string text;
  size_t stopAfter;
};

// Returning nonzero once stopAfter characters are held makes PFFormat stop, and its result then
// counts that last character: 3 for "key".
int32_t Collect(void *context, char c) {
  auto *collected = static_cast<Collected *>(context);
  collected->text += c;
  return collected->text.size() >= collected->stopAfter ? 1 : 0;
}

// Hands its variadic arguments to PFFormat as a va_list. With a null sink, target is taken as a
// char buffer.
ErrorCode FormatTo(PFSink sink, void *target, int32_t limit, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const ErrorCode n = PFFormat(sink, target, limit, format, args);
  va_end(args);
  return n;
}

TEST_F(PrintfTest, FormatIntoASinkOrABuffer) {
  Collected all = {"", SIZE_MAX};
  // A limit of -1 leaves a sink unbounded; a limit of 6 stops after six characters, inside the
  // padding.
  EXPECT_EQ(FormatTo(Collect, &all, -1, "%s=%5d", "key", 12), 9);
  EXPECT_EQ(all.text, "key=   12");

  Collected stopping = {"", 3};
  EXPECT_EQ(FormatTo(Collect, &stopping, -1, "%s=%5d", "key", 12), 3);
  EXPECT_EQ(stopping.text, "key");

  Collected limited = {"", SIZE_MAX};
  EXPECT_EQ(FormatTo(Collect, &limited, 6, "%s=%5d", "key", 12), 6);
  EXPECT_EQ(limited.text, "key=  ");

  // Into a buffer: no NUL, nothing past the limit.
  char buffer[8];
  std::memset(buffer, kGuard, sizeof buffer);
  // Buffer mode writes exactly the limit and no NUL; a limit of 0 writes nothing, so the '1' left
  // from before remains.
  EXPECT_EQ(FormatTo(nullptr, buffer, 5, "%d", 1234567), 5);
  EXPECT_EQ(std::string(buffer, 6), "12345\x5A");
  EXPECT_EQ(FormatTo(nullptr, buffer, 0, "%d", 1), 0);
  EXPECT_EQ(buffer[0], '1');
  // An unbounded buffer, and missing targets, are refused.
  EXPECT_EQ(FormatTo(nullptr, buffer, -1, "%d", 1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FormatTo(nullptr, nullptr, 5, "%d", 1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FormatTo(Collect, &all, -1, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(PrintfTest, CountSoFar) {
  int32_t count = -1;
  int16_t shortCount = -1;
  int32_t unaligned[2] = {-1, -1};
  // %n stores the count so far in an int32 and %hn in an int16. The last target sits one byte into
  // an int32 array, so the store must work at any alignment and is read back with memcpy. Counts:
  // abc is 3, the padded 7 brings it to 8, the bar to 9.
  EXPECT_EQ(Format("abc%n%5d%hn|%n", &count, 7, &shortCount, reinterpret_cast<char *>(unaligned) + 1), "abc    7|");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(shortCount, 8);
  int32_t stored;
  std::memcpy(&stored, reinterpret_cast<char *>(unaligned) + 1, sizeof stored);
  EXPECT_EQ(stored, 9);
  // A null %n target stores nothing, and the formatting goes on.
  EXPECT_EQ(Format("ab%ncd", static_cast<int32_t *>(nullptr)), "abcd");
}

TEST_F(PrintfTest, FieldsAndStrings) {
  char field[8];
  std::memset(field, kGuard, sizeof field);
  // STRCopyToField fills exactly n bytes, padding with the pad character or cutting, with no NUL,
  // and returns the source length: 8 for abcdefgh although only 6 are stored.
  EXPECT_EQ(STRCopyToField(field, "abc", 6), 3);
  EXPECT_EQ(std::string(field, 7), "abc   \x5A");
  EXPECT_EQ(STRCopyToField(field, "abcdefgh", 6), 8);
  EXPECT_EQ(std::string(field, 7), "abcdef\x5A");
  FMTSetPadChar('0');
  // A null source gives a field made entirely of the pad character and returns 0.
  EXPECT_EQ(STRCopyToField(field, nullptr, 4), 0);
  EXPECT_EQ(std::string(field, 4), "0000");
  FMTSetPadChar(' ');
  EXPECT_EQ(STRCopyToField(field, "abc", -1), NV3_ERR_GEN_BAD_ARGUMENT);

  char out[12];
  struct Case {
    const char *field;
    int32_t n;
    const char *expected;
  };
  // A positive n trims trailing blanks from the n field bytes. A negative n copies -n bytes
  // untrimmed, and n 0 gives an empty string.
  const Case cases[] = {
      {"ab c    ", 8, "ab c"}, {"        ", 8, ""}, {"ab c    ", -6, "ab c  "}, {"abcdefgh", 3, "abc"}, {"abc", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    std::memset(out, kGuard, sizeof out);
    const int32_t length = c.n < 0 ? -c.n : c.n;
    const ErrorCode n = STRFieldToString(out, c.field, c.n);
    ASSERT_GE(n, 0);
    EXPECT_LE(n, length);
    EXPECT_EQ(out[n], '\0');
    // The result plus its NUL fits length + 1 bytes, so the byte after them keeps its guard.
    EXPECT_EQ(out[length + 1], kGuard);
    EXPECT_STREQ(out, c.expected);
  }
  EXPECT_EQ(STRFieldToString(out, "ab", INT32_MIN), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(STRFieldToString(nullptr, "ab", 2), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Random formats from an alphabet whose conversions dereference no argument
// (no %s, %n, %B, %F), into small buffers: the output stays inside every
// maximum, ends with a NUL, and is the start of the unbounded output.
TEST_F(PrintfTest, RandomFormatsStayInsideTheBuffer) {
  // Repeated '%' and '*' make conversions and star arguments frequent among the flags, digits and
  // letters.
  static const char kAlphabet[] = "%%%%%%%-+ #0123456789.*.*hlLdiuxXocpeEfgGDTRt%ab";
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kAlphabet) - 2);
  std::uniform_int_distribution<int> length(1, 24);
  // Small values reach just past the width and precision limit of 510 on both sides.
  std::uniform_int_distribution<int32_t> small(-600, 600);
  for (int round = 0; round < 4000; ++round) {
    std::string format;
    const int n = length(random);
    for (int i = 0; i < n; ++i)
      format += kAlphabet[pick(random)];
    int32_t v[12];
    for (int32_t &x : v)
      x = round % 7 == 0 ? static_cast<int32_t>(random()) : small(random);
    // d1 is an integer up to 600 in magnitude scaled by a power of two between -600 and 600; d2
    // has no finite decimal expansion.
    const double d1 = std::ldexp(static_cast<double>(small(random)), small(random) % 1100);
    const double d2 = -1.0 / 3.0;
    SCOPED_TRACE(format);

    Collected unbounded = {"", SIZE_MAX};
    // The unbounded run through the sink gives the reference text; its result must equal the
    // number of characters the sink received.
    const ErrorCode full = FormatTo(Collect, &unbounded, -1, format.c_str(), v[0], d1, v[1], v[2], d2, v[3], v[4], v[5],
                                    d1, v[6], v[7], v[8], d2, v[9], v[10], v[11], v[0], v[1], v[2], v[3]);
    ASSERT_GE(full, 0);
    ASSERT_EQ(static_cast<size_t>(full), unbounded.text.size());
    // Each small maximum must give the reference cut to that many characters, followed by a NUL.
    for (int32_t maximum : {1, 2, 3, 7, 16}) {
      std::vector<char> buffer(static_cast<size_t>(maximum) + 1);
      const ErrorCode got = STRFormat(buffer.data(), maximum, format.c_str(), v[0], d1, v[1], v[2], d2, v[3], v[4],
                                      v[5], d1, v[6], v[7], v[8], d2, v[9], v[10], v[11], v[0], v[1], v[2], v[3]);
      ASSERT_EQ(got, full < maximum ? full : maximum);
      ASSERT_EQ(buffer[static_cast<size_t>(got)], '\0');
      ASSERT_EQ(std::string(buffer.data(), static_cast<size_t>(got)),
                unbounded.text.substr(0, static_cast<size_t>(got)));
    }
  }
}

} // namespace
