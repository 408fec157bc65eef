// The timer service: one thread per process that calls timer callbacks at intervals of the high-resolution counter.

#include "toolkit/foundation/timers.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/clock.h"
#include "platform/critical_section.h"
#include "platform/module_end.h"
#include "platform/thread.h"
#include "toolkit/foundation/queue.h"

static constexpr uint32_t kThreadPollMs = 10;
static constexpr uint64_t kMicrosPerSecond = 1000000;

// The timer lock guards everything below it. It is made once and freed
// only when the module that holds it is unloaded, so a restart never makes
// a lock anew under a thread that may still hold it, and a timer thread
// still running at process exit finds it intact.
static PLCriticalSection &TimerLock() {
  static PLCriticalSection *lock = PLModuleRecord(new PLCriticalSection);
  return *lock;
}
static std::atomic<int32_t> gStarted{0};
static QueueHeader gTimers;
static QueueHeader gScanRest; // timers of the running scan not yet visited
static bool gScanning = false;
static PLThread *gThread = nullptr;
static PLEvent *gWake = nullptr;
static bool gStop = false;
static uint64_t gLastCounter = 0;
static uint64_t gFrequency = 0;

// Start and stop are serialised here, outside the timer lock, so that a stop
// can wait for the thread without holding a lock the thread needs.
static std::mutex gStartGate;

// How deep the calling thread is inside the timer lock.
static thread_local int tLockDepth = 0;

namespace {

struct TimerLockScope {
  TimerLockScope() {
    PLCriticalSectionEnter(&TimerLock());
    ++tLockDepth;
  }
  ~TimerLockScope() {
    --tLockDepth;
    PLCriticalSectionLeave(&TimerLock());
  }
  TimerLockScope(const TimerLockScope &) = delete;
  TimerLockScope &operator=(const TimerLockScope &) = delete;
};

} // namespace

// Counter counts in `micros` microseconds, split so that neither product can
// overflow 64 bits for any interval a caller can ask for.
static uint64_t CountsFor(uint64_t micros) {
  return micros / kMicrosPerSecond * gFrequency + micros % kMicrosPerSecond * gFrequency / kMicrosPerSecond;
}

static ErrorCode ThreadStartCode(int32_t error) {
  if (error == EAGAIN) return NV3_ERR_THR_NO_RESOURCES;
  if (error == EINVAL) return NV3_ERR_THR_BAD_PARAMETER;
  return -error;
}

// The timer thread: waits up to 10 milliseconds on the service's event,
// runs a scan, and ends with 0 once the stop word is set.
static uint32_t TMThreadProc(void *) {
  for (;;) {
    PLEventWait(gWake, kThreadPollMs);
    TMRunDueTimers();
    TimerLockScope lock;
    if (gStop) {
      gStop = false;
      return 0;
    }
  }
}

ErrorCode TMInit() {
  if (gStarted.load() != 0) return NV3_OK;
  if (tLockDepth > 0) {
    // Inside a callback: the thread (if any) is alive and may not be made or
    // waited for here. Revive the service unless a stop is under way.
    TimerLockScope lock;
    if (!gStop) gStarted.store(1);
    return NV3_OK;
  }
  std::lock_guard<std::mutex> gate(gStartGate);
  TimerLockScope lock;
  if (gStarted.load() != 0) return NV3_OK;
  if (gThread != nullptr) { // stopped from its own callback, still polling
    gStarted.store(1);
    return NV3_OK;
  }
  QUEInit(&gTimers, 0);
  QUEInit(&gScanRest, 0);
  gScanning = false;
  gStop = false;
  // The counter is read whether or not the thread starts: without the thread
  // TMIdle still runs the timers, and they need the true frequency.
  PLCounterFrequency(&gFrequency);
  PLReadCounter(&gLastCounter);
  gStarted.store(1);

  if (gWake == nullptr) gWake = PLEventNew();
  if (gWake == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  int32_t error = PLThreadStart(TMThreadProc, nullptr, &gThread);
  return error == 0 ? NV3_OK : ThreadStartCode(error);
}

void TMShutdown() {
  gStarted.store(0);
  if (tLockDepth > 0) return; // the thread cannot be waited for from inside the lock
  std::lock_guard<std::mutex> gate(gStartGate);
  PLThread *thread;
  {
    TimerLockScope lock;
    thread = gThread;
    if (thread != nullptr) gStop = true;
  }
  if (thread != nullptr) {
    PLEventSet(gWake);
    PLThreadJoin(thread);
  }
  TimerLockScope lock;
  // A callback that ran while this stop waited for the lock may have marked
  // the service started again; the stop has the last word.
  gStarted.store(0);
  gThread = nullptr;
  gStop = false;
  PLEventDispose(gWake);
  gWake = nullptr;
}

ErrorCode TMAddTimer(TimerRecord *timer, uint16_t id, int32_t interval, TMCallback callback, uintptr_t userWord) {
  TMInit();
  TimerLockScope lock;
  timer->id = id;
  timer->callback = callback;
  timer->userWord = userWord;
  timer->intervalMicros = interval >= 0 ? uint64_t(interval) * 1000 : uint64_t(-int64_t(interval));
  timer->remaining = CountsFor(timer->intervalMicros);
  QUEAdd(&gTimers, timer);
  return NV3_OK;
}

ErrorCode TMRemoveTimer(TimerRecord *timer) {
  TMInit();
  TimerLockScope lock;
  if (QUERemove(&gTimers, timer) != NV3_OK) QUERemove(&gScanRest, timer);
  return NV3_OK;
}

void TMRunDueTimers() {
  if (gStarted.load() == 0) return;
  TimerLockScope lock;
  // A nested scan would take over the list that the running one walks.
  if (gStarted.load() == 0 || gScanning) return;
  uint64_t counter;
  if (!PLReadCounter(&counter)) return;
  uint64_t elapsed = counter - gLastCounter;
  gLastCounter = counter;

  gScanning = true;
  QUEMoveAll(&gScanRest, &gTimers);
  while (auto *timer = static_cast<TimerRecord *>(QUEPopHead(&gScanRest))) {
    QUEAdd(&gTimers, timer);
    if (timer->remaining > elapsed) {
      timer->remaining -= elapsed;
      continue;
    }
    // Re-armed before the call: the callback may remove the timer and free it.
    timer->remaining = CountsFor(timer->intervalMicros);
    if (timer->callback != nullptr) timer->callback(timer, timer->userWord);
  }
  gScanning = false;
}

ErrorCode TMIdle() {
  TMRunDueTimers();
  return NV3_OK;
}
