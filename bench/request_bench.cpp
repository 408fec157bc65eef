// Round trips of a minimal request (a 226-byte header, a 38-byte answer)
// through KSVProcessReq to the stand-in server on loopback: queue, pump,
// transport, XNet framing and the session, with the cipher off and on. One
// measured call is one request. Beside it, in turns: a plain POSIX
// ping-pong of the same sizes over a loopback TCP pair, the floor under
// the whole library. "ratio" is the request's time over the ping-pong's.
//
// An answer of 300 KB (the pool block's size) comes back as a packed first
// packet and unpacked further packets, or unpacked throughout, through the
// stand-in server's scripted handler with the cipher on. One measured call
// is one request and its whole answer, the server's packing included.
// Beside it, in turns: packing and unpacking the same bytes in memory, so
// the ratio tells what the exchange costs beyond the packing itself.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/loopback_server.h"
#include "client/network/packed_block.h"
#include "hosttest/mgmt_requests.h"

namespace {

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
