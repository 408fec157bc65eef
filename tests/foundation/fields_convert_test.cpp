/*
 * Tests FLDConvert, which copies a value from one typed byte field into another of a given type
 * and width, across text, raw, date, time, integer, binary, decimal and group fields. Each check
 * wraps std::string buffers in FieldRef values through Ref and fills the destination with '#', so
 * an untouched destination can be told apart. RunCases compares the returned value and the
 * destination's bytes with tables of ConvertCase rows. Round-trip helpers write integers,
 * decimals, dates and times as text and read the text back, expecting the same bytes and the same
 * text. Separators come from the FMT settings, which one test changes and the fixture's TearDown
 * restores.
 */
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/fields.h"
#include "toolkit/foundation/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The result expected whenever FLDConvert refuses: a bad reference, a width outside a type's
// range, a type pair with no conversion, or text that is no date or time. The destination then
// keeps its '#' bytes.
constexpr ErrorCode kNone = NV3_ERR_GEN_BAD_ARGUMENT;

// n little-endian bytes of a value.
std::string LE(uint64_t value, size_t n) {
  std::string s(n, '\0');
  // Bytes past the eighth repeat the sign of value read as int64. LE(uint64_t(-1), 12) gives
  // twelve 0xFF bytes, while LE(0xFFFFFFFF, 8) gives four 0xFF bytes then four zeros, since that
  // value is positive.
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(i < 8 ? value >> (8 * i) : (static_cast<int64_t>(value) < 0 ? 0xFF : 0));
  return s;
}

// The day number of a date by the standard calendar (day 0 is 1 March 1900),
// as n little-endian bytes.
std::string Day(int32_t year, int32_t month, int32_t day, size_t n = 2) {
  using namespace std::chrono;
  // Only the difference to 1 March 1900 matters, so Day(1900, 3, 2) gives 1. A date before day 0
  // gives a negative count, whose low bytes LE keeps in two's complement.
  const sys_days date{std::chrono::year{year} / std::chrono::month{unsigned(month)} / std::chrono::day{unsigned(day)}};
  const sys_days zero{std::chrono::year{1900} / March / 1};
  return LE(uint64_t((date - zero).count()), n);
}

// The reference points into the string's buffer, so the string must outlive it and must not be
// resized while it is in use; the last member is left 0.
FieldRef Ref(std::string &bytes, uint16_t type) {
  return FieldRef{reinterpret_cast<uintptr_t>(bytes.data()), static_cast<uint32_t>(bytes.size()), type, 0};
}

// One conversion: the source value, the destination's type and width, the
// result and the destination's bytes afterwards. A destination starts as
// '#' bytes, so a failure must leave exactly those.
struct ConvertCase {
  // Label that SCOPED_TRACE shows when a check fails.
  const char *what;
  // Source type: an FLD_ constant, or a bare number for the types without conversions.
  uint16_t from;
  // Source bytes; their length is the source field's width.
  std::string src;
  uint16_t to;
  // Destination width in bytes; 0 and widths past a type's limit are exercised as refusals.
  size_t width;
  // Expected return: a byte count whose meaning depends on the pair, or 0, or an error code. For
  // text output it is the text length even when cut; for text into a number it is the destination
  // width; for text into text it is the source length.
  ErrorCode result;
  std::string expected; // empty: the destination unchanged
};

// Each case gets fresh copies, so no case sees another's writes. An empty expected value can only
// describe an untouched destination.
void RunCases(const std::vector<ConvertCase> &cases) {
  for (const ConvertCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string src = c.src;
    // The '#' filling exposes any byte that a conversion skips or that a refused conversion
    // writes.
    std::string dst(c.width, '#');
    const FieldRef from = Ref(src, c.from);
    const FieldRef to = Ref(dst, c.to);
    EXPECT_EQ(FLDConvert(&from, &to), c.result);
    EXPECT_EQ(dst, c.expected.empty() ? std::string(c.width, '#') : c.expected);
    EXPECT_EQ(src, c.src); // the source is never written
  }
}

class ConvertTest : public ::testing::Test {
protected:
  // Restores the default format settings and a blank pad character after each test.
  // SeparatorsFollowTheSettings changes the separators, and the expected texts here are padded
  // with blanks.
  void TearDown() override {
    FMTResetSettings();
    FMTSetPadChar(' ');
  }
};

// Text copies pad with blanks and return the source length even when cut. Dates are two-byte day
// numbers; a wider date field is zero-extended and a 1-byte one keeps the low byte. Two-digit
// years fall into a window, so 05 gives 2005 and 50 gives 1950. Four-digit years are kept. Dates
// after day 65535 (4 August 2079) or before 1900 are refused, and so is blank or empty text.
TEST_F(ConvertTest, TextDatesAndTimes) {
  // Times are milliseconds since midnight: 12:34:56 is (12*3600 + 34*60 + 56) * 1000 = 45296000.
  // Fields are not range-checked, so 99:99:99 is accepted. Copies keep the low bytes when
  // narrowing. When widening, an integer source sign-extends into an integer but zero-extends into
  // a date or time; a binary source sign-extends into all of them; date and time sources
  // zero-extend. Groups copy only at equal width, whatever their low type bits. Unknown types
  // return 0 and write nothing.
  const std::vector<ConvertCase> cases = {
      // Text and raw text: a padded copy, the result the source length.
      {"text into a wider text", FLD_TEXT, "ab", FLD_TEXT, 5, 2, "ab   "},
      {"text cut to the field", FLD_TEXT, "abcdef", FLD_TEXT, 3, 6, "abc"},
      {"text into raw", FLD_TEXT, " a ", FLD_RAW, 4, 3, " a  "},
      {"raw into text", FLD_RAW, "\x01z", FLD_TEXT, 3, 2, "\x01z "},
      {"raw into raw", FLD_RAW, "xyz", FLD_RAW, 2, 3, "xy"},
      // Text to a date.
      {"DD/MM/YY", FLD_TEXT, " 31/12/99 ", FLD_DATE, 2, 2, Day(1999, 12, 31)},
      {"DD-MM-YY in the window", FLD_TEXT, "01-01-05", FLD_DATE, 2, 2, Day(2005, 1, 1)},
      {"DDMMYY", FLD_TEXT, "150650", FLD_DATE, 2, 2, Day(1950, 6, 15)},
      {"DDMMYYYY keeps its century", FLD_TEXT, "01011925", FLD_DATE, 2, 2, Day(1925, 1, 1)},
      {"DD/MM/YYYY keeps its century", FLD_TEXT, "01/01/1925", FLD_DATE, 2, 2, Day(1925, 1, 1)},
      {"DD-MM-YYYY", FLD_TEXT, "08-12-2026", FLD_DATE, 2, 2, Day(2026, 12, 8)},
      {"the last day", FLD_TEXT, "04/08/2079", FLD_DATE, 2, 2, LE(65535, 2)},
      {"a late date into 4 bytes stays unsigned", FLD_TEXT, "08/12/2026", FLD_DATE, 4, 2, Day(2026, 12, 8, 4)},
      {"a date into 1 byte is cut", FLD_TEXT, "08/12/2026", FLD_DATE, 1, 2, Day(2026, 12, 8, 1)},
      {"blank text is no date text", FLD_TEXT, "    ", FLD_DATE, 2, kNone, ""},
      {"empty text is no date text", FLD_TEXT, "", FLD_DATE, 3, kNone, ""},
      {"seven characters", FLD_TEXT, "3112199", FLD_DATE, 2, kNone, ""},
      {"mixed separators", FLD_TEXT, "31/12-99", FLD_DATE, 2, kNone, ""},
      {"separators in the wrong place", FLD_TEXT, "3/12/1999", FLD_DATE, 2, kNone, ""},
      {"ten characters without separators", FLD_TEXT, "3112199900", FLD_DATE, 2, kNone, ""},
      {"a year before 1900", FLD_TEXT, "31121899", FLD_DATE, 2, kNone, ""},
      {"a date after 2079", FLD_TEXT, "05/08/2079", FLD_DATE, 2, kNone, ""},
      {"letters", FLD_TEXT, "3a/12/99", FLD_DATE, 2, kNone, ""},
      // Text to a time.
      {"HH:MM:SS", FLD_TEXT, "12:34:56", FLD_TIME, 4, 4, LE(45296000, 4)},
      {"HHMMSS", FLD_TEXT, " 123456", FLD_TIME, 4, 4, LE(45296000, 4)},
      {"HH:MM", FLD_TEXT, "12.34", FLD_TIME, 4, 4, LE(45240000, 4)},
      {"HHMM into 8 bytes", FLD_TEXT, "2359", FLD_TIME, 8, 4, LE(86340000, 8)},
      {"blank text is no time text", FLD_TEXT, "  ", FLD_TIME, 4, kNone, ""},
      {"empty text is no time text", FLD_TEXT, "", FLD_TIME, 8, kNone, ""},
      {"a time into 8 bytes is zero-extended", FLD_TEXT, "99:99:99", FLD_TIME, 8, 4,
       LE((99 * 3600 + 99 * 60 + 99) * 1000u, 4) + LE(0, 4)},
      {"unequal time separators", FLD_TEXT, "12:34.56", FLD_TIME, 4, kNone, ""},
      {"three characters", FLD_TEXT, "123", FLD_TIME, 4, kNone, ""},
      // A date to text.
      {"no date gives blanks", FLD_DATE, LE(0, 2), FLD_TEXT, 8, 0, "        "},
      {"DDMMYY below 8 bytes", FLD_DATE, Day(1999, 12, 31), FLD_TEXT, 6, 6, "311299"},
      {"DD/MM/YY from 8 bytes", FLD_DATE, Day(2005, 1, 1), FLD_TEXT, 10, 8, "01/01/05  "},
      {"DDMMYY cut", FLD_DATE, Day(2005, 1, 1), FLD_TEXT, 4, 6, "0101"},
      {"a wide date field", FLD_DATE, Day(2026, 12, 8, 4), FLD_TEXT, 8, 8, "08/12/26"},
      // A time to text.
      {"no time gives blanks", FLD_TIME, LE(0xFFFFFFFF, 4), FLD_TEXT, 8, 0, "        "},
      {"HH:MM:SS from 8 bytes", FLD_TIME, LE(45296000, 4), FLD_TEXT, 9, 8, "12:34:56 "},
      {"HHMMSS below 8 bytes", FLD_TIME, LE(45296000, 4), FLD_TEXT, 7, 6, "123456 "},
      {"midnight", FLD_TIME, LE(0, 4), FLD_TEXT, 8, 8, "00:00:00"},
      // Copies between integers, dates and times.
      {"integer widened signed", FLD_INTEGER, LE(0xFFFE, 2), FLD_INTEGER, 4, 2, LE(0xFFFFFFFE, 4)},
      {"integer cut", FLD_INTEGER, LE(0x12345678, 4), FLD_BINARY, 2, 4, LE(0x5678, 2)},
      {"integer into a date, unsigned", FLD_INTEGER, LE(0xFFFE, 2), FLD_DATE, 4, 2, LE(0xFFFE, 4)},
      {"integer into a time, unsigned", FLD_INTEGER, LE(0x80, 1), FLD_TIME, 4, 1, LE(0x80, 4)},
      {"binary widened signed", FLD_BINARY, LE(0x80, 1), FLD_INTEGER, 2, 1, LE(0xFF80, 2)},
      {"binary into a date, signed", FLD_BINARY, LE(0x80, 1), FLD_DATE, 2, 1, LE(0xFF80, 2)},
      {"binary into a time", FLD_BINARY, LE(0x8000, 2), FLD_TIME, 4, 2, LE(0xFFFF8000, 4)},
      {"binary into binary", FLD_BINARY, LE(7, 2), FLD_BINARY, 3, 2, LE(7, 3)},
      {"date into an integer, unsigned", FLD_DATE, LE(0xB4DF, 2), FLD_INTEGER, 4, 2, LE(0xB4DF, 4)},
      {"date into binary", FLD_DATE, LE(0xB4DF, 2), FLD_BINARY, 3, 2, LE(0xB4DF, 3)},
      {"date into a date", FLD_DATE, LE(0xB4DF, 2), FLD_DATE, 2, 2, LE(0xB4DF, 2)},
      {"time into an integer, unsigned", FLD_TIME, LE(0xFFFFFFFF, 4), FLD_INTEGER, 8, 4, LE(0xFFFFFFFF, 8)},
      {"time into a time", FLD_TIME, LE(45296000, 4), FLD_TIME, 4, 4, LE(45296000, 4)},
      {"time into binary", FLD_TIME, LE(45296000, 4), FLD_BINARY, 2, 4, LE(45296000 & 0xFFFF, 2)},
      // Pairs without a conversion leave the destination alone.
      {"date into a time", FLD_DATE, LE(1, 2), FLD_TIME, 4, kNone, ""},
      {"date into raw", FLD_DATE, LE(1, 2), FLD_RAW, 4, kNone, ""},
      {"date into a decimal", FLD_DATE, LE(1, 2), FLD_DECIMAL, 8, kNone, ""},
      {"time into a date", FLD_TIME, LE(1, 4), FLD_DATE, 2, kNone, ""},
      {"time into raw", FLD_TIME, LE(1, 4), FLD_RAW, 8, kNone, ""},
      {"time into a decimal", FLD_TIME, LE(1, 4), FLD_DECIMAL, 8, kNone, ""},
      {"raw into an integer", FLD_RAW, "12", FLD_INTEGER, 4, kNone, ""},
      {"raw into a date", FLD_RAW, "010199", FLD_DATE, 2, kNone, ""},
      {"raw into a time", FLD_RAW, "1234", FLD_TIME, 4, kNone, ""},
      {"raw into binary", FLD_RAW, "12", FLD_BINARY, 4, kNone, ""},
      {"raw into a decimal", FLD_RAW, "12", FLD_DECIMAL, 8, kNone, ""},
      {"binary into raw", FLD_BINARY, LE(1, 2), FLD_RAW, 4, kNone, ""},
      {"binary into a decimal", FLD_BINARY, LE(1, 2), FLD_DECIMAL, 8, kNone, ""},
      {"decimal into a date", FLD_DECIMAL, LE(0x0102, 4), FLD_DATE, 2, kNone, ""},
      {"decimal into a time", FLD_DECIMAL, LE(0x0102, 4), FLD_TIME, 4, kNone, ""},
      {"decimal into raw", FLD_DECIMAL, LE(0x0102, 4), FLD_RAW, 8, kNone, ""},
      {"decimal into binary", FLD_DECIMAL, LE(0x0102, 4), FLD_BINARY, 4, kNone, ""},
      // Groups copy their bytes only into a group of the same length.
      {"group into group", FLD_GROUP | 2, "a\x01z", FLD_GROUP | 5, 3, 3, "a\x01z"},
      {"group into a longer group", FLD_GROUP | 2, "abc", FLD_GROUP | 2, 4, kNone, ""},
      {"group into text", FLD_GROUP | 2, "abc", FLD_TEXT, 3, kNone, ""},
      {"text into a group", FLD_TEXT, "abc", FLD_GROUP | 1, 3, kNone, ""},
      // Types without conversions: 0 and nothing written.
      {"from type 1", 1, "ab", FLD_TEXT, 3, 0, ""},
      {"into type 4", FLD_TEXT, "ab", 4, 3, 0, ""},
      {"into type 10", FLD_INTEGER, LE(1, 2), 10, 3, 0, ""},
      {"from type 12", 12, "ab", FLD_TEXT, 3, 0, ""},
      {"into type 0x3FFF", FLD_TEXT, "ab", FLD_TYPE_MASK, 3, 0, ""},
  };
  RunCases(cases);
}

// Codes expected when text holds a character that the integer or decimal grammar does not allow,
// and when its value does not fit the destination.
constexpr ErrorCode kNotADigit = ERRMakeCode(ERR_PKG_CHECK, 2);
constexpr ErrorCode kTooLong = ERRMakeCode(ERR_PKG_CHECK, 6);

// Text into an integer or binary field takes blanks around an optional leading minus and digits,
// with no plus; blank text or a lone minus gives 0. The value must fit the width n as a signed
// number, from -2^(8n-1) to 2^(8n-1)-1. This is checked before any cut, so 65537 in 2 bytes is
// refused instead of wrapping to 1.
TEST_F(ConvertTest, TextAndIntegers) {
  const std::string max12 = "39614081257132168796771975167"; // 2^95 - 1
  // Integer to text writes the shortest decimal form, left-aligned and padded, and returns its
  // full length even when the field cuts it.
  const std::vector<ConvertCase> cases = {
      {"blanks around", FLD_TEXT, " 12 ", FLD_INTEGER, 4, 4, LE(12, 4)},
      {"negative", FLD_TEXT, "-7", FLD_INTEGER, 2, 2, LE(0xFFF9, 2)},
      {"leading zeros", FLD_TEXT, "000000000000000000000000000012", FLD_INTEGER, 1, 1, LE(12, 1)},
      {"empty is zero", FLD_TEXT, "   ", FLD_INTEGER, 3, 3, LE(0, 3)},
      {"a lone sign is zero", FLD_TEXT, "-", FLD_BINARY, 2, 2, LE(0, 2)},
      {"1 byte, largest", FLD_TEXT, "127", FLD_INTEGER, 1, 1, LE(127, 1)},
      {"1 byte, smallest", FLD_TEXT, "-128", FLD_INTEGER, 1, 1, LE(0x80, 1)},
      {"1 byte, one above", FLD_TEXT, "128", FLD_INTEGER, 1, kTooLong, ""},
      {"1 byte, one below", FLD_TEXT, "-129", FLD_INTEGER, 1, kTooLong, ""},
      {"1 byte, four digits", FLD_TEXT, "1000", FLD_INTEGER, 1, kTooLong, ""},
      {"2 bytes, largest", FLD_TEXT, "32767", FLD_BINARY, 2, 2, LE(0x7FFF, 2)},
      {"2 bytes, one above", FLD_TEXT, "32768", FLD_BINARY, 2, kTooLong, ""},
      {"2 bytes, five nines", FLD_TEXT, "99999", FLD_INTEGER, 2, kTooLong, ""},
      {"2 bytes, would wrap to 1", FLD_TEXT, "65537", FLD_INTEGER, 2, kTooLong, ""},
      {"8 bytes, largest", FLD_TEXT, "9223372036854775807", FLD_INTEGER, 8, 8, LE(0x7FFFFFFFFFFFFFFF, 8)},
      {"8 bytes, smallest", FLD_TEXT, "-9223372036854775808", FLD_INTEGER, 8, 8, LE(0x8000000000000000, 8)},
      {"8 bytes, one above", FLD_TEXT, "9223372036854775808", FLD_INTEGER, 8, kTooLong, ""},
      {"12 bytes, largest", FLD_TEXT, max12, FLD_INTEGER, 12, 12, std::string(11, '\xFF') + '\x7F'},
      {"12 bytes, one above", FLD_TEXT, "39614081257132168796771975168", FLD_INTEGER, 12, kTooLong, ""},
      {"12 bytes, smallest", FLD_TEXT, "-39614081257132168796771975168", FLD_INTEGER, 12, 12,
       std::string(11, '\0') + '\x80'},
      {"a blank inside", FLD_TEXT, "1 2", FLD_INTEGER, 4, kNotADigit, ""},
      {"a letter", FLD_TEXT, "12a", FLD_INTEGER, 4, kNotADigit, ""},
      {"a plus", FLD_TEXT, "+5", FLD_INTEGER, 4, kNotADigit, ""},
      {"two minus", FLD_TEXT, "--5", FLD_INTEGER, 4, kNotADigit, ""},
      {"a minus after digits", FLD_TEXT, "5-", FLD_INTEGER, 4, kNotADigit, ""},
      {"decimals", FLD_TEXT, "1,5", FLD_INTEGER, 4, kNotADigit, ""},
      {"a field of no width", FLD_TEXT, "0", FLD_INTEGER, 0, kNone, ""},
      {"a field too wide for numbers", FLD_TEXT, "1", FLD_INTEGER, FLD_NUMBER_WIDTH + 1, kNone, ""},
      // And back.
      {"integer to text", FLD_INTEGER, LE(static_cast<uint32_t>(-1234), 4), FLD_TEXT, 8, 5, "-1234   "},
      {"integer to text, cut", FLD_INTEGER, LE(static_cast<uint32_t>(-1234), 4), FLD_TEXT, 3, 5, "-12"},
      {"zero", FLD_INTEGER, LE(0, 3), FLD_TEXT, 2, 1, "0 "},
      {"integer to raw text", FLD_INTEGER, LE(42, 1), FLD_RAW, 3, 2, "42 "},
      {"binary to text", FLD_BINARY, LE(0x8000, 2), FLD_TEXT, 6, 6, "-32768"},
      {"12 bytes to text", FLD_INTEGER, std::string(11, '\xFF') + '\x7F', FLD_TEXT, 30, 29, max12 + " "},
      {"an integer of no width", FLD_INTEGER, "", FLD_TEXT, 2, kNone, ""},
  };
  RunCases(cases);
}

// Writes the text of an integer field and reads it back into a field of the
// same width: the same bytes and the same text.
void IntegerRoundTrip(const std::string &value, uint16_t type) {
  // 32 characters hold the longest 12-byte text, which is 30 characters with its minus sign, plus
  // padding.
  std::string text(32, '#'), again(value.size(), '#'), text2(32, '#');
  std::string field = value;
  const FieldRef f = Ref(field, type), t = Ref(text, FLD_TEXT), a = Ref(again, type), t2 = Ref(text2, FLD_TEXT);
  // The returned length counts the text without padding; it later sizes a field that fits the text
  // exactly.
  const ErrorCode length = FLDConvert(&f, &t);
  ASSERT_GT(length, 0);
  // Reading the padded text back returns the destination width, since blanks around the number are
  // allowed.
  ASSERT_EQ(FLDConvert(&t, &a), static_cast<ErrorCode>(value.size())) << text;
  ASSERT_EQ(again, value) << text;
  // A second write from the value read back must give identical text, padding included.
  ASSERT_EQ(FLDConvert(&a, &t2), length);
  ASSERT_EQ(text2, text);
  // A text field exactly as wide as the text holds it too.
  std::string exact(static_cast<size_t>(length), '#');
  const FieldRef e = Ref(exact, FLD_TEXT);
  ASSERT_EQ(FLDConvert(&f, &e), length);
  ASSERT_EQ(FLDConvert(&e, &a), static_cast<ErrorCode>(value.size()));
  ASSERT_EQ(again, value) << exact;
}

// Covers every 1-byte value and every 2-byte value. The 2-byte values alternate FLD_BINARY and
// FLD_INTEGER by parity, so both types see both signs.
TEST_F(ConvertTest, IntegerTextRoundTripSmallWidthsExhaustively) {
  for (uint32_t v = 0; v < 0x10000; ++v) {
    if (v < 0x100) IntegerRoundTrip(LE(v, 1), FLD_INTEGER);
    IntegerRoundTrip(LE(v, 2), v & 1 ? FLD_BINARY : FLD_INTEGER);
    // An ASSERT inside a helper returns only from the helper. The loop therefore stops here after
    // the first fatal failure instead of repeating it for every value.
    if (HasFatalFailure()) return;
  }
}

TEST_F(ConvertTest, IntegerTextRoundTripWideSampled) {
  // A fixed seed makes the samples the same on every run.
  std::mt19937_64 random(20261212);
  for (size_t width = 3; width <= 12; ++width) {
    SCOPED_TRACE(width);
    std::vector<std::string> values;
    // The ends of the range and their neighbours.
    for (uint8_t top : {0x7F, 0x80, 0x00, 0xFF}) {
      for (uint8_t low : {0x00, 0x01, 0xFE, 0xFF}) {
        std::string v(width, static_cast<char>(top & 0x80 ? 0x00 : 0xFF));
        if (top == 0x00 || top == 0xFF) v.assign(width, static_cast<char>(top));
        v[0] = static_cast<char>(low);
        v[width - 1] = static_cast<char>(top);
        values.push_back(v);
      }
    }
    for (int i = 0; i < 20000; ++i) {
      std::string v(width, '\0');
      // Random lengths of significant bytes reach every number of digits.
      const size_t significant = 1 + random() % width;
      for (size_t b = 0; b < significant; ++b)
        v[b] = static_cast<char>(random());
      // Half the samples fill the upper bytes with 0xFF, making them negative unless every byte is
      // significant.
      if (random() & 1) {
        for (size_t b = significant; b < width; ++b)
          v[b] = '\xFF';
      }
      values.push_back(v);
    }
    for (const std::string &v : values) {
      IntegerRoundTrip(v, FLD_INTEGER);
      if (HasFatalFailure()) return;
    }
  }
}

// A decimal of `width` bytes: sign and scale, then the magnitude.
std::string Dec(bool negative, int scale, uint64_t magnitude, size_t width) {
  // Scale must stay below 0x80 so it does not touch the sign bit; the tests use 0 to 15. Dec(true,
  // 2, 1299, 8) is 0x82 followed by 1299 in seven little-endian bytes, the value -12,99.
  return static_cast<char>((negative ? 0x80 : 0) | scale) + LE(magnitude, width - 1);
}

// Under the default settings, text into a decimal takes digits with ',' or '.' inside. The scale
// is the digit count after the last separator: '1.5,25' gives 1525 at scale 2, and '7,000' keeps
// scale 3. Past 15 decimals the value rounds half up on the sixteenth digit and ignores later
// digits, so eighty ones after the comma round down. The magnitude must fit the width minus one
// byte, unsigned: 255 fits 2 bytes, but 256 and 25,6 do not.
TEST_F(ConvertTest, TextAndDecimals) {
  const std::string max23 = "24519928653854221733733552434404946937899825954937634815"; // 2^184 - 1
  // '72,0575940379279359' rounds to 72057594037927936, one above 2^56-1, and is refused although
  // its value cut to 15 decimals fits. Writing text uses the separator, a leading 0 below 1 and as
  // many decimals as the scale. Into an integer the fraction is dropped, so -12,99 gives -12. A
  // narrower decimal keeps the low magnitude bytes, so 0x0102 becomes 0x02.
  const std::vector<ConvertCase> cases = {
      {"one decimal", FLD_TEXT, "12,5", FLD_DECIMAL, 8, 8, Dec(false, 1, 125, 8)},
      {"negative, two decimals", FLD_TEXT, " -12,99 ", FLD_DECIMAL, 8, 8, Dec(true, 2, 1299, 8)},
      {"'.' is a separator too", FLD_TEXT, "1.5", FLD_DECIMAL, 4, 4, Dec(false, 1, 15, 4)},
      {"the last separator counts", FLD_TEXT, "1.5,25", FLD_DECIMAL, 4, 4, Dec(false, 2, 1525, 4)},
      {"no decimals", FLD_TEXT, "7", FLD_DECIMAL, 3, 3, Dec(false, 0, 7, 3)},
      {"trailing zeros keep their scale", FLD_TEXT, "7,000", FLD_DECIMAL, 3, 3, Dec(false, 3, 7000, 3)},
      {"empty is zero", FLD_TEXT, "  ", FLD_DECIMAL, 3, 3, Dec(false, 0, 0, 3)},
      {"minus zero", FLD_TEXT, "-0", FLD_DECIMAL, 3, 3, Dec(true, 0, 0, 3)},
      {"fifteen decimals", FLD_TEXT, "0,123456789012345", FLD_DECIMAL, 8, 8, Dec(false, 15, 123456789012345, 8)},
      {"sixteen decimals round half up to 15", FLD_TEXT, "0,1234567890123456", FLD_DECIMAL, 8, 8,
       Dec(false, 15, 123456789012346, 8)},
      {"sixteen decimals round down to 15", FLD_TEXT, "-0,1234567890123454", FLD_DECIMAL, 8, 8,
       Dec(true, 15, 123456789012345, 8)},
      {"rounding carries into the units", FLD_TEXT, "0,99999999999999999", FLD_DECIMAL, 8, 8,
       Dec(false, 15, 1000000000000000, 8)},
      {"forty decimals", FLD_TEXT, "2," + std::string(40, '5'), FLD_DECIMAL, 8, 8, Dec(false, 15, 2555555555555556, 8)},
      {"1-byte magnitude, largest", FLD_TEXT, "-255", FLD_DECIMAL, 2, 2, Dec(true, 0, 255, 2)},
      {"1-byte magnitude, one above", FLD_TEXT, "256", FLD_DECIMAL, 2, kTooLong, ""},
      {"1-byte magnitude with decimals", FLD_TEXT, "2,55", FLD_DECIMAL, 2, 2, Dec(false, 2, 255, 2)},
      {"1-byte magnitude, decimals above", FLD_TEXT, "25,6", FLD_DECIMAL, 2, kTooLong, ""},
      {"7-byte magnitude, largest", FLD_TEXT, "720575940379279,35", FLD_DECIMAL, 8, 8,
       Dec(false, 2, 0xFFFFFFFFFFFFFF, 8)},
      {"7-byte magnitude, one above", FLD_TEXT, "720575940379279,36", FLD_DECIMAL, 8, kTooLong, ""},
      {"rounding up to the largest magnitude", FLD_TEXT, "72,0575940379279349", FLD_DECIMAL, 8, 8,
       Dec(false, 15, 0xFFFFFFFFFFFFFF, 8)},
      {"rounding up past the magnitude", FLD_TEXT, "72,0575940379279359", FLD_DECIMAL, 8, kTooLong, ""},
      {"the widest decimal, largest", FLD_TEXT, max23, FLD_DECIMAL, 24, 24, ""},
      {"the widest decimal, one above", FLD_TEXT, "24519928653854221733733552434404946937899825954937634816",
       FLD_DECIMAL, 24, kTooLong, ""},
      {"the widest decimal, 57 digits", FLD_TEXT, "1" + std::string(56, '0'), FLD_DECIMAL, 24, kTooLong, ""},
      {"56 nines and a rounding", FLD_TEXT, std::string(41, '9') + "," + std::string(16, '9'), FLD_DECIMAL, 24,
       kTooLong, ""},
      {"digits beyond 15 decimals are not counted", FLD_TEXT, "0," + std::string(80, '1'), FLD_DECIMAL, 8, 8,
       Dec(false, 15, 111111111111111, 8)},
      {"a letter", FLD_TEXT, "12a", FLD_DECIMAL, 8, kNotADigit, ""},
      {"a blank inside", FLD_TEXT, "1 2", FLD_DECIMAL, 8, kNotADigit, ""},
      {"a plus", FLD_TEXT, "+1", FLD_DECIMAL, 8, kNotADigit, ""},
      {"an exponent", FLD_TEXT, "1e5", FLD_DECIMAL, 8, kNotADigit, ""},
      {"two minus", FLD_TEXT, "--1", FLD_DECIMAL, 8, kNotADigit, ""},
      {"a decimal of no width", FLD_TEXT, "1", FLD_DECIMAL, 0, kNone, ""},
      {"a decimal too wide", FLD_TEXT, "1", FLD_DECIMAL, 25, kNone, ""},
      // Decimals into text, integers and decimals.
      {"to text", FLD_DECIMAL, Dec(false, 2, 1235, 8), FLD_TEXT, 8, 5, "12,35   "},
      {"negative to text", FLD_DECIMAL, Dec(true, 2, 123, 4), FLD_TEXT, 5, 5, "-1,23"},
      {"a leading zero", FLD_DECIMAL, Dec(false, 2, 5, 4), FLD_TEXT, 4, 4, "0,05"},
      {"zero at scale 2", FLD_DECIMAL, Dec(false, 2, 0, 4), FLD_TEXT, 4, 4, "0,00"},
      {"to text, cut", FLD_DECIMAL, Dec(false, 2, 1235, 8), FLD_TEXT, 3, 5, "12,"},
      {"15 decimals to text", FLD_DECIMAL, Dec(false, 15, 1, 8), FLD_TEXT, 17, 17, "0,000000000000001"},
      {"to an integer", FLD_DECIMAL, Dec(true, 2, 1299, 8), FLD_INTEGER, 4, 8, LE(static_cast<uint32_t>(-12), 4)},
      {"to a decimal, wider", FLD_DECIMAL, Dec(true, 3, 0x0102, 3), FLD_DECIMAL, 6, 3, Dec(true, 3, 0x0102, 6)},
      {"to a decimal, narrower", FLD_DECIMAL, Dec(false, 1, 0x0102, 6), FLD_DECIMAL, 2, 6, Dec(false, 1, 0x02, 2)},
      {"an integer to a decimal", FLD_INTEGER, LE(static_cast<uint32_t>(-5), 4), FLD_DECIMAL, 8, 4, Dec(true, 0, 5, 8)},
      {"an integer to a decimal too wide", FLD_INTEGER, LE(5, 4), FLD_DECIMAL, 25, kNone, ""},
      {"a decimal too wide to text", FLD_DECIMAL, Dec(false, 0, 5, 25), FLD_TEXT, 4, kNone, ""},
  };
  // The one successful case with an empty expected value is checked here by hand, because RunCases
  // would read the empty value as an untouched destination.
  for (ConvertCase c : cases) {
    if (c.expected.empty() && c.result > 0) {
      // The largest magnitude, all 23 bytes 0xFF: checked through its text.
      std::string f(c.width, '#'), back(60, ' ');
      std::string src = c.src;
      const FieldRef from = Ref(src, c.from), to = Ref(f, c.to), text = Ref(back, FLD_TEXT);
      ASSERT_EQ(FLDConvert(&from, &to), c.result) << c.what;
      // A positive sign, scale 0 and 23 magnitude bytes of 0xFF, that is 2^184-1.
      EXPECT_EQ(f, '\0' + std::string(23, '\xFF')) << c.what;
      // Writing it back as text gives all 56 digits, which must match the source text.
      EXPECT_EQ(FLDConvert(&to, &text), 56) << c.what;
      EXPECT_EQ(back.substr(0, 56), c.src) << c.what;
      continue;
    }
    RunCases({c});
  }
}

// A decimal's text read back into a decimal of its width: the same bytes
// (a zero loses a minus sign, which its text does not show) and the same text.
void DecimalRoundTrip(std::string value) {
  // 64 characters leave room for 56 digits with a minus sign, a leading zero and a separator.
  std::string text(64, '#'), again(value.size(), '#'), text2(64, '#');
  const FieldRef f = Ref(value, FLD_DECIMAL), t = Ref(text, FLD_TEXT), a = Ref(again, FLD_DECIMAL),
                 t2 = Ref(text2, FLD_TEXT);
  const ErrorCode length = FLDConvert(&f, &t);
  ASSERT_GT(length, 0);
  ASSERT_EQ(FLDConvert(&t, &a), static_cast<ErrorCode>(value.size())) << text;
  // find_first_not_of from index 1 looks only at the magnitude. For a zero the sign bit is cleared
  // and the scale kept, since its text reads back as a positive zero of the same scale.
  if (value.find_first_not_of('\0', 1) == std::string::npos) value[0] &= 0x7F;
  ASSERT_EQ(again, value) << text;
  ASSERT_EQ(FLDConvert(&a, &t2), length);
  ASSERT_EQ(text2, text);
}

TEST_F(ConvertTest, DecimalTextRoundTrip) {
  // Every value of a 1-byte magnitude at every scale and sign.
  for (int scale = 0; scale <= 15; ++scale) {
    // 16 scales by 256 magnitudes by two signs: 8192 fields of 2 bytes.
    for (uint32_t m = 0; m < 0x100; ++m) {
      for (bool negative : {false, true}) {
        DecimalRoundTrip(Dec(negative, scale, m, 2));
        if (HasFatalFailure()) return;
      }
    }
  }
  // Wider ones sampled, the largest magnitude among them.
  std::mt19937_64 random(1925);
  for (size_t width = 3; width <= 24; ++width) {
    SCOPED_TRACE(width);
    for (int i = 0; i < 3000; ++i) {
      std::string v(width, '\0');
      // A random sign bit and a scale from 0 to 15 in the first byte.
      v[0] = static_cast<char>((random() & 0x80) | random() % 16);
      // The first sample of each width fills every magnitude byte with 0xFF, the largest
      // magnitude; the others fill 1 to width-1 random low bytes.
      const size_t significant = i == 0 ? width - 1 : 1 + random() % (width - 1);
      for (size_t b = 1; b <= significant; ++b)
        v[b] = static_cast<char>(i == 0 ? 0xFF : random());
      DecimalRoundTrip(v);
      if (HasFatalFailure()) return;
    }
  }
}

// New date and time separators change what is written, while '/' is still read for dates. The
// settings stay in force until TearDown.
TEST_F(ConvertTest, SeparatorsFollowTheSettings) {
  FMTSetSetting(FMT_SEL_SEPD, '.');
  FMTSetSetting(FMT_SEL_SEPT, 'h');
  RunCases({
      {"date text with the date separator", FLD_DATE, Day(2005, 1, 1), FLD_TEXT, 8, 8, "01.01.05"},
      {"and back", FLD_TEXT, "01.01.05", FLD_DATE, 2, 2, Day(2005, 1, 1)},
      {"'/' is still read", FLD_TEXT, "01/01/2005", FLD_DATE, 2, 2, Day(2005, 1, 1)},
      {"time text with the time separator", FLD_TIME, LE(45296000, 4), FLD_TEXT, 8, 8, "12h34h56"},
      {"and back", FLD_TEXT, "12h34h56", FLD_TIME, 4, 4, LE(45296000, 4)},
  });
  // From here the date separator and the decimal separator are both '.', and ',' becomes a
  // character the decimal grammar rejects.
  FMTSetSetting(FMT_SEL_DECP, '.');
  RunCases({
      {"decimal text with the decimal separator", FLD_DECIMAL, Dec(true, 2, 1235, 4), FLD_TEXT, 6, 6, "-12.35"},
      {"and back", FLD_TEXT, "-12.35", FLD_DECIMAL, 4, 4, Dec(true, 2, 1235, 4)},
      {"',' is no separator now", FLD_TEXT, "12,35", FLD_DECIMAL, 4, kNotADigit, ""},
  });
}

// A null reference, a non-empty field at address 0 and a length of 2^31 are each refused, both as
// source and as destination, and the good field keeps its bytes.
TEST_F(ConvertTest, BadReferences) {
  std::string bytes = "1234";
  const FieldRef good = Ref(bytes, FLD_TEXT);
  FieldRef nowhere = good;
  nowhere.address = 0;
  FieldRef huge = good;
  huge.length = 0x80000000u;
  for (const FieldRef *bad : std::vector<const FieldRef *>{nullptr, &nowhere, &huge}) {
    EXPECT_EQ(FLDConvert(bad, &good), kNone);
    EXPECT_EQ(FLDConvert(&good, bad), kNone);
  }
  EXPECT_EQ(bytes, "1234");
  // Empty fields are fine, also without an address.
  FieldRef empty{0, 0, FLD_TEXT, 0};
  // An empty text source pads the whole destination with blanks and returns its own length, 0.
  EXPECT_EQ(FLDConvert(&empty, &good), 0);
  EXPECT_EQ(bytes, "    ");
  // An empty destination takes nothing, yet the result is still the source length, 4.
  EXPECT_EQ(FLDConvert(&good, &empty), 4);
}

// The text of every date converts back to the same text, and to the same day
// whenever the two-digit year lies in the window. No date gives blanks, which
// are no date text: they do not come back.
TEST_F(ConvertTest, DateTextRoundTrip) {
  // Day 0 writes blanks, as the 'no date gives blanks' case shows, and blanks do not read back, so
  // the loop starts at day 1. Widths 6 and 8 give DDMMYY and DD/MM/YY.
  for (uint32_t day = 1; day <= 0xFFFF; ++day) {
    for (size_t width : {6u, 8u}) {
      std::string field = LE(day, 2), text(width, '#'), again(2, '#'), text2(width, '#');
      const FieldRef f = Ref(field, FLD_DATE), t = Ref(text, FLD_TEXT), a = Ref(again, FLD_DATE),
                     t2 = Ref(text2, FLD_TEXT);
      ASSERT_GE(FLDConvert(&f, &t), 0) << day;
      // Reading the text back returns 2, the date width, for every day, whether or not its year
      // lies in the window.
      ASSERT_EQ(FLDConvert(&t, &a), 2) << day << " " << text;
      ASSERT_GE(FLDConvert(&a, &t2), 0) << day;
      ASSERT_EQ(text2, text) << day;
      // DTSplitDay fills the register that DTRegister returns, so it must run before the year is
      // read.
      DTSplitDay(static_cast<DayNumber>(day));
      const int32_t year = DTRegister()->year;
      // Only years from 1932 to 2031 must read back to the same day; other years are checked
      // through their text alone.
      if (year >= 1932 && year <= 2031) {
        ASSERT_EQ(again, field) << day;
      }
    }
  }
  // The no-date value writes blanks and returns 0, and those blanks are rejected as date text, so
  // the destination keeps '##'.
  std::string none = LE(DT_NO_DATE, 2), text(8, '#'), again(2, '#');
  const FieldRef f = Ref(none, FLD_DATE), t = Ref(text, FLD_TEXT), a = Ref(again, FLD_DATE);
  EXPECT_EQ(FLDConvert(&f, &t), 0);
  EXPECT_EQ(text, std::string(8, ' '));
  EXPECT_EQ(FLDConvert(&t, &a), kNone);
  EXPECT_EQ(again, "##");
}

// Every whole second of a day, stored in milliseconds, round-trips through HHMMSS and HH:MM:SS
// text, and writing returns the full width.
TEST_F(ConvertTest, TimeTextRoundTrip) {
  for (uint32_t second = 0; second < 86400; ++second) {
    for (size_t width : {6u, 8u}) {
      std::string field = LE(second * 1000, 4), text(width, '#'), again(4, '#');
      const FieldRef f = Ref(field, FLD_TIME), t = Ref(text, FLD_TEXT), a = Ref(again, FLD_TIME);
      ASSERT_EQ(FLDConvert(&f, &t), static_cast<ErrorCode>(width)) << second;
      ASSERT_EQ(FLDConvert(&t, &a), 4) << text;
      ASSERT_EQ(again, field) << text;
    }
  }
  // 0xFFFFFFFF is the no-time value, as the 'no time gives blanks' case shows; its blanks are
  // rejected when read back.
  std::string none = LE(0xFFFFFFFF, 4), text(8, '#'), again(4, '#');
  const FieldRef f = Ref(none, FLD_TIME), t = Ref(text, FLD_TEXT), a = Ref(again, FLD_TIME);
  EXPECT_EQ(FLDConvert(&f, &t), 0);
  EXPECT_EQ(text, std::string(8, ' '));
  EXPECT_EQ(FLDConvert(&t, &a), kNone);
  EXPECT_EQ(again, "####");
}

} // namespace
