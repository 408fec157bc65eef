// The stand-in server's packet conversation fed with hostile packets: the
// first byte picks the packing, the piece and the length of the answer each
// whole request gets; then each packet is a 2-byte little-endian length and
// that many bytes (fewer at the end). Every packet handed out fits one
// packet, the chunks held never pass the largest request, and a packed
// first packet unpacks, read as the client reads it, to the length it
// claims.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosttest/mgmt_packets.h"
#include "hosttest/mgmt_wire.h"
#include "platform/byte_io.h"

// Unpacks a packed packet after turning its header as the client does, the
// bytes it did not send being zero: whether it gives the length it claims.
static bool Unpacks(const std::vector<uint8_t> &packet) {
  const uint32_t sent = BIOGetBE32(&packet[22]);
  if (sent != packet.size() || sent < 42) return false;
  std::vector<uint8_t> area(std::max<size_t>(packet.size(), 226), 0);
  std::copy(packet.begin(), packet.end(), area.begin());
  MGWFlipBody(area.data());
  const uint32_t declared = BIOGetBE32(&area[38]);
  if (declared + 38 != BIOGetBE32(&packet[18])) return false;
  std::vector<uint8_t> out(declared);
  uLongf n = declared;
  return uncompress(out.data(), &n, &area[42], uLong(sent - 42)) == Z_OK && n == declared;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  MGPLayout how;
  how.packing = MGPPacking(data[0] % 4);
  how.piece = 1 + (data[0] >> 2) * 61;
  const size_t answerLength = size_t(data[0]) * 29;
  MGPConversation conversation;
  std::vector<uint8_t> answer, whole, full;
  std::vector<const char *> faults;
  size_t at = 1;
  while (at + 2 <= size) {
    size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if (length > size - at) length = size - at;
    answer.clear();
    whole.clear();
    faults.clear();
    const int32_t taken = MGPTake(&conversation, data + at, int32_t(length), &faults, &answer, &whole);
    if (taken == MGP_WHOLE) {
      if (whole.size() > size_t(MGP_REQUEST_MAX)) __builtin_trap();
      // An answer made of the request's own bytes.
      std::vector<uint8_t> payload(answerLength);
      for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = whole[i % whole.size()];
      MGWAnswerFields fields;
      fields.code = int32_t(whole.size());
      if (MGWMakeAnswer(fields, payload.data(), int32_t(payload.size()), &full) != 0) __builtin_trap();
      if (MGPLayOut(&conversation, full, how, &answer) < 0) __builtin_trap();
      if (answer.size() >= 26 && BIOGetBE32(&answer[22]) != BIOGetBE32(&answer[18]) && !Unpacks(answer))
        __builtin_trap();
    }
    if (answer.size() > 8192) __builtin_trap();
    if (conversation.chunkBytes + 8192 > size_t(MGP_REQUEST_MAX)) __builtin_trap();
    at += length;
  }
  return 0;
}
