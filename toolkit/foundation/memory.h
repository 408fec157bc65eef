// Memory handles, fixed blocks, global copies and the counting heap.
//
// A MemHandle names a movable block: lock it for its address, which stays
// valid until the matching unlock; unlocked, the block may move when resized.
// A MemPtr is a fixed block that never moves. The caller of every New, Dup or
// copy operation owns the new block and disposes of it with the matching
// Dispose. Sizes are bytes; a negative size is refused like a heap refusal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/local_memory.h"
#include "toolkit/foundation/errors.h"

typedef PLHandle MemHandle;
typedef void *MemPtr;

// New movable block (contents undefined, or zero-filled); null when refused.
MemHandle MMNewHandle(int32_t size);
MemHandle MMNewHandleClear(int32_t size);
// New movable block with a copy of h's bytes; null when refused (h untouched).
MemHandle MMDupHandle(MemHandle h);
// New movable local block with a copy of global block g; null when refused.
MemHandle MMHandleFromGlobal(PLHandle g);
// New global block with a copy of h's bytes; null when refused.
PLHandle MMHandleToGlobal(MemHandle h);
void MMDisposeHandle(MemHandle h);
// Unlocks until the lock count is 0, then frees.
void MMDisposeHandleUnlocked(MemHandle h);
int32_t MMGetHandleSize(MemHandle h);
// Resizes, keeping the handle; an unlocked block may move, a locked one only
// grows in place. 0, or General 2 (block unchanged) when refused.
ErrorCode MMSetHandleSize(MemHandle h, int32_t size);
ErrorCode MMSetHandleSizeClear(MemHandle h, int32_t size);
// The handle of a locked movable block from its address; null when none.
MemHandle MMRecoverHandle(const void *address);
void *MMLockHandle(MemHandle h);
void MMUnlockHandle(MemHandle h);
// Stores the lock count before locking in *count, then locks; the address.
void *MMLockHandleState(MemHandle h, int32_t *count);
// Unlocks; non-zero while the block stays locked.
int32_t MMUnlockHandleResult(MemHandle h);
// Leaves the block as locked as MMLockHandleState found it: unlocks when the
// lock count is above `count` (the count it stored), else nothing.
void MMRestoreHandleState(MemHandle h, int32_t count);
int32_t MMIsHandleLocked(MemHandle h);

// Fixed blocks: null when refused.
MemPtr MMNewPtr(int32_t size);
MemPtr MMNewPtrClear(int32_t size);
void MMDisposePtr(MemPtr p);
int32_t MMGetPtrSize(MemPtr p);
// Resizes in place only: 0, or General 2 (block unchanged) when refused.
ErrorCode MMSetPtrSize(MemPtr p, int32_t size);
ErrorCode MMSetPtrSizeClear(MemPtr p, int32_t size);

// The counting heap: run-time heap blocks with a count of the live ones. It
// never returns null: when the heap is exhausted it prints the tool error
// General 2 and ends the process. Size 0 is served as 1 byte.
void *MMAlloc(size_t size);
// Null is ignored.
void MMFree(void *p);
// Resizes (the block may move); a null block is a new allocation and counts.
void *MMRealloc(void *p, size_t size);
// MMAlloc(n + 1) holding the n bytes and a NUL after them.
char *MMDupBytes(const void *src, size_t n);
int32_t MMLiveBlocks();

// The emergency reserve of 50,000 bytes that the error alert frees while it
// runs. MMInitReserve makes it (its address, null when refused).
constexpr int32_t MM_RESERVE_SIZE = 50000;
MemPtr MMInitReserve();
void MMReleaseReserve();
void MMRestoreReserve();
