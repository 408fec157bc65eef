// Linked queues under one process-wide lock, and pools of fixed-size records.

#include "toolkit/foundation/queue.h"

#include <atomic>
#include <cassert>
#include <climits>
#include <cstring>

#include "platform/critical_section.h"
#include "platform/module_end.h"

// One lock for every queue of the process. Made once on first use (a
// function-local static, so no two threads can both create it) and freed
// only when the module that holds it is unloaded: the ready word can be
// cleared without freeing a lock that another thread is inside, and threads
// still queueing while the process exits find it intact.
static PLCriticalSection &QueueLock() {
  static PLCriticalSection *lock = PLModuleRecord(new PLCriticalSection);
  return *lock;
}
static std::atomic<int32_t> gLockReady{0};

namespace {

// Holds the queue lock for one operation.
struct LockScope {
  LockScope() { QUELock(); }
  ~LockScope() { QUEUnlock(); }
  LockScope(const LockScope &) = delete;
  LockScope &operator=(const LockScope &) = delete;
};

} // namespace

// Links are read and written bytewise: pool records of odd sizes need not be
// aligned for a pointer.
static void *LinkOf(const void *element) {
  void *next;
  std::memcpy(&next, element, sizeof next);
  return next;
}

static void SetLink(void *element, void *next) { std::memcpy(element, &next, sizeof next); }

namespace {

// Where a record's free bit lives in the pool's map.
struct FreeBit {
  uint8_t *byte;
  uint8_t mask;
};

} // namespace

// The index of `record` in the pool, or -1 when it is not the start of one of
// its records. Addresses are compared as integers: a foreign pointer is not
// part of the block, so no pointer arithmetic may span the two.
static int64_t RecordIndex(const RecordPool *pool, const void *record) {
  if (pool->block == nullptr || record == nullptr) return -1;
  uintptr_t start = reinterpret_cast<uintptr_t>(pool->block);
  uintptr_t at = reinterpret_cast<uintptr_t>(record);
  if (at < start) return -1;
  uint64_t offset = at - start;
  if (offset >= uint64_t(pool->size) * pool->count || offset % pool->size != 0) return -1;
  return int64_t(offset / pool->size);
}

static FreeBit FreeBitOf(const RecordPool *pool, int64_t index) {
  return {pool->freeMap + index / 8, uint8_t(1u << (index % 8))};
}

ErrorCode QUEInitLock() {
  gLockReady.store(1, std::memory_order_release);
  return NV3_OK;
}

int32_t QUEIsLockReady() { return gLockReady.load(std::memory_order_acquire); }

void QUELock() {
  if (gLockReady.load(std::memory_order_acquire) == 0) QUEInitLock();
  PLCriticalSectionEnter(&QueueLock());
}

void QUEUnlock() { PLCriticalSectionLeave(&QueueLock()); }

ErrorCode QUEDeleteLock() {
  gLockReady.store(0, std::memory_order_release);
  return NV3_OK;
}

void QUEInit(QueueHeader *queue, uint16_t tag) {
  LockScope lock;
  queue->tag = tag;
  queue->head = nullptr;
  queue->tail = nullptr;
  queue->count = 0;
}

// Called with the queue lock held: appends the element.
static void AddHeld(QueueHeader *queue, void *element) {
  SetLink(element, nullptr);
  if (queue->tail == nullptr)
    queue->head = element;
  else
    SetLink(queue->tail, element);
  queue->tail = element;
  ++queue->count;
}

// Called with the queue lock held: takes the head off, or null.
static void *PopHeadHeld(QueueHeader *queue) {
  void *head = queue->head;
  if (head == nullptr) return nullptr;
  queue->head = LinkOf(head);
  if (queue->tail == head) queue->tail = nullptr;
  --queue->count;
  return head;
}

void QUEAdd(QueueHeader *queue, void *element) {
  LockScope lock;
  AddHeld(queue, element);
}

void QUEPushHead(QueueHeader *queue, void *element) {
  LockScope lock;
  SetLink(element, queue->head);
  if (queue->head == nullptr) queue->tail = element;
  queue->head = element;
  ++queue->count;
}

ErrorCode QUERemove(QueueHeader *queue, void *element) {
  LockScope lock;
  void *previous = nullptr; // null: the link in front of `current` is the head field
  void *current = queue->head;
  while (current != nullptr && current != element) {
    previous = current;
    current = LinkOf(current);
  }
  if (current == nullptr) return NV3_ERR_GEN_NO_FIELD;
  void *next = LinkOf(current);
  if (previous == nullptr)
    queue->head = next;
  else
    SetLink(previous, next);
  if (queue->tail == current) queue->tail = previous;
  --queue->count;
  return NV3_OK;
}

void *QUEPopHead(QueueHeader *queue) {
  LockScope lock;
  return PopHeadHeld(queue);
}

void *QUETakeFirst(QueueHeader *queue) { return QUEPopHead(queue); }

void *QUEFirst(QueueHeader *queue) {
  LockScope lock;
  return queue->head;
}

void *QUENext(QueueHeader *queue, void *element) {
  LockScope lock;
  return element == nullptr ? queue->head : LinkOf(element);
}

void *QUEMoveAll(QueueHeader *destination, QueueHeader *source) {
  LockScope lock;
  if (destination == source) return destination->head; // moving a queue onto itself keeps it
  *destination = *source;
  source->head = nullptr;
  source->tail = nullptr;
  source->count = 0;
  return destination->head;
}

ErrorCode QUEPoolInit(RecordPool *pool, uint32_t count, uint32_t size) {
  if (size < QUE_POOL_MIN_RECORD) return NV3_ERR_GEN_BAD_SIZE;
  QUEInit(&pool->free, 0);
  pool->size = size;
  pool->count = count;
  pool->block = nullptr;
  pool->freeMap = nullptr;
  pool->freeLeft = 0;
  if (count == 0) return NV3_OK;

  // Records and free map share one fixed block, whose size is an int32.
  uint64_t recordBytes = uint64_t(count) * size;
  uint64_t total = recordBytes + (uint64_t(count) + 7) / 8;
  MemPtr block = total > uint64_t(INT32_MAX) ? nullptr : MMNewPtrClear(int32_t(total));
  if (block == nullptr) return NV3_ERR_GEN_NO_MEMORY;

  LockScope lock;
  pool->block = block;
  pool->freeMap = static_cast<uint8_t *>(block) + recordBytes;
  auto *record = static_cast<uint8_t *>(block);
  for (uint32_t i = 0; i < count; ++i, record += size) {
    QUEAdd(&pool->free, record);
    FreeBit bit = FreeBitOf(pool, i);
    *bit.byte |= bit.mask;
  }
  pool->freeLeft = count;
  return NV3_OK;
}

void QUEPoolDispose(RecordPool *pool) {
  MemPtr block;
  {
    LockScope lock;
    block = pool->block;
    QUEInit(&pool->free, 0);
    pool->block = nullptr;
    pool->freeMap = nullptr;
    pool->freeLeft = 0;
  }
  if (block != nullptr) MMDisposePtr(block);
}

void *QUEPoolTake(RecordPool *pool) {
  LockScope lock;
  void *record = PopHeadHeld(&pool->free);
  if (record == nullptr) return nullptr;
  int64_t index = RecordIndex(pool, record);
  assert(index >= 0);
  FreeBit bit = FreeBitOf(pool, index);
  *bit.byte &= uint8_t(~bit.mask);
  --pool->freeLeft;
  return record;
}

ErrorCode QUEPoolGiveBack(RecordPool *pool, void *record) {
  LockScope lock;
  int64_t index = RecordIndex(pool, record);
  if (index < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  FreeBit bit = FreeBitOf(pool, index);
  if ((*bit.byte & bit.mask) != 0) return NV3_ERR_GEN_BAD_ARGUMENT; // already free
  *bit.byte |= bit.mask;
  AddHeld(&pool->free, record);
  ++pool->freeLeft;
  return NV3_OK;
}

ErrorCode QUEPoolOwns(RecordPool *pool, const void *record) {
  LockScope lock;
  return RecordIndex(pool, record) < 0 ? NV3_ERR_GEN_BAD_ARGUMENT : NV3_OK;
}

int32_t QUEPoolFreeCount(RecordPool *pool) {
  LockScope lock;
  return int32_t(pool->freeLeft);
}
