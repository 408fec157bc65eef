#include "plugin/record_buffer.h"

#include <cstring>

#include "plugin/status.h"
#include "toolkit/foundation/memory.h"

static uint8_t *gRecordBuffer = nullptr;

uint8_t *ExtRecordBuffer() { return gRecordBuffer; }

int32_t ExtRecordBufferCreate() {
  if (gRecordBuffer == nullptr) gRecordBuffer = static_cast<uint8_t *>(MMNewPtrClear(EXT_RECORD_BUFFER_SIZE));
  return gRecordBuffer != nullptr ? EXT_OK : EXT_ERR_NO_RECORD_BUFFER;
}

int32_t ExtRecordBufferClear() {
  if (gRecordBuffer == nullptr) return EXT_ERR_NO_RECORD_BUFFER;
  std::memset(gRecordBuffer, 0, EXT_RECORD_BUFFER_SIZE);
  return EXT_OK;
}

void ExtRecordBufferFree() {
  MMDisposePtr(gRecordBuffer);
  gRecordBuffer = nullptr;
}
