// Whole exchanges between the client's request machinery and the stand-in
// server's scripted request handler, on loopback with the cipher on: every
// packet the client sends is checked by the server as it arrives.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "client/api/queue.h"
#include "client/api/request.h"
#include "hosttest/mgmt_requests.h"
#include "platform/byte_io.h"
#include "tests/support/mgmt_session.h"

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr const char *kKey = "exchange-key-0123456789";
constexpr uint32_t kCMMN = 0x434D4D4E;

// Bytes that pack well but not to nothing: words drawn from a small set.
Bytes Text(size_t n, uint32_t seed) {
  static const char *const kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ", "theta "};
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < n) {
    const char *word = kWords[random() % 8];
    bytes.insert(bytes.end(), word, word + std::strlen(word));
  }
  bytes.resize(n);
  return bytes;
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines)
    text += line + "\n";
  return text;
}

class Exchange : public MgmtSession {
protected:
  void SetUp() override {
    StartSession(kKey);
    ASSERT_EQ(MGRAttach(server, &script), 0);
  }
  void TearDown() override {
    if (script != nullptr) MGRDetach(server, script);
    EndSession();
  }
  // A read request built as every operation builds one, with `payload` as
  // its raw part.
  static KSVRequest *Request(const Bytes &payload) {
    KSVReqHeader header;
    KSVFillSimpleHeader(&header, kCMMN, 3, 42);
    KSVRequest *block = KSVInitNewReq(&header);
    if (block != nullptr && !payload.empty() &&
        KSVAppendRAWData2Req(block, payload.data(), int32_t(payload.size())) == nullptr) {
      KSVDestroyReq(block);
      return nullptr;
    }
    return block;
  }
  static Bytes Payload(const KSVRequest *block, size_t n) {
    const uint8_t *at = block->header.bytes + 226;
    return Bytes(at, at + n);
  }
  std::vector<std::string> Violations() {
    std::vector<std::string> lines;
    MGRViolations(script, &lines);
    return lines;
  }
  std::vector<Bytes> Received() {
    std::vector<Bytes> requests;
    MGRRequests(script, &requests);
    return requests;
  }

  MGRScript *script = nullptr;
};

// Each way of answering brings the final answer into the very block that
// asked, and the server finds nothing wrong with anything the client sent
// on the way (polls, resends, fetches of further packets).
TEST_F(Exchange, EveryAnswerKindComesBackInTheBlock) {
  struct Case {
    const char *name;
    MGRAnswerKind kind;
    int32_t code;
    size_t payload;
    int32_t piece;    // split: payload bytes per packet
    int32_t delayMs;  // slow: past the client's 50 ms receive time-out
    uint32_t packets; // packets the exchange takes
  };
  const Case cases[] = {
      {"plain", MGR_PLAIN, 0, 300, 0, 0, 1},
      {"plain with an error code", MGR_PLAIN, -12, 0, 0, 0, 1},
      {"queued then final", MGR_QUEUED, 0, 40, 0, 0, 2},
      {"send again once", MGR_SEND_AGAIN, 0, 40, 0, 0, 2},
      {"packed", MGR_PACKED, 0, 600, 0, 0, 1},
      {"split", MGR_SPLIT, 7, 2500, 1000, 0, 3},
      {"slow", MGR_SLOW, 0, 10, 0, 200, 1},
  };
  uint32_t seed = 1;
  for (const Case &c : cases) {
    MGRAnswer answer;
    answer.kind = c.kind;
    answer.code = c.code;
    answer.value = 4000 + int32_t(seed);
    answer.payload = RandomBytes(c.payload, seed);
    if (c.piece != 0) answer.piece = c.piece;
    answer.delayMs = c.delayMs;
    MGRPush(script, answer);
    const Bytes sent = RandomBytes(100, seed + 100);
    KSVRequest *block = Request(sent);
    ASSERT_NE(block, nullptr) << c.name;
    const uint32_t sequenceBefore = KSVTransportSequence();
    const size_t receivedBefore = Received().size();
    EXPECT_EQ(KSVProcessReq(block), c.code) << c.name;
    EXPECT_EQ(int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_CODE)), c.code) << c.name;
    EXPECT_EQ(int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_VALUE)), answer.value) << c.name;
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_ANSWER_SENT), 226 + c.payload) << c.name;
    EXPECT_EQ(Payload(block, c.payload), answer.payload) << c.name;
    EXPECT_EQ(KSVTransportSequence() - sequenceBefore, c.packets) << c.name;
    const std::vector<Bytes> received = Received();
    ASSERT_GT(received.size(), receivedBefore) << c.name;
    EXPECT_EQ(Bytes(received.back().begin() + 226, received.back().end()), sent) << c.name;
    EXPECT_EQ(KSVDestroyReq(block), c.code) << c.name;
    ++seed;
  }
  EXPECT_EQ(Joined(Violations()), "");
  EXPECT_EQ(gHost.Reports(KSV_ERR_ANSWER_CRC, KSVFourCC('C', 'R', 'C', '1')), 0);
}

// The answers that fail: each leaves its code where the caller looks, in
// the block's answer code, and tells the host.
TEST_F(Exchange, FailingAnswersLeaveTheirCodeInTheBlock) {
  // A damaged answer is reported as severe; the transport still takes it.
  {
    MGRAnswer answer;
    answer.kind = MGR_BAD_CRC;
    answer.payload = RandomBytes(30, 1);
    MGRPush(script, answer);
    KSVRequest *block = Request({1, 2, 3});
    ASSERT_NE(block, nullptr);
    KSVProcessReq(block);
    EXPECT_EQ(gHost.Reports(KSV_ERR_ANSWER_CRC, KSVFourCC('C', 'R', 'C', '1')), 1);
    EXPECT_EQ(gHost.Count(KSV_HOST_ERROR, KSV_ERR_ANSWER_CRC, intptr_t(KSVFourCC('C', 'R', 'C', '1'))), 1);
    bool severe = false;
    for (const HostCall &call : gHost.calls)
      severe |= call.code == KSV_HOST_ERROR && call.b == KSV_ERR_ANSWER_CRC && call.d == 1;
    EXPECT_TRUE(severe);
    KSVDestroyReq(block);
  }
  // A server slower than the user's patience: the wait dialog opens after
  // a second and the user cancels it.
  {
    std::vector<uint8_t> conf(KSV_CONF_SIZE), saved(KSV_CONF_SIZE);
    KSVClientGetConfPGM(saved.data(), KSV_CONF_SIZE);
    conf = saved;
    BIOPutLE16(&conf[24], 1);
    KSVClientSetConfPGM(conf.data(), KSV_CONF_SIZE);
    gHost.pollAnswer = 0;
    MGRAnswer answer;
    answer.kind = MGR_SLOW;
    answer.delayMs = 1500;
    MGRPush(script, answer);
    KSVRequest *block = Request({4, 5});
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(KSVProcessReq(block), KSV_ERR_CANCELLED);
    EXPECT_EQ(int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_CODE)), KSV_ERR_CANCELLED);
    EXPECT_EQ(gHost.Count(KSV_HOST_ERROR, KSV_ERR_CANCELLED, intptr_t(KSVFourCC('N', 'T', 'R', 'Q'))), 1);
    KSVDestroyReq(block);
    KSVClientSetConfPGM(saved.data(), KSV_CONF_SIZE);
    gHost.pollAnswer = -1;
  }
  // A server that drops the connection: the wait ends with NL 5.
  {
    XNETDisconnect(nullptr);
    Login();
    MGRNewSession(script);
    MGRAnswer answer;
    answer.kind = MGR_CLOSED;
    MGRPush(script, answer);
    KSVRequest *block = Request({6});
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(KSVProcessReq(block), NV3_ERR_NL_RESET);
    EXPECT_EQ(int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_CODE)), NV3_ERR_NL_RESET);
    EXPECT_EQ(gHost.Count(KSV_HOST_WAIT_ENDED, NV3_ERR_NL_RESET), 1);
    KSVDestroyReq(block);
  }
  EXPECT_EQ(Joined(Violations()), "");
}

// Requests over 8192 bytes go out as chunks ahead of their head and are put
// together on the server byte for byte.
TEST_F(Exchange, LongRequestsArriveWhole) {
  for (size_t total : {size_t(8193), size_t(8192 + 7966 + 1), size_t(307200)}) {
    const Bytes payload = RandomBytes(total - 226, uint32_t(total));
    KSVRequest *block = Request(payload);
    ASSERT_NE(block, nullptr) << total;
    ASSERT_EQ(KSVReqGet32(block, KSV_HDR_USED_LENGTH), total);
    MGRAnswer answer;
    answer.value = int32_t(total);
    MGRPush(script, answer);
    EXPECT_EQ(KSVProcessReq(block), 0) << total;
    EXPECT_EQ(int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_VALUE)), int32_t(total));
    const std::vector<Bytes> received = Received();
    ASSERT_FALSE(received.empty());
    const Bytes &whole = received.back();
    ASSERT_EQ(whole.size(), total) << total;
    EXPECT_TRUE(Bytes(whole.begin() + 226, whole.end()) == payload) << total;
    EXPECT_EQ(BIOGetBE16(&whole[110]), (total - 8192 + 7965) / 7966) << total;
    KSVDestroyReq(block);
  }
  EXPECT_EQ(Joined(Violations()), "");
}

// An answer of 300 KB, the block's whole capacity, comes back over many
// packets, packed or not, and is put together exactly.
TEST_F(Exchange, LargeAnswerComesBackWhole) {
  const Bytes payload = Text(307200 - 226, 9);
  for (MGRAnswerKind kind : {MGR_PACKED, MGR_PLAIN}) {
    MGRAnswer answer;
    answer.kind = kind;
    answer.value = 77;
    answer.payload = payload;
    MGRPush(script, answer);
    KSVRequest *block = Request({});
    ASSERT_NE(block, nullptr);
    const uint32_t sequenceBefore = KSVTransportSequence();
    EXPECT_EQ(KSVProcessReq(block), 0) << kind;
    EXPECT_GT(KSVTransportSequence() - sequenceBefore, 1u) << kind;
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_ANSWER_SENT), 307200u) << kind;
    EXPECT_TRUE(Payload(block, payload.size()) == payload) << kind;
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_CAPACITY), 307200u) << kind;
    KSVDestroyReq(block);
  }
  EXPECT_EQ(Joined(Violations()), "");
}

// A packet as a sound client sends it, in wire order, with its CRC-32.
Bytes SoundPacket(uint32_t sequence, size_t payload) {
  Bytes packet(226 + payload, 0);
  auto *header = reinterpret_cast<KSVReqHeader *>(packet.data());
  KSVFillSimpleHeader(header, kCMMN, 3, 9);
  KSVReqPut32(header, KSV_HDR_USED_LENGTH, uint32_t(packet.size()));
  KSVReqFlipBody(header);
  BIOPutLE32(&packet[26], sequence);
  BIOPutBE32(&packet[30], uint32_t(crc32(0L, packet.data(), uInt(packet.size()))));
  return packet;
}

void Restamp(Bytes *packet) {
  BIOPutBE32(packet->data() + 30, 0);
  BIOPutBE32(packet->data() + 30, uint32_t(crc32(0L, packet->data(), uInt(packet->size()))));
}

// Each broken rule is found, and only that one.
TEST(ExchangeCheck, BrokenPacketsAreReported) {
  struct Case {
    const char *name;
    void (*damage)(Bytes *);
    const char *expect; // a part of the one line expected; null: none
  };
  const Case cases[] = {
      {"sound", [](Bytes *) {}, nullptr},
      {"CRC", [](Bytes *p) { (*p)[300] ^= 1; }, "bad CRC-32"},
      {"sequence", [](Bytes *p) { BIOPutLE32(p->data() + 26, 6); }, "sequence number"},
      {"order mark", [](Bytes *p) { BIOPutBE16(p->data() + 112, 0x0800); }, "byte-order mark"},
      {"mark in memory order", [](Bytes *p) { BIOPutLE16(p->data() + 224, 32); }, "header mark"},
      {"reserved at 0", [](Bytes *p) { (*p)[3] = 1; }, "reserved"},
      {"reserved at 34", [](Bytes *p) { (*p)[37] = 1; }, "reserved"},
      {"reserved at 98", [](Bytes *p) { (*p)[109] = 1; }, "reserved"},
      {"used length", [](Bytes *p) { BIOPutBE32(p->data() + 118, 227); }, "used length"},
      {"used length in memory order", [](Bytes *p) { BIOPutLE32(p->data() + 118, uint32_t(p->size())); },
       "used length"},
  };
  for (const Case &c : cases) {
    Bytes packet = SoundPacket(5, 100);
    c.damage(&packet);
    if (std::string(c.name) != "CRC") Restamp(&packet);
    std::vector<std::string> lines;
    const int32_t n = MGRCheckPacket(packet.data(), int32_t(packet.size()), 5, &lines);
    if (c.expect == nullptr) {
      EXPECT_EQ(n, 0) << c.name << "\n" << Joined(lines);
      continue;
    }
    ASSERT_EQ(n, 1) << c.name << "\n" << Joined(lines);
    EXPECT_NE(lines[0].find(c.expect), std::string::npos) << c.name << ": " << lines[0];
  }
  std::vector<std::string> lines;
  for (int32_t length : {0, 225, 8193}) {
    Bytes packet(size_t(std::max(length, 1)), 0);
    EXPECT_EQ(MGRCheckPacket(packet.data(), length, 1, &lines), 1) << length;
  }
}

// The conversation a client holds with the server going wrong: each fault is
// written down, and a flood of chunks is dropped instead of kept.
TEST(ExchangeCheck, ConversationFaultsAreReported) {
  struct Packet {
    uint16_t action;
    uint32_t value, bodyWord;
    uint16_t chunks;
    size_t payload;
  };
  struct Case {
    const char *name;
    MGRAnswerKind kind;
    std::vector<Packet> packets;
    const char *expect;
  };
  // 8192 + 130 x 7966 bytes fit in 1 MB; chunk 131 is one too many.
  const std::vector<Packet> flood(131, Packet{30, 0, 1000, 0, 7966});
  std::vector<Packet> floodNumbered = flood;
  for (size_t k = 0; k < floodNumbered.size(); ++k) {
    floodNumbered[k].value = uint32_t(k + 1);
    if (k == 0) floodNumbered[k].bodyWord = 0;
  }
  const Case cases[] = {
      {"chunk 2 first", MGR_PLAIN, {{30, 2, 1000, 0, 10}}, "out of order"},
      {"chunk without chunk 1's id", MGR_PLAIN, {{30, 1, 0, 0, 10}, {30, 2, 7, 0, 10}}, "out of order"},
      {"head counts more chunks", MGR_PLAIN, {{30, 1, 0, 0, 10}, {3, 0, 1000, 2, 7966}}, "chunk count"},
      {"head of chunks too short", MGR_PLAIN, {{30, 1, 0, 0, 10}, {3, 0, 1000, 1, 100}}, "under 8192"},
      {"fetch of nothing", MGR_PLAIN, {{29, 0, 1, 0, 0}}, "does not exist"},
      {"poll of an unknown id", MGR_QUEUED, {{3, 0, 0, 0, 0}, {56, 999, 0, 0, 0}}, "not given"},
      {"resend that differs", MGR_SEND_AGAIN, {{3, 0, 0, 0, 5}, {3, 0, 0, 0, 6}}, "differs"},
      {"chunks beyond 1 MB", MGR_PLAIN, floodNumbered, "over 1 MB"},
  };
  for (const Case &c : cases) {
    MGRScript *script = nullptr;
    ASSERT_EQ(MGRAttach(nullptr, &script), 0);
    MGRAnswer answer;
    answer.kind = c.kind;
    MGRPush(script, answer);
    uint32_t sequence = 0;
    Bytes reply;
    for (const Packet &p : c.packets) {
      Bytes packet = SoundPacket(++sequence, p.payload);
      BIOPutBE16(&packet[60], p.action);
      BIOPutBE32(&packet[66], p.value);
      BIOPutBE32(&packet[38], p.bodyWord);
      BIOPutBE16(&packet[110], p.chunks);
      Restamp(&packet);
      EXPECT_EQ(MGRHandlePacket(script, packet.data(), int32_t(packet.size()), &reply), 0) << c.name;
      EXPECT_LE(reply.size(), 8192u) << c.name;
    }
    std::vector<std::string> lines;
    MGRViolations(script, &lines);
    MGRDetach(nullptr, script);
    ASSERT_EQ(lines.size(), 1u) << c.name << "\n" << Joined(lines);
    EXPECT_NE(lines[0].find(c.expect), std::string::npos) << c.name << ": " << lines[0];
  }
}

// Through the raw network seam: a request whose CRC-32 is wrong reaches the
// server's handler and is reported there.
TEST_F(Exchange, RequestWithAWrongCrcIsReportedByTheServer) {
  Bytes packet = SoundPacket(1, 20);
  packet[240] ^= 0x40;
  uint8_t answer[KSV_PACKET_MAX];
  ASSERT_GE(
      XNETSendRequest(nullptr, packet.data(), int32_t(packet.size()), answer, sizeof answer, 1, XNET_PT_REQUEST, 0),
      38);
  const std::vector<std::string> lines = Violations();
  ASSERT_EQ(lines.size(), 1u) << Joined(lines);
  EXPECT_NE(lines[0].find("bad CRC-32"), std::string::npos) << lines[0];
}

} // namespace
