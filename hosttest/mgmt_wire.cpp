// The stand-in server's shared wire side: request headers read from wire order and answers made in it.

#include "hosttest/mgmt_wire.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/byte_io.h"

// The fields are big-endian at fixed offsets from 42 up to 224; bytes before 42 are not read. *out
// is written only when the packet holds a whole header.
ErrorCode MGWReadHeader(const uint8_t *request, int32_t length, MGWHeader *out) {
  if (request == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (length < MGW_HEADER_SIZE) return NV3_ERR_GEN_BAD_SIZE;
  MGWHeader h;
  h.session = BIOGetBE32(request + 42);
  h.userId = BIOGetBE32(request + 46);
  h.target = BIOGetBE32(request + 50);
  h.company = BIOGetBE16(request + 54);
  h.ref = BIOGetBE32(request + 56);
  h.action = BIOGetBE16(request + 60);
  h.subMode = BIOGetBE16(request + 62);
  h.variant = BIOGetBE16(request + 64);
  h.value = BIOGetBE32(request + 66);
  h.keyNumber = BIOGetBE32(request + 70);
  h.secondValue = BIOGetBE32(request + 74);
  h.entryCount = int16_t(BIOGetBE16(request + 78));
  h.detailCount = BIOGetBE16(request + 80);
  h.rawLength = BIOGetBE32(request + 82);
  h.entryLength = BIOGetBE32(request + 86);
  h.entryExtra = BIOGetBE32(request + 90);
  h.detailLength = BIOGetBE32(request + 94);
  h.orderMark = BIOGetBE16(request + 112);
  h.usedLength = BIOGetBE32(request + 118);
  h.headerMark = BIOGetBE16(request + 224);
  *out = h;
  return 0;
}

ErrorCode MGWMakeAnswer(const MGWAnswerFields &fields, const uint8_t *payload, int32_t length,
                        std::vector<uint8_t> *answer) {
  if (answer == nullptr || length < 0 || (length > 0 && payload == nullptr)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (length > MGW_ANSWER_MAX - MGW_HEADER_SIZE) return NV3_ERR_GEN_BAD_SIZE;
  // The buffer starts zero-filled, so every header field that is not written below goes out as 0.
  std::vector<uint8_t> bytes(size_t(MGW_HEADER_SIZE + length), 0);
  const uint32_t total = uint32_t(bytes.size());
  uint8_t *h = bytes.data();
  BIOPutBE32(h + 10, uint32_t(fields.code));
  BIOPutBE32(h + 14, uint32_t(fields.answerValue));
  // The total length goes into three places: 18, 22 and 118.
  BIOPutBE32(h + 18, total);
  BIOPutBE32(h + 22, total);
  BIOPutBE32(h + 66, uint32_t(fields.value));
  BIOPutBE32(h + 74, uint32_t(fields.secondValue));
  BIOPutBE16(h + 78, uint16_t(fields.entryCount));
  BIOPutBE32(h + 82, fields.rawLength);
  BIOPutBE32(h + 86, fields.entryLength);
  BIOPutBE16(h + 112, fields.orderMark);
  BIOPutBE32(h + 118, total);
  BIOPutBE16(h + 224, 32);
  if (length > 0) std::memcpy(h + MGW_HEADER_SIZE, payload, size_t(length));
  // The CRC is taken over the whole answer after the payload is copied, while bytes 30 to 33 are
  // still zero, so the checksum covers its own field as zeros.
  BIOPutBE32(h + 30, uint32_t(crc32(0L, h, uInt(total))));
  // Because of the swap, *answer is left as it was whenever an argument is refused.
  answer->swap(bytes);
  return 0;
}

ErrorCode MGWWordsAnswer(int32_t code, int32_t value, std::vector<uint8_t> *answer) {
  if (answer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Only the transport words are sent, all zero apart from the code, the value and the CRC.
  answer->assign(MGW_TRANSPORT_WORDS, 0);
  BIOPutBE32(answer->data() + 10, uint32_t(code));
  BIOPutBE32(answer->data() + 14, uint32_t(value));
  BIOPutBE32(answer->data() + 30, uint32_t(crc32(0L, answer->data(), uInt(answer->size()))));
  return 0;
}

// Widths of the header fields from byte 38 on as they are turned between
// memory and wire order; a negative entry is a run of bytes kept.
constexpr int8_t kBodyLayout[] = {4, 4, 4, 4, 2, 4, 2, 2, 2, 4, 4, 4, 2, 2, 4, 4, 4, 4, -12, 2, 2, -4, 4, -78, -24, 2};

// Each positive width reverses that field in place, so applying this twice gives back the original
// bytes. The layout covers bytes 38 up to 226.
void MGWFlipBody(uint8_t *header) {
  int32_t at = MGW_TRANSPORT_WORDS;
  for (int8_t width : kBodyLayout) {
    if (width < 0) {
      at -= width;
      continue;
    }
    std::reverse(header + at, header + at + width);
    at += width;
  }
}

// A length that falls strictly inside a turned field is moved to that field's end, while a length
// inside a kept run or past the layout stays as it is. For example, 40 gives 42 and 100 stays 100.
int32_t MGWFieldEnd(int32_t length) {
  int32_t at = MGW_TRANSPORT_WORDS;
  for (int8_t width : kBodyLayout) {
    const int32_t end = at + (width < 0 ? -width : width);
    if (width > 0 && at < length && length < end) return end;
    at = end;
  }
  return length;
}

// Byte n of the little-endian two's complement number, sign-extended past
// its last byte (an empty key is 0).
static uint8_t NumberByte(const std::vector<uint8_t> &key, size_t n) {
  if (n < key.size()) return key[n];
  // For example, the key {0x80} reads byte 1 as 0xFF.
  return !key.empty() && (key.back() & 0x80) != 0 ? 0xFF : 0x00;
}

bool MGWKeyLess(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, bool integer) {
  if (!integer) return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  const bool aNegative = NumberByte(a, a.size()) != 0;
  const bool bNegative = NumberByte(b, b.size()) != 0;
  // Negative keys sort first. The bytes are then compared from the wider key's top byte down, so
  // keys of different widths compare by value: {0x01} and {0x01, 0x00} are equal, and the result
  // is false.
  if (aNegative != bNegative) return aNegative;
  for (size_t n = std::max(a.size(), b.size()); n-- > 0;) {
    const uint8_t x = NumberByte(a, n), y = NumberByte(b, n);
    if (x != y) return x < y;
  }
  return false;
}
