/*
 * Tests the day-number date package against std::chrono's civil calendar. Day 0 is 1 March 1900,
 * and day 65535 is 4 August 2079. Splits, builds and parsers all share one date-time register:
 * they write a date into it, and DTDayNumber reads it back with or without the two-digit window.
 * Helpers compute expected day numbers on their own, model the rule that windows years 00..31 into
 * 2000..2031, and check each bounded text writer at three buffer sizes. The fixture seeds the
 * register with a caller-set year before each test. After each test it undoes the fixed clock and
 * the format settings that some tests change.
 */
#include "toolkit/foundation/dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/local_time.h"
#include "toolkit/foundation/format.h"

namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

// Day 0 of the package's numbering, so CivilDay(1900, 3, 1) is 0 and 1 January 1904, 306 + 3 * 365
// days later, is 1401.
const sys_days kDayZero{std::chrono::year{1900} / std::chrono::March / 1};

// The day number of a civil date by the standard calendar, independent of
// the package's own arithmetic.
int32_t CivilDay(int year, unsigned month, unsigned day) {
  // sys_days counts in the proleptic Gregorian calendar, so dates before 1 March 1900 come out
  // negative; callers compare against 0 and 65535 to find dates outside the package's range.
  const sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  return static_cast<int32_t>((date - kDayZero).count());
}

// Inverse of CivilDay: CivilDate(0) is 1 March 1900 and CivilDate(65535) is 4 August 2079.
year_month_day CivilDate(int32_t dayNumber) { return year_month_day{kDayZero + std::chrono::days{dayNumber}}; }

std::string DateText(DayNumber day, int32_t flags) {
  char out[DT_DATE_TEXT_SIZE] = {};
  // A negative error code fails the test, and the string is then empty rather than built from a
  // negative length.
  ErrorCode length = DTDateToText(day, out, sizeof out, flags);
  EXPECT_GE(length, 0);
  return std::string(out, length < 0 ? 0 : static_cast<size_t>(length));
}

// A routine that writes text into a sized buffer: with room to spare, with
// exactly the room it needs, and refused one byte short, never writing past
// the size it is given.
template <typename Write> void ExpectBoundedText(Write write, const char *expected, bool nul) {
  const int32_t length = static_cast<int32_t>(std::strlen(expected));
  // The NUL counts only when the writer is asked for one: "08/12/2026" with DT_TEXT_NUL needs 11
  // bytes, without it 10.
  const int32_t need = length + (nul ? 1 : 0);
  // Sixteen bytes limit the expected text to 15 characters with a NUL or 16 without.
  char out[16];
  // The first pass offers the whole buffer, the second exactly the bytes needed; both must give
  // the same text and length.
  for (int32_t size : {static_cast<int32_t>(sizeof out), need}) {
    // Filling with '#' makes any byte written beyond the text visible.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(write(out, size), length) << "size " << size;
    EXPECT_EQ(std::string(out, length), expected);
    EXPECT_EQ(out[length], nul ? '\0' : '#');
  }
  std::memset(out, '#', sizeof out);
  // One byte short must be refused with an error rather than truncated.
  EXPECT_EQ(write(out, need - 1), NV3_ERR_GEN_BAD_ARGUMENT);
  // On refusal, a NUL-writing call leaves an empty string at out[0], and any other call writes
  // nothing there.
  EXPECT_EQ(out[0], nul ? '\0' : '#');
  EXPECT_EQ(out[need - 1], '#');
}

// The day number of a date whose year a caller gives, by the two-digit rule:
// the year reduced modulo 100 and windowed (1932..2031), or not (1900..1999).
int32_t CallerDay(int year, unsigned month, unsigned day, bool window) {
  // E.g. 2040 reduces to 40, not below 32, so it gives 1940 even with the window; 1904 reduces to
  // 4, giving 2004 with the window and 1904 without.
  int shortYear = year % 100;
  const int full = window && shortYear < 32 ? 2000 + shortYear : 1900 + shortYear;
  return CivilDay(full, month, day);
}

class DatesTest : public ::testing::Test {
protected:
  // Every test starts from a register a caller set: no year of the clock's
  // or of a split is marked as full.
  void SetUp() override { DTDateToDay(0, 0, 0, 0); }
  // FixClock and FMTSetSetting change state that every later test would read, so both are undone
  // after each test.
  void TearDown() override {
    PLSetLocalTime(nullptr);
    FMTResetSettings();
  }
  static void FixClock(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second) {
    // The third field is left 0. The 250 ms never reach a day's milliseconds: ClockDatesAfter2031
    // expects 23:59:58 as exactly 86398000.
    PLLocalTime t = {year, month, 0, day, hour, minute, second, 250};
    PLSetLocalTime(&t);
  }
};

// Every day of the 16-bit range against the standard calendar: splitting,
// building, month lengths, month ends, weekdays and the digit texts.
TEST_F(DatesTest, EveryDayAgreesWithTheCalendar) {
  // All 65536 day numbers. ASSERT stops at the first mismatch instead of reporting the same broken
  // rule thousands of times.
  for (int32_t n = 0; n <= 65535; ++n) {
    const year_month_day ymd = CivilDate(n);
    const int y = static_cast<int>(ymd.year());
    const int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
    const int d = static_cast<int>(static_cast<unsigned>(ymd.day()));
    const DayNumber day = static_cast<DayNumber>(n);
    SCOPED_TRACE(std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d));

    // A split writes year, month and day into the register and marks the year as full, which the
    // two DTDayNumber checks below rely on.
    DTSplitDay(day);
    ASSERT_EQ(DTRegister()->year, y);
    ASSERT_EQ(DTRegister()->month, m);
    ASSERT_EQ(DTRegister()->day, d);
    ASSERT_EQ(DTDayNumber(0), day); // a split's full year stays full
    ASSERT_EQ(DTDayNumber(1), day);
    // A year a caller gives is two digits: 1904 is 2004, 2040 is 1940.
    const int32_t windowed = CallerDay(y, m, d, true);
    const int32_t plain = CallerDay(y, m, d, false);
    // DTMakeDay always windows; the last argument of DTDateToDay chooses the window or the plain
    // 1900s reading.
    ASSERT_EQ(DTMakeDay(y, m, d), windowed > 65535 ? 0 : windowed);
    ASSERT_EQ(DTDateToDay(d, m, y, 1), windowed > 65535 ? 0 : windowed);
    // Without the window, years 2000..2079 read as 1900..1979. 15 January 2000 becomes 15 January
    // 1900, before day 0, so 0 is expected.
    ASSERT_EQ(DTDateToDay(d, m, y, 0), plain < 0 ? 0 : plain);
    // Only in 1932..2031 does the two-digit rule give back the true year.
    if (y >= 1932 && y <= 2031) {
      ASSERT_EQ(windowed, day);
    }

    const year_month_day last{ymd.year() / ymd.month() / std::chrono::last};
    ASSERT_EQ(DTDaysInMonth(m, y), static_cast<int32_t>(static_cast<unsigned>(last.day())));
    const int32_t lastDay = static_cast<int32_t>((sys_days{last} - kDayZero).count());
    // Only August 2079 ends past day 65535, since its 31st would be 65562, and then the month end
    // comes back as 0.
    ASSERT_EQ(DTLastDayOfMonth(day), lastDay > 65535 ? 0 : lastDay);
    // Weekdays use the C encoding, Sunday 0 to Saturday 6.
    ASSERT_EQ(DTWeekday(day), static_cast<int32_t>(std::chrono::weekday{sys_days{ymd}}.c_encoding()));
    ASSERT_EQ(DTShortYear(day), y % 100);

    // Eight digits always come back; six up to 2031, the years before 1932
    // without the window.
    const std::string digits8 = DateText(day, DT_TEXT_CENTURY);
    DayNumber parsed = 0;
    ASSERT_EQ(DTTextToDate(digits8.c_str(), 8, 1, &parsed), 0) << digits8;
    ASSERT_EQ(parsed, day) << digits8;
    // No year after 2031 has a six-digit form that reads back. Before 1932 the year digits must be
    // read without the window, or 00..31 would become 2000..2031.
    if (y <= 2031) {
      const std::string digits6 = DateText(day, 0);
      ASSERT_EQ(DTTextToDate(digits6.c_str(), 6, y >= 1932, &parsed), 0) << digits6;
      ASSERT_EQ(parsed, day) << digits6;
    }
  }
}

// A DTMakeDay call and its day number; a negative expectation is checked as the 0 the function
// returns.
struct MakeDayCase {
  int32_t year, month, day;
  int32_t expected; // -1: no day number
};

TEST_F(DatesTest, MakeDay) {
  const MakeDayCase cases[] = {
      {2026, 12, 8, 46303},
      {1950, 6, 15, 18368},
      {1904, 1, 1, 37926}, // the year is reduced modulo 100 and windowed: 2004
      {1900, 3, 1, CivilDay(2000, 3, 1)},
      {2032, 1, 1, CivilDay(1932, 1, 1)},
      {2079, 8, 4, CivilDay(1979, 8, 4)},
      {2040, 2, 29, CivilDay(1940, 2, 29)},
      {70000, 1, 1, CivilDay(2000, 1, 1)},
      {4, 1, 1, CivilDay(2004, 1, 1)},
      {31, 1, 1, 47788},
      {32, 1, 1, CivilDay(1932, 1, 1)},
      {131, 1, 1, 47788},
      {31, 1, 20000, -1}, // rolled past 4 August 2079
      {0, 0, 0, 0},
      {2026, 2, 29, CivilDay(2026, 3, 1)}, // days and months roll over
      {2026, 1, 32, CivilDay(2026, 2, 1)},
      {2026, 13, 1, CivilDay(2027, 1, 1)},
      {2026, 15, 1, CivilDay(2027, 3, 1)},
      {2026, 0, 1, CivilDay(2025, 12, 1)},
      {2026, 3, 0, CivilDay(2026, 2, 28)},
      {-1, 1, 1, -1},
      {-100, 1, 1, -1},
      {2026, -1, 1, -1},
  };
  // The year is reduced modulo 100 first, so 70000 is 2000 and 131 is 2031. Month 0 is December of
  // the year before and day 0 the last day of the previous month. A negative year or month, or a
  // roll past 65535, gives 0.
  for (const MakeDayCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    EXPECT_EQ(DTMakeDay(c.year, c.month, c.day), c.expected < 0 ? 0 : c.expected);
  }
}

// A raw year written into the register, the window flag given to DTDayNumber, and the civil year
// that should result.
struct RegisterYearCase {
  uint16_t year;
  int32_t window;
  int32_t expectedYear;
};

// A year a caller writes into the register: 100..199 counts years since
// 1900, any other is reduced modulo 100 and windowed on request.
TEST_F(DatesTest, RegisterYearForms) {
  // E.g. 131 without the window counts years since 1900, so 2031. 250 lies outside 100..199,
  // reduces to 50 and stays 1950 under the window. 2032 reduces to 32, which is 1932.
  const RegisterYearCase cases[] = {
      {31, 1, 2031},   {31, 0, 1931},   {32, 1, 1932},   {0, 1, 2000},    {0, 0, 1900},    {99, 1, 1999},
      {131, 0, 2031},  {150, 0, 2050},  {1920, 1, 2020}, {1920, 0, 1920}, {1999, 1, 1999}, {2026, 0, 1926},
      {2026, 1, 2026}, {2031, 1, 2031}, {2032, 1, 1932}, {2079, 1, 1979}, {2080, 1, 1980}, {250, 1, 1950},
  };
  for (const RegisterYearCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + " window " + std::to_string(c.window));
    DTDateTimeRegister *r = DTRegister();
    r->year = c.year;
    r->month = 6;
    r->day = 1;
    EXPECT_EQ(DTDayNumber(c.window), CivilDay(c.expectedYear, 6, 1));
  }
  *DTRegister() = DTDateTimeRegister{};
  // A register with every field 0 reads as day 0, not as a date in 2000.
  EXPECT_EQ(DTDayNumber(1), 0);
}

// The full year of the clock or of a split reads as full while it stays in
// the register; a year a caller writes over it goes by the two-digit rule.
TEST_F(DatesTest, TheClocksAndASplitsFullYearStaysFull) {
  // DTCurrentDay loads the register from the clock with a full year of 2040.
  FixClock(2040, 5, 17, 8, 0, 0);
  EXPECT_EQ(DTCurrentDay(), CivilDay(2040, 5, 17));
  DTRegister()->day = 18; // the year is still the clock's
  // A two-digit 40 would be 1940 here; the full mark keeps 2040 with the window off.
  EXPECT_EQ(DTDayNumber(0), CivilDay(2040, 5, 18));
  // Writing the year field drops the mark: 2041 reduces to 41, and 41 is not below 32, so even the
  // window gives 1941.
  DTRegister()->year = 2041;
  EXPECT_EQ(DTDayNumber(1), CivilDay(1941, 5, 18));

  DTSplitDay(static_cast<DayNumber>(CivilDay(1904, 2, 10)));
  // With the window on, the split's 1904 still reads as 1904 and not 2004.
  EXPECT_EQ(DTDayNumber(1), CivilDay(1904, 2, 10));
  // Month ends read full years too: February 1904 ends on the 29th, and November 2060, past the
  // window, ends on the 30th.
  EXPECT_EQ(DTLastDayOfMonth(static_cast<DayNumber>(CivilDay(1904, 2, 10))), CivilDay(1904, 2, 29));
  EXPECT_EQ(DTLastDayOfMonth(static_cast<DayNumber>(CivilDay(2060, 11, 3))), CivilDay(2060, 11, 30));

  // A store of the package forgets the mark, even for the same year.
  DTSplitDay(static_cast<DayNumber>(CivilDay(2035, 7, 1)));
  // DTDateToDay stores the caller's form, so 2035 is windowed to 35 and read as 1935 despite the
  // earlier split of 2035.
  EXPECT_EQ(DTDateToDay(1, 7, 2035, 1), CivilDay(1935, 7, 1));
  DTRegister()->year = 2035;
  EXPECT_EQ(DTDayNumber(1), CivilDay(1935, 7, 1));
}

// "Today", month ends and arithmetic on dates read from the clock stay right
// after 2031 (a full year is never folded into the two-digit window).
TEST_F(DatesTest, ClockDatesAfter2031) {
  const struct {
    uint16_t year, month, day;
  } cases[] = {{1999, 12, 31}, {2000, 2, 29}, {2031, 12, 31}, {2032, 1, 1}, {2036, 2, 29}, {2050, 6, 15}, {2079, 8, 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    FixClock(c.year, c.month, c.day, 23, 59, 58);
    const int32_t expected = CivilDay(c.year, c.month, c.day);
    EXPECT_EQ(DTCurrentDay(), expected);
    EXPECT_EQ(DTRegister()->year, c.year);
    // Reading the clock also fills the register's weekday, which must agree with DTWeekday.
    EXPECT_EQ(DTRegister()->dayOfWeek, DTWeekday(static_cast<DayNumber>(expected)));
    DateTimeStamp stamp = {};
    EXPECT_EQ(DTGetNow(&stamp), 0);
    // Unary plus reads the field as a plain value before EXPECT_EQ takes it.
    EXPECT_EQ(+stamp.day, expected);
    // 23:59:58 is 86398 seconds, so the fixed 250 ms do not show.
    EXPECT_EQ(+stamp.ms, 86398000u);
    EXPECT_EQ(DTToday(), expected);
    EXPECT_EQ(DTDayNumber(0), expected);
    const std::chrono::year_month_day_last last{std::chrono::year{c.year} / std::chrono::month{c.month} /
                                                std::chrono::last};
    const int32_t monthLength = static_cast<int32_t>(static_cast<unsigned>(last.day()));
    EXPECT_EQ(DTDaysInMonth(DTRegister()->month, DTRegister()->year), monthLength);
    // August 2079 ends past day 65535, so its month end is 0.
    const int32_t monthEnd = c.year == 2079 ? 0 : CivilDay(c.year, c.month, monthLength);
    EXPECT_EQ(DTLastDayOfMonth(stamp.day), monthEnd);
  }
  // A clock date past 4 August 2079 has no day number and gives 0.
  FixClock(2080, 1, 1, 0, 0, 0);
  EXPECT_EQ(DTCurrentDay(), 0);
}

struct TextToDateCase {
  const char *text;
  int32_t length;
  int32_t window;
  int32_t expected; // day number, or an error code
};

TEST_F(DatesTest, TextToDate) {
  // Length -2 reads up to the NUL. 6 is DDMMYY and 8 is DDMMYYYY. 7 is DDMM with three year
  // digits, which these cases read as 1xxx: 999 as 1999, 900 as 1900. Length -1 and any other
  // length are refused. All-zero digits give day 0.
  const TextToDateCase cases[] = {
      {"010131", 6, 1, 47788},
      {"010132", 6, 1, CivilDay(1932, 1, 1)},
      {"010131", 6, 0, CivilDay(1931, 1, 1)},
      {"081226", -2, 1, 46303},
      {"000000", 6, 1, 0}, // no date, window or not
      {"000000", 6, 0, 0},
      {"0101999", 7, 1, CivilDay(1999, 1, 1)},
      {"0101900", 7, 0, NV3_ERR_GEN_BAD_ARGUMENT}, // 1 January 1900 is before day 0
      {"0103900", 7, 0, 0},
      {"0101899", 7, 1, NV3_ERR_GEN_BAD_ARGUMENT},
      {"01011899", 8, 1, NV3_ERR_GEN_BAD_ARGUMENT},
      {"01031900", 8, 1, 0},
      {"28021900", 8, 1, NV3_ERR_GEN_BAD_ARGUMENT}, // before day 0
      {"04082079", 8, 1, 65535},
      {"05082079", 8, 1, NV3_ERR_GEN_BAD_ARGUMENT}, // past day 65535
      {"01012150", 8, 1, NV3_ERR_GEN_BAD_ARGUMENT},
      {"01019999", 8, 1, NV3_ERR_GEN_BAD_ARGUMENT},
      {"01012040", 8, 1, CivilDay(2040, 1, 1)},
      {"320126", 6, 1, CivilDay(2026, 2, 1)}, // day and month roll over
      {"011326", 6, 1, CivilDay(2027, 1, 1)},
      {"12345", 5, 1, NV3_ERR_GEN_BAD_ARGUMENT},
      {"123456789", 9, 1, NV3_ERR_GEN_BAD_ARGUMENT},
      {"", -2, 1, NV3_ERR_GEN_BAD_ARGUMENT},
      {"0812261", 6, 1, 46303}, // the length rules, not the NUL
      {"08/226", 6, 1, NV3_ERR_GEN_BAD_ARGUMENT},
      {"08 226", 6, 1, NV3_ERR_GEN_BAD_ARGUMENT},
      {"-81226", 6, 1, NV3_ERR_GEN_BAD_ARGUMENT},
      {"08122:", 6, 1, NV3_ERR_GEN_BAD_ARGUMENT}, // ':' has the low bits of a digit
      {"0812260", -1, 1, NV3_ERR_GEN_BAD_ARGUMENT},
  };
  for (const TextToDateCase &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " length " + std::to_string(c.length) + " window " + std::to_string(c.window));
    // Sevens in every register field, and 12345 in out, make any write on a failed parse visible.
    const DTDateTimeRegister marker = {7, 7, 7, 7, 7, 7, 7};
    *DTRegister() = marker;
    DayNumber out = 12345;
    const ErrorCode result = DTTextToDate(c.text, c.length, c.window, &out);
    if (c.expected < 0) {
      EXPECT_EQ(result, c.expected);
      EXPECT_EQ(out, 12345);
      EXPECT_EQ(std::memcmp(DTRegister(), &marker, sizeof marker), 0) << "register changed on failure";
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(out, c.expected);
      // A successful parse leaves the date in the register in a form that DTDayNumber reads back
      // without the window.
      EXPECT_EQ(DTDayNumber(0), c.expected);
      // The out pointer may be null; the parse still succeeds.
      EXPECT_EQ(DTTextToDate(c.text, c.length, c.window, nullptr), 0);
    }
  }
  EXPECT_EQ(DTTextToDate(nullptr, 6, 1, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

// What later readers of the register see after a parse: the year as two
// digits or as years since 1900, so that DTDayNumber(0) gives the parsed
// date again, and the window reads years since 1900 below 32 as 2000 on.
TEST_F(DatesTest, ParsedDateInTheRegister) {
  // storedYear is the register's year after the parse, parsed the DTDayNumber(0) reading and
  // withWindow the DTDayNumber(1) reading.
  const struct {
    const char *text;
    int32_t window;
    uint16_t storedYear;
    int32_t parsed, withWindow;
  } cases[] = {
      {"01011905", 1, 5, CivilDay(1905, 1, 1), CivilDay(2005, 1, 1)},
      {"0101905", 1, 5, CivilDay(1905, 1, 1), CivilDay(2005, 1, 1)},
      {"01012031", 0, 131, 47788, 47788},
      {"15072035", 0, 135, CivilDay(2035, 7, 15), CivilDay(2035, 7, 15)},
      {"010105", 0, 5, CivilDay(1905, 1, 1), CivilDay(2005, 1, 1)},
      {"010105", 1, 105, CivilDay(2005, 1, 1), CivilDay(2005, 1, 1)},
      {"010150", 1, 50, CivilDay(1950, 1, 1), CivilDay(1950, 1, 1)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    DayNumber out = 0;
    // 1905 stores 5, which the window later reads as 2005. 2031 and 2035 without the window store
    // 131 and 135 and stay in the 2000s. Six digits under the window store 105 for 05, but 50 for
    // 50, which reads as 1950 either way.
    ASSERT_EQ(DTTextToDate(c.text, -2, c.window, &out), 0);
    EXPECT_EQ(out, c.parsed);
    EXPECT_EQ(DTRegister()->year, c.storedYear);
    EXPECT_EQ(DTDayNumber(0), c.parsed);
    EXPECT_EQ(DTDayNumber(1), c.withWindow);
  }
}

// {2, 100, 29} shows 100 taken as years since 1900, i.e. 2000, since the Gregorian year 100 has a
// 28-day February. 0, 24 and 26 follow the two-digit rule; 1900 and 2100 are full years with 28.
// Months outside 1..12 give 0.
TEST_F(DatesTest, DaysInMonth) {
  const struct {
    int32_t month, year, days;
  } cases[] = {
      {2, 2000, 29}, {2, 100, 29},  {2, 0, 29},    {2, 2024, 29}, {2, 24, 29},   {2, 2026, 28},
      {2, 26, 28},   {2, 1900, 28}, {2, 2100, 28}, {1, 2026, 31}, {4, 2026, 30}, {12, 26, 31},
      {0, 2026, 0},  {13, 2026, 0}, {-1, 2026, 0}, {99, 0, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(DTDaysInMonth(c.month, c.year), c.days) << c.month << "/" << c.year;
  }
}

struct DateTextCase {
  DayNumber day;
  int32_t flags;
  const char *expected;
};

TEST_F(DatesTest, DateToText) {
  // The order is day, month, year; with the settings reset after each test, the date separator is
  // '/'.
  const DateTextCase cases[] = {
      {46303, DT_TEXT_SEPARATORS | DT_TEXT_CENTURY | DT_TEXT_NUL, "08/12/2026"},
      {46303, DT_TEXT_SEPARATORS, "08/12/26"},
      {46303, DT_TEXT_CENTURY, "08122026"},
      {46303, 0, "081226"},
      {0, DT_TEXT_CENTURY, "01031900"},
      {65535, DT_TEXT_SEPARATORS | DT_TEXT_CENTURY, "04/08/2079"},
      {static_cast<DayNumber>(CivilDay(2000, 2, 29)), DT_TEXT_SEPARATORS, "29/02/00"},
  };
  for (const DateTextCase &c : cases) {
    SCOPED_TRACE(c.expected);
    ExpectBoundedText([&](char *out, int32_t size) { return DTDateToText(c.day, out, size, c.flags); }, c.expected,
                      (c.flags & DT_TEXT_NUL) != 0);
  }
  // A null buffer is refused whatever size is given.
  EXPECT_EQ(DTDateToText(46303, nullptr, 16, 0), NV3_ERR_GEN_BAD_ARGUMENT);
}

struct TimeTextCase {
  TimeOfDay ms;
  int32_t flags;
  const char *expected;
};

TEST_F(DatesTest, TimeToText) {
  const TimeOfDay t = DTMakeTime(12, 34, 56);
  // 12 * 3600 + 34 * 60 + 56 is 45296 seconds, held in milliseconds.
  ASSERT_EQ(t, 45296000u);
  const TimeTextCase cases[] = {
      {t, DT_TEXT_SECONDS | DT_TEXT_SEPARATORS, "12:34:56"},
      {t, DT_TEXT_SECONDS, "123456"},
      {t, DT_TEXT_SEPARATORS, "12:34"},
      {t, 0, "1234"},
      {t + 999, DT_TEXT_SECONDS | DT_TEXT_NUL, "123456"},
      {0, DT_TEXT_SECONDS | DT_TEXT_SEPARATORS, "00:00:00"},
      {86399999, DT_TEXT_SECONDS | DT_TEXT_SEPARATORS, "23:59:59"},
      {DTMakeTime(125, 7, 8), DT_TEXT_SECONDS | DT_TEXT_SEPARATORS, "25:07:08"}, // hours modulo 100 only
  };
  for (const TimeTextCase &c : cases) {
    SCOPED_TRACE(c.expected);
    ExpectBoundedText([&](char *out, int32_t size) { return DTTimeToText(c.ms, out, size, c.flags); }, c.expected,
                      (c.flags & DT_TEXT_NUL) != 0);
  }
  char out[4] = "###";
  EXPECT_EQ(DTTimeToText(t, nullptr, 16, DT_TEXT_NUL), NV3_ERR_GEN_BAD_ARGUMENT);
  // A size of 0 is refused and writes nothing, not even the NUL the flags ask for.
  EXPECT_EQ(DTTimeToText(t, out, 0, DT_TEXT_NUL), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_STREQ(out, "###");
}

// Widened to 64 bits so the same columns hold millisecond results and the error; a negative value
// means refused.
constexpr int64_t kRefused = NV3_ERR_GEN_BAD_ARGUMENT;

struct TextToTimeCase {
  const char *text;
  int32_t length;
  int64_t digits;    // what DTTextToTime gives: milliseconds, or an error code
  int64_t separated; // what FMTTextToTime gives
};

// The digit parser and the parser that drops separators before it.
TEST_F(DatesTest, TextToTime) {
  // DTTextToTime takes only 4 or 6 digits and checks no ranges: "2599" is 25 h 99 min, (90000 +
  // 5940) s. FMTTextToTime drops the third and sixth characters of a 5- or 8-character text, which
  // must be the same separator, then parses the digits.
  const TextToTimeCase cases[] = {
      {"123456", 6, 45296000, 45296000},
      {"1234", 4, 45240000, 45240000},
      {"2599", 4, (25 * 3600 + 99 * 60) * 1000, (25 * 3600 + 99 * 60) * 1000},
      {"999999", -2, (99 * 3600 + 99 * 60 + 99) * 1000, (99 * 3600 + 99 * 60 + 99) * 1000},
      {"000000", -2, 0, 0},
      {"12a0", 4, kRefused, kRefused},
      {"12:4", 4, kRefused, kRefused},
      {"12 4", 4, kRefused, kRefused},
      {"    ", 4, kRefused, kRefused},
      {"12345", 5, kRefused, 12 * 3600000 + 45 * 60000}, // the third character is dropped unseen
      {"12.34", 5, kRefused, 45240000},
      {"12:34", -2, kRefused, 45240000},
      {"12:34:56", 8, kRefused, 45296000},
      {"12.34.56", -2, kRefused, 45296000},
      {"12x34x56", 8, kRefused, 45296000},
      {"12:34.56", 8, kRefused, kRefused}, // two different separators
      {"12:3a:56", 8, kRefused, kRefused},
      {"1:34:56", -2, kRefused, kRefused},
      {"12:34:567", 9, kRefused, kRefused},
      {"", -2, kRefused, kRefused},
      {"1234", -1, kRefused, kRefused},
  };
  for (const TextToTimeCase &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " length " + std::to_string(c.length));
    // Each case runs through both parsers, and each parser runs again with a null out, which must
    // give the same status.
    for (bool separated : {false, true}) {
      const int64_t expected = separated ? c.separated : c.digits;
      const auto parse = separated ? FMTTextToTime : DTTextToTime;
      TimeOfDay out = 7;
      const ErrorCode result = parse(c.text, c.length, &out);
      EXPECT_EQ(parse(c.text, c.length, nullptr), expected < 0 ? expected : 0) << separated;
      if (expected < 0) {
        EXPECT_EQ(result, expected) << separated;
        // On refusal the out value keeps its 7.
        EXPECT_EQ(out, 7u) << separated;
      } else {
        EXPECT_EQ(result, 0) << separated;
        EXPECT_EQ(out, static_cast<TimeOfDay>(expected)) << separated;
      }
    }
  }
  EXPECT_EQ(DTTextToTime(nullptr, 4, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FMTTextToTime(nullptr, 4, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Hours do not wrap at 24: 30 h 1 min 1 s stays 30. 0xFFFFFFFF ms is 4294967 s, that is 1193 h
// (4294800 s) and 167 s, or 2 min 47 s.
TEST_F(DatesTest, SplitTime) {
  const struct {
    TimeOfDay ms;
    uint16_t hour, minute, second;
  } cases[] = {{45296789, 12, 34, 56},
               {0, 0, 0, 0},
               {86399999, 23, 59, 59},
               {30 * 3600000u + 61000, 30, 1, 1},
               {0xFFFFFFFF, 1193, 2, 47}};
  for (const auto &c : cases) {
    DTSplitTime(c.ms);
    EXPECT_EQ(DTRegister()->hour, c.hour) << c.ms;
    EXPECT_EQ(DTRegister()->minute, c.minute) << c.ms;
    EXPECT_EQ(DTRegister()->second, c.second) << c.ms;
    // DTTimeOfDay rebuilds milliseconds from the register's whole seconds, so 45296789 comes back
    // as 45296000.
    EXPECT_EQ(DTTimeOfDay(), c.ms / 1000 * 1000) << c.ms;
    EXPECT_EQ(DTMsToSeconds(c.ms), c.ms / 1000);
  }
}

struct SecondsCase {
  DayNumber day;
  TimeOfDay ms;
  int64_t seconds; // -1: refused
};

TEST_F(DatesTest, SecondsSince1904) {
  // Seconds count from day 1401, 1 January 1904, as (day - 1401) * 86400 plus the whole seconds of
  // ms. Day 51111 is 49710 days on, or 4294944000 s; 23295 s more reaches 4294967295, the largest
  // uint32_t, and one more second is refused.
  const SecondsCase cases[] = {
      {1401, 0, 0},
      {1401, 86399000, 86399},
      {1402, 500, 86400},
      {46303, 45296000, (46303 - 1401) * 86400LL + 45296},
      {51111, 23295000, 4294967295LL}, // the last second 32 bits hold
      {51111, 23296000, -1},
      {65535, 0, -1},
      {1400, 86399000, -1}, // before 1904
      {0, 0, -1},
  };
  for (const SecondsCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + " " + std::to_string(c.ms));
    uint32_t out = 7;
    const ErrorCode result = DTToSeconds(DateTimeStamp{c.day, c.ms}, &out);
    if (c.seconds < 0) {
      EXPECT_EQ(result, NV3_ERR_GEN_BAD_ARGUMENT);
      EXPECT_EQ(out, 7u);
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, static_cast<uint32_t>(c.seconds));
    // The round trip returns the day unchanged and the milliseconds cut to whole seconds.
    DateTimeStamp back = {};
    EXPECT_EQ(DTFromSeconds(out, &back), 0);
    EXPECT_EQ(+back.day, c.day);
    EXPECT_EQ(+back.ms, c.ms / 1000 * 1000);
  }
  EXPECT_EQ(DTToSeconds(DateTimeStamp{1401, 0}, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(DTFromSeconds(0, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);

  // Differences wider than 32 bits.
  EXPECT_EQ(DTDiffSeconds(DateTimeStamp{65535, 0}, DateTimeStamp{0, 0}), 65535LL * 86400);
  EXPECT_EQ(DTDiffSeconds(DateTimeStamp{0, 999}, DateTimeStamp{65535, 86399999}), -65535LL * 86400 - 86399);
  EXPECT_EQ(DTDiffSeconds(DateTimeStamp{100, 5999}, DateTimeStamp{99, 86399000}), 86400 + 5 - 86399);
  // DTDayDiff is signed: the first day minus the second.
  EXPECT_EQ(DTDayDiff(0, 65535), -65535);
}

TEST_F(DatesTest, FromSystemTime) {
  const struct {
    PLLocalTime record;
    int32_t day; // -1: refused
    TimeOfDay ms;
  } cases[] = {
      {{2026, 12, 2, 8, 12, 34, 56, 999}, 46303, 45296000},
      {{1904, 1, 5, 1, 0, 0, 0, 0}, 1401, 0},
      {{2035, 3, 4, 1, 23, 59, 59, 0}, CivilDay(2035, 3, 1), 86399000},
      {{2079, 8, 4, 4, 0, 0, 1, 0}, 65535, 1000},
      {{2079, 8, 5, 5, 0, 0, 0, 0}, -1, 0},
      {{1900, 2, 3, 28, 0, 0, 0, 0}, -1, 0},
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.record.year);
    DateTimeStamp stamp = {7, 7};
    const ErrorCode result = DTFromSystemTime(&c.record, &stamp);
    if (c.day < 0) {
      EXPECT_EQ(result, NV3_ERR_GEN_BAD_ARGUMENT);
      EXPECT_EQ(+stamp.day, 7);
      EXPECT_EQ(+stamp.ms, 7u);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(+stamp.day, c.day);
      EXPECT_EQ(+stamp.ms, c.ms);
    }
  }
  DateTimeStamp stamp = {};
  // A null record or a null stamp is refused.
  EXPECT_EQ(DTFromSystemTime(nullptr, &stamp), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(DTFromSystemTime(&cases[0].record, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

// DTSetDateDigits reads DDMMYY into the register; in these cases its result equals the day digits.
// DTDateToDigits writes the same six digits back with a NUL.
TEST_F(DatesTest, DateDigitsThroughTheRegister) {
  const struct {
    const char *text;
    int32_t result;
    int32_t day; // with the window
  } cases[] = {
      {"081226", 8, 46303},
      {"010131", 1, 47788},
      {"010132", 1, CivilDay(1932, 1, 1)},
      {"000000", 0, 0},
      {"0812a6", NV3_ERR_GEN_BAD_ARGUMENT, -1},
      {"08122 ", NV3_ERR_GEN_BAD_ARGUMENT, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // A split first gives the register a known date, whose bytes a failed call must leave alone.
    DTSplitDay(12345);
    const DTDateTimeRegister before = *DTRegister();
    EXPECT_EQ(DTSetDateDigits(c.text), c.result);
    if (c.result < 0) {
      EXPECT_EQ(std::memcmp(DTRegister(), &before, sizeof before), 0);
      continue;
    }
    // The stored form reads as the windowed date even with DTDayNumber(0): "010131" gives 47788, 1
    // January 2031.
    EXPECT_EQ(DTDayNumber(0), c.day);
    char digits[7] = "######";
    DTDateToDigits(digits);
    EXPECT_STREQ(digits, c.text);
  }
  EXPECT_EQ(DTSetDateDigits(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

// With the window, 2026 and even 1926 reduce to 26 and are stored as 126, years since 1900. 2050
// reduces to 50, which stays 1950 and is stored as 50.
TEST_F(DatesTest, DateToDayStoresTheYearForm) {
  const struct {
    int32_t day, month, year, window;
    uint16_t storedYear;
    int32_t expected;
  } cases[] = {
      {8, 12, 2026, 1, 126, 46303},
      {8, 12, 2026, 0, 26, CivilDay(1926, 12, 8)}, // no window: the 1900s
      {8, 12, 26, 0, 26, CivilDay(1926, 12, 8)},
      {8, 12, 26, 1, 126, 46303},
      {8, 12, 1926, 1, 126, 46303},
      {8, 12, 126, 0, 26, CivilDay(1926, 12, 8)},
      {1, 1, 2050, 1, 50, CivilDay(1950, 1, 1)},
      {0, 0, 0, 1, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(DTDateToDay(c.day, c.month, c.year, c.window), c.expected);
    EXPECT_EQ(DTRegister()->year, c.storedYear);
  }
  DTSplitDay(100);
  const DTDateTimeRegister before = *DTRegister();
  // A negative year or a month of 70000 gives 0 and leaves the register byte for byte as the split
  // left it.
  EXPECT_EQ(DTDateToDay(1, 1, -5, 1), 0);
  EXPECT_EQ(DTDateToDay(1, 1, -100, 1), 0);
  EXPECT_EQ(DTDateToDay(1, 70000, 2026, 1), 0);
  EXPECT_EQ(std::memcmp(DTRegister(), &before, sizeof before), 0);
}

// Date and time texts come back under other separators.
TEST_F(DatesTest, TextsUnderOtherSeparators) {
  // Each pair sets the date and time separators, including one byte outside ASCII and a space.
  const struct { char date, time; } settings[] = {{'/', ':'}, {'-', '.'}, {'.', 'h'}, {'\xB7', ' '}};
  for (const auto &s : settings) {
    SCOPED_TRACE(std::string(1, s.date) + std::string(1, s.time));
    ASSERT_EQ(FMTSetSetting(FMT_SEL_SEPD, s.date), 0);
    ASSERT_EQ(FMTSetSetting(FMT_SEL_SEPT, s.time), 0);
    for (DayNumber day : {0, 1401, 36585, 46303, 47788, 65535}) {
      const std::string full = DateText(day, DT_TEXT_SEPARATORS | DT_TEXT_CENTURY);
      ASSERT_EQ(full.size(), 10u);
      EXPECT_EQ(full[2], s.date);
      EXPECT_EQ(full[5], s.date);
      // Removing the two separators leaves eight digits that must parse back to the same day.
      const std::string digits = full.substr(0, 2) + full.substr(3, 2) + full.substr(6);
      DayNumber back = 0;
      EXPECT_EQ(DTTextToDate(digits.c_str(), 8, 1, &back), 0);
      EXPECT_EQ(back, day);
      // The separators go where digit grouping puts them.
      char grouped[12] = {};
      std::memcpy(grouped, digits.data(), 8);
      // Grouping the eight digits in twos with the date separator lengthens them to the same ten
      // characters the formatter wrote.
      EXPECT_EQ(FMTGroupDigits(grouped, 8, sizeof grouped, 0, 2, 2, s.date), 10);
      EXPECT_EQ(std::string(grouped, 10), full);
    }
    // 3723000 is 1:02:03, a time whose minutes and seconds differ.
    for (TimeOfDay ms : {0u, 45296000u, 86399000u, 3723000u}) {
      char text[DT_TIME_TEXT_SIZE];
      ASSERT_EQ(DTTimeToText(ms, text, sizeof text, DT_TEXT_SECONDS | DT_TEXT_SEPARATORS | DT_TEXT_NUL), 8);
      EXPECT_EQ(text[2], s.time);
      TimeOfDay back = 1;
      EXPECT_EQ(FMTTextToTime(text, -2, &back), 0) << text;
      EXPECT_EQ(back, ms);
      ASSERT_EQ(DTTimeToText(ms, text, sizeof text, DT_TEXT_SEPARATORS | DT_TEXT_NUL), 5);
      EXPECT_EQ(FMTTextToTime(text, 5, &back), 0) << text;
      // The five-character text carries no seconds, so e.g. 3723000 comes back as 3720000.
      EXPECT_EQ(back, ms / 60000 * 60000);
    }
  }
}

TEST_F(DatesTest, WeekdayAndShortYear) {
  // 1 March 1900, day 0, was a Thursday, which is 4 when Sunday is 0.
  EXPECT_EQ(DTWeekday(0), 4);
  EXPECT_EQ(DTWeekday(46303), 2); // a Tuesday
  EXPECT_EQ(DTShortYear(static_cast<DayNumber>(CivilDay(2000, 1, 1))), 0);
  EXPECT_EQ(DTShortYear(static_cast<DayNumber>(CivilDay(1999, 12, 31))), 99);
}

} // namespace
