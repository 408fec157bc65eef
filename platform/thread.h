// Stand-in for the platform's threads and wait events.
//
// A thread starts with a routine and one argument and is waited for (joined)
// exactly once. Starting fails with the system's error number, as the run-time
// library's thread start reports it in errno: EAGAIN when the system lacks
// resources, EINVAL for bad parameters. Tests make the next start fail with
// PLFailThreadStart.
//
// An event is auto-reset: a wait that finds it set clears it again.
#pragma once

#include <cstdint>

struct PLThread;
typedef uint32_t (*PLThreadProc)(void *argument);

// Starts proc(argument) on a new thread: 0 and *thread, or the system error
// number (*thread null). The caller joins the thread with PLThreadJoin.
int32_t PLThreadStart(PLThreadProc proc, void *argument, PLThread **thread);
// Waits until the thread has ended, frees it and returns the routine's result.
uint32_t PLThreadJoin(PLThread *thread);
// Test seam: the nth start from now fails with `error` (1 = the next one);
// n = 0 cancels a pending failure.
void PLFailThreadStart(uint64_t n, int32_t error);

struct PLEvent;
// A new auto-reset event, not set; null when no memory.
PLEvent *PLEventNew();
void PLEventDispose(PLEvent *event);
// Sets the event: one waiter (or the next wait) goes on and clears it.
void PLEventSet(PLEvent *event);
// Waits up to `ms` milliseconds: true when the event was set (it is cleared
// again), false on the time-out.
bool PLEventWait(PLEvent *event, uint32_t ms);
