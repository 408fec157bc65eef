#include "client/network/xnet_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hosttest/mgmt_server.h"
#include "platform/byte_io.h"
#include "platform/system_info.h"
#include "platform/thread.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Expected result codes are written as their 32-bit values, so they compare with ErrorCode results
// and with the big-endian words in raw answers: kXNet6, for example, shows on the wire as FB FF FF
// FA.
constexpr ErrorCode kGeneral1 = ErrorCode(0xFF7FFFFF);
constexpr ErrorCode kGeneral26 = ErrorCode(0xFF7FFFE6);
constexpr ErrorCode kXNet4 = ErrorCode(0xFBFFFFFC);
constexpr ErrorCode kXNet5 = ErrorCode(0xFBFFFFFB);
constexpr ErrorCode kXNet6 = ErrorCode(0xFBFFFFFA);

// ---- Pure parts

TEST(XNetServerNames, StatesHaveTheirNamesAndUnknownOnesTheirNumber) {
  // One row per call: the state, the buffer size passed, and the text expected in the buffer,
  // whose length is also the expected return value.
  struct Case {
    int32_t state;
    int32_t size;
    const char *text;
  } cases[] = {
      {1, 64, "CREATING_THREAD"},
      {8, 64, "WAITING_REQ"},
      {18, 64, "READING_CLOSE_SESSION_DATA"},
      {21, 64, "CLOSE_SESSION_AFT_ANSW"},
      {26, 64, "LOGIN_AFT_ANSW"},
      {27, 64, "??UNKNOWN: 27"},
      {0, 64, "??UNKNOWN: 0"},
      {-3, 64, "??UNKNOWN: -3"},
      {1, 5, "CREA"},          // cut to the buffer, terminator included
      {27, 12, "??UNKNOWN: "}, // the number cut away
      {5, 1, ""},
  };
  for (const Case &c : cases) {
    // The buffer is filled with 'x' first, so a missing terminator shows up as trailing x's and
    // the EXPECT_STREQ below fails.
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(XNETStateToString(buffer, c.size, c.state), int32_t(std::strlen(c.text))) << c.state;
    EXPECT_STREQ(buffer, c.text) << c.state << " size " << c.size;
  }
  char buffer[4];
  // A zero size or a null buffer is refused with the bad-argument code and nothing is written.
  EXPECT_EQ(XNETStateToString(buffer, 0, 1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(XNETStateToString(nullptr, 4, 1), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Below the limit the next id is the highest in use plus one ({5, 2} gives 6, {0x0FFFFFFE} gives
// the limit itself). Once the highest is 0x0FFFFFFF, the smallest positive id not in use is taken:
// {1, 0x0FFFFFFF} gives 2 and {2, 0x0FFFFFFF} gives 1.
TEST(XNetServerIds, NextIdIsHighestPlusOneUntilTheLimitThenSmallestFree) {
  struct Case {
    std::vector<int32_t> inUse;
    int32_t expected;
  } cases[] = {
      {{}, 1},
      {{1, 2, 3}, 4},
      {{5, 2}, 6},
      {{0x0FFFFFFE}, 0x0FFFFFFF},
      {{1, 0x0FFFFFFF}, 2},
      {{2, 0x0FFFFFFF}, 1},
      {{0x0FFFFFFF, 3, 1, 2}, 4},
  };
  // For the empty row, data() and a count of 0 are passed, and the answer is 1.
  for (const Case &c : cases)
    EXPECT_EQ(XNETPickSessionId(c.inUse.data(), int32_t(c.inUse.size())), c.expected) << c.inUse.size();
}

// Slots are taken first-free, the list grows only when all are in use, and
// a new session id is picked from the ids of the slots in use.
TEST(XNetServerSlots, FreeSlotsAreTakenAgainAndIdsFollowTheSlotsInUse) {
  // A zeroed context has no lock yet, so acquiring a slot gives null and picking an id gives -1
  // until XNETServerInit has run.
  XNetContext context = {};
  EXPECT_EQ(XNETSlotAcquire(&context), nullptr); // no lock yet
  EXPECT_EQ(XNETNewSessionId(&context), -1);
  ASSERT_EQ(XNETServerInit(&context, nullptr, 0), 0);
  EXPECT_EQ(XNETNewSessionId(&context), 1);
  XNetSessionSlot *a = XNETSlotAcquire(&context);
  XNetSessionSlot *b = XNETSlotAcquire(&context);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(context.slotsAllocated, 2);
  EXPECT_EQ(context.slotsInUse, 2);
  // With ids 5 and 2 in use, the next id is 5 + 1 = 6.
  a->sessionId = 5;
  b->sessionId = 2;
  EXPECT_EQ(XNETNewSessionId(&context), 6);
  // A nonzero abort request is set here so the release can be seen to clear it along with inUse
  // and sessionId.
  a->abortRequest = 5;
  EXPECT_EQ(XNETSlotRelease(&context, a), 0);
  EXPECT_EQ(a->inUse, 0);
  EXPECT_EQ(a->sessionId, 0);
  EXPECT_EQ(a->abortRequest, 0);
  EXPECT_EQ(context.slotsInUse, 1);
  // Only b's id 2 is still in use, so the next id is 3.
  EXPECT_EQ(XNETNewSessionId(&context), 3); // a freed slot's id counts no more
  EXPECT_EQ(XNETSlotAcquire(&context), a);  // the free slot, not a new one
  EXPECT_EQ(context.slotsAllocated, 2);
  // A null slot is refused with this code, compared by value.
  EXPECT_EQ(XNETSlotRelease(&context, nullptr), ErrorCode(0xFF7FFFDF));
  // b is still in use at this point; Term gives back both allocated slots.
  EXPECT_EQ(XNETServerTerm(&context), 0); // frees the slots left
}

// ---- A server on loopback with a scripted callback

struct Script {
  // Guards every field below: the callback, the log sink and the test body each take it.
  std::mutex lock;
  // Callback codes in the order the server made the calls.
  std::vector<int32_t> codes;
  // Codes passed to the XNET_CB_ERROR callback.
  std::vector<ErrorCode> errors;
  int32_t openResult = 0;
  // Copied into the open answer's third word; raw answers show it as 33 44 55 66.
  uint32_t third = 0x33445566;
  // The login and logout results are sent back to the client as 4-byte answer words.
  int32_t loginResult = 0x11;
  int32_t logoutResult = 0x22;
  // The close callback's results, taken front first; once the queue is empty a close gets 0.
  std::deque<int32_t> closeResults; // then 0
  std::string userName, password;
  Bytes logoutBytes;
  uint32_t closeWord = 0;
  // Set while a dispose callback is held back.
  bool holdDispose = false;
  bool disposeReached = false;
  std::condition_variable changed;
  std::vector<XNetLogRecord> logs;
};

// The Script comes from context->owner, so the owner must be set before the server can dispatch a
// session. Each call records its code under the lock, then answers the way the test arranged.
int32_t ScriptedCallback(int32_t code, XNetContext *context, void *data, intptr_t userData) {
  auto *s = static_cast<Script *>(context->owner);
  std::unique_lock<std::mutex> hold(s->lock);
  s->codes.push_back(code);
  switch (code) {
  // This return value becomes the session's user data: stats list it as userData 77, and the
  // request case puts it in front of every answer.
  case XNET_CB_CREATE: return 77;
  case XNET_CB_OPEN_SESSION: {
    auto *open = static_cast<XNetOpenCallbackData *>(data);
    open->answer.third = s->third;
    return s->openResult;
  }
  case XNET_CB_LOGIN: {
    XNetLoginRequest login;
    XNETGetLoginRequest(static_cast<XNetLoginCallbackData *>(data)->bytes, XNET_LOGIN_REQUEST_SIZE, &login);
    s->userName = login.userName;
    s->password = login.password;
    return s->loginResult;
  }
  case XNET_CB_REQUEST: {
    // Echoes the request backwards (as much as fits), with the user data in
    // front, and leaves progress words the status channel must report.
    auto *record = static_cast<XNetRequestRecord *>(data);
    // The echo is capped at one byte below the maximum payload, so the user-data byte plus the
    // echo never exceeds it. A maximum-size request of 0x5C bytes gives byte 77 followed by
    // XNET_MAX_REQUEST_PAYLOAD - 1 bytes of 0x5C.
    int32_t echoed = std::min(record->length, XNET_MAX_REQUEST_PAYLOAD - 1);
    record->answer[0] = uint8_t(userData);
    std::reverse_copy(record->data, record->data + echoed, record->answer + 1);
    record->answerLength = echoed + 1;
    // The first progress word is the request's length and the second is 0x5A5A. After a 40-byte
    // request, the status channel reports 40 and 5A 5A.
    record->slot->progressFirst.store(record->length);
    record->slot->progressSecond.store(0x5A5A);
    // The lock is released before the answer is sent. XNETAnswerEx can log through CollectLog,
    // which takes this same non-recursive mutex, and its send can stand still for a client that
    // reads nothing.
    hold.unlock();
    // Any failed answer is reported to the server as -1.
    return XNETAnswerEx(context, record) < 0 ? -1 : 0;
  }
  case XNET_CB_LOGOUT: {
    auto *logout = static_cast<XNetLogoutCallbackData *>(data);
    s->logoutBytes.assign(logout->bytes, logout->bytes + logout->length);
    return s->logoutResult;
  }
  case XNET_CB_CLOSE_SESSION: {
    s->closeWord = static_cast<XNetCloseCallbackData *>(data)->word;
    if (s->closeResults.empty()) return 0;
    int32_t result = s->closeResults.front();
    s->closeResults.pop_front();
    return result;
  }
  // The error is only recorded; returning 0 keeps the server's own handling.
  case XNET_CB_ERROR: s->errors.push_back(*static_cast<ErrorCode *>(data)); return 0;
  // The dispose callback flags that it was reached and wakes any waiter. While holdDispose is set
  // it then blocks, releasing the lock as it waits, which keeps the dispatcher and its slot in
  // place until a test or TearDown clears the flag.
  case XNET_CB_DISPOSE:
    s->disposeReached = true;
    s->changed.notify_all();
    s->changed.wait(hold, [s] { return !s->holdDispose; });
    return 0;
  default: return 0;
  }
}

// Keeps a copy of each log record, under the Script's lock, in the order records arrive.
void CollectLog(XNetContext *context, const XNetLogRecord *record) {
  auto *s = static_cast<Script *>(context->owner);
  std::lock_guard<std::mutex> hold(s->lock);
  s->logs.push_back(*record);
}

// A raw client over plain sockets: it sends the bytes a test gives and reads
// what comes back, so the server's bytes are judged on their own.
class RawClient {
public:
  // Closes the socket if it is still open; Close is safe to call twice because it resets fd_ to
  // -1.
  ~RawClient() { Close(); }
  // The 5-second receive time-out makes a missing answer come back short instead of hanging the
  // test. A receive buffer size only takes effect if it is set before connect, so it is applied
  // here.
  bool Connect(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv = {5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void ShutdownSend() { shutdown(fd_, SHUT_WR); }
  // MSG_NOSIGNAL turns a send to a closed peer into an error result instead of a SIGPIPE.
  void Send(const Bytes &bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // Sends what the socket takes within `ms` milliseconds: how many bytes.
  size_t SendWhatFits(const Bytes &bytes, int ms) {
    // The sends do not block: whatever the socket will not take now is retried every millisecond
    // until the deadline. The count tells a test whether the server stopped reading, and also lets
    // a test send exactly one byte.
    size_t done = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (done < bytes.size() && std::chrono::steady_clock::now() < end) {
      ssize_t sent = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0)
        done += size_t(sent);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done;
  }
  // Zero leaves the system default.
  int receiveBuffer = 0; // when set before Connect, the socket's receive buffer
  // Exactly n bytes, or fewer when the server closed or nothing came in 5 s.
  Bytes Receive(size_t n) {
    // recv may return part of the bytes, so it loops. A result of 0 (peer closed) or -1 (time-out
    // or error) ends the loop, and the vector is cut to what arrived.
    Bytes out(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += size_t(r);
    }
    out.resize(got);
    return out;
  }
  // One answer frame: its payload (deciphered with `key`), after checking
  // the header's type and reserved bytes.
  Bytes Answer(const TEAKey *key = nullptr) {
    // The header is 14 bytes: a big-endian payload length at offset 0, eight zero bytes at offsets
    // 4 to 11, and a big-endian type at offset 12. A short header gives an empty payload.
    Bytes header = Receive(XNET_FRAME_HEADER_SIZE);
    if (header.size() != size_t(XNET_FRAME_HEADER_SIZE)) return {};
    EXPECT_EQ(BIOGetBE16(header.data() + 12), XNET_PT_ANSWER);
    EXPECT_EQ(Bytes(header.begin() + 4, header.begin() + 12), Bytes(8, 0));
    Bytes payload = Receive(BIOGetBE32(header.data()));
    // The payload is deciphered in place with the given key before it is returned.
    XNETDecipherPayload(payload.data(), int32_t(payload.size()), key);
    return payload;
  }
  int32_t AnswerWord(const TEAKey *key = nullptr) {
    Bytes payload = Answer(key);
    EXPECT_EQ(payload.size(), 4u);
    // If the payload is not exactly 4 bytes, 0 is returned; the EXPECT above has already recorded
    // the failure.
    return payload.size() == 4 ? int32_t(BIOGetBE32(payload.data())) : 0;
  }
  // Whether the server closed the connection.
  bool ClosedByServer() {
    // Only an orderly close makes recv return 0. A time-out (-1) or an arriving byte (1) both give
    // false.
    uint8_t byte;
    return recv(fd_, &byte, 1, 0) == 0;
  }

private:
  int fd_ = -1;
};

// The buffer is sized for header plus payload, and XNETBuildFrame fills both, enciphering the
// payload when a key is given.
Bytes Frame(uint16_t type, const Bytes &payload, const TEAKey *key = nullptr) {
  Bytes out(XNET_FRAME_HEADER_SIZE + payload.size());
  EXPECT_GT(XNETBuildFrame(out.data(), int32_t(out.size()), type, payload.data(), int32_t(payload.size()), key), 0);
  return out;
}

// The header is built by hand, so its announced length can differ from the bytes actually sent.
// The refusal tests depend on that.
Bytes Header(uint32_t length, uint16_t type) {
  Bytes out(XNET_FRAME_HEADER_SIZE, 0);
  BIOPutBE32(out.data(), length);
  BIOPutBE16(out.data() + 12, type);
  return out;
}

Bytes Concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes OpenPayload() {
  XNetOpenSessionRequest open = {};
  std::strcpy(open.computerName, "WS-07");
  open.clientAddress = 0x7F000001;
  open.clientNumber = 12;
  open.secondNumber = 3;
  open.clientType = 2;
  open.version = XNET_PROTOCOL_VERSION;
  // The payload is always XNET_OPEN_REQUEST_SIZE bytes, the length the server accepts for an open.
  Bytes out(XNET_OPEN_REQUEST_SIZE);
  XNETPutOpenSessionRequest(out.data(), int32_t(out.size()), &open);
  return out;
}

Bytes LoginPayload(const char *user, const char *password) {
  XNetLoginRequest login = {};
  std::strcpy(login.userName, user);
  std::strcpy(login.password, password);
  Bytes out(XNET_LOGIN_REQUEST_SIZE);
  XNETPutLoginRequest(out.data(), int32_t(out.size()), &login);
  return out;
}

Bytes Word(uint32_t word) {
  Bytes out(4);
  BIOPutBE32(out.data(), word);
  return out;
}

// A 12-byte open answer as the wire carries it.
Bytes OpenAnswerBytes(uint32_t status, uint32_t id, uint32_t third) {
  // Three big-endian words. For example, (0, 1, 0x33445566) gives 00 00 00 00 00 00 00 01 33 44 55
  // 66, the same bytes that follow the header of a successful open.
  return Concat(Concat(Word(status), Word(id)), Word(third));
}

class XNetServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    PLInterface loop = {};
    loop.flags = PL_IFF_UP | PL_IFF_BROADCAST | PL_IFF_LOOPBACK;
    uint8_t address[PL_SOCKADDR_SIZE] = {2, 0, 0, 0, 127, 0, 0, 1};
    std::memcpy(loop.address, address, sizeof address);
    PLSocketSetInterfaces(&loop, 1);
    // A fixed computer name makes the host name in discovery replies and log records predictable.
    PLSetComputerName("ZELKO-TEST-HOST");
    ASSERT_EQ(XNETServerInit(&context_, CollectLog, 0), 0);
    // The owner is set before the server is opened or started, so every callback and log record
    // from then on finds the Script.
    context_.owner = &script_;
    XNETSetDescription(&context_, "Server di prova");
    // Ports start from a pid-based offset and step by 3, because each server holds base, base + 1
    // and base + 2. There are up to 200 tries; a failed try is closed before the next one.
    int32_t offset = int32_t(getpid() % 997) * 31;
    for (int32_t attempt = 0; attempt < 200 && !started_; attempt++) {
      base_ = uint16_t(23000 + (offset + attempt * 3) % 30000);
      started_ = XNETServerOpen(&context_, base_, "PROBE-TEXT", "REPLY-SIG", 0x1234, 7, 1) == 0 &&
                 XNETServerStart(&context_, ScriptedCallback) == 0;
      if (!started_) XNETServerClose(&context_);
    }
    ASSERT_TRUE(started_);
    // Ports another program held meanwhile were logged as failed opens;
    // those tries are not what a test looks at.
    std::lock_guard<std::mutex> hold(script_.lock);
    script_.logs.clear();
  }
  // The held dispose callback is released first. Otherwise the stop would wait on a dispatcher
  // blocked in the callback.
  void TearDown() override {
    client_.Close();
    {
      std::lock_guard<std::mutex> hold(script_.lock);
      script_.holdDispose = false;
      script_.changed.notify_all();
    }
    // Tests that stop the server themselves clear started_, so the server is never stopped twice.
    if (started_) {
      EXPECT_EQ(XNETServerStop(&context_), 0);
    }
    XNETServerClose(&context_);
    XNETServerTerm(&context_);
    PLSocketSetInterfaces(nullptr, -1);
    PLSetComputerName(nullptr);
  }
  // The session listener is at base + 1; the status service is at base + 2 and the discovery
  // responder at base.
  uint16_t SessionPort() const { return uint16_t(base_ + 1); }
  // Connects and opens a session: its id.
  int32_t Open(RawClient &client, const TEAKey *key = nullptr) {
    EXPECT_TRUE(client.Connect(SessionPort()));
    client.Send(Frame(XNET_PT_OPEN_SESSION_REQ, OpenPayload(), key));
    Bytes answer = client.Answer(key);
    EXPECT_EQ(answer.size(), 12u);
    if (answer.size() != 12) return -1;
    EXPECT_EQ(BIOGetBE32(answer.data()), 0u);
    return int32_t(BIOGetBE32(answer.data() + 4));
  }
  std::vector<ErrorCode> Errors() {
    std::lock_guard<std::mutex> hold(script_.lock);
    return script_.errors;
  }
  std::vector<int32_t> Codes() {
    std::lock_guard<std::mutex> hold(script_.lock);
    return script_.codes;
  }
  // Waits (bounded) until the server has released every session.
  void WaitForNoSessions() {
    // Polls the stats every 2 ms, 2000 times, so it gives up after about 4 seconds.
    XNetServerCounts counts = {};
    for (int i = 0; i < 2000; i++) {
      XNETServerStats(&context_, &counts, nullptr, 0);
      if (counts.slotsInUse == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "sessions still in use";
  }

  XNetContext context_ = {};
  Script script_;
  RawClient client_;
  uint16_t base_ = 0;
  bool started_ = false;
};

// A whole session: open, login, two requests, logout and close, with the
// cipher off and on; each answer is checked in its bytes.
class XNetServerSessionTest : public XNetServerTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(XNetServerSessionTest, WholeSessionAnswersEveryPacket) {
  // With a key, the server is keyed through XNETSetKey and the raw client builds its own TEAKey
  // from the same text and its full length. Frames in both directions are then enciphered alike.
  TEAKey keyStore;
  const TEAKey *key = nullptr;
  if (GetParam() != nullptr) {
    ASSERT_EQ(XNETSetKey(&context_, GetParam(), -2), 0);
    TEASetKey(&keyStore, GetParam(), int32_t(std::strlen(GetParam())));
    key = &keyStore;
  }
  ASSERT_TRUE(client_.Connect(SessionPort()));
  client_.Send(Frame(XNET_PT_OPEN_SESSION_REQ, OpenPayload(), key));
  EXPECT_EQ(client_.Answer(key), OpenAnswerBytes(0, 1, 0x33445566));

  client_.Send(Frame(XNET_PT_LOGIN, LoginPayload("mario", "segreto"), key));
  EXPECT_EQ(client_.AnswerWord(key), 0x11);
  // 13 bytes are not a multiple of the cipher block, so the enciphered run also covers a partial
  // tail.
  Bytes request = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}; // a tail that is not a whole block
  client_.Send(Frame(XNET_PT_REQUEST, request, key));
  // The user data 77 comes first, then the 13 bytes reversed.
  EXPECT_EQ(client_.Answer(key), Bytes({77, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  // The largest request allowed: its answer is exactly XNET_MAX_REQUEST_PAYLOAD bytes because the
  // callback caps the echo.
  Bytes big(XNET_MAX_REQUEST_PAYLOAD, 0x5C);
  client_.Send(Frame(XNET_PT_REQUEST, big, key));
  Bytes bigAnswer = client_.Answer(key);
  ASSERT_EQ(bigAnswer.size(), size_t(XNET_MAX_REQUEST_PAYLOAD));
  EXPECT_EQ(bigAnswer[0], 77);
  EXPECT_EQ(Bytes(bigAnswer.begin() + 1, bigAnswer.end()), Bytes(XNET_MAX_REQUEST_PAYLOAD - 1, 0x5C));

  client_.Send(Frame(XNET_PT_LOGOUT, {0, 0, 0, 1, 0, 0, 0, 2}, key));
  EXPECT_EQ(client_.AnswerWord(key), 0x22);
  client_.Send(Frame(XNET_PT_CLOSE_SESSION_REQ, Word(XNET_CLOSE_WORD), key));
  EXPECT_EQ(client_.AnswerWord(key), 0);
  // A close that is answered 0 ends the connection from the server side.
  EXPECT_TRUE(client_.ClosedByServer());
  WaitForNoSessions();

  std::lock_guard<std::mutex> hold(script_.lock);
  EXPECT_EQ(script_.userName, "mario");
  EXPECT_EQ(script_.password, "segreto");
  EXPECT_EQ(script_.logoutBytes, Bytes({0, 0, 0, 1, 0, 0, 0, 2}));
  EXPECT_EQ(script_.closeWord, 1u);
  // CREATE and CONNECTED come before the open, and DISPOSE is the last call, after the close.
  EXPECT_EQ(script_.codes, std::vector<int32_t>({XNET_CB_CREATE, XNET_CB_CONNECTED, XNET_CB_OPEN_SESSION, XNET_CB_LOGIN,
                                                 XNET_CB_REQUEST, XNET_CB_REQUEST, XNET_CB_LOGOUT,
                                                 XNET_CB_CLOSE_SESSION, XNET_CB_DISPOSE}));
}

INSTANTIATE_TEST_SUITE_P(CipherOffAndOn, XNetServerSessionTest, ::testing::Values(nullptr, "chiave-di-prova-lunga"));

TEST_F(XNetServerTest, AnswerFramesHaveTheirFixedBytes) {
  ASSERT_TRUE(client_.Connect(SessionPort()));
  client_.Send(Frame(XNET_PT_OPEN_SESSION_REQ, OpenPayload()));
  // 14 header bytes (length 12, eight zeros, type 00 06), then status 0, id 1 and the Script's
  // third word.
  EXPECT_EQ(client_.Receive(26), Bytes({0, 0, 0, 12, 0, 0, 0, 0, 0,    0,    0,    0,   0, 6, //
                                        0, 0, 0, 0,  0, 0, 0, 1, 0x33, 0x44, 0x55, 0x66}));
  client_.Send(Frame(XNET_PT_LOGIN, LoginPayload("a", "b")));
  // A 4-byte answer: the login result 0x11 in a frame announcing length 4.
  EXPECT_EQ(client_.Receive(18), Bytes({0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0x11}));
}

// Refusals: each row sends fixed frame bytes after the open and expects the
// refusal word, then proves that the session reads the next header where it
// starts (a refused frame's payload is never taken for a header).
TEST_F(XNetServerTest, RefusedFramesAnswerTheirErrorAndTheSessionGoesOn) {
  struct Case {
    const char *what;
    Bytes frame;
  } cases[] = {
      {"login announcing 100 bytes", Concat(Header(100, XNET_PT_LOGIN), Bytes(100, 0))},
      // A payload that looks like a LOGOUT header must not be read as one.
      {"login announcing 14 bytes", Concat(Header(14, XNET_PT_LOGIN), Header(8, XNET_PT_LOGOUT))},
      {"request announcing 9000 bytes", Concat(Header(9000, XNET_PT_REQUEST), Bytes(9000, 0xEE))},
      {"logout announcing 4 bytes", Concat(Header(4, XNET_PT_LOGOUT), Bytes(4, 0))},
      {"close announcing 8 bytes", Concat(Header(8, XNET_PT_CLOSE_SESSION_REQ), Bytes(8, 0))},
      {"a second open", Concat(Header(88, XNET_PT_OPEN_SESSION_REQ), Bytes(88, 0))},
      {"an answer sent to the server", Concat(Header(4, XNET_PT_ANSWER), Bytes(4, 0))},
      {"an unknown type without payload", Header(0, 99)},
  };
  // The session is opened first, so every row is a refusal inside an open session and never a
  // failed first read.
  ASSERT_EQ(Open(client_), 1);
  for (const Case &c : cases) {
    client_.Send(c.frame);
    // Each refusal is a 4-byte answer holding kXNet6.
    EXPECT_EQ(client_.Receive(18), Bytes({0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0xFB, 0xFF, 0xFF, 0xFA})) << c.what;
    // If the server had misread where the refused frame ended, this login would be read out of
    // step and would not be answered with 0x11.
    client_.Send(Frame(XNET_PT_LOGIN, LoginPayload("u", "p")));
    EXPECT_EQ(client_.AnswerWord(), 0x11) << c.what;
  }
  std::vector<ErrorCode> errors = Errors();
  // Exactly one error callback per row, each with kXNet6.
  EXPECT_EQ(errors, std::vector<ErrorCode>(std::size(cases), kXNet6));
}

// Packets that come in one piece (the open, a refused frame, a login and a
// request sent together) are served one after the other, each from its own
// bytes.
TEST_F(XNetServerTest, PacketsThatCameTogetherAreServedInTurn) {
  ASSERT_TRUE(client_.Connect(SessionPort()));
  // Everything goes out in one send: the open, a logout announcing 4 bytes (refused), a login and
  // a 3-byte request.
  client_.Send(
      Concat(Concat(Frame(XNET_PT_OPEN_SESSION_REQ, OpenPayload()), Concat(Header(4, XNET_PT_LOGOUT), Bytes(4, 0))),
             Concat(Frame(XNET_PT_LOGIN, LoginPayload("u", "p")), Frame(XNET_PT_REQUEST, {1, 2, 3}))));
  EXPECT_EQ(client_.Answer(), OpenAnswerBytes(0, 1, 0x33445566));
  // The refused logout's answer comes between the open's answer and the login's.
  EXPECT_EQ(client_.Receive(18), Bytes({0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0xFB, 0xFF, 0xFF, 0xFA}));
  EXPECT_EQ(client_.AnswerWord(), 0x11);
  // The request's answer is 77 followed by 1, 2, 3 reversed.
  EXPECT_EQ(client_.Answer(), Bytes({77, 3, 2, 1}));
}

TEST_F(XNetServerTest, FirstPacketThatIsNoOpenIsRefusedWithXNet4) {
  ASSERT_TRUE(client_.Connect(SessionPort()));
  // Before a session exists, a login is refused with an answer shaped like an open answer: 12
  // bytes, kXNet4, then id 0 and third 0.
  client_.Send(Concat(Header(128, XNET_PT_LOGIN), LoginPayload("u", "p")));
  EXPECT_EQ(client_.Receive(26), Bytes({0,    0,    0,    12,   0, 0, 0, 0, 0, 0, 0, 0, 0, 6, //
                                        0xFB, 0xFF, 0xFF, 0xFC, 0, 0, 0, 0, 0, 0, 0, 0}));
  // An open of the wrong length is refused too; its payload is dropped.
  client_.Send(Concat(Header(20, XNET_PT_OPEN_SESSION_REQ), Bytes(20, 0)));
  Bytes refused = client_.Answer();
  // An open with a 20-byte payload is refused with kXNet6. Its payload is read and dropped, so the
  // next header is read from the right place.
  EXPECT_EQ(refused, OpenAnswerBytes(uint32_t(kXNet6), 0, 0));
  // The next read may still open the session.
  client_.Send(Frame(XNET_PT_OPEN_SESSION_REQ, OpenPayload()));
  EXPECT_EQ(client_.Answer(), OpenAnswerBytes(0, 1, 0x33445566));
  // Both refusals also reached the error callback, in order.
  EXPECT_EQ(Errors(), std::vector<ErrorCode>({kXNet4, kXNet6}));
}

TEST_F(XNetServerTest, FourFailedFirstReadsEndTheConnection) {
  ASSERT_TRUE(client_.Connect(SessionPort()));
  // Each failed first read is answered with kXNet4; after the fourth, the server closes the
  // connection.
  for (int i = 0; i < 4; i++) {
    client_.Send(Header(0, XNET_PT_LOGOUT));
    EXPECT_EQ(client_.Answer(), OpenAnswerBytes(uint32_t(kXNet4), 0, 0)) << i;
  }
  EXPECT_TRUE(client_.ClosedByServer());
}

TEST_F(XNetServerTest, ShortPayloadIsRefusedWithXNet5AndEndsTheSession) {
  ASSERT_EQ(Open(client_), 1);
  // The header announces 128 bytes but only 100 follow. Shutting the send side gives the server
  // end-of-stream before the payload is complete.
  client_.Send(Concat(Header(128, XNET_PT_LOGIN), Bytes(100, 'x')));
  client_.ShutdownSend();
  EXPECT_EQ(client_.Receive(18), Bytes({0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0xFB, 0xFF, 0xFF, 0xFB}));
  // After the kXNet5 refusal the connection is closed, and the slot is released.
  EXPECT_TRUE(client_.ClosedByServer());
  WaitForNoSessions();
  EXPECT_EQ(Errors(), std::vector<ErrorCode>({kXNet5}));
}

TEST_F(XNetServerTest, PayloadTooLongToDropEndsTheSession) {
  ASSERT_EQ(Open(client_), 1);
  // Only the header is sent: a length over XNET_MAX_DROPPED_PAYLOAD is refused with kXNet6 and
  // closed without waiting for the payload.
  client_.Send(Header(XNET_MAX_DROPPED_PAYLOAD + 1, XNET_PT_REQUEST));
  EXPECT_EQ(client_.AnswerWord(), kXNet6);
  EXPECT_TRUE(client_.ClosedByServer());
}

// A payload that pauses past the server's receive time-out is read on where
// it stopped: no byte that came before the pause is lost.
TEST_F(XNetServerTest, PayloadPausingPastTheReceiveTimeOutIsKept) {
  ASSERT_EQ(Open(client_), 1);
  Bytes frame = Frame(XNET_PT_LOGIN, LoginPayload("paziente", "lento"));
  // 60 bytes, then a pause longer than the server's receive time-out, then the rest. The login
  // must still be read whole.
  client_.Send(Bytes(frame.begin(), frame.begin() + 60));
  std::this_thread::sleep_for(std::chrono::milliseconds(XNET_SERVER_RECV_MS + 300));
  client_.Send(Bytes(frame.begin() + 60, frame.end()));
  EXPECT_EQ(client_.AnswerWord(), 0x11);
  std::lock_guard<std::mutex> hold(script_.lock);
  EXPECT_EQ(script_.userName, "paziente");
  EXPECT_EQ(script_.password, "lento");
}

TEST_F(XNetServerTest, ConcurrentSessionsEachGetTheirOwnAnswers) {
  constexpr int kSessions = 12;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed.
  std::vector<int32_t> ids(kSessions, 0);
  // Every session is open at once before any goes on: ids are unique among
  // the sessions in use (a closed session's id may come again).
  std::latch allOpen(kSessions);
  for (int i = 0; i < kSessions; i++) {
    threads.emplace_back([this, i, &ids, &allOpen] {
      RawClient client;
      ids[i] = Open(client);
      allOpen.arrive_and_wait();
      for (uint8_t round = 0; round < 5; round++) {
        Bytes request = {uint8_t(i), round, 0xC3};
        client.Send(Frame(XNET_PT_REQUEST, request));
        // The request {i, round, C3} comes back as 77 followed by those bytes reversed, so any
        // mixing of answers between sessions would show.
        EXPECT_EQ(client.Answer(), Bytes({77, 0xC3, round, uint8_t(i)})) << i;
      }
      client.Send(Frame(XNET_PT_CLOSE_SESSION_REQ, Word(1)));
      EXPECT_EQ(client.AnswerWord(), 0);
      EXPECT_TRUE(client.ClosedByServer());
    });
  }
  for (std::thread &t : threads)
    t.join();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "two sessions shared an id";
  EXPECT_GT(ids.front(), 0);
  WaitForNoSessions();
  XNetServerCounts counts = {};
  XNETServerStats(&context_, &counts, nullptr, 0);
  // Freed slots are taken again, so 12 sessions that were all open at once never need more than 12
  // slots.
  EXPECT_LE(counts.slotsAllocated, kSessions);
  // With no sessions left, there are none to count.
  EXPECT_EQ(counts.counted, 0);
}

TEST_F(XNetServerTest, CloseRefusedByTheHandlerKeepsTheSessionOpen) {
  // The first close gets -5; the queue is then empty, so the second close gets 0.
  script_.closeResults = {-5};
  ASSERT_EQ(Open(client_), 1);
  client_.Send(Frame(XNET_PT_CLOSE_SESSION_REQ, Word(1)));
  // The refusal is sent to the client as the answer word, and the session stays open: the login
  // that follows is still served.
  EXPECT_EQ(client_.AnswerWord(), -5);
  client_.Send(Frame(XNET_PT_LOGIN, LoginPayload("u", "p")));
  EXPECT_EQ(client_.AnswerWord(), 0x11);
  client_.Send(Frame(XNET_PT_CLOSE_SESSION_REQ, Word(1)));
  EXPECT_EQ(client_.AnswerWord(), 0);
  EXPECT_TRUE(client_.ClosedByServer());
  // The handler's refusal also reaches the error callback.
  EXPECT_EQ(Errors(), std::vector<ErrorCode>({-5}));
}

TEST_F(XNetServerTest, RefusedOpenSendsTheRefusalAndLogsIt) {
  script_.openResult = -1234;
  // Debug level 1 makes the packet itself be logged, which is the second of the three records
  // below.
  XNETSetDebugLevel(&context_, 1);
  ASSERT_TRUE(client_.Connect(SessionPort()));
  client_.Send(Frame(XNET_PT_OPEN_SESSION_REQ, OpenPayload()));
  // The refusal carries the callback's result as its status, with id 0 and third 0, and the
  // connection is closed afterwards.
  EXPECT_EQ(client_.Answer(), OpenAnswerBytes(uint32_t(-1234), 0, 0));
  EXPECT_TRUE(client_.ClosedByServer());
  WaitForNoSessions();

  std::lock_guard<std::mutex> hold(script_.lock);
  ASSERT_EQ(script_.logs.size(), 3u);
  const XNetLogRecord &level = script_.logs[0];
  EXPECT_STREQ(level.message, "debug level settato a 1");
  EXPECT_STREQ(level.role, "Server");
  EXPECT_STREQ(level.kind, "Generico");
  const XNetLogRecord &packet = script_.logs[1];
  EXPECT_STREQ(packet.role, "Client");
  EXPECT_STREQ(packet.kind, "XNET_PT_OPEN_SESSION_REQ");
  EXPECT_STREQ(packet.peer, "127.0.0.1");
  EXPECT_STREQ(packet.hostName, "ZELKO-TEST-HOST");
  EXPECT_EQ(packet.debugLevel, 1u);
  const XNetLogRecord &refusal = script_.logs[2];
  EXPECT_STREQ(refusal.message, "xnetdispatch Connessione rifiutata");
  EXPECT_EQ(refusal.code, uint32_t(-1234));
  EXPECT_EQ(refusal.messageLevel, 1u);
  // The refusal happens before any id is assigned, so the record's session id is all ones.
  EXPECT_EQ(refusal.sessionId, 0xFFFFFFFFu);
}

TEST_F(XNetServerTest, DebugLevelOutsideItsRangeBecomesZero) {
  // 3 is outside the range, so the level becomes 0. The return value is the level now in force,
  // and each change is logged with that level's text.
  EXPECT_EQ(XNETSetDebugLevel(&context_, 3), 0);
  EXPECT_EQ(XNETSetDebugLevel(&context_, 2), 2);
  std::lock_guard<std::mutex> hold(script_.lock);
  ASSERT_EQ(script_.logs.size(), 2u);
  EXPECT_STREQ(script_.logs[0].message, "debug level settato a 0");
  EXPECT_STREQ(script_.logs[1].message, "debug level settato a 2");
}

TEST_F(XNetServerTest, IdsGrowWhileSessionsStayAndStatsListThem) {
  RawClient a, b, c;
  EXPECT_EQ(Open(a), 1);
  EXPECT_EQ(Open(b), 2);
  EXPECT_EQ(Open(c), 3);
  XNetServerCounts counts = {};
  XNetSessionEntry entries[4] = {};
  // The return value is the number of entries written, here 3 of a room of 4.
  EXPECT_EQ(XNETServerStats(&context_, &counts, entries, 4), 3);
  EXPECT_EQ(counts.slotsInUse, 3);
  EXPECT_EQ(counts.counted, 3);
  EXPECT_GE(counts.slotsAllocated, 3);
  std::vector<int32_t> ids;
  for (int i = 0; i < 3; i++) {
    ids.push_back(entries[i].sessionId);
    // Every session's user data is the 77 returned by the create callback.
    EXPECT_EQ(entries[i].userData, 77);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, std::vector<int32_t>({1, 2, 3}));
  // The second goes; the next session takes the highest + 1, its slot reused.
  b.Close();
  // Waits until b's session is released; the wait also ends if the stats call itself fails.
  for (int i = 0; i < 2000 && XNETServerStats(&context_, &counts, nullptr, 0) == 0 && counts.slotsInUse != 2; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  int32_t allocated = counts.slotsAllocated;
  RawClient d;
  // Ids 1 and 3 remain, so the new id is 3 + 1 = 4, not the freed 2. The slot count stays the same
  // because b's slot is taken again.
  EXPECT_EQ(Open(d), 4);
  XNETServerStats(&context_, &counts, nullptr, 0);
  EXPECT_EQ(counts.slotsAllocated, allocated);
}

TEST_F(XNetServerTest, StatusChannelReportsSessionsFromTheirSlots) {
  ASSERT_EQ(Open(client_), 1);
  // The callback records the request length 40 as the first progress word and 0x5A5A as the
  // second.
  client_.Send(Frame(XNET_PT_REQUEST, Bytes(40, 1)));
  EXPECT_EQ(client_.Answer().size(), 41u);

  RawClient status;
  ASSERT_TRUE(status.Connect(uint16_t(base_ + 2)));
  struct Case {
    uint32_t id;
    Bytes head;
  } cases[] = {
      {1, {0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0x5A, 0x5A}},
      {2, {0xFF, 0x7F, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0, {0xFF, 0x7F, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    Bytes query(NL_MULTI_PACKET_SIZE, 0);
    BIOPutBE32(query.data(), c.id);
    status.Send(query);
    Bytes answer = status.Receive(NL_MULTI_PACKET_SIZE);
    ASSERT_EQ(answer.size(), size_t(NL_MULTI_PACKET_SIZE)) << c.id;
    Bytes expected = c.head;
    expected.resize(NL_MULTI_PACKET_SIZE, 0);
    EXPECT_EQ(answer, expected) << c.id;
  }
  XNetSessionInfo info = {};
  EXPECT_EQ(XNETFindSession(&context_, 1, &info), 0);
  // Once its answer has been sent, the session is back to waiting for a request.
  EXPECT_EQ(info.state, XNET_SS_WAITING_REQ);
  EXPECT_EQ(XNETFindSession(&context_, 2, &info), kGeneral1);
}

TEST_F(XNetServerTest, StatusClientThatResetsIsLoggedAsStatusError) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(base_ + 2));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  // The pause lets the status service accept the connection before it is reset.
  std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let the service take it in
  linger abrupt = {1, 0};
  // Linger on with a zero time-out makes close send a reset instead of an orderly close.
  setsockopt(s, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  close(s);
  // Polls for up to 1500 × 2 ms for the service's log record.
  for (int i = 0; i < 1500; i++) {
    {
      std::lock_guard<std::mutex> hold(script_.lock);
      if (!script_.logs.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::lock_guard<std::mutex> hold(script_.lock);
  ASSERT_EQ(script_.logs.size(), 1u);
  EXPECT_STREQ(script_.logs[0].message, "SSM_NOTIFY_ERROR");
  EXPECT_EQ(script_.logs[0].code, uint32_t(NV3_ERR_NL_RESET));
}

TEST_F(XNetServerTest, AbortEndsTheSessionAndUnknownIdsGiveMinusOne) {
  ASSERT_EQ(Open(client_), 1);
  // No session has id 2, so the abort gives -1.
  EXPECT_EQ(XNETAbortSession(&context_, 2), -1);
  // The abort gives 0 once it has been acknowledged, and the session's connection is closed.
  EXPECT_EQ(XNETAbortSession(&context_, 1), 0);
  EXPECT_TRUE(client_.ClosedByServer());
  // The acknowledgement comes just before the dispatcher gives its slot
  // back: once the slot is free, the id is unknown.
  XNetSessionInfo info;
  // Polls until the released slot makes id 1 unknown; only then is a second abort expected to give
  // -1.
  for (int i = 0; i < 2500 && XNETFindSession(&context_, 1, &info) >= 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(XNETAbortSession(&context_, 1), -1);
}

// The dispatcher passes its last look at the abort request, then the abort
// arrives while the slot is still in use: nobody will acknowledge it, and the
// abort must still come back once the slot is released.
TEST_F(XNetServerTest, AbortOfASessionThatEndsOnItsOwnReturns) {
  ASSERT_EQ(Open(client_), 1);
  {
    std::lock_guard<std::mutex> hold(script_.lock);
    // Holding the dispose callback keeps the dispatcher inside it, after its last look at the
    // abort request, while the slot is still in use.
    script_.holdDispose = true;
  }
  client_.Close();
  {
    std::unique_lock<std::mutex> hold(script_.lock);
    ASSERT_TRUE(script_.changed.wait_for(hold, std::chrono::seconds(5), [this] { return script_.disposeReached; }));
  }
  // The result lives in a shared_ptr. If the test gives up and detaches the thread, the thread
  // still holds its own reference and writes to valid memory. The value 1 means the abort has not
  // returned yet.
  auto done = std::make_shared<std::atomic<int32_t>>(1);
  std::thread abort([this, done] { done->store(XNETAbortSession(&context_, 1)); });
  // The pause gives the abort time to find the slot still in use before the dispose callback is
  // let go.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> hold(script_.lock);
    script_.holdDispose = false;
    script_.changed.notify_all();
  }
  // Waits up to about 5 seconds for the abort to come back once the slot is released.
  for (int i = 0; i < 2500 && done->load() == 1; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (done->load() == 1) {
    abort.detach();
    FAIL() << "the abort never came back";
  }
  abort.join();
  EXPECT_EQ(done->load(), 0);
}

TEST_F(XNetServerTest, StopEndsSessionsThatStayOpen) {
  ASSERT_EQ(Open(client_), 1);
  // With a session open, neither close nor term proceeds: both give the busy code.
  EXPECT_EQ(XNETServerClose(&context_), NV3_ERR_GEN_BUSY) << "its threads still wait on the sockets";
  EXPECT_EQ(XNETServerTerm(&context_), NV3_ERR_GEN_BUSY);
  EXPECT_EQ(XNETServerStop(&context_), 0);
  // The server is already stopped, so TearDown must not stop it again.
  started_ = false;
  EXPECT_TRUE(client_.ClosedByServer());
  // Stopping the server still ends the session with a dispose callback, the last call made.
  EXPECT_EQ(Codes().back(), XNET_CB_DISPOSE);
}

// A client that sends requests and takes none of the answers: once the
// buffers are full, an answer's send gives up after the receive time-out, so
// the dispatcher still comes to see the stop.
TEST_F(XNetServerTest, StopEndsASessionWhoseClientTakesNoAnswers) {
  RawClient deaf;
  // A small receive buffer fills up quickly, so the server's answer sends soon stand still.
  deaf.receiveBuffer = 4096;
  ASSERT_GT(Open(deaf), 0);
  const Bytes request = Frame(XNET_PT_REQUEST, Bytes(XNET_MAX_REQUEST_PAYLOAD, 7));
  Bytes requests;
  // 2000 maximum-size requests: more than the socket buffers on both sides can hold while no
  // answers are read.
  for (int i = 0; i < 2000; ++i)
    requests.insert(requests.end(), request.begin(), request.end());
  // The server stops reading once an answer's send stands still.
  EXPECT_LT(deaf.SendWhatFits(requests, 1000), requests.size());
  // The promise is shared with the stop thread, so a detached thread can still set its value after
  // the test has given up.
  auto result = std::make_shared<std::promise<ErrorCode>>();
  std::future<ErrorCode> stopped = result->get_future();
  std::thread stop([this, result] { result->set_value(XNETServerStop(&context_)); });
  // 20 seconds is the limit on how long the stop may take before the test fails instead of
  // hanging.
  if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    stop.detach();
    FAIL() << "the stop never came back";
  }
  stop.join();
  EXPECT_EQ(stopped.get(), 0);
  started_ = false;
}

// A client that trickles a byte now and then never lets a receive time out:
// the dispatcher looks at the stop before every receive, so the stop returns
// while the client still trickles, with the frames of the open and of a
// refused type's payload half read.
TEST_F(XNetServerTest, StopEndsASessionWhoseClientTrickles) {
  struct Case {
    const char *name;
    bool opened;
    Bytes start;
  };
  // Three places to stall the dispatcher: in the middle of a request payload, in the middle of a
  // payload of type 9 that is being dropped, and in the middle of the first packet before any
  // session exists.
  const Case cases[] = {
      {"request payload", true, Header(XNET_MAX_REQUEST_PAYLOAD, XNET_PT_REQUEST)},
      {"dropped payload", true, Header(60000, 9)},
      {"first packet", false, Header(XNET_OPEN_REQUEST_SIZE, XNET_PT_OPEN_SESSION_REQ)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each row ends by stopping the server, so the server is started again before every row after
    // the first.
    if (!started_) {
      ASSERT_EQ(XNETServerStart(&context_, ScriptedCallback), 0);
      started_ = true;
    }
    RawClient trickler;
    if (c.opened) {
      ASSERT_GT(Open(trickler), 0);
    } else {
      ASSERT_TRUE(trickler.Connect(SessionPort()));
    }
    trickler.Send(c.start);
    std::atomic<bool> stopped{false};
    std::atomic<bool> gaveUp{false};
    // Sends one byte every 100 ms for at most 300 bytes. gaveUp is true only if all 300 went out,
    // which means the stop waited about 30 seconds.
    std::thread feed([&] {
      // Far longer than a stop may take: 30 s at a byte every 100 ms.
      int i = 0;
      for (; i < 300 && !stopped; ++i) {
        if (trickler.SendWhatFits(Bytes(1, 0), 100) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      gaveUp = i == 300;
    });
    EXPECT_EQ(XNETServerStop(&context_), 0);
    stopped = true;
    feed.join();
    started_ = false;
    EXPECT_FALSE(gaveUp) << "the stop waited for the trickle to end";
  }
}

// The answer routines give 0 once the whole frame went, and the send's error
// otherwise: never a byte count that a caller could take for an error or a
// result of its own.
TEST_F(XNetServerTest, SendAnswerGivesZeroOrTheSendsError) {
  NLConnection none;
  // A default NLConnection is used as it stands; every answer routine gives a negative result for
  // it.
  EXPECT_LT(XNETSendAnswer(&context_, &none, "abcd", 4), 0);
  EXPECT_LT(XNETAnswerWord(&context_, &none, 5), 0);
  EXPECT_LT(XNETAnswerOpen(&context_, &none, 0, 1, 2), 0);
  // A payload longer than XNET_MAX_REQUEST_PAYLOAD is refused with the bad-argument code, and a
  // null connection with the null-record code.
  EXPECT_EQ(XNETSendAnswer(&context_, &none, "abcd", XNET_MAX_REQUEST_PAYLOAD + 1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(XNETSendAnswer(&context_, nullptr, "abcd", 4), NV3_ERR_GEN_NULL_RECORD);

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  NLConnection connection;
  // One end of a local socket pair stands in for a client connection, so each frame the routines
  // send can be read back whole.
  connection.socket = pair[0];
  struct Case {
    const char *what;
    std::function<ErrorCode()> send;
    size_t frame;
  } cases[] = {
      {"a word", [&] { return XNETAnswerWord(&context_, &connection, 5); }, 14 + 4},
      {"an open answer", [&] { return XNETAnswerOpen(&context_, &connection, 0, 1, 2); }, 14 + 12},
      {"a refusal", [&] { return XNETAnswerRefused(&context_, &connection, -5); }, 14 + 12},
      {"100 bytes", [&] { return XNETSendAnswer(&context_, &connection, std::string(100, 'x').data(), 100); },
       14 + 100},
      {"nothing", [&] { return XNETSendAnswer(&context_, &connection, nullptr, 0); }, 14},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.send(), 0);
    // One byte more than the frame is asked for, so any extra byte sent would make the count
    // wrong. Every frame is 14 header bytes plus its payload, with type XNET_PT_ANSWER.
    std::vector<uint8_t> frame(c.frame + 1);
    EXPECT_EQ(recv(pair[1], frame.data(), frame.size(), MSG_DONTWAIT), ssize_t(c.frame));
    EXPECT_EQ(BIOGetBE32(frame.data()), uint32_t(c.frame - 14));
    EXPECT_EQ(BIOGetBE16(frame.data() + 12), XNET_PT_ANSWER);
  }
  close(pair[1]);
  // The peer is gone: the first send may still be taken; a later one fails.
  ErrorCode result = 0;
  // The first word or two may still be accepted after the peer is gone; at most three tries are
  // made before a negative result is expected.
  for (int i = 0; i < 3 && result >= 0; i++)
    result = XNETAnswerWord(&context_, &connection, 5);
  EXPECT_LT(result, 0);
  close(pair[0]);
}

TEST_F(XNetServerTest, DispatcherThatCannotStartClosesItsConnection) {
  // Makes the next thread start fail with EAGAIN. That start is the dispatcher for the connection
  // below, so the connection is closed at once.
  PLFailThreadStart(1, EAGAIN);
  RawClient refused;
  ASSERT_TRUE(refused.Connect(SessionPort()));
  EXPECT_TRUE(refused.ClosedByServer());
  // Its slot was given back: the next connection is served.
  EXPECT_EQ(Open(client_), 1);
  std::lock_guard<std::mutex> hold(script_.lock);
  std::vector<XNetLogRecord> refusals;
  for (const XNetLogRecord &log : script_.logs)
    if (std::strcmp(log.message, "_beginthreadex fail xnet_server_do_listen") == 0) refusals.push_back(log);
  // Exactly one log record for the failed start, carrying the thread error code.
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].code, uint32_t(NV3_ERR_THR_NO_RESOURCES));
}

TEST_F(XNetServerTest, FailedAnswerIsLoggedAndReturned) {
  NLConnection none;
  uint8_t answer[4] = {1, 2, 3, 4};
  // A record with no slot and an unusable connection, so the send inside XNETAnswerEx fails.
  XNetRequestRecord record = {nullptr, &none, answer, 4, answer, 4};
  ErrorCode result = XNETAnswerEx(&context_, &record);
  EXPECT_LT(result, 0);
  // The fixture's server runs beside the call and may log on its own threads
  // under load; the failed answer must be logged exactly once, with its code.
  std::lock_guard<std::mutex> hold(script_.lock);
  std::vector<XNetLogRecord> answers;
  for (const XNetLogRecord &log : script_.logs)
    if (std::strcmp(log.message, "XNETAnswerEx") == 0) answers.push_back(log);
  ASSERT_EQ(answers.size(), 1u);
  // The logged code is the same value that was returned.
  EXPECT_EQ(answers[0].code, uint32_t(result));
}

// ---- Discovery

class XNetDiscoveryTest : public XNetServerTest {
protected:
  void SetUp() override {
    XNetServerTest::SetUp();
    // A UDP socket aimed at base_ on loopback, where the fixture's server answers probes.
    udp_ = socket(AF_INET, SOCK_DGRAM, 0);
    server_.sin_family = AF_INET;
    server_.sin_port = htons(base_);
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  void TearDown() override {
    close(udp_);
    XNetServerTest::TearDown();
  }
  void SendDatagram(const Bytes &bytes) {
    sendto(udp_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&server_), sizeof server_);
  }
  // The reply that comes within `ms`, or nothing.
  Bytes Reply(int ms) {
    // Returns an empty vector when nothing arrives within the time limit. Any reply up to 512
    // bytes is kept, cut to its real size.
    pollfd p = {udp_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return {};
    Bytes out(512);
    ssize_t r = recv(udp_, out.data(), out.size(), 0);
    out.resize(r > 0 ? size_t(r) : 0);
    return out;
  }
  static Bytes Probe() {
    // A 32-byte probe: the fixture's probe text, zero-padded.
    Bytes out(XNET_PROBE_SIZE, 0);
    std::memcpy(out.data(), "PROBE-TEXT", 10);
    return out;
  }

  int udp_ = -1;
  sockaddr_in server_ = {};
};

TEST_F(XNetDiscoveryTest, ExactProbeGetsTheReplyBytes) {
  SendDatagram(Probe());
  Bytes reply = Reply(3000);
  // The reply layout, zero everywhere else: the signature at offset 0, the address at 40, the
  // big-endian session port base_ + 1 at 44, the host name at 64, the description at 96, and the
  // reply value 0x1234 as the bytes 12 34 at 128.
  Bytes expected(XNET_REPLY_SIZE, 0);
  std::memcpy(expected.data(), "REPLY-SIG", 9);
  const uint8_t address[] = {127, 0, 0, 1};
  std::memcpy(expected.data() + 40, address, 4);
  BIOPutBE32(expected.data() + 44, uint32_t(base_ + 1));
  std::memcpy(expected.data() + 64, "ZELKO-TEST-HOST", 15);
  std::memcpy(expected.data() + 96, "Server di prova", 15);
  expected[128] = 0x12;
  expected[129] = 0x34;
  EXPECT_EQ(reply, expected);
}

TEST_F(XNetDiscoveryTest, OnlyAnExactProbeIsAnswered) {
  Bytes longer = Probe();
  longer.push_back(0);
  Bytes shorter = Probe();
  shorter.pop_back();
  Bytes other = Probe();
  // Same length as the probe, but its last byte differs from the probe's zero.
  other[31] = 1;
  struct Case {
    const char *what;
    Bytes datagram;
  } cases[] = {
      {"33 bytes starting with the probe", longer},
      {"31 bytes", shorter},
      {"a different last byte", other},
      {"empty", {}},
  };
  for (const Case &c : cases) {
    SendDatagram(c.datagram);
    // None of these datagrams gets a reply within 300 ms.
    EXPECT_TRUE(Reply(300).empty()) << c.what;
  }
  // The exact probe is still answered afterwards, so the rejected datagrams left the responder
  // running.
  SendDatagram(Probe());
  EXPECT_EQ(Reply(3000).size(), size_t(XNET_REPLY_SIZE));
}

TEST_F(XNetDiscoveryTest, LongHostNameIsCutTo31Characters) {
  PLSetComputerName("A-HOST-NAME-THAT-IS-LONGER-THAN-THIRTY-ONE");
  SendDatagram(Probe());
  Bytes reply = Reply(3000);
  ASSERT_EQ(reply.size(), size_t(XNET_REPLY_SIZE));
  // The host name field is 32 bytes: the first 31 characters and a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(reply.data() + 64), 32),
            std::string("A-HOST-NAME-THAT-IS-LONGER-THAN") + '\0');
}

// ---- Opening

TEST(XNetServerOpen, TextsOver32CharactersAreRefused) {
  XNetContext context = {};
  ASSERT_EQ(XNETServerInit(&context, nullptr, 0), 0);
  std::string text33(33, 'p');
  // A probe or signature of 33 characters is refused with kGeneral26.
  EXPECT_EQ(XNETServerOpen(&context, 0, text33.c_str(), "sig", 0, 0, 1), kGeneral26);
  EXPECT_EQ(XNETServerOpen(&context, 0, "probe", text33.c_str(), 0, 0, 1), kGeneral26);
  // The server uses base, base + 1 and base + 2; for 0xFFFE the last would be 0x10000, past the
  // 16-bit port range, so it is refused.
  EXPECT_EQ(XNETServerOpen(&context, 0xFFFE, "probe", "sig", 0, 0, 1), NV3_ERR_GEN_BAD_ARGUMENT);
  // A server that was never opened cannot be stopped or started: both give the null-record code.
  EXPECT_EQ(XNETServerStop(&context), NV3_ERR_GEN_NULL_RECORD);
  EXPECT_EQ(XNETServerStart(&context, ScriptedCallback), NV3_ERR_GEN_NULL_RECORD);
  XNETServerTerm(&context);
}

// A thread that cannot start fails the start with its code and its log
// text; what was started is taken down, and a later start works.
TEST(XNetServerStart, ThreadThatCannotStartFailsTheStart) {
  struct Case {
    // The ordinal, counted from the start call, of the thread start that is made to fail.
    uint64_t failingStart; // 1 the status service, 2 the UDP responder, 3 the accept thread
    const char *log;
  } cases[] = {
      {2, "Il thread per il server udp non \xE8 stato creato!!"},
      {3, "Il thread del server non \xE8 stato creato!!"},
  };
  for (const Case &c : cases) {
    Script script;
    XNetContext context = {};
    ASSERT_EQ(XNETServerInit(&context, CollectLog, 0), 0);
    context.owner = &script;
    int32_t offset = int32_t(getpid() % 991) * 37;
    ErrorCode result = -1;
    // Retries ports until the start fails with the thread error. A port that cannot be opened is
    // skipped. A start that succeeds anyway is stopped, and any other result is closed before the
    // next try.
    for (int32_t attempt = 0; attempt < 200 && result != NV3_ERR_THR_NO_RESOURCES; attempt++) {
      if (XNETServerOpen(&context, uint16_t(24000 + (offset + attempt * 3) % 30000), "p", "s", 0, 0, 1) != 0) continue;
      PLFailThreadStart(c.failingStart, EAGAIN);
      result = XNETServerStart(&context, ScriptedCallback);
      // Clears the forced failure at once, so the later start in this row runs normally.
      PLFailThreadStart(0, 0);
      if (result == 0) XNETServerStop(&context);
      if (result != NV3_ERR_THR_NO_RESOURCES) XNETServerClose(&context);
    }
    ASSERT_EQ(result, NV3_ERR_THR_NO_RESOURCES) << c.failingStart;
    {
      std::lock_guard<std::mutex> hold(script.lock);
      ASSERT_FALSE(script.logs.empty());
      EXPECT_STREQ(script.logs.back().message, c.log);
      EXPECT_EQ(script.logs.back().code, uint32_t(NV3_ERR_THR_NO_RESOURCES));
    }
    // The failed start took down what it had started, so nothing is left to stop, while the opened
    // sockets still allow a new start.
    EXPECT_EQ(XNETServerStop(&context), NV3_ERR_GEN_NULL_RECORD);
    EXPECT_EQ(XNETServerStart(&context, ScriptedCallback), 0);
    EXPECT_EQ(XNETServerStop(&context), 0);
    XNETServerClose(&context);
    XNETServerTerm(&context);
  }
}

// ---- The stand-in management server

class MgmtServerTest : public ::testing::TestWithParam<const char *> {};

TEST_P(MgmtServerTest, AnswersTheSessionAndHandsRequestsToTheScript) {
  MGSOptions options;
  // With no key, the session runs unenciphered. The raw client builds the same TEAKey from the
  // server's key text so it can read the answers.
  options.key = GetParam();
  MGSServer *server = nullptr;
  ASSERT_EQ(MGSStart(options, &server), 0);
  TEAKey keyStore;
  const TEAKey *key = nullptr;
  if (options.key != nullptr) {
    TEASetKey(&keyStore, options.key, int32_t(std::strlen(options.key)));
    key = &keyStore;
  }
  MGSSetRequestHandler(server, [](const uint8_t *request, int32_t length, Bytes *answer) -> ErrorCode {
    // A request starting with 0xFF is refused: -77 is returned to the client as a 4-byte answer
    // word.
    if (length > 0 && request[0] == 0xFF) return -77;
    answer->assign(request, request + length);
    answer->push_back(0xA5);
    return 0;
  });
  RawClient client;
  // The session listener is at the server's base port + 1, the same layout the XNET server uses.
  ASSERT_TRUE(client.Connect(uint16_t(MGSBasePort(server) + 1)));
  client.Send(Frame(XNET_PT_OPEN_SESSION_REQ, OpenPayload(), key));
  Bytes open = client.Answer(key);
  ASSERT_EQ(open.size(), 12u);
  EXPECT_EQ(BIOGetBE32(open.data()), 0u);
  EXPECT_EQ(BIOGetBE32(open.data() + 4), 1u);
  client.Send(Frame(XNET_PT_LOGIN, LoginPayload("u", "p"), key));
  EXPECT_EQ(client.AnswerWord(key), 0);
  client.Send(Frame(XNET_PT_REQUEST, {1, 2, 3, 4, 5, 6, 7, 8, 9}, key));
  EXPECT_EQ(client.Answer(key), Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA5}));
  client.Send(Frame(XNET_PT_REQUEST, {0xFF}, key));
  EXPECT_EQ(client.AnswerWord(key), -77);
  client.Send(Frame(XNET_PT_LOGOUT, Bytes(8, 0), key));
  EXPECT_EQ(client.AnswerWord(key), 0);
  client.Send(Frame(XNET_PT_CLOSE_SESSION_REQ, Word(1), key));
  EXPECT_EQ(client.AnswerWord(key), 0);
  EXPECT_TRUE(client.ClosedByServer());
  client.Close();
  MGSCounts counts = MGSGetCounts(server);
  EXPECT_EQ(counts.opened, 1);
  EXPECT_EQ(counts.loggedIn, 1);
  // Both requests are counted, the refused one included.
  EXPECT_EQ(counts.requests, 2);
  EXPECT_EQ(counts.loggedOut, 1);
  EXPECT_EQ(counts.closed, 1);
  EXPECT_EQ(MGSStop(server), 0);
}

INSTANTIATE_TEST_SUITE_P(CipherOffAndOn, MgmtServerTest, ::testing::Values(nullptr, "1234567890abcdefXYZ"));

} // namespace
