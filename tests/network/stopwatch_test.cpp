// Stopwatches on the fake high-resolution counter.
#include <gtest/gtest.h>

#include "client/network/stopwatch.h"
#include "platform/clock.h"

namespace {

class StopwatchTest : public testing::Test {
protected:
  // Puts the real clock back after each test so a fake counter set here cannot leak into later
  // tests.
  void TearDown() override { PLClockUseReal(); }
};

TEST_F(StopwatchTest, CountsInTheUnitAskedFor) {
  struct Case {
    int32_t micros;
    uint64_t frequency, counts;
    int32_t expected;
  } cases[] = {
      {1, 3579545, 3579545, 1000000},
      {0, 3579545, 3579545, 1000},
      {1, 3579545, 3579, 999},
      {0, 1000000000, 2500000, 2},
      {1, 1000000000, 2500000, 2500},
      {0, 1000000000, 3600000000000, 3600000},
      {0, 10000000, 0, 0},
  };
  // The second argument to SWOpen is 1 for microseconds and 0 for milliseconds, and results
  // truncate: 3579 counts at 3579545 per second are 999.87 µs, read as 999.
  for (const Case &c : cases) {
    // Resetting the fake counter for each case gives every watch the same start value of 1000 at
    // that case's frequency.
    PLClockSetCounter(1000, c.frequency);
    SimpleStopWatch watch{};
    ASSERT_EQ(SWOpen(&watch, c.micros), 0);
    ASSERT_EQ(SWStart(&watch), 0);
    PLClockAdvanceCounter(c.counts);
    EXPECT_EQ(SWRead(&watch), c.expected) << c.counts << " at " << c.frequency;
    EXPECT_EQ(SWStop(&watch), c.expected);
    SWClose(&watch);
  }
}

TEST_F(StopwatchTest, ReadKeepsRunningStopDoesNot) {
  PLClockSetCounter(0, 1000);
  SimpleStopWatch watch{};
  SWOpen(&watch, 0);
  EXPECT_EQ(SWRead(&watch), -1); // never started
  EXPECT_EQ(SWStop(&watch), -1);
  SWStart(&watch);
  PLClockAdvanceCounter(5);
  EXPECT_EQ(SWRead(&watch), 5);
  PLClockAdvanceCounter(5);
  EXPECT_EQ(SWStop(&watch), 10);
  EXPECT_EQ(SWStop(&watch), -1);
  EXPECT_EQ(SWRead(&watch), -1);
}

TEST_F(StopwatchTest, AMachineWithoutCounter) {
  // A frequency of 0 makes SWOpen fail and keep the error in status, which SWStart then returns.
  PLClockSetCounter(0, 0);
  SimpleStopWatch watch{};
  EXPECT_EQ(SWOpen(&watch, 1), NV3_ERR_GEN_NO_COUNTER);
  EXPECT_EQ(watch.status, NV3_ERR_GEN_NO_COUNTER);
  EXPECT_EQ(SWStart(&watch), NV3_ERR_GEN_NO_COUNTER);
  EXPECT_EQ(SWRead(&watch), -1);
  EXPECT_EQ(SWOpen(nullptr, 1), NV3_ERR_GEN_BAD_ARGUMENT);
}

} // namespace
