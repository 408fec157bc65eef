// The XNet wire layouts against fixed byte strings written from the wire
// tables (offsets, big-endian numbers, constants), then the server's checks
// of what a client announces, and readers fed short, long and hostile bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/network/xnet_wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes from hex digits; spaces only separate fields for the reader.
Bytes Hex(const char *digits) {
  // Two hex digits make one byte, read by strtoul in base 16. A digit left over at the end is
  // dropped because the loop needs a pair, so Hex("ABC") gives the single byte 0xAB.
  Bytes out;
  std::string clean;
  for (const char *p = digits; *p != '\0'; ++p)
    if (*p != ' ') clean += *p;
  for (size_t i = 0; i + 1 < clean.size(); i += 2)
    out.push_back(uint8_t(std::strtoul(clean.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

// A text NUL-padded to `width` bytes.
Bytes Text(const char *text, size_t width) {
  // The text must fit in width bytes. A text exactly width long, as "Hello, XNet!!" in 13, gets no
  // terminator.
  Bytes out(width, 0);
  std::memcpy(out.data(), text, std::strlen(text));
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The frame XNETBuildFrame makes of `payload`, without cipher.
Bytes Frame(uint16_t type, const Bytes &payload, const TEAKey *key = nullptr) {
  // The buffer is exactly the 14-byte header plus the payload, and the builder must report that
  // whole size. With a key the payload is enciphered and the header is not.
  Bytes out(XNET_FRAME_HEADER_SIZE + payload.size());
  EXPECT_EQ(XNETBuildFrame(out.data(), int32_t(out.size()), type, payload.data(), int32_t(payload.size()), key),
            int32_t(out.size()));
  return out;
}

template <class Put, class Record> Bytes Payload(Put put, const Record &record, int32_t size) {
  // Prefilled with 0xEE so that a byte the writer leaves unwritten shows up against the expected
  // zeros.
  Bytes out(size_t(size), 0xEE);
  EXPECT_EQ(put(out.data(), size, &record), size);
  return out;
}

// Each word takes 4 bytes, most significant first, so Words({1}) is 00 00 00 01.
Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes out(4 * words.size());
  EXPECT_EQ(XNETPutWords(out.data(), int32_t(out.size()), words.begin(), int32_t(words.size())), int32_t(out.size()));
  return out;
}

// Its 88 wire bytes are the 64-byte name, the 4-byte address, the two 2-byte numbers and four
// 4-byte fields: 64+4+2+2+4*4 = 88, the 0x58 in the frame's length.
XNetOpenSessionRequest OpenRequest() {
  XNetOpenSessionRequest r{};
  std::strcpy(r.computerName, "PC-UFFICIO");
  r.clientAddress = 0xC0A80114; // 192.168.1.20
  r.clientNumber = 0x0102;
  r.secondNumber = 0x0304;
  r.clientType = 0x12345602; // only 02 travels
  r.version = XNET_PROTOCOL_VERSION;
  return r;
}

// It takes 130 bytes on the wire: signature 32, reserved 8, address 4, port 4, reserved 16, host
// 32, description 32 and value 2.
XNetDiscoveryReply Reply() {
  XNetDiscoveryReply r{};
  std::strcpy(r.signature, "ZELKO-SERVER");
  r.serverAddress = 0x0A000007; // 10.0.0.7
  r.sessionPort = 1133;
  std::strcpy(r.hostName, "srv-gestionale");
  std::strcpy(r.description, "Sede centrale");
  r.value = 0x0102;
  std::memset(r.reserved32, 0x55, sizeof r.reserved32); // never sent
  std::memset(r.reserved48, 0x55, sizeof r.reserved48);
  return r;
}

TEST(XNetWire, EveryPacketTypeFramedAsTheWireTableGivesIt) {
  XNetLoginRequest login{};
  std::strcpy(login.userName, "mario");
  std::strcpy(login.password, "segreto");
  // The refusal's status is a negative error code, which goes out as its 32-bit two's complement,
  // big-endian.
  const XNetOpenAnswer accepted{0, 7, 42}, refused{NV3_ERR_XNT_WRONG_TYPE, 0, 0};

  struct Case {
    const char *what;
    Bytes built, expected;
  } cases[] = {
      {"open session request",
       Frame(XNET_PT_OPEN_SESSION_REQ, Payload(XNETPutOpenSessionRequest, OpenRequest(), XNET_OPEN_REQUEST_SIZE)),
       Cat({Hex("00000058 0000000000000000 0001"), Text("PC-UFFICIO", 64),
            Hex("C0A80114 0102 0304 00000002 01070600 0000BEEF 00006666")})},
      {"login", Frame(XNET_PT_LOGIN, Payload(XNETPutLoginRequest, login, XNET_LOGIN_REQUEST_SIZE)),
       Cat({Hex("00000080 0000000000000000 0002"), Text("mario", 64), Text("segreto", 64)})},
      {"request", Frame(XNET_PT_REQUEST, Hex("0102030405")), Hex("00000005 0000000000000000 0003 0102030405")},
      {"logout", Frame(XNET_PT_LOGOUT, Words({0, 0})), Hex("00000008 0000000000000000 0004 00000000 00000000")},
      {"close session", Frame(XNET_PT_CLOSE_SESSION_REQ, Words({XNET_CLOSE_WORD})),
       Hex("00000004 0000000000000000 0005 00000001")},
      {"open answer", Frame(XNET_PT_ANSWER, Payload(XNETPutOpenAnswer, accepted, XNET_OPEN_ANSWER_SIZE)),
       Hex("0000000C 0000000000000000 0006 00000000 00000007 0000002A")},
      {"open refusal", Frame(XNET_PT_ANSWER, Payload(XNETPutOpenAnswer, refused, XNET_OPEN_ANSWER_SIZE)),
       Hex("0000000C 0000000000000000 0006 FBFFFFFC 00000000 00000000")},
      {"word answer", Frame(XNET_PT_ANSWER, Words({uint32_t(NV3_ERR_GEN_NO_FIELD)})),
       Hex("00000004 0000000000000000 0006 FF7FFFFF")},
      {"empty request", Frame(XNET_PT_REQUEST, {}), Hex("00000000 0000000000000000 0003")},
  };
  for (const Case &c : cases) {
    // The cases share one EXPECT, so the trace names the case that failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.built, c.expected);
  }
}

TEST(XNetWire, DiscoveryDatagramsAsTheWireTableGivesThem) {
  // Prefilled with 0xEE, so the 21 padding bytes after the 11-character text must be written as
  // zeros.
  Bytes probe(XNET_PROBE_SIZE, 0xEE);
  ASSERT_EQ(XNETPutDiscoveryProbe(probe.data(), int32_t(probe.size()), "ZELKO-PROBE"), 32);
  EXPECT_EQ(probe, Text("ZELKO-PROBE", 32));

  Bytes reply = Payload(XNETPutDiscoveryReply, Reply(), XNET_REPLY_SIZE);
  // Port 1133 is 0x46D on the wire. Both reserved runs come out as zeros although the record holds
  // 0x55 in them.
  const Bytes expected = Cat({Text("ZELKO-SERVER", 32), Hex("0000000000000000 0A000007 0000046D"), Bytes(16, 0),
                              Text("srv-gestionale", 32), Text("Sede centrale", 32), Hex("0102")});
  // 32+8+4+4+16+32+32+2 = 130, so the layout is checked against the reply size before the bytes
  // are compared.
  ASSERT_EQ(expected.size(), 130u);
  EXPECT_EQ(reply, expected);
}

TEST(XNetWire, CipherCoversThePayloadOnly) {
  TEAKey key{};
  TEASetKey(&key, "Zelko-Session-42", 16);
  const Bytes plain = Text("Hello, XNet!!", 13);
  // The payload is the 16-cycle TEA of its one block, then the XOR tail; the
  // header stays in clear and the length stays 13.
  const Bytes sealed = Frame(XNET_PT_REQUEST, plain, &key);
  EXPECT_EQ(sealed, Hex("0000000D 0000000000000000 0003 51 27 85 5F 1A C5 52 23 B5 E8 5B D4 91"));

  XNetFrameHeader header{};
  const uint8_t *payload = nullptr;
  // The parser returns the announced length and a pointer into sealed at its payload, which is
  // still enciphered.
  ASSERT_EQ(XNETParseFrame(sealed.data(), int32_t(sealed.size()), 0, &header, &payload), 13);
  Bytes opened(payload, payload + 13);
  // Deciphers the copy in place, so sealed stays as it was.
  ASSERT_EQ(XNETDecipherPayload(opened.data(), 13, &key), 13);
  EXPECT_EQ(opened, plain);

  Bytes clear = opened;
  EXPECT_EQ(XNETDecipherPayload(clear.data(), 13, nullptr), 13); // cipher off
  EXPECT_EQ(clear, plain);
}

TEST(XNetWire, FrameBuiltInPlaceAndRoomChecked) {
  // The payload already sits where the frame puts it, 14 bytes in. The builder therefore gets
  // overlapping source and destination, and the bytes must end up unchanged.
  Bytes buffer(14 + 5, 0);
  const Bytes payload = Hex("0A0B0C0D0E");
  std::memcpy(buffer.data() + 14, payload.data(), 5);
  ASSERT_EQ(XNETBuildFrame(buffer.data(), 19, XNET_PT_REQUEST, buffer.data() + 14, 5, nullptr), 19);
  EXPECT_EQ(buffer, Hex("00000005 0000000000000000 0003 0A0B0C0D0E"));

  Bytes small(18, 0xEE);
  // 18 bytes are fewer than the 14+5 needed, so the call is refused before anything is written, as
  // the unchanged 0xEE bytes show.
  EXPECT_EQ(XNETBuildFrame(small.data(), 18, XNET_PT_REQUEST, payload.data(), 5, nullptr), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(small, Bytes(18, 0xEE));
  // A negative payload length is an argument error, not a size error.
  EXPECT_EQ(XNETBuildFrame(small.data(), 18, XNET_PT_REQUEST, payload.data(), -1, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  // 13 bytes cannot hold the 14-byte header.
  EXPECT_EQ(XNETPutFrameHeader(small.data(), 13, XNET_PT_ANSWER, 0), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(XNETPutOpenSessionRequest(small.data(), 18, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  XNetOpenSessionRequest r = OpenRequest();
  // The record needs 88 bytes, and 18 are too few.
  EXPECT_EQ(XNETPutOpenSessionRequest(small.data(), 18, &r), NV3_ERR_GEN_BAD_SIZE);
}

// The server takes the first packet of a session only as an open request of exactly 88 bytes.
// After it, each type has its own length, and a request may be anywhere from 0 to 8192. A second
// open, an answer, an error or an unknown type is refused by length.
TEST(XNetWire, ServerExpectsALengthPerType) {
  struct Case {
    int32_t first;
    uint16_t type;
    uint32_t announced;
    ErrorCode expected;
  } cases[] = {
      {1, XNET_PT_OPEN_SESSION_REQ, 88, 88},
      {1, XNET_PT_OPEN_SESSION_REQ, 87, NV3_ERR_XNT_WRONG_LENGTH},
      {1, XNET_PT_LOGIN, 128, NV3_ERR_XNT_WRONG_TYPE},
      {1, XNET_PT_REQUEST, 10, NV3_ERR_XNT_WRONG_TYPE},
      {1, 0, 0, NV3_ERR_XNT_WRONG_TYPE},
      {0, XNET_PT_LOGIN, 128, 128},
      {0, XNET_PT_LOGIN, 100, NV3_ERR_XNT_WRONG_LENGTH},
      {0, XNET_PT_REQUEST, 0, 0},
      {0, XNET_PT_REQUEST, 226, 226},
      {0, XNET_PT_REQUEST, 8192, 8192},
      {0, XNET_PT_REQUEST, 8193, NV3_ERR_XNT_WRONG_LENGTH},
      {0, XNET_PT_REQUEST, 9000, NV3_ERR_XNT_WRONG_LENGTH},
      {0, XNET_PT_REQUEST, 0xFFFFFFFF, NV3_ERR_XNT_WRONG_LENGTH},
      {0, XNET_PT_LOGOUT, 8, 8},
      {0, XNET_PT_LOGOUT, 4, NV3_ERR_XNT_WRONG_LENGTH},
      {0, XNET_PT_CLOSE_SESSION_REQ, 4, 4},
      {0, XNET_PT_CLOSE_SESSION_REQ, 8, NV3_ERR_XNT_WRONG_LENGTH},
      {0, XNET_PT_OPEN_SESSION_REQ, 88, NV3_ERR_XNT_WRONG_LENGTH}, // a second open
      {0, XNET_PT_ANSWER, 4, NV3_ERR_XNT_WRONG_LENGTH},
      {0, XNET_PT_ERR, 0, NV3_ERR_XNT_WRONG_LENGTH},
      {0, 0xFFFF, 4, NV3_ERR_XNT_WRONG_LENGTH},
  };
  for (const Case &c : cases) {
    // The header fields in order are the announced length, the reserved bytes and the type.
    XNetFrameHeader header{c.announced, {}, c.type};
    EXPECT_EQ(XNETExpectedLength(&header, c.first), c.expected)
        << "first " << c.first << " type " << c.type << " announcing " << c.announced;
  }
}

// A header alone in a block of exactly its size: a read of any payload byte
// would run past it.
struct HeaderOnly {
  // A block of exactly the given bytes from malloc, so a memory checker flags any read beyond its
  // end.
  explicit HeaderOnly(const Bytes &bytes) : block(static_cast<uint8_t *>(std::malloc(bytes.size()))) {
    std::memcpy(block, bytes.data(), bytes.size());
  }
  ~HeaderOnly() { std::free(block); }
  uint8_t *block;
};

TEST(XNetWire, OversizedRequestIsRefusedBeforeItsPayload) {
  // 0x2328 is 9000, above the 8192 a request may announce.
  HeaderOnly frame(Hex("00002328 0000000000000000 0003")); // REQUEST of 9000 bytes
  XNetFrameHeader header{};
  const uint8_t *payload = nullptr;
  // Only the 14 header bytes exist, so the length must be refused from the header before any
  // payload is looked for.
  EXPECT_EQ(XNETParseFrame(frame.block, 14, 0, &header, &payload), NV3_ERR_XNT_WRONG_LENGTH);
  // The header is filled in even though the frame is refused, and the payload pointer stays null.
  EXPECT_EQ(header.payloadLength, 9000u);
  EXPECT_EQ(payload, nullptr);
}

TEST(XNetWire, FramesArrivingShortOrOutOfOrder) {
  // A whole login frame has 14 header bytes and 128 payload bytes.
  const Bytes login = Frame(XNET_PT_LOGIN, Bytes(128, 'x'));
  struct Case {
    const char *what;
    Bytes bytes;
    int32_t first;
    ErrorCode expected;
  } cases[] = {
      {"nothing", {}, 0, NV3_ERR_XNT_SHORT_PAYLOAD},
      {"13 header bytes", Hex("00000080 0000000000000000 00"), 0, NV3_ERR_XNT_SHORT_PAYLOAD},
      {"login whole", login, 0, 128},
      {"login with a byte missing", Bytes(login.begin(), login.end() - 1), 0, NV3_ERR_XNT_SHORT_PAYLOAD},
      {"login header alone", Bytes(login.begin(), login.begin() + 14), 0, NV3_ERR_XNT_SHORT_PAYLOAD},
      {"login as the first packet", login, 1, NV3_ERR_XNT_WRONG_TYPE},
      {"login announcing 100", Cat({Hex("00000064 0000000000000000 0002"), Bytes(100, 'x')}), 0,
       NV3_ERR_XNT_WRONG_LENGTH},
      {"reserved bytes set", Cat({Hex("00000004 FFFFFFFFFFFFFFFF 0005"), Hex("00000001")}), 0, 4},
      {"the next frame behind", Cat({Frame(XNET_PT_LOGOUT, Bytes(8, 0)), login}), 0, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    XNetFrameHeader header{};
    const uint8_t *payload = nullptr;
    // Short input, a first packet of the wrong type and a wrong announced length each give their
    // own error. Reserved header bytes are not checked, and bytes past the announced payload are
    // left for the next frame.
    EXPECT_EQ(XNETParseFrame(c.bytes.data(), int32_t(c.bytes.size()), c.first, &header, &payload), c.expected);
    // For an accepted frame the result is the payload length, and the payload starts right after
    // the 14-byte header.
    if (c.expected >= 0) {
      EXPECT_EQ(payload, c.bytes.data() + 14);
      EXPECT_EQ(header.payloadLength, uint32_t(c.expected));
    }
  }
}

TEST(XNetWire, AnswerLengthMustFitTheArea) {
  XNetFrameHeader header{12, {}, XNET_PT_ANSWER};
  // The announced length must not exceed the area: 12 fits in 12 but not in 4.
  EXPECT_EQ(XNETAnswerLength(&header, 12), 12);
  EXPECT_EQ(XNETAnswerLength(&header, 4), NV3_ERR_XNT_WRONG_LENGTH);
  // 0x80000000 does not fit in int32_t. It is refused rather than taken as a negative length.
  header.payloadLength = 0x80000000;
  EXPECT_EQ(XNETAnswerLength(&header, 8192), NV3_ERR_XNT_WRONG_LENGTH);
  header.payloadLength = 0;
  // An empty answer in an empty area is accepted.
  EXPECT_EQ(XNETAnswerLength(&header, 0), 0);
}

TEST(XNetWire, PayloadRecordsReadBack) {
  Bytes open = Payload(XNETPutOpenSessionRequest, OpenRequest(), XNET_OPEN_REQUEST_SIZE);
  XNetOpenSessionRequest r{};
  ASSERT_EQ(XNETGetOpenSessionRequest(open.data(), 88, &r), 88);
  EXPECT_STREQ(r.computerName, "PC-UFFICIO");
  EXPECT_EQ(r.clientAddress, 0xC0A80114u);
  EXPECT_EQ(r.clientNumber, 0x0102);
  EXPECT_EQ(r.secondNumber, 0x0304);
  // Only the low byte of 0x12345602 travelled, so it reads back as 2.
  EXPECT_EQ(r.clientType, 2u);
  EXPECT_EQ(r.version, XNET_PROTOCOL_VERSION);
  // The two fixed fields read back as the protocol's constants.
  EXPECT_EQ(r.mark1, XNET_OPEN_MARK_1);
  EXPECT_EQ(r.mark2, XNET_OPEN_MARK_2);

  XNetLoginRequest login{};
  std::memset(login.userName, 'u', 64); // 64 characters: 63 travel
  std::strcpy(login.password, "pw");
  Bytes loginBytes = Payload(XNETPutLoginRequest, login, XNET_LOGIN_REQUEST_SIZE);
  // The writer cuts the name to 63 characters and sets byte 63 to zero, so the 64-byte field ends
  // in a terminator.
  EXPECT_EQ(loginBytes[63], 0);
  XNetLoginRequest back{};
  ASSERT_EQ(XNETGetLoginRequest(loginBytes.data(), 128, &back), 128);
  EXPECT_EQ(std::string(back.userName), std::string(63, 'u'));
  EXPECT_STREQ(back.password, "pw");

  XNetOpenAnswer answer{};
  Bytes answerBytes = Hex("FBFFFFFC 00000000 00000000");
  ASSERT_EQ(XNETGetOpenAnswer(answerBytes.data(), 12, &answer), 12);
  // FBFFFFFC reads back as the negative error code.
  EXPECT_EQ(answer.status, NV3_ERR_XNT_WRONG_TYPE);

  uint32_t words[2] = {};
  Bytes logout = Hex("01020304 A0B0C0D0");
  // Words are read most significant byte first.
  ASSERT_EQ(XNETGetWords(logout.data(), 8, words, 2), 8);
  EXPECT_EQ(words[0], 0x01020304u);
  EXPECT_EQ(words[1], 0xA0B0C0D0u);
}

TEST(XNetWire, ReadersRefuseTheWrongLengthAndKeepTextsTerminated) {
  Bytes big(200, 'A'); // no terminator anywhere
  XNetOpenSessionRequest open{};
  XNetLoginRequest login{};
  XNetOpenAnswer answer{};
  XNetDiscoveryReply reply{};
  uint32_t words[3];
  struct Case {
    const char *what;
    int32_t size;
    // Lambdas without captures convert to this pointer type, so one table can hold readers of
    // different records.
    ErrorCode (*read)(const Bytes &, int32_t, void *);
    void *record;
  } cases[] = {
      {"open request", 88,
       [](const Bytes &b, int32_t n, void *r) {
         return XNETGetOpenSessionRequest(b.data(), n, static_cast<XNetOpenSessionRequest *>(r));
       },
       &open},
      {"login", 128,
       [](const Bytes &b, int32_t n, void *r) {
         return XNETGetLoginRequest(b.data(), n, static_cast<XNetLoginRequest *>(r));
       },
       &login},
      {"open answer", 12,
       [](const Bytes &b, int32_t n, void *r) {
         return XNETGetOpenAnswer(b.data(), n, static_cast<XNetOpenAnswer *>(r));
       },
       &answer},
      {"logout", 8,
       [](const Bytes &b, int32_t n, void *r) { return XNETGetWords(b.data(), n, static_cast<uint32_t *>(r), 2); },
       words},
      {"word answer", 4,
       [](const Bytes &b, int32_t n, void *r) { return XNETGetWords(b.data(), n, static_cast<uint32_t *>(r), 1); },
       words},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // None up to one byte short gives SHORT_PAYLOAD, and one byte too many gives WRONG_LENGTH.
    // Only the exact size is read, and the reader returns that size.
    EXPECT_EQ(c.read(big, 0, c.record), NV3_ERR_XNT_SHORT_PAYLOAD);
    EXPECT_EQ(c.read(big, c.size - 1, c.record), NV3_ERR_XNT_SHORT_PAYLOAD);
    EXPECT_EQ(c.read(big, c.size + 1, c.record), NV3_ERR_XNT_WRONG_LENGTH);
    EXPECT_EQ(c.read(big, c.size, c.record), c.size);
  }
  // The readers copy all 64 unterminated bytes of a text field and still end it with a terminator,
  // so strlen stops at 64.
  EXPECT_EQ(std::strlen(open.computerName), 64u);
  EXPECT_EQ(std::strlen(login.password), 64u);
  // A discovery reply may come short; only a longer one is refused.
  EXPECT_EQ(XNETGetDiscoveryReply(big.data(), 131, &reply), NV3_ERR_XNT_WRONG_LENGTH);
  EXPECT_EQ(XNETGetDiscoveryReply(big.data(), 130, &reply), 130);
  // There is no NUL in the 200 'A's, yet the signature and description still read as 32-character
  // texts.
  EXPECT_EQ(std::strlen(reply.signature), 32u);
  EXPECT_EQ(std::strlen(reply.description), 32u);
  // A count of 4 words is refused as an argument error even though 16 bytes are given.
  EXPECT_EQ(XNETGetWords(big.data(), 16, words, 4), NV3_ERR_GEN_BAD_ARGUMENT);
  // A null source is refused even with a full header length.
  EXPECT_EQ(XNETGetFrameHeader(nullptr, 14, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST(XNetWire, OnlyAnExactProbeIsAccepted) {
  // The probe field is the 11-character text padded with 21 zeros to 32 bytes.
  const Bytes field = Text("ZELKO-PROBE", 32);
  Bytes longer = Cat({field, Hex("00")});
  Bytes otherPadding = field;
  // The last padding byte is changed, so the text still matches but the field does not.
  otherPadding[31] = 'x';
  struct Case {
    const char *what;
    Bytes datagram;
    int32_t accepted;
  } cases[] = {
      {"the probe", field, 1},
      {"33 bytes beginning with the probe", longer, 0},
      {"31 bytes of it", Bytes(field.begin(), field.end() - 1), 0},
      {"other bytes after the text", otherPadding, 0},
      {"another text", Text("ZELKO-PROBX", 32), 0},
      {"nothing", {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each datagram in a block of its own length, as a receive delivers it.
    auto *block = static_cast<uint8_t *>(std::malloc(c.datagram.size() + 1));
    // The block is one byte longer than the datagram so that the empty case still gets one. The
    // copy is skipped there, since an empty vector's data may be null.
    if (!c.datagram.empty()) std::memcpy(block, c.datagram.data(), c.datagram.size());
    XNetDiscoveryProbe probe;
    std::memcpy(probe.text, field.data(), sizeof probe.text);
    // In these cases a probe is accepted only at exactly 32 bytes equal to the probe's field,
    // padding included.
    EXPECT_EQ(XNETIsDiscoveryProbe(block, int32_t(c.datagram.size()), &probe), c.accepted);
    std::free(block);
  }
}

// A reply of fewer than 130 bytes reads as the same bytes with zeros for
// what did not come: the fields it carries whole, and nothing else.
TEST(XNetWire, AShortReplyReadsAsPaddedWithZeros) {
  // Offsets in the reply are signature 0, address 40, port 44, host 64, description 96 and value
  // 128.
  Bytes reply = Payload(XNETPutDiscoveryReply, Reply(), XNET_REPLY_SIZE);
  // Byte 33 is reserved32[1]. It is set to see that the reader keeps reserved bytes.
  reply[33] = 0x99;
  struct Case {
    int32_t length;
    const char *hostName, *description;
    uint32_t port;
    uint16_t value;
  } cases[] = {
      {130, "srv-gestionale", "Sede centrale", 1133, 0x0102},
      {129, "srv-gestionale", "Sede centrale", 1133, 0x0100},
      {100, "srv-gestionale", "Sede", 1133, 0},
      {70, "srv-ge", "", 1133, 0},
      {47, "", "", 0x0400, 0},
      {32, "", "", 0, 0},
      {12, "", "", 0, 0},
      {0, "", "", 0, 0},
  };
  // At 129 bytes only the value's first byte, 0x01, came, so it reads 0x0100. At 100 bytes the
  // description has bytes 96 to 99, "Sede". At 70 the host has 64 to 69, "srv-ge". At 47 the
  // port's bytes 00 00 04 came and the fourth is zero, giving 0x0400.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    XNetDiscoveryReply r;
    // Filled with 0xEE so that any byte the reader fails to zero shows up.
    std::memset(&r, 0xEE, sizeof r);
    ASSERT_EQ(XNETGetDiscoveryReply(reply.data(), c.length, &r), c.length);
    // The 12-character signature is followed by zeros, so 12 bytes already make it whole.
    EXPECT_EQ(XNETReplyHasSignature(&r, "ZELKO-SERVER"), c.length >= 12 ? 1 : 0);
    EXPECT_EQ(r.reserved32[1], c.length > 33 ? 0x99 : 0);
    // The address counts only once all of bytes 40 to 43 have come.
    EXPECT_EQ(r.serverAddress, c.length >= 44 ? 0x0A000007u : 0u);
    EXPECT_EQ(r.sessionPort, c.port);
    EXPECT_STREQ(r.hostName, c.hostName);
    EXPECT_STREQ(r.description, c.description);
    EXPECT_EQ(r.value, c.value);
  }
}

TEST(XNetWire, ReplySignatureIsMatchedAsText) {
  Bytes reply = Payload(XNETPutDiscoveryReply, Reply(), XNET_REPLY_SIZE);
  XNetDiscoveryReply r{};
  // Byte 20 lies in the signature field, after its 12 characters and terminator.
  reply[20] = 'z'; // reserved bytes after the terminator do not count
  reply[33] = 0x99;
  ASSERT_EQ(XNETGetDiscoveryReply(reply.data(), 130, &r), 130);
  // The signature is compared as text up to its terminator, so a shorter or longer text fails.
  EXPECT_EQ(XNETReplyHasSignature(&r, "ZELKO-SERVER"), 1);
  EXPECT_EQ(XNETReplyHasSignature(&r, "ZELKO-SERVE"), 0);
  EXPECT_EQ(XNETReplyHasSignature(&r, "ZELKO-SERVER2"), 0);
  EXPECT_EQ(r.reserved32[1], 0x99); // kept as received
  EXPECT_EQ(r.serverAddress, 0x0A000007u);
  EXPECT_EQ(r.sessionPort, 1133u);
  EXPECT_STREQ(r.hostName, "srv-gestionale");
  EXPECT_STREQ(r.description, "Sede centrale");
  EXPECT_EQ(r.value, 0x0102);

  // A signature field with no terminator never matches its first 31 characters.
  std::memset(reply.data(), 'S', 32);
  ASSERT_EQ(XNETGetDiscoveryReply(reply.data(), 130, &r), 130);
  // The reader ends the 32 'S' as a 32-character text, so 31 'S' is a different text.
  EXPECT_EQ(XNETReplyHasSignature(&r, std::string(31, 'S').c_str()), 0);
  // A null signature never matches.
  EXPECT_EQ(XNETReplyHasSignature(&r, nullptr), 0);
}

TEST(XNetWire, PacketTypeNames) {
  const char *names[] = {"??",
                         "XNET_PT_OPEN_SESSION_REQ",
                         "XNET_PT_LOGIN",
                         "XNET_PT_REQUEST",
                         "XNET_PT_LOGOUT",
                         "XNET_PT_CLOSE_SESSION_REQ",
                         "XNET_PT_ANSWER",
                         "XNET_PT_ERR",
                         "??"};
  for (int32_t type = 0; type <= 8; ++type)
    EXPECT_STREQ(XNETPacketTypeName(type), names[type]) << type;
  EXPECT_STREQ(XNETPacketTypeName(-1), "??");
}

} // namespace
