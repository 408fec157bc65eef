// The real client against our own server side, both in this process on
// loopback: the client on the process's default context, as the client
// library runs it, and each stand-in management server on a context of its
// own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/network/status_channel.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_server.h"
#include "client/network/xnet_wire.h"
#include "hosttest/mgmt_server.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "tests/support/loopback_interfaces.h"

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr ErrorCode kGeneral1 = ErrorCode(0xFF7FFFFF);
// Each server takes P, P + 1 and P + 2, so servers sit this far apart.
constexpr int32_t kStep = 5;

// This process's own probe and signature, so that test programs running side
// by side never list each other's servers.
std::string Probe() { return "LBPROBE" + std::to_string(getpid()); }
std::string Sig() { return "LBSIG" + std::to_string(getpid()); }

// What the wait callback saw on the status channel while a request ran.
struct StatusSeen {
  int32_t sessionId = 0;
  std::atomic<bool> queried{false};
  ErrorCode status = 1;
  int32_t first = -1, second = -1;
  ErrorCode noneStatus = 1;
  int32_t noneFirst = -1, noneSecond = -1;
};

// The client library's wait callback does what this one does: while a
// request's answer is awaited it asks the status channel how far the server
// has got. It also asks about an id no session has.
int32_t QueryWhileWaiting(XNetContext *, int32_t kind, int32_t phase, uint32_t, intptr_t user) {
  auto *seen = reinterpret_cast<StatusSeen *>(user);
  if (seen == nullptr || kind != XNET_WAIT_REQUEST || phase != XNET_WAIT_PHASE_WAITING || seen->queried) return 0;
  seen->status = XNETQuerySessionState(seen->sessionId, &seen->second, &seen->first);
  seen->noneStatus = XNETQuerySessionState(seen->sessionId + 1000, &seen->noneSecond, &seen->noneFirst);
  seen->queried = true;
  return 0;
}

struct ServerSpec {
  std::string signature;
  std::string description;
  uint16_t replyValue;
  const char *key;
  std::string probe = Probe();
};

struct XNetLoopback : ::testing::Test {
  std::vector<MGSServer *> servers;
  std::vector<ServerSpec> specs;
  uint16_t base = 0;

  void SetUp() override {
    PLClockUseReal();
    // Two broadcast interfaces and two probes per port: each server answers
    // four times.
    UseLoopbackInterfaces();
    ASSERT_EQ(XNETClientInit(nullptr, 4, QueryWhileWaiting, nullptr, 0), 0);
    // The wait callback every 100 ms instead of every 3 s.
    XNETDefaultContext()->sessionRecvMs = 100;
  }
  void TearDown() override {
    XNETDisconnect(nullptr);
    XNETServerListFree(nullptr);
    XNETClientClose(nullptr);
    XNETClientTerm(nullptr);
    XNETSetKey(nullptr, nullptr, 0);
    StopServers();
    UseRealInterfaces();
  }
  // Each stop waits for its status service to notice (up to a second), so
  // the servers are stopped side by side.
  void StopServers() {
    std::vector<std::thread> stopping;
    std::vector<ErrorCode> results(servers.size(), 1);
    for (size_t i = 0; i < servers.size(); ++i)
      stopping.emplace_back([&, i] { results[i] = MGSStop(servers[i]); });
    for (std::thread &thread : stopping)
      thread.join();
    for (ErrorCode r : results)
      EXPECT_EQ(r, 0);
    servers.clear();
  }

  // One server for each entry of `wanted`, at P, P + 5, P + 10, ...; the client opened on P.
  void StartServers(const std::vector<ServerSpec> &wanted) {
    specs = wanted;
    for (int32_t attempt = 0; attempt < 50; ++attempt) {
      base = uint16_t(20000 + (getpid() * 17 + attempt * 331) % 30000);
      bool all = true;
      for (size_t i = 0; i < specs.size() && all; ++i) {
        MGSOptions options;
        options.probe = specs[i].probe.c_str();
        options.signature = specs[i].signature.c_str();
        options.description = specs[i].description.c_str();
        options.replyValue = specs[i].replyValue;
        options.key = specs[i].key;
        options.basePort = uint16_t(base + int32_t(i) * kStep);
        MGSServer *server = nullptr;
        all = MGSStart(options, &server) == 0;
        if (all) servers.push_back(server);
      }
      if (all) {
        ASSERT_EQ(XNETClientOpen(nullptr, base, Probe().c_str(), Sig().c_str(), 1), 0);
        return;
      }
      StopServers();
    }
    FAIL() << "no free ports";
  }
  static std::vector<ServerSpec> Ours(int32_t count, const char *key = nullptr) {
    std::vector<ServerSpec> list;
    for (int32_t i = 0; i < count; ++i)
      list.push_back({Sig(), "server " + std::to_string(i), uint16_t(0xA000 + i), key});
    return list;
  }
  std::vector<KSVServerEntry> Found() {
    std::vector<KSVServerEntry> found;
    for (int32_t n = 1; n <= XNETDefaultContext()->serverCount; ++n) {
      KSVServerEntry entry;
      EXPECT_EQ(XNETGetServerEntry(nullptr, n, &entry), n);
      found.push_back(entry);
    }
    return found;
  }
  // The entry of the server at P + 5 * index, as discovery would give it.
  KSVServerEntry EntryOf(int32_t index) const {
    KSVServerEntry entry = {};
    entry.address = kLoopbackAddress;
    entry.port = uint32_t(base + index * kStep + 1);
    return entry;
  }
};

// ---- One context for both sides

void IgnoreLog(XNetContext *, const XNetLogRecord *) {}

// Whichever side sets a context up first, the other keeps its lock and its
// fields: one lock, one cipher, one server list.
TEST(XNetSharedContext, EitherSideSetsUpFirstAndTheOtherKeepsWhatItMade) {
  XNetContext clientFirst = {};
  ASSERT_EQ(XNETClientInit(&clientFirst, 4, nullptr, nullptr, 0), 0);
  PLCriticalSection *lock = clientFirst.lock;
  ASSERT_NE(lock, nullptr);
  ASSERT_EQ(XNETServerListAlloc(&clientFirst, 3), 0);
  ASSERT_EQ(XNETSetKey(&clientFirst, "shared key", -2), 0);
  ASSERT_EQ(XNETServerInit(&clientFirst, IgnoreLog, 1), 0);
  EXPECT_EQ(clientFirst.lock, lock);
  EXPECT_NE(clientFirst.servers, nullptr);
  EXPECT_EQ(clientFirst.serverCapacity, 3);
  EXPECT_EQ(clientFirst.cipherOn, 1);
  EXPECT_EQ(clientFirst.logCallback, IgnoreLog);
  EXPECT_EQ(clientFirst.debugLevel, 1);
  EXPECT_EQ(XNETServerTerm(&clientFirst), 0);
  EXPECT_EQ(clientFirst.lock, nullptr);
  XNETServerListFree(&clientFirst);
  EXPECT_EQ(XNETClientTerm(&clientFirst), 0);

  XNetContext serverFirst = {};
  ASSERT_EQ(XNETServerInit(&serverFirst, IgnoreLog, 0), 0);
  lock = serverFirst.lock;
  ASSERT_EQ(XNETClientInit(&serverFirst, 4, nullptr, nullptr, 0), 0);
  EXPECT_EQ(serverFirst.lock, lock);
  EXPECT_EQ(XNETClientTerm(&serverFirst), 0);
  EXPECT_EQ(serverFirst.lock, nullptr);
  EXPECT_EQ(XNETServerTerm(&serverFirst), 0);
}

TEST(XNetSharedContext, TextFieldsKeepRoomForTheirTerminator) {
  struct Case {
    const char *text;
    int32_t room;
    ErrorCode result;
    const char *field; // `room` bytes
  };
  const Case cases[] = {
      {"abc", 6, 3, "abc\0\0\0"},
      {"abcdef", 6, 5, "abcde\0"},
      {"abcdef", 1, 0, "\0"},
      {nullptr, 4, 0, "\0\0\0\0"},
      {"abc", 0, NV3_ERR_GEN_BAD_ARGUMENT, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    char field[8];
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(XNETCopyText(field, c.room, c.text), c.result);
    EXPECT_EQ(std::string(field, size_t(c.room)), std::string(c.field, size_t(c.room)));
    EXPECT_EQ(field[c.room], 'x') << "written past the field";
  }
  EXPECT_EQ(XNETCopyText(nullptr, 4, "abc"), NV3_ERR_GEN_BAD_ARGUMENT);
}

// ---- Discovery

struct DiscoveryCase {
  const char *name;
  int32_t portCount;
  int32_t capacity;
  int32_t found;
};

TEST_F(XNetLoopback, DiscoveryListsEachProbedServerOnceWithinTheListsCapacity) {
  // Ours at P, P + 5, P + 10 and P + 20; at P + 15 a server that answers the
  // probe with another signature.
  std::vector<ServerSpec> wanted = Ours(5);
  wanted[3] = {"OTHER" + Sig(), "foreign", 1, nullptr};
  StartServers(wanted);
  const DiscoveryCase cases[] = {
      {"every probed server once, the foreign one not at all", 5, 8, 4},
      {"servers on ports not probed are not found", 2, 8, 2},
      {"no more than the capacity", 5, 2, 2},
  };
  for (const DiscoveryCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(XNETServerListAlloc(nullptr, c.capacity), 0);
    int32_t rounds = 0;
    auto progress = [](int32_t value, intptr_t user) -> int32_t {
      EXPECT_EQ(value, 0);
      ++*reinterpret_cast<int32_t *>(user);
      return 0;
    };
    EXPECT_EQ(XNETFindServers(nullptr, 1, c.portCount, kStep, progress, reinterpret_cast<intptr_t>(&rounds)), c.found);
    EXPECT_GT(rounds, 0);
    std::set<uint32_t> ports;
    for (const KSVServerEntry &entry : Found()) {
      // The entry is packed: its fields are copied out before use.
      const uint32_t port = entry.port, address = entry.address;
      const uint16_t value = entry.value;
      const int32_t index = (int32_t(port) - base - 1) / kStep;
      ASSERT_EQ(int32_t(port), base + index * kStep + 1);
      ASSERT_LT(index, c.portCount);
      ASSERT_NE(index, 3) << "the foreign server was listed";
      EXPECT_TRUE(ports.insert(port).second) << "listed twice: " << port;
      EXPECT_EQ(address, kLoopbackAddress);
      EXPECT_STREQ(entry.description, specs[size_t(index)].description.c_str());
      EXPECT_EQ(value, specs[size_t(index)].replyValue);
      EXPECT_EQ(std::memcmp(entry.replyWord32, "\0\0\0\0", 4), 0);
    }
    EXPECT_EQ(int32_t(ports.size()), c.found);
    XNETServerListFree(nullptr);
  }
}

// The wire carries at most 31 characters of either text. Both sides accept
// 32 and must cut them alike, or a probe never matches and a reply's
// signature is never recognised.
TEST_F(XNetLoopback, TextsOf32CharactersStillFindEachOther) {
  std::string probe = Probe(), signature = Sig();
  probe.resize(32, 'p');
  signature.resize(32, 's');
  std::vector<ServerSpec> wanted = Ours(1);
  wanted[0].signature = signature;
  wanted[0].probe = probe;
  StartServers(wanted);
  ASSERT_EQ(XNETClientOpen(nullptr, base, probe.c_str(), signature.c_str(), 1), 0);
  ASSERT_EQ(XNETServerListAlloc(nullptr, 4), 0);
  EXPECT_EQ(XNETFindServers(nullptr, 1, 1, 1, nullptr, 0), 1);
}

// ---- A whole session

class XNetLoopbackSession : public XNetLoopback, public ::testing::WithParamInterface<const char *> {};

TEST_P(XNetLoopbackSession, RunsFromDiscoveryToCloseWithTheStatusChannelBeside) {
  const char *key = GetParam();
  StartServers(Ours(1, key));
  // The servers run on contexts of their own: the default one stays the
  // client's alone.
  EXPECT_EQ(XNETDefaultContext()->tcpServer, nullptr);
  EXPECT_EQ(XNETDefaultContext()->slots, nullptr);
  EXPECT_EQ(int32_t(XNETDefaultContext()->serverTcpPort), 0);

  ASSERT_EQ(XNETServerListAlloc(nullptr, 4), 0);
  ASSERT_EQ(XNETFindServers(nullptr, 1, 1, 1, nullptr, 0), 1);
  KSVServerEntry entry;
  ASSERT_EQ(XNETGetServerEntry(nullptr, 1, &entry), 1);
  ASSERT_EQ(XNETSelectServer(nullptr, &entry), 0);
  EXPECT_EQ(int32_t(XNETDefaultContext()->clientStatusPort), base + 2);
  ASSERT_EQ(XNETSetKey(nullptr, key, -2), 0);
  ASSERT_EQ(XNETConnect(nullptr), 0);

  uint32_t words[3] = {};
  const ErrorCode id = XNETOpenSession(nullptr, XNET_PROTOCOL_VERSION, 7, 8, 2, "loopback pc", words);
  ASSERT_EQ(id, 1);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 1u);
  EXPECT_EQ(XNETLogin(nullptr, "user", "secret"), 0);

  // The handler keeps the request running, with its progress set, until the
  // client has asked the status channel about it.
  StatusSeen seen;
  seen.sessionId = id;
  MGSSetRequestHandler(servers[0], [&seen](const uint8_t *request, int32_t length, Bytes *answer) -> ErrorCode {
    MGSReportProgress(70, 90);
    for (int32_t i = 0; i < 300 && !seen.queried; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    answer->assign(request, request + length);
    answer->push_back(0x5A);
    return 0;
  });
  const Bytes request = {'K', 'S', 'V', 0, 1, 2, 3, 0xFE, 0xFF, 0x80, 0x7F};
  uint8_t answer[64] = {};
  EXPECT_EQ(XNETSendRequest(nullptr, request.data(), int32_t(request.size()), answer, sizeof answer, XNET_WAIT_REQUEST,
                            XNET_PT_REQUEST, reinterpret_cast<intptr_t>(&seen)),
            int32_t(request.size() + 1));
  Bytes expected = request;
  expected.push_back(0x5A);
  EXPECT_EQ(Bytes(answer, answer + expected.size()), expected);
  ASSERT_TRUE(seen.queried);
  EXPECT_EQ(seen.status, 0);
  EXPECT_EQ(seen.first, 70);
  EXPECT_EQ(seen.second, 90);
  EXPECT_EQ(seen.noneStatus, kGeneral1);
  EXPECT_EQ(seen.noneFirst, -1) << "left alone for a session not found";
  EXPECT_EQ(seen.noneSecond, -1);

  EXPECT_EQ(XNETLogout(nullptr), 0);
  EXPECT_EQ(XNETCloseSession(nullptr, 1), 0);
  EXPECT_EQ(XNETDisconnect(nullptr), 0);
  const MGSCounts counts = MGSGetCounts(servers[0]);
  EXPECT_EQ(counts.opened, 1);
  EXPECT_EQ(counts.refused, 0);
  EXPECT_EQ(counts.loggedIn, 1);
  EXPECT_EQ(counts.requests, 1);
  EXPECT_EQ(counts.loggedOut, 1);
  EXPECT_EQ(counts.closed, 1);
}

INSTANTIATE_TEST_SUITE_P(CipherOffAndOn, XNetLoopbackSession, ::testing::Values(nullptr, "0123456789abcdefXYZ"));

// Each server's status service answers from its own context's sessions,
// however many servers run in the process.
TEST_F(XNetLoopback, TheStatusChannelOfEveryServerSeesItsSessions) {
  const int32_t count = 10;
  StartServers(Ours(count));
  for (int32_t i : {0, count - 1}) {
    SCOPED_TRACE(i);
    KSVServerEntry entry = EntryOf(i);
    ASSERT_EQ(XNETSelectServer(nullptr, &entry), 0);
    ASSERT_EQ(XNETConnect(nullptr), 0);
    const ErrorCode id = XNETOpenSession(nullptr, XNET_PROTOCOL_VERSION, 7, 8, 2, "loopback pc", nullptr);
    ASSERT_EQ(id, 1);
    int32_t first = -1, second = -1;
    EXPECT_EQ(XNETQuerySessionState(id, &second, &first), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(XNETCloseSession(nullptr, 1), 0);
    EXPECT_EQ(XNETDisconnect(nullptr), 0);
  }
}

// ---- Keys that do not match

struct KeyCase {
  const char *name;
  const char *clientKey;
  const char *serverKey;
};

// A session whose two sides use different keys reads garbage both ways. The
// server sees it in the open request's marks and refuses; the client then
// gets an error code at the latest from its next exchange, never a hang.
TEST_F(XNetLoopback, AWrongKeyOnOneSideEndsInAnErrorCode) {
  const KeyCase cases[] = {
      {"only the client enciphers", "0123456789abcdef", nullptr},
      {"only the server enciphers", nullptr, "0123456789abcdef"},
      {"two different keys", "0123456789abcdef", "fedcba9876543210"},
  };
  std::vector<ServerSpec> wanted;
  for (const KeyCase &c : cases)
    wanted.push_back({Sig(), "keyed", 0, c.serverKey});
  StartServers(wanted);
  for (int32_t i = 0; i < int32_t(std::size(cases)); ++i) {
    const KeyCase &c = cases[i];
    SCOPED_TRACE(c.name);
    KSVServerEntry entry = EntryOf(i);
    ASSERT_EQ(XNETSelectServer(nullptr, &entry), 0);
    ASSERT_EQ(XNETSetKey(nullptr, c.clientKey, -2), 0);
    ASSERT_EQ(XNETConnect(nullptr), 0);
    // The refusal is read with the wrong key too: whatever the open's result,
    // nothing after it works.
    XNETOpenSession(nullptr, XNET_PROTOCOL_VERSION, 7, 8, 2, "loopback pc", nullptr);
    EXPECT_LT(XNETLogin(nullptr, "user", "secret"), 0);
    const MGSCounts counts = MGSGetCounts(servers[size_t(i)]);
    EXPECT_EQ(counts.refused, 1);
    EXPECT_EQ(counts.opened, 0);
    EXPECT_EQ(counts.loggedIn, 0);
    XNETDisconnect(nullptr);
  }
}

} // namespace
