// Linked queues under one process-wide lock, and pools of fixed-size records.
//
// A queue links caller-owned elements through the first pointer-sized word of
// each element (null at the tail); the queue never allocates or frees an
// element, and an element is on at most one queue at a time. Every queue
// operation of the process runs inside one re-entrant lock, so a queue may be
// shared between threads without a lock of its own. A caller that holds a lock
// of its own takes it before any queue operation: the queue lock is always the
// innermost, and no caller's code ever runs inside it.
//
// A null queue or element is the caller's fault and is not checked.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/memory.h"

struct QueueHeader {
  uint16_t tag;   // the caller's label, kept and copied, never interpreted
  void *head;     // null when empty
  void *tail;     // null when empty
  uint16_t count; // wraps past 65535; callers keep queues far below that
};

// The queue lock. It is made once and never freed: deleting it only clears
// the ready word, so a thread that is still inside it never finds it freed.

// Makes the lock ready; 0. Every queue operation does this itself when needed.
ErrorCode QUEInitLock();
// Non-zero once the lock is ready.
int32_t QUEIsLockReady();
// Enter and leave the lock, so that several queue operations form one step.
// The lock is re-entrant; leave it as often as it was entered.
void QUELock();
void QUEUnlock();
// Clears the ready word (a later operation makes it ready again); 0.
ErrorCode QUEDeleteLock();

// Empties the queue and sets its tag.
void QUEInit(QueueHeader *queue, uint16_t tag);
// Appends the element at the tail (its link becomes null).
void QUEAdd(QueueHeader *queue, void *element);
// Links the element in front of the head.
void QUEPushHead(QueueHeader *queue, void *element);
// Unlinks the element wherever it stands: 0, or General 1 when it is not on
// the queue (the queue is unchanged). Linear in the queue's length.
ErrorCode QUERemove(QueueHeader *queue, void *element);
// Unlinks and returns the head; null when the queue is empty. Both are one routine.
void *QUEPopHead(QueueHeader *queue);
void *QUETakeFirst(QueueHeader *queue);
// The head, left on the queue; null when empty.
void *QUEFirst(QueueHeader *queue);
// The element after `element`, or the head when `element` is null; null at the
// end. Walk a queue by starting from null.
void *QUENext(QueueHeader *queue, void *element);
// Moves the whole source (tag, elements, count) into the destination, whose
// earlier contents are dropped; the source is left empty with its tag. Returns
// the destination's new head. A queue moved onto itself is left as it is.
void *QUEMoveAll(QueueHeader *destination, QueueHeader *source);

// The smallest record a pool hands out: the queue link plus the six bytes
// that pool users may count on.
constexpr uint32_t QUE_POOL_MIN_RECORD = sizeof(void *) > 6 ? uint32_t(sizeof(void *)) : 6u;

// A pool of `count` records of `size` bytes carved from one zero-filled fixed
// block. Free records wait on `free`, taken from its head and given back to
// its tail, so they circulate first in, first out. `freeMap` (one bit per
// record, set while the record is free) lives in the same block after the
// records; it lets a second give-back of the same record be refused.
struct RecordPool {
  QueueHeader free; // tag 0
  uint32_t size;
  uint32_t count;
  MemPtr block;      // null for an empty or disposed pool
  uint8_t *freeMap;  // inside `block`
  uint32_t freeLeft; // free records; exact where the queue's 16-bit count wraps
};

// Sets up the pool. A size below QUE_POOL_MIN_RECORD gives General 18 and
// touches nothing. Count 0 makes an empty pool (0). Otherwise one block holds
// all records: General 2 when count x size does not fit a fixed block or the
// block cannot be had (the pool is then empty); else every record joins the
// free queue in address order and the result is 0. The pool owns the block
// until QUEPoolDispose.
ErrorCode QUEPoolInit(RecordPool *pool, uint32_t count, uint32_t size);
// Frees the block and empties the free queue. Records still handed out become
// invalid; taking from or giving back to the disposed pool is refused.
void QUEPoolDispose(RecordPool *pool);
// The oldest free record (the lowest-addressed one on a fresh pool), or null
// when none is free. The record keeps its bytes except the link word.
void *QUEPoolTake(RecordPool *pool);
// Gives a record back to the tail of the free queue: 0; General 4, with
// nothing changed, for an address that is not the start of one of the pool's
// records, for a record that is already free, and for a disposed pool.
ErrorCode QUEPoolGiveBack(RecordPool *pool, void *record);
// 0 when `record` is the start of one of the pool's records, else General 4.
ErrorCode QUEPoolOwns(RecordPool *pool, const void *record);
// The number of free records.
int32_t QUEPoolFreeCount(RecordPool *pool);
