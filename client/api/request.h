// Request blocks: the 226-byte request header, the block that carries it and
// its payload, and the pool the blocks come from.
//
// Design note.
//
// A block is one piece of memory: the header, then the payload (raw part,
// master entries, detail rows). The header's numbers are little-endian in
// memory and read and written only through the accessors below; the
// transport turns bytes 38 to 225 into wire order with KSVReqFlipBody.
//
// Invariants:
//   1. A block's capacity (offset 114) is the exact size of the memory behind
//      it; only this package writes it, and header copies keep it.
//   2. Appends never move the used length (offset 118) past the capacity.
//   3. Where a block goes back to is decided by which memory it lies in, not
//      by its flags word: an answer is copied over the header's bookkeeping
//      bytes, so the flags word cannot be trusted at disposal. A block inside
//      a pool's records goes back to that pool; any other block is a heap
//      block and is freed. A heap block is never given to a pool.
//   4. Every block holds at least a header. Whenever the pool gives none
//      (closed, empty, or its blocks too small) a block comes from the heap,
//      as large as a pool block would be (the size kept for the next pool
//      while none is open) or the minimum asked for.
//
// Pool states (the routine that makes each move):
//
//     closed --KSVPoolOpen--> open --KSVPoolClose--> closed
//                                \                  /
//                                 `--KSVPoolOpen---'   (replaces the pool)
//
// A pool closed (or replaced) while some of its blocks are still handed out
// is retired rather than freed: it hands out nothing more, takes its blocks
// back, and its memory is freed when the last one has come back, so a late
// disposal never touches freed memory.
#pragma once

#include <cstdint>

#include "client/api/ksvlink.h"
#include "platform/byte_io.h"
#include "toolkit/foundation/errors.h"

constexpr uint32_t KSV_HEADER_SIZE = 226;

// Offsets of the header's fields. Widths: 16 bits for company, action,
// sub-mode, variant flag, entry count (signed), detail row count, chunk
// count and the two marks; 32 bits for the others.
enum KSVHeaderField : uint32_t {
  KSV_HDR_ANSWER_CODE = 10,     // i32 set by the server
  KSV_HDR_ANSWER_VALUE = 14,    // i32 the server's request id or a result
  KSV_HDR_ANSWER_UNPACKED = 18, // u32 answer length before packing
  KSV_HDR_ANSWER_SENT = 22,     // u32 answer length as sent; 0: only 38 bytes mean anything
  KSV_HDR_SEQUENCE = 26,
  KSV_HDR_CRC = 30,
  KSV_HDR_BODY_WORD = 38,
  KSV_HDR_SESSION = 42,
  KSV_HDR_USER_ID = 46,
  KSV_HDR_TARGET = 50,
  KSV_HDR_COMPANY = 54, // u16
  KSV_HDR_REF = 56,
  KSV_HDR_ACTION = 60,   // u16
  KSV_HDR_SUB_MODE = 62, // u16
  KSV_HDR_VARIANT = 64,  // u16
  KSV_HDR_VALUE = 66,
  KSV_HDR_KEY_NUMBER = 70,
  KSV_HDR_SECOND_VALUE = 74,
  KSV_HDR_ENTRY_COUNT = 78,  // i16
  KSV_HDR_DETAIL_COUNT = 80, // u16
  KSV_HDR_RAW_LENGTH = 82,
  KSV_HDR_ENTRY_LENGTH = 86,
  KSV_HDR_ENTRY_EXTRA = 90,
  KSV_HDR_DETAIL_LENGTH = 94,
  KSV_HDR_CHUNK_COUNT = 110, // u16
  KSV_HDR_ORDER_MARK = 112,  // u16
  KSV_HDR_CAPACITY = 114,
  KSV_HDR_USED_LENGTH = 118,
  KSV_HDR_LOCAL_START = 122, // bookkeeping cleared for every new request ...
  KSV_HDR_DONE = 134,
  KSV_HDR_FLAGS = 146,
  KSV_HDR_AWAITED_ID = 150,
  KSV_HDR_KEPT_1 = 192, // reserved words kept across header copies
  KSV_HDR_KEPT_2 = 196,
  KSV_HDR_LOCAL_END = 200, // ... up to here
  KSV_HDR_OWNER_TAG = 220,
  KSV_HDR_MARK = 224, // u16
};

// The variant flag's value in a Variant read or scan step.
constexpr uint16_t KSV_VARIANT_FLAG = 0xFFFF;

constexpr uint16_t KSV_BYTE_ORDER_MARK = 8;
constexpr uint16_t KSV_HEADER_MARK = 32;

// Bits of the flags word.
constexpr uint32_t KSV_REQ_FLAG_HEAP = 0x1;    // the block came from the heap
constexpr uint32_t KSV_REQ_FLAG_WAITING = 0x8; // waiting for an answer queued on the server

// The client library's own result codes used here.
constexpr ErrorCode KSV_ERR_NO_BLOCK = -7003; // no request block, or it is too small
// The caller tags given to KSVDisposeReq.
constexpr int32_t KSV_TAG_PROCESS_REQ = -20037;
constexpr int32_t KSV_TAG_DESTROY_REQ = -20038;
// The place tag reported when no block can be had.
constexpr uint32_t KSV_PLACE_INNR = 0x494E4E52; // 'INNR'

// The pool's defaults.
constexpr uint32_t KSV_POOL_DEFAULT_COUNT = 8;
constexpr uint32_t KSV_POOL_DEFAULT_BLOCK_SIZE = 307200;

// KSVReqHeader, the header's bytes, is the public header's.
static_assert(sizeof(KSVReqHeader) == KSV_HEADER_SIZE);

// A block: the header, then capacity - 226 bytes of payload room.
struct KSVRequest {
  KSVReqHeader header;
};
static_assert(sizeof(KSVRequest) == KSV_HEADER_SIZE);
// Queues link blocks through their first pointer-sized word, which lies in
// the 10 reserved bytes that open the header.
static_assert(sizeof(void *) <= 10);

// Field access in memory order (little-endian). The caller gives a header
// of 226 bytes and one of the offsets above.
inline uint32_t KSVReqGet32(const void *header, KSVHeaderField field) {
  return BIOGetLE32(static_cast<const uint8_t *>(header) + field);
}
inline void KSVReqPut32(void *header, KSVHeaderField field, uint32_t value) {
  BIOPutLE32(static_cast<uint8_t *>(header) + field, value);
}
inline uint16_t KSVReqGet16(const void *header, KSVHeaderField field) {
  return BIOGetLE16(static_cast<const uint8_t *>(header) + field);
}
inline void KSVReqPut16(void *header, KSVHeaderField field, uint16_t value) {
  BIOPutLE16(static_cast<uint8_t *>(header) + field, value);
}

// The session values KSVFillSimpleHeader writes into every header. The
// session keeps the record and points the package at it; without one the
// fields stay 0.
struct KSVHeaderSource {
  uint32_t ref;
  uint32_t sessionNumber;
  uint32_t userId;
  uint16_t company; // 0-based
};

// Points the package at the session's record (kept, not copied), or at
// none with null. Returns 0.
ErrorCode KSVReqSetHeaderSource(const KSVHeaderSource *source);

// Where the package's reports go: the error report of the host callback
// (code, place tag) and the dump line with the 226-byte header under it.
// The client's lifecycle installs them; null silences either.
typedef void (*KSVReqReportProc)(ErrorCode code, uint32_t placeTag);
typedef void (*KSVReqDumpProc)(const char *line, const uint8_t *header);
ErrorCode KSVReqSetReporters(KSVReqReportProc report, KSVReqDumpProc dump);

// Wire order. Both flips are their own inverse.
// Turns bytes 38 to 225 between memory order and big-endian.
ErrorCode KSVReqFlipBody(KSVReqHeader *header);
// Turns the seven transport words at 10 to 37 between the two orders.
ErrorCode KSVReqFlipTransportWords(KSVReqHeader *header);

// --- The pool ---

// Opens the pool: `count` blocks of `blockSize` bytes (header included).
// An open pool is replaced (retired as described above). 0; General 18 for
// a block size below the header's 226 bytes or above what one block may
// hold (2^31 - 1), nothing changed; General 2 when count x size cannot be
// allocated (the pool stays closed). Count 0 opens a pool that serves every
// request from the heap.
ErrorCode KSVPoolOpen(uint32_t count, uint32_t blockSize);
// Closes the pool: no block is handed out until it opens again. 0.
ErrorCode KSVPoolClose();
// 1 while the pool is open, else 0.
int32_t KSVPoolIsOpen();
// The pool's block size; 0 while closed.
int32_t KSVPoolBlockSize();
// The block size kept by KSVSetPoolBlockSize for the next KSVOpen; 307200
// until one is set.
int32_t KSVPoolNextBlockSize();
// Blocks of the open pool not handed out; 0 while closed.
int32_t KSVPoolFreeCount();

// --- Blocks ---

// A block of at least `minimum` bytes with the owner tag at 220; the rest
// of the header is not set. From the open pool when its block size is at
// least the minimum and it has one (capacity = block size, flags 0);
// otherwise a heap block of max(minimum, block size, 226) bytes (capacity =
// that, flags bit 0), the block size being KSVPoolNextBlockSize's while no
// pool is open. Null when no memory is left or the size needs more than 31
// bits. The caller owns the block and gives it to KSVDisposeReq.
KSVRequest *KSVAllocReq(uint32_t minimum, uint32_t ownerTag);
// Starts a new request in `block` from the template header: the block keeps
// its capacity, flags and owner tag; the body word, the chunk count and
// bytes 122 to 199 are cleared (the flags word excepted) and the used length
// is 226. 0; General 33 for a null argument.
ErrorCode KSVResetReq(KSVRequest *block, const KSVReqHeader *header);
// KSVAllocReq(0, tag) then KSVResetReq. When no block can be had, reports
// -7003 with place 'INNR' and returns null. The caller owns the block.
KSVRequest *KSVNewReq(const KSVReqHeader *header, uint32_t ownerTag);
// Copies the source's header over the destination's, keeping the
// destination's capacity, flags word, the words at 192 and 196 and, with
// flag bit 0, its owner tag. 0; General 33 for a null argument.
ErrorCode KSVCopyReqHeader(KSVRequest *destination, const KSVReqHeader *source, int32_t flag);
// Copies the source's header and payload (its used length) into the
// destination, which keeps what KSVCopyReqHeader keeps. 0; -7003 with
// nothing changed when the destination's capacity is below that length;
// General 18 when the source's used length is below 226 or beyond its own
// capacity; General 33 for a null argument.
ErrorCode KSVCopyReq(KSVRequest *destination, const KSVRequest *source, int32_t flag);
// Drops the payload: with a template, its header is copied in as
// KSVCopyReqHeader(block, template, 0) does; without one, the entry and
// detail row counts are cleared. Then answer length sent, raw length and
// used length become 0, 0 and 226. 0; General 33 for a null block.
ErrorCode KSVResetReqData(KSVRequest *block, const KSVReqHeader *header);
// Gives the block back to where it came from: a pool block to its pool, any
// other block to the heap. 0. When a pool refuses it (given back twice),
// writes "ERR_IN_KSV_DISPOSE_REQ (%d)" with the caller tag and a dump of the
// header, and returns the pool's code. A null block is left alone (0).
ErrorCode KSVDisposeReq(KSVRequest *block, int32_t callerTag);

// --- Answers in a block ---
//
// An answer is measured by its answer length (offset 22) as the pump leaves
// it: the length of the answer put together from all its packets (and
// unpacked), never by the used length (118), which an answer of several
// packets keeps at its first packet's.

// The payload bytes the processed block's answer carries: its answer length
// less the header. -1 when the answer was the transport words alone (answer
// length 0) or its length lies outside 226 to the block's capacity.
int32_t KSVAnswerPayloadLength(const KSVRequest *block);
// Copies the answer's record, `size` bytes from its master position (behind
// the raw part), into `buffer`. 0; XNet 5 with nothing copied when the
// answer does not carry that many bytes there; General 4 for a null block,
// a negative size or a null buffer with a size.
ErrorCode KSVTakeAnswerRecord(const KSVRequest *block, void *buffer, int32_t size);
