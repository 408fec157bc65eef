#include "toolkit/foundation/timers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"

namespace {

constexpr uint64_t kMHz = 1000000; // a fake counter at 1 MHz counts microseconds

// What fired, in order: (scan number, timer id).
struct Firing {
  int scan;
  uint16_t id;
  bool operator==(const Firing &) const = default;
};
std::vector<Firing> gFired;
int gScan = 0;

void Record(TimerRecord *timer, uintptr_t) { gFired.push_back({gScan, timer->id}); }

// Without its thread the service runs only through TMIdle, so every scan
// happens where the test makes it. Failing the thread start on purpose also
// shows that the service keeps its true intervals without the thread.
struct ThreadlessTimers : ::testing::Test {
  void SetUp() override { Start(kMHz); }
  void TearDown() override {
    TMShutdown();
    PLClockUseReal();
  }
  void Start(uint64_t frequency) {
    TMShutdown();
    PLClockSetCounter(1000, frequency);
    PLFailThreadStart(1, EAGAIN);
    ASSERT_EQ(TMInit(), NV3_ERR_THR_NO_RESOURCES);
    gFired.clear();
    gScan = 0;
  }
  void Scan(uint64_t counts) {
    PLClockAdvanceCounter(counts);
    ++gScan;
    TMIdle();
  }
};

// Intervals are armed in counter counts, whatever their size: a microsecond
// count past 32 bits must not wrap, nor may its product with a counter of
// nanosecond resolution overflow 64 bits.
TEST_F(ThreadlessTimers, IntervalsArmInCountsWithoutWrapping) {
  struct Case {
    const char *what;
    uint64_t frequency;
    int32_t interval;
    uint64_t counts;
  };
  const Case cases[] = {
      {"25 ms", kMHz, 25, 25000},
      {"0 ms", kMHz, 0, 0},
      {"-500 is 500 microseconds", kMHz, -500, 500},
      {"most negative", kMHz, INT32_MIN, 2147483648u},
      {"72 minutes", kMHz, 72 * 60 * 1000, 4320000000u},
      {"longest, at 1 GHz", 1000000000, INT32_MAX, 2147483647000000u},
      {"1.5 ms at 3 MHz", 3000000, -1500, 4500},
  };
  for (const Case &c : cases) {
    Start(c.frequency);
    TimerRecord timer{};
    ASSERT_EQ(TMAddTimer(&timer, 1, c.interval, Record, 0), NV3_OK);
    EXPECT_EQ(timer.remaining, c.counts) << c.what;
    TMRemoveTimer(&timer);
  }
}

// Each row: one timer, scans a fixed step apart; the scans on which it fires.
TEST_F(ThreadlessTimers, PeriodicTimersFireOnTheRightScans) {
  struct Case {
    const char *what;
    uint64_t frequency;
    int32_t interval;
    uint64_t step; // counts between scans
    int scans;
    std::vector<int> fires;
  };
  const uint64_t minute = 60 * kMHz;
  const uint64_t day = 86400ull * 1000000000;
  const Case cases[] = {
      // The overshoot is not carried: each period starts from a full 25 ms.
      {"25 ms scanned every 10 ms", kMHz, 25, 10000, 9, {3, 6, 9}},
      {"10 ms scanned every 10 ms", kMHz, 10, 10000, 3, {1, 2, 3}},
      {"500 microseconds scanned every 250", kMHz, -500, 250, 6, {2, 4, 6}},
      {"72 minutes scanned every minute", kMHz, 72 * 60 * 1000, minute, 73, {72}},
      {"24.8 days at 1 GHz scanned daily", 1000000000, INT32_MAX, day, 26, {25}},
  };
  for (const Case &c : cases) {
    Start(c.frequency);
    TimerRecord timer{};
    TMAddTimer(&timer, 7, c.interval, Record, 0);
    for (int i = 0; i < c.scans; ++i)
      Scan(c.step);
    std::vector<int> fires;
    for (const Firing &f : gFired)
      fires.push_back(f.scan);
    EXPECT_EQ(fires, c.fires) << c.what;
    TMRemoveTimer(&timer);
  }
}

TEST_F(ThreadlessTimers, TimersFireInOrderOfDueTime) {
  TimerRecord a{}, b{}, c{};
  // Added in another order than they come due.
  TMAddTimer(&c, 'c', 4, Record, 0);
  TMAddTimer(&a, 'a', 1, Record, 0);
  TMAddTimer(&b, 'b', 3, Record, 0);
  for (int i = 0; i < 4; ++i)
    Scan(1000);
  // Within one scan, list order: c before a at 4 ms, a before b at 3 ms.
  const std::vector<Firing> expected = {{1, 'a'}, {2, 'a'}, {3, 'a'}, {3, 'b'}, {4, 'c'}, {4, 'a'}};
  EXPECT_EQ(gFired, expected);
  TMRemoveTimer(&a);
  TMRemoveTimer(&b);
  TMRemoveTimer(&c);
}

// A callback may remove timers, its own or one the running scan has yet to
// visit, and may free its own timer: none of them fires afterwards, and the
// scan touches no freed timer (the sanitizer build would see it).
TimerRecord *gLater = nullptr;
void RemoveLaterAndFreeSelf(TimerRecord *self, uintptr_t) {
  gFired.push_back({gScan, self->id});
  TMRemoveTimer(gLater);
  TMRemoveTimer(self);
  delete self;
}

TEST_F(ThreadlessTimers, CallbacksRemoveTimersOfTheRunningScan) {
  auto *first = new TimerRecord{};
  TimerRecord later{}, other{};
  gLater = &later;
  TMAddTimer(first, 'f', 10, RemoveLaterAndFreeSelf, 0);
  TMAddTimer(&later, 'l', 10, Record, 0);
  TMAddTimer(&other, 'o', 10, Record, 0);
  Scan(10000);
  Scan(10000);
  const std::vector<Firing> expected = {{1, 'f'}, {1, 'o'}, {2, 'o'}};
  EXPECT_EQ(gFired, expected);
  TMRemoveTimer(&other);
}

// A callback that adds a timer: the new one waits a full interval.
TimerRecord gAdded{};
void AddAnother(TimerRecord *self, uintptr_t) {
  gFired.push_back({gScan, self->id});
  TMRemoveTimer(self);
  TMAddTimer(&gAdded, 'n', 10, Record, 0);
}

TEST_F(ThreadlessTimers, CallbacksAddTimers) {
  TimerRecord adder{};
  TMAddTimer(&adder, 'a', 10, AddAnother, 0);
  Scan(10000);
  Scan(10000);
  const std::vector<Firing> expected = {{1, 'a'}, {2, 'n'}};
  EXPECT_EQ(gFired, expected);
  TMRemoveTimer(&gAdded);
}

TEST_F(ThreadlessTimers, ScansStopAfterShutdownAndAFreshStartDropsOldTimers) {
  TimerRecord timer{};
  TMAddTimer(&timer, 't', 10, Record, 0);
  TMShutdown();
  Scan(10000);
  EXPECT_TRUE(gFired.empty());
  PLFailThreadStart(1, EAGAIN);
  TMInit();
  Scan(10000);
  EXPECT_TRUE(gFired.empty()); // the list began empty again
}

TEST(TimerThreadStart, FailuresMapToThreadPackageCodes) {
  struct Case {
    int32_t error;
    ErrorCode code;
  };
  const Case cases[] = {
      {EAGAIN, ERRMakeCode(ERR_PKG_THREAD, 1)},
      {EINVAL, ERRMakeCode(ERR_PKG_THREAD, 2)},
      {EPERM, -EPERM},
  };
  for (const Case &c : cases) {
    TMShutdown();
    PLFailThreadStart(1, c.error);
    EXPECT_EQ(TMInit(), c.code) << c.error;
    EXPECT_EQ(TMInit(), NV3_OK) << "a started service does nothing";
  }
  TMShutdown();
}

// The real thread ----------------------------------------------------------

// The ids of the process's threads.
std::set<std::string> Threads() {
  std::set<std::string> ids;
  for (auto &entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(entry.path().filename().string());
  return ids;
}

// The threads listed now that were not listed in `before`. A joined thread
// may stay listed for a moment after its join has returned, and one an
// earlier test joined may be in `before` and then go: the checks count new
// threads only, and wait (WaitFor) for the list to settle.
size_t NewThreads(const std::set<std::string> &before) {
  size_t n = 0;
  for (const std::string &id : Threads())
    n += before.count(id) == 0 ? 1 : 0;
  return n;
}

std::atomic<int> gThreadFirings{0};
std::atomic<bool> gOnOtherThread{false};
std::thread::id gTestThread;
void CountFiring(TimerRecord *, uintptr_t) {
  ++gThreadFirings;
  if (std::this_thread::get_id() != gTestThread) gOnOtherThread = true;
}

// Waits (a few seconds at most) for `done`.
template <typename F> bool WaitFor(F done) {
  for (int i = 0; i < 3000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

TEST(TimerThread, RunsTimersByItselfAndEndsWhenStopped) {
  TMShutdown();
  const std::set<std::string> before = Threads();
  gTestThread = std::this_thread::get_id();
  gThreadFirings = 0;
  gOnOtherThread = false;
  PLClockSetCounter(0, kMHz);
  TimerRecord timer{};
  ASSERT_EQ(TMInit(), NV3_OK);
  EXPECT_TRUE(WaitFor([&] { return NewThreads(before) == 1; }));
  TMAddTimer(&timer, 1, 10, CountFiring, 0);
  PLClockAdvanceCounter(10000);
  EXPECT_TRUE(WaitFor([] { return gThreadFirings.load() > 0; }));
  EXPECT_TRUE(gOnOtherThread.load());

  TMShutdown();
  EXPECT_TRUE(WaitFor([&] { return NewThreads(before) == 0; }));
  // Restartable: a new thread serves the next timer.
  gThreadFirings = 0;
  TMAddTimer(&timer, 1, 10, CountFiring, 0);
  EXPECT_TRUE(WaitFor([&] { return NewThreads(before) == 1; }));
  PLClockAdvanceCounter(10000);
  EXPECT_TRUE(WaitFor([] { return gThreadFirings.load() > 0; }));
  TMShutdown();
  EXPECT_TRUE(WaitFor([&] { return NewThreads(before) == 0; }));
  PLClockUseReal();
}

// A callback that shuts the service down cannot wait for the thread it runs
// on; the thread then idles until a shutdown from outside ends it.
void ShutDownFromCallback(TimerRecord *timer, uintptr_t) {
  TMRemoveTimer(timer);
  TMShutdown();
  ++gThreadFirings;
}

TEST(TimerThread, ShutdownFromACallbackLeavesTheStopToTheOutside) {
  TMShutdown();
  const std::set<std::string> before = Threads();
  gThreadFirings = 0;
  PLClockSetCounter(0, kMHz);
  TimerRecord timer{};
  TMAddTimer(&timer, 1, 10, ShutDownFromCallback, 0);
  PLClockAdvanceCounter(10000);
  EXPECT_TRUE(WaitFor([] { return gThreadFirings.load() > 0; }));
  EXPECT_TRUE(WaitFor([&] { return NewThreads(before) == 1; }));
  TMShutdown();
  EXPECT_TRUE(WaitFor([&] { return NewThreads(before) == 0; }));
  PLClockUseReal();
}

// A shutdown from outside may meet a callback that starts the service again
// (any callback that adds or removes a timer does) while the shutdown waits
// for the timer lock. Once the shutdown has returned the service is stopped
// all the same: scans do nothing, and no thread serves the timers.
std::atomic<bool> gReviveOnce{false};
std::atomic<bool> gReviving{false};
void ReviveDuringShutdown(TimerRecord *, uintptr_t) {
  ++gThreadFirings;
  if (!gReviveOnce.exchange(false)) return;
  gReviving = true;
  // Long enough for the shutdown to be under way and waiting for the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  TimerRecord other{};
  TMRemoveTimer(&other);
}

TEST(TimerThread, ACallbackThatRestartsTheServiceCannotUndoAShutdown) {
  TMShutdown();
  const std::set<std::string> before = Threads();
  gThreadFirings = 0;
  gReviving = false;
  gReviveOnce = true;
  PLClockSetCounter(0, kMHz);
  TimerRecord timer{};
  TMAddTimer(&timer, 1, 10, ReviveDuringShutdown, 0);
  PLClockAdvanceCounter(10000);
  ASSERT_TRUE(WaitFor([] { return gReviving.load(); }));
  TMShutdown();
  EXPECT_TRUE(WaitFor([&] { return NewThreads(before) == 0; }));
  const int fired = gThreadFirings.load();
  PLClockAdvanceCounter(10000);
  TMIdle();
  EXPECT_EQ(gThreadFirings.load(), fired) << "a scan ran after the shutdown";
  TMShutdown();
  PLClockUseReal();
}

} // namespace
