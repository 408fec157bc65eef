// The record buffer: the one work area through which every record image passes between host and commands.

#include "plugin/record_buffer.h"

#include <cstring>

#include "plugin/status.h"
#include "toolkit/foundation/memory.h"

static RecordBuffer *gRecordBuffer = nullptr;

uint8_t *ExtRecordBuffer() { return gRecordBuffer != nullptr ? gRecordBuffer->image.header : nullptr; }

int32_t ExtRecordBufferCreate() {
  if (gRecordBuffer == nullptr)
    gRecordBuffer = static_cast<RecordBuffer *>(MMNewPtrClear(int32_t(sizeof(RecordBuffer))));
  return gRecordBuffer != nullptr ? EXT_OK : EXT_ERR_NO_RECORD_BUFFER;
}

int32_t ExtRecordBufferClear() {
  if (gRecordBuffer == nullptr) return EXT_ERR_NO_RECORD_BUFFER;
  std::memset(gRecordBuffer, 0, sizeof(RecordBuffer));
  return EXT_OK;
}

void ExtRecordBufferFree() {
  MMDisposePtr(gRecordBuffer);
  gRecordBuffer = nullptr;
}
