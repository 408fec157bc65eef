// The stand-in server's request handler fed with hostile packets: the first
// byte picks how the first request is answered, then each packet is a
// 2-byte little-endian length and that many bytes (fewer at the end).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosttest/mgmt_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const MGRAnswerKind kKinds[] = {MGR_PLAIN, MGR_QUEUED, MGR_SEND_AGAIN, MGR_PACKED, MGR_SPLIT, MGR_BAD_CRC};
  MGRScript *script = nullptr;
  if (MGRAttach(nullptr, &script) != 0) return 0;
  MGRAnswer answer;
  answer.kind = kKinds[data[0] % 6];
  answer.payload.assign(size_t(data[0]) * 40, uint8_t(data[0]));
  answer.piece = 100;
  MGRPush(script, answer);
  size_t at = 1;
  std::vector<uint8_t> reply;
  while (at + 2 <= size) {
    size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if (length > size - at) length = size - at;
    reply.clear();
    MGRHandlePacket(script, data + at, int32_t(length), &reply);
    if (reply.size() > 8192) __builtin_trap();
    at += length;
  }
  MGRDetach(nullptr, script);
  return 0;
}
