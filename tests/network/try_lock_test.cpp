// Try-locks through the looked-up system call, and try-flags shared by threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "client/network/try_lock.h"
#include "platform/modules.h"
#include "platform/system_info.h"

namespace {

class TryLockTest : public testing::Test {
protected:
  void SetUp() override { cs = PLCriticalSectionNew(); }
  // TLTerm runs before the section is disposed and before the fake module state is reset, so the
  // library TLInit loaded is let go while that state still counts it.
  void TearDown() override {
    TLTerm();
    PLCriticalSectionDispose(cs);
    PLSetVersionAnswer(nullptr);
    PLModulesReset();
  }
  // Runs TLTryEnter on another thread, where a held section is busy.
  int32_t TryFromAnotherThread() {
    int32_t result = -99;
    std::thread([&] {
      result = TLTryEnter(cs);
      if (result == 0) PLCriticalSectionLeave(cs);
    }).join();
    return result;
  }
  PLCriticalSection *cs = nullptr;
};

void SetVersion(uint32_t platform, uint32_t major, uint32_t minor) {
  PLVersionAnswer answer{platform, major, minor, 1000, true, true};
  PLSetVersionAnswer(&answer);
}

// Every NT version listed, from 4.0 to 6.2, gets a working try-enter after TLInit.
TEST_F(TryLockTest, EntersAFreeSectionAndReportsABusyOne) {
  struct Version {
    uint32_t platform, major, minor;
  } versions[] = {{PL_PLATFORM_NT, 4, 0}, {PL_PLATFORM_NT, 5, 0}, {PL_PLATFORM_NT, 5, 1}, {PL_PLATFORM_NT, 6, 2}};
  for (const Version &v : versions) {
    SCOPED_TRACE(testing::Message() << v.major << "." << v.minor);
    SetVersion(v.platform, v.major, v.minor);
    ASSERT_EQ(TLInit(), 0);
    ASSERT_EQ(TLTryEnter(cs), 0);
    EXPECT_NE(TryFromAnotherThread(), 0);
    PLCriticalSectionLeave(cs);
    EXPECT_EQ(TryFromAnotherThread(), 0);

    // TLProbe enters and leaves at once: it answers 0 for a free section or for its owner, and
    // non-zero on any other thread while the section is held.
    EXPECT_EQ(TLProbe(cs), 0); // free, and left free again
    EXPECT_EQ(TryFromAnotherThread(), 0);
    PLCriticalSectionEnter(cs);
    EXPECT_EQ(TLProbe(cs), 0); // the owner may enter again
    std::thread([&] { EXPECT_NE(TLProbe(cs), 0); }).join();
    PLCriticalSectionLeave(cs);
    EXPECT_EQ(TLTerm(), 0);
  }
}

// On the 9x platform TLInit succeeds without loading anything, and every try answers busy, even on
// a free section.
TEST_F(TryLockTest, WithoutTheCallEveryTryIsBusy) {
  SetVersion(PL_PLATFORM_WINDOWS_9X, 4, 10);
  const int32_t loads = PLModuleLoads();
  EXPECT_EQ(TLInit(), 0);
  EXPECT_EQ(PLModuleLoads(), loads); // nothing looked up
  EXPECT_NE(TLTryEnter(cs), 0);
  EXPECT_NE(TLProbe(cs), 0);
  EXPECT_EQ(TryFromAnotherThread() != 0, true);

  SetVersion(PL_PLATFORM_NT, 5, 0);
  EXPECT_NE(TLTryEnter(nullptr), 0);
}

// A hidden library gives -3 and a hidden procedure -2; neither failure changes the load count, and
// tries stay busy.
TEST_F(TryLockTest, LookUpFailuresLeaveNothingLoaded) {
  SetVersion(PL_PLATFORM_NT, 5, 0);
  const int32_t loads = PLModuleLoads();
  PLHideLibrary("kernel32", true);
  EXPECT_EQ(TLInit(), -3);
  PLHideLibrary("kernel32", false);
  PLHideProcedure("kernel32", "TryEnterCriticalSection", true);
  EXPECT_EQ(TLInit(), -2);
  EXPECT_EQ(PLModuleLoads(), loads);
  EXPECT_NE(TLTryEnter(cs), 0);

  PLHideProcedure("kernel32", "TryEnterCriticalSection", false);
  ASSERT_EQ(TLInit(), 0);
  // Two successful set-ups raise the load count by one, not two, and TLTerm brings it back to the
  // start.
  ASSERT_EQ(TLInit(), 0); // a second set-up lets go of the first
  EXPECT_EQ(PLModuleLoads(), loads + 1);
  TLTerm();
  EXPECT_EQ(PLModuleLoads(), loads);
}

// TLFlagInit sets the word to -1 for free; the first try returns 1 and leaves 0, and later tries
// return NV3_ERR_GEN_TAKEN until TLFlagReset frees it.
TEST(TryFlag, TakenOnceUntilReset) {
  TLFlag flag = 12345;
  ASSERT_EQ(TLFlagInit(&flag), 0);
  EXPECT_EQ(flag, -1);
  EXPECT_EQ(TLTryAcquire(&flag), 1);
  EXPECT_EQ(TLTryAcquire(&flag), NV3_ERR_GEN_TAKEN);
  EXPECT_EQ(TLTryAcquire(&flag), NV3_ERR_GEN_TAKEN);
  EXPECT_EQ(flag, 0); // refused tries leave the word as it was
  ASSERT_EQ(TLFlagReset(&flag), 0);
  EXPECT_EQ(TLTryAcquire(&flag), 1);
  EXPECT_EQ(TLTryAcquire(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(TLFlagInit(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Eight threads make 100 tries each, 800 in all, so exactly one success and 799 refusals are
// expected; twenty rounds vary the interleaving.
TEST(TryFlag, OneThreadOfManyTakesIt) {
  for (int round = 0; round < 20; ++round) {
    TLFlag flag;
    TLFlagInit(&flag);
    std::atomic<int> taken{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        for (int j = 0; j < 100; ++j)
          (TLTryAcquire(&flag) == 1 ? taken : refused)++;
      });
    for (auto &t : threads)
      t.join();
    EXPECT_EQ(taken.load(), 1);
    EXPECT_EQ(refused.load(), 799);
    EXPECT_EQ(flag, 0);
  }
}

} // namespace
