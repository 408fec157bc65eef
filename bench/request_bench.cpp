// Round trips of requests through the client library to a server on
// loopback, each beside a plain POSIX ping-pong of the same sizes over a
// loopback TCP pair, the floor under the whole library (BenchRawPingPong of
// loopback_server.h); "ratio" is the request's time over the ping-pong's.
//
// BM_ReadByIdBesidePingPong: the minimal request, a read by record id
// (KSVGetRecordFromRecID: 240 bytes out with the frame, 278 back: a
// 226-byte header and a 38-byte record), through the whole client path
// (header, pool, queue and pump, transport, XNet framing, the session) to
// the XNet server side with a callback that sends an answer kept ready, with
// the cipher off and on.
//
// BM_ProcessReqBesidePingPong: a 226-byte header and a 38-byte answer
// through KSVProcessReq to the stand-in server's echo handler, cipher off and
// on, beside a ping-pong of the payloads' sizes.
//
// An answer of 300 KB (the pool block's size) comes back as a packed first
// packet and unpacked further packets, or unpacked throughout, through the
// stand-in server's scripted handler with the cipher on. One measured call
// is one request and its whole answer, the server's packing included.
// Beside it, in turns: packing and unpacking the same bytes in memory, so
// the ratio tells what the exchange costs beyond the packing itself.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "bench/loopback_server.h"
#include "client/network/packed_block.h"
#include "client/network/xnet_server.h"
#include "hosttest/mgmt_requests.h"

namespace {

constexpr int32_t kFrameHeader = 14;
constexpr int32_t kRecordSize = 38;
constexpr int32_t kReadAnswer = 226 + kRecordSize;
constexpr uint32_t kTarget = 0x434D4D4E; // 'CMMN'

// The answer to a read by record id as a server sends it: header numbers
// big-endian, a 38-byte record behind it, the CRC over the whole.
std::vector<uint8_t> ReadAnswer() {
  std::vector<uint8_t> answer(kReadAnswer, 0);
  uint8_t *at = answer.data();
  BIOPutBE32(at + 14, 1);
  BIOPutBE32(at + 18, kReadAnswer);
  BIOPutBE32(at + 22, kReadAnswer);
  BIOPutBE32(at + 50, kTarget);
  BIOPutBE16(at + 60, 3);
  BIOPutBE32(at + 66, 1);
  BIOPutBE16(at + 112, 8);
  BIOPutBE32(at + 118, kReadAnswer);
  BIOPutBE16(at + 224, 32);
  for (int32_t i = 0; i < kRecordSize; ++i)
    at[226 + i] = uint8_t('A' + i % 26);
  BIOPutBE32(at + 30, uint32_t(crc32(0L, at, kReadAnswer)));
  return answer;
}

// The XNet server side with nothing behind it but the ready answer: what
// the client path costs, with no server work of the stand-in's on top.
class ReadServer {
public:
  explicit ReadServer(const char *key) {
    if (XNETServerInit(&context_, nullptr, 0) != 0 || XNETSetKey(&context_, key, key != nullptr ? -2 : 0) != 0) return;
    context_.owner = this;
    for (int32_t attempt = 0; attempt < 200 && base_ == 0; ++attempt) {
      const auto base = uint16_t(24000 + (getpid() % 1000 * 29 + attempt * 3) % 30000);
      if (XNETServerOpen(&context_, base, "BenchQuery", "BenchHere", 0, 0, 1) == 0 &&
          XNETServerStart(&context_, Callback) == 0) {
        base_ = base;
      } else {
        XNETServerClose(&context_);
      }
    }
  }
  ~ReadServer() {
    if (base_ != 0) {
      XNETServerStop(&context_);
      XNETServerClose(&context_);
    }
    XNETServerTerm(&context_);
  }
  ReadServer(const ReadServer &) = delete;
  ReadServer &operator=(const ReadServer &) = delete;
  // The base port, 0 when the server did not start.
  uint16_t base() const { return base_; }

private:
  static int32_t Callback(int32_t code, XNetContext *context, void *data, intptr_t) {
    if (code != XNET_CB_REQUEST) return 0;
    const auto *server = static_cast<ReadServer *>(context->owner);
    auto *record = static_cast<XNetRequestRecord *>(data);
    std::memcpy(record->answer, server->answer_.data(), server->answer_.size());
    record->answerLength = int32_t(server->answer_.size());
    return XNETAnswerEx(context, record) < 0 ? -1 : 0;
  }

  XNetContext context_ = {};
  std::vector<uint8_t> answer_ = ReadAnswer();
  uint16_t base_ = 0;
};

void BM_ReadByIdBesidePingPong(benchmark::State &state) {
  const char *key = state.range(0) != 0 ? kBenchKey : nullptr;
  ReadServer server(key);
  if (server.base() == 0) return state.SkipWithError("no server");
  BenchClient client(server.base(), key);
  BenchRawPingPong floor(kFrameHeader + 226, kFrameHeader + kReadAnswer);
  if (!client.ready() || !floor.ready()) return state.SkipWithError("no session");
  uint8_t record[kRecordSize];
  BenchRatioChecked(
      state, [&record] { return KSVGetRecordFromRecID(kTarget, 1, record, kRecordSize) == 0; },
      [&floor] { return floor.RoundTrip(); });
}
BENCHMARK(BM_ReadByIdBesidePingPong)->ArgName("cipher")->Arg(0)->Arg(1)->UseRealTime();

void BM_ProcessReqBesidePingPong(benchmark::State &state) {
  const bool cipher = state.range(0) != 0;
  MGSOptions options;
  options.key = cipher ? kBenchKey : nullptr;
  MGSServer *server = nullptr;
  if (MGSStart(options, &server) != 0) return state.SkipWithError("no server");
  MGSSetRequestHandler(server, BenchEchoHandler(nullptr));
  {
    BenchClient client(MGSBasePort(server), options.key);
    BenchRawPingPong floor(226, 38);
    if (!client.ready() || !floor.ready()) {
      state.SkipWithError("no session");
    } else {
      BenchRatioChecked(state, BenchEcho, [&floor] { return floor.RoundTrip(); });
    }
  }
  MGSStop(server);
}
BENCHMARK(BM_ProcessReqBesidePingPong)->ArgName("cipher")->Arg(0)->Arg(1)->UseRealTime();

constexpr size_t kLargeAnswer = 307200;

// Text-like bytes that pack to about a fifth.
std::vector<uint8_t> LargePayload() {
  static const char *const kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ", "theta "};
  std::vector<uint8_t> bytes;
  uint32_t state = 12345;
  while (bytes.size() < kLargeAnswer - 226) {
    state = state * 1103515245u + 12345u;
    const char *word = kWords[(state >> 16) % 8];
    bytes.insert(bytes.end(), word, word + std::strlen(word));
  }
  bytes.resize(kLargeAnswer - 226);
  return bytes;
}

// Packs and unpacks the bytes in memory: true when they come back whole.
bool PackUnpack(const std::vector<uint8_t> &payload) {
  void *packed = nullptr, *unpacked = nullptr;
  int32_t packedLength = 0, unpackedLength = 0;
  const bool whole = ZPPack(payload.data(), int32_t(payload.size()), &packed, &packedLength) == 0 &&
                     ZPUnpack(packed, packedLength, int32_t(payload.size()), &unpacked, &unpackedLength) == 0 &&
                     unpackedLength == int32_t(payload.size());
  benchmark::DoNotOptimize(unpacked);
  ZPFree(packed);
  ZPFree(unpacked);
  return whole;
}

void BM_LargeAnswer300KBesidePacking(benchmark::State &state) {
  const bool packed = state.range(0) != 0;
  MGSOptions options;
  options.key = kBenchKey;
  MGSServer *server = nullptr;
  MGRScript *script = nullptr;
  if (MGSStart(options, &server) != 0 || MGRAttach(server, &script) != 0) {
    if (server != nullptr) MGSStop(server);
    return state.SkipWithError("no server");
  }
  MGRAnswer answer;
  answer.kind = packed ? MGR_PACKED : MGR_PLAIN;
  answer.payload = LargePayload();
  {
    BenchClient client(MGSBasePort(server), kBenchKey);
    KSVReqHeader header;
    KSVFillSimpleHeader(&header, 0x434D4D4E, 3, 1);
    auto request = [&] {
      MGRPush(script, answer);
      KSVRequest *block = KSVInitNewReq(&header);
      const int32_t code = KSVProcessReq(block);
      const bool whole = KSVReqGet32(block, KSV_HDR_ANSWER_SENT) == kLargeAnswer;
      KSVDestroyReq(block);
      return code == 0 && whole;
    };
    if (!client.ready()) {
      state.SkipWithError("no session");
    } else {
      BenchRatioChecked(state, request, [&answer] { return PackUnpack(answer.payload); });
    }
  }
  MGRDetach(server, script);
  MGSStop(server);
}
BENCHMARK(BM_LargeAnswer300KBesidePacking)->ArgName("packed")->Arg(1)->Arg(0)->UseRealTime();

} // namespace
