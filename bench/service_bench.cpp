// Service operations to the stand-in server on loopback, cipher on, each
// iteration one call: the statistics of 50 clients (7900 bytes in one
// answer packet), a log of 30,000 bytes read in pages of 7000 (one
// iteration is the whole log, five requests), and a CL query whose 7000-byte
// answer is appended to a grow buffer. The reference beside them is
// BM_ClientNum, the client number: a service request whose answer carries
// no raw part, so the difference is what taking the answer apart costs
// beyond the exchange itself.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "client/api/lifecycle.h"
#include "client/api/service.h"
#include "client/api/transport.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_wire.h"
#include "hosttest/mgmt_server.h"
#include "hosttest/mgmt_service.h"
#include "toolkit/foundation/growbuffer.h"

namespace {

constexpr const char *kKey = "bench-key-0123456789";

// A logged-in client and the stand-in server with the service answerer.
class Session {
public:
  explicit Session(MGVState *state) {
    MGSOptions options;
    options.key = kKey;
    if (MGSStart(options, &server_) != 0) return;
    MGSSetRequestHandler(
        server_, [this, state](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) -> ErrorCode {
          if (MGSAnswerLoginRequest(server_, request, length, answer) == 0) return 0;
          const ErrorCode served = MGVAnswer(state, request, length, answer);
          return served == MGV_NOT_MINE ? MGV_BAD_REQUEST : served;
        });
    KSVExtOpenServices(0);
    KSVInit(nullptr);
    KSVServerEntry entry = {};
    entry.address = 0x7F000001;
    entry.port = uint16_t(MGSBasePort(server_) + 1);
    ready_ = KSVStart(2, 0, 2) == 0 && XNETSelectServer(nullptr, &entry) == 0 && XNETSetKey(nullptr, kKey, -2) == 0 &&
             XNETConnect(nullptr) == 0 &&
             XNETOpenSession(nullptr, XNET_PROTOCOL_VERSION, 1, 2, 3, "pc", nullptr) >= 0 &&
             XNETLogin(nullptr, "u", "p") == 0;
    KSVTransportNewSession();
  }
  ~Session() {
    if (server_ == nullptr) return;
    XNETDisconnect(nullptr);
    KSVEnd();
    KSVExtCloseServices();
    MGSStop(server_);
  }
  bool ready() const { return ready_; }

private:
  MGSServer *server_ = nullptr;
  bool ready_ = false;
};

void BM_ClientNum(benchmark::State &state) {
  MGVState server;
  server.clientNumber = 7;
  Session session(&server);
  for (auto _ : state) {
    if (!session.ready() || KSVClientNum() != 7) {
      state.SkipWithError("request failed");
      break;
    }
    server.requests.clear();
  }
}
BENCHMARK(BM_ClientNum)->UseRealTime();

void BM_ClientStats50(benchmark::State &state) {
  MGVState server;
  for (int i = 0; i < 50; ++i)
    server.clientStats.emplace_back(158, uint8_t(i));
  Session session(&server);
  std::vector<uint8_t> buffer(50 * 158);
  for (auto _ : state) {
    if (!session.ready() || KSVGetClientStats(buffer.data(), int32_t(buffer.size())) != 50) {
      state.SkipWithError("request failed");
      break;
    }
    server.requests.clear();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 50 * 158);
}
BENCHMARK(BM_ClientStats50)->UseRealTime();

void BM_LogPages30K(benchmark::State &state) {
  MGVState server;
  server.log = std::string(30000, 'r');
  Session session(&server);
  std::vector<char> page(7001);
  for (auto _ : state) {
    int32_t first = 0, length = 1;
    while (length > 0) {
      if (!session.ready() || KSVGetLog(page.data(), int32_t(page.size()), 7000, &first, &length) != 0) {
        state.SkipWithError("request failed");
        return;
      }
    }
    server.requests.clear();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 30000);
}
BENCHMARK(BM_LogPages30K)->UseRealTime();

void BM_CLQuery7K(benchmark::State &state) {
  MGVState server;
  server.jobAnswer.assign(7000, 'q');
  Session session(&server);
  for (auto _ : state) {
    GrowBuffer buffer;
    BUFInitDefault(&buffer);
    const int32_t result = session.ready() ? KSVCLQuery("SELECT *", &buffer, 0) : -1;
    const int32_t length = BUFGetLength(&buffer);
    BUFDispose(&buffer);
    if (result < 0 || length != 7000) {
      state.SkipWithError("request failed");
      break;
    }
    server.jobs.clear();
    server.requests.clear();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 7000);
}
BENCHMARK(BM_CLQuery7K)->UseRealTime();

} // namespace
