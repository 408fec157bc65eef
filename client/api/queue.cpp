// The client queue and its pump: requests queued, carried, resent when asked and polled until done.

#include "client/api/queue.h"

#include <cassert>
#include <cstring>

#include "client/api/client_state.h"
#include "client/api/trace.h"
#include "client/api/transport.h"
#include "client/network/packed_block.h"
#include "client/network/stopwatch.h"
#include "client/network/tick_timer.h"
#include "client/network/xnet_client.h"
#include "platform/byte_io.h"
#include "toolkit/foundation/queue.h"
#include "toolkit/storage/file_index_io.h"

namespace {

constexpr uint16_t kQueueTag = 0x4B51; // 'KQ'
constexpr uint16_t kActionGetLeftover = 29;
constexpr uint16_t kActionPutInQueue = 30;
constexpr uint16_t kActionGetResponse = 56;
constexpr intptr_t kIdleValue = 30;

// The client queue: the request blocks waiting for a pump pass.
QueueHeader KSVClientQueue = {kQueueTag, nullptr, nullptr, 0};

// The block's own bookkeeping, which no answer may replace.
struct Bookkeeping {
  uint32_t capacity, flags, kept1, kept2, ownerTag;
};

} // namespace

static uint8_t *Bytes(KSVRequest *block) { return block->header.bytes; }

static Bookkeeping SaveBookkeeping(const KSVRequest *block) {
  return {KSVReqGet32(block, KSV_HDR_CAPACITY), KSVReqGet32(block, KSV_HDR_FLAGS), KSVReqGet32(block, KSV_HDR_KEPT_1),
          KSVReqGet32(block, KSV_HDR_KEPT_2), KSVReqGet32(block, KSV_HDR_OWNER_TAG)};
}

static void RestoreBookkeeping(KSVRequest *block, const Bookkeeping &kept) {
  KSVReqPut32(block, KSV_HDR_CAPACITY, kept.capacity);
  KSVReqPut32(block, KSV_HDR_FLAGS, kept.flags);
  KSVReqPut32(block, KSV_HDR_KEPT_1, kept.kept1);
  KSVReqPut32(block, KSV_HDR_KEPT_2, kept.kept2);
  KSVReqPut32(block, KSV_HDR_OWNER_TAG, kept.ownerTag);
}

static int32_t Ticks(int32_t milliseconds) { return milliseconds > 0 ? int32_t(int64_t(milliseconds) * 60 / 1000) : 0; }

// Trace lines are formatted only while the trace file is open, where
// KSVTrace would write them.
static bool Tracing() { return KSVTraceIsOpen() != 0; }

static int32_t Action(const KSVRequest *block) { return KSVReqGet16(block, KSV_HDR_ACTION); }
static int32_t Used(const KSVRequest *block) { return int32_t(KSVReqGet32(block, KSV_HDR_USED_LENGTH)); }
static int32_t Code(const KSVRequest *block) { return int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_CODE)); }
static int32_t Done(const KSVRequest *block) { return int32_t(KSVReqGet32(block, KSV_HDR_DONE)); }

static ErrorCode Fail(KSVRequest *block, ErrorCode code) {
  KSVReqPut32(block, KSV_HDR_ANSWER_CODE, uint32_t(code));
  return code;
}

ErrorCode KSVClientQueueInit() {
  QUEInit(&KSVClientQueue, kQueueTag);
  return 0;
}

int32_t KSVClientQueueCount() {
  QUELock();
  const int32_t count = KSVClientQueue.count;
  QUEUnlock();
  return count;
}

ErrorCode KSVSendSplit(KSVRequest *block, int32_t length, void *answer, int32_t capacity) {
  if (length <= KSV_PACKET_MAX) return KSVSendPacket(block, length, answer, capacity);
  uint8_t *chunk = KSVChunkBuffer();
  if (chunk == nullptr) return KSV_ERR_NO_BLOCK;

  KSVRequest *chunkBlock = reinterpret_cast<KSVRequest *>(chunk);
  KSVReqHeader chunkHeader;
  std::memcpy(&chunkHeader, &block->header, KSV_HEADER_SIZE);
  KSVResetReqData(reinterpret_cast<KSVRequest *>(&chunkHeader), nullptr);
  KSVReqPut16(&chunkHeader, KSV_HDR_ACTION, kActionPutInQueue);

  uint32_t firstId = 0;
  uint32_t count = 0;
  for (int32_t offset = KSV_PACKET_MAX; offset < length; offset += KSV_CHUNK_MAX) {
    const int32_t size = length - offset < KSV_CHUNK_MAX ? length - offset : KSV_CHUNK_MAX;
    ++count;
    KSVReqPut32(&chunkHeader, KSV_HDR_VALUE, count);
    std::memcpy(chunk, &chunkHeader, KSV_HEADER_SIZE);
    std::memcpy(chunk + KSV_HEADER_SIZE, Bytes(block) + offset, size_t(size));
    KSVReqPut32(chunkBlock, KSV_HDR_USED_LENGTH, KSV_HEADER_SIZE + uint32_t(size));
    const ErrorCode sent = KSVSendPacket(chunkBlock, int32_t(KSV_HEADER_SIZE) + size, answer, capacity);
    if (sent < 0) return sent;
    const int32_t code = int32_t(BIOGetLE32(static_cast<uint8_t *>(answer) + KSV_HDR_ANSWER_CODE));
    if (code < 0) return code;
    if (count == 1) {
      firstId = BIOGetLE32(static_cast<uint8_t *>(answer) + KSV_HDR_ANSWER_VALUE);
      KSVReqPut32(&chunkHeader, KSV_HDR_BODY_WORD, firstId);
    }
  }
  KSVReqPut32(block, KSV_HDR_BODY_WORD, firstId);
  KSVReqPut16(block, KSV_HDR_CHUNK_COUNT, uint16_t(count));
  KSVReqPut32(block, KSV_HDR_USED_LENGTH, KSV_PACKET_MAX);
  return KSVSendPacket(block, KSV_PACKET_MAX, answer, capacity);
}

// Takes a packed answer: its transport words, then the unpacked header
// body and payload from offset 38. 0, or the unpacking's code; XNet 6 when
// the answer unpacks to less than a header or to another length than it
// claims (word 18): a shorter stream would leave block bytes that the
// answer claims but never carried, stale bytes of the request.
static ErrorCode TakePackedAnswer(KSVRequest *block, const uint8_t *answer, uint32_t sent) {
  std::memcpy(Bytes(block), answer, KSV_TRANSPORT_WORDS);
  const uint32_t capacity = KSVReqGet32(block, KSV_HDR_CAPACITY);
  const uint32_t unpackedLength = BIOGetLE32(answer + KSV_HDR_ANSWER_UNPACKED);
  void *data = nullptr;
  int32_t dataLength = 0;
  ErrorCode result = NV3_ERR_XNT_WRONG_LENGTH;
  if (unpackedLength >= KSV_HEADER_SIZE)
    result = ZPUnpack(answer + KSV_TRANSPORT_WORDS, int32_t(sent) - KSV_TRANSPORT_WORDS,
                      int32_t(capacity) - KSV_TRANSPORT_WORDS, &data, &dataLength);
  if (result == 0 && uint32_t(dataLength) + KSV_TRANSPORT_WORDS != unpackedLength) {
    ZPFree(data);
    result = NV3_ERR_XNT_WRONG_LENGTH;
  }
  if (result < 0) {
    KSVReport(result, KSVFourCC('S', 'Q', 'Z', 'E'), 0);
    return result;
  }
  std::memcpy(Bytes(block) + KSV_TRANSPORT_WORDS, data, size_t(dataLength));
  ZPFree(data);
  KSVReqPut32(block, KSV_HDR_ANSWER_SENT, unpackedLength);
  return 0;
}

// Fetches the further packets of an answer and appends their payloads at
// the block's answer length. 0, or the negative code that ended it.
static ErrorCode FetchLeftovers(KSVRequest *block, uint8_t *answer) {
  uint8_t storage[KSV_HEADER_SIZE];
  KSVRequest *fetch = reinterpret_cast<KSVRequest *>(storage);
  std::memcpy(storage, Bytes(block), KSV_HEADER_SIZE);
  KSVResetReqData(fetch, nullptr);
  KSVReqPut16(fetch, KSV_HDR_ACTION, kActionGetLeftover);
  KSVReqPut32(fetch, KSV_HDR_BODY_WORD, KSVReqGet32(block, KSV_HDR_BODY_WORD) + 1);
  const uint32_t capacity = KSVReqGet32(block, KSV_HDR_CAPACITY);
  // A server that keeps announcing packets without sending any data would
  // hold the caller for ever; as many empty packets as the pump has passes
  // are allowed.
  int32_t emptyPackets = 0;
  int32_t code = KSV_ANSWER_MORE;
  while (code == KSV_ANSWER_MORE) {
    uint8_t saved[KSV_HEADER_SIZE];
    std::memcpy(saved, storage, KSV_HEADER_SIZE);
    const ErrorCode sent = KSVSendSplit(fetch, KSV_HEADER_SIZE, answer, KSV_PACKET_MAX);
    if (sent < 0) return Fail(block, sent);
    const uint32_t answerSent = BIOGetLE32(answer + KSV_HDR_ANSWER_SENT);
    if (answerSent > KSV_HEADER_SIZE) {
      const uint32_t part = answerSent - KSV_HEADER_SIZE;
      const uint32_t at = KSVReqGet32(block, KSV_HDR_ANSWER_SENT);
      if (at < KSV_HEADER_SIZE || at > capacity || part > capacity - at) return Fail(block, KSV_ERR_NO_BLOCK);
      std::memcpy(Bytes(block) + at, answer + KSV_HEADER_SIZE, part);
      KSVReqPut32(block, KSV_HDR_ANSWER_SENT, at + part);
    } else if (++emptyPackets > KSV_PUMP_PASSES) {
      return Fail(block, NV3_ERR_XNT_WRONG_LENGTH);
    }
    code = int32_t(BIOGetLE32(answer + KSV_HDR_ANSWER_CODE));
    KSVReqPut32(block, KSV_HDR_ANSWER_CODE, uint32_t(code));
    std::memcpy(storage, saved, KSV_HEADER_SIZE);
    KSVReqPut32(fetch, KSV_HDR_BODY_WORD, KSVReqGet32(fetch, KSV_HDR_BODY_WORD) + 1);
  }
  return 0;
}

static ErrorCode RunRequest(KSVRequest *block) {
  uint8_t *answer = KSVAnswerBuffer();
  if (answer == nullptr) return Fail(block, KSV_ERR_NO_BLOCK);
  const Bookkeeping kept = SaveBookkeeping(block);
  // An earlier answer may have left any used length in the header; only
  // bytes inside the block are ever sent.
  const uint32_t used = KSVReqGet32(block, KSV_HDR_USED_LENGTH);
  if (used < KSV_HEADER_SIZE || used > kept.capacity) return Fail(block, NV3_ERR_GEN_BAD_SIZE);
  const ErrorCode result = KSVSendSplit(block, int32_t(used), answer, KSV_PACKET_MAX);
  if (result < 0) {
    if (result == NV3_ERR_NL_RESET) {
      KSVCallHost(KSV_HOST_WAIT_ENDED, 0, result, 0, 0);
    } else {
      KSVReport(result, KSVFourCC('N', 'T', 'R', 'Q'), 0);
    }
    RestoreBookkeeping(block, kept);
    return Fail(block, result);
  }

  // The transport checked that a sent length lies within what came.
  const uint32_t sent = BIOGetLE32(answer + KSV_HDR_ANSWER_SENT);
  const uint32_t unpacked = BIOGetLE32(answer + KSV_HDR_ANSWER_UNPACKED);
  ErrorCode taken = 0;
  if (sent == 0) {
    std::memcpy(Bytes(block), answer, KSV_TRANSPORT_WORDS);
  } else if (sent == unpacked) {
    if (sent > kept.capacity) {
      taken = KSV_ERR_NO_BLOCK;
    } else {
      KSVCopyReqHeader(block, reinterpret_cast<const KSVReqHeader *>(answer), 0);
      std::memcpy(Bytes(block) + KSV_HEADER_SIZE, answer + KSV_HEADER_SIZE, sent - KSV_HEADER_SIZE);
    }
  } else {
    taken = TakePackedAnswer(block, answer, sent);
  }
  RestoreBookkeeping(block, kept);
  if (taken < 0) return Fail(block, taken);
  if (int32_t(BIOGetLE32(answer + KSV_HDR_ANSWER_CODE)) == KSV_ANSWER_MORE) return FetchLeftovers(block, answer);
  return 0;
}

[[maybe_unused]] static bool SameBookkeeping(const Bookkeeping &a, const Bookkeeping &b) {
  return a.capacity == b.capacity && a.flags == b.flags && a.kept1 == b.kept1 && a.kept2 == b.kept2 &&
         a.ownerTag == b.ownerTag;
}

ErrorCode KSVRunRequest(KSVRequest *block) {
  [[maybe_unused]] const Bookkeeping before = SaveBookkeeping(block);
  const ErrorCode result = RunRequest(block);
  // Invariants 1 to 3 of the design note: a failure reads as one, an answer
  // stays within the block, the block's bookkeeping is its own.
  assert(result >= 0 || Code(block) == result);
  assert(result < 0 || KSVReqGet32(block, KSV_HDR_ANSWER_SENT) <= before.capacity);
  assert(SameBookkeeping(before, SaveBookkeeping(block)));
  return result;
}

// Runs one pump pass over `block`, taken off the head of the queue. The
// pass is timed on `watch` when one is given.
static void RunPass(KSVRequest *block, SimpleStopWatch *watch) {
  if (watch != nullptr) {
    SWOpen(watch, 0);
    SWStart(watch);
  }

  uint32_t id;
  if (KSVReqGet32(block, KSV_HDR_FLAGS) & KSV_REQ_FLAG_WAITING) {
    id = KSVReqGet32(block, KSV_HDR_AWAITED_ID);
    const uint32_t ownerTag = KSVReqGet32(block, KSV_HDR_OWNER_TAG);
    KSVReqHeader poll;
    KSVFillSimpleHeader(&poll, 0, kActionGetResponse, id);
    KSVResetReqData(block, &poll);
    KSVReqPut32(block, KSV_HDR_OWNER_TAG, ownerTag);
    if (Tracing()) KSVTrace("CHK_WAITING< reqid = %8.8d\n", int32_t(id));
    KSVTraceFlush();
    KSVRunRequest(block);
    if (Tracing()) KSVTrace("CHK_WAITING> code = %8.8d\n", Code(block));
  } else {
    if (Tracing()) KSVTrace("REQUEST    < action = %8.8d total_len = %8.8d\n", Action(block), Used(block));
    KSVRunRequest(block);
    id = KSVReqGet32(block, KSV_HDR_ANSWER_VALUE);
    if (Tracing()) KSVTrace("REQUEST    > code = %8.8d reqid = %8.8d\n", Code(block), int32_t(id));
  }

  const uint32_t flags = KSVReqGet32(block, KSV_HDR_FLAGS);
  if (int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_CODE)) == KSV_ANSWER_QUEUED) {
    KSVReqPut32(block, KSV_HDR_AWAITED_ID, id);
    KSVReqPut32(block, KSV_HDR_FLAGS, flags | KSV_REQ_FLAG_WAITING);
    KSVReqPut32(block, KSV_HDR_DONE, 0);
    QUEAdd(&KSVClientQueue, block);
    if (Tracing()) KSVTrace("QUEAddSAFE# reqid = %8.8d\n", int32_t(id));
  } else {
    KSVReqPut32(block, KSV_HDR_FLAGS, flags & ~KSV_REQ_FLAG_WAITING);
    KSVReqPut32(block, KSV_HDR_DONE, 1);
    if (Tracing()) KSVTrace("KSV_REQ_PROCESSED#\n");
  }
}

// One pump pass: true when it ran the head block.
static bool PumpPass(SimpleStopWatch *watch) {
  if (!KSVIsOpen() || KSVTransportInFlight()) return false;
  KSVRequest *block = static_cast<KSVRequest *>(QUEPopHead(&KSVClientQueue));
  if (block == nullptr) return false;
  RunPass(block, watch);
  return true;
}

int32_t KSVPumpQueue() {
  SimpleStopWatch watch;
  return PumpPass(&watch) ? Ticks(SWStop(&watch)) : 0;
}

int32_t KSVAsyncReq(KSVRequest *block) {
  if (block == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  if (Tracing()) KSVTrace("KSVAsyncReq# action = %8.8d total_len = %8.8d\n", Action(block), Used(block));
  KSVReqPut32(block, KSV_HDR_DONE, 0);
  QUEAdd(&KSVClientQueue, block);
  return 0;
}

// KSVAsyncReq for a block whose first pump pass follows at once. When that
// pass would take this very block off the queue (the client open, no packet
// in flight, nothing queued before it), the block is not queued at all and
// the pass runs it directly: true. Otherwise it is queued: false.
static bool QueueForPass(KSVRequest *block) {
  const bool next = KSVIsOpen() && !KSVTransportInFlight() && QUEFirst(&KSVClientQueue) == nullptr;
  if (!next) {
    KSVAsyncReq(block);
    return false;
  }
  if (Tracing()) KSVTrace("KSVAsyncReq# action = %8.8d total_len = %8.8d\n", Action(block), Used(block));
  KSVReqPut32(block, KSV_HDR_DONE, 0);
  return true;
}

int32_t KSVClientIdle() { return KSVPumpQueue(); }

// A turn of the network layer's wait callback between two sends of one
// request, as a wait for an answer gets after each receive time-out: the
// callback's decision (0 goes on; anything else ends the resends).
static int32_t WaitTurn(uint32_t startTicks, int32_t phase) {
  XNetContext *context = XNETDefaultContext();
  if (context->waitCallback == nullptr) return 0;
  return context->waitCallback(context, XNET_WAIT_REQUEST, phase, startTicks, 0);
}

// Whether the block is on the client queue (for the checks of invariant 4).
[[maybe_unused]] static bool OnClientQueue(const KSVRequest *block) {
  for (void *at = QUEFirst(&KSVClientQueue); at != nullptr; at = QUENext(&KSVClientQueue, at))
    if (at == block) return true;
  return false;
}

namespace {

// The request as first given, kept for a resend: a small one on the stack,
// a larger one in a block of its own (none when that cannot be had). Its
// header goes back as KSVCopyReq(block, copy, 1) would put it: the block
// keeps its own capacity, flags word, kept words and owner tag.
class SavedRequest {
public:
  void Save(const KSVRequest *block) {
    const uint32_t used = KSVReqGet32(block, KSV_HDR_USED_LENGTH);
    if (used < KSV_HEADER_SIZE || used > KSVReqGet32(block, KSV_HDR_CAPACITY)) return;
    if (used <= sizeof small_) {
      std::memcpy(small_, block->header.bytes, used);
      bytes_ = small_;
    } else {
      own_ = KSVAllocReq(used, KSVReqGet32(block, KSV_HDR_OWNER_TAG));
      if (own_ == nullptr) return;
      std::memcpy(own_->header.bytes + KSV_HEADER_SIZE, block->header.bytes + KSV_HEADER_SIZE, used - KSV_HEADER_SIZE);
      KSVCopyReqHeader(own_, &block->header, 0);
      bytes_ = own_->header.bytes;
    }
    used_ = used;
  }
  bool Kept() const { return bytes_ != nullptr; }
  void Restore(KSVRequest *block) const {
    // The block's capacity is its own and held the request when it was saved.
    assert(used_ <= KSVReqGet32(block, KSV_HDR_CAPACITY));
    std::memcpy(block->header.bytes + KSV_HEADER_SIZE, bytes_ + KSV_HEADER_SIZE, used_ - KSV_HEADER_SIZE);
    KSVCopyReqHeader(block, reinterpret_cast<const KSVReqHeader *>(bytes_), 1);
  }
  void Dispose() {
    KSVDisposeReq(own_, KSV_TAG_PROCESS_REQ);
    own_ = nullptr;
    bytes_ = nullptr;
  }

private:
  uint8_t small_[2048];
  KSVRequest *own_ = nullptr;
  const uint8_t *bytes_ = nullptr;
  uint32_t used_ = 0;
};

} // namespace

int32_t KSVProcessReq(KSVRequest *block) {
  if (block == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  if (Tracing()) KSVTrace("KSVProcessReq< action = %8.8d total_len = %8.8d\n", Action(block), Used(block));
  // The stopwatch serves only the timing line.
  const bool timing = (KSVConfFlags() & KSV_CONF_FLAG_TIMING) != 0;
  SimpleStopWatch watch;
  if (timing) {
    SWOpen(&watch, 0);
    SWStart(&watch);
  }
  const uint32_t action = KSVReqGet16(block, KSV_HDR_ACTION);
  FIIOCounters before = {0, 0};
  if (timing) FIGetIOCounters(&before);

  SavedRequest copy;
  copy.Save(block);

  const uint32_t startTicks = TKNow();
  int32_t resends = 0;
  bool waited = false;
  for (;;) {
    const bool direct = QueueForPass(block);
    for (int32_t pass = 1; pass <= KSV_PUMP_PASSES; ++pass) {
      if (pass == 1 && direct) {
        RunPass(block, nullptr);
      } else {
        PumpPass(nullptr);
      }
      if (KSVReqGet32(block, KSV_HDR_DONE) != 0 || pass == KSV_PUMP_PASSES) break;
      // Between two pumps only: after the last one the request is abandoned.
      if (Tracing())
        KSVTrace("REQUEST_INQUEUE# action = %8.8d total_len = %8.8d result = %8.8d task = %8.8d\n", Action(block),
                 Used(block), Done(block), pass);
      KSVCallHost(KSV_HOST_IDLE, 0, kIdleValue, 0, 0);
    }
    if (KSVReqGet32(block, KSV_HDR_DONE) == 0) {
      // Still queued, perhaps as a waiting block: off the queue before the
      // caller may give it back.
      QUERemove(&KSVClientQueue, block);
      KSVReqPut32(block, KSV_HDR_FLAGS, KSVReqGet32(block, KSV_HDR_FLAGS) & ~KSV_REQ_FLAG_WAITING);
      KSVReqPut32(block, KSV_HDR_ANSWER_CODE, uint32_t(KSV_ERR_NO_ANSWER));
      if (Tracing())
        KSVTrace("**REQ_ABORTED** action = %8.8d total_len = %8.8d result = %8.8d\n", Action(block), Used(block),
                 Done(block));
    }
    if (int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_CODE)) != KSV_ERR_SEND_AGAIN || !copy.Kept()) break;
    // The server's last word stays the answer code: the caller learns that
    // the request was never taken.
    if (++resends > KSV_SEND_AGAIN_LIMIT) break;
    const int32_t decision = WaitTurn(startTicks, XNET_WAIT_PHASE_WAITING);
    if (decision != 0) {
      // The host gave up (a stop value leaves the server's last answer).
      if (decision < 0) KSVReqPut32(block, KSV_HDR_ANSWER_CODE, uint32_t(decision));
      waited = false;
      break;
    }
    waited = true;
    copy.Restore(block);
  }
  // What the waiting turns opened for the host (progress display, wait
  // dialog) closes now, as after an answer that came late.
  if (waited) WaitTurn(startTicks, XNET_WAIT_PHASE_ANSWERED);

  copy.Dispose();
  if (timing) {
    const int32_t elapsed = Ticks(SWStop(&watch));
    FIIOCounters after = {0, 0};
    FIGetIOCounters(&after);
    KSVTraceTiming(action, elapsed, after.blocksRead - before.blocksRead, after.blocksWritten - before.blocksWritten);
  }
  assert(!OnClientQueue(block)); // invariant 4
  if (Tracing())
    KSVTrace("KSVProcessReq> action = %8.8d total_len = %8.8d code = %8.8d\n", Action(block), Used(block), Code(block));
  return int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_CODE));
}
