// Stand-in memory: movable blocks in a handle table, fixed blocks and the run-time heap, with allocation faults.

#include "platform/local_memory.h"

#include <malloc.h>

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/fault_counter.h"
#include "platform/module_end.h"

static constexpr uint32_t kEntryMagic = 0x484E444Cu; // "HNDL"
static constexpr uint64_t kDataMagic = 0x4D4F5641424C4544ull;
static constexpr uint64_t kFixedMagic = 0x4649584544424C4Bull;
static constexpr size_t kChunkEntries = 256;
static constexpr int kMaxLocks = 255;

namespace {

// The data of a movable block is preceded by a header naming its entry.
struct DataHeader {
  PLBlock *owner;
  uint64_t magic;
};
struct FixedHeader {
  size_t size;
  uint64_t magic;
};

} // namespace

static_assert(sizeof(DataHeader) == 16 && sizeof(FixedHeader) == 16);

static PLFaultCounter gAllocations;

// One allocation attempt; false when fault injection says it fails.
static bool AllocationAllowed() { return gAllocations.Pass(); }

// Room behind the header of a block from malloc, as the allocator knows it.
static size_t UsableBehind(void *base, size_t header) { return malloc_usable_size(base) - header; }

struct PLBlock {
  uint32_t magic;
  uint8_t locks;
  uint8_t global;
  size_t size;
  DataHeader *base; // null when the entry is free
  PLBlock *nextFree;
};

namespace {

// Entries are allocated in chunks that never move, so an entry's address is a
// stable handle.
struct HandleTable {
  std::mutex lock;
  std::vector<std::unique_ptr<PLBlock[]>> chunks;
  PLBlock *freeList = nullptr;
  size_t live = 0;
};

} // namespace

static HandleTable &Table() {
  static HandleTable *table = PLModuleRecord(new HandleTable); // outlives every static destructor
  return *table;
}

static PLBlock *TakeEntry(HandleTable &t) {
  if (t.freeList == nullptr) {
    auto chunk = std::make_unique<PLBlock[]>(kChunkEntries);
    for (size_t i = kChunkEntries; i-- > 0;) {
      chunk[i] = PLBlock{0, 0, 0, 0, nullptr, t.freeList};
      t.freeList = &chunk[i];
    }
    t.chunks.push_back(std::move(chunk));
  }
  PLBlock *e = t.freeList;
  t.freeList = e->nextFree;
  e->nextFree = nullptr;
  ++t.live;
  return e;
}

static unsigned char *DataOf(PLBlock *e) { return reinterpret_cast<unsigned char *>(e->base + 1); }

static void CheckEntry(PLBlock *h) {
  (void)h;
  assert(h != nullptr && h->magic == kEntryMagic && h->base != nullptr && "not a live handle");
}

static FixedHeader *FixedHeaderOf(const void *p) {
  auto *hdr = reinterpret_cast<FixedHeader *>(const_cast<unsigned char *>(static_cast<const unsigned char *>(p))) - 1;
  assert(hdr->magic == kFixedMagic && "not a fixed block");
  return hdr;
}

PLHandle PLHandleNew(size_t size, uint32_t flags) {
  if (size > SIZE_MAX - sizeof(DataHeader) || !AllocationAllowed()) return nullptr;
  auto *base = static_cast<DataHeader *>(std::malloc(sizeof(DataHeader) + size));
  if (base == nullptr) return nullptr;
  if (flags & PL_MEM_ZERO) std::memset(base + 1, 0, size);
  HandleTable &t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  PLBlock *e = TakeEntry(t);
  e->magic = kEntryMagic;
  e->locks = 0;
  e->global = (flags & PL_MEM_GLOBAL) ? 1 : 0;
  e->size = size;
  e->base = base;
  base->owner = e;
  base->magic = kDataMagic;
  return e;
}

void PLHandleFree(PLHandle h) {
  if (h == nullptr) return;
  HandleTable &t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  CheckEntry(h);
  h->base->magic = 0;
  std::free(h->base);
  h->base = nullptr;
  h->magic = 0;
  h->nextFree = t.freeList;
  t.freeList = h;
  --t.live;
}

size_t PLHandleSize(PLHandle h) {
  std::lock_guard<std::mutex> guard(Table().lock);
  CheckEntry(h);
  return h->size;
}

void *PLHandleLock(PLHandle h) {
  std::lock_guard<std::mutex> guard(Table().lock);
  CheckEntry(h);
  if (h->locks < kMaxLocks) ++h->locks;
  return DataOf(h);
}

int PLHandleUnlock(PLHandle h) {
  std::lock_guard<std::mutex> guard(Table().lock);
  CheckEntry(h);
  if (h->locks > 0) --h->locks;
  return h->locks;
}

int PLHandleLockCount(PLHandle h) {
  std::lock_guard<std::mutex> guard(Table().lock);
  CheckEntry(h);
  return h->locks;
}

bool PLHandleIsGlobal(PLHandle h) {
  std::lock_guard<std::mutex> guard(Table().lock);
  CheckEntry(h);
  return h->global != 0;
}

int32_t PLHandleResize(PLHandle h, size_t size, uint32_t flags) {
  std::lock_guard<std::mutex> guard(Table().lock);
  CheckEntry(h);
  size_t old = h->size;
  if (size > old) {
    if (size > SIZE_MAX - sizeof(DataHeader) || !AllocationAllowed()) return PL_ERROR_NOT_ENOUGH_MEMORY;
    if (size > UsableBehind(h->base, sizeof(DataHeader))) {
      if (h->locks > 0) return PL_ERROR_NOT_ENOUGH_MEMORY; // a locked block must not move
      auto *moved = static_cast<DataHeader *>(std::realloc(h->base, sizeof(DataHeader) + size));
      if (moved == nullptr) return PL_ERROR_NOT_ENOUGH_MEMORY;
      h->base = moved;
    }
    if (flags & PL_MEM_ZERO) std::memset(DataOf(h) + old, 0, size - old);
  }
  h->size = size;
  return 0;
}

PLHandle PLHandleFromAddress(const void *address) {
  if (address == nullptr) return nullptr;
  HandleTable &t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  // The address is only compared with the blocks the table holds: the bytes
  // before an address that is not one of ours (another heap block, a block's
  // old place after it moved) may not be ours to read.
  for (const std::unique_ptr<PLBlock[]> &chunk : t.chunks) {
    for (size_t i = 0; i < kChunkEntries; ++i) {
      PLBlock *e = &chunk[i];
      if (e->base != nullptr && DataOf(e) == address) return e;
    }
  }
  return nullptr;
}

size_t PLHandleLiveCount() {
  std::lock_guard<std::mutex> guard(Table().lock);
  return Table().live;
}

void *PLFixedNew(size_t size, uint32_t flags) {
  if (size > SIZE_MAX - sizeof(FixedHeader) || !AllocationAllowed()) return nullptr;
  auto *hdr = static_cast<FixedHeader *>(std::malloc(sizeof(FixedHeader) + size));
  if (hdr == nullptr) return nullptr;
  hdr->size = size;
  hdr->magic = kFixedMagic;
  if (flags & PL_MEM_ZERO) std::memset(hdr + 1, 0, size);
  return hdr + 1;
}

void PLFixedFree(void *p) {
  if (p == nullptr) return;
  FixedHeader *hdr = FixedHeaderOf(p);
  hdr->magic = 0;
  std::free(hdr);
}

size_t PLFixedSize(const void *p) { return FixedHeaderOf(p)->size; }

int32_t PLFixedResize(void *p, size_t size, uint32_t flags) {
  FixedHeader *hdr = FixedHeaderOf(p);
  size_t old = hdr->size;
  if (size > old) {
    if (!AllocationAllowed() || size > UsableBehind(hdr, sizeof(FixedHeader))) return PL_ERROR_NOT_ENOUGH_MEMORY;
    if (flags & PL_MEM_ZERO) std::memset(static_cast<unsigned char *>(p) + old, 0, size - old);
  }
  hdr->size = size;
  return 0;
}

void *PLHeapAlloc(size_t size) {
  if (!AllocationAllowed()) return nullptr;
  return std::malloc(size);
}

void *PLHeapRealloc(void *p, size_t size) {
  if (!AllocationAllowed()) return nullptr;
  return std::realloc(p, size);
}

void PLHeapFree(void *p) { std::free(p); }

void PLFailAllocation(uint64_t n) { gAllocations.FailNth(n); }

uint64_t PLAllocationCount() { return gAllocations.Count(); }
