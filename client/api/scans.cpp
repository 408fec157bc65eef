// Scans and partial-key searches: walking a database at the server step by step, and key searches into a buffer.

#include "client/api/scans.h"

#include <cstring>

#include "client/api/action_codes.h"
#include "client/api/queue.h"

ErrorCode KSVAppendResultBytes(const KSVRequest *block, GrowBuffer *buffer) {
  const int32_t payload = KSVAnswerPayloadLength(block);
  const uint32_t count = KSVReqGet32(block, KSV_HDR_ENTRY_LENGTH);
  // KSVAnswerPayloadLength gives -1 both for an answer of the transport words alone and for an
  // answer length outside 226 to the capacity, so both are refused here. Past this check the count
  // is no more than the payload, so the int32 cast below is exact. For example, answer length 326
  // gives payload 100: an entry length of 120 is refused and 100 appends everything.
  if (payload < 0 || count > uint32_t(payload)) return NV3_ERR_XNT_SHORT_PAYLOAD;
  return BUFAppend(buffer, block->header.bytes + KSV_HEADER_SIZE, int32_t(count));
}

// Opens a scan of either kind. The handle, or the answer code.
static int32_t OpenScan(uint16_t action, uint32_t target, int32_t keyNumber, uint32_t ref) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, action, 0);
  KSVReqPut32(&header, KSV_HDR_KEY_NUMBER, uint32_t(keyNumber));
  // KSVFillSimpleHeader has already put the session's ref at 56, and a nonzero ref replaces it, so
  // ref 0 keeps the session's.
  if (ref != 0) KSVReqPut32(&header, KSV_HDR_REF, ref);
  KSVRequest *block = KSVInitNewReq(&header);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  const int32_t code = KSVProcessReq(block);
  // The answer value is read before the block is destroyed, but it becomes the result only when
  // processing returned 0; otherwise the processing code is returned in its place.
  const int32_t handle = int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_VALUE));
  KSVDestroyReq(block);
  return code == 0 ? handle : code;
}

int32_t KSVScanOpen(uint32_t target, int32_t keyNumber) { return OpenScan(KSV_SCAN_OPEN, target, keyNumber, 0); }

int32_t KSVScanArchOpen(uint32_t target, int32_t keyNumber) {
  return OpenScan(KSV_SCAN_ARCH_OPEN, target, keyNumber, 0);
}

int32_t KSVScanArchOpenREF(uint32_t target, int32_t keyNumber, uint32_t ref) {
  return OpenScan(KSV_SCAN_ARCH_OPEN, target, keyNumber, ref);
}

int32_t KSVScanClose(int32_t handle) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, 0, KSV_SCAN_CLOSE, uint32_t(handle));
  KSVRequest *block = KSVInitNewReq(&header);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  // The processing code is not passed on; the result is KSVDestroyReq's.
  KSVProcessReq(block);
  return KSVDestroyReq(block);
}

ErrorCode KSVTakeScanStep(const KSVRequest *block, void *buffer, int32_t size, void *keyBlock) {
  // Both checks come before any copy, so a refused call leaves the buffer and the key block
  // untouched.
  if (size < 0 || (size > 0 && buffer == nullptr)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The key block is checked first, so that a refusal copies nothing.
  if (keyBlock != nullptr && KSVAnswerPayloadLength(block) < KSV_SCAN_KEY_BLOCK_SIZE) return NV3_ERR_XNT_SHORT_PAYLOAD;
  // With the key-block length checked above, a refusal here also leaves the key block as it was;
  // the key block gets the payload's first bytes, not the master record.
  const ErrorCode taken = KSVTakeAnswerRecord(block, buffer, size);
  if (taken < 0) return taken;
  if (keyBlock != nullptr) std::memcpy(keyBlock, block->header.bytes + KSV_HEADER_SIZE, KSV_SCAN_KEY_BLOCK_SIZE);
  return 0;
}

ErrorCode KSVTakeSqlRow(const KSVRequest *block, KSVSqlRow *row) {
  const int32_t payload = KSVAnswerPayloadLength(block);
  // This check repeats the one in KSVAppendResultBytes so that a short answer is refused before
  // BUFClear, leaving the row's earlier contents intact.
  if (payload < 0 || KSVReqGet32(block, KSV_HDR_ENTRY_LENGTH) > uint32_t(payload)) return NV3_ERR_XNT_SHORT_PAYLOAD;
  ErrorCode result = BUFClear(&row->buffer);
  if (result >= 0) result = KSVAppendResultBytes(block, &row->buffer);
  // The row number is set only after the append succeeded, so a failed append leaves it unchanged.
  if (result >= 0) row->rowNumber = KSVReqGet32(block, KSV_HDR_ANSWER_VALUE);
  return result;
}

// One scan step of `action` (plain or archive) and `step`; locate and find
// carry the key as the raw payload with its length at 86.
static int32_t Step(uint16_t action, uint16_t step, bool variant, uint32_t target, int32_t handle, const void *key,
                    int32_t keyLength, void *buffer, int32_t size, void *keyBlock) {
  // Only locate and find send a key, so KSVScanNext and its variants pass a null key of length 0,
  // which is never checked.
  const bool withKey = step != KSV_STEP_NEXT;
  if (size < 0 || (size > 0 && buffer == nullptr)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (withKey && (keyLength < 0 || (keyLength > 0 && key == nullptr))) return NV3_ERR_GEN_BAD_ARGUMENT;
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, action, uint32_t(handle));
  KSVReqPut16(&header, KSV_HDR_SUB_MODE, step);
  // A variant read is marked by the variant flag value 0xFFFF at offset 64.
  if (variant) KSVReqPut16(&header, KSV_HDR_VARIANT, KSV_VARIANT_FLAG);
  KSVRequest *block = KSVInitNewReq(&header);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  if (withKey) {
    // For a keyed step the length is written even when it is 0, in which case no raw bytes follow.
    KSVReqPut32(block, KSV_HDR_ENTRY_LENGTH, uint32_t(keyLength));
    // A failed append counts as having no block; the block is destroyed first so it does not stay
    // out of the pool or the heap.
    if (keyLength > 0 && KSVAppendRAWData2Req(block, key, keyLength) == nullptr) {
      KSVDestroyReq(block);
      return KSV_ERR_NO_BLOCK;
    }
  }
  int32_t code = KSVProcessReq(block);
  // Only a successful answer is taken; on a server code the caller's buffers stay untouched.
  if (code == 0) code = KSVTakeScanStep(block, buffer, size, keyBlock);
  // The block is destroyed after the take, because the take reads the answer out of it.
  KSVDestroyReq(block);
  return code;
}

int32_t KSVScanNext(uint32_t target, int32_t handle, void *buffer, int32_t size) {
  return Step(KSV_DB_READ, KSV_STEP_NEXT, false, target, handle, nullptr, 0, buffer, size, nullptr);
}

int32_t KSVScanNextVariant(uint32_t target, int32_t handle, void *buffer, int32_t size) {
  return Step(KSV_DB_READ, KSV_STEP_NEXT, true, target, handle, nullptr, 0, buffer, size, nullptr);
}

// This is the same step as KSVScanNext, but it also fills the caller's key block.
int32_t KSVScanNextKey(uint32_t target, int32_t handle, void *buffer, int32_t size, void *keyBlock) {
  return Step(KSV_DB_READ, KSV_STEP_NEXT, false, target, handle, nullptr, 0, buffer, size, keyBlock);
}

int32_t KSVScanLocate(uint32_t target, int32_t handle, const void *key, int32_t keyLength, void *buffer, int32_t size) {
  return Step(KSV_DB_READ, KSV_STEP_LOCATE, false, target, handle, key, keyLength, buffer, size, nullptr);
}

int32_t KSVScanLocateKey(uint32_t target, int32_t handle, const void *key, int32_t keyLength, void *buffer,
                         int32_t size, void *keyBlock) {
  return Step(KSV_DB_READ, KSV_STEP_LOCATE, false, target, handle, key, keyLength, buffer, size, keyBlock);
}

int32_t KSVScanFind(uint32_t target, int32_t handle, const void *key, int32_t keyLength, void *buffer, int32_t size) {
  return Step(KSV_DB_READ, KSV_STEP_FIND, false, target, handle, key, keyLength, buffer, size, nullptr);
}

// Archive scans run the same steps with the archive read action in place of the database read.
int32_t KSVScanArchNext(uint32_t target, int32_t handle, void *buffer, int32_t size) {
  return Step(KSV_ARCH_READ, KSV_STEP_NEXT, false, target, handle, nullptr, 0, buffer, size, nullptr);
}

int32_t KSVScanArchNextKey(uint32_t target, int32_t handle, void *buffer, int32_t size, void *keyBlock) {
  return Step(KSV_ARCH_READ, KSV_STEP_NEXT, false, target, handle, nullptr, 0, buffer, size, keyBlock);
}

int32_t KSVScanArchLocate(uint32_t target, int32_t handle, const void *key, int32_t keyLength, void *buffer,
                          int32_t size) {
  return Step(KSV_ARCH_READ, KSV_STEP_LOCATE, false, target, handle, key, keyLength, buffer, size, nullptr);
}

// A search of `action`: value := the current company (1-based), the key
// length at 86 and the key as the raw payload; key number 0 leaves 70 as 0.
static int32_t Search(uint16_t action, uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength,
                      GrowBuffer *buffer, int32_t *out) {
  if (buffer == nullptr || keyLength < 0 || (keyLength > 0 && key == nullptr)) return NV3_ERR_GEN_BAD_ARGUMENT;
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, action, 0);
  // The session keeps the company 0-based, and the search sends it 1-based: company 0 becomes
  // value 1, which is also the value when no session filled the header.
  KSVReqPut32(&header, KSV_HDR_VALUE, uint32_t(KSVReqGet16(&header, KSV_HDR_COMPANY)) + 1);
  KSVReqPut32(&header, KSV_HDR_KEY_NUMBER, uint32_t(keyNumber));
  KSVReqPut32(&header, KSV_HDR_ENTRY_LENGTH, uint32_t(keyLength));
  KSVRequest *block = KSVInitNewReq(&header);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  if (keyLength > 0 && KSVAppendRAWData2Req(block, key, keyLength) == nullptr) {
    KSVDestroyReq(block);
    return KSV_ERR_NO_BLOCK;
  }
  int32_t result = KSVProcessReq(block);
  if (result == 0) {
    // The result bytes are appended after whatever the buffer already holds; a short answer
    // appends nothing and its XNet 5 becomes the result.
    const ErrorCode appended = KSVAppendResultBytes(block, buffer);
    if (appended < 0) {
      result = appended;
    } else {
      // On success the result is the answer's value field at 66, and out[1] gets the second value
      // at 74; out[0] is never written.
      result = int32_t(KSVReqGet32(block, KSV_HDR_VALUE));
      if (out != nullptr) out[1] = int32_t(KSVReqGet32(block, KSV_HDR_SECOND_VALUE));
    }
  }
  KSVDestroyReq(block);
  return result;
}

int32_t KSVFindPartialKeys(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, int32_t starts,
                           GrowBuffer *buffer, int32_t *out) {
  // A nonzero starts selects the starts-with search, and 0 selects the contains search.
  return Search(starts != 0 ? KSV_FIND_STARTS : KSV_FIND_CONTAINS, target, keyNumber, key, keyLength, buffer, out);
}

int32_t KSVFindFromSD(uint32_t target, const void *key, int32_t keyLength, GrowBuffer *buffer, int32_t *out) {
  return Search(KSV_FIND_FROM_SD, target, 0, key, keyLength, buffer, out);
}
