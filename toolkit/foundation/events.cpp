// The Tick, timed events on a caller's queue, and deferred calls run later on the timer thread.

#include "toolkit/foundation/events.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/clock.h"
#include "toolkit/foundation/memory.h"

// How many dispatches run now, in the whole process. A count, not a flag: a
// nested dispatch that ends must not let removals through while an outer
// walk still holds its next element.
static std::atomic<int32_t> gDispatchDepth{0};

// A one-shot event that ran inside a nested dispatch: it stays linked (an
// outer walk may hold it as its next element) until an outermost dispatch
// unlinks it.
static constexpr uint16_t kFinished = 0x8000;

// `later` - `earlier` on the Tick circle, in [-period/2, period/2).
static int64_t TickDiff(uint32_t later, uint32_t earlier) {
  constexpr int64_t period = EVT_TICK_PERIOD;
  int64_t d = (int64_t(later) - int64_t(earlier)) % period;
  if (d >= period / 2) d -= period;
  if (d < -period / 2) d += period;
  return d;
}

static void Unlink(QueueHeader *queue, EventRecord *event) {
  QUERemove(queue, event);
  if ((event->flags & EVT_OWNED) != 0) MMDisposePtr(event);
}

static void RunEvent(QueueHeader *queue, EventRecord *event, uint32_t now, EVTHandler defaultHandler, bool outermost) {
  event->running = now != 0 ? now : 1; // 0 would read as "not running"
  if (event->mode == EVT_MODE_HANDLER)
    reinterpret_cast<EVTHandler>(event->word1)(event);
  else if (event->mode != EVT_MODE_NONE && defaultHandler != nullptr)
    defaultHandler(event);

  if ((event->flags & EVT_ONE_SHOT) == 0) {
    event->running = 0;
    event->stamp = now;
  } else if (outermost) {
    Unlink(queue, event);
  } else {
    event->flags |= kFinished; // stays marked running, so nothing runs it again
  }
}

static void AddInFlight(EventQueue *queue, int32_t delta) {
  std::atomic_ref<int32_t>(queue->inFlight).fetch_add(delta);
}

static std::atomic_ref<uint32_t> StateOf(EventCallRecord *record) { return std::atomic_ref<uint32_t>(record->state); }
static std::atomic_ref<int32_t> ArmedOf(EventCallRecord *record) { return std::atomic_ref<int32_t>(record->armed); }

// Argument bytes a record holds: a pool record only what its pool was made for.
static int32_t ArgumentRoom(const EventCallRecord *record) {
  if ((record->flags & EVT_CALL_FROM_POOL) == 0) return EVT_MAX_ARGUMENTS;
  const RecordPool *pool = record->owner->callPool;
  if (pool == nullptr) return 0;
  return int32_t(std::min<uint32_t>(pool->size - EVT_CALL_HEADER, EVT_MAX_ARGUMENTS));
}

// Runs a prepared call with its record's copy of the arguments. What is
// needed afterwards is read first: the callback may dispose of its record.
static void RunCall(EventCallRecord *record) {
  EventQueue *owner = record->owner;
  bool fromPool = (record->flags & EVT_CALL_FROM_POOL) != 0;
  StateOf(record).store(0);
  record->callback(record, record->arguments);
  AddInFlight(owner, -1);
  if (fromPool && owner->callPool != nullptr) QUEPoolGiveBack(owner->callPool, record);
}

// A call taken off the pending calls before it ran: it will never run, so it
// is no longer in flight, and a record no caller holds goes home.
static int32_t FinishCancel(EventCallRecord *record) {
  int32_t state = EVTAbortCall(record);
  AddInFlight(record->owner, -1);
  if ((record->flags & EVT_CALL_TAKEN) != 0) EVTReleaseCallRecord(record);
  return state;
}

uint32_t EVTTickCount() { return ((PLTickCountMs() / 10) * 6) / 10; }

EventRecord *EVTPostEvent(QueueHeader *queue, EventRecord *event, uint32_t kind, int16_t mode, uint32_t interval,
                          bool oneShot, uintptr_t word1, uintptr_t word2, uintptr_t word3) {
  uint16_t flags = 0;
  if (event == nullptr) {
    event = static_cast<EventRecord *>(MMNewPtrClear(int32_t(sizeof(EventRecord))));
    if (event == nullptr) return nullptr;
    flags = EVT_OWNED;
  }
  event->flags = uint16_t(flags | (oneShot ? EVT_ONE_SHOT : 0));
  event->kind = kind;
  event->interval = interval;
  event->mode = mode;
  event->word1 = word1;
  event->word2 = word2;
  event->word3 = word3;
  event->running = 0;
  event->stamp = EVTTickCount();
  QUEAdd(queue, event);
  return event;
}

ErrorCode EVTRemoveEvent(QueueHeader *queue, EventRecord *event) {
  if (gDispatchDepth.load() > 0) return NV3_ERR_GEN_BUSY;
  return QUERemove(queue, event);
}

EventRecord *EVTFindEvent(QueueHeader *queue, uint32_t kind) {
  QUELock();
  auto *event = static_cast<EventRecord *>(QUEFirst(queue));
  while (event != nullptr && (event->kind != kind || (event->flags & kFinished) != 0))
    event = static_cast<EventRecord *>(QUENext(queue, event));
  QUEUnlock();
  return event;
}

void EVTDispatchEvents(QueueHeader *queue, EVTHandler defaultHandler, uint32_t budget) {
  uint32_t now = EVTTickCount();
  uint32_t deadline = uint32_t((uint64_t(now) + budget) % EVT_TICK_PERIOD);
  bool outermost = gDispatchDepth.fetch_add(1) == 0;
  auto *event = static_cast<EventRecord *>(QUEFirst(queue));
  while (event != nullptr) {
    if (budget != 0 && TickDiff(EVTTickCount(), deadline) > 0) break;
    auto *next = static_cast<EventRecord *>(QUENext(queue, event));
    if ((event->flags & kFinished) != 0) {
      if (outermost) Unlink(queue, event);
    } else if (event->running == 0 && TickDiff(now, event->stamp) >= int64_t(event->interval)) {
      RunEvent(queue, event, now, defaultHandler, outermost);
    }
    event = next;
  }
  gDispatchDepth.fetch_sub(1);
}

ErrorCode EVTInitQueue(EventQueue *queue, int32_t count, int32_t argumentSize) {
  std::memset(queue, 0, sizeof *queue);
  if (argumentSize < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (count > 0) {
    // Whole records keep the pointers of the next record aligned.
    uint32_t align = alignof(EventCallRecord);
    uint32_t room = (uint32_t(argumentSize) + align - 1) / align * align;
    ErrorCode result = QUEPoolInit(&queue->pool, uint32_t(count), EVT_CALL_HEADER + room);
    if (result != NV3_OK) return result;
    queue->callPool = &queue->pool;
    queue->flags = EVT_QUEUE_OWNS_POOL;
  }
  queue->flags |= EVT_QUEUE_SET_UP;
  return NV3_OK;
}

ErrorCode EVTInitQueueShared(EventQueue *queue, EventQueue *other) {
  std::memset(queue, 0, sizeof *queue);
  queue->callPool = other->callPool;
  queue->flags = EVT_QUEUE_SET_UP;
  return NV3_OK;
}

ErrorCode EVTDisposeQueue(EventQueue *queue) {
  if ((queue->flags & EVT_QUEUE_SET_UP) == 0) return NV3_ERR_GEN_NOT_SET_UP;
  // No timer may still point into the records about to be freed.
  EVTCancelAllCalls(queue);
  if ((queue->flags & EVT_QUEUE_OWNS_POOL) != 0) {
    QUEPoolDispose(&queue->pool);
    queue->callPool = nullptr;
  }
  queue->flags &= ~uint32_t(EVT_QUEUE_SET_UP | EVT_QUEUE_OWNS_POOL);
  return NV3_OK;
}

ErrorCode EVTCallLater(EventQueue *queue, EventCallRecord *record, EVTCallback callback, int32_t delay, uint32_t mode,
                       const void *arguments, int32_t size) {
  if (size > EVT_MAX_ARGUMENTS) return NV3_ERR_GEN_TOO_LONG;
  if (size < 0 || callback == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint32_t bits = mode & EVT_CALL_MODE_BITS;
  if (bits == 0) {
    if (record != nullptr) StateOf(record).store(0);
    callback(record, const_cast<void *>(arguments));
    return NV3_OK;
  }

  bool taken = record == nullptr;
  if (taken) {
    record = EVTNewCallRecord(queue);
    if (record == nullptr) return NV3_ERR_GEN_NONE_FREE;
    record->flags |= EVT_CALL_TAKEN;
  }
  if (size > ArgumentRoom(record)) {
    if (taken) EVTReleaseCallRecord(record);
    return NV3_ERR_GEN_TOO_LONG;
  }
  if (size > 0) std::memcpy(record->arguments, arguments, size_t(size));
  record->callback = callback;
  if ((bits & EVT_CALL_LATER) == 0 && (bits & EVT_CALL_RECORDED) != 0) bits &= ~EVT_CALL_RECORDED_ALT;
  record->flags = (record->flags & ~EVT_CALL_MODE_BITS) | bits;
  EventQueue *owner = record->owner;
  AddInFlight(owner, 1);

  if ((bits & EVT_CALL_LATER) != 0) {
    StateOf(record).store(1);
    record->queuedAt = PLTickCountMs();
    // The timer goes on first: a cancel can only find the call once it is
    // pending, and then always finds its timer there to take off. The other
    // way round, a cancel in between would send the record home and the
    // timer would be linked into the list after it.
    ArmedOf(record).store(-1);
    TMAddTimer(&record->timer, 0, delay, TMCallbackProc, reinterpret_cast<uintptr_t>(record));
    QUEAdd(&owner->pending, record);
    return 1;
  }
  RunCall(record);
  return 1;
}

EventCallRecord *EVTNewCallRecord(EventQueue *queue) {
  if (queue->callPool == nullptr) return nullptr;
  auto *record = static_cast<EventCallRecord *>(QUEPoolTake(queue->callPool));
  if (record == nullptr) return nullptr;
  record->flags = EVT_CALL_FROM_POOL;
  record->owner = queue;
  return record;
}

EventCallRecord *EVTInitCallRecord(EventQueue *queue, EventCallRecord *record) {
  record->flags = 0;
  record->owner = queue;
  return record;
}

void EVTReleaseCallRecord(EventCallRecord *record) {
  if ((record->flags & EVT_CALL_FROM_POOL) == 0 || record->owner->callPool == nullptr) return;
  QUEPoolGiveBack(record->owner->callPool, record);
}

int32_t EVTIsCallDone(EventCallRecord *record) {
  if (StateOf(record).load() != 1) return 1;
  return ArmedOf(record).load() == 0 ? 1 : 0;
}

ErrorCode EVTCancelCall(EventQueue *queue, EventCallRecord *record) {
  if (QUERemove(&queue->pending, record) != NV3_OK) return NV3_ERR_GEN_NOT_SET_UP;
  return FinishCancel(record);
}

int32_t EVTAbortCall(EventCallRecord *record) {
  record->flags |= EVT_CALL_CANCELLED;
  TMRemoveTimer(&record->timer);
  ArmedOf(record).store(0);
  return int32_t(StateOf(record).load());
}

int32_t EVTCancelAllCalls(EventQueue *queue) {
  while (auto *record = static_cast<EventCallRecord *>(QUEPopHead(&queue->pending)))
    FinishCancel(record);
  return EVTPendingCount(queue);
}

int32_t EVTPendingCount(EventQueue *queue) {
  int32_t count = std::atomic_ref<int32_t>(queue->inFlight).load();
  return count < 1 ? 0 : count;
}

void TMCallbackProc(TimerRecord *timer, uintptr_t word) {
  auto *record = reinterpret_cast<EventCallRecord *>(word);
  // Its timer would repeat: a deferred call runs once, or not at all.
  if (ArmedOf(record).load() == 0) {
    TMRemoveTimer(timer);
    return;
  }
  // Taking it off the pending calls decides between this run and a cancel.
  // Armed but not pending: either it is being deferred and not yet linked
  // (the next scan runs it), or a cancel took it and is about to take off
  // its timer; either way the timer stays for now.
  if (QUERemove(&record->owner->pending, record) != NV3_OK) return;
  TMRemoveTimer(timer);
  ArmedOf(record).store(0);
  RunCall(record);
}
