#include "toolkit/foundation/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"

namespace {

TEST(Tick, CountsSixtiethsFromTheMillisecondClock) {
  struct Case {
    uint32_t ms, tick;
  };
  const Case cases[] = {
      {0, 0}, {19, 0}, {20, 1}, {1000, 60}, {1016, 60}, {60000, 3600}, {UINT32_MAX, EVT_TICK_PERIOD - 1},
  };
  for (const Case &c : cases) {
    PLClockSetMs(c.ms);
    EXPECT_EQ(EVTTickCount(), c.tick) << c.ms;
  }
  PLClockUseReal();
}

// Timed events ---------------------------------------------------------------

// What ran, by kind, in order.
std::string gRan;
void Note(EventRecord *event) { gRan += char(event->kind); }

struct Events : ::testing::Test {
  QueueHeader queue{};
  void SetUp() override {
    PLClockSetMs(0);
    QUEInit(&queue, 0);
    gRan.clear();
  }
  void TearDown() override {
    while (auto *event = static_cast<EventRecord *>(QUEPopHead(&queue)))
      if ((event->flags & EVT_OWNED) != 0) MMDisposePtr(event);
    PLClockUseReal();
  }
  EventRecord *Post(char kind, uint32_t interval, bool oneShot, EVTHandler handler = Note) {
    return EVTPostEvent(&queue, nullptr, uint32_t(kind), EVT_MODE_HANDLER, interval, oneShot,
                        reinterpret_cast<uintptr_t>(handler), 0, 0);
  }
  std::string RunAt(uint32_t ms) {
    PLClockSetMs(ms);
    gRan.clear();
    EVTDispatchEvents(&queue, Note, 0);
    return gRan;
  }
};

TEST_F(Events, PeriodicEventsRunWhenDueAndModesChooseTheCall) {
  Post('a', 0, false);  // due at once, every pass
  Post('s', 60, false); // once a second at most
  EventRecord plain{};
  EVTPostEvent(&queue, &plain, 'd', 3, 0, false, 0, 0, 0);              // the default handler
  EVTPostEvent(&queue, nullptr, 'n', EVT_MODE_NONE, 0, false, 0, 0, 0); // no call
  EXPECT_EQ(plain.flags, 0);
  EXPECT_EQ(RunAt(0), "ad");
  EXPECT_EQ(RunAt(990), "ad");
  EXPECT_EQ(RunAt(1000), "asd");
  EXPECT_EQ(RunAt(1990), "ad");
  EXPECT_EQ(RunAt(2000), "asd");
  EXPECT_EQ(EVTFindEvent(&queue, 'd'), &plain);
  EXPECT_EQ(EVTFindEvent(&queue, 'x'), nullptr);
  EXPECT_EQ(EVTRemoveEvent(&queue, &plain), NV3_OK);
  EXPECT_EQ(EVTRemoveEvent(&queue, &plain), NV3_ERR_GEN_NO_FIELD);
}

TEST_F(Events, OneShotEventsRunOnceAndOwnedOnesAreFreed) {
  EventRecord mine{};
  EVTPostEvent(&queue, &mine, 'm', EVT_MODE_HANDLER, 0, true, reinterpret_cast<uintptr_t>(Note), 0, 0);
  Post('o', 0, true); // owned: the sanitizer build reports it if it is not freed
  Post('p', 0, false);
  EXPECT_EQ(mine.flags, EVT_ONE_SHOT);
  EXPECT_EQ(RunAt(0), "mop");
  EXPECT_EQ(RunAt(10), "p");
  EXPECT_EQ(queue.count, 1);
  EXPECT_EQ(mine.kind, uint32_t('m')); // a caller's event is only unlinked
}

// Handlers that take 10 ms each: with a budget of 1 Tick the pass stops once
// the Tick is past, and the rest run on the next pass.
void Slow(EventRecord *event) {
  Note(event);
  PLClockAdvanceMs(10);
}

TEST_F(Events, ABudgetEndsThePassAndTheRestWaitForTheNext) {
  for (char kind : std::string("abcde"))
    Post(kind, 0, true, Slow);
  EVTDispatchEvents(&queue, nullptr, 1);
  EXPECT_EQ(gRan, "abcd"); // before 'e' the clock reads Tick 2
  gRan.clear();
  EVTDispatchEvents(&queue, nullptr, 1);
  EXPECT_EQ(gRan, "e");
}

// Due times hold across the wrap of the millisecond clock (and so of the
// Tick): each row posts a periodic event of `interval` Ticks at `postMs` and
// dispatches at `runMs`.
TEST_F(Events, DueTimesSurviveTheClockWrap) {
  struct Case {
    const char *what;
    uint32_t postMs, runMs, interval;
    bool runs;
  };
  const Case cases[] = {
      {"a second later, across the wrap", UINT32_MAX - 499, 500, 60, true},
      {"half a second later, across the wrap", UINT32_MAX - 249, 250, 60, false},
      {"at the last Tick, due at once", UINT32_MAX, UINT32_MAX, 0, true},
      {"a second later, no wrap", 5000, 6000, 60, true},
      {"just short, no wrap", 5000, 5980, 60, false},
  };
  for (const Case &c : cases) {
    PLClockSetMs(c.postMs);
    Post('w', c.interval, true);
    EXPECT_EQ(RunAt(c.runMs), c.runs ? "w" : "") << c.what;
    TearDown();
  }
}

// A handler that dispatches again (as a modal loop would) and then tries to
// remove the outer walk's next event: the inner dispatch has ended, but the
// outer one still runs, so the removal must still be refused.
QueueHeader *gQueue = nullptr;
EventRecord *gNext = nullptr;
ErrorCode gRemoveResult = 0;
void DispatchThenRemove(EventRecord *event) {
  Note(event);
  QueueHeader other;
  QUEInit(&other, 0);
  EVTDispatchEvents(&other, nullptr, 0);
  gRemoveResult = EVTRemoveEvent(gQueue, gNext);
}

TEST_F(Events, RemovalStaysRefusedUntilTheOutermostDispatchEnds) {
  gQueue = &queue;
  Post('a', 0, true, DispatchThenRemove);
  gNext = Post('b', 0, true);
  EXPECT_EQ(RunAt(0), "ab");
  EXPECT_EQ(gRemoveResult, NV3_ERR_GEN_BUSY);
  EXPECT_EQ(queue.count, 0);
}

// A nested dispatch of the same queue runs the outer walk's next event, a
// one-shot owned one. It must not free it while the outer walk holds it (the
// sanitizer build sees such a use after free); the outer walk unlinks it.
void DispatchSameQueue(EventRecord *event) {
  Note(event);
  EVTDispatchEvents(gQueue, Note, 0);
}

TEST_F(Events, NestedDispatchLeavesFinishedEventsToTheOuterWalk) {
  gQueue = &queue;
  Post('a', 0, false, DispatchSameQueue);
  Post('b', 0, true);
  Post('c', 0, false);
  EXPECT_EQ(RunAt(0), "abcc"); // 'a' is running, so the inner pass skips it
  EXPECT_EQ(queue.count, 2);
  EXPECT_EQ(EVTFindEvent(&queue, 'b'), nullptr);
  EXPECT_EQ(RunAt(1000), "acc");
}

// Deferred calls -------------------------------------------------------------

struct CallLog {
  int runs = 0;
  EventCallRecord *record = nullptr;
  uint8_t arguments[EVT_MAX_ARGUMENTS] = {};
};
CallLog gCalls;

void Called(EventCallRecord *record, void *arguments) {
  ++gCalls.runs;
  gCalls.record = record;
  if (arguments != nullptr) std::memcpy(gCalls.arguments, arguments, 8);
}

// Timers run through TMIdle only (the thread start fails on purpose), on a
// fake counter of 1 MHz, so each call runs where the test scans.
struct DeferredCalls : ::testing::Test {
  EventQueue queue{};
  void SetUp() override {
    TMShutdown();
    PLClockSetCounter(0, 1000000);
    PLFailThreadStart(1, EAGAIN);
    TMInit();
    gCalls = CallLog{};
    ASSERT_EQ(EVTInitQueue(&queue, 2, 8), NV3_OK);
  }
  void TearDown() override {
    EVTDisposeQueue(&queue);
    TMShutdown();
    PLClockUseReal();
  }
  void ScanAfterMs(uint32_t ms) {
    PLClockAdvanceCounter(uint64_t(ms) * 1000);
    TMIdle();
  }
};

TEST_F(DeferredCalls, RunOnceAfterTheDelayWithACopyOfTheArguments) {
  uint8_t arguments[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(EVTCallLater(&queue, nullptr, Called, 30, EVT_CALL_LATER, arguments, 8), 1);
  arguments[0] = 99; // the call has its own copy
  EXPECT_EQ(EVTPendingCount(&queue), 1);
  EXPECT_EQ(QUEPoolFreeCount(&queue.pool), 1);
  ScanAfterMs(10);
  ScanAfterMs(10);
  EXPECT_EQ(gCalls.runs, 0);
  ASSERT_NE(queue.pending.head, nullptr);
  EXPECT_EQ(EVTIsCallDone(reinterpret_cast<EventCallRecord *>(queue.pending.head)), 0);
  ScanAfterMs(10);
  EXPECT_EQ(gCalls.runs, 1);
  EXPECT_EQ(gCalls.arguments[0], 1);
  EXPECT_EQ(gCalls.arguments[7], 8);
  ScanAfterMs(30);
  ScanAfterMs(30);
  EXPECT_EQ(gCalls.runs, 1); // its timer does not repeat the call
  EXPECT_EQ(EVTPendingCount(&queue), 0);
  EXPECT_EQ(QUEPoolFreeCount(&queue.pool), 2);
}

TEST_F(DeferredCalls, ImmediateModesCallAtOnce) {
  uint8_t arguments[8] = {7};
  // No mode bit: the caller's own pointer, no record involved.
  EXPECT_EQ(EVTCallLater(&queue, nullptr, Called, 0, 0, arguments, 8), 0);
  EXPECT_EQ(gCalls.record, nullptr);
  // A recorded mode: a pool record with a copy, released after the call.
  EXPECT_EQ(EVTCallLater(&queue, nullptr, Called, 0, EVT_CALL_RECORDED | EVT_CALL_RECORDED_ALT, arguments, 8), 1);
  EXPECT_EQ(gCalls.runs, 2);
  ASSERT_NE(gCalls.record, nullptr);
  EXPECT_EQ(gCalls.record->flags & EVT_CALL_MODE_BITS, EVT_CALL_RECORDED); // bit 30 clears bit 29
  EXPECT_EQ(gCalls.arguments[0], 7);
  EXPECT_EQ(QUEPoolFreeCount(&queue.pool), 2);
  EXPECT_EQ(EVTPendingCount(&queue), 0);
}

// Refused calls call nothing and keep every pool record. The queue's records
// hold 8 argument bytes: a longer copy would run past the record.
TEST_F(DeferredCalls, RefusedCallsCallNothingAndKeepThePool) {
  uint8_t arguments[40] = {};
  EventCallRecord own{};
  EVTInitCallRecord(&queue, &own);
  struct Case {
    const char *what;
    EventCallRecord *record;
    EVTCallback callback;
    uint32_t mode;
    int32_t size;
    ErrorCode code;
  };
  const Case cases[] = {
      {"33 bytes", nullptr, Called, 0, 33, NV3_ERR_GEN_TOO_LONG},
      {"33 bytes, deferred", &own, Called, EVT_CALL_LATER, 33, NV3_ERR_GEN_TOO_LONG},
      {"negative size", nullptr, Called, EVT_CALL_LATER, -1, NV3_ERR_GEN_BAD_ARGUMENT},
      {"no callback", nullptr, nullptr, EVT_CALL_LATER, 0, NV3_ERR_GEN_BAD_ARGUMENT},
      {"past a pool record's argument area", nullptr, Called, EVT_CALL_LATER, 9, NV3_ERR_GEN_TOO_LONG},
      {"past it, at once", nullptr, Called, EVT_CALL_RECORDED, 32, NV3_ERR_GEN_TOO_LONG},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(EVTCallLater(&queue, c.record, c.callback, 10, c.mode, arguments, c.size), c.code) << c.what;
    EXPECT_EQ(QUEPoolFreeCount(&queue.pool), 2) << c.what;
  }
  ScanAfterMs(20);
  EXPECT_EQ(gCalls.runs, 0);
  EXPECT_EQ(EVTPendingCount(&queue), 0);

  // A caller's own record holds the full 32 bytes.
  EXPECT_EQ(EVTCallLater(&queue, &own, Called, 0, EVT_CALL_RECORDED, arguments, 32), 1);
  EXPECT_EQ(gCalls.runs, 1);
  // With both pool records waiting there is none left.
  EVTCallLater(&queue, nullptr, Called, 10, EVT_CALL_LATER, arguments, 8);
  EVTCallLater(&queue, nullptr, Called, 10, EVT_CALL_LATER, arguments, 8);
  EXPECT_EQ(EVTCallLater(&queue, nullptr, Called, 10, EVT_CALL_LATER, arguments, 8), NV3_ERR_GEN_NONE_FREE);
}

TEST_F(DeferredCalls, CancelledCallsNeverRunAndTheirRecordsComeBack) {
  EventCallRecord own{};
  EVTInitCallRecord(&queue, &own);
  EXPECT_EQ(EVTCallLater(&queue, &own, Called, 20, EVT_CALL_LATER, nullptr, 0), 1);
  EXPECT_EQ(EVTCallLater(&queue, nullptr, Called, 20, EVT_CALL_LATER, nullptr, 0), 1);
  EXPECT_EQ(EVTCallLater(&queue, nullptr, Called, 20, EVT_CALL_LATER, nullptr, 0), 1);
  EXPECT_EQ(EVTPendingCount(&queue), 3);
  ScanAfterMs(10);

  EXPECT_EQ(EVTCancelCall(&queue, &own), 1); // the state it had: waiting
  EXPECT_EQ(EVTIsCallDone(&own), 1);
  EXPECT_NE(own.flags & EVT_CALL_CANCELLED, 0u);
  EXPECT_EQ(EVTCancelCall(&queue, &own), NV3_ERR_GEN_NOT_SET_UP); // no longer pending
  EXPECT_EQ(EVTCancelAllCalls(&queue), 0);
  EXPECT_EQ(EVTPendingCount(&queue), 0);
  EXPECT_EQ(QUEPoolFreeCount(&queue.pool), 2);
  ScanAfterMs(20);
  ScanAfterMs(20);
  EXPECT_EQ(gCalls.runs, 0);
}

// Disposing of a queue with calls still waiting cancels them first, so no
// timer fires into the freed pool afterwards (the sanitizer build sees it).
TEST_F(DeferredCalls, DisposingCancelsWaitingCalls) {
  EVTCallLater(&queue, nullptr, Called, 10, EVT_CALL_LATER, nullptr, 0);
  EXPECT_EQ(EVTDisposeQueue(&queue), NV3_OK);
  EXPECT_EQ(EVTDisposeQueue(&queue), NV3_ERR_GEN_NOT_SET_UP);
  ScanAfterMs(20);
  EXPECT_EQ(gCalls.runs, 0);
  EXPECT_EQ(EVTNewCallRecord(&queue), nullptr);
  ASSERT_EQ(EVTInitQueue(&queue, 1, 8), NV3_OK); // for TearDown
}

// A cancel that meets a call while it is being deferred: the deferring
// thread waits for the timer lock (held here by a timer callback) with the
// call already visible, and the callback cancels every pending call. The
// record may come home only if no timer of it is left behind on the timer
// list, where a later scan would walk the record after it was taken again or
// freed with its pool.
struct CancelDuringDeferral {
  EventQueue *queue = nullptr;
  std::thread deferring;
  std::atomic<int> deferred{0};
};
CancelDuringDeferral gRace;

void CancelWhileDeferring(TimerRecord *timer, uintptr_t) {
  TMRemoveTimer(timer);
  gRace.deferring = std::thread(
      [] { gRace.deferred = EVTCallLater(gRace.queue, nullptr, Called, 60000, EVT_CALL_LATER, nullptr, 0); });
  // Until the call shows as pending and armed, or long enough for the thread
  // to be stuck on the timer lock wherever it waits for it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    QUELock();
    auto *record = static_cast<EventCallRecord *>(gRace.queue->pending.head);
    const bool armed = record != nullptr && std::atomic_ref<int32_t>(record->armed).load() != 0;
    QUEUnlock();
    if (armed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EVTCancelAllCalls(gRace.queue);
}

TEST_F(DeferredCalls, ACancelDuringTheDeferralLeavesNoTimerBehind) {
  gRace.queue = &queue;
  TimerRecord blocker{};
  TMAddTimer(&blocker, 0, 0, CancelWhileDeferring, 0);
  TMIdle();
  gRace.deferring.join();
  ASSERT_EQ(gRace.deferred.load(), 1);

  // Whatever the cancel decided, the call's record is either pending with its
  // timer or home without it.
  TimerRecord sentinel{};
  TMAddTimer(&sentinel, 0, 1000000, nullptr, 0);
  const bool stillPending = queue.pending.head != nullptr;
  EXPECT_EQ(QUEPoolFreeCount(&queue.pool), stillPending ? 1 : 2);
  bool timerLeftBehind = false;
  for (uint32_t i = 0; i < queue.pool.count; ++i) {
    auto *record = reinterpret_cast<EventCallRecord *>(static_cast<uint8_t *>(queue.pool.block) + i * queue.pool.size);
    if (record == queue.pending.head) continue;
    // A free record: its timer must not be linked in front of the sentinel.
    if (record->timer.link == &sentinel) {
      timerLeftBehind = true;
      TMRemoveTimer(&record->timer); // so that no later scan walks it
    }
  }
  TMRemoveTimer(&sentinel);
  ASSERT_FALSE(timerLeftBehind) << "a cancelled record came home with its timer still on the list";

  ScanAfterMs(60000);
  ScanAfterMs(60000);
  EXPECT_EQ(gCalls.runs, stillPending ? 1 : 0);
  EXPECT_EQ(EVTPendingCount(&queue), 0);
  EXPECT_EQ(QUEPoolFreeCount(&queue.pool), 2);
}

TEST_F(DeferredCalls, SharedQueuesTakeTheOtherQueuesRecords) {
  EventQueue shared{};
  ASSERT_EQ(EVTInitQueueShared(&shared, &queue), NV3_OK);
  EventCallRecord *record = EVTNewCallRecord(&shared);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->owner, &shared);
  EXPECT_EQ(QUEPoolOwns(&queue.pool, record), NV3_OK);
  EXPECT_EQ(EVTCallLater(&shared, record, Called, 10, EVT_CALL_LATER, nullptr, 0), 1);
  EXPECT_EQ(EVTPendingCount(&shared), 1);
  EXPECT_EQ(EVTPendingCount(&queue), 0);
  ScanAfterMs(10);
  EXPECT_EQ(gCalls.runs, 1);
  EXPECT_EQ(QUEPoolFreeCount(&queue.pool), 2); // released to the owning pool
  EXPECT_EQ(EVTDisposeQueue(&shared), NV3_OK);
}

TEST(EventQueueInit, RefusalsLeaveTheQueueNotSetUp) {
  EventQueue queue;
  EXPECT_EQ(EVTInitQueue(&queue, 4, -1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(EVTDisposeQueue(&queue), NV3_ERR_GEN_NOT_SET_UP);
  PLFailAllocation(1);
  EXPECT_EQ(EVTInitQueue(&queue, 4, 8), NV3_ERR_GEN_NO_MEMORY);
  PLFailAllocation(0);
  EXPECT_EQ(EVTDisposeQueue(&queue), NV3_ERR_GEN_NOT_SET_UP);
  EXPECT_EQ(EVTInitQueue(&queue, 0, 8), NV3_OK); // no pool: every deferred call lacks a record
  EXPECT_EQ(EVTCallLater(&queue, nullptr, Called, 10, EVT_CALL_LATER, nullptr, 0), NV3_ERR_GEN_NONE_FREE);
  EXPECT_EQ(EVTDisposeQueue(&queue), NV3_OK);
}

} // namespace
