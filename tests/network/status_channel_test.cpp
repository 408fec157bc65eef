#include "client/network/status_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_memory.h"

namespace {

constexpr ErrorCode kGeneral1 = ErrorCode(0xFF7FFFFF);
constexpr ErrorCode kGeneral3 = ErrorCode(0xFF7FFFFD);
constexpr ErrorCode kGeneral13 = ErrorCode(0xFF7FFFF3);
constexpr ErrorCode kNL4 = ErrorCode(0xFC7FFFFC);
constexpr ErrorCode kNL5 = ErrorCode(0xFC7FFFFB);

std::vector<uint8_t> Block(std::initializer_list<uint8_t> head) {
  std::vector<uint8_t> block(NL_MULTI_PACKET_SIZE, 0);
  std::copy(head.begin(), head.end(), block.begin());
  return block;
}

TEST(StatusBlock, QueryAndAnswerHaveTheirFixedBytes) {
  uint8_t block[NL_MULTI_PACKET_SIZE];
  std::memset(block, 0xCC, sizeof block);
  ASSERT_EQ(XNETStatusPutQuery(block, 0x01020304), 0);
  EXPECT_EQ(std::vector<uint8_t>(block, block + sizeof block), Block({0x01, 0x02, 0x03, 0x04}));

  std::memset(block, 0xCC, sizeof block);
  ASSERT_EQ(XNETStatusPutAnswer(block, kGeneral1, 0x11223344, int32_t(0xA5667788)), 0);
  EXPECT_EQ(std::vector<uint8_t>(block, block + sizeof block),
            Block({0xFF, 0x7F, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 0xA5, 0x66, 0x77, 0x88}));

  std::vector<uint8_t> answer = Block({0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x80, 0, 0, 0x02});
  int32_t status = -9, first = -9, second = -9;
  ASSERT_EQ(XNETStatusGetAnswer(answer.data(), NL_MULTI_PACKET_SIZE, &status, &first, &second), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first, 0x100);
  EXPECT_EQ(second, int32_t(0x80000002));
  int32_t id = 0;
  ASSERT_EQ(XNETStatusGetQuery(Block({0xFE, 0xDC, 0xBA, 0x98}).data(), NL_MULTI_PACKET_SIZE, &id), 0);
  EXPECT_EQ(id, int32_t(0xFEDCBA98));
}

TEST(StatusBlock, ABlockOfAnyOtherSizeIsRefusedAndLeavesTheOutputs) {
  std::vector<uint8_t> bytes(600, 0x11);
  for (int32_t size : {0, 1, 12, 511, 513, 600, -1}) {
    int32_t status = -9, first = -9, second = -9, id = -9;
    EXPECT_EQ(XNETStatusGetAnswer(bytes.data(), size, &status, &first, &second), kGeneral3) << size;
    EXPECT_EQ(XNETStatusGetQuery(bytes.data(), size, &id), kGeneral3) << size;
    EXPECT_EQ(status, -9);
    EXPECT_EQ(first, -9);
    EXPECT_EQ(second, -9);
    EXPECT_EQ(id, -9);
  }
  int32_t id = 0;
  EXPECT_EQ(XNETStatusGetQuery(nullptr, NL_MULTI_PACKET_SIZE, &id), ErrorCode(0xFF7FFFDF));
}

// What the service told its callback.
struct Event {
  int32_t event;
  intptr_t a, b;
};

// A status service on a free loopback port. Its callback answers from a small
// table of sessions in use, as the server side's session slots would.
struct StatusService : ::testing::Test {
  static StatusService *current;
  NLMultiServer server = {};
  std::mutex lock;
  std::vector<Event> events;
  int32_t requestResult = 0;
  struct Session {
    int32_t id, first, second;
  };
  std::vector<Session> sessions = {{7, 0x10, 0x20}, {0x12345678, -1, 0x7FFFFFFF}};
  std::vector<NLConnection> raw;
  NLEndpoint *endpoint = nullptr;

  static int32_t Callback(int32_t event, NLMultiServer *, intptr_t a, intptr_t b) {
    StatusService *self = current;
    if (event == NL_MULTI_EVENT_REQUEST) {
      int32_t id = 0;
      XNETStatusGetQuery(reinterpret_cast<const uint8_t *>(a), NL_MULTI_PACKET_SIZE, &id);
      auto *answer = reinterpret_cast<uint8_t *>(b);
      XNETStatusPutAnswer(answer, kGeneral1, 0, 0);
      for (const Session &s : self->sessions)
        if (s.id == id) XNETStatusPutAnswer(answer, 0, s.first, s.second);
    }
    std::lock_guard<std::mutex> guard(self->lock);
    self->events.push_back({event, event == NL_MULTI_EVENT_REQUEST ? 0 : a, b});
    return event == NL_MULTI_EVENT_REQUEST ? self->requestResult : 0;
  }

  void SetUp() override {
    current = this;
    ASSERT_EQ(NLMultiServerInit(&server), 0);
    ASSERT_EQ(NLMultiServerOpen(&server, 0, 500), 0);
    ASSERT_NE(server.port, 0);
    ASSERT_EQ(NLClientOpen(&endpoint, NL_KIND_TCP, 1), 0);
  }
  void TearDown() override {
    if (server.thread.handle != nullptr) NLMultiServerStop(&server);
    for (NLConnection &c : raw)
      NLDisconnect(endpoint, &c);
    NLClientClose(endpoint);
    NLMultiServerClose(&server);
    NLMultiServerTerm(&server);
    current = nullptr;
  }

  NLAddress Address() {
    NLAddress address = {};
    std::string text = "127.0.0.1:" + std::to_string(server.port);
    NLParseAddress(NL_KIND_TCP, text.c_str(), &address);
    return address;
  }
  // A plain TCP client of the service; its index in `raw`.
  size_t Connect() {
    NLAddress address = Address();
    NLConnection connection;
    EXPECT_EQ(NLConnect(endpoint, &address, &connection), 0);
    EXPECT_EQ(NLSetRecvTimeout(&connection, 3000), 0);
    raw.push_back(connection);
    return raw.size() - 1;
  }
  size_t Count(int32_t event) {
    std::lock_guard<std::mutex> guard(lock);
    size_t n = 0;
    for (const Event &e : events)
      n += e.event == event;
    return n;
  }
  // Waits (bounded) until the callback has seen `n` events of a kind.
  bool WaitFor(int32_t event, size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (Count(event) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<Event> Events(int32_t event) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Event> found;
    for (const Event &e : events)
      if (e.event == event) found.push_back(e);
    return found;
  }
  // Sends a query for `id` on raw client `index`: the 512-byte answer.
  std::vector<uint8_t> Ask(size_t index, int32_t id) {
    uint8_t block[NL_MULTI_PACKET_SIZE];
    XNETStatusPutQuery(block, id);
    EXPECT_EQ(NLSendAll(&raw[index], block, NL_MULTI_PACKET_SIZE), NL_MULTI_PACKET_SIZE);
    std::vector<uint8_t> answer(NL_MULTI_PACKET_SIZE);
    int32_t count = NL_MULTI_PACKET_SIZE;
    EXPECT_EQ(NLRecvAll(&raw[index], answer.data(), &count), NL_MULTI_PACKET_SIZE);
    return answer;
  }
  // Whether the service closed raw client `index` (bounded by its time-out).
  bool ClosedByService(size_t index) {
    uint8_t byte;
    int32_t count = 1;
    return NLRecvAll(&raw[index], &byte, &count) == 0;
  }
};
StatusService *StatusService::current = nullptr;

TEST_F(StatusService, AnswersQueriesWithTheFixedBytes) {
  ASSERT_EQ(NLMultiServerStart(&server, Callback), 0);
  EXPECT_EQ(NLMultiServerStart(&server, Callback), ErrorCode(0xFF7FFFF4)); // already serving
  size_t c = Connect();
  EXPECT_EQ(Ask(c, 7), Block({0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x20}));
  EXPECT_EQ(Ask(c, 0x12345678), Block({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Ask(c, 8), Block({0xFF, 0x7F, 0xFF, 0xFF})); // none in use: General 1, zero words
  ASSERT_TRUE(WaitFor(NL_MULTI_EVENT_ADDED, 1));
  EXPECT_EQ(Events(NL_MULTI_EVENT_ADDED)[0].a, 0);
  EXPECT_EQ(Count(NL_MULTI_EVENT_REQUEST), 3u);
}

TEST_F(StatusService, WithoutACallbackEveryAnswerIsDashes) {
  ASSERT_EQ(NLMultiServerStart(&server, nullptr), 0);
  size_t c = Connect();
  EXPECT_EQ(Ask(c, 7), std::vector<uint8_t>(NL_MULTI_PACKET_SIZE, '-'));
}

TEST_F(StatusService, ACallbackThatDeclinesSendsNothing) {
  requestResult = -1;
  ASSERT_EQ(NLMultiServerStart(&server, Callback), 0);
  size_t c = Connect();
  ASSERT_EQ(NLSetRecvTimeout(&raw[c], 300), 0);
  uint8_t block[NL_MULTI_PACKET_SIZE];
  XNETStatusPutQuery(block, 7);
  ASSERT_EQ(NLSendAll(&raw[c], block, NL_MULTI_PACKET_SIZE), NL_MULTI_PACKET_SIZE);
  int32_t count = NL_MULTI_PACKET_SIZE;
  EXPECT_EQ(NLRecvAll(&raw[c], block, &count), kNL4);
  EXPECT_EQ(Count(NL_MULTI_EVENT_ERROR), 0u); // declining is no fault of the client
}

TEST_F(StatusService, AClientThatClosesFreesItsPlaceForTheNext) {
  ASSERT_EQ(NLMultiServerStart(&server, Callback), 0);
  size_t first = Connect();
  size_t second = Connect();
  ASSERT_TRUE(WaitFor(NL_MULTI_EVENT_ADDED, 2));
  NLDisconnect(endpoint, &raw[first]);
  ASSERT_TRUE(WaitFor(NL_MULTI_EVENT_CLOSED, 1));
  EXPECT_EQ(Events(NL_MULTI_EVENT_CLOSED)[0].a, 0);
  size_t third = Connect();
  ASSERT_TRUE(WaitFor(NL_MULTI_EVENT_ADDED, 3));
  EXPECT_EQ(Events(NL_MULTI_EVENT_ADDED)[2].a, 0); // the freed place, not place 2
  EXPECT_EQ(Ask(third, 7)[7], 0x10);
  EXPECT_EQ(Ask(second, 7)[7], 0x10);
  EXPECT_EQ(Count(NL_MULTI_EVENT_ERROR), 0u);
}

TEST_F(StatusService, The257thClientIsRefusedAndTheOthersAreStillServed) {
  ASSERT_EQ(NLMultiServerStart(&server, Callback), 0);
  for (int i = 0; i < NL_MULTI_MAX_CLIENTS; ++i)
    Connect();
  ASSERT_TRUE(WaitFor(NL_MULTI_EVENT_ADDED, NL_MULTI_MAX_CLIENTS));
  size_t refused = Connect();
  EXPECT_TRUE(ClosedByService(refused));
  ASSERT_TRUE(WaitFor(NL_MULTI_EVENT_ERROR, 1));
  EXPECT_EQ(Events(NL_MULTI_EVENT_ERROR)[0].a, kGeneral13);
  EXPECT_EQ(Count(NL_MULTI_EVENT_ADDED), size_t(NL_MULTI_MAX_CLIENTS));

  // The service goes on: the first and the last place are answered.
  EXPECT_EQ(Ask(0, 7)[11], 0x20);
  EXPECT_EQ(Ask(NL_MULTI_MAX_CLIENTS - 1, 8)[0], 0xFF);
  // A place that frees up takes the next client.
  NLDisconnect(endpoint, &raw[100]);
  ASSERT_TRUE(WaitFor(NL_MULTI_EVENT_CLOSED, 1));
  size_t late = Connect();
  ASSERT_TRUE(WaitFor(NL_MULTI_EVENT_ADDED, NL_MULTI_MAX_CLIENTS + 1));
  EXPECT_EQ(Events(NL_MULTI_EVENT_ADDED).back().a, 100);
  EXPECT_EQ(Ask(late, 7)[7], 0x10);
}

TEST_F(StatusService, AClientThatStopsHalfwayThroughABlockIsClosedAndTheOthersGoOn) {
  ASSERT_EQ(NLMultiServerStart(&server, Callback), 0);
  size_t slow = Connect();
  size_t other = Connect();
  ASSERT_EQ(NLSendAll(&raw[slow], "part of a block", 15), 15);
  // The service's receive time-out ends the block; the client's stream would
  // be out of step from here on, so the service lets it go.
  EXPECT_TRUE(ClosedByService(slow));
  ASSERT_TRUE(WaitFor(NL_MULTI_EVENT_CLOSED, 1));
  std::vector<Event> errors = Events(NL_MULTI_EVENT_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].a, kNL4);
  EXPECT_EQ(Ask(other, 7)[7], 0x10);
}

// A client that trickles its block a byte at a time keeps sending, so no
// receive of it ever times out: it still has only the block's time to send
// it whole, and meanwhile the others are answered and a stop comes through.
TEST_F(StatusService, AClientThatTricklesABlockNeitherHoldsTheOthersNorTheStop) {
  ASSERT_EQ(NLMultiServerStart(&server, Callback), 0);
  size_t slow = Connect();
  size_t other = Connect();
  ASSERT_TRUE(WaitFor(NL_MULTI_EVENT_ADDED, 2));
  std::atomic<bool> done{false};
  std::atomic<int32_t> sent{0};
  NLConnection trickler = raw[slow];
  std::thread feed([&] {
    // 512 bytes at one every 20 ms: ten seconds for the block.
    for (int i = 0; i < NL_MULTI_PACKET_SIZE && !done; ++i) {
      if (send(trickler.socket, "x", 1, MSG_NOSIGNAL) != 1) break;
      sent = i + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  while (sent == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Ask(other, 7)[7], 0x10);
  EXPECT_TRUE(ClosedByService(slow));
  EXPECT_LT(sent.load(), NL_MULTI_PACKET_SIZE) << "closed only once its block was whole";
  std::vector<Event> errors = Events(NL_MULTI_EVENT_ERROR);
  ASSERT_GE(errors.size(), 1u);
  EXPECT_EQ(errors[0].a, kNL4);
  EXPECT_EQ(Ask(other, 7)[7], 0x10);
  done = true;
  feed.join();
}

// While a client trickles, the stop still comes within the service's poll.
TEST_F(StatusService, StopReturnsWhileAClientTrickles) {
  ASSERT_EQ(NLMultiServerStart(&server, Callback), 0);
  size_t slow = Connect();
  ASSERT_TRUE(WaitFor(NL_MULTI_EVENT_ADDED, 1));
  std::atomic<bool> stopped{false};
  std::atomic<bool> gaveUp{false};
  NLConnection trickler = raw[slow];
  std::thread feed([&] {
    int i = 0;
    for (; i < 400 && !stopped; ++i) {
      if (send(trickler.socket, "x", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    gaveUp = i == 400;
  });
  EXPECT_EQ(NLMultiServerStop(&server), 0);
  stopped = true;
  feed.join();
  EXPECT_FALSE(gaveUp) << "the stop waited for the trickle to end";
}

TEST_F(StatusService, AResetClientIsReportedAndClosed) {
  ASSERT_EQ(NLMultiServerStart(&server, Callback), 0);
  size_t c = Connect();
  ASSERT_TRUE(WaitFor(NL_MULTI_EVENT_ADDED, 1));
  linger abort = {1, 0};
  ASSERT_EQ(setsockopt(raw[c].socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  NLDisconnect(endpoint, &raw[c]);
  ASSERT_TRUE(WaitFor(NL_MULTI_EVENT_CLOSED, 1));
  std::vector<Event> errors = Events(NL_MULTI_EVENT_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].a, kNL5);
}

TEST_F(StatusService, StopEndsTheServiceAndClosesItsClients) {
  ASSERT_EQ(NLMultiServerStart(&server, Callback), 0);
  size_t c = Connect();
  ASSERT_TRUE(WaitFor(NL_MULTI_EVENT_ADDED, 1));
  // What the running service stands on is not taken from under it.
  EXPECT_EQ(NLMultiServerClose(&server), ErrorCode(0xFF7FFFF4));
  EXPECT_EQ(NLMultiServerTerm(&server), ErrorCode(0xFF7FFFF4));
  EXPECT_EQ(Ask(c, 7)[7], 0x10);
  EXPECT_EQ(NLMultiServerStop(&server), 0);
  EXPECT_EQ(server.thread.handle, nullptr);
  EXPECT_EQ(server.pendingStops, 0);
  EXPECT_TRUE(ClosedByService(c));
  EXPECT_EQ(NLMultiServerStop(&server), ErrorCode(0xFF7FFFDF)); // not serving
  // It can serve again.
  ASSERT_EQ(NLMultiServerStart(&server, Callback), 0);
  size_t again = Connect();
  EXPECT_EQ(Ask(again, 7)[7], 0x10);
}

TEST_F(StatusService, AServiceWithoutMemoryForItsTableReportsItAndStillStops) {
  PLFailAllocation(1);
  ASSERT_EQ(NLMultiServerStart(&server, Callback), 0);
  ASSERT_TRUE(WaitFor(NL_MULTI_EVENT_ERROR, 1));
  PLFailAllocation(0);
  EXPECT_EQ(Events(NL_MULTI_EVENT_ERROR)[0].a, ErrorCode(0xFF7FFFFE));
  EXPECT_EQ(NLMultiServerStop(&server), 0);
  EXPECT_EQ(Count(NL_MULTI_EVENT_ADDED), 0u);
}

// The default status client against the service, and against a raw peer
// that shows what the client puts on the wire.
TEST_F(StatusService, QuerySessionStateThroughTheDefaultClient) {
  ASSERT_EQ(NLMultiServerStart(&server, Callback), 0);
  NLAddress address = Address();
  ASSERT_EQ(NLMultiClientInit(nullptr), 0);
  ASSERT_EQ(NLMultiClientOpen(nullptr), 0);
  int32_t second = -5, first = -5;
  // Not connected yet: an error, never a status.
  EXPECT_EQ(XNETQuerySessionState(7, &second, &first), -PL_WSAENOTSOCK);
  EXPECT_EQ(first, -5);
  ASSERT_EQ(NLMultiClientConnect(nullptr, &address), 0);

  EXPECT_EQ(XNETQuerySessionState(7, &second, &first), 0);
  EXPECT_EQ(second, 0x20);
  EXPECT_EQ(first, 0x10);
  second = -5, first = -5;
  EXPECT_EQ(XNETQuerySessionState(99, &second, &first), kGeneral1);
  EXPECT_EQ(second, -5); // left alone on a negative status
  EXPECT_EQ(first, -5);

  uint8_t block[NL_MULTI_PACKET_SIZE] = {};
  EXPECT_EQ(NLMultiClientSend(nullptr, block, 511), kGeneral3);
  EXPECT_EQ(NLMultiClientSend(nullptr, block, 513), kGeneral3);
  EXPECT_EQ(NLMultiClientRecv(nullptr, block, 511), kGeneral3);
  // Nothing of the refused sends reached the service: the next query is
  // still read in step.
  EXPECT_EQ(XNETQuerySessionState(7, &second, &first), 0);
  EXPECT_EQ(first, 0x10);
  EXPECT_EQ(Count(NL_MULTI_EVENT_REQUEST), 3u);

  EXPECT_EQ(NLMultiClientDisconnect(nullptr), 0);
  EXPECT_EQ(NLMultiClientRelease(nullptr), 0);
  EXPECT_EQ(NLMultiClientTerm(nullptr), 0);
}

// A peer that is not a status service: it records what arrives and answers
// with `reply` (or closes without answering when `reply` is empty).
struct RawPeer : ::testing::Test {
  NLServer *listener = nullptr;
  NLConnection served;
  std::vector<uint8_t> received;
  void SetUp() override { ASSERT_EQ(NLServerOpen(&listener, NL_KIND_TCP, 0, 0, 1), 0); }
  void TearDown() override {
    NLMultiClientDisconnect(nullptr);
    NLMultiClientRelease(nullptr);
    NLMultiClientTerm(nullptr);
    NLMultiClientDefault()->recvMs = 0;
    if (served.socket != PL_NO_SOCKET) PLSocketClose(served.socket);
    NLServerClose(listener);
  }
  void ConnectDefaultClient() {
    NLAddress address = {};
    std::string text = "127.0.0.1:" + std::to_string(listener->port);
    NLParseAddress(NL_KIND_TCP, text.c_str(), &address);
    ASSERT_EQ(NLMultiClientInit(nullptr), 0);
    ASSERT_EQ(NLMultiClientOpen(nullptr), 0);
    ASSERT_EQ(NLMultiClientConnect(nullptr, &address), 0);
    ASSERT_EQ(NLServerAccept(listener, &served), 0);
    ASSERT_EQ(NLSetRecvTimeout(&served, 3000), 0);
  }
  std::thread Serve(std::vector<uint8_t> reply) {
    return std::thread([this, reply] {
      received.assign(NL_MULTI_PACKET_SIZE, 0);
      int32_t count = NL_MULTI_PACKET_SIZE;
      EXPECT_EQ(NLRecvAll(&served, received.data(), &count), NL_MULTI_PACKET_SIZE);
      if (!reply.empty()) {
        EXPECT_EQ(NLSendAll(&served, reply.data(), int32_t(reply.size())), int32_t(reply.size()));
      } else {
        PLSocketClose(served.socket);
        served.socket = PL_NO_SOCKET;
      }
    });
  }
};

TEST_F(RawPeer, TheQueryOnTheWireAndTheAnswerWordsAsRead) {
  ConnectDefaultClient();
  std::thread peer = Serve(Block({0, 0, 0, 3, 0xAB, 0xCD, 0xEF, 0x01, 0x00, 0x00, 0x01, 0x02}));
  int32_t second = 0, first = 0;
  EXPECT_EQ(XNETQuerySessionState(0x0A0B0C0D, &second, &first), 3); // a positive status passes
  peer.join();
  EXPECT_EQ(received, Block({0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ(first, int32_t(0xABCDEF01));
  EXPECT_EQ(second, 0x102);
}

TEST_F(RawPeer, AServerThatClosesBeforeAnsweringIsNoSessionInUse) {
  ConnectDefaultClient();
  std::thread peer = Serve({});
  int32_t second = -5, first = -5;
  EXPECT_EQ(XNETQuerySessionState(7, &second, &first), kNL5);
  peer.join();
  EXPECT_EQ(second, -5);
  EXPECT_EQ(first, -5);
}

TEST_F(RawPeer, ASilentServerGivesTheTimeOut) {
  ConnectDefaultClient();
  int32_t second = -5, first = -5;
  EXPECT_EQ(XNETQuerySessionState(7, &second, &first), kNL4); // after the client's one second
  EXPECT_EQ(first, -5);
}

// An answer cut short by the client's time-out, or trickled past it, ends
// that query with NL 4 on time; its rest is dropped before the next query's
// answer is read, so the channel stays in step.
TEST_F(RawPeer, AnAnswerThatCameShortIsDroppedBeforeTheNextOne) {
  const std::vector<uint8_t> first = Block({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1});
  const std::vector<uint8_t> second = Block({0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2});
  struct Case {
    const char *name;
    bool trickle; // else the first 100 bytes, a pause, the rest
  } cases[] = {{"cut after 100 bytes", false}, {"trickled a byte at a time", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ConnectDefaultClient();
    std::thread peer([&] {
      uint8_t query[NL_MULTI_PACKET_SIZE];
      int32_t count = NL_MULTI_PACKET_SIZE;
      EXPECT_EQ(NLRecvAll(&served, query, &count), NL_MULTI_PACKET_SIZE);
      if (c.trickle) {
        for (uint8_t byte : first) {
          NLSendAll(&served, &byte, 1);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      } else {
        NLSendAll(&served, first.data(), 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        NLSendAll(&served, first.data() + 100, NL_MULTI_PACKET_SIZE - 100);
      }
      count = NL_MULTI_PACKET_SIZE;
      EXPECT_EQ(NLRecvAll(&served, query, &count), NL_MULTI_PACKET_SIZE);
      NLSendAll(&served, second.data(), NL_MULTI_PACKET_SIZE);
    });
    NLMultiClientDefault()->recvMs = 100;
    int32_t secondWord = -5, firstWord = -5;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(XNETQuerySessionState(7, &secondWord, &firstWord), kNL4);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(800));
    NLMultiClientDefault()->recvMs = 5000;
    EXPECT_EQ(XNETQuerySessionState(7, &secondWord, &firstWord), 0);
    EXPECT_EQ(firstWord, 2);
    EXPECT_EQ(secondWord, 2);
    peer.join();
    NLMultiClientDisconnect(nullptr);
    NLMultiClientRelease(nullptr);
    NLMultiClientTerm(nullptr);
    PLSocketClose(served.socket);
    served.socket = PL_NO_SOCKET;
  }
}

// A server that answers nothing is not sent query after query: with two
// answers due the client only listens, so its queries cannot pile up.
TEST_F(RawPeer, ASilentServerIsSentNoMoreThanTwoQueries) {
  ConnectDefaultClient();
  NLMultiClientDefault()->recvMs = 30;
  int32_t second = -5, first = -5;
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(XNETQuerySessionState(7, &second, &first), kNL4);
  ASSERT_EQ(NLSetRecvTimeout(&served, 200), 0);
  std::vector<uint8_t> all(4 * NL_MULTI_PACKET_SIZE);
  int32_t got = 0;
  for (;;) {
    ErrorCode r = NLRecv(&served, all.data() + got, int32_t(all.size()) - got);
    if (r <= 0) break;
    got += r;
  }
  EXPECT_EQ(got, 2 * NL_MULTI_PACKET_SIZE);
  EXPECT_EQ(first, -5);
}

TEST_F(RawPeer, RefusedSizesSendNothing) {
  ConnectDefaultClient();
  uint8_t block[NL_MULTI_PACKET_SIZE + 1] = {};
  EXPECT_EQ(NLMultiClientSend(nullptr, block, 511), kGeneral3);
  EXPECT_EQ(NLMultiClientSend(nullptr, block, 0), kGeneral3);
  ASSERT_EQ(NLSetRecvTimeout(&served, 200), 0);
  uint8_t byte;
  EXPECT_EQ(NLRecv(&served, &byte, 1), kNL4);
}

} // namespace
