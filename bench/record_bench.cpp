// Command 6 (read a record by key) as the host runs it: through the
// stand-in host, the plug-in's code, the client library and an enciphered
// session to the stand-in server's record store on loopback. Beside it, the
// floor: a plain POSIX ping-pong of one request-sized message over a
// loopback TCP connection. One iteration is one round trip.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "client/api/ksvlink.h"
#include "client/api/lifecycle.h"
#include "client/api/login.h"
#include "hosttest/host.h"
#include "hosttest/mgmt_records.h"
#include "hosttest/mgmt_server.h"
#include "platform/byte_io.h"
#include "plugin/connection.h"
#include "plugin/dispatcher.h"

namespace {

// A request header with a key, and an answer header with a record, about.
constexpr int32_t kRequestSize = 226 + 8;
constexpr int32_t kAnswerSize = 226 + 38;

bool SendAll(int s, const uint8_t *data, int32_t length) {
  for (int32_t done = 0; done < length;) {
    const ssize_t sent = send(s, data + done, size_t(length - done), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += int32_t(sent);
  }
  return true;
}

bool RecvAll(int s, uint8_t *data, int32_t length) {
  for (int32_t done = 0; done < length;) {
    const ssize_t received = recv(s, data + done, size_t(length - done), 0);
    if (received <= 0) return false;
    done += int32_t(received);
  }
  return true;
}

// A connected loopback TCP pair: 0 with the two sockets.
int LoopbackPair(int *client, int *served) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
    return -1;
  *client = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(*client, reinterpret_cast<sockaddr *>(&address), size) != 0) return -1;
  *served = accept(listener, nullptr, nullptr);
  close(listener);
  const int one = 1;
  setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(*served, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return *served >= 0 ? 0 : -1;
}

void BM_LoopbackPingPongFloor(benchmark::State &state) {
  int client = -1, served = -1;
  if (LoopbackPair(&client, &served) != 0) {
    state.SkipWithError("no loopback pair");
    return;
  }
  std::thread echo([served] {
    uint8_t request[kRequestSize], answer[kAnswerSize] = {};
    while (RecvAll(served, request, kRequestSize) && SendAll(served, answer, kAnswerSize)) {
    }
  });
  uint8_t request[kRequestSize] = {}, answer[kAnswerSize];
  for (auto _ : state) {
    if (!SendAll(client, request, kRequestSize) || !RecvAll(client, answer, kAnswerSize)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  shutdown(client, SHUT_RDWR);
  echo.join();
  close(client);
  close(served);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackPingPongFloor)->UseRealTime();

void BM_ReadRecordByKey(benchmark::State &state) {
  char key[KSV_SESSION_KEY_ROOM];
  KSVSessionKeyText(0, key, sizeof key);
  MGSOptions options;
  options.key = key;
  MGSServer *server = nullptr;
  MGDStore *store = nullptr;
  if (MGSStart(options, &server) != 0 || MGDStoreNew(&store) != 0 || MGDAddSamples(store) != 0) {
    state.SkipWithError("no stand-in server");
    return;
  }
  MGRouter *router = MGRouterNew();
  MGRouterAdd(router, MGLoginAnswerer(server));
  MGRouterAdd(router, MGDAnswerer(store));
  MGRouterInstall(server, router);
  uint8_t saved[KSV_CONF_SIZE], conf[KSV_CONF_SIZE];
  KSVClientGetConfPGM(saved, sizeof saved);
  std::memcpy(conf, saved, sizeof conf);
  BIOPutLE16(conf + KSV_CONF_FLAGS, 0);
  KSVClientSetConfPGM(conf, sizeof conf);
  HTUseEntry(&FourDPack);
  HTInit(HOST_SEL_INIT, nullptr);
  HTCommand init;
  HTCommand login;
  HTAddLong(login, 0);
  HTAddString(login, "");
  HTAddString(login, "");
  HTAddLong(login, 0);
  HTAddLong(login, 0x7F000001);
  HTAddLong(login, MGSBasePort(server) + 1);
  if (HTRun(init, 1) != 0 || HTRun(login, 4) != 0) {
    state.SkipWithError("no session");
  } else {
    for (auto _ : state) {
      HTCommand read;
      HTAddLong(read, 1);
      HTAddString(read, "DBAD");
      HTAddLong(read, 2);
      HTAddString(read, "AD02");
      HTAddText(read, "");
      if (HTRun(read, 6) != 0) {
        state.SkipWithError("read failed");
        break;
      }
      HTReleaseParams(read);
    }
  }
  HTReleaseParams(login);
  HTCommand logout, end;
  HTRun(logout, 5);
  HTRun(end, 2);
  KSVClientSetConfPGM(saved, sizeof saved);
  MGSStop(server);
  MGRouterFree(router);
  MGDStoreFree(store);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRecordByKey)->UseRealTime();

} // namespace
