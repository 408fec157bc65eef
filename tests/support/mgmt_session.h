// A client session logged in to the stand-in management server on loopback,
// for the tests of the request machinery: the server with the cipher on,
// the client library open with a host callback that records every call.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "client/api/lifecycle.h"
#include "client/api/transport.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_wire.h"
#include "hosttest/mgmt_server.h"

// `n` bytes of noise, the same for the same seed.
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t &b : bytes)
    b = uint8_t(random());
  return bytes;
}

struct HostCall {
  int32_t code;
  intptr_t a, b, c, d;
};

// What the recording host saw and how it answers.
struct HostLog {
  std::vector<HostCall> calls;
  std::atomic<int32_t> pollAnswer{-1}; // a wait-dialog poll: 0 or more cancels
  const char *folder = nullptr;        // the dump folder; null: no configuration block

  void Reset() {
    calls.clear();
    pollAnswer = -1;
    folder = nullptr;
  }
  // Calls with `code` and argument b (and c, unless it is -1).
  int32_t Count(int32_t code, intptr_t b, intptr_t c = -1) const {
    int32_t n = 0;
    for (const HostCall &call : calls)
      if (call.code == code && call.b == b && (c == -1 || call.c == c)) ++n;
    return n;
  }
  // Error reports (13) of `code` at `place`.
  int32_t Reports(ErrorCode code, uint32_t place) const { return Count(KSV_HOST_ERROR, code, intptr_t(place)); }
};

inline HostLog gHost;

inline int32_t RecordingHost(int32_t code, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
  gHost.calls.push_back({code, a, b, c, d});
  if (code == KSV_HOST_WAIT_OPEN) *reinterpret_cast<intptr_t *>(b) = 1;
  if (code == KSV_HOST_WAIT_POLL) return gHost.pollAnswer;
  if (code == KSV_HOST_CONFIG) {
    if (gHost.folder == nullptr) return -1;
    std::strcpy(reinterpret_cast<KSVHostConfig *>(b)->folder, gHost.folder);
  }
  return 0;
}

// Logs the open client in to the server whose base port is `basePort`,
// enciphered with `key`: connect, open, log in; the next packet is number 1.
inline void MgmtLogin(uint16_t basePort, const char *key) {
  KSVServerEntry entry = {};
  entry.address = 0x7F000001;
  entry.port = uint16_t(basePort + 1);
  ASSERT_EQ(XNETSelectServer(nullptr, &entry), 0);
  ASSERT_EQ(XNETSetKey(nullptr, key, -2), 0);
  ASSERT_EQ(XNETConnect(nullptr), 0);
  ASSERT_GE(XNETOpenSession(nullptr, XNET_PROTOCOL_VERSION, 1, 2, 3, "pc", nullptr), 0);
  ASSERT_EQ(XNETLogin(nullptr, "u", "p"), 0);
  KSVTransportNewSession();
}

// Ends what a test's client started: its session, the client and the
// services, and the hooks a test may have set.
inline void MgmtClientEnd() {
  XNETDisconnect(nullptr);
  KSVEnd();
  KSVExtCloseServices();
  KSVInit(nullptr);
  KSVReqSetHeaderSource(nullptr);
  KSVReqSetReporters(nullptr, nullptr);
}

class MgmtSession : public ::testing::Test {
protected:
  // Starts the server with `key` and the client, and logs in.
  void StartSession(const char *key) {
    sessionKey = key;
    gHost.Reset();
    MGSOptions options;
    options.key = key;
    ASSERT_EQ(MGSStart(options, &server), 0);
    ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
    KSVInit(RecordingHost);
    ASSERT_EQ(KSVStart(2, 0, 2), 0);
    Login();
  }
  // A new session: connect, open, log in; the next packet is number 1.
  void Login() {
    XNETDefaultContext()->sessionRecvMs = 50;
    MgmtLogin(MGSBasePort(server), sessionKey);
  }
  void EndSession() {
    MgmtClientEnd();
    if (server != nullptr) MGSStop(server);
    server = nullptr;
  }
  void TearDown() override { EndSession(); }

  MGSServer *server = nullptr;
  const char *sessionKey = nullptr;
};
