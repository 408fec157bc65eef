// Dates as day numbers, times of day as milliseconds.
//
// A DayNumber counts days from 1 March 1900 (day 0, a Thursday) to 4 August
// 2079 (day 65535); 0 also stands for "no date". Every fourth year in that
// range is a leap year. A TimeOfDay counts milliseconds from midnight;
// 0xFFFFFFFF stands for "no time".
//
// A year a caller gives, and a year in the register, is read by the
// two-digit rule: 100..199 in the register counts years since 1900
// (2000..2099); any other year is reduced modulo 100 (1999 gives 99, 2026
// gives 26, 1904 gives 4) and, with the window, a result below 32 means
// 2000..2031, else 1900..1999. So DTMakeDay(1904, 1, 1) is 1 January 2004.
// One exception keeps the calendar right: a full year that the package
// itself puts in the register, read from the clock (DTGetNow,
// DTCurrentDay) or from a split day (DTSplitDay, DTLastDayOfMonth), is read
// as that full year for as long as the register holds it: "today" in 2032
// is in 2032, not in 1932. A system time record (DTFromSystemTime) is read
// with its full year too. A date that falls outside day 0..65535 has no day
// number: routines that answer a DayNumber answer 0 for it, routines that
// answer an ErrorCode refuse it with General 4.
//
// The date/time register is one process-wide record that reading the clock,
// splitting a day or a time and parsing date text fill in; several routines
// go through it. It is unguarded: the package serves one thread at a time.
//
// This package builds on the format package's number text and settings;
// the format package uses nothing of this one, so the time-text parser that
// keeps its FMT name (FMTTextToTime) lives here beside DTTextToTime.
#pragma once

#include <cstdint>

#include "platform/local_time.h"
#include "toolkit/foundation/errors.h"

typedef uint16_t DayNumber;
typedef uint32_t TimeOfDay;

constexpr DayNumber DT_NO_DATE = 0;
constexpr TimeOfDay DT_NO_TIME = 0xFFFFFFFF;
constexpr int32_t DT_WINDOW_PIVOT = 32; // two-digit years below it are 20xx with the window
constexpr DayNumber DT_DAY_1904 = 1401; // 1 January 1904, the start of DTToSeconds

// A moment: 6 bytes, the day then the milliseconds, no padding. Its ms sits
// unaligned: read the members by value, never bind a reference or pointer
// to them.
#pragma pack(push, 1)
struct DateTimeStamp {
  DayNumber day;
  TimeOfDay ms;
};
#pragma pack(pop)
static_assert(sizeof(DateTimeStamp) == 6, "a stamp is 6 bytes");

// The register, shaped like the platform's local-time record. Its year holds
// a full year (from the clock or a split), two digits or years since 1900.
struct DTDateTimeRegister {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek; // set from the clock, read by nothing here
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
};

// The process-wide register (never null).
DTDateTimeRegister *DTRegister();

// --- The clock ---

// Reads the local clock into the register; when stamp is not null, fills it
// with DTToday() and DTTimeOfDay(). 0.
ErrorCode DTGetNow(DateTimeStamp *stamp);
// Reads the local clock into the register; today's day number (0 after 4
// August 2079).
DayNumber DTCurrentDay();
// The register's date with the window (DTDayNumber(1)).
DayNumber DTToday();
// (hour x 3600 + minute x 60 + second) x 1000 from the register.
TimeOfDay DTTimeOfDay();

// --- Day numbers ---

// The day number of the register's year, month and day; 0 when all three are
// 0. The year goes by the two-digit rule above, windowed when `window` is
// non-zero, unless it is the full year the clock or a split put there. Month and
// day are not range-checked: they roll over (day 32 is in the next month,
// month 13 is January of the next year, day 0 the last of the month before).
// 0 for a date outside the range.
DayNumber DTDayNumber(int32_t window);
// The day number of a date; 0 when all three are 0. The year is reduced
// modulo 100 and always takes the window (1904 gives 2004, 1950 gives 1950).
// Rolls over as DTDayNumber; 0 for a negative part or a date outside the
// range. The register is left alone.
DayNumber DTMakeDay(int32_t year, int32_t month, int32_t day);
// Stores the date in the register, the year reduced modulo 100 and, when
// `window` is non-zero, windowed into the years-since-1900 form (2026 is
// stored as 26 without the window, as 126 with it), then returns
// DTDayNumber(0). A negative part, or a month or day too large for the
// register's 16 bits, leaves the register alone and returns 0.
DayNumber DTDateToDay(int32_t day, int32_t month, int32_t year, int32_t window);
// Splits a day number into the register: full year, month, day of month (the
// full year stays one for DTDayNumber).
void DTSplitDay(DayNumber day);
// The last day of the month of `day`, through the register (split, then the
// month's length as its day); 0 when that day lies past 4 August 2079.
DayNumber DTLastDayOfMonth(DayNumber day);
// Days in a month of a year in any form: 0 for a month outside 1..12;
// February has 29 in a leap year (every fourth year; a full century year
// only when it divides by 400).
int32_t DTDaysInMonth(int32_t month, int32_t year);
// The year of a day number as two digits (2000 gives 0).
int32_t DTShortYear(DayNumber day);
// The weekday, 0 = Sunday (day 0 is a Thursday: 4).
int32_t DTWeekday(DayNumber day);
// a - b in days.
int32_t DTDayDiff(DayNumber a, DayNumber b);

// --- Times of day ---

// (hour x 3600 + minute x 60 + second) x 1000, modulo 2^32.
TimeOfDay DTMakeTime(int32_t hour, int32_t minute, int32_t second);
// Splits milliseconds into the register's hour (not reduced modulo 24),
// minute and second.
void DTSplitTime(TimeOfDay ms);
// Whole seconds of a number of milliseconds.
uint32_t DTMsToSeconds(TimeOfDay ms);

// --- Stamps and seconds since 1 January 1904 ---

// A stamp from the platform's local-time record: its date (a full year from
// 1900 on taken as it is) and its time to the second. 0; General 4 for a null pointer or a date that has no
// day number (stamp unchanged). An all-zero date gives day 0.
ErrorCode DTFromSystemTime(const PLLocalTime *record, DateTimeStamp *stamp);
// *out = (day - 1401) x 86400 + ms / 1000. 0; General 4 (nothing written)
// when out is null or the stamp lies outside what 32 unsigned bits of seconds
// from 1 January 1904 can hold (before 1904, or after 6 February 2040 06:28:15).
ErrorCode DTToSeconds(DateTimeStamp stamp, uint32_t *out);
// The stamp of a number of seconds since 1 January 1904. 0; General 4 for a
// null stamp.
ErrorCode DTFromSeconds(uint32_t seconds, DateTimeStamp *stamp);
// (a.day - b.day) x 86400 + a.ms / 1000 - b.ms / 1000.
int64_t DTDiffSeconds(DateTimeStamp a, DateTimeStamp b);

// --- Text ---

// Flags of DTDateToText and DTTimeToText.
enum : int32_t {
  DT_TEXT_SECONDS = 1,    // time: add the seconds
  DT_TEXT_SEPARATORS = 4, // the date ('sepd') or time ('sept') separator between the parts
  DT_TEXT_NUL = 8,        // a NUL after the text
  DT_TEXT_CENTURY = 16,   // date: four-digit year
};
// Room that any text of DTDateToText fits in (DD/MM/YYYY and a NUL).
constexpr int32_t DT_DATE_TEXT_SIZE = 11;
// Room for DTTimeToText's longest text (HH:MM:SS and a NUL).
constexpr int32_t DT_TIME_TEXT_SIZE = 9;

// Six characters DDMMYY of the register's date at out (exactly six, no NUL).
void DTDateToDigits(char *out);
// Reads exactly six characters DDMMYY into the register, the year always
// windowed. Returns the day of the month; General 4 (register unchanged) for
// a null text or a character that is not a digit. "000000" is no date.
ErrorCode DTSetDateDigits(const char *text);
// Writes the date of `day` (split through the register) into out[0..size-1]:
// DD, MM, YY, with the flags' separators, century and NUL. Returns the length
// written, NUL not counted; General 4 when it does not fit in size bytes or
// out is null (then, with DT_TEXT_NUL and size > 0, out gets "").
ErrorCode DTDateToText(DayNumber day, char *out, int32_t size, int32_t flags);
// Writes HH (hours modulo 100, not reduced modulo 24), MM and, with
// DT_TEXT_SECONDS, SS into out[0..size-1], with the flags' separators and NUL.
// The register is left alone. Result as DTDateToText.
ErrorCode DTTimeToText(TimeOfDay ms, char *out, int32_t size, int32_t flags);
// Date digits to a day number: DDMMYY (the year windowed when `window` is
// non-zero; "000000" is no date), DDMMYYY (a year 900..999 meaning 1900..1999)
// or DDMMYYYY (a full year from 1900). length -2: NUL-terminated. Month and
// day roll over as in DTDayNumber. 0, with the date in the register (the
// year as two digits, windowed on request, or as years since 1900 for seven
// and eight digits, so that DTDayNumber(0) gives the date again) and
// *out = its day number (out may be null); General 4, register and out
// unchanged, for a null text, another length, a character that is not a
// digit, a year too small for its form or a date outside day 0..65535.
ErrorCode DTTextToDate(const char *text, int32_t length, int32_t window, DayNumber *out);
// "HHMM" or "HHMMSS" digits to a TimeOfDay (hours and minutes not
// range-checked: "2599" is 25 h 99 min). length -2: NUL-terminated. 0 with
// *out set (out may be null to only check); General 4 for a null text,
// another length or a character that is not a digit.
ErrorCode DTTextToTime(const char *text, int32_t length, TimeOfDay *out);
// Time text to a TimeOfDay. length -2: NUL-terminated. 8 characters: the 3rd
// and 6th must be the same character (any) and are dropped (HH:MM:SS); 5
// characters: the 3rd is dropped (HH:MM); 4 or 6 digits are taken as they are.
// The digits then go through DTTextToTime (all digits, hours and minutes not
// range-checked). 0 with *out set (out may be null to only check); General 4
// for any other length or a character that is not a digit.
ErrorCode FMTTextToTime(const char *text, int32_t length, TimeOfDay *out);
