/*
 * Tests the platform clock in fake and real mode. Fake milliseconds and the fake counter change
 * only when set or advanced, and milliseconds wrap at 32 bits. A zero counter frequency means no
 * counter, and a sleep hook replaces the wait. Each test ends in real mode so the next one does
 * not inherit fake state.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Clock, FakeMillisecondsMoveOnlyWhenToldAndWrap) {
  PLClockSetMs(UINT32_MAX - 5);
  EXPECT_EQ(PLTickCountMs(), UINT32_MAX - 5);
  EXPECT_EQ(PLTickCountMs(), UINT32_MAX - 5);
  PLClockAdvanceMs(10);
  // UINT32_MAX - 5 plus 10 wraps past zero to 4.
  EXPECT_EQ(PLTickCountMs(), 4u);
  PLClockUseReal();
}

TEST(Clock, FakeCounterRunsAtItsFrequencyAndZeroMeansNoCounter) {
  uint64_t count = 0, frequency = 0;
  PLClockSetCounter(500, 3000000);
  EXPECT_TRUE(PLCounterFrequency(&frequency));
  EXPECT_EQ(frequency, 3000000u);
  PLClockAdvanceCounter(25);
  EXPECT_TRUE(PLReadCounter(&count));
  EXPECT_EQ(count, 525u);

  PLClockSetCounter(7, 0);
  // With frequency 0 both calls fail, and the frequency comes back as 0.
  EXPECT_FALSE(PLCounterFrequency(&frequency));
  EXPECT_EQ(frequency, 0u);
  EXPECT_FALSE(PLReadCounter(&count));
  PLClockUseReal();
  EXPECT_TRUE(PLCounterFrequency(&frequency));
  EXPECT_GT(frequency, 0u);
}

std::vector<uint32_t> gSlept;
void NoteSleep(uint32_t ms) {
  gSlept.push_back(ms);
  // Advancing the fake clock by the slept time lets the caller see the wait pass.
  PLClockAdvanceMs(ms);
}

TEST(Clock, SleepHookTakesThePlaceOfWaiting) {
  gSlept.clear();
  PLClockSetMs(100);
  PLSetSleepHook(NoteSleep);
  PLSleep(60000); // a minute, instantly
  EXPECT_EQ(gSlept, std::vector<uint32_t>{60000});
  EXPECT_EQ(PLTickCountMs(), 60100u);
  PLClockUseReal(); // also drops the hook
}

TEST(Clock, RealClocksMoveAcrossARealSleep) {
  PLClockUseReal();
  uint32_t ms = PLTickCountMs();
  uint64_t count = 0, later = 0, frequency = 0;
  PLReadCounter(&count);
  PLCounterFrequency(&frequency);
  PLSleep(20);
  PLReadCounter(&later);
  EXPECT_GE(uint32_t(PLTickCountMs() - ms), 20u);
  // frequency / 50 counts are 20 ms. The unsigned tick difference keeps the check right across a
  // wrap.
  EXPECT_GE(later - count, frequency / 50); // 20 ms of counts
}

} // namespace
