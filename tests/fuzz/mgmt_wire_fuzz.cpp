// The stand-in server's request header reader fed hostile bytes, and the
// answer made from what it read echoing the bytes behind the header: the
// reader never looks past the bytes given, and an answer never exceeds one
// packet.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosttest/mgmt_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so that any read past the bytes is caught.
  const std::vector<uint8_t> packet(data, data + size);
  MGWHeader h;
  if (MGWReadHeader(packet.data(), int32_t(packet.size()), &h) != 0) return 0;
  MGWAnswerFields fields;
  fields.code = int32_t(h.value);
  fields.entryCount = h.entryCount;
  fields.rawLength = h.rawLength;
  fields.orderMark = h.orderMark;
  const int32_t rest = int32_t(size - MGW_HEADER_SIZE);
  std::vector<uint8_t> answer;
  const ErrorCode made = MGWMakeAnswer(fields, packet.data() + MGW_HEADER_SIZE, rest, &answer);
  if (made == 0 && (answer.size() != size_t(MGW_HEADER_SIZE + rest) || answer.size() > size_t(MGW_PACKET_MAX)))
    __builtin_trap();
  if (made != 0 && (!answer.empty() || rest <= MGW_PACKET_MAX - MGW_HEADER_SIZE)) __builtin_trap();
  return 0;
}
