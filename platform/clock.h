// Stand-in for the platform's clocks: the millisecond clock, the
// high-resolution counter and the sleep.
//
// Tests replace each of them: a fake millisecond clock and a fake counter
// that move only when a test sets or advances them, and a hook that takes the
// place of sleeping. The fakes are process-wide and may be read from any
// thread.
#pragma once

#include <cstdint>

// Milliseconds of the monotonic clock, wrapping past 2^32 (every 49.7 days).
uint32_t PLTickCountMs();
// The high-resolution counter: true and *count, or false when the machine
// has none (a fake counter of frequency 0 stands for that).
bool PLReadCounter(uint64_t *count);
// Counts per second of the counter: true and *frequency, or false and 0.
bool PLCounterFrequency(uint64_t *frequency);
// Waits `ms` milliseconds, or calls the sleep hook instead when one is set.
void PLSleep(uint32_t ms);

// Test seams.
// From now the millisecond clock is fake and reads `ms`.
void PLClockSetMs(uint32_t ms);
// Moves the fake millisecond clock on (wrapping); a real clock becomes fake first.
void PLClockAdvanceMs(uint32_t ms);
// From now the counter is fake: it reads `value` and runs at `frequency`
// counts per second (0: the machine has no counter).
void PLClockSetCounter(uint64_t value, uint64_t frequency);
// Moves the fake counter on; does nothing while the counter is real.
void PLClockAdvanceCounter(uint64_t counts);
// Both clocks real again, and no sleep hook.
void PLClockUseReal();
// Called with the milliseconds in place of sleeping; null sleeps for real.
typedef void (*PLSleepHook)(uint32_t ms);
void PLSetSleepHook(PLSleepHook hook);
