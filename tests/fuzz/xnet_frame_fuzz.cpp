// Frames as a peer sends them: read as the server reads a first packet and a
// later one, and as the client reads an answer. Whatever a reader takes must
// lie inside the bytes given; an accepted payload must read as its type's
// layout, and decipher and encipher back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/network/xnet_wire.h"

static void CheckPayload(uint16_t type, const uint8_t *payload, int32_t length) {
  ErrorCode r = 0;
  switch (type) {
  case XNET_PT_OPEN_SESSION_REQ: {
    XNetOpenSessionRequest request;
    r = XNETGetOpenSessionRequest(payload, length, &request);
    if (r != XNET_OPEN_REQUEST_SIZE || std::strlen(request.computerName) > 64) std::abort();
    break;
  }
  case XNET_PT_LOGIN: {
    XNetLoginRequest request;
    r = XNETGetLoginRequest(payload, length, &request);
    if (r != XNET_LOGIN_REQUEST_SIZE || std::strlen(request.userName) > 64 || std::strlen(request.password) > 64)
      std::abort();
    break;
  }
  case XNET_PT_LOGOUT:
  case XNET_PT_CLOSE_SESSION_REQ: {
    uint32_t words[2];
    r = XNETGetWords(payload, length, words, length / 4);
    if (r != length) std::abort();
    break;
  }
  case XNET_PT_REQUEST:
    if (length > XNET_MAX_REQUEST_PAYLOAD) std::abort();
    break;
  default: std::abort(); // no other type may pass the server's check
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 20000) return 0;
  const auto length = int32_t(size);
  TEAKey key;
  TEASetKey(&key, "fuzz-session-key", 16);

  for (int32_t first : {1, 0}) {
    XNetFrameHeader header;
    const uint8_t *payload = nullptr;
    const ErrorCode r = XNETParseFrame(data, length, first, &header, &payload);
    if (r < 0) {
      if (r != NV3_ERR_XNT_WRONG_TYPE && r != NV3_ERR_XNT_WRONG_LENGTH && r != NV3_ERR_XNT_SHORT_PAYLOAD) std::abort();
      if (payload != nullptr) std::abort();
      continue;
    }
    if (payload != data + XNET_FRAME_HEADER_SIZE || r > length - XNET_FRAME_HEADER_SIZE ||
        header.payloadLength != uint32_t(r))
      std::abort();
    std::vector<uint8_t> copy(payload, payload + r);
    if (XNETDecipherPayload(copy.data(), r, &key) != r) std::abort();
    CheckPayload(header.packetType, copy.data(), r);
    if (XNETEncipherPayload(copy.data(), r, &key) != r || (r > 0 && std::memcmp(copy.data(), payload, size_t(r)) != 0))
      std::abort();
  }

  // The client's side: an answer is taken only when it fits its area.
  XNetFrameHeader header;
  if (XNETGetFrameHeader(data, length, &header) == XNET_FRAME_HEADER_SIZE) {
    const ErrorCode n = XNETAnswerLength(&header, XNET_MAX_REQUEST_PAYLOAD);
    if (n >= 0 && n <= length - XNET_FRAME_HEADER_SIZE) {
      XNetOpenAnswer answer;
      uint32_t word;
      XNETGetOpenAnswer(data + XNET_FRAME_HEADER_SIZE, n, &answer);
      XNETGetWords(data + XNET_FRAME_HEADER_SIZE, n, &word, 1);
    }
  }
  return 0;
}
