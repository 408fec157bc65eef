// Stand-in for the platform's local and global memory and the run-time heap.
//
// Movable blocks live in a handle table: a handle is the address of a table
// entry and never changes, while the block it names may move whenever it is
// unlocked and resized. Each movable block keeps a lock count of 0 to 255.
// Fixed blocks never move; they grow only where they stand.
//
// Every allocation (movable, fixed, global, run-time heap, and every resize
// that grows a block) passes one counter, so a test can make the Nth
// allocation from now fail (PLFailAllocation).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/system_errors.h"

typedef struct PLBlock *PLHandle;

enum : uint32_t {
  PL_MEM_ZERO = 1,   // zero-fill the new block, or the growth of a resize
  PL_MEM_GLOBAL = 2, // a global block (shared memory of the target platform)
};

// Movable blocks. PLHandleNew returns null when the heap refuses.
PLHandle PLHandleNew(size_t size, uint32_t flags);
void PLHandleFree(PLHandle h);
size_t PLHandleSize(PLHandle h);
// Lock count + 1 (it stays at 255 once there); the block's current address.
void *PLHandleLock(PLHandle h);
// Lock count - 1 when above 0; the count after the call.
int PLHandleUnlock(PLHandle h);
int PLHandleLockCount(PLHandle h);
// Resizes; an unlocked block may move, a locked one only grows in place.
// 0, or PL_ERROR_NOT_ENOUGH_MEMORY with the block unchanged.
int32_t PLHandleResize(PLHandle h, size_t size, uint32_t flags);
// The handle of the movable block whose data begins at `address`; null when
// the address is not the start of a movable block.
PLHandle PLHandleFromAddress(const void *address);
// True when the block was made with PL_MEM_GLOBAL.
bool PLHandleIsGlobal(PLHandle h);
// Movable blocks alive now (handle table entries in use).
size_t PLHandleLiveCount();

// Fixed blocks. PLFixedNew returns null when the heap refuses.
void *PLFixedNew(size_t size, uint32_t flags);
void PLFixedFree(void *p);
size_t PLFixedSize(const void *p);
// Resizes in place only: 0, or PL_ERROR_NOT_ENOUGH_MEMORY with the block
// unchanged when it cannot grow where it stands.
int32_t PLFixedResize(void *p, size_t size, uint32_t flags);

// The run-time heap (allocate, reallocate, free), null when it refuses.
void *PLHeapAlloc(size_t size);
void *PLHeapRealloc(void *p, size_t size);
void PLHeapFree(void *p);

// Fault injection: the nth allocation from now fails (1 = the next one);
// 0 cancels a pending failure.
void PLFailAllocation(uint64_t n);
// Allocations attempted so far (failed ones included).
uint64_t PLAllocationCount();
