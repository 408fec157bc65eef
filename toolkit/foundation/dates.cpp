// Dates as day numbers and times of day as milliseconds: the clock, calendar arithmetic and date and time text.

#include "toolkit/foundation/dates.h"

#include <cstring>

#include "toolkit/foundation/format.h"

static DTDateTimeRegister gRegister = {};

static constexpr int64_t kMaxDay = 65535;
static constexpr int64_t kSecondsPerDay = 86400;
static constexpr int64_t kMsPerHour = 3600000;
static constexpr int64_t kMsPerMinute = 60000;

static int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Days from 1 March 1900 of a date given in years since 1900. Months outside
// 1..12 first move whole years, so that rolling over stays in the calendar;
// the rest counts years from March, which puts the leap day at the end.
static int64_t CivilToDays(int64_t yearsSince1900, int64_t month, int64_t day) {
  int64_t y = yearsSince1900 + FloorDiv(month - 1, 12);
  int64_t m = month - 1 - FloorDiv(month - 1, 12) * 12 + 1;
  int64_t shifted;
  if (m <= 2) {
    shifted = m + 9;
    y -= 1;
  } else {
    shifted = m - 3;
  }
  return FloorDiv(y * 1461, 4) + (shifted * 153 + 2) / 5 + day - 1;
}

namespace {

struct Civil {
  int32_t year; // full
  int32_t month;
  int32_t day;
};

} // namespace

static Civil DaysToCivil(DayNumber dayNumber) {
  const int32_t d = dayNumber;
  const int32_t y = (4 * d + 3) / 1461;
  const int32_t t = (((4 * d + 3) % 1461) / 4 + 1) * 5 - 3;
  Civil c;
  c.day = (t % 153) / 5 + 1;
  const int32_t m = t / 153;
  if (m >= 10) {
    c.month = m - 9;
    c.year = y + 1 + 1900;
  } else {
    c.month = m + 3;
    c.year = y + 1900;
  }
  return c;
}

// The register's year when the package itself put a full year there (read
// from the clock or from a split day), 0 otherwise. Such a year is read as
// the full year it is: "today" read in 2032 is 2032, and the month end of a
// day in 1904 stays in 1904, where the two-digit reading would move them a
// century. Any other year in the register, one a caller wrote or one a
// parse stored, goes by the two-digit rule. Every store of the package
// forgets the mark; a caller that writes the register leaves it, but then
// only a year equal to the marked one still reads as full.
static uint16_t gOwnFullYear = 0;

// Years since 1900 of a two-digit year (a year reduced modulo 100), with the
// window on request.
static int64_t ShortYearSince1900(int64_t year, bool window) {
  int64_t shortYear = year % 100;
  if (window && shortYear < DT_WINDOW_PIVOT) shortYear += 100;
  return shortYear;
}

// Days from day 0 of a date in years since 1900; -1 when it has no day number.
static int32_t DayOfCivil(int64_t yearsSince1900, int64_t month, int64_t day) {
  const int64_t days = CivilToDays(yearsSince1900, month, day);
  return days < 0 || days > kMaxDay ? -1 : static_cast<int32_t>(days);
}

// The day number of the register's date; -1 when it has none. A year field
// of 100..199 counts years since 1900; any other is reduced modulo 100 and
// windowed on request, unless it is the full year the package put there.
static int32_t RegisterDay(bool window) {
  const int64_t year = gRegister.year;
  if (year == 0 && gRegister.month == 0 && gRegister.day == 0) return 0;
  int64_t since1900;
  if (gOwnFullYear != 0 && year == gOwnFullYear)
    since1900 = year - 1900;
  else if (year >= 100 && year < 200)
    since1900 = year;
  else
    since1900 = ShortYearSince1900(year, window);
  return DayOfCivil(since1900, gRegister.month, gRegister.day);
}

static DayNumber DayOrNoDate(int32_t day) { return day < 0 ? DT_NO_DATE : static_cast<DayNumber>(day); }

static void SetOwnFullYear(uint16_t year) { gOwnFullYear = year >= 1900 ? year : 0; }

// A year a caller hands in, in the form the register keeps it: reduced
// modulo 100 and windowed on request. A date of all zeros is no date, so
// the window must not turn its year into 2000.
static int64_t CallerYear(int64_t year, int64_t month, int64_t day, bool window) {
  if (year == 0 && month == 0 && day == 0) return 0;
  return ShortYearSince1900(year, window);
}

// Stores a date in the register, its year already in the form the register
// keeps; false (register unchanged) when a part is negative or does not fit
// the register's 16 bits.
static bool StoreDate(int64_t year, int64_t month, int64_t day) {
  if (year < 0 || month < 0 || day < 0 || year > UINT16_MAX || month > UINT16_MAX || day > UINT16_MAX) return false;
  gRegister.year = static_cast<uint16_t>(year);
  gRegister.month = static_cast<uint16_t>(month);
  gRegister.day = static_cast<uint16_t>(day);
  gOwnFullYear = 0;
  return true;
}

static bool AllDigits(const char *text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The length of a text given as -2 (NUL-terminated) or a byte count.
static int32_t TextLength(const char *text, int32_t length) {
  if (length != -2) return length;
  const size_t n = std::strlen(text);
  return n > INT32_MAX ? -1 : static_cast<int32_t>(n);
}

static char Setting(uint32_t selector) {
  int32_t value = 0;
  FMTGetSetting(selector, &value);
  return static_cast<char>(value);
}

// Copies a finished text of `length` characters into the caller's buffer,
// with a NUL when asked; the length, or General 4 when it does not fit.
static ErrorCode DeliverText(const char *text, int32_t length, char *out, int32_t size, int32_t flags) {
  const bool nul = (flags & DT_TEXT_NUL) != 0;
  if (out == nullptr || size < length + (nul ? 1 : 0)) {
    if (out != nullptr && nul && size > 0) out[0] = '\0';
    return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  std::memcpy(out, text, static_cast<size_t>(length));
  if (nul) out[length] = '\0';
  return length;
}

DTDateTimeRegister *DTRegister() { return &gRegister; }

ErrorCode DTGetNow(DateTimeStamp *stamp) {
  PLLocalTime now = {};
  PLGetLocalTime(&now);
  gRegister.year = now.year;
  // The clock's year is a full year and stays one (see gOwnFullYear): read
  // through the two-digit rule, a clock in 2032 or later would give a
  // "today" in 1932 or later.
  SetOwnFullYear(now.year);
  gRegister.month = now.month;
  gRegister.dayOfWeek = now.dayOfWeek;
  gRegister.day = now.day;
  gRegister.hour = now.hour;
  gRegister.minute = now.minute;
  gRegister.second = now.second;
  if (stamp != nullptr) {
    stamp->day = DTToday();
    stamp->ms = DTTimeOfDay();
  }
  return NV3_OK;
}

DayNumber DTCurrentDay() {
  DTGetNow(nullptr);
  return DTToday();
}

DayNumber DTToday() { return DTDayNumber(1); }

TimeOfDay DTTimeOfDay() { return DTMakeTime(gRegister.hour, gRegister.minute, gRegister.second); }

DayNumber DTDayNumber(int32_t window) { return DayOrNoDate(RegisterDay(window != 0)); }

DayNumber DTMakeDay(int32_t year, int32_t month, int32_t day) {
  if (year < 0 || month < 0 || day < 0 || (year == 0 && month == 0 && day == 0)) return DT_NO_DATE;
  return DayOrNoDate(DayOfCivil(CallerYear(year, month, day, true), month, day));
}

DayNumber DTDateToDay(int32_t day, int32_t month, int32_t year, int32_t window) {
  if (year < 0 || !StoreDate(CallerYear(year, month, day, window != 0), month, day)) return DT_NO_DATE;
  return DTDayNumber(0);
}

void DTSplitDay(DayNumber day) {
  const Civil c = DaysToCivil(day);
  gRegister.year = static_cast<uint16_t>(c.year);
  SetOwnFullYear(gRegister.year);
  gRegister.month = static_cast<uint16_t>(c.month);
  gRegister.day = static_cast<uint16_t>(c.day);
}

DayNumber DTLastDayOfMonth(DayNumber day) {
  DTSplitDay(day);
  gRegister.day = static_cast<uint16_t>(DTDaysInMonth(gRegister.month, gRegister.year));
  return DTDayNumber(1);
}

int32_t DTDaysInMonth(int32_t month, int32_t year) {
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month != 2) return kDays[month - 1];
  bool leap = year % 4 == 0;
  if (year >= 1900 && year % 100 == 0 && year % 400 != 0) leap = false;
  return leap ? 29 : 28;
}

int32_t DTShortYear(DayNumber day) { return DaysToCivil(day).year % 100; }

int32_t DTWeekday(DayNumber day) { return (day + 4) % 7; }

int32_t DTDayDiff(DayNumber a, DayNumber b) { return static_cast<int32_t>(a) - static_cast<int32_t>(b); }

TimeOfDay DTMakeTime(int32_t hour, int32_t minute, int32_t second) {
  const uint32_t seconds =
      static_cast<uint32_t>(hour) * 3600u + static_cast<uint32_t>(minute) * 60u + static_cast<uint32_t>(second);
  return seconds * 1000u;
}

void DTSplitTime(TimeOfDay ms) {
  gRegister.hour = static_cast<uint16_t>(ms / kMsPerHour);
  gRegister.minute = static_cast<uint16_t>(ms / kMsPerMinute % 60);
  gRegister.second = static_cast<uint16_t>(ms / 1000 % 60);
}

uint32_t DTMsToSeconds(TimeOfDay ms) { return ms / 1000; }

ErrorCode DTFromSystemTime(const PLLocalTime *record, DateTimeStamp *stamp) {
  if (record == nullptr || stamp == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // A system time (a file's times among them) carries the full year the
  // system keeps, as the clock does, and is read as that year: through the
  // two-digit rule a file written in 2035 would be stamped 1935.
  int32_t day = 0;
  if (record->year >= 1900)
    day = DayOfCivil(record->year - 1900, record->month, record->day);
  else if (record->year != 0 || record->month != 0 || record->day != 0)
    day = DayOfCivil(ShortYearSince1900(record->year, true), record->month, record->day);
  if (day < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  stamp->day = static_cast<DayNumber>(day);
  stamp->ms = DTMakeTime(record->hour, record->minute, record->second);
  return NV3_OK;
}

ErrorCode DTToSeconds(DateTimeStamp stamp, uint32_t *out) {
  if (out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int64_t seconds = (static_cast<int64_t>(stamp.day) - DT_DAY_1904) * kSecondsPerDay + stamp.ms / 1000;
  if (seconds < 0 || seconds > UINT32_MAX) return NV3_ERR_GEN_BAD_ARGUMENT;
  *out = static_cast<uint32_t>(seconds);
  return NV3_OK;
}

ErrorCode DTFromSeconds(uint32_t seconds, DateTimeStamp *stamp) {
  if (stamp == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  stamp->day = static_cast<DayNumber>(seconds / kSecondsPerDay + DT_DAY_1904);
  stamp->ms = static_cast<TimeOfDay>(seconds % kSecondsPerDay * 1000);
  return NV3_OK;
}

int64_t DTDiffSeconds(DateTimeStamp a, DateTimeStamp b) {
  return (static_cast<int64_t>(a.day) - b.day) * kSecondsPerDay + a.ms / 1000 - static_cast<int64_t>(b.ms / 1000);
}

void DTDateToDigits(char *out) {
  char *p = FMTTwoDigits(gRegister.day, out);
  p = FMTTwoDigits(gRegister.month, p);
  FMTTwoDigits(gRegister.year, p);
}

ErrorCode DTSetDateDigits(const char *text) {
  if (text == nullptr || !AllDigits(text, 6)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t value = FMTTextToLong(text, 6);
  const int32_t year = value % 100, month = value / 100 % 100, day = value / 10000;
  StoreDate(CallerYear(year, month, day, true), month, day);
  return gRegister.day;
}

ErrorCode DTDateToText(DayNumber day, char *out, int32_t size, int32_t flags) {
  DTSplitDay(day);
  const char sep = Setting(FMT_SEL_SEPD);
  char text[DT_DATE_TEXT_SIZE];
  char *p = FMTTwoDigits(gRegister.day, text);
  if (flags & DT_TEXT_SEPARATORS) *p++ = sep;
  p = FMTTwoDigits(gRegister.month, p);
  if (flags & DT_TEXT_SEPARATORS) *p++ = sep;
  if (flags & DT_TEXT_CENTURY) p = FMTTwoDigits(gRegister.year / 100u, p);
  p = FMTTwoDigits(gRegister.year, p);
  return DeliverText(text, static_cast<int32_t>(p - text), out, size, flags);
}

ErrorCode DTTimeToText(TimeOfDay ms, char *out, int32_t size, int32_t flags) {
  const char sep = Setting(FMT_SEL_SEPT);
  char text[DT_TIME_TEXT_SIZE];
  char *p = FMTTwoDigits(static_cast<uint32_t>(ms / kMsPerHour), text);
  if (flags & DT_TEXT_SEPARATORS) *p++ = sep;
  p = FMTTwoDigits(static_cast<uint32_t>(ms / kMsPerMinute % 60), p);
  if (flags & DT_TEXT_SECONDS) {
    if (flags & DT_TEXT_SEPARATORS) *p++ = sep;
    p = FMTTwoDigits(ms / 1000 % 60, p);
  }
  return DeliverText(text, static_cast<int32_t>(p - text), out, size, flags);
}

ErrorCode DTTextToDate(const char *text, int32_t length, int32_t window, DayNumber *out) {
  if (text == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t n = TextLength(text, length);
  if (n < 6 || n > 8 || !AllDigits(text, n)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t value = FMTTextToLong(text, n);
  const int32_t yearScale = n == 6 ? 100 : n == 7 ? 1000 : 10000;
  const int32_t yearDigits = value % yearScale;
  const int32_t month = value / yearScale % 100;
  const int32_t day = value / yearScale / 100;
  // The year in the register's form: two digits (windowed on request) from
  // six digits, years since 1900 from seven or eight.
  int32_t stored = 0;
  if (n == 6) {
    stored = static_cast<int32_t>(CallerYear(yearDigits, month, day, window != 0));
  } else if (n == 7) {
    if (yearDigits < 900) return NV3_ERR_GEN_BAD_ARGUMENT;
    stored = yearDigits - 900;
  } else {
    if (yearDigits < 1900) return NV3_ERR_GEN_BAD_ARGUMENT;
    stored = yearDigits - 1900;
  }
  // The day comes from the years since 1900 in full, and a date past the
  // range is refused: in the register's form a year from 2100 on would read
  // as one of the 1900s.
  const int32_t dayNumber = stored == 0 && month == 0 && day == 0 ? 0 : DayOfCivil(stored, month, day);
  if (dayNumber < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  StoreDate(stored, month, day);
  if (out != nullptr) *out = static_cast<DayNumber>(dayNumber);
  return NV3_OK;
}

ErrorCode DTTextToTime(const char *text, int32_t length, TimeOfDay *out) {
  if (text == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t n = TextLength(text, length);
  if ((n != 4 && n != 6) || !AllDigits(text, n)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t hour = FMTTextToLong(text, 2);
  const int32_t minute = FMTTextToLong(text + 2, 2);
  const int32_t second = n == 6 ? FMTTextToLong(text + 4, 2) : 0;
  if (out != nullptr) *out = DTMakeTime(hour, minute, second);
  return NV3_OK;
}

ErrorCode FMTTextToTime(const char *text, int32_t length, TimeOfDay *out) {
  if (text == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const size_t n = length == -2 ? std::strlen(text) : length < 0 ? 0 : static_cast<size_t>(length);
  char digits[6];
  switch (n) {
  case 8:
    if (text[2] != text[5]) return NV3_ERR_GEN_BAD_ARGUMENT;
    std::memcpy(digits, text, 2);
    std::memcpy(digits + 2, text + 3, 2);
    std::memcpy(digits + 4, text + 6, 2);
    return DTTextToTime(digits, 6, out);
  case 5:
    std::memcpy(digits, text, 2);
    std::memcpy(digits + 2, text + 3, 2);
    return DTTextToTime(digits, 4, out);
  case 4:
  case 6: return DTTextToTime(text, static_cast<int32_t>(n), out);
  default: return NV3_ERR_GEN_BAD_ARGUMENT;
  }
}
