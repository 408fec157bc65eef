// Memory handles, fixed blocks, global copies and the counting heap.

#include "toolkit/foundation/memory.h"

#include <atomic>
#include <cstring>

// Each block MMAlloc returns raises it and each non-null MMFree lowers it. MMRealloc of an
// existing block leaves it as it is, since the block stays live. Relaxed order is enough because
// only the number itself is read.
static std::atomic<int32_t> gLiveBlocks{0};
// The one emergency block. It is null before MMInitReserve, while released, and when the heap
// refused it.
static MemPtr gReserve = nullptr;
// True only between a MMReleaseReserve that freed a block and a MMRestoreReserve that got a new
// one.
static bool gReserveReleased = false;

static MemHandle NewHandle(int32_t size, uint32_t flags) {
  // A negative size is turned away before the cast, where it would become an enormous size_t
  // request.
  if (size < 0) return nullptr;
  return PLHandleNew(static_cast<size_t>(size), flags);
}

// Every refusal is General 2, whether or not the system said why.
template <typename Block>
static ErrorCode Resize(int32_t (*resize)(Block, size_t, uint32_t), Block b, int32_t size, uint32_t flags) {
  if (size < 0) return NV3_ERR_GEN_NO_MEMORY;
  return resize(b, static_cast<size_t>(size), flags) == 0 ? NV3_OK : NV3_ERR_GEN_NO_MEMORY;
}

// A copy of src's bytes into a new movable block made with `flags`.
static MemHandle CopyHandle(PLHandle src, uint32_t flags) {
  // Both blocks stay locked during the copy so neither can move under memcpy. When the new block
  // is refused, src is never locked.
  size_t size = PLHandleSize(src);
  MemHandle copy = PLHandleNew(size, flags);
  if (copy == nullptr) return nullptr;
  void *from = PLHandleLock(src);
  void *to = PLHandleLock(copy);
  if (size != 0) std::memcpy(to, from, size);
  PLHandleUnlock(copy);
  PLHandleUnlock(src);
  return copy;
}

// Marked noreturn, so MMAlloc, MMRealloc and MMDupBytes go on only when they have a real block.
[[noreturn]] static void HeapExhausted() {
  ToolError(NV3_ERR_GEN_NO_MEMORY, 0, 0, 1);
  __builtin_unreachable();
}

MemHandle MMNewHandle(int32_t size) { return NewHandle(size, 0); }
MemHandle MMNewHandleClear(int32_t size) { return NewHandle(size, PL_MEM_ZERO); }
MemHandle MMDupHandle(MemHandle h) { return CopyHandle(h, 0); }
MemHandle MMHandleFromGlobal(PLHandle g) { return CopyHandle(g, 0); }
PLHandle MMHandleToGlobal(MemHandle h) { return CopyHandle(h, PL_MEM_GLOBAL); }

void MMDisposeHandle(MemHandle h) { PLHandleFree(h); }

void MMDisposeHandleUnlocked(MemHandle h) {
  if (h == nullptr) return;
  // PLHandleUnlock gives the count that is left, so a block locked three times is unlocked three
  // times and the loop ends at 0.
  while (PLHandleUnlock(h) > 0) {
  }
  PLHandleFree(h);
}

int32_t MMGetHandleSize(MemHandle h) { return static_cast<int32_t>(PLHandleSize(h)); }

ErrorCode MMSetHandleSize(MemHandle h, int32_t size) { return Resize(PLHandleResize, h, size, 0); }
ErrorCode MMSetHandleSizeClear(MemHandle h, int32_t size) { return Resize(PLHandleResize, h, size, PL_MEM_ZERO); }

MemHandle MMRecoverHandle(const void *address) { return PLHandleFromAddress(address); }

void *MMLockHandle(MemHandle h) { return PLHandleLock(h); }
void MMUnlockHandle(MemHandle h) { PLHandleUnlock(h); }

void *MMLockHandleState(MemHandle h, int32_t *count) {
  *count = PLHandleLockCount(h);
  return PLHandleLock(h);
}

int32_t MMUnlockHandleResult(MemHandle h) { return PLHandleUnlock(h) > 0 ? 1 : 0; }

// Takes back the paired lock unless the block was already locked that many
// times before it: a block found locked once is left locked once, not twice.
void MMRestoreHandleState(MemHandle h, int32_t count) {
  // Found unlocked: the stored count is 0 and the count is now 1, so one unlock brings it back to
  // 0.
  if (PLHandleLockCount(h) > count) PLHandleUnlock(h);
}

int32_t MMIsHandleLocked(MemHandle h) { return PLHandleLockCount(h) > 0 ? 1 : 0; }

MemPtr MMNewPtr(int32_t size) { return size < 0 ? nullptr : PLFixedNew(static_cast<size_t>(size), 0); }
MemPtr MMNewPtrClear(int32_t size) { return size < 0 ? nullptr : PLFixedNew(static_cast<size_t>(size), PL_MEM_ZERO); }
void MMDisposePtr(MemPtr p) { PLFixedFree(p); }
int32_t MMGetPtrSize(MemPtr p) { return static_cast<int32_t>(PLFixedSize(p)); }

ErrorCode MMSetPtrSize(MemPtr p, int32_t size) { return Resize(PLFixedResize, p, size, 0); }
ErrorCode MMSetPtrSizeClear(MemPtr p, int32_t size) { return Resize(PLFixedResize, p, size, PL_MEM_ZERO); }

void *MMAlloc(size_t size) {
  void *p = PLHeapAlloc(size == 0 ? 1 : size);
  // The count rises only after a block is had, because a refusal ends the process first.
  if (p == nullptr) HeapExhausted();
  gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void MMFree(void *p) {
  if (p == nullptr) return;
  PLHeapFree(p);
  gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

void *MMRealloc(void *p, size_t size) {
  if (p == nullptr) return MMAlloc(size);
  // Size 0 is served as 1 byte so the block stays live and the count stays right.
  void *moved = PLHeapRealloc(p, size == 0 ? 1 : size);
  if (moved == nullptr) HeapExhausted();
  return moved;
}

char *MMDupBytes(const void *src, size_t n) {
  // n + 1 would wrap to 0 here, so this size is treated as heap exhaustion.
  if (n == SIZE_MAX) HeapExhausted();
  char *copy = static_cast<char *>(MMAlloc(n + 1));
  if (n != 0) std::memcpy(copy, src, n);
  copy[n] = '\0';
  return copy;
}

int32_t MMLiveBlocks() { return gLiveBlocks.load(std::memory_order_relaxed); }

MemPtr MMInitReserve() {
  // The hooks are set on every call, but the block is made only once; a later call returns the
  // same one.
  ERRSetReserveHooks(MMReleaseReserve, MMRestoreReserve);
  if (gReserve == nullptr) gReserve = MMNewPtr(MM_RESERVE_SIZE);
  return gReserve;
}

void MMReleaseReserve() {
  // Cleared first, so the flag reports only a block that this call freed.
  gReserveReleased = false;
  if (gReserve != nullptr) {
    MMDisposePtr(gReserve);
    gReserve = nullptr;
    gReserveReleased = true;
  }
}

void MMRestoreReserve() {
  // Restoring twice must not leak the first new reserve.
  if (gReserveReleased && gReserve == nullptr) gReserve = MMNewPtr(MM_RESERVE_SIZE);
  // The flag stays set only when the new block was refused, so a later restore tries again. Once a
  // reserve exists the flag is cleared and further restores do nothing.
  gReserveReleased = gReserve == nullptr && gReserveReleased;
}
