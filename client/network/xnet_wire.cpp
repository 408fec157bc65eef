// The XNet wire: frame headers, session packets and discovery datagrams, built and read over byte buffers.

#include "client/network/xnet_wire.h"

#include <cstring>

#include "platform/byte_io.h"

// The table is indexed by packet type minus 1, so its order must follow the XNetPacketType values
// 1 to 7; a new type needs both a new entry here and a new upper bound in the check below.
static const char *const kTypeNames[] = {
    "XNET_PT_OPEN_SESSION_REQ",  "XNET_PT_LOGIN",  "XNET_PT_REQUEST", "XNET_PT_LOGOUT",
    "XNET_PT_CLOSE_SESSION_REQ", "XNET_PT_ANSWER", "XNET_PT_ERR",
};

const char *XNETPacketTypeName(int32_t type) {
  if (type < XNET_PT_OPEN_SESSION_REQ || type > XNET_PT_ERR) return "??";
  return kTypeNames[type - 1];
}

// The checks every builder makes before writing `size` bytes.
static ErrorCode CheckRoom(const void *out, int32_t room, int32_t size) {
  // A null buffer or a negative room is refused before the size test, and the callers use the
  // result as a condition, so any nonzero value stops them before they write.
  if (out == nullptr || room < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  return room < size ? NV3_ERR_GEN_BAD_SIZE : NV3_OK;
}

// The checks every reader of a fixed layout makes before reading.
static ErrorCode CheckExact(const void *bytes, int32_t length, const void *record, int32_t size) {
  // The checks run in this order: arguments, then too few bytes (XNet 5), then too many (XNet 6).
  // For the 88-byte open request, 87 bytes give XNet 5 and 89 give XNet 6; only exactly 88 pass.
  if (record == nullptr || length < 0 || (bytes == nullptr && length > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (length < size) return NV3_ERR_XNT_SHORT_PAYLOAD;
  return length > size ? NV3_ERR_XNT_WRONG_LENGTH : NV3_OK;
}

// A text into a field of `width` bytes: at most width - 1 characters, the
// rest NUL.
static void PutText(uint8_t *field, int32_t width, const char *text) {
  // The whole field is zeroed first, so the padding is NUL. The copy is capped at width - 1, so at
  // least one NUL always remains: with width 32, a 40-character text copies 31 characters and byte
  // 31 stays 0. A null text leaves an all-zero field.
  std::memset(field, 0, size_t(width));
  if (text != nullptr) std::memcpy(field, text, strnlen(text, size_t(width - 1)));
}

// A field of `width` bytes into a text of width + 1: every byte kept, and
// always terminated, whether or not the peer terminated it.
static void GetText(char *text, const uint8_t *field, int32_t width) {
  // The destination needs width + 1 bytes (computerName is 65 for a 64-byte field). A field of 64
  // non-NUL bytes comes back as 64 characters followed by the added terminator.
  std::memcpy(text, field, size_t(width));
  text[width] = '\0';
}

ErrorCode XNETPutFrameHeader(void *out, int32_t room, uint16_t packetType, uint32_t payloadLength) {
  if (ErrorCode e = CheckRoom(out, room, XNET_FRAME_HEADER_SIZE)) return e;
  auto *p = static_cast<uint8_t *>(out);
  // The layout is bytes 0..3 for the big-endian payload length, 4..11 zeroed, and 12..13 for the
  // type. The 14 returned is the positive count of bytes written.
  BIOPutBE32(p, payloadLength);
  std::memset(p + 4, 0, 8);
  BIOPutBE16(p + 12, packetType);
  return XNET_FRAME_HEADER_SIZE;
}

ErrorCode XNETGetFrameHeader(const void *bytes, int32_t length, XNetFrameHeader *header) {
  if (header == nullptr || length < 0 || (bytes == nullptr && length > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (length < XNET_FRAME_HEADER_SIZE) return NV3_ERR_XNT_SHORT_PAYLOAD;
  const auto *p = static_cast<const uint8_t *>(bytes);
  header->payloadLength = BIOGetBE32(p);
  // The reserved bytes are copied as they came and checked by nobody.
  std::memcpy(header->reserved, p + 4, 8);
  header->packetType = BIOGetBE16(p + 12);
  return XNET_FRAME_HEADER_SIZE;
}

ErrorCode XNETExpectedLength(const XNetFrameHeader *header, int32_t firstPacket) {
  if (header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint32_t expected;
  if (firstPacket != 0) {
    if (header->packetType != XNET_PT_OPEN_SESSION_REQ) return NV3_ERR_XNT_WRONG_TYPE;
    expected = XNET_OPEN_REQUEST_SIZE;
  } else {
    switch (header->packetType) {
    case XNET_PT_LOGIN: expected = XNET_LOGIN_REQUEST_SIZE; break;
    case XNET_PT_REQUEST:
      // REQUEST expects the announced length capped at 8192. An announced 100 expects 100; an
      // announced 9000 expects 8192, which then fails the equality below and gives XNet 6.
      expected = header->payloadLength < uint32_t(XNET_MAX_REQUEST_PAYLOAD) ? header->payloadLength
                                                                            : uint32_t(XNET_MAX_REQUEST_PAYLOAD);
      break;
    case XNET_PT_LOGOUT: expected = XNET_LOGOUT_SIZE; break;
    case XNET_PT_CLOSE_SESSION_REQ: expected = XNET_CLOSE_SESSION_SIZE; break;
    // ANSWER, ERR and unknown types all land here, so a client frame of those types is refused
    // just like a bad length.
    default: return NV3_ERR_XNT_WRONG_LENGTH;
    }
  }
  // The expected value is at most 8192, so the cast to ErrorCode always stays positive.
  return header->payloadLength == expected ? ErrorCode(expected) : NV3_ERR_XNT_WRONG_LENGTH;
}

ErrorCode XNETParseFrame(const void *bytes, int32_t length, int32_t firstPacket, XNetFrameHeader *header,
                         const uint8_t **payload) {
  // A null header is left to XNETGetFrameHeader to refuse; only the payload pointer is checked
  // here.
  if (payload == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  ErrorCode e = XNETGetFrameHeader(bytes, length, header);
  if (e < 0) return e;
  // Decided on the header alone: a refused payload is never looked at.
  const ErrorCode expected = XNETExpectedLength(header, firstPacket);
  if (expected < 0) return expected;
  // XNETGetFrameHeader has already guaranteed at least 14 bytes, so this subtraction cannot go
  // negative. Bytes beyond the expected payload are allowed and left for the caller, and *payload
  // is set only on success.
  if (length - XNET_FRAME_HEADER_SIZE < expected) return NV3_ERR_XNT_SHORT_PAYLOAD;
  *payload = static_cast<const uint8_t *>(bytes) + XNET_FRAME_HEADER_SIZE;
  return expected;
}

ErrorCode XNETAnswerLength(const XNetFrameHeader *header, int32_t room) {
  if (header == nullptr || room < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The comparison is unsigned, so a huge announced length such as 0x80000000 is refused rather
  // than turning negative when cast to int32.
  return header->payloadLength <= uint32_t(room) ? ErrorCode(header->payloadLength) : NV3_ERR_XNT_WRONG_LENGTH;
}

ErrorCode XNETEncipherPayload(void *payload, int32_t length, const TEAKey *key) {
  if (length < 0 || (payload == nullptr && length > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // When the cipher is off or there is nothing to cipher, the length comes back unchanged;
  // otherwise the TEA call's result is returned as it is.
  if (key == nullptr || length == 0) return length;
  return TEAEncrypt(payload, payload, length, key, TEA_XNET_CYCLES);
}

ErrorCode XNETDecipherPayload(void *payload, int32_t length, const TEAKey *key) {
  if (length < 0 || (payload == nullptr && length > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (key == nullptr || length == 0) return length;
  // This is the mirror of XNETEncipherPayload, with the same argument checks and the same cycle
  // count.
  return TEADecrypt(payload, payload, length, key, TEA_XNET_CYCLES);
}

ErrorCode XNETBuildFrame(void *out, int32_t room, uint16_t packetType, const void *payload, int32_t payloadLength,
                         const TEAKey *key) {
  // The bound keeps 14 + payloadLength from overflowing int32 before the room check uses it.
  if (payloadLength < 0 || (payload == nullptr && payloadLength > 0) ||
      payloadLength > INT32_MAX - XNET_FRAME_HEADER_SIZE)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t size = XNET_FRAME_HEADER_SIZE + payloadLength;
  if (ErrorCode e = CheckRoom(out, room, size)) return e;
  auto *p = static_cast<uint8_t *>(out);
  // The payload may already stand behind the header's place (framed in
  // place: nothing to move), or overlap it.
  if (payloadLength > 0 && payload != p + XNET_FRAME_HEADER_SIZE)
    std::memmove(p + XNET_FRAME_HEADER_SIZE, payload, size_t(payloadLength));
  // The header is written only after the move, because a payload that overlaps the header's bytes
  // would otherwise be overwritten before it was copied.
  XNETPutFrameHeader(p, room, packetType, uint32_t(payloadLength));
  // Only the payload is enciphered; the header always stays plain. On success the result is 14 +
  // payloadLength.
  ErrorCode e = XNETEncipherPayload(p + XNET_FRAME_HEADER_SIZE, payloadLength, key);
  return e < 0 ? e : size;
}

ErrorCode XNETPutOpenSessionRequest(void *out, int32_t room, const XNetOpenSessionRequest *request) {
  if (request == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (ErrorCode e = CheckRoom(out, room, XNET_OPEN_REQUEST_SIZE)) return e;
  auto *p = static_cast<uint8_t *>(out);
  // The offsets are 0 for the name (64 bytes), 64 address, 68 and 70 the two numbers, 72 the type
  // (low 8 bits only), and 76 the version. Bytes 80 and 84 always carry the two constant marks,
  // whatever mark1 and mark2 hold.
  PutText(p, 64, request->computerName);
  BIOPutBE32(p + 64, request->clientAddress);
  BIOPutBE16(p + 68, request->clientNumber);
  BIOPutBE16(p + 70, request->secondNumber);
  BIOPutBE32(p + 72, request->clientType & 0xFF);
  BIOPutBE32(p + 76, request->version);
  BIOPutBE32(p + 80, XNET_OPEN_MARK_1);
  BIOPutBE32(p + 84, XNET_OPEN_MARK_2);
  return XNET_OPEN_REQUEST_SIZE;
}

ErrorCode XNETGetOpenSessionRequest(const void *bytes, int32_t length, XNetOpenSessionRequest *request) {
  if (ErrorCode e = CheckExact(bytes, length, request, XNET_OPEN_REQUEST_SIZE)) return e;
  const auto *p = static_cast<const uint8_t *>(bytes);
  GetText(request->computerName, p, 64);
  request->clientAddress = BIOGetBE32(p + 64);
  request->clientNumber = BIOGetBE16(p + 68);
  request->secondNumber = BIOGetBE16(p + 70);
  // The type is read as a full 32-bit word, so the reader does not repeat the builder's 8-bit
  // mask.
  request->clientType = BIOGetBE32(p + 72);
  request->version = BIOGetBE32(p + 76);
  // The marks are only read here; checking them is up to the caller.
  request->mark1 = BIOGetBE32(p + 80);
  request->mark2 = BIOGetBE32(p + 84);
  return XNET_OPEN_REQUEST_SIZE;
}

ErrorCode XNETPutLoginRequest(void *out, int32_t room, const XNetLoginRequest *request) {
  if (request == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (ErrorCode e = CheckRoom(out, room, XNET_LOGIN_REQUEST_SIZE)) return e;
  auto *p = static_cast<uint8_t *>(out);
  // The user name and the password each take a 64-byte field, so each keeps at most 63 characters.
  PutText(p, 64, request->userName);
  PutText(p + 64, 64, request->password);
  return XNET_LOGIN_REQUEST_SIZE;
}

ErrorCode XNETGetLoginRequest(const void *bytes, int32_t length, XNetLoginRequest *request) {
  if (ErrorCode e = CheckExact(bytes, length, request, XNET_LOGIN_REQUEST_SIZE)) return e;
  const auto *p = static_cast<const uint8_t *>(bytes);
  GetText(request->userName, p, 64);
  GetText(request->password, p + 64, 64);
  return XNET_LOGIN_REQUEST_SIZE;
}

ErrorCode XNETPutOpenAnswer(void *out, int32_t room, const XNetOpenAnswer *answer) {
  if (answer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // A negative status is sent as its two's-complement word, and XNETGetOpenAnswer casts it back to
  // int32.
  const uint32_t words[3] = {uint32_t(answer->status), answer->sessionId, answer->third};
  return XNETPutWords(out, room, words, 3);
}

ErrorCode XNETGetOpenAnswer(const void *bytes, int32_t length, XNetOpenAnswer *answer) {
  if (answer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint32_t words[3];
  // XNETGetWords enforces exactly 12 bytes and the null checks, and its result (12) is passed on.
  ErrorCode e = XNETGetWords(bytes, length, words, 3);
  if (e < 0) return e;
  answer->status = int32_t(words[0]);
  answer->sessionId = words[1];
  answer->third = words[2];
  return e;
}

ErrorCode XNETPutWords(void *out, int32_t room, const uint32_t *words, int32_t count) {
  // Allowing at most 3 words keeps every layout here at 12 bytes or fewer.
  if (words == nullptr || count < 1 || count > 3) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (ErrorCode e = CheckRoom(out, room, 4 * count)) return e;
  auto *p = static_cast<uint8_t *>(out);
  for (int32_t i = 0; i < count; ++i)
    BIOPutBE32(p + 4 * i, words[i]);
  return 4 * count;
}

ErrorCode XNETGetWords(const void *bytes, int32_t length, uint32_t *words, int32_t count) {
  if (count < 1 || count > 3) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The words array doubles as the record for CheckExact's null test; the exact length is count ×
  // 4, so LOGOUT needs exactly 8 bytes.
  if (ErrorCode e = CheckExact(bytes, length, words, 4 * count)) return e;
  const auto *p = static_cast<const uint8_t *>(bytes);
  for (int32_t i = 0; i < count; ++i)
    words[i] = BIOGetBE32(p + 4 * i);
  return 4 * count;
}

ErrorCode XNETPutDiscoveryProbe(void *out, int32_t room, const char *text) {
  // A null text is refused here, even though PutText would accept one.
  if (text == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (ErrorCode e = CheckRoom(out, room, XNET_PROBE_SIZE)) return e;
  PutText(static_cast<uint8_t *>(out), XNET_PROBE_SIZE, text);
  return XNET_PROBE_SIZE;
}

int32_t XNETIsDiscoveryProbe(const void *datagram, int32_t length, const XNetDiscoveryProbe *probe) {
  if (datagram == nullptr || probe == nullptr || length != XNET_PROBE_SIZE) return 0;
  // The comparison covers all 32 bytes, padding included, so a probe with the right text but
  // nonzero bytes after its NUL does not match.
  return std::memcmp(datagram, probe->text, XNET_PROBE_SIZE) == 0 ? 1 : 0;
}

ErrorCode XNETPutDiscoveryReply(void *out, int32_t room, const XNetDiscoveryReply *reply) {
  if (reply == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (ErrorCode e = CheckRoom(out, room, XNET_REPLY_SIZE)) return e;
  auto *p = static_cast<uint8_t *>(out);
  // The full 130 bytes are zeroed first, so the reserved ranges 32..39 and 48..63 go out as zero.
  std::memset(p, 0, XNET_REPLY_SIZE);
  PutText(p, 32, reply->signature);
  BIOPutBE32(p + 40, reply->serverAddress);
  BIOPutBE32(p + 44, reply->sessionPort);
  PutText(p + 64, 32, reply->hostName);
  PutText(p + 96, 32, reply->description);
  // The value occupies the last two bytes, 128..129.
  BIOPutBE16(p + 128, reply->value);
  return XNET_REPLY_SIZE;
}

ErrorCode XNETGetDiscoveryReply(const void *datagram, int32_t length, XNetDiscoveryReply *reply) {
  if (reply == nullptr || length < 0 || (datagram == nullptr && length > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Longer datagrams are refused, while shorter ones are accepted.
  if (length > XNET_REPLY_SIZE) return NV3_ERR_XNT_WRONG_LENGTH;
  // A reply that came short reads as if the bytes that did not come were zero.
  uint8_t p[XNET_REPLY_SIZE] = {};
  // The datagram is copied into the zeroed local buffer, so every field read below stays inside
  // 130 bytes, whatever length arrived.
  if (length > 0) std::memcpy(p, datagram, size_t(length));
  GetText(reply->signature, p, 32);
  std::memcpy(reply->reserved32, p + 32, 8);
  reply->serverAddress = BIOGetBE32(p + 40);
  reply->sessionPort = BIOGetBE32(p + 44);
  std::memcpy(reply->reserved48, p + 48, 16);
  GetText(reply->hostName, p + 64, 32);
  GetText(reply->description, p + 96, 32);
  reply->value = BIOGetBE16(p + 128);
  // The result is the count that arrived, not 130; 0 means every field came back empty or zero.
  return length;
}

int32_t XNETReplyHasSignature(const XNetDiscoveryReply *reply, const char *signature) {
  if (reply == nullptr || signature == nullptr) return 0;
  // reply->signature is always terminated by GetText, so strcmp stops within 33 bytes; a given
  // signature longer than 32 characters can never match.
  return std::strcmp(reply->signature, signature) == 0 ? 1 : 0;
}
