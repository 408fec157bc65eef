/*
 * Checks the thread and event layer: a started routine runs on its argument and the join hands
 * back its 32-bit result, an armed failure makes only the chosen start fail with the given error
 * and run nothing, and an auto-reset event lets one wait through for each set.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

namespace {

// Returns the counter's new value, so the join's result and the counter can be checked together:
// 41 becomes 42.
uint32_t AddOne(void *argument) {
  auto *value = static_cast<std::atomic<int> *>(argument);
  return uint32_t(++*value);
}

TEST(Thread, RunsItsRoutineAndJoinGivesItsResult) {
  std::atomic<int> value{41};
  PLThread *thread = nullptr;
  ASSERT_EQ(PLThreadStart(AddOne, &value, &thread), 0);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(PLThreadJoin(thread), 42u);
  EXPECT_EQ(value.load(), 42);
}

TEST(Thread, InjectedFailureHitsTheNthStartOnly) {
  std::atomic<int> value{0};
  PLThread *thread = nullptr;
  // Arms the second start from here to fail with EAGAIN; the first one still succeeds.
  PLFailThreadStart(2, EAGAIN);
  ASSERT_EQ(PLThreadStart(AddOne, &value, &thread), 0);
  PLThreadJoin(thread);
  EXPECT_EQ(PLThreadStart(AddOne, &value, &thread), EAGAIN);
  EXPECT_EQ(thread, nullptr);
  ASSERT_EQ(PLThreadStart(AddOne, &value, &thread), 0);
  PLThreadJoin(thread);
  EXPECT_EQ(value.load(), 2); // the failed start ran nothing

  PLFailThreadStart(1, EINVAL);
  PLFailThreadStart(0, 0); // cancelled
  ASSERT_EQ(PLThreadStart(AddOne, &value, &thread), 0);
  PLThreadJoin(thread);
}

uint32_t WaitForEvent(void *argument) { return PLEventWait(static_cast<PLEvent *>(argument), 5000) ? 1 : 0; }

TEST(Event, AutoResetWakesOneWaitAndTimesOutOtherwise) {
  PLEvent *event = PLEventNew();
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(PLEventWait(event, 1)); // not set: time-out
  PLEventSet(event);
  EXPECT_TRUE(PLEventWait(event, 1));
  EXPECT_FALSE(PLEventWait(event, 1)); // the wait cleared it

  PLThread *waiter = nullptr;
  ASSERT_EQ(PLThreadStart(WaitForEvent, event, &waiter), 0);
  PLEventSet(event);
  EXPECT_EQ(PLThreadJoin(waiter), 1u);
  PLEventDispose(event);
}

} // namespace
