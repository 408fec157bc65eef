#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/fields.h"
#include "toolkit/foundation/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr ErrorCode kNone = NV3_ERR_GEN_BAD_ARGUMENT;

// n little-endian bytes of a value.
std::string LE(uint64_t value, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(i < 8 ? value >> (8 * i) : (static_cast<int64_t>(value) < 0 ? 0xFF : 0));
  return s;
}

std::string Day(int32_t year, int32_t month, int32_t day, size_t n = 2) { return LE(DTMakeDay(year, month, day), n); }

FieldRef Ref(std::string &bytes, uint16_t type) {
  return FieldRef{reinterpret_cast<uintptr_t>(bytes.data()), static_cast<uint32_t>(bytes.size()), type, 0};
}

// One conversion: the source value, the destination's type and width, the
// result and the destination's bytes afterwards. A destination starts as
// '#' bytes, so a failure must leave exactly those.
struct ConvertCase {
  const char *what;
  uint16_t from;
  std::string src;
  uint16_t to;
  size_t width;
  ErrorCode result;
  std::string expected; // empty: the destination unchanged
};

void RunCases(const std::vector<ConvertCase> &cases) {
  for (const ConvertCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string src = c.src;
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
  void TearDown() override {
    FMTResetSettings();
    FMTSetPadChar(' ');
  }
};

TEST_F(ConvertTest, TextDatesAndTimes) {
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
      {"blank text is no date", FLD_TEXT, "    ", FLD_DATE, 2, 2, LE(0, 2)},
      {"empty text is no date", FLD_TEXT, "", FLD_DATE, 3, 2, LE(0, 3)},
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
      {"blank text is no time", FLD_TEXT, "  ", FLD_TIME, 4, 4, LE(0xFFFFFFFF, 4)},
      {"no time into 8 bytes stays unsigned", FLD_TEXT, "", FLD_TIME, 8, 4, LE(0xFFFFFFFF, 4) + LE(0, 4)},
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
}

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
  EXPECT_EQ(FLDConvert(&empty, &good), 0);
  EXPECT_EQ(bytes, "    ");
  EXPECT_EQ(FLDConvert(&good, &empty), 4);
}

// The text of every date converts back to the same text, and to the same day
// whenever the two-digit year lies in the window.
TEST_F(ConvertTest, DateTextRoundTrip) {
  for (uint32_t day = 0; day <= 0xFFFF; ++day) {
    for (size_t width : {6u, 8u}) {
      std::string field = LE(day, 2), text(width, '#'), again(2, '#'), text2(width, '#');
      const FieldRef f = Ref(field, FLD_DATE), t = Ref(text, FLD_TEXT), a = Ref(again, FLD_DATE),
                     t2 = Ref(text2, FLD_TEXT);
      ASSERT_GE(FLDConvert(&f, &t), 0) << day;
      ASSERT_EQ(FLDConvert(&t, &a), 2) << day << " " << text;
      ASSERT_GE(FLDConvert(&a, &t2), 0) << day;
      ASSERT_EQ(text2, text) << day;
      DTSplitDay(static_cast<DayNumber>(day));
      const int32_t year = DTRegister()->year;
      if (day == 0 || (year >= 1932 && year <= 2031)) {
        ASSERT_EQ(again, field) << day;
      }
    }
  }
}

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
  std::string none = LE(0xFFFFFFFF, 4), text(8, '#'), again(4, '#');
  const FieldRef f = Ref(none, FLD_TIME), t = Ref(text, FLD_TEXT), a = Ref(again, FLD_TIME);
  EXPECT_EQ(FLDConvert(&f, &t), 0);
  EXPECT_EQ(FLDConvert(&t, &a), 4);
  EXPECT_EQ(again, none);
}

} // namespace
