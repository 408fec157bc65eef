// A loopback TCP ping-pong of 14-byte frames (a frame header's size): the
// client sends one frame and waits for the echo. Once through the socket
// layer's NLSendAll and NLRecvAll on both sides, once on plain POSIX send and
// recv loops beside it. One iteration is one round trip.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "client/network/socket_layer.h"

namespace {

constexpr int32_t kFrame = 14;

// A connected loopback pair made by the socket layer; the raw benchmark uses
// the same sockets, so only the calls differ.
struct Pair {
  NLServer *server = nullptr;
  NLEndpoint *endpoint = nullptr;
  NLConnection client;
  NLConnection served;

  bool Open() {
    if (NLInit() != 0 || NLServerOpen(&server, NL_KIND_TCP, 0, 0, 1) != 0) return false;
    if (NLClientOpen(&endpoint, NL_KIND_TCP, 1) != 0) return false;
    NLAddress address = {};
    std::string text = "127.0.0.1:" + std::to_string(server->port);
    if (NLParseAddress(NL_KIND_TCP, text.c_str(), &address) != 0) return false;
    return NLConnect(endpoint, &address, &client) == 0 && NLServerAccept(server, &served) == 0;
  }
  void Close() {
    NLDisconnect(endpoint, &client);
    NLDisconnect(endpoint, &served);
    NLClientClose(endpoint);
    NLServerClose(server);
    NLTerm();
  }
};

// Echoes frames through the socket layer until the client closes.
void EchoLayer(NLConnection *served) {
  uint8_t frame[kFrame];
  for (;;) {
    int32_t count = kFrame;
    if (NLRecvAll(served, frame, &count) != kFrame) return;
    if (NLSendAll(served, frame, kFrame) != kFrame) return;
  }
}

bool RawSendAll(int s, const uint8_t *data, int32_t length) {
  for (int32_t done = 0; done < length;) {
    ssize_t sent = send(s, data + done, size_t(length - done), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += int32_t(sent);
  }
  return true;
}

bool RawRecvAll(int s, uint8_t *data, int32_t length) {
  for (int32_t done = 0; done < length;) {
    ssize_t received = recv(s, data + done, size_t(length - done), 0);
    if (received <= 0) return false;
    done += int32_t(received);
  }
  return true;
}

void EchoRaw(int s) {
  uint8_t frame[kFrame];
  while (RawRecvAll(s, frame, kFrame) && RawSendAll(s, frame, kFrame)) {
  }
}

void BM_LayerPingPong14(benchmark::State &state) {
  Pair pair;
  if (!pair.Open()) {
    state.SkipWithError("no loopback pair");
    return;
  }
  std::thread echo(EchoLayer, &pair.served);
  uint8_t frame[kFrame];
  std::memset(frame, 0x5A, sizeof frame);
  for (auto _ : state) {
    int32_t count = kFrame;
    if (NLSendAll(&pair.client, frame, kFrame) != kFrame || NLRecvAll(&pair.client, frame, &count) != kFrame) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  shutdown(pair.client.socket, SHUT_RDWR);
  echo.join();
  pair.Close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LayerPingPong14)->UseRealTime();

void BM_RawPingPong14(benchmark::State &state) {
  Pair pair;
  if (!pair.Open()) {
    state.SkipWithError("no loopback pair");
    return;
  }
  std::thread echo(EchoRaw, pair.served.socket);
  uint8_t frame[kFrame];
  std::memset(frame, 0x5A, sizeof frame);
  for (auto _ : state) {
    if (!RawSendAll(pair.client.socket, frame, kFrame) || !RawRecvAll(pair.client.socket, frame, kFrame)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  shutdown(pair.client.socket, SHUT_RDWR);
  echo.join();
  pair.Close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPingPong14)->UseRealTime();

} // namespace
