// A loopback TCP ping-pong of 14-byte frames (a frame header's size): the
// client sends one frame and waits for the echo. Measured: through the
// socket layer's NLSendAll and NLRecvAll on both sides. Beside it, in
// turns: plain POSIX send and recv loops on a second pair of the same
// kind. One call is one round trip; "ratio" (ratio.h) is the socket layer's
// time over the plain calls'.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "bench/ratio.h"
#include "client/network/socket_layer.h"

namespace {

constexpr int32_t kFrame = 14;

// A connected loopback pair made by the socket layer (NLInit already
// called); the plain calls use such a pair's sockets too, so only the
// calls differ.
struct Pair {
  NLServer *server = nullptr;
  NLEndpoint *endpoint = nullptr;
  NLConnection client;
  NLConnection served;

  bool Open() {
    if (NLServerOpen(&server, NL_KIND_TCP, 0, 0, 1) != 0) return false;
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

void BM_LayerPingPong14BesideRaw(benchmark::State &state) {
  Pair layer, raw;
  if (NLInit() != 0) return state.SkipWithError("no socket layer");
  if (layer.Open() && raw.Open()) {
    std::thread layerEcho(EchoLayer, &layer.served);
    std::thread rawEcho(EchoRaw, raw.served.socket);
    uint8_t frame[kFrame];
    std::memset(frame, 0x5A, sizeof frame);
    BenchRatioChecked(
        state,
        [&] {
          int32_t count = kFrame;
          return NLSendAll(&layer.client, frame, kFrame) == kFrame && NLRecvAll(&layer.client, frame, &count) == kFrame;
        },
        [&] { return RawSendAll(raw.client.socket, frame, kFrame) && RawRecvAll(raw.client.socket, frame, kFrame); });
    shutdown(layer.client.socket, SHUT_RDWR);
    shutdown(raw.client.socket, SHUT_RDWR);
    layerEcho.join();
    rawEcho.join();
  } else {
    state.SkipWithError("no loopback pair");
  }
  layer.Close();
  raw.Close();
  NLTerm();
}
BENCHMARK(BM_LayerPingPong14BesideRaw)->UseRealTime();

} // namespace
