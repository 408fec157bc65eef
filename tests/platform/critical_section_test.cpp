/*
 * Checks that the critical section is recursive: its owner may enter again, while another thread's
 * TryEnter fails until every Enter is matched by a Leave.
 */
#include "platform/critical_section.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CriticalSection, OwnerReentersOthersWaitUntilFullyLeft) {
  PLCriticalSection *cs = PLCriticalSectionNew();
  ASSERT_NE(cs, nullptr);
  PLCriticalSectionEnter(cs);
  EXPECT_TRUE(PLCriticalSectionTryEnter(cs)); // same thread: recursive

  auto otherCanEnter = [cs] {
    bool entered = false;
    // A fresh thread tries to enter, and leaves at once if it got in, so the hold count stays as
    // it was.
    std::thread t([&] {
      entered = PLCriticalSectionTryEnter(cs);
      if (entered) PLCriticalSectionLeave(cs);
    });
    t.join();
    return entered;
  };
  EXPECT_FALSE(otherCanEnter());
  PLCriticalSectionLeave(cs);
  EXPECT_FALSE(otherCanEnter()); // still held once
  PLCriticalSectionLeave(cs);
  EXPECT_TRUE(otherCanEnter());
  PLCriticalSectionDispose(cs);
}

} // namespace
