// Stand-in local calendar clock: the local date and time now, or the ones a test has fixed.

#include "platform/local_time.h"

#include <chrono>
#include <ctime>
#include <mutex>

static std::mutex gLock;
static bool gFixed = false;
static PLLocalTime gFixedTime = {};

static uint16_t WeekdayOf(uint16_t year, uint16_t month, uint16_t day) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  if (!date.ok()) return 0;
  return static_cast<uint16_t>(weekday{sys_days{date}}.c_encoding());
}

void PLGetLocalTime(PLLocalTime *out) {
  if (out == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(gLock);
    if (gFixed) {
      *out = gFixedTime;
      return;
    }
  }
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local = {};
  localtime_r(&now.tv_sec, &local);
  out->year = static_cast<uint16_t>(local.tm_year + 1900);
  out->month = static_cast<uint16_t>(local.tm_mon + 1);
  out->dayOfWeek = static_cast<uint16_t>(local.tm_wday);
  out->day = static_cast<uint16_t>(local.tm_mday);
  out->hour = static_cast<uint16_t>(local.tm_hour);
  out->minute = static_cast<uint16_t>(local.tm_min);
  // A leap second reads as the last ordinary one, as on the target platform.
  out->second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  out->millisecond = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

void PLSetLocalTime(const PLLocalTime *t) {
  std::lock_guard<std::mutex> hold(gLock);
  if (t == nullptr) {
    gFixed = false;
    return;
  }
  gFixedTime = *t;
  gFixedTime.dayOfWeek = WeekdayOf(t->year, t->month, t->day);
  gFixed = true;
}
