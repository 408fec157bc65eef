// The record buffer: the one work area through which every record image passes between host and commands.

#include "plugin/record_buffer.h"

#include <cassert>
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

uint8_t *ExtRecordBufferForCommand(const HostParams *p) {
  uint8_t *buffer = ExtRecordBuffer();
  if (buffer == nullptr) HostReturnLong(p, EXT_ERR_NO_RECORD_BUFFER);
  return buffer;
}

int32_t ExtRecordBufferReadImage(const HostParams *p, int i) {
  uint8_t *buffer = ExtRecordBuffer();
  if (buffer == nullptr) return EXT_ERR_NO_RECORD_BUFFER;
  const int32_t length = HostGetTextParam(p, i, buffer, EXT_RECORD_BUFFER_SIZE);
  // The glue refuses a text longer than the room it is given: whatever the
  // host hands in, the image lies within the buffer.
  assert(length <= EXT_RECORD_BUFFER_SIZE);
  return length;
}

void ExtRecordBufferHandImage(const HostParams *p, int i, int32_t length) {
  uint8_t *buffer = ExtRecordBuffer();
  if (buffer == nullptr) return;
  // Every command measures what it hands back within the buffer: an image
  // read in is no longer than the buffer, and one built there has a record
  // length checked against the room behind the header. The host never gets
  // bytes from past the buffer's end.
  assert(length >= 0 && length <= EXT_RECORD_BUFFER_SIZE);
  HostSetTextParam(p, i, buffer, length);
}
