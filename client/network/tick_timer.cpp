// Tick timers: the 1/60 s tick, never 0, and timers in tenths of a second that count across the clock's wrap.

#include "client/network/tick_timer.h"

#include "platform/clock.h"

static uint32_t ReadTick() { return PLTickCountMs() / 10 * 6 / 10; }

uint32_t TKNowFromMs(uint32_t milliseconds) {
  const uint32_t now = milliseconds / 10 * 6 / 10;
  return now != 0 ? now : TKNow();
}

uint32_t TKNow() {
  uint32_t now = ReadTick();
  // Tick 0 lasts about 17 ms once every wrap of the clock; wait it out.
  while (now == 0) {
    PLSleep(1);
    now = ReadTick();
  }
  return now;
}

// Ticks from `start` to `now`. The tick runs 0..TK_LAST_TICK and starts over,
// so a now below the start has passed the wrap.
static uint32_t TicksSince(uint32_t start, uint32_t now) {
  return now >= start ? now - start : now + (TK_LAST_TICK - start) + 1;
}

ErrorCode TKTimerStart(TickTimer *timer, uint32_t tenths) {
  if (timer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  timer->start = TKNow();
  timer->duration = tenths * TK_TICKS_PER_TENTH;
  timer->lastSeen = TK_NONE_SEEN;
  return NV3_OK;
}

ErrorCode TKTimerRestart(TickTimer *timer) {
  if (timer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  timer->start = TKNow();
  timer->lastSeen = TK_NONE_SEEN;
  return NV3_OK;
}

int32_t TKTimerExpired(const TickTimer *timer) {
  if (timer == nullptr || timer->start == 0) return 0;
  return TicksSince(timer->start, TKNow()) >= timer->duration ? -1 : 0;
}

// Ticks over 6 fit a positive ErrorCode whatever the ticks were.
static ErrorCode Tenths(uint32_t ticks) { return ErrorCode(ticks / TK_TICKS_PER_TENTH); }

ErrorCode TKElapsedTenths(const TickTimer *timer) {
  if (timer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return Tenths(TicksSince(timer->start, TKNow()));
}

ErrorCode TKTimerElapsed(const TickTimer *timer) { return TKElapsedTenths(timer); }

ErrorCode TKTimerRemaining(const TickTimer *timer) {
  if (timer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (timer->start == 0) return Tenths(timer->duration);
  const uint32_t passed = TicksSince(timer->start, TKNow());
  // Past the end the plain difference would wrap to years.
  if (passed >= timer->duration) return 0;
  return Tenths(timer->duration - passed);
}

int32_t TKTimerChanges(TickTimer *timer, uint32_t *elapsed) {
  if (timer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const uint32_t now = uint32_t(TKElapsedTenths(timer)), seen = timer->lastSeen;
  if (elapsed != nullptr) *elapsed = now;
  if (now == seen) return 0;
  timer->lastSeen = now;
  if (seen == TK_NONE_SEEN) return now == 0 ? TK_CHANGED | TK_FIRST_AT_ZERO : TK_CHANGED;

  int32_t flags = TK_CHANGED | TK_CHANGED_TENTH;
  if (seen / 10 == now / 10) return flags;
  flags |= TK_CHANGED_SECOND;
  if (seen / 600 == now / 600) return flags;
  flags |= TK_CHANGED_MINUTE;
  if (seen / 36000 == now / 36000) return flags;
  flags |= TK_CHANGED_HOUR;
  if (seen / 864000 == now / 864000) return flags;
  return flags | TK_CHANGED_DAY;
}
