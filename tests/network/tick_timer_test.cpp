// Tick timers on the fake millisecond clock: expiry at the exact tick, the
// fall of the tick at the clock's wrap, the change flags of TKTimerChanges.
#include <gtest/gtest.h>

#include "client/network/tick_timer.h"
#include "platform/clock.h"

namespace {

class TickTimerTest : public testing::Test {
protected:
  void SetUp() override { PLClockSetMs(10000); } // tick 600
  void TearDown() override { PLClockUseReal(); }
};

TEST_F(TickTimerTest, TicksAreSixtiethsOfTheMillisecondClock) {
  struct Case {
    uint32_t ms, tick;
  } cases[] = {{10000, 600}, {20, 1}, {33, 1}, {34, 1}, {50, 3}, {1000, 60}, {0xFFFFFFFF, TK_LAST_TICK}};
  for (const Case &c : cases) {
    PLClockSetMs(c.ms);
    EXPECT_EQ(TKNow(), c.tick) << c.ms;
  }
  EXPECT_EQ(TK_LAST_TICK, 257698037u);

  // Tick 0 is never handed out: read again after a pause until it is gone.
  PLClockSetMs(5);
  PLSetSleepHook([](uint32_t ms) { PLClockAdvanceMs(ms * 20); });
  EXPECT_EQ(TKNow(), 1u);
  PLSetSleepHook(nullptr);
}

TEST_F(TickTimerTest, FortyTenthsExpireAtTwoHundredFortyTicks) {
  TickTimer timer{};
  EXPECT_EQ(TKTimerExpired(&timer), 0); // never started: never expires
  ASSERT_EQ(TKTimerStart(&timer, 40), 0);
  EXPECT_EQ(timer.duration, 240u);
  EXPECT_EQ(timer.lastSeen, TK_NONE_SEEN);
  PLClockAdvanceMs(3990); // 239 ticks
  EXPECT_EQ(TKTimerExpired(&timer), 0);
  EXPECT_EQ(TKElapsedTenths(&timer), 39);
  EXPECT_EQ(TKTimerRemaining(&timer), 0); // one tick left: no whole tenth
  PLClockAdvanceMs(10);                   // 240 ticks
  EXPECT_EQ(TKTimerExpired(&timer), -1);
  EXPECT_EQ(TKTimerElapsed(&timer), 40);

  ASSERT_EQ(TKTimerRestart(&timer), 0);
  EXPECT_EQ(TKTimerExpired(&timer), 0);
  EXPECT_EQ(TKTimerRemaining(&timer), 40);
  PLClockAdvanceMs(1500);
  EXPECT_EQ(TKTimerRemaining(&timer), 25);
}

TEST_F(TickTimerTest, RemainingIsZeroOnceExpiredNotYearsAhead) {
  TickTimer timer{};
  EXPECT_EQ(TKTimerRemaining(&timer), 0);
  TKTimerStart(&timer, 10);
  PLClockAdvanceMs(5000);
  EXPECT_EQ(TKTimerExpired(&timer), -1);
  EXPECT_EQ(TKTimerRemaining(&timer), 0);

  TickTimer idle{};
  idle.duration = 60;
  EXPECT_EQ(TKTimerRemaining(&idle), 10); // never started: all its time left
  EXPECT_EQ(TKTimerRemaining(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(TKElapsedTenths(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(TickTimerTest, TheClockWrapNeitherExpiresNorStretchesAWait) {
  PLClockSetMs(0xFFFFFFFF - 1999); // two seconds before the wrap
  TickTimer timer{};
  TKTimerStart(&timer, 40);
  PLClockAdvanceMs(3000); // past the wrap, one second to go
  EXPECT_EQ(TKTimerExpired(&timer), 0);
  EXPECT_EQ(TKElapsedTenths(&timer), 30);
  // The tick's last fraction before the wrap counts as a whole tick.
  EXPECT_NEAR(TKTimerRemaining(&timer), 10, 1);
  PLClockAdvanceMs(1000);
  EXPECT_EQ(TKTimerExpired(&timer), -1);
}

TEST_F(TickTimerTest, ChangesOnAFreshTimer) {
  TickTimer timer{};
  TKTimerStart(&timer, 100);
  uint32_t elapsed = 99;
  EXPECT_EQ(TKTimerChanges(&timer, &elapsed), 0x21);
  EXPECT_EQ(elapsed, 0u);
  EXPECT_EQ(TKTimerChanges(&timer, &elapsed), 0);
  PLClockAdvanceMs(100);
  EXPECT_EQ(TKTimerChanges(&timer, &elapsed), 0x41);
  EXPECT_EQ(elapsed, 1u);
  PLClockAdvanceMs(900);
  EXPECT_EQ(TKTimerChanges(&timer, nullptr), 0x43);
  EXPECT_EQ(timer.lastSeen, 10u);

  TickTimer late{};
  TKTimerStart(&late, 100);
  PLClockAdvanceMs(300);
  EXPECT_EQ(TKTimerChanges(&late, &elapsed), 0x01); // first call after a tenth has passed
  EXPECT_EQ(TKTimerChanges(nullptr, &elapsed), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(TickTimerTest, ChangesNameEveryUnitThatTurned) {
  struct Case {
    uint32_t seen, now;
    int32_t flags;
  } cases[] = {
      {5, 5, 0x00},           {5, 6, 0x41},           {9, 10, 0x43},        {15, 19, 0x41},
      {599, 600, 0x47},       {590, 610, 0x47},       {35999, 36000, 0x4F}, {863999, 864000, 0x5F},
      {864001, 864011, 0x43}, {600, 36000 * 2, 0x4F}, {20, 5, 0x43}, // a timer restarted under it
  };
  for (const Case &c : cases) {
    TickTimer timer{};
    TKTimerStart(&timer, 0);
    PLClockAdvanceMs(c.now * 100);
    timer.lastSeen = c.seen;
    uint32_t elapsed = 0;
    EXPECT_EQ(TKTimerChanges(&timer, &elapsed), c.flags) << c.seen << " -> " << c.now;
    EXPECT_EQ(elapsed, c.now);
    EXPECT_EQ(timer.lastSeen, c.now);
    PLClockSetMs(10000);
  }
}

} // namespace
