// Round trips of a minimal request (a 226-byte header, a 38-byte answer)
// through KSVProcessReq to the stand-in server on loopback: queue, pump,
// transport, XNet framing and the session, with the cipher off and on. One
// iteration is one request. The floor to compare with is the 14-byte
// ping-pong of network_bench.
//
// An answer of 300 KB (the pool block's size) comes back as a packed first
// packet and unpacked further packets, or unpacked throughout, through the
// stand-in server's scripted handler with the cipher on. One iteration is
// one request and its whole answer, the server's packing included. The
// reference beside it is packing and unpacking the same bytes in memory
// (BM_PackUnpack300K): what the exchange costs beyond the network.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "client/api/lifecycle.h"
#include "client/api/queue.h"
#include "client/api/transport.h"
#include "client/network/packed_block.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_wire.h"
#include "hosttest/mgmt_requests.h"
#include "hosttest/mgmt_server.h"
#include "platform/byte_io.h"

namespace {

constexpr const char *kKey = "bench-key-0123456789";

// The 38-byte answer "done, value 1": transport words big-endian, then the CRC.
std::vector<uint8_t> MinimalAnswer() {
  std::vector<uint8_t> answer(38, 0);
  BIOPutBE32(&answer[14], 1);
  BIOPutBE32(&answer[30], uint32_t(crc32(0L, answer.data(), 38)));
  return answer;
}

void BM_ProcessReqRoundTrip(benchmark::State &state) {
  const bool cipher = state.range(0) != 0;
  MGSOptions options;
  options.key = cipher ? kKey : nullptr;
  MGSServer *server = nullptr;
  if (MGSStart(options, &server) != 0) {
    state.SkipWithError("no server");
    return;
  }
  const std::vector<uint8_t> answer = MinimalAnswer();
  MGSSetRequestHandler(server, [&answer](const uint8_t *, int32_t, std::vector<uint8_t> *out) -> ErrorCode {
    *out = answer;
    return 0;
  });
  KSVExtOpenServices(0);
  KSVInit(nullptr);
  KSVServerEntry entry = {};
  entry.address = 0x7F000001;
  entry.port = uint16_t(MGSBasePort(server) + 1);
  bool ready = KSVStart(2, 0, 2) == 0 && XNETSelectServer(nullptr, &entry) == 0 &&
               (!cipher || XNETSetKey(nullptr, kKey, -2) == 0) && XNETConnect(nullptr) == 0 &&
               XNETOpenSession(nullptr, XNET_PROTOCOL_VERSION, 1, 2, 3, "pc", nullptr) >= 0 &&
               XNETLogin(nullptr, "u", "p") == 0;
  KSVTransportNewSession();
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, 0x434D4D4E, 3, 1);
  for (auto _ : state) {
    if (!ready) {
      state.SkipWithError("no session");
      break;
    }
    KSVRequest *block = KSVInitNewReq(&header);
    const int32_t code = KSVProcessReq(block);
    KSVDestroyReq(block);
    if (code != 0) {
      state.SkipWithError("request failed");
      break;
    }
  }
  XNETDisconnect(nullptr);
  KSVEnd();
  KSVExtCloseServices();
  MGSStop(server);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessReqRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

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

void BM_LargeAnswer300K(benchmark::State &state) {
  const bool packed = state.range(0) != 0;
  MGSOptions options;
  options.key = kKey;
  MGSServer *server = nullptr;
  MGRScript *script = nullptr;
  if (MGSStart(options, &server) != 0 || MGRAttach(server, &script) != 0) {
    state.SkipWithError("no server");
    if (server != nullptr) MGSStop(server);
    return;
  }
  MGRAnswer answer;
  answer.kind = packed ? MGR_PACKED : MGR_PLAIN;
  answer.payload = LargePayload();
  KSVExtOpenServices(0);
  KSVInit(nullptr);
  KSVServerEntry entry = {};
  entry.address = 0x7F000001;
  entry.port = uint16_t(MGSBasePort(server) + 1);
  bool ready = KSVStart(2, 0, 2) == 0 && XNETSelectServer(nullptr, &entry) == 0 && XNETSetKey(nullptr, kKey, -2) == 0 &&
               XNETConnect(nullptr) == 0 &&
               XNETOpenSession(nullptr, XNET_PROTOCOL_VERSION, 1, 2, 3, "pc", nullptr) >= 0 &&
               XNETLogin(nullptr, "u", "p") == 0;
  KSVTransportNewSession();
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, 0x434D4D4E, 3, 1);
  for (auto _ : state) {
    if (!ready) {
      state.SkipWithError("no session");
      break;
    }
    MGRPush(script, answer);
    KSVRequest *block = KSVInitNewReq(&header);
    const int32_t code = KSVProcessReq(block);
    const bool whole = KSVReqGet32(block, KSV_HDR_ANSWER_SENT) == kLargeAnswer;
    KSVDestroyReq(block);
    if (code != 0 || !whole) {
      state.SkipWithError("request failed");
      break;
    }
  }
  XNETDisconnect(nullptr);
  KSVEnd();
  KSVExtCloseServices();
  MGRDetach(server, script);
  MGSStop(server);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLargeAnswer));
}
BENCHMARK(BM_LargeAnswer300K)->Arg(1)->Arg(0)->UseRealTime();

void BM_PackUnpack300K(benchmark::State &state) {
  const std::vector<uint8_t> payload = LargePayload();
  for (auto _ : state) {
    void *packed = nullptr, *unpacked = nullptr;
    int32_t packedLength = 0, unpackedLength = 0;
    ZPPack(payload.data(), int32_t(payload.size()), &packed, &packedLength);
    ZPUnpack(packed, packedLength, int32_t(payload.size()), &unpacked, &unpackedLength);
    benchmark::DoNotOptimize(unpacked);
    ZPFree(packed);
    ZPFree(unpacked);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLargeAnswer));
}
BENCHMARK(BM_PackUnpack300K);

} // namespace
