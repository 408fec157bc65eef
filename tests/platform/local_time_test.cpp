/*
 * Tests overriding the local clock. A time set with PLSetLocalTime comes back field by field on
 * every reading, with a weekday worked out from the date rather than taken from the input, and
 * setting null goes back to the system clock. The fixture clears the override after each test, so
 * a fixed time cannot reach later tests.
 */
#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

class LocalTimeTest : public ::testing::Test {
protected:
  void TearDown() override { PLSetLocalTime(nullptr); }
};

TEST_F(LocalTimeTest, FixedTimeIsAnsweredWithItsWeekday) {
  // The cases include a leap day in 2000, a year divisible by 400, and a month 13 whose expected
  // weekday is 0.
  const struct {
    PLLocalTime fixed;
    uint16_t weekday;
  } cases[] = {
      {{2026, 12, 6, 8, 12, 34, 56, 789}, 2}, // a Tuesday; the weekday given is ignored
      {{1900, 3, 0, 1, 0, 0, 0, 0}, 4},       {{2079, 8, 0, 4, 23, 59, 59, 999}, 5},
      {{2000, 2, 0, 29, 0, 0, 0, 0}, 2},      {{2026, 13, 3, 1, 0, 0, 0, 0}, 0}, // no such date: no weekday either
  };
  for (const auto &c : cases) {
    PLSetLocalTime(&c.fixed);
    // Two readings check that the first read neither consumes nor advances the fixed time.
    for (int reading = 0; reading < 2; ++reading) {
      PLLocalTime now = {};
      PLGetLocalTime(&now);
      EXPECT_EQ(now.year, c.fixed.year);
      EXPECT_EQ(now.month, c.fixed.month);
      EXPECT_EQ(now.day, c.fixed.day);
      EXPECT_EQ(now.hour, c.fixed.hour);
      EXPECT_EQ(now.minute, c.fixed.minute);
      EXPECT_EQ(now.second, c.fixed.second);
      EXPECT_EQ(now.millisecond, c.fixed.millisecond);
      // Weekdays count from 0 as tm_wday does, which the system-clock test relies on; the year
      // names the failing case.
      EXPECT_EQ(now.dayOfWeek, c.weekday) << c.fixed.year;
    }
  }
}

TEST_F(LocalTimeTest, ClearingGoesBackToTheSystemClock) {
  const PLLocalTime fixed = {1901, 1, 0, 1, 0, 0, 0, 0};
  PLSetLocalTime(&fixed);
  PLSetLocalTime(nullptr);
  // Read the system's own calendar around our reading so that a change of
  // day in between cannot fail the test.
  const time_t before = time(nullptr);
  PLLocalTime now = {};
  PLGetLocalTime(&now);
  const time_t after = time(nullptr);
  tm a = {}, b = {};
  localtime_r(&before, &a);
  localtime_r(&after, &b);
  // Each field may match either bound reading, since midnight or a new year can fall between them.
  EXPECT_TRUE(now.year == a.tm_year + 1900 || now.year == b.tm_year + 1900);
  EXPECT_TRUE(now.day == a.tm_mday || now.day == b.tm_mday);
  EXPECT_TRUE(now.dayOfWeek == a.tm_wday || now.dayOfWeek == b.tm_wday);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.minute, 59);
  EXPECT_LE(now.second, 59);
  EXPECT_LE(now.millisecond, 999);
  // A null out-pointer must return without writing anywhere.
  PLGetLocalTime(nullptr); // harmless
}

} // namespace
