// An answer's header as a peer sends it: any 226 bytes are taken into a
// block the way an answer arrives, and every position the block hands out
// from them must lie inside the block; copies and appends driven by the
// same bytes must stay inside their blocks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/api/request.h"

// Ends the run with the broken rule named.
static void Require(bool holds, const char *rule) {
  if (holds) return;
  std::fprintf(stderr, "request_answer: %s\n", rule);
  std::abort();
}

static bool Inside(KSVRequest *block, const uint8_t *at) {
  if (at == nullptr) return true;
  const uint8_t *start = block->header.bytes;
  return at >= start + KSV_HEADER_SIZE && at <= start + KSVReqGet32(block, KSV_HDR_CAPACITY);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool opened = KSVPoolOpen(2, 4096) == 0;
  Require(opened, "the pool opens");
  if (size < KSV_HEADER_SIZE || size > 3 * 4096) return 0;

  KSVReqHeader answer;
  std::memcpy(answer.bytes, data, KSV_HEADER_SIZE);
  KSVReqFlipBody(&answer);

  KSVRequest *block = KSVAllocReq(0, 0);
  Require(block != nullptr, "a pool block is had");
  KSVResetReq(block, &answer);
  KSVCopyReqHeader(block, &answer, 0);
  Require(KSVReqGet32(block, KSV_HDR_CAPACITY) == 4096, "a header copy keeps the capacity");

  uint8_t *master = KSVGetMasterPtr(block);
  uint8_t *detail = KSVGetDetailPtr(block);
  Require(Inside(block, master) && Inside(block, detail), "positions lie inside the block");
  // The block's bytes run on past its header: measure from a plain pointer.
  const uint8_t *blockEnd = reinterpret_cast<const uint8_t *>(block->header.bytes) + 4096;
  if (master != nullptr && master < blockEnd) master[0] ^= 1;
  if (detail != nullptr && detail < blockEnd) detail[0] ^= 1;

  // The rest of the input as payload, in two appends whose split the header
  // chooses; either may be refused, never overrun.
  const uint8_t *rest = data + KSV_HEADER_SIZE;
  const int32_t restLength = int32_t(size - KSV_HEADER_SIZE);
  const int32_t split = restLength == 0 ? 0 : int32_t(KSVReqGet32(&answer, KSV_HDR_VALUE) % uint32_t(restLength + 1));
  const uint32_t usedBefore = KSVReqGet32(block, KSV_HDR_USED_LENGTH);
  KSVAppendRAWData2Req(block, rest, split);
  KSVAppendData2Req(block, rest + split, restLength - split);
  const uint32_t used = KSVReqGet32(block, KSV_HDR_USED_LENGTH);
  const bool usable = usedBefore >= KSV_HEADER_SIZE && usedBefore <= 4096;
  Require(usable ? used <= 4096 : used == usedBefore, "appends stay inside the block or change nothing");
  Require(KSVReqGet32(block, KSV_HDR_CAPACITY) == 4096, "appends leave the header's bookkeeping alone");

  // A used length that the peer put outside the block is refused by the copy.
  KSVRequest *copy = KSVAllocReq(used < 4096 ? used : 4096, 1);
  Require(copy != nullptr, "a block for the copy is had");
  const ErrorCode copied = KSVCopyReq(copy, block, 0);
  Require((copied == 0) == (used >= KSV_HEADER_SIZE && used <= 4096), "a copy is made exactly when it fits");
  KSVResetReqData(copy, &answer);
  Require(Inside(copy, KSVGetMasterPtr(copy)) && Inside(copy, KSVGetDetailPtr(copy)),
          "the copy's positions lie inside it");

  Require(KSVDisposeReq(copy, 0) == 0 && KSVDisposeReq(block, 0) == 0, "both blocks go back");
  return 0;
}
