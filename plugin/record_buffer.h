// The record buffer: the one work area through which every record image
// passes between the host and the commands. It exists from command 1 to
// command 2; record commands refuse to run without it.
#pragma once

#include <cstdint>

#include "plugin/host_glue.h"
#include "plugin/record_image.h"

// The work area: room for one record image, the largest the commands take.
struct RecordBuffer {
  RecordImage image;
};
constexpr int32_t EXT_RECORD_BUFFER_SIZE = 102400;
static_assert(sizeof(RecordBuffer) == EXT_RECORD_BUFFER_SIZE, "one block of 102,400 bytes");

// The buffer's first byte (its image's header), or null when there is none.
uint8_t *ExtRecordBuffer();
// Makes the buffer (zero-filled) unless there is one already, which is kept
// as it is. 0, or EXT_ERR_NO_RECORD_BUFFER when no memory.
int32_t ExtRecordBufferCreate();
// Zero-fills the whole buffer, as the commands that read a record into it
// start. 0, or EXT_ERR_NO_RECORD_BUFFER when there is no buffer.
int32_t ExtRecordBufferClear();
// Frees the buffer when there is one.
void ExtRecordBufferFree();

// The buffer for a command that works in it; without one, null after the
// command's result EXT_ERR_NO_RECORD_BUFFER went to the host.
uint8_t *ExtRecordBufferForCommand(const HostParams *p);
// Reads text parameter i, a record image from the host, into the buffer:
// its length, at most EXT_RECORD_BUFFER_SIZE; the glue's HOST_ERR_TOO_LONG
// (nothing copied) for a longer text, or the host's error;
// EXT_ERR_NO_RECORD_BUFFER without a buffer.
int32_t ExtRecordBufferReadImage(const HostParams *p, int i);
// Hands the image of `length` bytes (0 to EXT_RECORD_BUFFER_SIZE) that a
// command left at the start of the buffer to text parameter i. Nothing
// without a buffer.
void ExtRecordBufferHandImage(const HostParams *p, int i, int32_t length);
