// Growable byte buffers: a movable block with a length in use and a capacity that grows in whole steps.

#include "toolkit/foundation/growbuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "toolkit/foundation/chartables.h"
#include "toolkit/foundation/printf.h"

// A buffer is usable only while it owns a handle. BUFZero, BUFDispose and BUFDetachHandle each
// leave the handle null, and the entry points then refuse the buffer.
static bool Ready(const GrowBuffer *b) { return b != nullptr && b->handle != nullptr; }

namespace {

// The block's address for the span of one operation.
struct Locked {
  MemHandle handle;
  unsigned char *data;
  // Locks the block for as long as this object lives and unlocks it in the destructor. A temporary
  // such as Locked(b).data stays locked until the end of the full expression that uses the
  // pointer.
  explicit Locked(const GrowBuffer *b)
      : handle(b->handle), data(static_cast<unsigned char *>(MMLockHandle(b->handle))) {}
  ~Locked() { MMUnlockHandle(handle); }
  // Copying is deleted so that no lock is ever released twice.
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

} // namespace

// A step of 0, which a buffer cleared by BUFZero has, falls back to BUF_DEFAULT_STEP.
static int64_t StepOf(const GrowBuffer *b) { return b->step != 0 ? b->step : BUF_DEFAULT_STEP; }

// `needed` rounded up to whole steps, within what a block can hold.
static int64_t StepsFor(const GrowBuffer *b, int64_t needed) {
  const int64_t step = StepOf(b);
  // Example with step 100: needed 250 gives 300, and needed 300 stays 300. A result past INT32_MAX
  // is capped, so the largest capacity may not be a whole number of steps.
  const int64_t rounded = (needed + step - 1) / step * step;
  return rounded > INT32_MAX ? INT32_MAX : rounded;
}

// Makes room for `needed` bytes in all; the buffer is unchanged on failure.
static ErrorCode Reserve(GrowBuffer *b, int64_t needed) {
  // Reserve only grows the block: a needed size within the capacity succeeds with no change.
  if (needed <= b->capacity) return NV3_OK;
  if (needed > INT32_MAX) return NV3_ERR_GEN_NO_MEMORY;
  const auto capacity = static_cast<int32_t>(StepsFor(b, needed));
  // If the resize fails, the capacity and length stay as they were, so the caller can return the
  // error with the buffer intact.
  const ErrorCode status = MMSetHandleSizeClear(b->handle, capacity);
  if (status < 0) return status;
  b->capacity = capacity;
  return NV3_OK;
}

// Copies n bytes from source to `to`, or zeros for a null source.
static void Place(unsigned char *to, const void *source, int32_t n) {
  if (n <= 0) return;
  if (source != nullptr)
    std::memmove(to, source, static_cast<size_t>(n));
  else
    std::memset(to, 0, static_cast<size_t>(n));
}

// A span of the data: offset in 0..length and offset + n not past the length.
static bool InsideData(const GrowBuffer *b, int32_t offset, int32_t n) {
  // The sum is taken in 64 bits so that a large n cannot wrap past the check. The offset may equal
  // the length, which with n 0 is an empty span at the end.
  return offset >= 0 && offset <= b->length && static_cast<int64_t>(offset) + n <= b->length;
}

// A character sink that stores nothing, so that PFFormat only counts during the measuring pass.
static int32_t Discard(void *, char) { return 0; }

// Appends the formatted text: measured first, so that the block grows once
// and a refusal leaves everything as it was. Its offset, or the error.
static ErrorCode AppendFormatted(GrowBuffer *b, const char *format, va_list args) {
  if (!Ready(b) || format == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  va_list again;
  // The counting pass uses up args, so the second, writing pass needs its own copy.
  va_copy(again, args);
  const int32_t offset = b->length;
  const ErrorCode n = PFFormat(Discard, nullptr, -1, format, args);
  // A count of INT32_MAX is treated as a text too long to hold. Otherwise the block grows once, to
  // offset + n.
  ErrorCode status = n == INT32_MAX ? NV3_ERR_GEN_NO_MEMORY : Reserve(b, static_cast<int64_t>(offset) + n);
  if (status >= 0) {
    // The text is written straight into the block at the old end, with n as the limit, while the
    // temporary Locked keeps the block's address fixed.
    PFFormat(nullptr, Locked(b).data + offset, n, format, again);
    b->length = offset + n;
    // Success returns the offset where the text begins, not its length.
    status = offset;
  }
  va_end(again);
  return status;
}

// The record at `record` matches the key without a compare procedure.
static bool PlainMatch(const unsigned char *record, const void *key, int32_t keyLength, int32_t recordSize) {
  if (key == nullptr) return false;
  const auto *k = static_cast<const unsigned char *>(key);
  // For BUF_KEY_STRING, the key is compared up to and including its NUL. With recordSize 4, record
  // "abcd" matches key "abcd" through the check after the loop, because the key's NUL falls just
  // past the record.
  if (keyLength == BUF_KEY_STRING) {
    // The record's text ends at its first NUL or its last byte.
    for (int32_t i = 0; i < recordSize; ++i) {
      if (record[i] != k[i]) return false;
      if (k[i] == 0) return true;
    }
    return k[recordSize] == 0;
  }
  // Otherwise the first keyLength bytes are compared. A keyLength of 0 matches every record, and a
  // keyLength longer than a record matches none.
  if (keyLength < 0 || keyLength > recordSize) return false;
  return std::memcmp(record, k, static_cast<size_t>(keyLength)) == 0;
}

static void *LockAt(GrowBuffer *b, int32_t offset, int32_t *state) {
  // The offset may equal the length, which gives the address just past the data. The lock is taken
  // only after the checks pass, so a null result needs no unlock.
  if (!Ready(b) || offset < 0 || offset > b->length) return nullptr;
  // With a state pointer, the handle's previous lock state is saved so that BUFUnlockKeepState can
  // restore it.
  void *data = state != nullptr ? MMLockHandleState(b->handle, state) : MMLockHandle(b->handle);
  return static_cast<unsigned char *>(data) + offset;
}

ErrorCode BUFInit(GrowBuffer *buffer, int32_t capacity, int32_t step) {
  // The step is stored as uint16_t, and a step of 0 is stored as BUF_DEFAULT_STEP. The length
  // starts at 0 whatever capacity is asked for.
  if (buffer == nullptr || capacity < 0 || step < 0 || step > BUF_MAX_STEP) return NV3_ERR_GEN_BAD_ARGUMENT;
  MemHandle handle = MMNewHandleClear(capacity);
  if (handle == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  *buffer = {handle, capacity, 0, 0, static_cast<uint16_t>(step != 0 ? step : BUF_DEFAULT_STEP)};
  return NV3_OK;
}

ErrorCode BUFInitDefault(GrowBuffer *buffer) { return BUFInit(buffer, BUF_DEFAULT_STEP, BUF_DEFAULT_STEP); }

void BUFZero(GrowBuffer *buffer) {
  // Drops the handle without disposing of it, so a buffer that owns one should be disposed of or
  // detached before this call.
  if (buffer != nullptr) *buffer = {};
}

int32_t BUFIsValid(const GrowBuffer *buffer) { return Ready(buffer) ? 1 : 0; }

void BUFDispose(GrowBuffer *buffer) {
  if (!Ready(buffer)) return;
  // The step is kept, while the capacity and length drop to 0 along with the handle.
  MMDisposeHandle(buffer->handle);
  buffer->handle = nullptr;
  buffer->capacity = 0;
  buffer->length = 0;
}

// The caller takes over the handle and its data. The buffer is left empty and cannot be used again
// until BUFInit.
MemHandle BUFDetachHandle(GrowBuffer *buffer) {
  if (!Ready(buffer)) return nullptr;
  MemHandle handle = buffer->handle;
  buffer->handle = nullptr;
  buffer->capacity = 0;
  buffer->length = 0;
  return handle;
}

MemHandle BUFGetHandle(const GrowBuffer *buffer) { return buffer != nullptr ? buffer->handle : nullptr; }

ErrorCode BUFSetGrowStep(GrowBuffer *buffer, int32_t step) {
  if (!Ready(buffer) || step < 0 || step > BUF_MAX_STEP) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t old = buffer->step;
  // A step of 0 changes nothing, so BUFSetGrowStep(buffer, 0) just reads the current step.
  if (step > 0) buffer->step = static_cast<uint16_t>(step);
  return old;
}

ErrorCode BUFGetLength(const GrowBuffer *buffer) { return Ready(buffer) ? buffer->length : NV3_ERR_GEN_BAD_ARGUMENT; }

ErrorCode BUFGetCapacity(const GrowBuffer *buffer) {
  return Ready(buffer) ? buffer->capacity : NV3_ERR_GEN_BAD_ARGUMENT;
}

ErrorCode BUFSetLength(GrowBuffer *buffer, int32_t n) {
  // The length may grow only up to the capacity. The bytes it takes in are whatever the block
  // already holds there.
  if (!Ready(buffer) || n < 0 || n > buffer->capacity) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t old = buffer->length;
  buffer->length = n;
  return old;
}

ErrorCode BUFSetCapacity(GrowBuffer *buffer, int32_t n) {
  if (!Ready(buffer) || n < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Unlike Reserve, this may shrink the block, and shrinking below the length cuts the data to the
  // new capacity. Returns the length after the change.
  if (n != buffer->capacity) {
    const ErrorCode status = MMSetHandleSizeClear(buffer->handle, n);
    if (status < 0) return status;
    buffer->capacity = n;
    if (buffer->length > n) buffer->length = n;
  }
  return buffer->length;
}

ErrorCode BUFClear(GrowBuffer *buffer) {
  // A capacity of 0 also sets the length to 0, through BUFSetCapacity.
  const ErrorCode status = BUFSetCapacity(buffer, 0);
  return status < 0 ? status : NV3_OK;
}

ErrorCode BUFAlign(GrowBuffer *buffer, int32_t n) {
  if (!Ready(buffer) || n < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t length = buffer->length;
  // Appends zero bytes up to the next multiple of n. Length 10 with n 4 appends (4 - 2) % 4 = 2
  // bytes, and length 12 appends (4 - 0) % 4 = 0. Returns the length before padding.
  const ErrorCode status = BUFAppend(buffer, nullptr, (n - length % n) % n);
  return status < 0 ? status : length;
}

// Bytes that come from the buffer's own block would move with its growth or
// with the bytes they are inserted among: they are copied aside first.
// `*aside` receives the copy (the caller disposes of it), or stays null when
// the source lies elsewhere. 0, or General 2 when the copy cannot be had.
static ErrorCode SetAsideOwnBytes(const GrowBuffer *buffer, const void *&source, int32_t n, MemPtr *aside) {
  *aside = nullptr;
  if (source == nullptr || n <= 0) return NV3_OK;
  const auto from = reinterpret_cast<uintptr_t>(source);
  Locked d(buffer);
  const auto start = reinterpret_cast<uintptr_t>(d.data);
  // The test covers the whole capacity, not only the length, because any address inside the block
  // moves with it.
  if (from < start || from >= start + static_cast<uintptr_t>(buffer->capacity)) return NV3_OK;
  *aside = MMNewPtr(n);
  if (*aside == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  std::memcpy(*aside, source, static_cast<size_t>(n));
  // source now points at the copy, which the caller disposes of with MMDisposePtr after use.
  source = *aside;
  return NV3_OK;
}

ErrorCode BUFAppend(GrowBuffer *buffer, const void *source, int32_t n) {
  if (!Ready(buffer) || n < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  MemPtr aside;
  ErrorCode status = SetAsideOwnBytes(buffer, source, n, &aside);
  if (status < 0) return status;
  const int32_t offset = buffer->length;
  status = Reserve(buffer, static_cast<int64_t>(offset) + n);
  if (status >= 0 && n > 0) Place(Locked(buffer).data + offset, source, n);
  // The length changes only after a successful growth. An append of 0 bytes still returns the
  // current length as its offset.
  if (status >= 0) buffer->length = offset + n;
  MMDisposePtr(aside);
  return status < 0 ? status : offset;
}

ErrorCode BUFAppendByte(GrowBuffer *buffer, uint8_t byte, int32_t unique) {
  if (!Ready(buffer)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t length = buffer->length;
  // With unique set, a byte equal to the last one is not appended, and the current length is
  // returned.
  if (unique && length > 0 && Locked(buffer).data[length - 1] == byte) return length;
  // Grows by exactly one byte, not by whole steps as Reserve does. The INT32_MAX test keeps length
  // + 1 from overflowing.
  if (length == buffer->capacity) {
    if (length == INT32_MAX) return NV3_ERR_GEN_NO_MEMORY;
    const ErrorCode status = MMSetHandleSizeClear(buffer->handle, length + 1);
    if (status < 0) return status;
    buffer->capacity = length + 1;
  }
  Locked(buffer).data[length] = byte;
  buffer->length = length + 1;
  // Returns the new length, whereas BUFAppend returns the offset of the appended bytes.
  return buffer->length;
}

ErrorCode BUFAppendBuffer(GrowBuffer *buffer, const GrowBuffer *other) {
  if (!Ready(buffer) || !Ready(other)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t offset = buffer->length;
  const int32_t n = other->length; // read before the growth: other may be buffer
  const ErrorCode status = Reserve(buffer, static_cast<int64_t>(offset) + n);
  if (status < 0) return status;
  if (n > 0) {
    // Both blocks are locked only after the growth, so from.data is the address after any move.
    // When other is buffer, the first n bytes are copied after themselves, doubling the data.
    Locked to(buffer);
    Locked from(other);
    std::memmove(to.data + offset, from.data, static_cast<size_t>(n));
  }
  buffer->length = offset + n;
  return offset;
}

ErrorCode BUFCopyBuffer(GrowBuffer *buffer, const GrowBuffer *other) {
  if (!Ready(buffer) || !Ready(other)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Clearing first would lose the data of a copy onto itself, and of a copy
  // whose growth then fails: size the block to what clear-and-append leaves.
  if (other->handle == buffer->handle) return NV3_OK;
  const int32_t n = other->length;
  // Sized in whole steps of this buffer's own step, so the block also shrinks when the copy is
  // smaller. The memset below zeroes the tail past the copied bytes.
  const auto capacity = static_cast<int32_t>(n == 0 ? 0 : StepsFor(buffer, n));
  const ErrorCode status = MMSetHandleSizeClear(buffer->handle, capacity);
  if (status < 0) return status;
  buffer->capacity = capacity;
  {
    Locked to(buffer);
    Locked from(other);
    if (n > 0) std::memcpy(to.data, from.data, static_cast<size_t>(n));
    std::memset(to.data + n, 0, static_cast<size_t>(capacity - n));
  }
  buffer->length = n;
  return NV3_OK;
}

ErrorCode BUFAppendFormat(GrowBuffer *buffer, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const ErrorCode status = AppendFormatted(buffer, format, args);
  va_end(args);
  return status;
}

ErrorCode BUFInsert(GrowBuffer *buffer, int32_t offset, const void *source, int32_t n) {
  // A zero-length insert succeeds before any check, even on an unusable buffer.
  if (n == 0) return NV3_OK;
  if (!Ready(buffer) || n < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t length = buffer->length;
  // A negative offset means the end, so the insert acts as an append.
  if (offset < 0) offset = length;
  if (offset > length) return NV3_ERR_GEN_BAD_INDEX;
  MemPtr aside;
  ErrorCode status = SetAsideOwnBytes(buffer, source, n, &aside);
  if (status >= 0) status = Reserve(buffer, static_cast<int64_t>(length) + n);
  if (status >= 0) {
    Locked d(buffer);
    // The tail from offset first moves up by n, then the new bytes fill the gap. A null source
    // inserts zeros.
    std::memmove(d.data + offset + n, d.data + offset, static_cast<size_t>(length - offset));
    Place(d.data + offset, source, n);
    buffer->length = length + n;
  }
  MMDisposePtr(aside);
  // Success returns 0, not the offset.
  return status < 0 ? status : NV3_OK;
}

ErrorCode BUFInsertFormat(GrowBuffer *buffer, int32_t offset, const char *format, ...) {
  if (!Ready(buffer)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t length = buffer->length;
  if (offset < 0) offset = length;
  if (offset > length) return NV3_ERR_GEN_BAD_INDEX;
  va_list args;
  va_start(args, format);
  const ErrorCode status = AppendFormatted(buffer, format, args);
  va_end(args);
  if (status < 0) return status;
  // The text was appended at the end: turn it round to the offset.
  Locked d(buffer);
  // Example: data "ABCD" with offset 1 and appended "xy" gives "ABCDxy". Rotating so that "xy"
  // starts at the offset gives "AxyBCD".
  std::rotate(d.data + offset, d.data + length, d.data + buffer->length);
  return NV3_OK;
}

ErrorCode BUFWriteAt(GrowBuffer *buffer, const void *source, int32_t offset, int32_t n) {
  if (!Ready(buffer)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Writes only over existing data and never grows the buffer. A span that reaches past the length
  // gives a bad index.
  if (!InsideData(buffer, offset, n)) return NV3_ERR_GEN_BAD_INDEX;
  if (n > 0) Place(Locked(buffer).data + offset, source, n);
  return NV3_OK;
}

ErrorCode BUFFillAt(GrowBuffer *buffer, uint8_t byte, int32_t offset, int32_t n) {
  if (!Ready(buffer)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (!InsideData(buffer, offset, n)) return NV3_ERR_GEN_BAD_INDEX;
  if (n > 0) std::memset(Locked(buffer).data + offset, byte, static_cast<size_t>(n));
  return NV3_OK;
}

ErrorCode BUFReadAt(const GrowBuffer *buffer, void *destination, int32_t offset, int32_t n) {
  if (!Ready(buffer)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // An empty read is refused as a bad index. Success returns offset + n, the position just after
  // the bytes read.
  if (n < 1 || destination == nullptr || !InsideData(buffer, offset, n)) return NV3_ERR_GEN_BAD_INDEX;
  std::memcpy(destination, Locked(buffer).data + offset, static_cast<size_t>(n));
  return offset + n;
}

ErrorCode BUFDelete(GrowBuffer *buffer, int32_t offset, int32_t n, int32_t shrink) {
  if (!Ready(buffer)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (!InsideData(buffer, offset, n)) return NV3_ERR_GEN_BAD_INDEX;
  if (n < 1) return NV3_OK;
  {
    Locked d(buffer);
    std::memmove(d.data + offset, d.data + offset + n, static_cast<size_t>(buffer->length - offset - n));
  }
  buffer->length -= n;
  // Example with step 256: capacity 1000 and length 130 leave 870 bytes free. 870 / 256 * 256 =
  // 768 bytes go back, giving capacity 232, so less than one step of slack remains.
  const int64_t step = StepOf(buffer);
  const int64_t free = buffer->capacity - buffer->length;
  // Giving memory back is optional: a refused shrink leaves the deletion done.
  if (shrink && free > step) BUFSetCapacity(buffer, static_cast<int32_t>(buffer->capacity - free / step * step));
  return NV3_OK;
}

ErrorCode BUFConvertText(GrowBuffer *buffer, int32_t offset, int32_t n, uint32_t flags) {
  if (!Ready(buffer) || offset < 0 || offset > buffer->length) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Without both conventions TXTConvert produces nothing, which would
  // delete the span.
  if ((flags & (TXT_FROM_LF | TXT_FROM_CR | TXT_FROM_CRLF)) == 0 ||
      (flags & (TXT_TO_LF | TXT_TO_CR | TXT_TO_CRLF)) == 0)
    return 0;
  const int32_t length = buffer->length;
  // A negative n, or one that reaches past the end, converts everything from offset to the end.
  const int32_t span = n < 0 || static_cast<int64_t>(offset) + n > length ? length - offset : n;

  MemPtr converted = nullptr;
  ErrorCode size;
  {
    Locked d(buffer);
    const char *text = reinterpret_cast<const char *>(d.data + offset);
    // A null destination makes TXTConvert only measure. The second call writes into a separate
    // block, because the span is overwritten before the copy back.
    size = TXTConvert(nullptr, text, span, flags);
    if (size < 0) return size;
    converted = MMNewPtr(size);
    if (converted == nullptr) return NV3_ERR_GEN_NO_MEMORY;
    size = TXTConvert(static_cast<char *>(converted), text, span, flags);
  }
  // Reserves room for the converted length: if a 4-byte span converts to 3 bytes, the buffer needs
  // length - 1.
  ErrorCode status = size < 0 ? size : Reserve(buffer, static_cast<int64_t>(length) - span + size);
  if (status >= 0) {
    Locked d(buffer);
    // The tail after the span moves to sit right after the converted text, then the text is copied
    // in. The result is the converted size.
    std::memmove(d.data + offset + size, d.data + offset + span, static_cast<size_t>(length - offset - span));
    if (size > 0) std::memcpy(d.data + offset, converted, static_cast<size_t>(size));
    buffer->length = length - span + size;
    status = size;
  }
  MMDisposePtr(converted);
  return status;
}

ErrorCode BUFSearchRecords(const GrowBuffer *buffer, const void *key, int32_t keyLength, int32_t recordSize,
                           int32_t start, int32_t reserved, BUFCompareProc compare, uintptr_t user) {
  (void)reserved;
  if (!Ready(buffer)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // A bad start or record size is reported as -1, meaning no match, rather than as an error code.
  if (start < 0 || start > buffer->length || recordSize < 1) return -1;
  Locked d(buffer);
  // Only whole records count, and a 64-bit at keeps at + recordSize from overflowing. Records are
  // taken at start, start + recordSize and so on, so a start inside a record shifts every
  // comparison.
  for (int64_t at = start; at + recordSize <= buffer->length; at += recordSize) {
    const unsigned char *record = d.data + at;
    // A compare procedure signals a match by returning 0.
    const bool match = compare != nullptr ? compare(record, key, keyLength, recordSize, user) == 0
                                          : PlainMatch(record, key, keyLength, recordSize);
    if (match) return static_cast<int32_t>(at);
  }
  return -1;
}

// Each BUFLock that returns an address must be followed by BUFUnlock. Returns null for an unusable
// buffer or an offset past the length.
void *BUFLock(GrowBuffer *buffer, int32_t offset) { return LockAt(buffer, offset, nullptr); }

void BUFUnlock(GrowBuffer *buffer) {
  if (Ready(buffer)) MMUnlockHandle(buffer->handle);
}

void *BUFLockKeepState(GrowBuffer *buffer, int32_t offset, int32_t *state) {
  // Without a state pointer there is nowhere to keep the previous state, so nothing is locked.
  if (state == nullptr) return nullptr;
  return LockAt(buffer, offset, state);
}

void BUFUnlockKeepState(GrowBuffer *buffer, int32_t state) {
  if (Ready(buffer)) MMRestoreHandleState(buffer->handle, state);
}
