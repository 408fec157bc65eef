// Growable byte buffers: a movable block with a length in use and a
// capacity that grows in whole steps.
//
// The data is not NUL-terminated unless the caller appends a NUL. Growth
// zero-fills: when length + n exceeds the capacity, the capacity becomes
// length + n rounded up to a multiple of the grow step (1024 unless set).
// Sizes are computed in 64 bits; a buffer beyond 2^31 - 1 bytes, or a block
// the heap refuses, is General 2, and a failed operation leaves length and
// data as they were.
//
//     GrowBuffer b;
//     BUFInitDefault(&b);
//     BUFAppendFormat(&b, "%s=%d\n", name, value);
//     ... BUFLock(&b, 0), BUFGetLength(&b) bytes, BUFUnlock(&b) ...
//     BUFDispose(&b);
//
// The buffer owns its block until BUFDispose or BUFDetachHandle. A buffer
// belongs to one thread at a time.
//
// Results: every operation on a buffer without a block (or a null buffer)
// gives General 4, a pointer-returning one null. Offsets and spans outside
// the data give General 3, except for BUFSetLength and BUFConvertText, which
// give General 4, as does every negative size.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/memory.h"

struct GrowBuffer {
  MemHandle handle; // null when the buffer is not set up
  int32_t capacity; // the block's size
  int32_t length;   // bytes in use, 0..capacity
  uint16_t reserved;
  uint16_t step; // 1..65535
};

constexpr int32_t BUF_DEFAULT_STEP = 1024;
constexpr int32_t BUF_MAX_STEP = 65535;
// The key length of BUFSearchRecords that compares NUL-terminated strings.
constexpr int32_t BUF_KEY_STRING = -2;

// Compares a record with the key: 0 when it matches.
typedef int32_t (*BUFCompareProc)(const void *record, const void *key, int32_t keyLength, int32_t recordSize,
                                  uintptr_t user);

// --- Set-up and ownership ---

// Sets up the buffer with a zero-filled block of `capacity` bytes, length 0,
// grow step `step` (0: 1024). The record is taken as not set up: a block it
// held is not freed. 0; General 4 for a capacity below 0 or a step outside
// 0..65535; General 2 when the block is refused (buffer unchanged).
ErrorCode BUFInit(GrowBuffer *buffer, int32_t capacity, int32_t step);
// BUFInit with capacity 1024 and step 1024.
ErrorCode BUFInitDefault(GrowBuffer *buffer);
// Clears the whole record: a declared buffer that is not set up yet.
void BUFZero(GrowBuffer *buffer);
// Non-zero when the buffer has a block.
int32_t BUFIsValid(const GrowBuffer *buffer);
// Frees the block when there is one; the buffer is then not set up.
void BUFDispose(GrowBuffer *buffer);
// Hands the block over to the caller, who then owns and disposes of it; the
// buffer is then not set up. Null when there is none.
MemHandle BUFDetachHandle(GrowBuffer *buffer);
// The block, still owned by the buffer (null when none).
MemHandle BUFGetHandle(const GrowBuffer *buffer);
// Returns the old step; a step above 0 replaces it, 0 only reads it.
// General 4 for a step outside 0..65535.
ErrorCode BUFSetGrowStep(GrowBuffer *buffer, int32_t step);

// --- Size ---

ErrorCode BUFGetLength(const GrowBuffer *buffer);
ErrorCode BUFGetCapacity(const GrowBuffer *buffer);
// Sets the length to n (0..capacity; else General 4); the bytes between the
// old and the new length are whatever the block holds. Returns the old length.
ErrorCode BUFSetLength(GrowBuffer *buffer, int32_t n);
// Resizes the block to n bytes (growth zero-filled); a length beyond n is cut
// to n. Returns the length; General 4 for n below 0; a refused resize returns
// its error with nothing changed.
ErrorCode BUFSetCapacity(GrowBuffer *buffer, int32_t n);
// Length and capacity 0, the block resized to 0 bytes. 0.
ErrorCode BUFClear(GrowBuffer *buffer);
// Appends zero bytes up to a multiple of n. Returns the length before them;
// General 4 for n below 1, or the error of the growth.
ErrorCode BUFAlign(GrowBuffer *buffer, int32_t n);

// --- Adding ---

// Appends n bytes from `source` (zero bytes for a null source). Returns the
// offset at which they start (the old length); General 4 for n below 0.
// The source may lie inside the buffer's own block (it is copied aside first;
// General 2 when that copy cannot be had).
ErrorCode BUFAppend(GrowBuffer *buffer, const void *source, int32_t n);
// Appends one byte; with `unique` set, nothing when the last byte already is
// that byte. Grows the block by exactly one byte when it is full. Returns the
// length.
ErrorCode BUFAppendByte(GrowBuffer *buffer, uint8_t byte, int32_t unique);
// Appends the other buffer's data (it may be the buffer itself). Returns the
// offset at which it starts; General 4 when either has no block.
ErrorCode BUFAppendBuffer(GrowBuffer *buffer, const GrowBuffer *other);
// Makes the buffer a copy of the other's data, with the capacity a clear and
// an append would leave. 0; on failure the buffer keeps its data. Copying a
// buffer onto itself changes nothing.
ErrorCode BUFCopyBuffer(GrowBuffer *buffer, const GrowBuffer *other);
// Formats the arguments with the formatted text engine (STRFormat's
// conversions) and appends the text without a NUL, however long it is.
// Returns the offset at which it starts; General 4 for a null format.
ErrorCode BUFAppendFormat(GrowBuffer *buffer, const char *format, ...);
// Inserts n bytes from `source` (zeros for null) at `offset` (below 0: the
// end), moving the bytes from the offset up. 0 (at once for n = 0);
// General 3 for an offset past the length; General 4 for n below 0. The
// source may lie inside the buffer's own block, as for BUFAppend.
ErrorCode BUFInsert(GrowBuffer *buffer, int32_t offset, const void *source, int32_t n);
// Formats as BUFAppendFormat and inserts the text at the offset (below 0:
// the end). 0; General 3 for an offset past the length.
ErrorCode BUFInsertFormat(GrowBuffer *buffer, int32_t offset, const char *format, ...);

// --- Changing and reading ---

// Overwrites n bytes of the data at `offset` from `source` (zeros for null).
// 0 (also for n below 1); General 3 for an offset outside 0..length or a
// span past the length.
ErrorCode BUFWriteAt(GrowBuffer *buffer, const void *source, int32_t offset, int32_t n);
// The same, filling the n bytes with `byte`.
ErrorCode BUFFillAt(GrowBuffer *buffer, uint8_t byte, int32_t offset, int32_t n);
// Copies n bytes of the data from `offset` out. Returns offset + n, the next
// read position; General 3 for an offset outside 0..length, n below 1, a
// span past the length or a null destination.
ErrorCode BUFReadAt(const GrowBuffer *buffer, void *destination, int32_t offset, int32_t n);
// Deletes n bytes at `offset`; the bytes behind them move down. With
// `shrink` set, when more than one step is free, the capacity falls by the
// free room rounded down to whole steps. 0 (also for n below 1); General 3
// for an offset outside 0..length or a span past the length.
ErrorCode BUFDelete(GrowBuffer *buffer, int32_t offset, int32_t n, int32_t shrink);
// Converts the line endings of n bytes at `offset` (n below 0 or past the
// data: up to the length) with TXTConvert and the flags; the converted text
// replaces the span and the bytes behind it follow. Returns the converted
// span's length; General 4 for an offset outside 0..length; TXTConvert's
// errors and those of the growth, with the buffer unchanged. Flags that lack
// a source or a target convention convert nothing: 0, buffer unchanged.
ErrorCode BUFConvertText(GrowBuffer *buffer, int32_t offset, int32_t n, uint32_t flags);
// Looks at the data from `start` on as whole records of `recordSize` bytes
// and returns the offset of the first that matches the key, or -1 (also for
// a start outside 0..length or a record size below 1). With a compare
// procedure a record matches when compare(record, key, keyLength,
// recordSize, user) is 0. Without one, keyLength BUF_KEY_STRING compares the
// key as a NUL-terminated string with the record's text (which ends at its
// first NUL or its last byte), and a keyLength of 0..recordSize compares that
// many bytes; any other keyLength matches nothing.
ErrorCode BUFSearchRecords(const GrowBuffer *buffer, const void *key, int32_t keyLength, int32_t recordSize,
                           int32_t start, int32_t reserved, BUFCompareProc compare, uintptr_t user);

// --- Access ---

// Locks the block and returns the address of `offset` (0..length), valid
// until the matching unlock; null (nothing locked) for no block or an offset
// outside the data. While locked the block cannot move, so growth may fail.
void *BUFLock(GrowBuffer *buffer, int32_t offset);
void BUFUnlock(GrowBuffer *buffer);
// The same through the memory package's lock that keeps the earlier lock
// state in *state; BUFUnlockKeepState unlocks only when it was unlocked.
void *BUFLockKeepState(GrowBuffer *buffer, int32_t offset, int32_t *state);
void BUFUnlockKeepState(GrowBuffer *buffer, int32_t state);
