// Stopwatches on the high-resolution counter, in microseconds or
// milliseconds. A stopwatch is a plain record owned by its caller.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

struct SimpleStopWatch {
  ErrorCode status;   // 0, or General 27 when the machine has no counter
  int32_t running;    // nonzero between SWStart and SWStop
  int32_t micros;     // nonzero: microseconds; 0: milliseconds
  uint64_t start;     // counter at SWStart
  uint64_t frequency; // counts per second
};

// Sets the stopwatch up, not running, in microseconds when `micros` is
// nonzero, else milliseconds, and reads the counter's frequency. The status:
// 0, or General 27 when the machine has no counter. General 4 for a null
// stopwatch.
ErrorCode SWOpen(SimpleStopWatch *watch, int32_t micros);
// Reads the counter as the start and runs. 0; General 27 on a machine
// without counter; General 4 for a null stopwatch.
ErrorCode SWStart(SimpleStopWatch *watch);
// Stops and returns the units elapsed since the start (as a 32-bit value);
// -1 when it was not running or the counter cannot be read.
int32_t SWStop(SimpleStopWatch *watch);
// As SWStop, but keeps running.
int32_t SWRead(SimpleStopWatch *watch);
// Nothing to release. 0.
ErrorCode SWClose(SimpleStopWatch *watch);
