// Stand-in clocks: the millisecond clock, the high-resolution counter and the sleep, each with a fake for tests.

#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

static std::atomic<bool> gFakeMs{false};
static std::atomic<uint32_t> gMs{0};
static std::atomic<bool> gFakeCounter{false};
static std::atomic<uint64_t> gCounter{0};
static std::atomic<uint64_t> gFrequency{0};
static std::atomic<PLSleepHook> gSleepHook{nullptr};

static constexpr uint64_t kNanosPerSecond = 1000000000;

// Nanoseconds since an unspecified start; the real counter reads these directly, which is why its
// frequency is kNanosPerSecond.
static uint64_t MonotonicNanos() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * kNanosPerSecond + uint64_t(now.tv_nsec);
}

uint32_t PLTickCountMs() {
  if (gFakeMs.load()) return gMs.load();
  // Cutting to 32 bits gives the wrap every 2^32 ms.
  return uint32_t(MonotonicNanos() / 1000000);
}

bool PLReadCounter(uint64_t *count) {
  if (!gFakeCounter.load()) {
    *count = MonotonicNanos();
    return true;
  }
  *count = gCounter.load();
  // A fake counter of frequency 0 still writes its value but reports that no counter exists.
  return gFrequency.load() != 0;
}

bool PLCounterFrequency(uint64_t *frequency) {
  *frequency = gFakeCounter.load() ? gFrequency.load() : kNanosPerSecond;
  return *frequency != 0;
}

void PLSleep(uint32_t ms) {
  if (PLSleepHook hook = gSleepHook.load()) {
    hook(ms);
    return;
  }
  // For example, 1500 ms becomes {1 s, 500000000 ns}; nanosleep leaves the time still to go in
  // `wait`, so a signal only resumes the remainder.
  timespec wait{time_t(ms / 1000), long(ms % 1000) * 1000000};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

void PLClockSetMs(uint32_t ms) {
  gMs.store(ms);
  gFakeMs.store(true);
}

void PLClockAdvanceMs(uint32_t ms) {
  // A real clock is frozen at its present reading first, so the advance starts from now and not
  // from zero.
  if (!gFakeMs.load()) PLClockSetMs(PLTickCountMs());
  gMs.fetch_add(ms);
}

void PLClockSetCounter(uint64_t value, uint64_t frequency) {
  gCounter.store(value);
  gFrequency.store(frequency);
  gFakeCounter.store(true);
}

void PLClockAdvanceCounter(uint64_t counts) {
  if (gFakeCounter.load()) gCounter.fetch_add(counts);
}

void PLClockUseReal() {
  gFakeMs.store(false);
  gFakeCounter.store(false);
  gSleepHook.store(nullptr);
}

void PLSetSleepHook(PLSleepHook hook) { gSleepHook.store(hook); }
