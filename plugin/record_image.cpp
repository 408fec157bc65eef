// Record images: the 36-byte header of nine little-endian words in front of a record's bytes.

#include "plugin/record_image.h"

#include <cstring>

#include "platform/byte_io.h"
#include "plugin/status.h"

ErrorCode ExtImageGetHeader(const uint8_t *image, int32_t length, RecordImageHeader *out) {
  // The length is checked once, before any of the nine reads, so an image of at least 36 bytes is
  // all they need; *out is left untouched on refusal.
  if (image == nullptr || out == nullptr || length < EXT_IMAGE_HEADER_SIZE) return EXT_ERR_BAD_IMAGE;
  out->magic = BIOGetLE32(image);
  out->state = int32_t(BIOGetLE32(image + 4));
  out->company = int32_t(BIOGetLE32(image + 8));
  out->database = BIOGetLE32(image + 12);
  out->recordId = int32_t(BIOGetLE32(image + 16));
  out->detailDatabase = BIOGetLE32(image + 20);
  out->recordLength = int32_t(BIOGetLE32(image + 24));
  out->keyLength = int32_t(BIOGetLE32(image + 28));
  out->scanHandle = BIOGetLE32(image + 32);
  return EXT_OK;
}

// No length is checked: the caller must supply room for 36 bytes.
ErrorCode ExtImagePutHeader(uint8_t *image, const RecordImageHeader *header) {
  if (image == nullptr || header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  BIOPutLE32(image, header->magic);
  BIOPutLE32(image + 4, uint32_t(header->state));
  BIOPutLE32(image + 8, uint32_t(header->company));
  BIOPutLE32(image + 12, header->database);
  BIOPutLE32(image + 16, uint32_t(header->recordId));
  BIOPutLE32(image + 20, header->detailDatabase);
  BIOPutLE32(image + 24, uint32_t(header->recordLength));
  BIOPutLE32(image + 28, uint32_t(header->keyLength));
  BIOPutLE32(image + 32, header->scanHandle);
  return EXT_OK;
}

ErrorCode ExtImageNewHeader(uint8_t *image) {
  if (image == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Zeroing first leaves state, company and every other word at 0 behind the magic.
  std::memset(image, 0, EXT_IMAGE_HEADER_SIZE);
  BIOPutLE32(image, EXT_IMAGE_MAGIC);
  return EXT_OK;
}

ErrorCode ExtImageCheck(const uint8_t *image, int32_t length) {
  RecordImageHeader header;
  if (ExtImageGetHeader(image, length, &header) != EXT_OK) return EXT_ERR_BAD_IMAGE;
  // Both the magic and the state must match for 0.
  if (header.magic == EXT_IMAGE_MAGIC && header.state == EXT_IMAGE_HOLDS_RECORD) return EXT_OK;
  // A negative state is returned whatever the magic, so -26 stays -26; state 0 or any positive
  // state other than 737 gives -2.
  return header.state < 0 ? header.state : EXT_ERR_BAD_IMAGE;
}
