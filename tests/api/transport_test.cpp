#include "client/api/transport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/api/lifecycle.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_wire.h"
#include "hosttest/mgmt_server.h"
#include "platform/byte_io.h"
#include "tests/support/mgmt_session.h"
#include "tests/support/packed_answers.h"
#include "tests/support/temp_drive.h"

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr const char *kKey = "0123456789abcdefKEY";
constexpr uint32_t kCMMN = 0x434D4D4E;
constexpr ErrorCode kXNet6 = NV3_ERR_XNT_WRONG_LENGTH;

uint32_t Crc(const uint8_t *bytes, size_t n) { return uint32_t(crc32(0L, bytes, uInt(n))); }

// An answer as the server sends it: the transport words and, when the
// answer carries a header, the body fields big-endian; the CRC-32 over the
// whole answer taken with its CRC word 0.
struct AnswerSpec {
  int32_t code = 0;
  int32_t value = 0;
  uint32_t sent = 0; // 0: only the first 38 bytes mean anything
  uint32_t target = 0;
  uint16_t action = 0;
  Bytes payload;
  size_t length = 0; // bytes sent; 0: 226 + payload, or 38 when `sent` is 0
  bool badCrc = false;
};

// An answer of transport words only, or of a header claiming `sent` bytes.
AnswerSpec Words(int32_t code, int32_t value = 0, uint32_t sent = 0) {
  AnswerSpec spec;
  spec.code = code;
  spec.value = value;
  spec.sent = sent;
  return spec;
}

Bytes MakeAnswer(const AnswerSpec &spec) {
  size_t length = spec.length != 0 ? spec.length : spec.sent != 0 ? 226 + spec.payload.size() : 38;
  Bytes answer(std::max<size_t>(length, 226 + spec.payload.size()), 0);
  BIOPutBE32(&answer[10], uint32_t(spec.code));
  BIOPutBE32(&answer[14], uint32_t(spec.value));
  BIOPutBE32(&answer[18], spec.sent);
  BIOPutBE32(&answer[22], spec.sent);
  BIOPutBE32(&answer[50], spec.target);
  BIOPutBE16(&answer[60], spec.action);
  BIOPutBE16(&answer[112], 8);
  BIOPutBE16(&answer[224], 32);
  std::copy(spec.payload.begin(), spec.payload.end(), answer.begin() + 226);
  answer.resize(length);
  BIOPutBE32(&answer[30], Crc(answer.data(), answer.size()) ^ (spec.badCrc ? 1u : 0u));
  return answer;
}

// The stand-in server with the cipher on, a client session logged in to it,
// and a script that records each request as it came and answers it.
class Transport : public MgmtSession {
protected:
  void SetUp() override {
    StartSession(kKey);
    MGSSetRequestHandler(server, [this](const uint8_t *request, int32_t length, Bytes *answer) -> ErrorCode {
      std::function<ErrorCode(const Bytes &, Bytes *)> reply;
      {
        std::lock_guard<std::mutex> hold(lock);
        requests.emplace_back(request, request + length);
        reply = this->reply;
      }
      return reply ? reply(Bytes(request, request + length), answer) : 0;
    });
  }
  void Reply(std::function<ErrorCode(const Bytes &, Bytes *)> script) {
    std::lock_guard<std::mutex> hold(lock);
    reply = std::move(script);
  }
  void ReplyWith(const Bytes &bytes) {
    Reply([bytes](const Bytes &, Bytes *answer) {
      *answer = bytes;
      return 0;
    });
  }
  std::vector<Bytes> Requests() {
    std::lock_guard<std::mutex> hold(lock);
    return requests;
  }
  // A request block with a payload of `payloadSize` counted bytes.
  Bytes Packet(uint16_t action, size_t payloadSize = 0) {
    Bytes packet(226 + payloadSize, 0);
    KSVReqHeader *header = reinterpret_cast<KSVReqHeader *>(packet.data());
    KSVFillSimpleHeader(header, kCMMN, action, 0x11223344);
    KSVReqPut32(header, KSV_HDR_USED_LENGTH, uint32_t(packet.size()));
    KSVReqPut32(header, KSV_HDR_CAPACITY, uint32_t(packet.size()));
    for (size_t i = 0; i < payloadSize; ++i)
      packet[226 + i] = uint8_t(i);
    return packet;
  }
  static KSVRequest *Block(Bytes &bytes) { return reinterpret_cast<KSVRequest *>(bytes.data()); }

  std::mutex lock;
  std::vector<Bytes> requests;
  std::function<ErrorCode(const Bytes &, Bytes *)> reply;
  uint8_t answer[KSV_PACKET_MAX];
};

TEST_F(Transport, RequestTravelsWithSequenceAndCrcInTheirOwnOrders) {
  ReplyWith(MakeAnswer({}));
  for (uint32_t sequence = 1; sequence <= 2; ++sequence) {
    Bytes packet = Packet(3, 5);
    const Bytes before = packet;
    ASSERT_EQ(KSVSendPacket(Block(packet), int32_t(packet.size()), answer, sizeof answer), 38);
    ASSERT_EQ(Requests().size(), sequence);
    const Bytes sent = Requests().back();
    ASSERT_EQ(sent.size(), packet.size());
    // The sequence number little-endian, the CRC big-endian over the packet
    // taken with the CRC word 0.
    EXPECT_EQ(Bytes(sent.begin() + 26, sent.begin() + 30), Bytes({uint8_t(sequence), 0, 0, 0}));
    Bytes zeroed = sent;
    std::fill(zeroed.begin() + 30, zeroed.begin() + 34, 0);
    EXPECT_EQ(BIOGetBE32(&sent[30]), Crc(zeroed.data(), zeroed.size()));
    // Answer words and reserved bytes stay zero; body fields go big-endian.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 26), Bytes(26, 0));
    EXPECT_EQ(Bytes(sent.begin() + 34, sent.begin() + 38), Bytes(4, 0));
    EXPECT_EQ(Bytes(sent.begin() + 50, sent.begin() + 54), Bytes({'C', 'M', 'M', 'N'}));
    EXPECT_EQ(Bytes(sent.begin() + 56, sent.begin() + 62), Bytes({0, 0, 0x30, 0x31, 0, 3}));
    EXPECT_EQ(Bytes(sent.begin() + 66, sent.begin() + 70), Bytes({0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(Bytes(sent.begin() + 98, sent.begin() + 110), Bytes(12, 0));
    EXPECT_EQ(Bytes(sent.begin() + 112, sent.begin() + 114), Bytes({0, 8}));
    EXPECT_EQ(Bytes(sent.begin() + 118, sent.begin() + 122), Bytes({0, 0, 0, 231}));
    EXPECT_EQ(Bytes(sent.begin() + 224, sent.begin() + 226), Bytes({0, 32}));
    EXPECT_EQ(Bytes(sent.begin() + 226, sent.end()), Bytes({0, 1, 2, 3, 4}));
    // Back home the header is in memory order again; only the stamps differ.
    Bytes expected = before;
    std::copy(sent.begin() + 26, sent.begin() + 34, expected.begin() + 26);
    EXPECT_EQ(packet, expected);
  }
}

// An answer received into the packet itself: the packet went in wire order
// and stays so wherever the answer does not reach; the answer's words are
// turned.
TEST_F(Transport, AnswerIntoThePacketItselfLeavesTheRestAsSent) {
  ReplyWith(MakeAnswer(Words(0, 7)));
  Bytes packet = Packet(3, 5);
  KSVRequest *block = Block(packet);
  ASSERT_EQ(KSVSendPacket(block, int32_t(packet.size()), block, int32_t(packet.size())), 38);
  const Bytes sent = Requests().back();
  EXPECT_EQ(Bytes(packet.begin() + 38, packet.end()), Bytes(sent.begin() + 38, sent.end()));
  EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 10), Bytes(10, 0));
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_ANSWER_CODE), 0u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_ANSWER_VALUE), 7u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_CRC), 0u);
}

TEST_F(Transport, AnswerIsCheckedAndTurnedToMemoryOrder) {
  struct Case {
    const char *name;
    AnswerSpec spec;
    int32_t received;
    bool bodyTurned;
    int32_t crcReports;
  };
  const Case cases[] = {
      {"header and payload", {7, 99, 226 + 3, kCMMN, 3, {9, 8, 7}}, 229, true, 0},
      {"transport words only", {-5, 12, 0, kCMMN, 3, {}, 226}, 226, false, 0},
      {"bad CRC is used all the same", {0, 1, 226, kCMMN, 3, {}, 0, true}, 226, true, 1},
  };
  for (const Case &c : cases) {
    gHost.Reset();
    ReplyWith(MakeAnswer(c.spec));
    Bytes packet = Packet(3);
    ASSERT_EQ(KSVSendPacket(Block(packet), int32_t(packet.size()), answer, sizeof answer), c.received) << c.name;
    EXPECT_EQ(int32_t(BIOGetLE32(answer + 10)), c.spec.code) << c.name;
    EXPECT_EQ(int32_t(BIOGetLE32(answer + 14)), c.spec.value) << c.name;
    EXPECT_EQ(BIOGetLE32(answer + 22), c.spec.sent) << c.name;
    EXPECT_EQ(BIOGetLE32(answer + 30), 0u) << c.name;
    if (c.bodyTurned) {
      EXPECT_EQ(BIOGetLE32(answer + 50), kCMMN) << c.name;
      EXPECT_EQ(BIOGetLE16(answer + 224), 32) << c.name;
    } else {
      EXPECT_EQ(BIOGetBE32(answer + 50), kCMMN) << c.name;
    }
    EXPECT_EQ(gHost.Reports(-7021, KSVFourCC('C', 'R', 'C', '1')), c.crcReports) << c.name;
  }
}

// A packed answer shorter than a header: its sent length (22) is the
// packet's, below 226, and it is taken; bytes 38 to 225 turn as a header,
// those that did not come as zeros, never as what an earlier answer left.
TEST_F(Transport, APackedAnswerShorterThanAHeaderIsTakenWithZerosForWhatDidNotCome) {
  const Bytes small = packed_answers::SmallAnswer();
  ASSERT_EQ(small.size(), 109u);
  ReplyWith(small);
  std::memset(answer, 0xEE, sizeof answer);
  Bytes packet = Packet(3);
  ASSERT_EQ(KSVSendPacket(Block(packet), int32_t(packet.size()), answer, sizeof answer), 109);
  EXPECT_EQ(int32_t(BIOGetLE32(answer + 10)), 0);
  EXPECT_EQ(BIOGetLE32(answer + 14), 4242u);
  EXPECT_EQ(BIOGetLE32(answer + 18), 3226u);
  EXPECT_EQ(BIOGetLE32(answer + 22), 109u);
  // The packed block's own length, big-endian, turned back where it lies.
  EXPECT_EQ(BIOGetBE32(answer + 38), 3188u);
  EXPECT_EQ(Bytes(answer + 109, answer + 226), Bytes(117, 0));
  EXPECT_EQ(Bytes(answer + 226, answer + 240), Bytes(14, 0xEE));
  EXPECT_EQ(gHost.Reports(-7021, KSVFourCC('C', 'R', 'C', '1')), 0);
}

// Whatever length the answer claims is checked before it is used; each
// failure is the send's result and also the packet's answer code.
TEST_F(Transport, HostileAnswerLengthsAreRefused) {
  AnswerSpec shortSent = Words(0, 0, 100);
  shortSent.length = 226;
  AnswerSpec longSent = Words(0, 0, 400);
  longSent.length = 300;
  struct Case {
    const char *name;
    Bytes answer;
    int32_t capacity;
  };
  // Packed answers (sent length other than unpacked): one that claims less
  // than its transport words, one that claims more than came, and one
  // received into an area too small to turn a header in.
  Bytes packedBelowWords = packed_answers::SmallAnswer();
  BIOPutBE32(&packedBelowWords[22], 37);
  Bytes packedBeyond = packed_answers::SmallAnswer();
  BIOPutBE32(&packedBeyond[22], 110);
  for (Bytes *bytes : {&packedBelowWords, &packedBeyond}) {
    BIOPutBE32(bytes->data() + 30, 0);
    BIOPutBE32(bytes->data() + 30, Crc(bytes->data(), bytes->size()));
  }
  const Case cases[] = {
      {"below 38 bytes", Bytes(20, 0), KSV_PACKET_MAX},
      {"plain, sent length below the header", MakeAnswer(shortSent), KSV_PACKET_MAX},
      {"sent length beyond what came", MakeAnswer(longSent), KSV_PACKET_MAX},
      {"longer than the answer area", MakeAnswer({0, 0, 226 + 500, 0, 0, Bytes(500, 1)}), 300},
      {"packed, sent length below the transport words", packedBelowWords, KSV_PACKET_MAX},
      {"packed, sent length beyond what came", packedBeyond, KSV_PACKET_MAX},
      {"packed, into an area below a header", packed_answers::SmallAnswer(), 200},
  };
  const Bytes stale = MakeAnswer(Words(0));
  for (const Case &c : cases) {
    ReplyWith(c.answer);
    // What a short answer leaves unwritten must not pass for its words.
    std::memcpy(answer, stale.data(), stale.size());
    Bytes packet = Packet(3);
    EXPECT_EQ(KSVSendPacket(Block(packet), int32_t(packet.size()), answer, c.capacity), kXNet6) << c.name;
    EXPECT_EQ(int32_t(KSVReqGet32(Block(packet), KSV_HDR_ANSWER_CODE)), kXNet6) << c.name;
    EXPECT_EQ(KSVReqGet32(Block(packet), KSV_HDR_TARGET), kCMMN) << c.name; // memory order again
    EXPECT_EQ(KSVTransportIsBroken(), 0) << c.name;                         // the stream stayed in step
  }
  // A script error reaches the client as a one-word answer: too short too.
  Reply([](const Bytes &, Bytes *) { return -77; });
  std::memcpy(answer, stale.data(), stale.size());
  Bytes packet = Packet(3);
  EXPECT_EQ(KSVSendPacket(Block(packet), int32_t(packet.size()), answer, sizeof answer), kXNet6);
  // The session still carries the next request.
  ReplyWith(MakeAnswer({}));
  EXPECT_EQ(KSVSendPacket(Block(packet), int32_t(packet.size()), answer, sizeof answer), 38);
}

TEST_F(Transport, BadArgumentsAreRefusedWithTheirCodeInTheBlock) {
  Bytes packet = Packet(3, KSV_PACKET_MAX);
  const struct {
    int32_t length;
    int32_t capacity;
  } cases[] = {{225, KSV_PACKET_MAX}, {KSV_PACKET_MAX + 1, KSV_PACKET_MAX}, {226, 37}};
  for (const auto &c : cases) {
    EXPECT_EQ(KSVSendPacket(Block(packet), c.length, answer, c.capacity), NV3_ERR_GEN_BAD_ARGUMENT) << c.length;
    EXPECT_EQ(int32_t(KSVReqGet32(Block(packet), KSV_HDR_ANSWER_CODE)), NV3_ERR_GEN_BAD_ARGUMENT);
  }
  EXPECT_TRUE(Requests().empty());
}

// The user cancels the wait: the request fails with -7009, and since its
// answer may still come, the session is closed so that late answer can
// never be taken for the next request's. Later sends fail at once until a
// new session starts, whose first packet is number 1 again.
TEST_F(Transport, CancelledWaitClosesTheSession) {
  std::vector<uint8_t> conf(KSV_CONF_SIZE);
  KSVClientGetConfPGM(conf.data(), KSV_CONF_SIZE);
  std::vector<uint8_t> saved = conf;
  conf[24] = 1; // open the wait dialog after one second
  conf[25] = 0;
  KSVClientSetConfPGM(conf.data(), KSV_CONF_SIZE);
  gHost.pollAnswer = 0;
  Reply([](const Bytes &, Bytes *answer) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    *answer = MakeAnswer(Words(1234));
    return 0;
  });
  Bytes packet = Packet(3);
  EXPECT_EQ(KSVSendPacket(Block(packet), int32_t(packet.size()), answer, sizeof answer), -7009);
  EXPECT_EQ(int32_t(KSVReqGet32(Block(packet), KSV_HDR_ANSWER_CODE)), -7009);
  EXPECT_EQ(KSVReqGet32(Block(packet), KSV_HDR_TARGET), kCMMN);
  EXPECT_EQ(KSVTransportIsBroken(), 1);
  bool waitEnded = false;
  for (const HostCall &call : gHost.calls)
    waitEnded |= call.code == KSV_HOST_WAIT_ENDED;
  EXPECT_TRUE(waitEnded);
  KSVClientSetConfPGM(saved.data(), KSV_CONF_SIZE);
  gHost.pollAnswer = -1;

  ReplyWith(MakeAnswer(Words(0, 5)));
  const size_t sentSoFar = Requests().size();
  Bytes next = Packet(3);
  EXPECT_EQ(KSVSendPacket(Block(next), int32_t(next.size()), answer, sizeof answer), NV3_ERR_NL_RESET);
  EXPECT_EQ(int32_t(KSVReqGet32(Block(next), KSV_HDR_ANSWER_CODE)), NV3_ERR_NL_RESET);
  EXPECT_EQ(Requests().size(), sentSoFar);

  Login();
  ASSERT_EQ(KSVSendPacket(Block(next), int32_t(next.size()), answer, sizeof answer), 38);
  EXPECT_EQ(int32_t(BIOGetLE32(answer + 14)), 5); // this request's answer, not the late one
  EXPECT_EQ(BIOGetLE32(Requests().back().data() + 26), 1u);
}

// --- In-process mode: the handler stands in for the network.

std::function<int32_t(const void *, int32_t, void *, int32_t)> gHandler;
int32_t Handler(const void *packet, int32_t length, void *answer, int32_t capacity) {
  return gHandler(packet, length, answer, capacity);
}

class InProcess : public TempDrive {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    gHost.Reset();
    ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
    KSVInit(RecordingHost);
    ASSERT_EQ(KSVStart(2, 0, 0x82), 0); // bit 7: in-process
    KSVClientSetProtocol(1, nullptr, Handler);
    KSVTransportNewSession();
  }
  void TearDown() override {
    gHandler = nullptr;
    KSVClientSetProtocol(0, nullptr, nullptr);
    KSVEnd();
    KSVExtCloseServices();
    KSVInit(nullptr);
    KSVReqSetHeaderSource(nullptr);
    KSVReqSetReporters(nullptr, nullptr);
    gHost.folder = nullptr;
    TempDrive::TearDown();
  }
  static Bytes Packet(uint16_t action, uint32_t target) {
    Bytes packet(226, 0);
    KSVFillSimpleHeader(reinterpret_cast<KSVReqHeader *>(packet.data()), target, action, 0);
    return packet;
  }
  static int32_t Send(Bytes &packet, uint8_t *answer) {
    return KSVSendPacket(reinterpret_cast<KSVRequest *>(packet.data()), int32_t(packet.size()), answer, KSV_PACKET_MAX);
  }
  uint8_t answer[KSV_PACKET_MAX];
};

TEST_F(InProcess, AnswerCrcCoversOnlyTheTransportWordsWhenNoLengthIsGiven) {
  gHandler = [](const void *, int32_t, void *answer, int32_t) {
    Bytes bytes = MakeAnswer(Words(3, 4));
    std::memcpy(answer, bytes.data(), bytes.size());
    std::memset(static_cast<uint8_t *>(answer) + 38, 0xCC, 188); // not covered
    return 0;
  };
  Bytes packet = Packet(3, kCMMN);
  EXPECT_EQ(Send(packet, answer), 38);
  EXPECT_EQ(BIOGetLE32(answer + 10), 3u);
  EXPECT_EQ(gHost.Reports(-7021, KSVFourCC('C', 'R', 'C', '1')), 0);

  gHandler = [](const void *, int32_t, void *answer, int32_t) {
    Bytes bytes = MakeAnswer({0, 0, 226 + 4, 0, 0, {1, 2, 3, 4}});
    std::memcpy(answer, bytes.data(), bytes.size());
    return 0;
  };
  EXPECT_EQ(Send(packet, answer), 230);
  EXPECT_EQ(gHost.Reports(-7021, KSVFourCC('C', 'R', 'C', '1')), 0);

  // A claimed length beyond the answer area is refused, not read.
  gHandler = [](const void *, int32_t, void *answer, int32_t) {
    BIOPutBE32(static_cast<uint8_t *>(answer) + 22, KSV_PACKET_MAX + 1);
    return 0;
  };
  EXPECT_EQ(Send(packet, answer), kXNet6);
}

// A request started from inside another's wait is refused with -555 and a
// report; it still takes its place in the ring.
TEST_F(InProcess, NestedRequestIsRefusedButRecorded) {
  int32_t nested = 0;
  gHandler = [&](const void *, int32_t, void *answer, int32_t) {
    Bytes inner = Packet(39, 0x4C4F5554);
    uint8_t innerAnswer[KSV_PACKET_MAX];
    nested = Send(inner, innerAnswer);
    EXPECT_EQ(int32_t(BIOGetLE32(inner.data() + 10)), -555);
    Bytes bytes = MakeAnswer({});
    std::memcpy(answer, bytes.data(), bytes.size());
    return 0;
  };
  Bytes packet = Packet(3, kCMMN);
  EXPECT_EQ(Send(packet, answer), 38);
  EXPECT_EQ(nested, -555);
  EXPECT_EQ(gHost.Reports(-555, KSVFourCC('R', 'E', 'Q', 'P')), 1);
  KSVRingEntry ring[KSV_RING_SIZE];
  EXPECT_EQ(KSVTransportGetRing(ring), 2);
  EXPECT_EQ(ring[0].action, 3);
  EXPECT_EQ(ring[1].action, 39);
  EXPECT_EQ(ring[1].target, 0x4C4F5554u);
  EXPECT_EQ(KSVTransportSequence(), 1u); // the refused one got no number

  // The refusal leaves the recent requests in a dump file, in the host's
  // dump folder when it names one, else in the current folder.
  const std::string lines = "       3\tCMMN\n      39\tLOUT\n";
  struct Where {
    const char *hostFolder;
    std::string relative;
  };
  Folder("dumps");
  for (const std::string &name : Names())
    if (name.rfind("log555_", 0) == 0) std::filesystem::remove(Host(name));
  for (const Where &where : {Where{nullptr, ""}, Where{"C:\\dumps\\", "dumps"}}) {
    gHost.folder = where.hostFolder;
    KSVTransportClearRing();
    EXPECT_EQ(Send(packet, answer), 38);
    std::vector<std::string> dumps;
    for (const std::string &name : Names(where.relative))
      if (name.rfind("log555_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".txt")
        dumps.push_back(name);
    ASSERT_EQ(dumps.size(), 1u) << where.relative;
    EXPECT_EQ(Get(where.relative.empty() ? dumps[0] : where.relative + "/" + dumps[0]), lines) << where.relative;
  }
}

// Every header field with a value of its own, set through the header's
// field names and looked at in the bytes at the offsets of the request
// header's layout (written out here as numbers), in memory and on the wire.
TEST_F(InProcess, HeaderFieldsLieAtTheirOffsetsInTheirOrder) {
  enum Order { kHost, kBig, kRaw }; // on the wire: little-endian, big-endian, as in memory
  struct Field {
    KSVHeaderField name;
    uint32_t offset, width;
    Order wire;
  };
  const Field fields[] = {
      {KSV_HDR_ANSWER_CODE, 10, 4, kHost},
      {KSV_HDR_ANSWER_VALUE, 14, 4, kHost},
      {KSV_HDR_ANSWER_UNPACKED, 18, 4, kHost},
      {KSV_HDR_ANSWER_SENT, 22, 4, kHost},
      {KSV_HDR_BODY_WORD, 38, 4, kBig},
      {KSV_HDR_SESSION, 42, 4, kBig},
      {KSV_HDR_USER_ID, 46, 4, kBig},
      {KSV_HDR_TARGET, 50, 4, kBig},
      {KSV_HDR_COMPANY, 54, 2, kBig},
      {KSV_HDR_REF, 56, 4, kBig},
      {KSV_HDR_ACTION, 60, 2, kBig},
      {KSV_HDR_SUB_MODE, 62, 2, kBig},
      {KSV_HDR_VARIANT, 64, 2, kBig},
      {KSV_HDR_VALUE, 66, 4, kBig},
      {KSV_HDR_KEY_NUMBER, 70, 4, kBig},
      {KSV_HDR_SECOND_VALUE, 74, 4, kBig},
      {KSV_HDR_ENTRY_COUNT, 78, 2, kBig},
      {KSV_HDR_DETAIL_COUNT, 80, 2, kBig},
      {KSV_HDR_RAW_LENGTH, 82, 4, kBig},
      {KSV_HDR_ENTRY_LENGTH, 86, 4, kBig},
      {KSV_HDR_ENTRY_EXTRA, 90, 4, kBig},
      {KSV_HDR_DETAIL_LENGTH, 94, 4, kBig},
      {KSV_HDR_CHUNK_COUNT, 110, 2, kBig},
      {KSV_HDR_ORDER_MARK, 112, 2, kBig},
      {KSV_HDR_CAPACITY, 114, 4, kRaw},
      {KSV_HDR_USED_LENGTH, 118, 4, kBig},
      {KSV_HDR_DONE, 134, 4, kRaw},
      {KSV_HDR_FLAGS, 146, 4, kRaw},
      {KSV_HDR_AWAITED_ID, 150, 4, kRaw},
      {KSV_HDR_KEPT_1, 192, 4, kRaw},
      {KSV_HDR_KEPT_2, 196, 4, kRaw},
      {KSV_HDR_OWNER_TAG, 220, 4, kRaw},
      {KSV_HDR_MARK, 224, 2, kBig},
  };
  // A value whose bytes differ from each other and from every other field's.
  auto valueOf = [](const Field &f) {
    return f.width == 2 ? 0xC000u | f.offset : 0xA0005A00u | f.offset << 16 | f.offset;
  };
  auto bytesOf = [](uint32_t value, uint32_t width, bool big) {
    Bytes out;
    for (uint32_t i = 0; i < width; ++i)
      out.push_back(uint8_t(value >> (8 * (big ? width - 1 - i : i))));
    return out;
  };
  Bytes packet(226, 0);
  auto *header = reinterpret_cast<KSVReqHeader *>(packet.data());
  for (const Field &f : fields) {
    if (f.width == 2) {
      KSVReqPut16(header, f.name, uint16_t(valueOf(f)));
    } else {
      KSVReqPut32(header, f.name, valueOf(f));
    }
  }
  Bytes expected(226, 0);
  for (const Field &f : fields) {
    const Bytes at(packet.begin() + f.offset, packet.begin() + f.offset + f.width);
    EXPECT_EQ(at, bytesOf(valueOf(f), f.width, false)) << "in memory at " << f.offset;
    const Bytes wire = bytesOf(valueOf(f), f.width, f.wire == kBig);
    std::copy(wire.begin(), wire.end(), expected.begin() + f.offset);
  }
  Bytes sent;
  gHandler = [&sent](const void *bytes, int32_t length, void *answer, int32_t) {
    sent.assign(static_cast<const uint8_t *>(bytes), static_cast<const uint8_t *>(bytes) + length);
    Bytes reply = MakeAnswer(Words(0));
    std::memcpy(answer, reply.data(), reply.size());
    return 0;
  };
  ASSERT_EQ(Send(packet, answer), 38);
  ASSERT_EQ(sent.size(), 226u);
  // The transport's two stamps: the first sequence number little-endian, the
  // CRC-32 big-endian over the packet taken with its CRC word 0.
  EXPECT_EQ(Bytes(sent.begin() + 26, sent.begin() + 30), Bytes({1, 0, 0, 0}));
  Bytes zeroed = sent;
  std::fill(zeroed.begin() + 30, zeroed.begin() + 34, 0);
  EXPECT_EQ(BIOGetBE32(&sent[30]), Crc(zeroed.data(), zeroed.size()));
  std::copy(sent.begin() + 26, sent.begin() + 34, expected.begin() + 26);
  for (uint32_t i = 0; i < 226; ++i)
    EXPECT_EQ(sent[i], expected[i]) << "on the wire at " << i;
}

// A request of exactly 8192 bytes goes as one packet; one of 8193 bytes as a
// chunk of its last byte (action 30, value 1), then its first 8192 bytes
// carrying chunk 1's answer value in the body word and the chunk count 1.
TEST_F(InProcess, RequestsAtTheChunkingBoundary) {
  std::vector<Bytes> sent;
  gHandler = [&sent](const void *bytes, int32_t length, void *answer, int32_t) {
    sent.emplace_back(static_cast<const uint8_t *>(bytes), static_cast<const uint8_t *>(bytes) + length);
    Bytes reply = MakeAnswer(Words(0, 0x00ABCDEF));
    std::memcpy(answer, reply.data(), reply.size());
    return 0;
  };
  for (const uint32_t total : {8192u, 8193u}) {
    SCOPED_TRACE(total);
    sent.clear();
    KSVReqHeader header;
    KSVFillSimpleHeader(&header, kCMMN, 3, 42);
    KSVRequest *block = KSVInitNewReq(&header);
    ASSERT_NE(block, nullptr);
    Bytes payload(total - 226);
    for (size_t i = 0; i < payload.size(); ++i)
      payload[i] = uint8_t(i * 7 + 1);
    ASSERT_NE(KSVAppendRAWData2Req(block, payload.data(), int32_t(payload.size())), nullptr);
    EXPECT_EQ(KSVProcessReq(block), 0);
    KSVDestroyReq(block);
    ASSERT_EQ(sent.size(), total == 8192 ? 1u : 2u);
    const Bytes &head = sent.back();
    ASSERT_EQ(head.size(), 8192u);
    EXPECT_EQ(Bytes(head.begin() + 60, head.begin() + 62), Bytes({0, 3}));            // its own action
    EXPECT_EQ(Bytes(head.begin() + 66, head.begin() + 70), Bytes({0, 0, 0, 42}));     // its own value
    EXPECT_EQ(Bytes(head.begin() + 118, head.begin() + 122), Bytes({0, 0, 0x20, 0})); // used length 8192
    // The whole raw part's length, 7966 or 7967, also where only 7966 go.
    EXPECT_EQ(Bytes(head.begin() + 82, head.begin() + 86), Bytes({0, 0, 0x1F, uint8_t(total == 8192 ? 0x1E : 0x1F)}));
    EXPECT_EQ(Bytes(head.begin() + 226, head.end()), Bytes(payload.begin(), payload.begin() + (8192 - 226)));
    if (total == 8192) {
      EXPECT_EQ(Bytes(head.begin() + 38, head.begin() + 42), Bytes({0, 0, 0, 0}));
      EXPECT_EQ(Bytes(head.begin() + 110, head.begin() + 112), Bytes({0, 0}));
      continue;
    }
    EXPECT_EQ(Bytes(head.begin() + 38, head.begin() + 42), Bytes({0, 0xAB, 0xCD, 0xEF})); // chunk 1's answer value
    EXPECT_EQ(Bytes(head.begin() + 110, head.begin() + 112), Bytes({0, 1}));              // one chunk went ahead
    const Bytes &chunk = sent.front();
    ASSERT_EQ(chunk.size(), 227u);
    EXPECT_EQ(Bytes(chunk.begin() + 60, chunk.begin() + 62), Bytes({0, 30}));
    EXPECT_EQ(Bytes(chunk.begin() + 66, chunk.begin() + 70), Bytes({0, 0, 0, 1}));
    EXPECT_EQ(Bytes(chunk.begin() + 38, chunk.begin() + 42), Bytes({0, 0, 0, 0}));
    EXPECT_EQ(Bytes(chunk.begin() + 82, chunk.begin() + 86), Bytes({0, 0, 0, 0})); // no raw part of its own
    EXPECT_EQ(Bytes(chunk.begin() + 118, chunk.begin() + 122), Bytes({0, 0, 0, 227}));
    EXPECT_EQ(chunk[226], payload.back());
  }
}

TEST_F(InProcess, RingKeepsTheLast32AndDumpsThemInOrder) {
  gHandler = [](const void *, int32_t, void *answer, int32_t) {
    std::memset(answer, 0, 38);
    BIOPutBE32(static_cast<uint8_t *>(answer) + 30, Crc(static_cast<uint8_t *>(answer), 38));
    return 0;
  };
  for (uint16_t action = 1; action <= 34; ++action) {
    Bytes packet = Packet(action, action == 34 ? 0x41004200 : kCMMN);
    ASSERT_EQ(Send(packet, answer), 38);
  }
  char text[2048];
  const int32_t length = KSVFormatRecentRequests(text, sizeof text);
  ASSERT_GT(length, 0);
  std::string expected;
  for (int action = 4; action <= 33; ++action)
    expected += std::string(8 - std::to_string(action).size(), ' ') + std::to_string(action) + "\tCMMN\n";
  expected += "      34\tA B \n";
  expected += "       3\tCMMN\n"; // the entry at the write index, oldest, comes last
  EXPECT_EQ(std::string(text), expected);
  EXPECT_EQ(KSVTransportGetRing(nullptr), 34 % 32); // the walk leaves the index where it was
  // A small buffer holds what fits and stays NUL-ended.
  char small[20];
  EXPECT_EQ(KSVFormatRecentRequests(small, sizeof small), 19);
  EXPECT_EQ(std::string(small), expected.substr(0, 19));
}

} // namespace
