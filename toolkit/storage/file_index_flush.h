// The File Index engine's deferred-flush groups.
//
// Design note
//
// A group gathers the flushes that several steps ask for and makes them once
// its outermost level closes, so that many writes to one file reach the
// disk with one flush, and one file's flush can be ordered before
// another's. The engine has two: the default group (the container) and the
// journal group (the before-image journal). The journal itself flushes its
// records and their count at once, never through a group: a disk keeps no
// order among unflushed writes, so both must be on the disk before any
// block they protect is written.
//
// Invariants:
//  1. Outside a level a request flushes at once and returns that result.
//  2. Inside, a file is remembered once; when all 8 places are taken the
//     request flushes at once, and its failure is reported.
//  3. The outermost end flushes the remembered files in the order they came
//     and stops at the first error, which it returns: a caller never takes
//     a failed flush for done.
//
// States: depth 0 --FIFlushGroupBegin--> depth n (files remembered)
// --FIFlushGroupEnd--> depth n - 1, the last end flushing.
//
// Each group has its own lock, taken only inside these routines. Every
// routine returns 0 or a negative ErrorCode.
#pragma once

#include <cstdint>

#include "platform/critical_section.h"
#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/storage/file_index_block.h"

constexpr int32_t FI_FLUSH_GROUP_FILES = 8;

struct FIFlushGroup {
  PLCriticalSection *lock;
  uint32_t depth;
  FAFile *files[FI_FLUSH_GROUP_FILES];
};

// The engine's two groups.
FIFlushGroup *FIFlushGroupDefault();
FIFlushGroup *FIFlushGroupJournal();
// Depth 0, no file remembered, lock made (General 2 without memory). Null
// is the default group.
ErrorCode FIFlushGroupInit(FIFlushGroup *group);
ErrorCode FIFlushGroupDelete(FIFlushGroup *group);
// Opens a level; the outermost forgets the remembered files.
ErrorCode FIFlushGroupBegin(FIFlushGroup *group);
// Outside a level, flushes the file now and returns that result. Inside,
// remembers it once; when all 8 places are taken it is flushed now (its
// result returned). 0 otherwise.
ErrorCode FIFlushRequest(FIFlushGroup *group, FAFile *file);
// Closes a level; the outermost flushes the remembered files in the order
// they came and stops at the first error, which it returns.
ErrorCode FIFlushGroupEnd(FIFlushGroup *group);
