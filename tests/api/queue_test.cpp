#include "client/api/queue.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "client/api/lifecycle.h"
#include "client/api/transport.h"
#include "client/network/packed_block.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_wire.h"
#include "hosttest/mgmt_server.h"
#include "platform/byte_io.h"
#include "platform/clock.h"
#include "tests/support/mgmt_session.h"
#include "tests/support/packed_answers.h"

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr const char *kKey = "queue-key-0123456789";
constexpr uint32_t kCMMN = 0x434D4D4E;
constexpr uint32_t kOwnerTag = 0x5445535A;
constexpr ErrorCode kXNet6 = NV3_ERR_XNT_WRONG_LENGTH;

// A request as the server read it, its header in wire order.
struct Seen {
  Bytes bytes;
  uint16_t action() const { return BIOGetBE16(&bytes[60]); }
  uint32_t value() const { return BIOGetBE32(&bytes[66]); }
  uint32_t bodyWord() const { return BIOGetBE32(&bytes[38]); }
  uint32_t used() const { return BIOGetBE32(&bytes[118]); }
  uint16_t chunks() const { return BIOGetBE16(&bytes[110]); }
};

// Seals an answer the way a server sends it: the transport words and, when
// it has a header, bytes 38 to 225 big-endian; then the CRC-32.
Bytes Seal(Bytes answer, bool flipBody) {
  KSVReqHeader *header = reinterpret_cast<KSVReqHeader *>(answer.data());
  if (flipBody) KSVReqFlipBody(header);
  KSVReqFlipTransportWords(header);
  BIOPutBE32(&answer[30], 0);
  BIOPutBE32(&answer[30], uint32_t(crc32(0L, answer.data(), uInt(answer.size()))));
  return answer;
}

// An answer of transport words only.
Bytes Words(int32_t code, int32_t value) {
  Bytes answer(226, 0);
  BIOPutLE32(&answer[10], uint32_t(code));
  BIOPutLE32(&answer[14], uint32_t(value));
  answer.resize(38);
  Bytes whole(226, 0);
  std::copy(answer.begin(), answer.end(), whole.begin());
  whole = Seal(whole, false);
  whole.resize(38);
  BIOPutBE32(&whole[30], 0);
  BIOPutBE32(&whole[30], uint32_t(crc32(0L, whole.data(), 38)));
  return whole;
}

// A whole answer: header (memory order before sealing) and payload; the
// header's owner tag and capacity words are the server's garbage.
Bytes Full(int32_t code, int32_t value, const Bytes &payload) {
  Bytes answer(226 + payload.size(), 0);
  const uint32_t length = uint32_t(answer.size());
  BIOPutLE32(&answer[10], uint32_t(code));
  BIOPutLE32(&answer[14], uint32_t(value));
  BIOPutLE32(&answer[18], length);
  BIOPutLE32(&answer[22], length);
  BIOPutLE32(&answer[50], kCMMN);
  BIOPutLE32(&answer[118], length);
  BIOPutLE32(&answer[114], 0xFFFFFFFF);
  BIOPutLE32(&answer[146], 0xFFFFFFFF);
  BIOPutLE32(&answer[220], 0xDEADBEEF);
  BIOPutLE16(&answer[112], 8);
  BIOPutLE16(&answer[224], 32);
  std::copy(payload.begin(), payload.end(), answer.begin() + 226);
  return Seal(answer, true);
}

// A packed answer: the transport words, then the unpacked bytes from 38 on
// packed behind their big-endian length. The server lays the packed bytes
// into the header's place and flips them as a header, as it does for every
// answer with a length; the client's flip undoes that before unpacking.
Bytes Packed(int32_t code, const Bytes &payload, int32_t claimDelta = 0, bool damage = false) {
  Bytes plain(226 + payload.size(), 0);
  BIOPutLE32(&plain[50], kCMMN);
  BIOPutLE32(&plain[220], 0xDEADBEEF);
  BIOPutLE32(&plain[114], 7);
  std::copy(payload.begin(), payload.end(), plain.begin() + 226);
  void *packed = nullptr;
  int32_t packedLength = 0;
  EXPECT_EQ(ZPPack(plain.data() + 38, int32_t(plain.size() - 38), &packed, &packedLength), 0);
  Bytes answer(38 + size_t(packedLength), 0);
  std::memcpy(answer.data() + 38, packed, size_t(packedLength));
  ZPFree(packed);
  if (damage) answer[60] ^= 0x55;
  EXPECT_GE(answer.size(), 226u);
  BIOPutLE32(&answer[10], uint32_t(code));
  BIOPutLE32(&answer[18], uint32_t(int32_t(plain.size()) + claimDelta));
  BIOPutLE32(&answer[22], uint32_t(answer.size()));
  return Seal(answer, true);
}

// A packed answer whose whole unpacks to `unpacked` bytes (header
// included), fewer than a header: its stream packs bytes 38 to `unpacked`,
// and the packet is as short as the stream makes it.
Bytes PackedBelowAHeader(uint32_t unpacked) {
  const Bytes plain(unpacked - 38, 0x41);
  void *packed = nullptr;
  int32_t packedLength = 0;
  EXPECT_EQ(ZPPack(plain.data(), int32_t(plain.size()), &packed, &packedLength), 0);
  Bytes answer(226, 0);
  std::memcpy(answer.data() + 38, packed, size_t(packedLength));
  ZPFree(packed);
  BIOPutLE32(&answer[18], unpacked);
  BIOPutLE32(&answer[22], uint32_t(38 + packedLength));
  answer = Seal(answer, true);
  answer.resize(38 + size_t(packedLength));
  BIOPutBE32(&answer[30], 0);
  BIOPutBE32(&answer[30], uint32_t(crc32(0L, answer.data(), uInt(answer.size()))));
  return answer;
}

class Queue : public MgmtSession {
protected:
  void SetUp() override {
    StartSession(kKey);
    MGSSetRequestHandler(server, [this](const uint8_t *request, int32_t length, Bytes *answer) -> ErrorCode {
      std::lock_guard<std::mutex> hold(lock);
      seen.push_back({Bytes(request, request + length)});
      if (script.empty()) return -99;
      auto step = script.front();
      if (script.size() > 1) script.erase(script.begin());
      return step(seen.back(), answer);
    });
  }
  typedef std::function<ErrorCode(const Seen &, Bytes *)> Step;
  // Answers request after request with the given bytes; the last repeats.
  void Script(std::vector<Bytes> answers) {
    std::lock_guard<std::mutex> hold(lock);
    script.clear();
    for (Bytes &bytes : answers)
      script.push_back([bytes](const Seen &, Bytes *answer) {
        *answer = bytes;
        return bytes.empty() ? -77 : 0;
      });
  }
  std::vector<Seen> Requests() {
    std::lock_guard<std::mutex> hold(lock);
    return seen;
  }
  // A read request with `payload` raw bytes, from the pool (or the heap
  // when larger than the pool's blocks).
  static KSVRequest *NewBlock(const Bytes &payload) {
    KSVReqHeader header;
    KSVFillSimpleHeader(&header, kCMMN, 3, 42);
    KSVRequest *block = KSVNewReq(&header, kOwnerTag);
    if (block == nullptr && payload.size() > 0) return nullptr;
    if (block != nullptr && KSVReqGet32(block, KSV_HDR_CAPACITY) < 226 + payload.size()) {
      KSVDisposeReq(block, 0);
      block = KSVAllocReq(uint32_t(226 + payload.size()), kOwnerTag);
      if (block == nullptr) return nullptr;
      KSVResetReq(block, &header);
    }
    if (!payload.empty()) {
      EXPECT_NE(KSVAppendRAWData2Req(block, payload.data(), int32_t(payload.size())), nullptr);
    }
    return block;
  }
  static Bytes Payload(KSVRequest *block, size_t n) {
    const uint8_t *at = block->header.bytes + 226;
    return Bytes(at, at + n);
  }

  std::mutex lock;
  std::vector<Seen> seen;
  std::vector<Step> script;
};

TEST_F(Queue, MinimalRequestTakesTheAnswerAndKeepsItsOwnBookkeeping) {
  Script({Full(0, 77, {'a', 'b', 'c'})});
  KSVRequest *block = NewBlock({1, 2});
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KSVProcessReq(block), 0);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_ANSWER_VALUE), 77u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_ANSWER_SENT), 229u);
  EXPECT_EQ(Payload(block, 3), Bytes({'a', 'b', 'c'}));
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_CAPACITY), 307200u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_OWNER_TAG), kOwnerTag);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_FLAGS), 0u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_DONE), 1u);
  EXPECT_EQ(KSVClientQueueCount(), 0);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].bytes.size(), 228u);
  const int32_t freeBefore = KSVPoolFreeCount();
  EXPECT_EQ(KSVDestroyReq(block), 0);
  EXPECT_EQ(KSVPoolFreeCount(), freeBefore + 1);
}

// Requests beyond 8192 bytes go as chunks of at most 7966 bytes ahead of
// their first 8192; chunk 1's answer value is carried by every later packet.
TEST_F(Queue, LongRequestsGoAsChunksAheadOfTheirHead) {
  struct Case {
    size_t total;
    std::vector<size_t> chunks;
  };
  const Case cases[] = {{8192, {}}, {8193, {1}}, {8192 + 7966, {7966}}, {8192 + 7966 + 1, {7966, 1}}};
  for (const Case &c : cases) {
    {
      std::lock_guard<std::mutex> hold(lock);
      seen.clear();
    }
    std::vector<Bytes> answers;
    for (size_t k = 1; k <= c.chunks.size(); ++k)
      answers.push_back(Words(0, int32_t(500 + k)));
    answers.push_back(Words(0, 9));
    Script(answers);
    const Bytes payload = RandomBytes(c.total - 226, uint32_t(c.total));
    KSVRequest *block = NewBlock(payload);
    ASSERT_NE(block, nullptr);
    const Bytes whole(block->header.bytes, block->header.bytes + c.total);
    EXPECT_EQ(KSVProcessReq(block), 0) << c.total;
    const std::vector<Seen> sent = Requests();
    ASSERT_EQ(sent.size(), c.chunks.size() + 1) << c.total;
    size_t offset = 8192;
    for (size_t k = 0; k < c.chunks.size(); ++k) {
      const Seen &chunk = sent[k];
      EXPECT_EQ(chunk.action(), 30) << c.total;
      EXPECT_EQ(chunk.value(), k + 1) << c.total;
      EXPECT_EQ(chunk.used(), 226 + c.chunks[k]) << c.total;
      EXPECT_EQ(chunk.bodyWord(), k == 0 ? 0u : 501u) << c.total;
      ASSERT_EQ(chunk.bytes.size(), 226 + c.chunks[k]);
      EXPECT_EQ(Bytes(chunk.bytes.begin() + 226, chunk.bytes.end()),
                Bytes(whole.begin() + long(offset), whole.begin() + long(offset + c.chunks[k])))
          << c.total;
      offset += c.chunks[k];
    }
    const Seen &head = sent.back();
    EXPECT_EQ(head.action(), 3) << c.total;
    EXPECT_EQ(head.bytes.size(), std::min<size_t>(c.total, 8192)) << c.total;
    EXPECT_EQ(head.chunks(), c.chunks.size()) << c.total;
    EXPECT_EQ(head.bodyWord(), c.chunks.empty() ? 0u : 501u) << c.total;
    EXPECT_EQ(Bytes(head.bytes.begin() + 226, head.bytes.end()),
              Bytes(whole.begin() + 226, whole.begin() + long(head.bytes.size())));
    KSVDestroyReq(block);
  }
}

TEST_F(Queue, RefusedChunkEndsTheSplitWithItsCode) {
  Script({Words(-12, 0), Words(0, 0)});
  KSVRequest *block = NewBlock(RandomBytes(9000, 1));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KSVProcessReq(block), -12);
  EXPECT_EQ(Requests().size(), 1u);
  KSVDestroyReq(block);
}

TEST_F(Queue, QueuedAnswerIsPolledOnTheNextPass) {
  Script({Words(4, 900), Full(0, 5, {'o', 'k'})});
  KSVRequest *block = NewBlock({1, 2, 3});
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KSVProcessReq(block), 0);
  const std::vector<Seen> sent = Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].bytes.size(), 226u); // the request's own payload is gone
  EXPECT_EQ(sent[1].action(), 56);
  EXPECT_EQ(sent[1].value(), 900u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_ANSWER_VALUE), 5u);
  EXPECT_EQ(Payload(block, 2), Bytes({'o', 'k'}));
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_FLAGS) & KSV_REQ_FLAG_WAITING, 0u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_OWNER_TAG), kOwnerTag);
  EXPECT_EQ(gHost.Count(KSV_HOST_IDLE, 30), 1);
  KSVDestroyReq(block);
}

TEST_F(Queue, SendAgainResendsTheRequestAsFirstGiven) {
  Script({Full(-7023, 0, RandomBytes(50, 3)), Full(0, 8, {})});
  KSVRequest *block = NewBlock({9, 8, 7});
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KSVProcessReq(block), 0);
  const std::vector<Seen> sent = Requests();
  ASSERT_EQ(sent.size(), 2u);
  Bytes first = sent[0].bytes, second = sent[1].bytes;
  ASSERT_EQ(second.size(), first.size());
  std::fill(first.begin() + 26, first.begin() + 34, 0);
  std::fill(second.begin() + 26, second.begin() + 34, 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(BIOGetLE32(sent[1].bytes.data() + 26), 2u);
  KSVDestroyReq(block);
}

// A packed answer is unpacked into the block; when it cannot be, the block
// says so in its answer code. Either way the block keeps its capacity,
// flags and owner tag, so it goes back where it came from.
TEST_F(Queue, PackedAnswers) {
  const Bytes payload = RandomBytes(600, 7);
  struct Case {
    const char *name;
    Bytes answer;
    bool ok;
  };
  const Case cases[] = {
      {"unpacks", Packed(0, payload), true},
      {"damaged stream", Packed(0, payload, 0, true), false},
      {"claims another length", Packed(0, payload, 5), false},
      {"unpacks to less than a header", PackedBelowAHeader(100), false},
  };
  for (const Case &c : cases) {
    gHost.Reset();
    Script({c.answer});
    KSVRequest *block = NewBlock({});
    ASSERT_NE(block, nullptr);
    const int32_t code = KSVProcessReq(block);
    if (c.ok) {
      EXPECT_EQ(code, 0) << c.name;
      EXPECT_EQ(KSVReqGet32(block, KSV_HDR_ANSWER_SENT), 826u) << c.name;
      EXPECT_EQ(KSVReqGet32(block, KSV_HDR_TARGET), kCMMN) << c.name;
      EXPECT_EQ(Payload(block, 600), payload) << c.name;
    } else {
      EXPECT_LT(code, 0) << c.name;
      EXPECT_EQ(gHost.Count(KSV_HOST_ERROR, code, intptr_t(KSVFourCC('S', 'Q', 'Z', 'E'))), 1) << c.name;
    }
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_CAPACITY), 307200u) << c.name;
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_OWNER_TAG), kOwnerTag) << c.name;
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_FLAGS), 0u) << c.name;
    const int32_t freeBefore = KSVPoolFreeCount();
    KSVDestroyReq(block);
    EXPECT_EQ(KSVPoolFreeCount(), freeBefore + 1) << c.name;
  }
}

// Packed answers as a server sends them, one shorter than a header and one
// of exactly 226 bytes, each after an answer that left other bytes in the
// answer buffer: both unpack into the block, and a record read takes its
// record from them.
TEST_F(Queue, PackedAnswersOfAnyLengthUnpack) {
  struct Case {
    const char *name;
    Bytes answer;
    Bytes record;
  };
  const Case cases[] = {
      {"109 bytes", packed_answers::SmallAnswer(), packed_answers::SmallRecord()},
      {"226 bytes", packed_answers::WholeAnswer(), packed_answers::WholeRecord()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gHost.Reset();
    Script({Full(0, 1, RandomBytes(2000, 5)), c.answer, c.answer});
    KSVRequest *earlier = NewBlock({});
    ASSERT_NE(earlier, nullptr);
    EXPECT_EQ(KSVProcessReq(earlier), 0);
    KSVDestroyReq(earlier);

    KSVRequest *block = NewBlock({});
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(KSVProcessReq(block), 0);
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_ANSWER_VALUE), 4242u);
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_ANSWER_SENT), 3226u);
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_TARGET), kCMMN);
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_ENTRY_LENGTH), 3000u);
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_CAPACITY), 307200u);
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_OWNER_TAG), kOwnerTag);
    EXPECT_TRUE(Payload(block, 3000) == c.record);
    KSVDestroyReq(block);

    Bytes record(3000, 0);
    EXPECT_EQ(KSVGetRecordFromRecID(kCMMN, 1, record.data(), 3000), 0);
    EXPECT_TRUE(record == c.record);
    EXPECT_EQ(gHost.Count(KSV_HOST_ERROR, KSV_ERR_ANSWER_CRC), 0);
    EXPECT_EQ(gHost.Count(KSV_HOST_ERROR, NV3_ERR_XNT_WRONG_LENGTH), 0);
  }
}

TEST_F(Queue, LeftoverPacketsAreFetchedAndAppended) {
  const Bytes a = RandomBytes(100, 1), b = RandomBytes(7966, 2), c = RandomBytes(3, 3);
  Script({Full(1, 0, a), Full(1, 0, b), Full(0, 0, c)});
  KSVRequest *block = NewBlock({});
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KSVProcessReq(block), 0);
  const std::vector<Seen> sent = Requests();
  ASSERT_EQ(sent.size(), 3u);
  for (size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(sent[k].action(), 29);
    EXPECT_EQ(sent[k].bodyWord(), k);
    EXPECT_EQ(sent[k].bytes.size(), 226u);
  }
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_ANSWER_SENT), 226u + 100 + 7966 + 3);
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  EXPECT_EQ(Payload(block, all.size()), all);
  KSVDestroyReq(block);
}

// A failure among the leftover packets is the block's answer code, never
// the 1 of "more to come" nor a 0.
TEST_F(Queue, FailedLeftoverFetchLeavesItsCode) {
  Script({Full(1, 0, {1}), Bytes()}); // the second answer is a script error: one word
  KSVRequest *block = NewBlock({});
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KSVProcessReq(block), kXNet6);
  KSVDestroyReq(block);
}

TEST_F(Queue, LeftoversBeyondTheCapacityAreRefused) {
  XNETDisconnect(nullptr);
  KSVEnd();
  Bytes conf(KSV_CONF_SIZE, 0);
  KSVClientGetConfPGM(conf.data(), KSV_CONF_SIZE);
  const Bytes saved = conf;
  BIOPutLE32(&conf[18], 30720);
  KSVClientSetConfPGM(conf.data(), KSV_CONF_SIZE);
  ASSERT_EQ(KSVStart(2, 0, 2), 0);
  KSVClientSetConfPGM(const_cast<uint8_t *>(saved.data()), KSV_CONF_SIZE);
  Login();
  Script({Full(1, 0, RandomBytes(7966, 1))}); // "more" for ever, 7966 bytes each
  KSVRequest *block = NewBlock({});
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KSVProcessReq(block), -7003);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_ANSWER_SENT), 226u + 3 * 7966);
  KSVDestroyReq(block);
}

TEST_F(Queue, NetworkFailureIsTheBlocksAnswerCode) {
  Script({Bytes()});
  KSVRequest *block = NewBlock({});
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KSVProcessReq(block), kXNet6);
  EXPECT_EQ(int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_CODE)), kXNet6);
  EXPECT_EQ(gHost.Count(KSV_HOST_ERROR, kXNet6, intptr_t(KSVFourCC('N', 'T', 'R', 'Q'))), 1);
  KSVDestroyReq(block);
}

// A server that goes away is told to the host as an ended wait, and the
// block carries the code.
TEST_F(Queue, ServerGoneEndsTheWait) {
  MGSStop(server);
  server = nullptr;
  KSVRequest *block = NewBlock({});
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KSVProcessReq(block), NV3_ERR_NL_RESET);
  EXPECT_EQ(int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_CODE)), NV3_ERR_NL_RESET);
  EXPECT_EQ(gHost.Count(KSV_HOST_WAIT_ENDED, NV3_ERR_NL_RESET), 1);
  EXPECT_EQ(KSVTransportIsBroken(), 1);
  KSVDestroyReq(block);
}

// --- Without a server: what the pump does when it may not run.

std::function<int32_t(const void *, int32_t, void *, int32_t)> gHandler;
int32_t Handler(const void *packet, int32_t length, void *answer, int32_t capacity) {
  return gHandler(packet, length, answer, capacity);
}

class QueueAlone : public ::testing::Test {
protected:
  void SetUp() override {
    gHost.Reset();
    ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
    KSVInit(RecordingHost);
  }
  // A new read request block on 'CMMN' (null when none can be had).
  static KSVRequest *NewRead() {
    KSVReqHeader header;
    KSVFillSimpleHeader(&header, kCMMN, 3, 0);
    return KSVInitNewReq(&header);
  }
  // Lays an answer of transport words into the handler's area.
  static void PutWords(void *answer, int32_t code, int32_t value) {
    const Bytes words = Words(code, value);
    std::memcpy(answer, words.data(), words.size());
  }
  void TearDown() override {
    PLClockUseReal();
    gHandler = nullptr;
    KSVClientSetProtocol(0, nullptr, nullptr);
    KSVEnd();
    KSVExtCloseServices();
    KSVInit(nullptr);
    KSVReqSetHeaderSource(nullptr);
    KSVReqSetReporters(nullptr, nullptr);
  }
};

TEST_F(QueueAlone, IdleBeforeOpenLeavesTheQueueAlone) {
  uint8_t storage[226] = {};
  KSVRequest *block = reinterpret_cast<KSVRequest *>(storage);
  KSVFillSimpleHeader(&block->header, 0, 3, 0);
  KSVClientQueueInit();
  EXPECT_EQ(KSVAsyncReq(block), 0);
  EXPECT_EQ(KSVClientIdle(), 0);
  EXPECT_EQ(KSVClientQueueCount(), 1);
  KSVClientQueueInit();
}

// A pump pass gives its elapsed time in ticks of 1/60 s, whatever unit its
// stopwatch counts in: a pass during which a second goes by gives 60.
TEST_F(QueueAlone, IdleGivesThePassesTicks) {
  ASSERT_EQ(KSVStart(2, 0, 0x82), 0);
  KSVClientSetProtocol(1, nullptr, Handler);
  PLClockSetCounter(0, 1000000);
  for (uint64_t micros : {uint64_t(1000000), uint64_t(2500000), uint64_t(10000)}) {
    gHandler = [micros](const void *, int32_t, void *answer, int32_t) {
      PLClockAdvanceCounter(micros);
      PutWords(answer, 0, 0);
      return 0;
    };
    KSVRequest *block = NewRead();
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(KSVAsyncReq(block), 0);
    EXPECT_EQ(KSVClientIdle(), int32_t(micros * 60 / 1000000)) << micros;
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_DONE), 1u);
    KSVDestroyReq(block);
  }
}

// A request made while a packet is in flight can never be pumped: after 60
// passes it is abandoned with -7060, and it is off the queue, so giving it
// back is safe and the queue holds no freed block.
TEST_F(QueueAlone, AbandonedRequestLeavesTheQueue) {
  ASSERT_EQ(KSVStart(2, 0, 0x82), 0);
  KSVClientSetProtocol(1, nullptr, Handler);
  int32_t innerCode = 0;
  int32_t queuedAfter = -1;
  gHandler = [&](const void *, int32_t, void *answer, int32_t) {
    KSVRequest *inner = NewRead();
    innerCode = KSVProcessReq(inner);
    queuedAfter = KSVClientQueueCount();
    KSVDestroyReq(inner);
    PutWords(answer, 0, 0);
    return 0;
  };
  KSVRequest *block = NewRead();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KSVProcessReq(block), 0);
  EXPECT_EQ(innerCode, -7060);
  EXPECT_EQ(queuedAfter, 0);
  EXPECT_EQ(gHost.Count(KSV_HOST_IDLE, 30), 59);
  EXPECT_EQ(KSVClientQueueCount(), 0);
  KSVDestroyReq(block);
}

// A used length that an earlier answer left beyond the block is never sent.
TEST_F(QueueAlone, UsedLengthOutsideTheBlockIsNotSent) {
  ASSERT_EQ(KSVStart(2, 0, 0x82), 0);
  KSVClientSetProtocol(1, nullptr, Handler);
  int32_t calls = 0;
  gHandler = [&](const void *, int32_t, void *, int32_t) { return ++calls, 0; };
  KSVRequest *block = NewRead();
  ASSERT_NE(block, nullptr);
  for (uint32_t used : {225u, 307201u, 0xFFFFFFFFu}) {
    KSVReqPut32(block, KSV_HDR_USED_LENGTH, used);
    EXPECT_EQ(KSVProcessReq(block), NV3_ERR_GEN_BAD_SIZE) << used;
  }
  EXPECT_EQ(calls, 0);
  KSVDestroyReq(block);
}

// A server that keeps answering "queued": a block that becomes done in the
// 60th pass keeps its answer; one still waiting after it is abandoned with
// -7060 and taken off the queue although it sat there as a waiting block.
TEST_F(QueueAlone, SixtyPassesAndNoMore) {
  ASSERT_EQ(KSVStart(2, 0, 0x82), 0);
  KSVClientSetProtocol(1, nullptr, Handler);
  struct Case {
    int32_t queuedAnswers;
    int32_t code;
  };
  for (const Case &c : {Case{59, 6}, Case{60, -7060}}) {
    int32_t calls = 0;
    gHandler = [&](const void *, int32_t, void *answer, int32_t) {
      ++calls;
      if (calls <= c.queuedAnswers) {
        PutWords(answer, 4, 100 + calls);
      } else {
        PutWords(answer, 6, 0);
      }
      return 0;
    };
    KSVRequest *block = NewRead();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(KSVProcessReq(block), c.code) << c.queuedAnswers;
    EXPECT_EQ(calls, 60) << c.queuedAnswers;
    EXPECT_EQ(KSVClientQueueCount(), 0) << c.queuedAnswers;
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_FLAGS) & KSV_REQ_FLAG_WAITING, 0u) << c.queuedAnswers;
    const int32_t freeBefore = KSVPoolFreeCount();
    KSVDestroyReq(block);
    EXPECT_EQ(KSVPoolFreeCount(), freeBefore + 1);
    EXPECT_EQ(KSVClientIdle(), 0); // nothing left to pump
  }
}

} // namespace
