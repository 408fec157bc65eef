/*
 * Drives the XNET client over loopback and checks the exact bytes it sends and the results it
 * returns. A ScriptedPeer thread accepts one TCP connection, reads a fixed byte count per step and
 * answers with frames built by the Cat, Text, BE32 and Header helpers. Responder threads answer
 * UDP discovery probes the same way. The XNetClient fixture initialises and opens a fresh context
 * per test; ConnectTo then selects and connects, and each test runs its exchanges, disconnects and
 * joins the peer before comparing what the peer received. Wait-callback calls land in the global
 * gWait log, which the fixture resets before each test.
 */
#include "client/network/xnet_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/network/tea.h"
#include "client/network/xnet_wire.h"
#include "platform/clock.h"
#include "platform/local_memory.h"
#include "platform/sockets.h"
#include "tests/support/hostile_server.h"
#include "tests/support/loopback_interfaces.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Result codes compared against below; the tests show which case yields which: kGeneral2 a failed
// allocation, kGeneral3 an entry index out of range, kGeneral6 no list or no output, kNL4 a
// time-out with no callback, kNL5 a peer that closed mid-frame, kXNet5 a word answer too short,
// kXNet6 an answer longer than its area.
constexpr ErrorCode kGeneral2 = ErrorCode(0xFF7FFFFE);
constexpr ErrorCode kGeneral3 = ErrorCode(0xFF7FFFFD);
constexpr ErrorCode kGeneral4 = ErrorCode(0xFF7FFFFC);
constexpr ErrorCode kGeneral6 = ErrorCode(0xFF7FFFFA);
constexpr ErrorCode kGeneral26 = ErrorCode(0xFF7FFFE6);
constexpr ErrorCode kNL4 = ErrorCode(0xFC7FFFFC);
constexpr ErrorCode kNL5 = ErrorCode(0xFC7FFFFB);
constexpr ErrorCode kXNet5 = ErrorCode(0xFBFFFFFB);
constexpr ErrorCode kXNet6 = ErrorCode(0xFBFFFFFA);

// Joins the parts in the order given; an empty list gives an empty vector.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}
// A fixed-width, zero-padded field. Text("host", 32) is the 4 letters then 28 zeros; a text of
// width or more is cut to exactly width bytes, with no terminating zero left in the field.
Bytes Text(const std::string &text, size_t width) {
  Bytes field(width, 0);
  std::memcpy(field.data(), text.data(), std::min(text.size(), width));
  return field;
}
Bytes Zeros(size_t n) { return Bytes(n, 0); }
// Big-endian order, most significant byte first: BE32(0x01020304) gives {1, 2, 3, 4}, so BE32(5)
// gives {0, 0, 0, 5}.
Bytes BE32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// A frame header as the wire table lays it out: length, 8 zero bytes, type.
Bytes Header(uint32_t length, uint16_t type) {
  // Always 14 bytes (4 + 8 + 2), which is the "14 +" in every script below. Header(4, 6) gives 00
  // 00 00 04, eight zeros, 00 06; the length counts only the payload that follows.
  return Cat({BE32(length), Zeros(8), {uint8_t(type >> 8), uint8_t(type)}});
}

// ---- A scripted TCP peer: a loopback listener thread that reads what the
// client sends and answers with exact bytes.

struct PeerStep {
  // Read in full before anything is sent; if the client closes or stays silent first, the rest of
  // the script is skipped.
  int32_t expect;  // bytes to read from the client before answering
  Bytes reply;     // then sent back
  int32_t delayMs; // before the reply
  int32_t splitAt; // >= 0: send reply[0..splitAt), pause, then the rest
  // Sleep between the two halves; used only when splitAt is 0 or more.
  int32_t pauseMs;
  // Takes precedence over splitAt; each byte is followed by a 2 ms pause, so a 300-byte reply
  // takes at least about 600 ms.
  bool oneByteAtATime;
  // Closes the connection right after this reply and skips later steps and the trailing recording
  // loop.
  bool closeAfter;
  // With only `expect` given, a step reads and answers nothing: {19} takes one request of a
  // 14-byte header plus "hello" and stays silent.
  PeerStep(int32_t expect_, Bytes reply_ = {}, int32_t delayMs_ = 0, int32_t splitAt_ = -1, int32_t pauseMs_ = 0,
           bool oneByteAtATime_ = false, bool closeAfter_ = false)
      : expect(expect_), reply(std::move(reply_)), delayMs(delayMs_), splitAt(splitAt_), pauseMs(pauseMs_),
        oneByteAtATime(oneByteAtATime_), closeAfter(closeAfter_) {}
};
typedef std::vector<PeerStep> Script;

// A loopback listener on a port the system chose; `receiveBuffer`, when
// given, is the receive buffer its connections start with.
int ListenLoopback(uint16_t *port, int receiveBuffer = 0) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  // Listeners open and close in quick succession across tests; the option lets a port be bound
  // again while old connections linger.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (receiveBuffer > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a = {};
  // sin_port is left 0, so bind picks a free port, which getsockname reads back below.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(kLoopbackAddress);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  // A backlog of 8 lets a client connect even while nothing calls accept; the status-channel and
  // take-nothing tests rely on that.
  EXPECT_EQ(listen(s, 8), 0);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
  *port = ntohs(a.sin_port);
  return s;
}

// A loopback port on which nothing listens.
uint16_t ClosedPort() {
  uint16_t port = 0;
  close(ListenLoopback(&port));
  return port;
}

bool WaitReadable(int s, int ms) {
  pollfd p = {s, POLLIN, 0};
  // False on time-out as well as on a poll error; a peer that closed also counts as readable, and
  // the following recv then returns 0.
  return poll(&p, 1, ms) > 0;
}

// Serves exactly one accepted connection. The thread starts in the constructor, so the listener
// and port are ready before port() is first read.
class ScriptedPeer {
public:
  explicit ScriptedPeer(std::vector<PeerStep> steps) : steps_(std::move(steps)) {
    listener_ = ListenLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedPeer() { Join(); }
  uint16_t port() const { return port_; }
  // Joins before closing the listener because Run may still be waiting on it; safe to call twice,
  // since the second call finds nothing to join and listener_ at -1.
  void Join() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }
  // Everything the client sent until it closed (call after Join).
  const Bytes &received() const { return received_; }

private:
  // Reads up to `n` bytes within a few seconds; false when the client closed.
  bool Read(int s, size_t n) {
    while (n > 0) {
      if (!WaitReadable(s, 5000)) return false;
      uint8_t buffer[4096];
      ssize_t got = recv(s, buffer, std::min(n, sizeof buffer), 0);
      if (got <= 0) return false;
      received_.insert(received_.end(), buffer, buffer + got);
      n -= size_t(got);
    }
    return true;
  }
  void Send(int s, const uint8_t *data, size_t n) {
    // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE in the test process;
    // the result is ignored and a partial send is not retried.
    if (n > 0) send(s, data, n, MSG_NOSIGNAL);
  }
  void Run() {
    // No client within five seconds ends the thread with nothing recorded.
    if (!WaitReadable(listener_, 5000)) return;
    int s = accept(listener_, nullptr, nullptr);
    if (s < 0) return;
    for (const PeerStep &step : steps_) {
      // A short read means the client closed; later steps are skipped, but the loop below still
      // runs.
      if (!Read(s, size_t(step.expect))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
      if (step.oneByteAtATime) {
        for (uint8_t byte : step.reply) {
          Send(s, &byte, 1);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      } else if (step.splitAt >= 0) {
        Send(s, step.reply.data(), size_t(step.splitAt));
        std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
        Send(s, step.reply.data() + step.splitAt, step.reply.size() - size_t(step.splitAt));
      } else {
        Send(s, step.reply.data(), step.reply.size());
      }
      // Closing here, before the recording loop, is what the "cut short" cases use to leave the
      // client with half a frame.
      if (step.closeAfter) {
        close(s);
        return;
      }
    }
    // Whatever else comes until the client closes is recorded too.
    while (Read(s, 1)) {
    }
    close(s);
  }

  std::vector<PeerStep> steps_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  Bytes received_;
};

// What the wait callback saw, and what it answers.
struct WaitLog {
  std::vector<int32_t> kinds, phases;
  std::vector<uint32_t> starts;
  std::vector<intptr_t> users;
  std::vector<int32_t> answers; // for the phase-1 calls in turn; 0 after the last
  // Index of the next answer; it only advances on waiting-phase calls.
  size_t waiting = 0;
  void Reset(std::vector<int32_t> a = {}) {
    *this = WaitLog{};
    answers = std::move(a);
  }
  int32_t Count(int32_t phase) const { return int32_t(std::count(phases.begin(), phases.end(), phase)); }
};
// Global because the callback is a plain function pointer with no slot for a test object; every
// test resets it.
WaitLog gWait;

// Every call is logged. Other phases always get 0; waiting-phase calls take the next scripted
// answer. With answers {0, 0, 0, -7009}, the first three waits return 0 and go on waiting, and the
// fourth returns -7009, which the request then hands back as its result.
int32_t RecordWait(XNetContext *, int32_t kind, int32_t phase, uint32_t start, intptr_t user) {
  gWait.kinds.push_back(kind);
  gWait.phases.push_back(phase);
  gWait.starts.push_back(start);
  gWait.users.push_back(user);
  if (phase != XNET_WAIT_PHASE_WAITING) return 0;
  return gWait.waiting < gWait.answers.size() ? gWait.answers[gWait.waiting++] : 0;
}

// A client context on loopback, with a short session time-out so that the
// wait callback comes every 100 ms instead of every 3 s.
struct XNetClient : ::testing::Test {
  XNetContext ctx = {};

  void SetUp() override {
    PLClockUseReal();
    gWait.Reset();
    ASSERT_EQ(XNETClientInit(&ctx, 4, RecordWait, nullptr, 0), 0);
    ctx.sessionRecvMs = 100;
    ASSERT_EQ(XNETClientOpen(&ctx, 1132, "PROBE", "SIG", 1), 0);
  }
  // Runs in the reverse order of set-up. It also runs after tests that already disconnected, so
  // the calls must tolerate state that is already gone.
  void TearDown() override {
    XNETDisconnect(&ctx);
    XNETServerListFree(&ctx);
    XNETClientClose(&ctx);
    XNETClientTerm(&ctx);
  }
  // Selecting makes the status port the peer's port + 1, as checked here. That is then replaced by
  // a port nobody listens on, so the status connect fails, which the client ignores, and the
  // peer's single accept is left for the session.
  void ConnectTo(const ScriptedPeer &peer) {
    KSVServerEntry entry = {};
    entry.address = kLoopbackAddress;
    entry.port = peer.port();
    ASSERT_EQ(XNETSelectServer(&ctx, &entry), 0);
    EXPECT_EQ(ctx.clientStatusPort, peer.port() + 1);
    ctx.clientStatusPort = ClosedPort();
    ASSERT_EQ(XNETConnect(&ctx), 0);
  }
};

// ---- Records and small operations

TEST(XNetServerEntry, HasItsFixedLayoutOf98Bytes) {
  // Fills each field with distinct bytes, then reads the first 98 bytes raw: offsets 0, 4, 8, 12
  // for four words, 16..24 for two reply words, 24..32 left zero, 32 and 64 for the two 32-byte
  // texts, 96 for the 16-bit value.
  KSVServerEntry entry = {};
  std::memcpy(entry.replyWord32, "\x01\x02\x03\x04", 4);
  entry.ownerWord = 0x05060708;
  entry.address = 0x0A000007;
  entry.port = 1133;
  std::memcpy(entry.replyWord48, "\x11\x12\x13\x14", 4);
  std::memcpy(entry.replyWord52, "\x21\x22\x23\x24", 4);
  std::strcpy(entry.hostName, "host");
  std::strcpy(entry.description, "desc");
  entry.value = 0xBEEF;
  uint8_t bytes[98];
  std::memcpy(bytes, &entry, sizeof bytes);
  uint32_t word;
  EXPECT_EQ(Bytes(bytes, bytes + 4), Bytes({1, 2, 3, 4}));
  // Words are compared through memcpy into a native uint32_t, so this checks placement only, not
  // byte order.
  std::memcpy(&word, bytes + 4, 4);
  EXPECT_EQ(word, 0x05060708u);
  std::memcpy(&word, bytes + 8, 4);
  EXPECT_EQ(word, 0x0A000007u);
  std::memcpy(&word, bytes + 12, 4);
  EXPECT_EQ(word, 1133u);
  EXPECT_EQ(Bytes(bytes + 16, bytes + 24), Bytes({0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24}));
  EXPECT_EQ(Bytes(bytes + 24, bytes + 32), Zeros(8));
  EXPECT_EQ(Bytes(bytes + 32, bytes + 64), Text("host", 32));
  EXPECT_EQ(Bytes(bytes + 64, bytes + 96), Text("desc", 32));
  uint16_t value;
  std::memcpy(&value, bytes + 96, 2);
  EXPECT_EQ(value, 0xBEEF);
}

TEST(XNetFormat, WritesTheDottedAddressHighByteFirst) {
  char text[XNET_IPV4_TEXT_SIZE];
  EXPECT_EQ(XNETFormatIPv4(0x0A000007, text), 8);
  EXPECT_STREQ(text, "10.0.0.7");
  EXPECT_EQ(XNETFormatIPv4(0xFFFFFFFF, text), 15);
  EXPECT_STREQ(text, "255.255.255.255");
  EXPECT_EQ(XNETFormatIPv4(1, nullptr), kGeneral4);
}

TEST_F(XNetClient, OpenKeepsTextsCutTo31CharactersAndRefusesLongerThan32) {
  const std::string thirtyTwo(32, 'p');
  // A 32-character text is accepted but stored as 31 characters and a zero. The status port is the
  // base + 2, here 2002.
  EXPECT_EQ(XNETClientOpen(&ctx, 2000, thirtyTwo.c_str(), "S", 1), 0);
  EXPECT_EQ(Bytes(ctx.probeText, ctx.probeText + 32), Text(std::string(31, 'p'), 32));
  EXPECT_EQ(ctx.clientBasePort, 2000);
  EXPECT_EQ(ctx.clientStatusPort, 2002);
  const std::string thirtyThree(33, 'q');
  // 33 characters are refused outright, and the earlier base port 2000 stays as it was.
  EXPECT_EQ(XNETClientOpen(&ctx, 3000, "P", thirtyThree.c_str(), 1), kGeneral26);
  EXPECT_EQ(ctx.clientBasePort, 2000);
}

TEST_F(XNetClient, SetKeyTurnsTheCipherOnAndOff) {
  struct Case {
    const char *text;
    int32_t length;
    ErrorCode result;
    int32_t cipherOn;
  } cases[] = {
      {"0123456789ABCDEFxyz", -2, 0, 1}, {nullptr, 5, 0, 0}, {"0123456789ABCDEF", 16, 0, 1}, {"abc", 0, 0, 0},
      {"abc", -1, kGeneral4, 0},
  };
  for (const Case &c : cases) {
    // Cleared before each row so that the row's own call alone decides the flag.
    ctx.cipherOn = 0;
    EXPECT_EQ(XNETSetKey(&ctx, c.text, c.length), c.result) << (c.text ? c.text : "null") << " " << c.length;
    EXPECT_EQ(ctx.cipherOn, c.cipherOn);
  }
  // Only the first 16 bytes make the key.
  XNETSetKey(&ctx, "0123456789ABCDEFxyz", -2);
  TEAKey expected;
  TEASetKey(&expected, "0123456789ABCDEF", 16);
  EXPECT_EQ(std::memcmp(&ctx.key, &expected, sizeof expected), 0);
}

TEST(XNetDefaultContext, NullMeansTheOneProcessWideInstance) {
  // A null context names the process-wide instance, so this test leaves its settings there; it
  // ends by freeing the list, which resets servers to null.
  ASSERT_EQ(XNETServerListAlloc(nullptr, 3), 0);
  EXPECT_EQ(XNETDefaultContext()->serverCapacity, 3);
  EXPECT_EQ(XNETSetKey(nullptr, "key", -2), 0);
  EXPECT_EQ(XNETDefaultContext()->cipherOn, 1);
  EXPECT_EQ(XNETSetKey(nullptr, nullptr, 0), 0);
  EXPECT_EQ(XNETServerListFree(nullptr), 0);
  EXPECT_EQ(XNETDefaultContext()->servers, nullptr);
}

TEST_F(XNetClient, ServerEntriesAreCountedFromOne) {
  // Indices count from 1 and a success returns the index. A missing list or a null output gives
  // kGeneral6, while index 0 or one past serverCount gives kGeneral3.
  KSVServerEntry entry;
  EXPECT_EQ(XNETGetServerEntry(&ctx, 1, &entry), kGeneral6); // no list
  ASSERT_EQ(XNETServerListAlloc(&ctx, 2), 0);
  EXPECT_EQ(XNETGetServerEntry(&ctx, 1, nullptr), kGeneral6);
  EXPECT_EQ(XNETGetServerEntry(&ctx, 0, &entry), kGeneral3);
  EXPECT_EQ(XNETGetServerEntry(&ctx, 1, &entry), kGeneral3); // none found yet
  // Writes the list directly to stand for one found server, since no discovery has run.
  ctx.servers[0].port = 77;
  ctx.serverCount = 1;
  EXPECT_EQ(XNETGetServerEntry(&ctx, 1, &entry), 1);
  EXPECT_EQ(uint32_t(entry.port), 77u);
  EXPECT_EQ(XNETGetServerEntry(&ctx, 2, &entry), kGeneral3);
}

// ---- A whole session against a scripted peer, with the exact bytes the
// client sends, with the cipher off and on.

class XNetSession : public XNetClient, public ::testing::WithParamInterface<bool> {};

// The packet types seen here are 1 open, 2 login, 3 request, 4 logout, 5 close, and 6 for every
// answer. The open payload is 88 bytes, a 64-byte name plus six 4-byte words; the login payload is
// 128 bytes, two 64-byte texts.
TEST_P(XNetSession, SendsEachPacketWithItsExactBytesAndReadsEachAnswer) {
  const bool cipher = GetParam();
  const char *keyText = "0123456789ABCDEF";
  TEAKey key;
  TEASetKey(&key, keyText, 16);
  // Payloads travel enciphered when the cipher is on; headers never do.
  auto wire = [&](Bytes payload) {
    // Works on the lambda's own copy of the payload, so the plain vectors above stay as they are
    // for both parameter values.
    if (cipher) TEAEncrypt(nullptr, payload.data(), int32_t(payload.size()), &key, TEA_XNET_CYCLES);
    return payload;
  };
  auto packet = [&](uint16_t type, const Bytes &payload) {
    return Cat({Header(uint32_t(payload.size()), type), wire(payload)});
  };

  const uint32_t own = XNETLocalIPv4();
  const Bytes openPlain = Cat({Text("PC-01", 64),
                               BE32(own),
                               {0x00, 0x07, 0x00, 0x09},
                               {0, 0, 0, 0x34},
                               {0x01, 0x07, 0x06, 0x00},
                               {0x00, 0x00, 0xBE, 0xEF},
                               {0x00, 0x00, 0x66, 0x66}});
  const Bytes loginPlain = Cat({Text("anna", 64), Text("secret", 64)});
  const Bytes requestPlain = {'R', 'E', 'Q', 'U', 'E', 'S', 'T', '-', '1', '3', 'B', 'Y', 'T'};
  // The request goes twice: copied into a frame, then framed in place by
  // the caller, as the client's transport sends; both are the same bytes.
  const Bytes expectedSent = Cat({packet(1, openPlain), packet(2, loginPlain), packet(3, requestPlain),
                                  packet(3, requestPlain), packet(4, Zeros(8)), packet(5, BE32(1))});
  // 102 + 142 + 2 × 27 + 22 + 18 = 338 bytes.
  ASSERT_EQ(expectedSent.size(), size_t(14 + 88 + 14 + 128 + 2 * (14 + 13) + 14 + 8 + 14 + 4));

  // Each step reads exactly one client packet and answers it at once, so the client never has to
  // wait.
  ScriptedPeer peer(Script{
      {14 + 88, packet(6, Cat({BE32(0), BE32(42), BE32(5)}))},
      {14 + 128, packet(6, BE32(0))},
      {14 + 13, packet(6, {'a', 'n', 's', 'w', 'e', 'r', '!', '!', 'x', 'y'})},
      {14 + 13, packet(6, {'s', 'e', 'c', 'o', 'n', 'd'})},
      {14 + 8, packet(6, BE32(0))},
      {14 + 4, packet(6, BE32(0))},
  });
  if (cipher) {
    ASSERT_EQ(XNETSetKey(&ctx, keyText, -2), 0);
  }
  ConnectTo(peer);

  uint32_t words[3] = {};
  // The answer words are 0, 42, 5. With a first word of 0 the call returns the second word, 42,
  // and copies all three into `words`.
  EXPECT_EQ(XNETOpenSession(&ctx, XNET_PROTOCOL_VERSION, 7, 9, 0x1234, "PC-01", words), 42);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 42u);
  EXPECT_EQ(words[2], 5u);
  EXPECT_EQ(XNETLogin(&ctx, "anna", "secret"), 0);
  uint8_t answer[8192];
  EXPECT_EQ(XNETSendRequest(&ctx, requestPlain.data(), int32_t(requestPlain.size()), answer, sizeof answer,
                            XNET_WAIT_REQUEST, XNET_PT_REQUEST, 0),
            10);
  EXPECT_EQ(Bytes(answer, answer + 10), Bytes({'a', 'n', 's', 'w', 'e', 'r', '!', '!', 'x', 'y'}));
  // XNETSendFramed takes a buffer with 14 free bytes in front of the payload for the header, and
  // its length counts only the payload, 13.
  Bytes frame = Cat({Zeros(14), requestPlain});
  EXPECT_EQ(XNETSendFramed(&ctx, frame.data(), int32_t(requestPlain.size()), answer, sizeof answer, XNET_WAIT_REQUEST,
                           XNET_PT_REQUEST, 0),
            6);
  EXPECT_EQ(Bytes(answer, answer + 6), Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));
  EXPECT_EQ(XNETLogout(&ctx), 0);
  EXPECT_EQ(XNETCloseSession(&ctx, XNET_CLOSE_WORD), 0);
  EXPECT_EQ(XNETDisconnect(&ctx), 0);
  peer.Join();
  EXPECT_EQ(peer.received(), expectedSent);
  // Each answer was already there, so the callback never ran in any phase.
  EXPECT_TRUE(gWait.phases.empty()); // nobody had to wait
}

// Runs the session once with the cipher off (false) and once on (true).
INSTANTIATE_TEST_SUITE_P(CipherOffAndOn, XNetSession, ::testing::Bool());

TEST_F(XNetClient, AnswerWordsAndRefusalsComeBackAsTheServerSentThem) {
  // The open answer's first word is -5. The call returns it, stores it as words[0], and zeroes
  // words[1], the only other word checked.
  ScriptedPeer peer(Script{
      {14 + 88, Cat({Header(12, 6), BE32(uint32_t(-5)), Zeros(8)})}, // refused: the status
      {14 + 128, Cat({Header(4, 6), BE32(uint32_t(-7021))})},
      {14 + 8, Cat({Header(4, 6), BE32(3)})},
  });
  ConnectTo(peer);
  uint32_t words[3] = {9, 9, 9};
  EXPECT_EQ(XNETOpenSession(&ctx, XNET_PROTOCOL_VERSION, 1, 2, 3, "pc", words), -5);
  EXPECT_EQ(words[0], uint32_t(-5));
  EXPECT_EQ(words[1], 0u);
  // Login and logout return their single answer word as sent: -7021 and 3.
  EXPECT_EQ(XNETLogin(&ctx, "u", "p"), -7021);
  EXPECT_EQ(XNETLogout(&ctx), 3);
  XNETDisconnect(&ctx);
}

TEST_F(XNetClient, TheStatusChannelConnectsBesideTheSessionAndItsFailureIsIgnored) {
  uint16_t statusPort = 0;
  int statusListener = ListenLoopback(&statusPort);
  {
    ScriptedPeer peer(Script{{14 + 4, Cat({Header(4, 6), BE32(0)})}});
    KSVServerEntry entry = {};
    entry.address = kLoopbackAddress;
    entry.port = peer.port();
    XNETSelectServer(&ctx, &entry);
    ctx.clientStatusPort = statusPort;
    ASSERT_EQ(XNETConnect(&ctx), 0);
    // The status listener never accepts; a readable listener shows that a connection is waiting in
    // its backlog.
    EXPECT_TRUE(WaitReadable(statusListener, 2000)); // a connection waits to be accepted
    EXPECT_EQ(XNETCloseSession(&ctx, 1), 0);
    EXPECT_EQ(XNETDisconnect(&ctx), 0);
  }
  close(statusListener);
  {
    // Nothing listens on the status port: the session works all the same.
    ScriptedPeer peer(Script{{14 + 4, Cat({Header(4, 6), BE32(0)})}});
    ConnectTo(peer);
    EXPECT_EQ(XNETCloseSession(&ctx, 1), 0);
    EXPECT_EQ(XNETDisconnect(&ctx), 0);
  }
  // A server that does not listen fails the connect.
  KSVServerEntry entry = {};
  entry.address = kLoopbackAddress;
  entry.port = ClosedPort();
  XNETSelectServer(&ctx, &entry);
  // Only the session connect matters here: a refused connection gives a negative result.
  EXPECT_LT(XNETConnect(&ctx), 0);
}

// A second connect closes the session before it, and closing the client
// closes the session it still holds: no socket is ever lost under another.
TEST_F(XNetClient, ConnectingAgainAndClosingTheClientLeaveNoSocketOpen) {
  ScriptedPeer peer(Script{});
  // Counted while the peer's listener is open; after Join closes it, one fewer descriptor shows
  // that the client kept none of its sockets.
  const int32_t before = CountOpenDescriptors();
  ConnectTo(peer);
  // A second connect on a live session.
  ASSERT_EQ(XNETConnect(&ctx), 0);
  EXPECT_EQ(XNETIsConnected(&ctx), 1);
  EXPECT_EQ(XNETClientClose(&ctx), 0);
  EXPECT_EQ(XNETIsConnected(&ctx), 0);
  peer.Join(); // its connection and its listener
  EXPECT_EQ(CountOpenDescriptors(), before - 1);
}

// ---- Malformed answers: each gives an error code or the right answer,
// never an overrun or a hang, and where the stream stays usable the next
// exchange still gets its own answer.

TEST_F(XNetClient, MalformedAnswersGiveACodeOrTheRightAnswerAndNeverOverrun) {
  // Payload bytes 'a' to 't', so a copy cut at 12 shows as exactly 'a' to 'l'.
  Bytes twenty(20);
  for (size_t i = 0; i < twenty.size(); ++i)
    twenty[i] = uint8_t('a' + i);
  const Bytes followUp = Cat({Header(2, 6), {'o', 'k'}});
  struct Case {
    const char *name;
    PeerStep step;
    int32_t area;
    ErrorCode result;
    Bytes areaAfter; // the area's first bytes afterwards
    // When true, the peer adds a step that reads the second request; its answer, followUp, already
    // came in the first reply.
    bool inStep;     // a further exchange still reads its own answer
  } cases[] = {
      {"longer than the area",
       {19, Cat({Header(20, 6), twenty, followUp})},
       12,
       kXNet6,
       Bytes(twenty.begin(), twenty.begin() + 12),
       true},
      {"exactly the area",
       {19, Cat({Header(12, 6), Bytes(twenty.begin(), twenty.begin() + 12), followUp})},
       12,
       12,
       Bytes(twenty.begin(), twenty.begin() + 12),
       true},
      {"empty", {19, Cat({Header(0, 6), followUp})}, 12, 0, {}, true},
      {"a payload into an area of 0", {19, Cat({Header(4, 6), BE32(7), followUp})}, 0, kXNet6, {}, true},
      {"a frame of another type is the answer all the same",
       {19, Cat({Header(3, 99), {'x', 'y', 'z'}, followUp})},
       12,
       3,
       {'x', 'y', 'z'},
       true},
      {"so is a request frame coming back",
       {19, Cat({Header(5, 3), {'h', 'e', 'l', 'l', 'o'}, followUp})},
       12,
       5,
       {'h', 'e', 'l', 'l', 'o'},
       true},
      {"a frame of another type longer than the area",
       {19, Cat({Header(20, 7), twenty, followUp})},
       12,
       kXNet6,
       Bytes(twenty.begin(), twenty.begin() + 12),
       true},
      {"the longest frame read is dropped past the area",
       {19, Cat({Header(65536, 6), twenty, Bytes(65536 - 20, 0x5A), followUp})},
       12,
       kXNet6,
       Bytes(twenty.begin(), twenty.begin() + 12),
       true},
      {"one byte at a time",
       {19, Cat({Header(6, 6), {1, 2, 3, 4, 5, 6}, followUp}), 0, -1, 0, true},
       12,
       6,
       {1, 2, 3, 4, 5, 6},
       true},
      {"header cut short", {19, Bytes(9, 0), 0, -1, 0, false, true}, 12, kNL5, {}, false},
      {"closed in the middle of the payload",
       {19, Cat({Header(12, 6), {1, 2, 3, 4, 5}}), 0, -1, 0, false, true},
       12,
       kNL5,
       {},
       false},
      {"a frame longer than any is not read at all",
       {19, Cat({Header(65537, 6), twenty, followUp})},
       12,
       kXNet6,
       {},
       false},
      {"a huge length, then closed",
       {19, Cat({Header(0xFFFFFFFF, 6), twenty}), 0, -1, 0, false, true},
       12,
       kXNet6,
       {},
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Script steps = {c.step};
    if (c.inStep) steps.push_back({19});
    ScriptedPeer peer(steps);
    ConnectTo(peer);
    // The area sits between guard bytes that must stay as they are.
    Bytes memory(16 + size_t(c.area) + 16, 0xCC);
    uint8_t *area = memory.data() + 16;
    EXPECT_EQ(XNETSendRequest(&ctx, "hello", 5, area, c.area, XNET_WAIT_REQUEST, XNET_PT_REQUEST, 0), c.result);
    EXPECT_EQ(Bytes(area, area + c.areaAfter.size()), c.areaAfter);
    EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 16), Bytes(16, 0xCC));
    EXPECT_EQ(Bytes(memory.end() - 16, memory.end()), Bytes(16, 0xCC));
    // A frame read whole leaves the session open; one cut short closes it,
    // as what follows can no longer be told from the rest of the frame.
    EXPECT_EQ(XNETIsConnected(&ctx), c.inStep ? 1 : 0);
    if (c.inStep) {
      uint8_t next[12];
      // Gets exactly the "ok" frame that came behind the first answer, which shows the first frame
      // was consumed whole.
      EXPECT_EQ(XNETSendRequest(&ctx, "again", 5, next, sizeof next, XNET_WAIT_REQUEST, XNET_PT_REQUEST, 0), 2);
      EXPECT_EQ(Bytes(next, next + 2), Bytes({'o', 'k'}));
    }
    XNETDisconnect(&ctx);
    peer.Join();
  }
}

TEST_F(XNetClient, AWordAnswerOfTheWrongSizeIsAnErrorNotAWord) {
  struct Case {
    const char *name;
    Bytes reply;
    ErrorCode result;
  } cases[] = {
      {"two bytes", Cat({Header(2, 6), {0, 0}}), kXNet5},
      {"none", Header(0, 6), kXNet5},
      {"eight bytes", Cat({Header(8, 6), BE32(0), BE32(0)}), kXNet6},
      {"four bytes", Cat({Header(4, 6), BE32(17)}), 17},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(Script{{14 + 128, c.reply}, {14 + 8, Cat({Header(4, 6), BE32(0)})}});
    ConnectTo(peer);
    EXPECT_EQ(XNETLogin(&ctx, "u", "p"), c.result);
    // A logout that still gets its own 0 shows each bad answer was read whole.
    EXPECT_EQ(XNETLogout(&ctx), 0); // the stream is still in step
    XNETDisconnect(&ctx);
    peer.Join();
  }
}

TEST_F(XNetClient, NoMemoryForThePacketIsGeneral2AndSendsNothing) {
  const Bytes answer = Cat({Header(2, 6), {'o', 'k'}});
  ScriptedPeer peer(Script{{14 + 3, answer}});
  ConnectTo(peer);
  uint8_t area[16];
  // Fails an allocation in the client (the tests count them from 1); 0 turns the failures off
  // again.
  PLFailAllocation(1);
  EXPECT_EQ(XNETSendRequest(&ctx, "one", 3, area, sizeof area, XNET_WAIT_REQUEST, XNET_PT_REQUEST, 0), kGeneral2);
  PLFailAllocation(0);
  EXPECT_EQ(XNETSendRequest(&ctx, "two", 3, area, sizeof area, XNET_WAIT_REQUEST, XNET_PT_REQUEST, 0), 2);
  XNETDisconnect(&ctx);
  peer.Join();
  // The peer received only the second packet, so the first call sent no partial frame.
  EXPECT_EQ(peer.received(), Cat({Header(3, 3), {'t', 'w', 'o'}}));
}

// ---- Waiting

TEST_F(XNetClient, ASilentPeerMakesTheWaitCallbackRunUntilItGivesUp) {
  // The peer's recording loop keeps the connection open and silent until the client disconnects.
  ScriptedPeer peer(Script{{19}}); // reads the request and never answers
  ConnectTo(peer);
  gWait.Reset({0, 0, 0, -7009});
  uint8_t area[16];
  // The last argument, 1234, comes back unchanged to each callback call as its user value.
  EXPECT_EQ(XNETSendRequest(&ctx, "hello", 5, area, sizeof area, XNET_WAIT_REQUEST, XNET_PT_REQUEST, 1234), -7009);
  EXPECT_EQ(gWait.phases, std::vector<int32_t>({1, 1, 1, 1}));
  EXPECT_EQ(gWait.kinds, std::vector<int32_t>({1, 1, 1, 1}));
  EXPECT_EQ(gWait.users, std::vector<intptr_t>({1234, 1234, 1234, 1234}));
  // Every call names the same start of the exchange.
  EXPECT_EQ(std::set<uint32_t>(gWait.starts.begin(), gWait.starts.end()).size(), 1u);
  XNETDisconnect(&ctx);
}

TEST_F(XNetClient, AStopValueIsHandedBackAndNoCallbackMeansTheTimeOut) {
  {
    ScriptedPeer peer(Script{{19}});
    ConnectTo(peer);
    gWait.Reset({5});
    uint8_t area[16];
    // A positive stop value, 5, is also returned as the request's result.
    EXPECT_EQ(XNETSendRequest(&ctx, "hello", 5, area, sizeof area, XNET_WAIT_REQUEST, XNET_PT_REQUEST, 0), 5);
    XNETDisconnect(&ctx);
  }
  // Without a callback the receive time-out ends the wait with kNL4.
  ctx.waitCallback = nullptr;
  ScriptedPeer peer(Script{{19}});
  ConnectTo(peer);
  uint8_t area[16];
  EXPECT_EQ(XNETSendRequest(&ctx, "hello", 5, area, sizeof area, XNET_WAIT_REQUEST, XNET_PT_REQUEST, 0), kNL4);
  XNETDisconnect(&ctx);
}

TEST_F(XNetClient, EachExchangeNamesItsKindToTheWaitCallback) {
  struct Case {
    const char *name;
    int32_t expect;
    int32_t kind;
    ErrorCode (*run)(XNetContext *);
  } cases[] = {
      {"open session", 14 + 88, XNET_WAIT_OPEN_SESSION,
       [](XNetContext *c) { return XNETOpenSession(c, XNET_PROTOCOL_VERSION, 1, 2, 3, "pc", nullptr); }},
      {"login", 14 + 128, XNET_WAIT_LOGIN, [](XNetContext *c) { return XNETLogin(c, "u", "p"); }},
      {"logout", 14 + 8, XNET_WAIT_LOGOUT, [](XNetContext *c) { return XNETLogout(c); }},
      {"close session", 14 + 4, XNET_WAIT_CLOSE_SESSION, [](XNetContext *c) { return XNETCloseSession(c, 1); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The peer reads exactly the request and never answers, so the callback's first wait returns
    // -7009 and ends the call.
    ScriptedPeer peer(Script{{c.expect}});
    ConnectTo(peer);
    gWait.Reset({-7009});
    EXPECT_EQ(c.run(&ctx), -7009);
    EXPECT_EQ(gWait.kinds, std::vector<int32_t>({c.kind}));
    XNETDisconnect(&ctx);
    peer.Join();
  }
}

// A peer that trickles its answer a byte at a time never lets a single
// receive run into the time-out; the wait callback must still get its turn
// once per receive time-out, so that the host can cancel.
TEST_F(XNetClient, ATrickleStillGivesTheWaitCallbackItsTurns) {
  // With 2 ms per byte, the 300-byte payload takes about 600 ms, more than one 20 ms receive
  // time-out, though no single receive waits that long.
  ctx.sessionRecvMs = 20;
  Bytes payload(300);
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = uint8_t(i);
  const Bytes answer = Cat({Header(300, 6), payload});
  struct Case {
    const char *name;
    std::vector<int32_t> decisions;
    ErrorCode result;
    bool connected;
  } cases[] = {
      {"waited for to the end", {}, 300, true},
      {"cancelled in the middle", {0, -7009}, -7009, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(Script{{19, answer, 0, -1, 0, true}});
    ConnectTo(peer);
    gWait.Reset(c.decisions);
    uint8_t area[400];
    EXPECT_EQ(XNETSendRequest(&ctx, "hello", 5, area, sizeof area, XNET_WAIT_REQUEST, XNET_PT_REQUEST, 0), c.result);
    EXPECT_GE(gWait.Count(XNET_WAIT_PHASE_WAITING), 2);
    if (c.result == 300) {
      EXPECT_EQ(Bytes(area, area + 300), payload);
    }
    EXPECT_EQ(XNETIsConnected(&ctx), c.connected ? 1 : 0);
    XNETDisconnect(&ctx);
    peer.Join();
  }
}

// A peer that takes nothing (it never even accepts; its queue's small
// buffer fills): the send may not hold the host either. The wait callback
// gets its turns while the send stands still, its stop ends the request, and
// without a callback the send's time-out does; the torn frame ends the
// session in both cases.
TEST_F(XNetClient, APeerThatTakesNothingStillGivesTheWaitCallbackItsTurns) {
  struct Case {
    const char *name;
    bool callback;
    ErrorCode result;
  } cases[] = {
      {"cancelled by the host", true, -7009},
      {"no callback: the time-out", false, kNL4},
  };
  // 8 MiB can't fit the 4096-byte receive buffer and backlog queue of a listener that never
  // accepts, so the send stalls.
  Bytes request(8 << 20, 0x33);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    const int listener = ListenLoopback(&port, 4096);
    KSVServerEntry entry = {};
    entry.address = kLoopbackAddress;
    entry.port = port;
    ASSERT_EQ(XNETSelectServer(&ctx, &entry), 0);
    ctx.clientStatusPort = ClosedPort();
    ASSERT_EQ(XNETConnect(&ctx), 0);
    ctx.waitCallback = c.callback ? RecordWait : nullptr;
    // The callback continues once, then stops: exactly two waiting calls, checked below.
    gWait.Reset({0, -7009});
    uint8_t area[16];
    EXPECT_EQ(XNETSendRequest(&ctx, request.data(), int32_t(request.size()), area, sizeof area, XNET_WAIT_REQUEST,
                              XNET_PT_REQUEST, 0),
              c.result);
    if (c.callback) {
      EXPECT_EQ(gWait.Count(XNET_WAIT_PHASE_WAITING), 2);
    }
    EXPECT_EQ(XNETIsConnected(&ctx), 0);
    XNETDisconnect(&ctx);
    close(listener);
  }
}

TEST_F(XNetClient, ALateAnswerEndsTheWaitWithPhase2AndNothingIsLost) {
  const Bytes answer = Cat({Header(10, 6), {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}});
  struct Case {
    const char *name;
    PeerStep step;
  } cases[] = {
      {"late as a whole", {19, answer, 350}},
      {"a pause inside the header", {19, answer, 0, 7, 350}},
      {"a pause inside the payload", {19, answer, 0, 17, 350}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(Script{c.step});
    ConnectTo(peer);
    gWait.Reset();
    uint8_t area[16];
    EXPECT_EQ(XNETSendRequest(&ctx, "hello", 5, area, sizeof area, XNET_WAIT_REQUEST, XNET_PT_REQUEST, 0), 10);
    EXPECT_EQ(Bytes(area, area + 10), Bytes(answer.begin() + 14, answer.end()));
    EXPECT_GE(gWait.Count(XNET_WAIT_PHASE_WAITING), 1);
    // Exactly one ANSWERED call, and it is the last call logged.
    EXPECT_EQ(gWait.Count(XNET_WAIT_PHASE_ANSWERED), 1);
    ASSERT_FALSE(gWait.phases.empty());
    EXPECT_EQ(gWait.phases.back(), XNET_WAIT_PHASE_ANSWERED);
    XNETDisconnect(&ctx);
    peer.Join();
  }
}

// A peer that sends more than one frame at once (answers of any packet
// type): each exchange reads exactly its own frame, and what came with it
// waits for the next one, in order.
TEST_F(XNetClient, FramesThatCameTogetherAreReadOneExchangeAtATime) {
  const Bytes first = Cat({Header(3, 6), {'o', 'n', 'e'}});
  const Bytes second = Cat({Header(4, 6), {'t', 'w', 'o', '!'}});
  const Bytes other = Cat({Header(2, 4), {'x', 'y'}});
  // The first step reads the first request and sends all three frames together; the second step
  // reads the second request, and the third is taken by the recording loop.
  ScriptedPeer peer(Script{{14 + 3, Cat({first, other, second})}, {14 + 3}});
  ConnectTo(peer);
  uint8_t area[16] = {};
  ASSERT_EQ(XNETSendRequest(&ctx, "abc", 3, area, sizeof area, XNET_WAIT_REQUEST, XNET_PT_REQUEST, 0), 3);
  EXPECT_EQ(Bytes(area, area + 3), Bytes({'o', 'n', 'e'}));
  std::memset(area, 0xEE, sizeof area);
  // The type-4 frame answers the second request all the same; the 0xEE fill shows only its 2 bytes
  // were written.
  ASSERT_EQ(XNETSendRequest(&ctx, "def", 3, area, sizeof area, XNET_WAIT_REQUEST, XNET_PT_REQUEST, 0), 2);
  EXPECT_EQ(Bytes(area, area + 3), Bytes({'x', 'y', 0xEE}));
  ASSERT_EQ(XNETSendRequest(&ctx, "ghi", 3, area, sizeof area, XNET_WAIT_REQUEST, XNET_PT_REQUEST, 0), 4);
  EXPECT_EQ(Bytes(area, area + 4), Bytes({'t', 'w', 'o', '!'}));
  XNETDisconnect(&ctx);
  peer.Join();
}

// ---- Discovery through the test interface list

// Probe and signature of this process alone: test programs running side by
// side probe the same broadcast address and must not answer each other.
std::string Probe() { return "PROBE" + std::to_string(getpid()); }
// The pid keeps the signature unique to this process as well.
std::string Sig() { return "SIG" + std::to_string(getpid()); }

// A UDP responder on one loopback port: records every probe of this process
// and answers each with its scripted replies.
class Responder {
public:
  // The thread starts only when bind succeeded; Start checks bound() and tries other ports
  // otherwise.
  Responder(uint16_t port, std::vector<Bytes> replies) : replies_(std::move(replies)) {
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    bound_ = bind(socket_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    // Receives from any address on this port, so a probe sent to a broadcast address arrives here
    // too.
    if (bound_) thread_ = std::thread([this] { Run(); });
  }
  ~Responder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(socket_);
  }
  bool bound() const { return bound_; }
  // Returns a copy taken under the lock, since the thread may still be appending.
  std::vector<Bytes> probes() {
    std::lock_guard<std::mutex> hold(mutex_);
    return probes_;
  }

private:
  void Run() {
    while (!stop_) {
      // The 20 ms poll lets the loop notice stop_ soon after the destructor sets it.
      if (!WaitReadable(socket_, 20)) continue;
      uint8_t buffer[256];
      sockaddr_in from = {};
      socklen_t n = sizeof from;
      ssize_t got = recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &n);
      // Anything other than this process's exact 32-byte probe is ignored and not recorded.
      if (got != 32 || Bytes(buffer, buffer + 32) != Text(Probe(), 32)) continue;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        probes_.emplace_back(buffer, buffer + got);
      }
      // Every scripted reply goes back to the probe's sender, once per probe.
      for (const Bytes &reply : replies_)
        sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), n);
    }
  }
  std::vector<Bytes> replies_;
  int socket_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Bytes> probes_;
};

// A discovery reply as the wire table lays it out.
Bytes Reply(const std::string &signature, uint32_t sessionPort, const std::string &host, const std::string &description,
            uint16_t value = 0, Bytes reserved32 = Zeros(8), Bytes reserved48 = Zeros(16)) {
  // 32 + 8 + 4 + 4 + 16 + 32 + 32 + 2 = 130 bytes. Cut to 48, it ends just after the session port.
  return Cat({Text(signature, 32),
              reserved32,
              BE32(0x0A000063),
              BE32(sessionPort),
              reserved48,
              Text(host, 32),
              Text(description, 32),
              {uint8_t(value >> 8), uint8_t(value)}});
}

struct XNetDiscovery : XNetClient {
  std::vector<std::unique_ptr<Responder>> responders;

  void SetUp() override {
    XNetClient::SetUp();
    // Interface discovery now returns the test's loopback list instead of the machine's own
    // interfaces.
    UseLoopbackInterfaces();
  }
  void TearDown() override {
    responders.clear();
    UseRealInterfaces();
    XNetClient::TearDown();
  }
  // Responders at base + offset for each script; a base where all of them bind.
  uint16_t Start(const std::vector<std::pair<int32_t, std::vector<Bytes>>> &scripts) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      // Mixing in the pid spreads side-by-side test programs over different bases.
      const uint16_t base = uint16_t(20000 + (getpid() * 13 + attempt * 331) % 30000);
      responders.clear();
      bool all = true;
      for (const auto &script : scripts) {
        responders.push_back(std::make_unique<Responder>(uint16_t(base + script.first), script.second));
        all = all && responders.back()->bound();
      }
      if (all) return base;
    }
    // After 50 attempts, 0 with a failure lets the caller stop on ASSERT_NE.
    ADD_FAILURE() << "no free ports";
    return 0;
  }
  std::set<uint32_t> FoundPorts() {
    std::set<uint32_t> ports;
    // Each found entry must come back with its own index as the result.
    for (int32_t n = 1; n <= ctx.serverCount; ++n) {
      KSVServerEntry entry;
      EXPECT_EQ(XNETGetServerEntry(&ctx, n, &entry), n);
      ports.insert(uint32_t(entry.port));
    }
    return ports;
  }
};

TEST_F(XNetDiscovery, ProbesEveryPortOfEveryBroadcastInterfaceAndKeepsEachServerOnce) {
  const Bytes probe = Text(Probe(), 32);
  // A reply cut after its session port names a server of its own, its
  // texts empty; one a byte longer than a reply names none.
  Bytes cut = Reply(Sig(), 6006, "h", "d");
  // 48 bytes: signature, reserved, address word and session port only.
  cut.resize(48);
  Bytes tooLong = Reply(Sig(), 6007, "h", "d");
  tooLong.push_back(0);
  // Responders at offsets 0, 7 and 14 sit on probed ports; offset 21 lies past the three ports
  // stepped by 7.
  const uint16_t base = Start({
      {0, {Reply(Sig(), 6001, "one", "first")}},
      {7,
       {Reply(Sig(), 6002, "two", "second"), cut, tooLong, Reply(Sig() + "X", 6004, "x", "x"),
        Reply(Sig().substr(0, Sig().size() - 1), 6005, "y", "y")}},
      {14, {Reply(Sig(), 6003, "three", "third"), Reply(Sig(), 6003, "three", "again")}},
      {21, {Reply(Sig(), 6009, "beyond", "not probed")}},
  });
  ASSERT_NE(base, 0);
  ASSERT_EQ(XNETClientOpen(&ctx, base, Probe().c_str(), Sig().c_str(), 1), 0);
  ASSERT_EQ(XNETServerListAlloc(&ctx, 8), 0);
  int32_t rounds = 0;
  auto progress = [](int32_t value, intptr_t user) {
    EXPECT_EQ(value, 0);
    ++*reinterpret_cast<int32_t *>(user);
    return 0;
  };
  // The result is the number of servers found: 6001, 6002, 6003 and the cut reply's 6006.
  EXPECT_EQ(XNETFindServers(&ctx, 1, 3, 7, progress, reinterpret_cast<intptr_t>(&rounds)), 4);
  EXPECT_GT(rounds, 1);
  EXPECT_EQ(FoundPorts(), std::set<uint32_t>({6001, 6002, 6003, 6006}));
  // Twice per broadcast-capable interface and port; never past the port list.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(responders[size_t(i)]->probes(), std::vector<Bytes>(4, probe)) << "responder " << i;
  EXPECT_TRUE(responders[3]->probes().empty());
  for (int32_t n = 1; n <= ctx.serverCount; ++n) {
    KSVServerEntry entry;
    XNETGetServerEntry(&ctx, n, &entry);
    EXPECT_EQ(uint32_t(entry.address), kLoopbackAddress); // the sender, not the reply's own address word
    if (entry.port == 6006) {
      EXPECT_STREQ(entry.hostName, "");
      EXPECT_STREQ(entry.description, "");
      EXPECT_EQ(uint16_t(entry.value), 0);
    }
  }
}

// Six responders answer, but a list of 4 fills up and the result stops at 4.
TEST_F(XNetDiscovery, TheListHoldsNoMoreThanItsCapacity) {
  std::vector<std::pair<int32_t, std::vector<Bytes>>> scripts;
  for (int32_t i = 0; i < 6; ++i)
    scripts.push_back({i, {Reply(Sig(), uint32_t(7000 + i), "h", "d")}});
  const uint16_t base = Start(scripts);
  ASSERT_NE(base, 0);
  ASSERT_EQ(XNETClientOpen(&ctx, base, Probe().c_str(), Sig().c_str(), 1), 0);
  ASSERT_EQ(XNETServerListAlloc(&ctx, 4), 0);
  EXPECT_EQ(XNETFindServers(&ctx, 1, 6, 1, nullptr, 0), 4);
  const std::set<uint32_t> ports = FoundPorts();
  EXPECT_EQ(ports.size(), 4u);
  for (uint32_t port : ports)
    EXPECT_TRUE(port >= 7000 && port < 7006);
}

TEST_F(XNetDiscovery, AnEntryKeepsTheReplyWordsAndTextsCutTo31Characters) {
  const std::string host32(32, 'H'), description32(32, 'D');
  Bytes signature = Text(Sig(), 32);
  // Index 20 lies past the zero that ends "SIG" plus the pid, so comparison stops before it.
  signature[20] = 'j'; // after the terminator: not part of the signature
  Bytes reply = Reply(Sig(), 1133, host32, description32, 0xBEEF, {1, 2, 3, 4, 5, 6, 7, 8},
                      {0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24, 9, 9, 9, 9, 9, 9, 9, 9});
  std::copy(signature.begin(), signature.end(), reply.begin());
  const uint16_t base = Start({{0, {reply}}});
  ASSERT_NE(base, 0);
  ASSERT_EQ(XNETClientOpen(&ctx, base, Probe().c_str(), Sig().c_str(), 1), 0);
  ASSERT_EQ(XNETServerListAlloc(&ctx, 2), 0);
  ASSERT_EQ(XNETFindServers(&ctx, 1, 1, 1, nullptr, 0), 1);
  KSVServerEntry entry;
  ASSERT_EQ(XNETGetServerEntry(&ctx, 1, &entry), 1);
  uint8_t bytes[98];
  std::memcpy(bytes, &entry, sizeof bytes);
  // From the 8 reserved bytes only the first 4 are kept, and the owner word stays zero.
  EXPECT_EQ(Bytes(bytes, bytes + 4), Bytes({1, 2, 3, 4}));
  EXPECT_EQ(Bytes(bytes + 4, bytes + 8), Zeros(4));
  EXPECT_EQ(uint32_t(entry.address), kLoopbackAddress);
  EXPECT_EQ(uint32_t(entry.port), 1133u);
  // From the 16 reserved bytes the first 8 are kept; the trailing 9s are dropped.
  EXPECT_EQ(Bytes(bytes + 16, bytes + 24), Bytes({0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24}));
  EXPECT_EQ(Bytes(bytes + 24, bytes + 32), Zeros(8));
  EXPECT_EQ(Bytes(bytes + 32, bytes + 64), Text(std::string(31, 'H'), 32));
  EXPECT_EQ(Bytes(bytes + 64, bytes + 96), Text(std::string(31, 'D'), 32));
  EXPECT_EQ(uint16_t(entry.value), 0xBEEF);

  // Selecting it makes the status port its port + 1.
  EXPECT_EQ(XNETSelectServer(&ctx, &entry), 0);
  EXPECT_EQ(ctx.clientStatusPort, 1134);
}

TEST_F(XNetDiscovery, WithoutAListNothingIsProbed) {
  const uint16_t base = Start({{0, {Reply(Sig(), 1, "h", "d")}}});
  ASSERT_NE(base, 0);
  ASSERT_EQ(XNETClientOpen(&ctx, base, Probe().c_str(), Sig().c_str(), 1), 0);
  // With no list the call fails at once; the 50 ms pause gives a stray probe time to arrive before
  // checking that none did.
  EXPECT_EQ(XNETFindServers(&ctx, 0, 1, 1, nullptr, 0), kGeneral6);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(responders[0]->probes().empty());
}

TEST_F(XNetDiscovery, NoMemoryIsGeneral2AndLeavesNothingBehind) {
  ASSERT_EQ(XNETServerListAlloc(&ctx, 2), 0);
  // The interface list, the probe connections and the probe endpoint, in turn.
  for (uint64_t n = 1; n <= 3; ++n) {
    // Allocations 1 to 3 fail one at a time, and each must give kGeneral2.
    PLFailAllocation(n);
    EXPECT_EQ(XNETFindServers(&ctx, 0, 2, 1, nullptr, 0), kGeneral2) << "allocation " << n;
    PLFailAllocation(0);
  }
  // With allocations working again and no responders, the call succeeds with 0 found, so the
  // failed runs left nothing behind that breaks a later search.
  EXPECT_EQ(XNETFindServers(&ctx, 0, 2, 1, nullptr, 0), 0);
}

} // namespace
