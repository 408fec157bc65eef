// Round trips of a minimal request (a 226-byte header, a 38-byte answer)
// through KSVProcessReq to the stand-in server on loopback: queue, pump,
// transport, XNet framing and the session, with the cipher off and on. One
// iteration is one request. The floor to compare with is the 14-byte
// ping-pong of network_bench.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "client/api/lifecycle.h"
#include "client/api/queue.h"
#include "client/api/transport.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_wire.h"
#include "hosttest/mgmt_server.h"
#include "toolkit/foundation/byte_io.h"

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

} // namespace
