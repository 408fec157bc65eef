// Tick timers: waits measured in tenths of a second on the 1/60 s tick.
//
// A tick is the millisecond clock / 10 * 6 / 10 in unsigned 32-bit
// arithmetic. When the clock wraps (every 49.7 days) the tick falls back from
// TK_LAST_TICK to 0; the differences below count across that fall, so a timer
// running over the wrap neither expires early nor loses time. Tick 0 is never
// handed out: a start of 0 marks a timer that was never started.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

// A timer, owned by its caller. Zero-filled it is a timer never started.
struct TickTimer {
  uint32_t start;    // tick at start; 0 = never started
  uint32_t duration; // in ticks
  uint32_t lastSeen; // elapsed tenths at the last TKTimerChanges; TK_NONE_SEEN before
};

constexpr uint32_t TK_LAST_TICK = 0xFFFFFFFFu / 10 * 6 / 10; // the tick just before the wrap
constexpr uint32_t TK_NONE_SEEN = 0xFFFFFFFF;
constexpr uint32_t TK_TICKS_PER_TENTH = 6;

// What TKTimerChanges reports.
enum : int32_t {
  TK_CHANGED = 0x01,
  TK_CHANGED_SECOND = 0x02,
  TK_CHANGED_MINUTE = 0x04,
  TK_CHANGED_HOUR = 0x08,
  TK_CHANGED_DAY = 0x10,
  TK_FIRST_AT_ZERO = 0x20,
  TK_CHANGED_TENTH = 0x40,
};

// The current tick, never 0 (read again while it is).
uint32_t TKNow();
// The tick of a reading of the millisecond clock taken now, as TKNow gives
// it (never 0), for a caller that needs both readings: one read of the
// clock serves.
uint32_t TKNowFromMs(uint32_t milliseconds);

// Starts a timer of `tenths` tenths of a second from now, nothing seen yet. 0;
// General 4 for a null timer.
ErrorCode TKTimerStart(TickTimer *timer, uint32_t tenths);
// Starts again from now with the same duration, nothing seen yet. 0; General 4
// for a null timer.
ErrorCode TKTimerRestart(TickTimer *timer);
// -1 once the duration has passed since the start, else 0; 0 for a timer
// never started or a null one.
int32_t TKTimerExpired(const TickTimer *timer);
// Tenths elapsed since the start (at most 2^32 / 60, so never negative);
// General 4 for a null timer.
ErrorCode TKElapsedTenths(const TickTimer *timer);
ErrorCode TKTimerElapsed(const TickTimer *timer);
// Tenths left before the timer expires: 0 once it has, the whole duration
// for a timer never started; General 4 for a null timer.
ErrorCode TKTimerRemaining(const TickTimer *timer);
// Reports which units of the elapsed time changed since the last call and
// stores the elapsed tenths in *elapsed (may be null). 0 when nothing
// changed. On the first call: TK_CHANGED, or TK_CHANGED | TK_FIRST_AT_ZERO
// when no tenth has passed yet. Later: TK_CHANGED | TK_CHANGED_TENTH, and
// when the second changed too TK_CHANGED_SECOND, plus the minute, hour and
// day bits for every larger unit that changed with it. General 4 for a null
// timer.
int32_t TKTimerChanges(TickTimer *timer, uint32_t *elapsed);
