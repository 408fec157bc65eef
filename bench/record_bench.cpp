// Command 6 (read a record by key) as the host runs it: through the
// stand-in host, the plug-in's code, the client library and an enciphered
// session to the stand-in server's record store on loopback, whose key
// index finds the record. One measured call is one command.
//
// Beside it, in turns, one of two references: the echo floor (the minimal
// request round trip through the same library and session, answered at
// once by the server's handler), so the ratio is what the host, the
// plug-in and the store add to one request; or a plain POSIX ping-pong of
// the command's request and answer sizes on the wire over a loopback TCP
// pair, the floor under everything.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/loopback_server.h"
#include "client/api/login.h"
#include "hosttest/host.h"
#include "hosttest/mgmt_records.h"
#include "hosttest/mgmt_router.h"
#include "plugin/connection.h"
#include "plugin/dispatcher.h"

namespace {

// Command 6's request and answer as they travel: the frame header, then a
// request header with the 8-byte key, and an answer header with the
// 38-byte record.
constexpr int32_t kRequestSize = 14 + 226 + 8;
constexpr int32_t kAnswerSize = 14 + 226 + 38;

// The stand-in server's record store with the sample records behind the
// echo handler, and the plug-in logged in to it through the stand-in host
// (command 1, then command 4 with the server's address). Logged out and
// stopped when it goes.
class HostSession {
public:
  HostSession() {
    char key[KSV_SESSION_KEY_ROOM];
    KSVSessionKeyText(0, key, sizeof key);
    MGSOptions options;
    options.key = key;
    router_ = MGRouterNew();
    if (router_ == nullptr || MGSStart(options, &server_) != 0 || MGDStoreNew(&store_) != 0 ||
        MGDAddSamples(store_) != 0)
      return;
    MGRouterAdd(router_, MGLoginAnswerer(server_));
    MGRouterAdd(router_, MGDAnswerer(store_));
    MGRouter *router = router_;
    MGSSetRequestHandler(
        server_, BenchEchoHandler([router](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
          return MGRouterAnswer(router, request, length, answer);
        }));
    KSVClientGetConfPGM(saved_, sizeof saved_);
    uint8_t conf[KSV_CONF_SIZE];
    std::memcpy(conf, saved_, sizeof conf);
    BIOPutLE16(conf + KSV_CONF_FLAGS, 0);
    KSVClientSetConfPGM(conf, sizeof conf);
    HTUseEntry(&FourDPack);
    HTInit(HOST_SEL_INIT, nullptr);
    HTCommand init;
    HTAddLong(login_, 0);
    HTAddString(login_, "");
    HTAddString(login_, "");
    HTAddLong(login_, 0);
    HTAddLong(login_, 0x7F000001);
    HTAddLong(login_, MGSBasePort(server_) + 1);
    ready_ = HTRun(init, 1) == 0 && HTRun(login_, 4) == 0;
  }
  ~HostSession() {
    if (server_ != nullptr) {
      HTReleaseParams(login_);
      HTCommand logout, end;
      HTRun(logout, 5);
      HTRun(end, 2);
      KSVClientSetConfPGM(saved_, sizeof saved_);
      MGSStop(server_);
    }
    MGRouterFree(router_);
    if (store_ != nullptr) MGDStoreFree(store_);
  }
  HostSession(const HostSession &) = delete;
  HostSession &operator=(const HostSession &) = delete;
  bool ready() const { return ready_; }

  // Command 6: the DBAD record whose key 2 is "AD02". True when found.
  static bool ReadRecord() {
    HTCommand read;
    HTAddLong(read, 1);
    HTAddString(read, "DBAD");
    HTAddLong(read, 2);
    HTAddString(read, "AD02");
    HTAddText(read, "");
    const bool found = HTRun(read, 6) == 0;
    HTReleaseParams(read);
    return found;
  }

private:
  MGSServer *server_ = nullptr;
  MGDStore *store_ = nullptr;
  MGRouter *router_ = nullptr;
  uint8_t saved_[KSV_CONF_SIZE] = {};
  HTCommand login_;
  bool ready_ = false;
};

void BM_ReadRecordBesideEcho(benchmark::State &state) {
  HostSession session;
  if (!session.ready()) return state.SkipWithError("no session");
  BenchRatioChecked(state, HostSession::ReadRecord, BenchEcho);
}
BENCHMARK(BM_ReadRecordBesideEcho)->UseRealTime();

void BM_ReadRecordBesidePingPong(benchmark::State &state) {
  HostSession session;
  BenchRawPingPong floor(kRequestSize, kAnswerSize);
  if (!session.ready() || !floor.ready()) return state.SkipWithError("no session");
  BenchRatioChecked(state, HostSession::ReadRecord, [&floor] { return floor.RoundTrip(); });
}
BENCHMARK(BM_ReadRecordBesidePingPong)->UseRealTime();

} // namespace
