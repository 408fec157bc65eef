// Stand-in threads and auto-reset wait events, with a test seam that makes a thread start fail.

#include "platform/thread.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

// Allocated by PLThreadStart and freed by PLThreadJoin. `result` is written by the new thread and
// read only after the join.
struct PLThread {
  pthread_t id;
  PLThreadProc proc;
  void *argument;
  uint32_t result;
};

struct PLEvent {
  std::mutex mutex;
  std::condition_variable changed;
  bool set = false;
};

static std::atomic<uint64_t> gStarts{0};
static std::atomic<uint64_t> gFailAt{0};
static std::atomic<int32_t> gFailError{0};

static void *RunThread(void *p) {
  auto *thread = static_cast<PLThread *>(p);
  thread->result = thread->proc(thread->argument);
  return nullptr;
}

int32_t PLThreadStart(PLThreadProc proc, void *argument, PLThread **thread) {
  *thread = nullptr;
  // Starts are numbered from 1. Every call counts, including one that fails on purpose or fails to
  // allocate.
  uint64_t start = gStarts.fetch_add(1) + 1;
  uint64_t failAt = gFailAt.load();
  // An armed failure fires once and then disarms. With 3 starts so far, PLFailThreadStart(2, e)
  // sets failAt to 5, so the second following start returns e.
  if (failAt != 0 && start == failAt) {
    gFailAt.store(0);
    return gFailError.load();
  }
  auto *t = new (std::nothrow) PLThread{pthread_t{}, proc, argument, 0};
  // An allocation failure is reported as EAGAIN, the same code pthread_create gives when it lacks
  // resources.
  if (t == nullptr) return EAGAIN;
  int error = pthread_create(&t->id, nullptr, RunThread, t);
  if (error != 0) {
    delete t;
    return error;
  }
  *thread = t;
  return 0;
}

// Each started thread is joined once; the join frees its record.
uint32_t PLThreadJoin(PLThread *thread) {
  pthread_join(thread->id, nullptr);
  uint32_t result = thread->result;
  delete thread;
  return result;
}

void PLFailThreadStart(uint64_t n, int32_t error) {
  gFailError.store(error);
  gFailAt.store(n == 0 ? 0 : gStarts.load() + n);
}

PLEvent *PLEventNew() { return new (std::nothrow) PLEvent; }

void PLEventDispose(PLEvent *event) { delete event; }

void PLEventSet(PLEvent *event) {
  {
    std::lock_guard<std::mutex> lock(event->mutex);
    event->set = true;
  }
  event->changed.notify_one();
}

// The event resets itself: a successful wait clears the flag, so one set releases one wait. The
// predicate also catches a set made before the wait began, and an ms of 0 only checks the flag.
bool PLEventWait(PLEvent *event, uint32_t ms) {
  std::unique_lock<std::mutex> lock(event->mutex);
  if (!event->changed.wait_for(lock, std::chrono::milliseconds(ms), [event] { return event->set; })) return false;
  event->set = false;
  return true;
}
