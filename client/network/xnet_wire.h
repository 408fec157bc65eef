// The XNet wire: every byte layout that passes between the client library and
// the management server, read and written as pure functions over byte
// buffers. Nothing here does I/O; the socket side hands in what it received
// (pointer and length) and sends what these build.
//
// Every integer on the wire is big-endian. Texts are 8-bit, NUL-terminated
// inside their fixed width and NUL-padded. Readers take bytes as hostile:
// each one checks the length it was given before it reads a byte, and the
// texts it hands back are always terminated, whatever arrived.
//
// A session exchanges framed packets: a 14-byte header (payload length,
// 8 reserved bytes, packet type), never enciphered, then the payload,
// enciphered in place when the session's cipher is on (TEA, 16 cycles, the
// XOR tail rule, so the length does not change).
//
// Results: a builder returns the bytes it wrote; General 18 when the room
// given is too small, General 4 for a null or negative argument. A reader
// returns the bytes it took; XNet 5 when the bytes end before the layout
// does, XNet 6 when more arrived than the layout holds.
#pragma once

#include <cstdint>

#include "client/network/tea.h"
#include "toolkit/foundation/errors.h"

constexpr int32_t XNET_FRAME_HEADER_SIZE = 14;
constexpr int32_t XNET_MAX_REQUEST_PAYLOAD = 8192;
constexpr int32_t XNET_OPEN_REQUEST_SIZE = 88;
constexpr int32_t XNET_LOGIN_REQUEST_SIZE = 128;
constexpr int32_t XNET_LOGOUT_SIZE = 8;        // two words
constexpr int32_t XNET_CLOSE_SESSION_SIZE = 4; // one word
constexpr int32_t XNET_OPEN_ANSWER_SIZE = 12;
constexpr int32_t XNET_WORD_ANSWER_SIZE = 4;
constexpr int32_t XNET_PROBE_SIZE = 32;
constexpr int32_t XNET_REPLY_SIZE = 130;

constexpr uint32_t XNET_PROTOCOL_VERSION = 0x01070600; // what the client library sends
constexpr uint32_t XNET_OPEN_MARK_1 = 0x0000BEEF;
constexpr uint32_t XNET_OPEN_MARK_2 = 0x00006666;
constexpr uint32_t XNET_CLOSE_WORD = 1; // what the client library sends to close

enum XNetPacketType : uint16_t {
  XNET_PT_OPEN_SESSION_REQ = 1,
  XNET_PT_LOGIN = 2,
  XNET_PT_REQUEST = 3,
  XNET_PT_LOGOUT = 4,
  XNET_PT_CLOSE_SESSION_REQ = 5,
  XNET_PT_ANSWER = 6,
  XNET_PT_ERR = 7, // a name for logs only; never sent
};

// The packet type's name as logs show it ("XNET_PT_LOGIN"); "??" for a
// number outside 1..7. A static text.
const char *XNETPacketTypeName(int32_t type);

// ---- Frames

struct XNetFrameHeader {
  uint32_t payloadLength; // the header not counted
  uint8_t reserved[8];    // sent as zero; kept as received and otherwise ignored
  uint16_t packetType;
};

// Writes a 14-byte header. 14.
ErrorCode XNETPutFrameHeader(void *out, int32_t room, uint16_t packetType, uint32_t payloadLength);
// Reads a 14-byte header from the first bytes of `bytes` (more may follow).
// 14; XNet 5 for fewer than 14 bytes.
ErrorCode XNETGetFrameHeader(const void *bytes, int32_t length, XNetFrameHeader *header);

// The payload length a client's header may announce to the server, decided
// by its type before any payload byte is read. `firstPacket` nonzero: only
// OPEN_SESSION_REQ (88) is taken. Later: LOGIN 128, REQUEST the announced
// length capped at 8192, LOGOUT 8, CLOSE_SESSION_REQ 4. The expected length;
// XNet 4 for a first packet of another type; XNet 6 for an announced length
// other than the expected one (so a REQUEST above 8192 bytes) and for any
// other type.
ErrorCode XNETExpectedLength(const XNetFrameHeader *header, int32_t firstPacket);

// Reads one client frame as the server does: the header, the check of
// XNETExpectedLength, then the payload. The payload length, with *header
// filled and *payload pointing into `bytes` (enciphered as it came); XNet 5
// when the header or the payload arrived short; XNet 4 or 6 as
// XNETExpectedLength, before the payload is looked at.
ErrorCode XNETParseFrame(const void *bytes, int32_t length, int32_t firstPacket, XNetFrameHeader *header,
                         const uint8_t **payload);

// The payload length of an answer header when it fits the caller's answer
// area of `room` bytes; XNet 6 when it does not (its payload must then not be
// read into that area).
ErrorCode XNETAnswerLength(const XNetFrameHeader *header, int32_t room);

// Builds a frame: header, then `payloadLength` bytes of `payload` (which may
// already lie at out + 14), enciphered when `key` is given. 14 + the payload
// length.
ErrorCode XNETBuildFrame(void *out, int32_t room, uint16_t packetType, const void *payload, int32_t payloadLength,
                         const TEAKey *key);

// Enciphers or deciphers a payload in place with the session cipher. The
// length; General 4 for a negative length. A null key (cipher off) leaves
// the bytes as they are.
ErrorCode XNETEncipherPayload(void *payload, int32_t length, const TEAKey *key);
ErrorCode XNETDecipherPayload(void *payload, int32_t length, const TEAKey *key);

// ---- Payloads

// OPEN_SESSION_REQ, 88 bytes.
struct XNetOpenSessionRequest {
  char computerName[65];  // at most 63 characters travel
  uint32_t clientAddress; // IPv4, first dotted number in the high byte; 0 when unknown
  uint16_t clientNumber;
  uint16_t secondNumber;
  uint32_t clientType;   // only the low 8 bits travel
  uint32_t version;      // XNET_PROTOCOL_VERSION from the client library
  uint32_t mark1, mark2; // read only: the builder always sends the two marks
};
ErrorCode XNETPutOpenSessionRequest(void *out, int32_t room, const XNetOpenSessionRequest *request);
ErrorCode XNETGetOpenSessionRequest(const void *bytes, int32_t length, XNetOpenSessionRequest *request);

// LOGIN, 128 bytes: user name at 0, password at 64, at most 63 characters each.
struct XNetLoginRequest {
  char userName[65];
  char password[65];
};
ErrorCode XNETPutLoginRequest(void *out, int32_t room, const XNetLoginRequest *request);
ErrorCode XNETGetLoginRequest(const void *bytes, int32_t length, XNetLoginRequest *request);

// The ANSWER to OPEN_SESSION_REQ, 12 bytes. A refusal carries the error as
// status and 0 in the other two words.
struct XNetOpenAnswer {
  int32_t status; // negative: refused
  uint32_t sessionId;
  uint32_t third; // kept by the session
};
ErrorCode XNETPutOpenAnswer(void *out, int32_t room, const XNetOpenAnswer *answer);
ErrorCode XNETGetOpenAnswer(const void *bytes, int32_t length, XNetOpenAnswer *answer);

// Layouts of plain 32-bit words: LOGOUT (2 words), CLOSE_SESSION_REQ (1) and
// the one-word ANSWER to LOGIN, LOGOUT and CLOSE_SESSION_REQ. Writes or reads
// exactly `count` words (1..3); the reader wants exactly count x 4 bytes.
ErrorCode XNETPutWords(void *out, int32_t room, const uint32_t *words, int32_t count);
ErrorCode XNETGetWords(const void *bytes, int32_t length, uint32_t *words, int32_t count);

// ---- Discovery datagrams

// XNetDiscoveryProbe, the datagram a client sends to port P: its probe text,
// NUL-terminated and NUL-padded to 32 bytes.
struct XNetDiscoveryProbe {
  uint8_t text[XNET_PROBE_SIZE];
};
static_assert(sizeof(XNetDiscoveryProbe) == XNET_PROBE_SIZE);
// Writes the probe: the text, at most 31 characters, NUL-padded to 32 bytes
// (an XNetDiscoveryProbe). 32.
ErrorCode XNETPutDiscoveryProbe(void *out, int32_t room, const char *text);
// Whether a datagram is the server's probe: 1 when exactly 32 bytes arrived
// and they equal `probe` byte for byte, else 0.
int32_t XNETIsDiscoveryProbe(const void *datagram, int32_t length, const XNetDiscoveryProbe *probe);

// The reply, 130 bytes. Texts: at most 31 characters travel; a reader keeps
// all 32 bytes of a field and terminates it after them.
struct XNetDiscoveryReply {
  char signature[33];     // at 0
  uint8_t reserved32[8];  // at 32, as received (sent as zero)
  uint32_t serverAddress; // at 40, IPv4 with the first dotted number high
  uint32_t sessionPort;   // at 44, the TCP session port
  uint8_t reserved48[16]; // at 48, as received (sent as zero)
  char hostName[33];      // at 64
  char description[33];   // at 96
  uint16_t value;         // at 128, given to the server at open
};
// Writes the reply with its reserved bytes zero. 130.
ErrorCode XNETPutDiscoveryReply(void *out, int32_t room, const XNetDiscoveryReply *reply);
// Reads a reply datagram of up to 130 bytes, the bytes that did not come
// read as zero: the bytes that came (0 to 130). XNet 6 above 130 bytes;
// General 4 for a null record, a negative length or null bytes.
ErrorCode XNETGetDiscoveryReply(const void *datagram, int32_t length, XNetDiscoveryReply *reply);
// 1 when the reply's text at offset 0 equals `signature`, else 0.
int32_t XNETReplyHasSignature(const XNetDiscoveryReply *reply, const char *signature);
