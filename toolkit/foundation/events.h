// The Tick, timed events and deferred calls.
//
// A Tick is 1/60 second, taken from the millisecond clock as
// ((ms / 10) x 6) / 10 in unsigned steps; it wraps with the millisecond clock,
// at EVT_TICK_PERIOD. Due times are compared on that circle: a time up to half
// a period ahead is in the future, so intervals and budgets must stay below
// half a period (24.8 days).
//
// Timed events live on a plain QueueHeader that the caller owns and that its
// idle loop dispatches. Deferred calls run a callback later on the timer
// thread (see timers.h), with a copy of up to EVT_MAX_ARGUMENTS bytes of
// arguments, in call records taken from a pool made once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/queue.h"
#include "toolkit/foundation/timers.h"

constexpr uint32_t EVT_TICK_PERIOD = ((UINT32_MAX / 10) * 6) / 10 + 1;

// The current Tick.
uint32_t EVTTickCount();

// Timed events ---------------------------------------------------------------

struct EventRecord;
typedef void (*EVTHandler)(EventRecord *event);

enum : uint16_t {
  EVT_ONE_SHOT = 1, // unlinked after its run
  EVT_OWNED = 2,    // allocated by EVTPostEvent, freed after a one-shot run
};

enum : int16_t {
  EVT_MODE_NONE = 0,    // runs without a call
  EVT_MODE_HANDLER = 1, // calls the handler kept in word1
  // any other mode calls the dispatcher's default handler
};

struct EventRecord {
  void *link;
  uint32_t kind;     // the caller's event code
  uint32_t stamp;    // Tick of the last run, or of posting
  uint32_t interval; // Ticks
  uint32_t running;  // non-zero while a dispatch runs it
  int16_t mode;
  uint16_t flags;
  uintptr_t word1; // the EVTHandler for EVT_MODE_HANDLER, else data
  uintptr_t word2;
  uintptr_t word3;
};

// Posts an event, due `interval` Ticks after now, and appends it to `queue`.
// With a null `event` a new one is allocated and owned by the queue (freed
// after a one-shot run; a caller that removes it frees it with MMDisposePtr).
// Returns the event, or null when none could be allocated.
EventRecord *EVTPostEvent(QueueHeader *queue, EventRecord *event, uint32_t kind, int16_t mode, uint32_t interval,
                          bool oneShot, uintptr_t word1, uintptr_t word2, uintptr_t word3);
// Unlinks the event: 0; General 12 while any dispatch runs (the event stays);
// General 1 when it is not on the queue. The caller frees an owned event.
ErrorCode EVTRemoveEvent(QueueHeader *queue, EventRecord *event);
// The first event of that kind on the queue, or null.
EventRecord *EVTFindEvent(QueueHeader *queue, uint32_t kind);
// One pass over the queue: runs every due event that is not already running,
// in queue order, then restamps a periodic event and unlinks (and frees, when
// owned) a one-shot one. A non-zero `budget` of Ticks ends the pass once it
// has run out; the remaining events wait for the next pass. Handlers may
// dispatch again (nested); events are not unlinked under an outer pass: a
// nested pass leaves its finished one-shot events for the next outermost pass.
void EVTDispatchEvents(QueueHeader *queue, EVTHandler defaultHandler, uint32_t budget);

// Deferred calls -------------------------------------------------------------

constexpr int32_t EVT_MAX_ARGUMENTS = 32;

enum : uint32_t {
  EVT_CALL_LATER = 0x80000000u,    // deferred to the timer thread after the delay
  EVT_CALL_RECORDED = 0x40000000u, // at once, through a call record
  EVT_CALL_RECORDED_ALT = 0x20000000u,
  EVT_CALL_MODE_BITS = 0xE0000000u,

  EVT_CALL_FROM_POOL = 0x10000, // the record belongs to a pool
  EVT_CALL_TAKEN = 0x20000,     // taken from the pool by EVTCallLater itself
  EVT_CALL_CANCELLED = 0x40000,
};

enum : uint32_t {
  EVT_QUEUE_SET_UP = 0x10000,
  EVT_QUEUE_OWNS_POOL = 0x20000,
};

struct EventQueue;
struct EventCallRecord;
typedef void (*EVTCallback)(EventCallRecord *record, void *arguments);

struct EventCallRecord {
  void *link;
  uint32_t state; // 1 waiting for its timer, 0 done or run
  uint32_t flags; // EVT_CALL_* and the call's mode bits
  EventQueue *owner;
  EVTCallback callback;
  int32_t armed;     // -1 while its timer is armed
  uint32_t queuedAt; // millisecond clock when deferred
  TimerRecord timer;
  uint8_t arguments[EVT_MAX_ARGUMENTS]; // a pool record holds only its queue's argument size
};

// The bytes of a pool call record before its argument area.
constexpr uint32_t EVT_CALL_HEADER = offsetof(EventCallRecord, arguments);

struct EventQueue {
  RecordPool pool;      // its own call records, when it owns them
  QueueHeader pending;  // deferred calls waiting for their timers
  uint32_t flags;       // EVT_QUEUE_*
  int32_t inFlight;     // calls deferred or running, not yet finished
  RecordPool *callPool; // its own pool or a shared one; null for none
};

// Sets up the queue, with a pool of `count` call records that hold
// `argumentSize` bytes of arguments when count > 0. 0; General 4 for a
// negative argument size; a pool failure (General 2) leaves the queue not
// set up.
ErrorCode EVTInitQueue(EventQueue *queue, int32_t count, int32_t argumentSize);
// Sets up the queue to take its call records from `other`'s pool.
ErrorCode EVTInitQueueShared(EventQueue *queue, EventQueue *other);
// Cancels the queue's pending calls and disposes of its own pool: 0; General
// 24 when the queue is not set up. Dispose of queues that share the pool
// first, and only once no call of the queue is running.
ErrorCode EVTDisposeQueue(EventQueue *queue);
// Calls `callback` by the mode's top bits, with `size` bytes of arguments:
//  - no bit: at once with the caller's argument pointer; a given record's
//    state becomes 0; result 0;
//  - EVT_CALL_LATER: copies the arguments into the record (the given one,
//    prepared by EVTInitCallRecord, or one from the queue's pool), arms its
//    timer for `delay` (as TMAddTimer reads it) and returns 1; the callback
//    runs once on the timer thread with the record's copy;
//  - EVT_CALL_RECORDED or EVT_CALL_RECORDED_ALT alone: the same copy, the
//    callback at once with it, then the record is released; result 1.
// Errors, with nothing called: General 26 for a size above 32 or above the
// record's argument area; General 4 for a negative size or a null callback;
// General 13 when the pool has no record free.
ErrorCode EVTCallLater(EventQueue *queue, EventCallRecord *record, EVTCallback callback, int32_t delay, uint32_t mode,
                       const void *arguments, int32_t size);
// A call record from the queue's pool, owned by the queue; null when none.
// Release it with EVTReleaseCallRecord.
EventCallRecord *EVTNewCallRecord(EventQueue *queue);
// Prepares a record that the caller owns for calls through `queue`; returns it.
EventCallRecord *EVTInitCallRecord(EventQueue *queue, EventCallRecord *record);
// Gives a pool record back to its pool; a caller-owned record is left alone.
void EVTReleaseCallRecord(EventCallRecord *record);
// 1 when the call has run or will not run, else 0.
int32_t EVTIsCallDone(EventCallRecord *record);
// Takes a deferred call off the queue's pending calls so that it never runs,
// and aborts it: the state it had, or General 24 when it was not pending. A
// record the queue took on its own goes back to the pool; any other stays with
// its caller.
ErrorCode EVTCancelCall(EventQueue *queue, EventCallRecord *record);
// Marks the call cancelled, disarms its timer and returns the state it had.
// The record stays where it is; the caller owns it from then on.
int32_t EVTAbortCall(EventCallRecord *record);
// Cancels every pending call as EVTCancelCall does; returns the calls still
// in flight (running now), 0 when none.
int32_t EVTCancelAllCalls(EventQueue *queue);
// The calls deferred or running and not yet finished; 0 when none.
int32_t EVTPendingCount(EventQueue *queue);
// The timer callback of deferred calls: runs the call of `record` (an
// EventCallRecord) once, unless it was cancelled meanwhile.
void TMCallbackProc(TimerRecord *timer, uintptr_t record);
