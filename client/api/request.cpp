// Request blocks: the 226-byte header and its accessors, the block's payload parts and the pool of blocks.

#include "client/api/request.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/critical_section.h"
#include "toolkit/foundation/memory.h"
#include "toolkit/foundation/queue.h"

namespace {

// One pool with its link. The node is allocated with the pool, so that
// retiring a pool later needs no memory.
struct PoolNode {
  PoolNode *next; // among the retired
  RecordPool pool;
};

// The request pool: the open pool of request blocks with its own lock, the
// pools retired with blocks still out, and the block size the next open
// gives its pool.
struct KSVRequestPool {
  PLCriticalSection lock;      // the pool lock; lives as long as the process
  PoolNode *current = nullptr; // null while closed
  uint32_t blockSize = 0;
  PoolNode *retired = nullptr; // closed pools with blocks still out
  uint32_t nextBlockSize = KSV_POOL_DEFAULT_BLOCK_SIZE;
};

KSVRequestPool gPool;
const KSVHeaderSource *gSource = nullptr;
KSVReqReportProc gReport = nullptr;
KSVReqDumpProc gDump = nullptr;

struct PoolLock {
  PoolLock() { PLCriticalSectionEnter(&gPool.lock); }
  ~PoolLock() { PLCriticalSectionLeave(&gPool.lock); }
  PoolLock(const PoolLock &) = delete;
  PoolLock &operator=(const PoolLock &) = delete;
};

// The header's flip layouts as lists of field sizes, a negative size
// skipping bytes that stay as they are: bytes 38 to 225, and the transport
// words 10 to 37.
constexpr int32_t kBodyLayout[] = {-38, 4, 4, 4, 4, 2,   4, 2, 2,  2, 4,   4,   4, 2,
                                   2,   4, 4, 4, 4, -12, 2, 2, -4, 4, -78, -24, 2};
constexpr int32_t kTransportLayout[] = {-10, 4, 4, 4, 4, 4, 4, 4};

// A flip layout compiled once: the offset and width of every number it
// turns, so that a flip is a straight run of byte swaps.
struct FlipField {
  uint8_t offset, width;
};
template <size_t N> struct CompiledFlip {
  FlipField fields[N] = {};
  size_t count = 0;
  int32_t end = 0; // the bytes the layout covers
};

template <size_t N> constexpr CompiledFlip<N> CompileFlip(const int32_t (&layout)[N]) {
  CompiledFlip<N> flip;
  for (int32_t size : layout) {
    if (size > 1) flip.fields[flip.count++] = {uint8_t(flip.end), uint8_t(size)};
    flip.end += size < 0 ? -size : size;
  }
  return flip;
}

constexpr auto kBodyFlip = CompileFlip(kBodyLayout);
constexpr auto kTransportFlip = CompileFlip(kTransportLayout);
static_assert(kBodyFlip.end == int32_t(KSV_HEADER_SIZE) && kBodyFlip.count == 22);
static_assert(kTransportFlip.end == 38 && kTransportFlip.count == 7);

// Reverses the bytes of one field, whatever the machine's own order.
template <const auto &Flip, size_t I> inline void FlipOne(uint8_t *bytes) {
  constexpr FlipField field = Flip.fields[I];
  static_assert(field.width == 2 || field.width == 4);
  if constexpr (field.width == 4) {
    uint32_t word;
    std::memcpy(&word, bytes + field.offset, 4);
    word = __builtin_bswap32(word);
    std::memcpy(bytes + field.offset, &word, 4);
  } else {
    uint16_t word;
    std::memcpy(&word, bytes + field.offset, 2);
    word = __builtin_bswap16(word);
    std::memcpy(bytes + field.offset, &word, 2);
  }
}

template <const auto &Flip, size_t... I> inline void ApplyFlip(uint8_t *bytes, std::index_sequence<I...>) {
  (FlipOne<Flip, I>(bytes), ...);
}

} // namespace

static uint8_t *Bytes(KSVRequest *block) { return reinterpret_cast<uint8_t *>(block); }
static const uint8_t *Bytes(const KSVRequest *block) { return reinterpret_cast<const uint8_t *>(block); }

static bool AllBack(PoolNode *node) { return QUEPoolFreeCount(&node->pool) >= int32_t(node->pool.count); }

// Called with the pool lock held: whether the pool's counts agree. An open
// pool has its records' size as the block size and never more free blocks
// than it made; a closed one has no block size; a retired pool still has a
// block out, since the last one to come back frees it.
[[maybe_unused]] static bool PoolSound() {
  if ((gPool.current == nullptr) != (gPool.blockSize == 0)) return false;
  if (gPool.current != nullptr) {
    RecordPool *pool = &gPool.current->pool;
    if (pool->size != gPool.blockSize || uint32_t(QUEPoolFreeCount(pool)) > pool->count) return false;
  }
  for (PoolNode *node = gPool.retired; node != nullptr; node = node->next)
    if (node == gPool.current || AllBack(node)) return false;
  return true;
}

static void FreePool(PoolNode *node) {
  QUEPoolDispose(&node->pool);
  MMDisposePtr(node);
}

// Called with the pool lock held: closes the current pool. Freed now when
// all its blocks are back, else it waits among the retired for the last.
static void RetireCurrent() {
  PoolNode *node = gPool.current;
  gPool.current = nullptr;
  gPool.blockSize = 0;
  if (node == nullptr) return;
  if (AllBack(node)) {
    FreePool(node);
    return;
  }
  node->next = gPool.retired;
  gPool.retired = node;
}

// Called with the pool lock held: gives `block` back to the pool that owns
// it. 1 when no pool owns it (a heap block), else the pool's result.
static ErrorCode GiveBackToOwner(void *block) {
  // Most blocks go back to the open pool: tried first, its refusal is then
  // told apart (a block given back twice, or one it does not own).
  if (gPool.current != nullptr) {
    const ErrorCode result = QUEPoolGiveBack(&gPool.current->pool, block);
    if (result == NV3_OK || QUEPoolOwns(&gPool.current->pool, block) == NV3_OK) return result;
  }
  for (PoolNode **at = &gPool.retired; *at != nullptr; at = &(*at)->next) {
    PoolNode *node = *at;
    if (QUEPoolOwns(&node->pool, block) != NV3_OK) continue;
    ErrorCode result = QUEPoolGiveBack(&node->pool, block);
    if (result == NV3_OK && AllBack(node)) {
      *at = node->next;
      FreePool(node);
    }
    return result;
  }
  return 1;
}

// Appends without touching the raw length: the block, or null (unchanged).
static KSVRequest *AppendBytes(KSVRequest *block, const void *bytes, int32_t count) {
  if (block == nullptr || count < 0 || (bytes == nullptr && count > 0)) return nullptr;
  const uint32_t used = KSVReqGet32(block, KSV_HDR_USED_LENGTH);
  const uint32_t capacity = KSVReqGet32(block, KSV_HDR_CAPACITY);
  // A used length from an answer may point anywhere: inside the header an
  // append would overwrite the block's own bookkeeping.
  if (used < KSV_HEADER_SIZE || uint64_t(used) + uint64_t(count) > capacity) return nullptr;
  if (count > 0) std::memcpy(Bytes(block) + used, bytes, size_t(count));
  KSVReqPut32(block, KSV_HDR_USED_LENGTH, used + uint32_t(count));
  return block;
}

// block + offset when that position lies inside the payload room (its end
// included), else null.
static uint8_t *PayloadAt(KSVRequest *block, int64_t offset) {
  if (offset < int64_t(KSV_HEADER_SIZE) || offset > int64_t(KSVReqGet32(block, KSV_HDR_CAPACITY))) return nullptr;
  return Bytes(block) + offset;
}

ErrorCode KSVReqSetHeaderSource(const KSVHeaderSource *source) {
  gSource = source;
  return NV3_OK;
}

ErrorCode KSVReqSetReporters(KSVReqReportProc report, KSVReqDumpProc dump) {
  gReport = report;
  gDump = dump;
  return NV3_OK;
}

ErrorCode KSVReqFlipBody(KSVReqHeader *header) {
  if (header == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  ApplyFlip<kBodyFlip>(header->bytes, std::make_index_sequence<kBodyFlip.count>());
  return NV3_OK;
}

ErrorCode KSVReqFlipTransportWords(KSVReqHeader *header) {
  if (header == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  ApplyFlip<kTransportFlip>(header->bytes, std::make_index_sequence<kTransportFlip.count>());
  return NV3_OK;
}

ErrorCode KSVPoolOpen(uint32_t count, uint32_t blockSize) {
  if (blockSize < KSV_HEADER_SIZE || blockSize > uint32_t(INT32_MAX)) return NV3_ERR_GEN_BAD_SIZE;
  PoolLock lock;
  RetireCurrent();
  auto *node = static_cast<PoolNode *>(MMNewPtrClear(int32_t(sizeof(PoolNode))));
  if (node == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  // The pool measures count x size in 64 bits and refuses what one block
  // cannot hold.
  ErrorCode result = QUEPoolInit(&node->pool, count, blockSize);
  if (result < 0) {
    MMDisposePtr(node);
    return result;
  }
  gPool.current = node;
  gPool.blockSize = blockSize;
  assert(PoolSound());
  return NV3_OK;
}

ErrorCode KSVPoolClose() {
  PoolLock lock;
  RetireCurrent();
  assert(PoolSound());
  return NV3_OK;
}

int32_t KSVPoolIsOpen() {
  PoolLock lock;
  return gPool.current != nullptr ? 1 : 0;
}

int32_t KSVPoolBlockSize() {
  PoolLock lock;
  return int32_t(gPool.blockSize);
}

int32_t KSVSetPoolBlockSize(int32_t size) {
  PoolLock lock;
  gPool.nextBlockSize = uint32_t(size);
  return 0;
}

int32_t KSVPoolNextBlockSize() {
  PoolLock lock;
  return int32_t(gPool.nextBlockSize);
}

int32_t KSVPoolFreeCount() {
  PoolLock lock;
  return gPool.current != nullptr ? QUEPoolFreeCount(&gPool.current->pool) : 0;
}

KSVRequest *KSVAllocReq(uint32_t minimum, uint32_t ownerTag) {
  uint32_t blockSize = 0;
  void *block = nullptr;
  {
    PoolLock lock;
    // While no pool is open the block size is the one kept for the next
    // pool, so that a block made then is as large as a pool block would be.
    blockSize = gPool.current != nullptr ? gPool.blockSize : gPool.nextBlockSize;
    if (gPool.current != nullptr && blockSize >= minimum) block = QUEPoolTake(&gPool.current->pool);
    assert(PoolSound());
  }
  uint32_t capacity = blockSize;
  uint32_t flags = 0;
  if (block == nullptr) {
    capacity = minimum > blockSize ? minimum : blockSize;
    // A block always holds a header, whatever size a caller kept.
    if (capacity < KSV_HEADER_SIZE) capacity = KSV_HEADER_SIZE;
    if (capacity > uint32_t(INT32_MAX)) return nullptr;
    block = MMNewPtr(int32_t(capacity));
    if (block == nullptr) return nullptr;
    flags = KSV_REQ_FLAG_HEAP;
  }
  // Invariant 4: whichever way it came, the block holds a header and what
  // the caller asked for.
  assert(capacity >= KSV_HEADER_SIZE && capacity >= minimum);
  KSVReqPut32(block, KSV_HDR_CAPACITY, capacity);
  KSVReqPut32(block, KSV_HDR_FLAGS, flags);
  KSVReqPut32(block, KSV_HDR_OWNER_TAG, ownerTag);
  return static_cast<KSVRequest *>(block);
}

ErrorCode KSVResetReq(KSVRequest *block, const KSVReqHeader *header) {
  if (block == nullptr || header == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  const uint32_t capacity = KSVReqGet32(block, KSV_HDR_CAPACITY);
  const uint32_t flags = KSVReqGet32(block, KSV_HDR_FLAGS);
  const uint32_t tag = KSVReqGet32(block, KSV_HDR_OWNER_TAG);
  std::memmove(block->header.bytes, header->bytes, KSV_HEADER_SIZE);
  KSVReqPut32(block, KSV_HDR_CAPACITY, capacity);
  KSVReqPut32(block, KSV_HDR_OWNER_TAG, tag);
  KSVReqPut32(block, KSV_HDR_BODY_WORD, 0);
  KSVReqPut16(block, KSV_HDR_CHUNK_COUNT, 0);
  std::memset(block->header.bytes + KSV_HDR_LOCAL_START, 0, KSV_HDR_LOCAL_END - KSV_HDR_LOCAL_START);
  KSVReqPut32(block, KSV_HDR_FLAGS, flags);
  KSVReqPut32(block, KSV_HDR_USED_LENGTH, KSV_HEADER_SIZE);
  return NV3_OK;
}

KSVRequest *KSVNewReq(const KSVReqHeader *header, uint32_t ownerTag) {
  if (header == nullptr) return nullptr;
  KSVRequest *block = KSVAllocReq(0, ownerTag);
  if (block == nullptr) {
    if (gReport != nullptr) gReport(KSV_ERR_NO_BLOCK, KSV_PLACE_INNR);
    return nullptr;
  }
  KSVResetReq(block, header);
  return block;
}

ErrorCode KSVCopyReqHeader(KSVRequest *destination, const KSVReqHeader *source, int32_t flag) {
  if (destination == nullptr || source == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  const uint32_t capacity = KSVReqGet32(destination, KSV_HDR_CAPACITY);
  const uint32_t flags = KSVReqGet32(destination, KSV_HDR_FLAGS);
  const uint32_t kept1 = KSVReqGet32(destination, KSV_HDR_KEPT_1);
  const uint32_t kept2 = KSVReqGet32(destination, KSV_HDR_KEPT_2);
  const uint32_t tag = KSVReqGet32(destination, KSV_HDR_OWNER_TAG);
  std::memmove(destination->header.bytes, source->bytes, KSV_HEADER_SIZE);
  KSVReqPut32(destination, KSV_HDR_CAPACITY, capacity);
  KSVReqPut32(destination, KSV_HDR_FLAGS, flags);
  KSVReqPut32(destination, KSV_HDR_KEPT_1, kept1);
  KSVReqPut32(destination, KSV_HDR_KEPT_2, kept2);
  if (flag & 1) KSVReqPut32(destination, KSV_HDR_OWNER_TAG, tag);
  return NV3_OK;
}

ErrorCode KSVCopyReq(KSVRequest *destination, const KSVRequest *source, int32_t flag) {
  if (destination == nullptr || source == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  const uint32_t used = KSVReqGet32(source, KSV_HDR_USED_LENGTH);
  if (used < KSV_HEADER_SIZE || used > KSVReqGet32(source, KSV_HDR_CAPACITY)) return NV3_ERR_GEN_BAD_SIZE;
  if (KSVReqGet32(destination, KSV_HDR_CAPACITY) < used) return KSV_ERR_NO_BLOCK;
  if (destination == source) return NV3_OK;
  // The header goes through KSVCopyReqHeader, which reads what the
  // destination keeps before overwriting it; copying the whole used length
  // first would hand the destination the source's capacity and flags.
  std::memcpy(Bytes(destination) + KSV_HEADER_SIZE, Bytes(source) + KSV_HEADER_SIZE, used - KSV_HEADER_SIZE);
  return KSVCopyReqHeader(destination, &source->header, flag);
}

ErrorCode KSVResetReqData(KSVRequest *block, const KSVReqHeader *header) {
  if (block == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  if (header != nullptr) {
    KSVCopyReqHeader(block, header, 0);
  } else {
    KSVReqPut16(block, KSV_HDR_ENTRY_COUNT, 0);
    KSVReqPut16(block, KSV_HDR_DETAIL_COUNT, 0);
  }
  KSVReqPut32(block, KSV_HDR_ANSWER_SENT, 0);
  KSVReqPut32(block, KSV_HDR_RAW_LENGTH, 0);
  KSVReqPut32(block, KSV_HDR_USED_LENGTH, KSV_HEADER_SIZE);
  return NV3_OK;
}

ErrorCode KSVDisposeReq(KSVRequest *block, int32_t callerTag) {
  if (block == nullptr) return NV3_OK;
  ErrorCode result;
  {
    PoolLock lock;
    result = GiveBackToOwner(block);
    assert(PoolSound());
  }
  if (result == 1) {
    MMDisposePtr(block);
    return NV3_OK;
  }
  if (result < 0 && gDump != nullptr) {
    char line[48];
    std::snprintf(line, sizeof line, "ERR_IN_KSV_DISPOSE_REQ (%d)", int(callerTag));
    gDump(line, block->header.bytes);
  }
  return result;
}

int32_t KSVAnswerPayloadLength(const KSVRequest *block) {
  if (block == nullptr) return -1;
  const uint32_t sent = KSVReqGet32(block, KSV_HDR_ANSWER_SENT);
  const uint32_t capacity = KSVReqGet32(block, KSV_HDR_CAPACITY);
  if (sent < KSV_HEADER_SIZE || sent > capacity) return -1;
  return int32_t(sent - KSV_HEADER_SIZE);
}

ErrorCode KSVTakeAnswerRecord(const KSVRequest *block, void *buffer, int32_t size) {
  if (block == nullptr || size < 0 || (size > 0 && buffer == nullptr)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t payload = KSVAnswerPayloadLength(block);
  const uint32_t raw = KSVReqGet32(block, KSV_HDR_RAW_LENGTH);
  if (payload < 0 || raw > uint32_t(payload) || uint32_t(size) > uint32_t(payload) - raw)
    return NV3_ERR_XNT_SHORT_PAYLOAD;
  if (size > 0) std::memcpy(buffer, Bytes(block) + KSV_HEADER_SIZE + raw, size_t(size));
  return NV3_OK;
}

int32_t KSVFillSimpleHeader(KSVReqHeader *header, uint32_t target, int32_t action, uint32_t value) {
  if (header == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  std::memset(header->bytes, 0, KSV_HEADER_SIZE);
  if (gSource != nullptr) {
    KSVReqPut32(header, KSV_HDR_SESSION, gSource->sessionNumber);
    KSVReqPut32(header, KSV_HDR_USER_ID, gSource->userId);
    KSVReqPut16(header, KSV_HDR_COMPANY, gSource->company);
    KSVReqPut32(header, KSV_HDR_REF, gSource->ref);
  }
  KSVReqPut32(header, KSV_HDR_TARGET, target);
  KSVReqPut16(header, KSV_HDR_ACTION, uint16_t(action));
  KSVReqPut32(header, KSV_HDR_VALUE, value);
  KSVReqPut16(header, KSV_HDR_ORDER_MARK, KSV_BYTE_ORDER_MARK);
  KSVReqPut16(header, KSV_HDR_MARK, KSV_HEADER_MARK);
  return NV3_OK;
}

KSVRequest *KSVInitNewReq(const KSVReqHeader *header) {
  if (header == nullptr) return nullptr;
  return KSVNewReq(header, KSVReqGet32(header, KSV_HDR_OWNER_TAG));
}

int32_t KSVDestroyReq(KSVRequest *block) {
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  const int32_t code = int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_CODE));
  KSVDisposeReq(block, KSV_TAG_DESTROY_REQ);
  return code;
}

KSVRequest *KSVAppendData2Req(KSVRequest *block, const void *bytes, int32_t count) {
  return AppendBytes(block, bytes, count);
}

KSVRequest *KSVAppendRAWData2Req(KSVRequest *block, const void *bytes, int32_t count) {
  if (AppendBytes(block, bytes, count) == nullptr) return nullptr;
  KSVReqPut32(block, KSV_HDR_RAW_LENGTH, KSVReqGet32(block, KSV_HDR_RAW_LENGTH) + uint32_t(count));
  return block;
}

uint8_t *KSVGetRAWDataPtr(KSVRequest *block) {
  if (block == nullptr) return nullptr;
  return Bytes(block) + KSV_HEADER_SIZE;
}

uint8_t *KSVGetMasterPtr(KSVRequest *block) {
  if (block == nullptr) return nullptr;
  return PayloadAt(block, int64_t(KSV_HEADER_SIZE) + KSVReqGet32(block, KSV_HDR_RAW_LENGTH));
}

uint8_t *KSVGetDetailPtr(KSVRequest *block) {
  if (block == nullptr) return nullptr;
  // Lengths and count may come from an answer: measured in 64 bits, where
  // two 32-bit lengths times a 16-bit count cannot overflow.
  const int64_t entry = int64_t(KSVReqGet32(block, KSV_HDR_ENTRY_LENGTH)) + KSVReqGet32(block, KSV_HDR_ENTRY_EXTRA);
  const int64_t count = int16_t(KSVReqGet16(block, KSV_HDR_ENTRY_COUNT));
  const int64_t master = int64_t(KSV_HEADER_SIZE) + KSVReqGet32(block, KSV_HDR_RAW_LENGTH);
  if (PayloadAt(block, master) == nullptr) return nullptr;
  return PayloadAt(block, master + entry * count);
}
