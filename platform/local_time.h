// Stand-in for the platform's local calendar clock.
//
// The local date and time come from the system clock and the process's time
// zone, unless a test has fixed them: then every reading answers the fixed
// date and time until the fixed value is cleared.
#pragma once

#include <cstdint>

// The local-time record of the platform: a full year, month 1..12, weekday
// 0..6 (0 = Sunday), day 1..31, hour 0..23, minute, second, millisecond.
struct PLLocalTime {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t millisecond;
};

// Fills *out with the local date and time now (or the fixed ones).
void PLGetLocalTime(PLLocalTime *out);

// Fixes the answer of PLGetLocalTime to *t; its weekday is worked out from
// the date, whatever t->dayOfWeek says. Null goes back to the system clock.
void PLSetLocalTime(const PLLocalTime *t);
