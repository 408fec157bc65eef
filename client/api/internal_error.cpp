// The server's internal-error log: a 52-byte entry laid out and sent as one request.

#include "client/api/internal_error.h"

#include <cstring>

#include "client/api/action_codes.h"
#include "client/api/request.h"
#include "platform/byte_io.h"
#include "toolkit/foundation/dates.h"

ErrorCode KSVMakeInternalErrorEntry(uint8_t *entry, uint16_t day, uint32_t timeOfDay, uint16_t userId, uint32_t target,
                                    int32_t code, uint32_t placeTag, const char *text) {
  if (entry == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  // Zeroing gives the text field its padding; a text of 32 bytes or more fills the field with no
  // NUL after it.
  std::memset(entry, 0, KSV_IERR_ENTRY_SIZE);
  BIOPutLE16(entry + 0, day);
  BIOPutLE32(entry + 2, timeOfDay);
  BIOPutLE16(entry + 6, userId);
  BIOPutLE32(entry + 8, uint32_t(code));
  BIOPutLE32(entry + 12, placeTag);
  BIOPutLE32(entry + 16, target);
  if (text != nullptr) std::memcpy(entry + 20, text, strnlen(text, KSV_IERR_TEXT_SIZE));
  return 0;
}

int32_t KSVAdd_Internal_Err(uint32_t target, int32_t code, uint32_t placeTag, const char *text) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, KSV_IERR_TARGET, KSV_LOG_INT_ERR, 0);
  KSVReqPut16(&header, KSV_HDR_ENTRY_COUNT, 1);
  KSVReqPut32(&header, KSV_HDR_ENTRY_LENGTH, KSV_IERR_ENTRY_SIZE);
  DateTimeStamp now;
  DTGetNow(&now);
  uint8_t entry[KSV_IERR_ENTRY_SIZE];
  // The user id comes from the header's user-id field, cut to 16 bits; the result is not checked,
  // since the entry is never null here.
  KSVMakeInternalErrorEntry(entry, now.day, now.ms, uint16_t(KSVReqGet32(&header, KSV_HDR_USER_ID)), target, code,
                            placeTag, text);
  KSVRequest *block = KSVInitNewReq(&header);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  // If the append fails, the block is destroyed before returning -7003, so nothing is sent.
  if (KSVAppendData2Req(block, entry, sizeof entry) == nullptr) {
    KSVDestroyReq(block);
    return KSV_ERR_NO_BLOCK;
  }
  // The processing result is not kept; the caller gets KSVDestroyReq's result.
  KSVProcessReq(block);
  return KSVDestroyReq(block);
}
