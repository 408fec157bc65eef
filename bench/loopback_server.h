// What the request benchmarks share, so that each sets up its loopback
// server and client the same way and measures beside its own reference in
// the same run:
//   - a request handler that answers the echo target at once with a fixed
//     38-byte answer and hands every other request on, so one server serves
//     both the request measured and the echo floor over the same session;
//   - the client library logged in to a stand-in server on loopback;
//   - the echo request: the minimal round trip through KSVProcessReq, the
//     floor every request of the library stands on;
//   - a plain POSIX ping-pong over a loopback TCP pair, the floor under the
//     whole library;
// and, with them, BenchRatioChecked (ratio.h) runs a request beside its
// reference.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "client/api/ksvlink.h"
#include "client/api/lifecycle.h"
#include "client/api/queue.h"
#include "client/api/transport.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_wire.h"
#include "hosttest/mgmt_server.h"
#include "platform/byte_io.h"

// The cipher key of the enciphered benchmarks.
constexpr const char *kBenchKey = "bench-key-0123456789";
// The target of the echo request: no answerer of the stand-in has it.
constexpr uint32_t kBenchEchoTarget = 0x4543484F; // 'ECHO'

// The 38-byte answer "done, value 1": transport words big-endian, then the
// CRC-32.
inline std::vector<uint8_t> BenchEchoAnswer() {
  std::vector<uint8_t> answer(38, 0);
  BIOPutBE32(&answer[14], 1);
  BIOPutBE32(&answer[30], uint32_t(crc32(0L, answer.data(), 38)));
  return answer;
}

// A request handler that answers the echo target with BenchEchoAnswer and
// hands every other request to `next` (an empty one refuses them with
// General 4).
inline MGSRequestHandler BenchEchoHandler(MGSRequestHandler next) {
  return [next, echo = BenchEchoAnswer()](const uint8_t *request, int32_t length,
                                          std::vector<uint8_t> *answer) -> ErrorCode {
    if (length >= 54 && BIOGetBE32(request + 50) == kBenchEchoTarget) {
      *answer = echo;
      return 0;
    }
    return next ? next(request, length, answer) : ErrorCode(NV3_ERR_GEN_BAD_ARGUMENT);
  };
}

// The client library open and logged in over loopback to the stand-in
// server whose base port is given, enciphered with `key` (null: clear).
// Closed, with the library, when it goes.
class BenchClient {
public:
  BenchClient(uint16_t basePort, const char *key) {
    KSVExtOpenServices(0);
    KSVInit(nullptr);
    KSVServerEntry entry = {};
    entry.address = 0x7F000001;
    entry.port = uint16_t(basePort + 1);
    ready_ = KSVStart(2, 0, 2) == 0 && XNETSelectServer(nullptr, &entry) == 0 &&
             (key == nullptr || XNETSetKey(nullptr, key, -2) == 0) && XNETConnect(nullptr) == 0 &&
             XNETOpenSession(nullptr, XNET_PROTOCOL_VERSION, 1, 2, 3, "pc", nullptr) >= 0 &&
             XNETLogin(nullptr, "u", "p") == 0;
    KSVTransportNewSession();
  }
  ~BenchClient() {
    XNETDisconnect(nullptr);
    KSVEnd();
    KSVExtCloseServices();
  }
  BenchClient(const BenchClient &) = delete;
  BenchClient &operator=(const BenchClient &) = delete;
  bool ready() const { return ready_; }

private:
  bool ready_ = false;
};

// One echo request through the library's queue, pump and transport: true
// when it came back with code 0.
inline bool BenchEcho() {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, kBenchEchoTarget, 3, 1);
  KSVRequest *block = KSVInitNewReq(&header);
  if (block == nullptr) return false;
  const int32_t code = KSVProcessReq(block);
  KSVDestroyReq(block);
  return code == 0;
}

// A loopback TCP pair with a thread that answers every message of
// `requestSize` bytes with `answerSize` bytes, on plain POSIX calls.
class BenchRawPingPong {
public:
  BenchRawPingPong(int32_t requestSize, int32_t answerSize)
      : request_(size_t(requestSize)), answer_(size_t(answerSize)) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0) return;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), size) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
      client_ = socket(AF_INET, SOCK_STREAM, 0);
      if (client_ >= 0 && connect(client_, reinterpret_cast<sockaddr *>(&address), size) == 0)
        served_ = accept(listener, nullptr, nullptr);
    }
    close(listener);
    if (served_ < 0) return;
    const int one = 1;
    setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(served_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    echo_ = std::thread([this, requestSize, answerSize] {
      std::vector<uint8_t> in(static_cast<size_t>(requestSize)), out(static_cast<size_t>(answerSize));
      while (RecvAll(served_, in.data(), requestSize) && SendAll(served_, out.data(), answerSize)) {
      }
    });
  }
  ~BenchRawPingPong() {
    if (client_ >= 0) shutdown(client_, SHUT_RDWR);
    if (echo_.joinable()) echo_.join();
    if (client_ >= 0) close(client_);
    if (served_ >= 0) close(served_);
  }
  BenchRawPingPong(const BenchRawPingPong &) = delete;
  BenchRawPingPong &operator=(const BenchRawPingPong &) = delete;
  bool ready() const { return echo_.joinable(); }
  // One message out and its answer back: true when both went whole.
  bool RoundTrip() {
    return SendAll(client_, request_.data(), int32_t(request_.size())) &&
           RecvAll(client_, answer_.data(), int32_t(answer_.size()));
  }

private:
  static bool SendAll(int s, const uint8_t *data, int32_t length) {
    for (int32_t done = 0; done < length;) {
      const ssize_t sent = send(s, data + done, size_t(length - done), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += int32_t(sent);
    }
    return true;
  }
  static bool RecvAll(int s, uint8_t *data, int32_t length) {
    for (int32_t done = 0; done < length;) {
      const ssize_t received = recv(s, data + done, size_t(length - done), 0);
      if (received <= 0) return false;
      done += int32_t(received);
    }
    return true;
  }

  int client_ = -1, served_ = -1;
  std::vector<uint8_t> request_, answer_;
  std::thread echo_;
};
