// Stopwatches on the high-resolution counter, reading elapsed microseconds or milliseconds.

#include "client/network/stopwatch.h"

#include "platform/clock.h"

ErrorCode SWOpen(SimpleStopWatch *watch, int32_t micros) {
  if (watch == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  watch->running = 0;
  watch->micros = micros;
  watch->start = 0;
  uint64_t frequency = 0;
  watch->status = PLCounterFrequency(&frequency) && frequency != 0 ? NV3_OK : NV3_ERR_GEN_NO_COUNTER;
  watch->frequency = frequency;
  return watch->status;
}

ErrorCode SWStart(SimpleStopWatch *watch) {
  if (watch == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (watch->status != NV3_OK || watch->frequency == 0) return NV3_ERR_GEN_NO_COUNTER;
  uint64_t now = 0;
  if (!PLReadCounter(&now)) return NV3_ERR_GEN_NO_COUNTER;
  watch->start = now;
  watch->running = 1;
  return NV3_OK;
}

// Units since the start, or -1. The product counts x units is split so that
// it cannot overflow 64 bits on a fast counter over long runs.
static int32_t Elapsed(const SimpleStopWatch *watch) {
  uint64_t now = 0;
  if (watch->frequency == 0 || !PLReadCounter(&now)) return -1;
  const uint64_t counts = now - watch->start, unit = watch->micros != 0 ? 1000000 : 1000;
  const uint64_t f = watch->frequency;
  const uint64_t units = counts / f * unit + counts % f * unit / f;
  return int32_t(uint32_t(units));
}

int32_t SWStop(SimpleStopWatch *watch) {
  if (watch == nullptr || watch->running == 0) return -1;
  watch->running = 0;
  return Elapsed(watch);
}

int32_t SWRead(SimpleStopWatch *watch) {
  if (watch == nullptr || watch->running == 0) return -1;
  return Elapsed(watch);
}

ErrorCode SWClose(SimpleStopWatch *) { return NV3_OK; }
