// The timer service: one thread per process that calls timer callbacks at
// intervals measured on the high-resolution counter.
//
// The service starts on first use. Its thread wakes every 10 milliseconds and
// scans the timer list; a program may also scan from its own idle loop with
// TMIdle, which is how timers run when the thread could not start. Callbacks
// run inside the timer lock (re-entrant): they may add and remove timers, but
// must not block on another thread that needs the lock. Inside the timer lock,
// queue operations take the queue lock, which is always the innermost.
//
// States: not started -> started (TMInit, or the first TMAddTimer or
// TMRemoveTimer) -> not started (TMShutdown, which also ends the thread).
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

struct TimerRecord;
typedef void (*TMCallback)(TimerRecord *timer, uintptr_t userWord);

// A timer, owned by its caller; on the timer list from TMAddTimer to
// TMRemoveTimer. The first word is its queue link.
struct TimerRecord {
  void *link;
  uint64_t remaining; // counter counts until it is due
  uintptr_t userWord;
  uint16_t id;
  TMCallback callback;     // null: the timer only keeps time
  uint64_t intervalMicros; // 64 bits: intervals past 71.6 minutes must not wrap
};

// Starts the service once: clears its state (an earlier timer list is
// dropped), starts the timer thread and reads the counter's frequency and
// first value. 0; or, when the thread cannot start, its Thread-package code
// (Thread 1 no resources, Thread 2 bad parameters, else minus the system
// error), and the service runs all the same through TMIdle. Does nothing (0)
// while the service runs. Called from inside a timer callback after
// TMShutdown, it only marks the service started again.
ErrorCode TMInit();
// Stops the service: scans do nothing from now on, and the thread is told to
// stop and waited for, so that the process can end cleanly. Called from
// inside a timer callback, it cannot wait for the thread: the thread then
// idles until TMShutdown is called from outside, or TMInit starts the service
// again. Timers on the list stay there until the next TMInit drops them.
void TMShutdown();
// Arms the timer and appends it to the timer list. `interval` of 0 or more is
// milliseconds, a negative one is minus the microseconds. Starts the service
// when needed. 0. The timer must not already be on the list.
ErrorCode TMAddTimer(TimerRecord *timer, uint16_t id, int32_t interval, TMCallback callback, uintptr_t userWord);
// Takes the timer off the list (also in the middle of a scan); 0 whether or
// not it was there. Starts the service when needed.
ErrorCode TMRemoveTimer(TimerRecord *timer);
// One scan, while the service is started: every timer whose time has come is
// re-armed for a full interval and its callback called, in list order; the
// others come closer by the counts elapsed since the last scan. A scan
// called from inside a callback does nothing.
void TMRunDueTimers();
// A scan on the calling thread; 0.
ErrorCode TMIdle();
