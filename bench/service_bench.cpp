// Service operations to the stand-in server on loopback, cipher on, each
// measured call one operation: the client number (a service request whose
// answer carries no raw part), the statistics of 50 clients (7900 bytes in
// one answer packet), a log of 30,000 bytes read in pages of 7000 (one call
// is the whole log, five requests), and a CL query whose 7000-byte answer
// is appended to a grow buffer.
//
// Beside each, in turns over the same session: the echo floor, the minimal
// request round trip answered at once by the server's handler. "ratio" is
// the time of one operation over that of one echo, so what taking the
// answer apart costs beyond the exchange shows as the ratio above the
// client number's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/loopback_server.h"
#include "client/api/service.h"
#include "hosttest/mgmt_service.h"
#include "toolkit/foundation/growbuffer.h"

namespace {

// Runs `call` beside the echo floor against a server whose requests other
// than the echo go to the service answerer over `scripted`.
template <class Call> void BesideEcho(benchmark::State &state, MGVState *scripted, Call call) {
  MGSOptions options;
  options.key = kBenchKey;
  MGSServer *server = nullptr;
  if (MGSStart(options, &server) != 0) return state.SkipWithError("no server");
  MGSSetRequestHandler(server, BenchEchoHandler([server, scripted](const uint8_t *request, int32_t length,
                                                                   std::vector<uint8_t> *answer) -> ErrorCode {
                         if (MGSAnswerLoginRequest(server, request, length, answer) == 0) return 0;
                         const ErrorCode served = MGVAnswer(scripted, request, length, answer);
                         return served == MG_NOT_MINE ? MGV_BAD_REQUEST : served;
                       }));
  {
    BenchClient client(MGSBasePort(server), kBenchKey);
    if (!client.ready()) {
      state.SkipWithError("no session");
    } else {
      BenchRatioChecked(state, call, BenchEcho);
    }
  }
  MGSStop(server);
}

void BM_ClientNumBesideEcho(benchmark::State &state) {
  MGVState server;
  server.clientNumber = 7;
  BesideEcho(state, &server, [&server] {
    const bool done = KSVClientNum() == 7;
    std::lock_guard<std::mutex> hold(server.lock);
    server.requests.clear();
    return done;
  });
}
BENCHMARK(BM_ClientNumBesideEcho)->UseRealTime();

void BM_ClientStats50BesideEcho(benchmark::State &state) {
  MGVState server;
  for (int i = 0; i < 50; ++i)
    server.clientStats.emplace_back(158, uint8_t(i));
  std::vector<uint8_t> buffer(50 * 158);
  BesideEcho(state, &server, [&server, &buffer] {
    const bool done = KSVGetClientStats(buffer.data(), int32_t(buffer.size())) == 50;
    std::lock_guard<std::mutex> hold(server.lock);
    server.requests.clear();
    return done;
  });
}
BENCHMARK(BM_ClientStats50BesideEcho)->UseRealTime();

void BM_LogPages30KBesideEcho(benchmark::State &state) {
  MGVState server;
  server.log = std::string(30000, 'r');
  std::vector<char> page(7001);
  BesideEcho(state, &server, [&server, &page] {
    int32_t first = 0, length = 1;
    while (length > 0)
      if (KSVGetLog(page.data(), int32_t(page.size()), 7000, &first, &length) != 0) return false;
    std::lock_guard<std::mutex> hold(server.lock);
    server.requests.clear();
    return first == 30000;
  });
}
BENCHMARK(BM_LogPages30KBesideEcho)->UseRealTime();

void BM_CLQuery7KBesideEcho(benchmark::State &state) {
  MGVState server;
  server.jobAnswer.assign(7000, 'q');
  BesideEcho(state, &server, [&server] {
    GrowBuffer buffer;
    BUFInitDefault(&buffer);
    const int32_t result = KSVCLQuery("SELECT *", &buffer, 0);
    const int32_t length = BUFGetLength(&buffer);
    BUFDispose(&buffer);
    std::lock_guard<std::mutex> hold(server.lock);
    server.jobs.clear();
    server.requests.clear();
    return result >= 0 && length == 7000;
  });
}
BENCHMARK(BM_CLQuery7KBesideEcho)->UseRealTime();

} // namespace
