// The File Index engine's block I/O counters.
//
// Two counters of transfers at the file level: blocks read and blocks
// written. The engine's raw block read and write count one each per call,
// whatever its length and whether or not it succeeds; cache hits are not
// transfers and are not counted. Every volume open resets both, so with no
// volume open they stay 0. The client library reads them around a request
// to show the I/O it caused. Counters wrap past 2^32 - 1; differences taken
// in unsigned 32-bit arithmetic stay right across the wrap.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

struct FIIOCounters {
  uint32_t blocksRead;
  uint32_t blocksWritten;
};
static_assert(sizeof(FIIOCounters) == 8);

// Sets both counters to 0. Returns 0.
ErrorCode FIResetIOCounters();
// Copies {blocks read, blocks written} into *out. 0; General 33 for null.
ErrorCode FIGetIOCounters(FIIOCounters *out);
// Count one block read and one block written; the engine's raw block
// transfers call them on every call. Return 0.
ErrorCode FICountBlockRead();
ErrorCode FICountBlockWritten();
