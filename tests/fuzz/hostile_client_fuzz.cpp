// Hostile clients against the whole server side over loopback sockets: the
// stand-in management server as zelkoserver runs it (cipher on with the
// plug-in client's key, the user "demo"), with its XNet accept thread and
// dispatchers, its status service and its router of answerers.
//
// Input: byte 0 chooses how the input ends (0xA5: the server is stopped
// while the input's connections are still open and keep trickling bytes;
// otherwise bit 0: the connections left open end with a reset instead of a
// close). The rest is a script of operations, each one byte (bits 6-7 pick
// one of four session connections, opened on first use, and with it one of
// two status connections; the low four bits the operation) and the bytes it
// takes: well-formed frames (open, login, request, logout, close), frames of
// any type and announced length, raw bytes, trickles, pauses, reads, closes,
// resets, half-closes, and status queries of any size. Connections never
// read unless the script says so.
//
// Checks after every input: every session slot the input took is released,
// and the process's sockets are back to what they were, within a
// bounded time after the clients went away; the server still opens a good
// session, closes it and answers a status query. A stop of the server
// returns within a bounded time, with hostile clients still connected (the
// 0xA5 inputs) and at the end of the run. The sanitizers watch for anything
// out of bounds; libFuzzer's -rss_limit_mb watches the memory.
//
// Run it with -timeout=15 -rss_limit_mb=1024 (a stop drill takes a few
// seconds) and ASAN_OPTIONS=quarantine_size_mb=32.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/api/login.h"
#include "client/network/status_channel.h"
#include "client/network/xnet_context.h"
#include "client/network/xnet_server.h"
#include "client/network/xnet_wire.h"
#include "hosttest/mgmt_full.h"
#include "hosttest/mgmt_wire.h"
#include "platform/byte_io.h"
#include "tests/fuzz/byte_script.h"

namespace {

typedef std::vector<uint8_t> Bytes;
typedef std::chrono::steady_clock Clock;

constexpr int kSessions = 4;
constexpr int kStatusConnections = 2;
constexpr int32_t kPauseBudgetMs = 200;   // all the pauses and trickles of one input together
constexpr int32_t kSendWaitMs = 50;       // how long a send waits for room
constexpr int32_t kReleaseLimitMs = 3000; // slots and sockets back after the clients went
constexpr int32_t kAnswerLimitMs = 2000;  // a healthy server answers within this
// A stop: the dispatchers' receive time-out, the status service's poll and
// some room for a loaded machine.
constexpr int32_t kStopLimitMs = int32_t(XNET_SERVER_RECV_MS + NL_MULTI_POLL_MS) + 2000;
constexpr uint8_t kStopDrill = 0xA5;

void Require(bool holds, const char *rule) {
  if (holds) return;
  std::fprintf(stderr, "hostile_client: %s\n", rule);
  std::abort();
}

int64_t MsSince(Clock::time_point began) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
}

typedef ByteScript Script;

// The server and what the driver knows of it.
struct Server {
  MGFServer *full = nullptr;
  uint16_t sessionPort = 0;
  uint16_t statusPort = 0;
  TEAKey key = {};
  TEAKey wrongKey = {};
};
Server gServer;

bool StartServer() {
  MGSOptions options;
  static const std::string key = std::string(KSV_SESSION_KEY_STEM) + "0";
  options.key = key.c_str();
  options.needsUserName = 0;
  options.userName = "demo";
  options.password = "demo";
  if (MGFStart(options, &gServer.full) != 0) return false;
  const uint16_t base = MGSBasePort(gServer.full->server);
  gServer.sessionPort = uint16_t(base + 1);
  gServer.statusPort = uint16_t(base + 2);
  static XNetContext keys = {};
  XNETSetKey(&keys, key.c_str(), -2);
  gServer.key = keys.key;
  XNETSetKey(&keys, "not the server's key", -2);
  gServer.wrongKey = keys.key;
  return true;
}

// Stops the server and checks that the stop came back in time.
void StopServer() {
  const auto began = Clock::now();
  MGFStop(gServer.full);
  gServer.full = nullptr;
  const int64_t spent = MsSince(began);
  if (spent > kStopLimitMs) {
    std::fprintf(stderr, "hostile_client: the server's stop took %lld ms\n", static_cast<long long>(spent));
    std::abort();
  }
}

int Connect(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7F000001);
  a.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Closes with a reset (SO_LINGER 0) or an orderly close.
void Drop(int *s, bool reset) {
  if (*s < 0) return;
  if (reset) {
    linger l = {1, 0};
    setsockopt(*s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close(*s);
  *s = -1;
}

// Sends what fits within a bounded wait; false when the connection is gone
// or takes nothing.
bool SendOn(int s, const uint8_t *data, size_t n) {
  while (n > 0) {
    if (s < 0) return false;
    pollfd p = {s, POLLOUT, 0};
    if (poll(&p, 1, kSendWaitMs) <= 0) return false;
    const ssize_t sent = send(s, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent <= 0) {
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      return false;
    }
    data += sent;
    n -= size_t(sent);
  }
  return true;
}

// Reads what comes within `ms` into `into` (at most `most` bytes in all):
// false when the peer closed or failed.
bool ReadFor(int s, Bytes *into, int32_t ms, size_t most) {
  const auto began = Clock::now();
  while (into->size() < most) {
    const int64_t left = ms - MsSince(began);
    if (left < 0) return true;
    pollfd p = {s, POLLIN, 0};
    const int ready = poll(&p, 1, int(left));
    if (ready <= 0) return ready == 0;
    uint8_t buffer[4096];
    const size_t room = std::min(sizeof buffer, most - into->size());
    const ssize_t got = recv(s, buffer, room, MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    into->insert(into->end(), buffer, buffer + got);
  }
  return true;
}

Bytes Frame(uint16_t type, Bytes payload, const TEAKey *key, int64_t announced = -1) {
  if (key != nullptr) XNETEncipherPayload(payload.data(), int32_t(payload.size()), key);
  Bytes frame(XNET_FRAME_HEADER_SIZE, 0);
  BIOPutBE32(frame.data(), uint32_t(announced < 0 ? int64_t(payload.size()) : announced));
  BIOPutBE16(frame.data() + 12, type);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Bytes OpenPayload(const std::string &name) {
  XNetOpenSessionRequest request = {};
  std::snprintf(request.computerName, sizeof request.computerName, "%s", name.c_str());
  request.clientAddress = 0x7F000001;
  request.clientNumber = 4711;
  request.secondNumber = 3;
  request.clientType = 2;
  request.version = XNET_PROTOCOL_VERSION;
  Bytes payload(XNET_OPEN_REQUEST_SIZE, 0);
  XNETPutOpenSessionRequest(payload.data(), int32_t(payload.size()), &request);
  return payload;
}

// One hostile client: a session connection, what it read, and the id of
// the session an open answer gave it.
struct Client {
  int session = -1;
  Bytes in;
  int32_t sessionId = 0;
};

struct Input {
  Script script;
  Client clients[kSessions];
  int status[kStatusConnections] = {-1, -1};
  int32_t budgetMs = kPauseBudgetMs;

  void Pause(int32_t ms) {
    if (ms <= 0 || budgetMs <= 0) return;
    if (ms > budgetMs) ms = budgetMs;
    budgetMs -= ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  int &Session(int index) {
    Client &c = clients[index];
    if (c.session < 0) {
      c.session = Connect(gServer.sessionPort);
      c.in.clear();
      c.sessionId = 0;
    }
    return c.session;
  }
  int &Status(int index) {
    if (status[index] < 0) status[index] = Connect(gServer.statusPort);
    return status[index];
  }
  // Takes the whole answers read so far; an open answer gives the session id.
  void Answers(Client &c) {
    while (c.in.size() >= size_t(XNET_FRAME_HEADER_SIZE)) {
      const uint32_t length = BIOGetBE32(c.in.data());
      Require(length <= uint32_t(XNET_MAX_REQUEST_PAYLOAD), "the server's answers fit a packet");
      Require(BIOGetBE16(c.in.data() + 12) == XNET_PT_ANSWER, "the server sends only answers");
      if (c.in.size() < XNET_FRAME_HEADER_SIZE + size_t(length)) return;
      Bytes payload(c.in.begin() + XNET_FRAME_HEADER_SIZE, c.in.begin() + XNET_FRAME_HEADER_SIZE + length);
      c.in.erase(c.in.begin(), c.in.begin() + XNET_FRAME_HEADER_SIZE + length);
      XNETDecipherPayload(payload.data(), int32_t(payload.size()), &gServer.key);
      XNetOpenAnswer answer;
      if (length == uint32_t(XNET_OPEN_ANSWER_SIZE) &&
          XNETGetOpenAnswer(payload.data(), int32_t(length), &answer) > 0 && answer.status >= 0)
        c.sessionId = int32_t(answer.sessionId);
    }
  }
  void Read(Client &c, int32_t ms) {
    if (c.session < 0) return;
    if (!ReadFor(c.session, &c.in, ms, 1 << 20)) Drop(&c.session, false);
    Answers(c);
  }

  // A request: a 226-byte header and payload from the script; its lengths,
  // marks and session honest when `fix`.
  Bytes Request(const Client &c, bool fix) {
    const size_t length = size_t(script.Next()) << 8 | script.Next();
    Bytes request = script.Take(length);
    if (fix) {
      if (request.size() < size_t(MGW_HEADER_SIZE)) request.resize(MGW_HEADER_SIZE, 0);
      BIOPutBE32(request.data() + 42, uint32_t(c.sessionId));
      BIOPutBE16(request.data() + 112, 8);
      BIOPutBE32(request.data() + 118, uint32_t(request.size()));
      BIOPutBE16(request.data() + 224, 32);
    }
    return request;
  }

  void Step() {
    const uint8_t op = script.Next();
    const int index = op >> 6;
    Client &c = clients[index];
    const int statusIndex = index & 1;
    switch (op & 15) {
    case 0: { // open: good, under a wrong key, or in the clear
      const uint8_t how = script.Next();
      const Bytes name = script.Take(script.Next() % 80);
      const TEAKey *key = (how & 3) == 1 ? &gServer.wrongKey : (how & 3) == 2 ? nullptr : &gServer.key;
      const Bytes frame = Frame(XNET_PT_OPEN_SESSION_REQ, OpenPayload(std::string(name.begin(), name.end())), key);
      SendOn(Session(index), frame.data(), frame.size());
      break;
    }
    case 1: { // login, the demo user or names from the script
      XNetLoginRequest login = {};
      if (script.Next() & 1) {
        const Bytes user = script.Take(script.Next() % 70);
        const Bytes password = script.Take(script.Next() % 70);
        const std::string userText(user.begin(), user.end()), passwordText(password.begin(), password.end());
        std::snprintf(login.userName, sizeof login.userName, "%s", userText.c_str());
        std::snprintf(login.password, sizeof login.password, "%s", passwordText.c_str());
      } else {
        std::strcpy(login.userName, "demo");
        std::strcpy(login.password, "demo");
      }
      Bytes payload(XNET_LOGIN_REQUEST_SIZE, 0);
      XNETPutLoginRequest(payload.data(), int32_t(payload.size()), &login);
      const Bytes frame = Frame(XNET_PT_LOGIN, payload, &gServer.key);
      SendOn(Session(index), frame.data(), frame.size());
      break;
    }
    case 2:   // a request, fields honest
    case 3: { // a request as the script has it
      const Bytes frame = Frame(XNET_PT_REQUEST, Request(c, (op & 15) == 2), &gServer.key);
      SendOn(Session(index), frame.data(), frame.size());
      break;
    }
    case 4: { // logout or close, their words from the script
      const bool logout = script.Next() & 1;
      const Bytes words = script.Take(logout ? XNET_LOGOUT_SIZE : XNET_CLOSE_SESSION_SIZE);
      Bytes payload(logout ? XNET_LOGOUT_SIZE : XNET_CLOSE_SESSION_SIZE, 0);
      if (!words.empty()) std::memcpy(payload.data(), words.data(), words.size());
      if (!logout && words.empty()) BIOPutBE32(payload.data(), XNET_CLOSE_WORD);
      const Bytes frame = Frame(logout ? XNET_PT_LOGOUT : XNET_PT_CLOSE_SESSION_REQ, payload, &gServer.key);
      SendOn(Session(index), frame.data(), frame.size());
      break;
    }
    case 5: { // a frame of any type announcing any length
      const uint16_t type = script.Next();
      uint32_t announced = 0;
      for (int i = 0; i < 4; ++i)
        announced = announced << 8 | script.Next();
      const Bytes frame = Frame(type, script.Take(script.Next()), &gServer.key, int64_t(announced));
      SendOn(Session(index), frame.data(), frame.size());
      break;
    }
    case 6: { // raw bytes
      const Bytes raw = script.Take(script.Next());
      SendOn(Session(index), raw.data(), raw.size());
      break;
    }
    case 7: { // a trickle, one byte a millisecond while the budget lasts
      const Bytes raw = script.Take(script.Next() % 64);
      for (uint8_t byte : raw) {
        if (!SendOn(Session(index), &byte, 1)) break;
        Pause(1);
      }
      break;
    }
    case 8: Pause(script.Next() % 32); break;
    case 9: Read(c, script.Next() % 32); break;
    case 10: Drop(&c.session, false); break;
    case 11: Drop(&c.session, true); break;
    case 12:
      if (c.session >= 0) shutdown(c.session, SHUT_WR);
      break;
    case 13: { // a status query of any size, for this client's session or any id
      const size_t size = size_t(script.Next()) * 4;
      Bytes query(size, 0);
      const uint8_t how = script.Next();
      if (size >= 4) BIOPutBE32(query.data(), (how & 1) ? uint32_t(c.sessionId) : uint32_t(how) << 24 | how);
      SendOn(Status(statusIndex), query.data(), query.size());
      break;
    }
    case 14: { // read the status answers
      if (status[statusIndex] < 0) break;
      Bytes in;
      if (!ReadFor(status[statusIndex], &in, script.Next() % 32, 1 << 20)) Drop(&status[statusIndex], false);
      break;
    }
    default: Drop(&status[statusIndex], (script.Next() & 1) != 0); break;
    }
  }

  void CloseAll(bool reset) {
    for (Client &c : clients)
      Drop(&c.session, reset);
    for (int &s : status)
      Drop(&s, reset);
  }
};

int32_t gSockets = -1;

// Calls `each` with what every open descriptor of the process is.
template <typename Each> void EachDescriptor(Each each) {
  DIR *folder = opendir("/proc/self/fd");
  if (folder == nullptr) return;
  const int own = dirfd(folder);
  while (const dirent *entry = readdir(folder)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    char link[300], target[256];
    std::snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) continue;
    target[n] = 0;
    each(entry->d_name, target);
  }
  closedir(folder);
}

// The sockets this process has open. Only sockets: the sanitizers and
// libFuzzer open pipes of their own (to the symbolizer) whenever they like.
int32_t CountSockets() {
  int32_t count = 0;
  EachDescriptor([&count](const char *, const char *target) { count += std::strncmp(target, "socket:", 7) == 0; });
  return count;
}

// What each open descriptor is, for the report of a leak.
void ListDescriptors() {
  EachDescriptor([](const char *fd, const char *target) { std::fprintf(stderr, "  %s: %s\n", fd, target); });
}

// Waits until every session slot is released and the sockets are back
// to the baseline.
void RequireReleased(const char *after) {
  const auto began = Clock::now();
  for (;;) {
    const int32_t inUse = MGSSessionsInUse(gServer.full->server);
    const int32_t open = CountSockets();
    if (inUse == 0 && open == gSockets) return;
    if (MsSince(began) > kReleaseLimitMs) {
      std::fprintf(stderr, "hostile_client: %d sessions in use and %d sockets (not %d) %d ms after %s\n", int(inUse),
                   int(open), int(gSockets), kReleaseLimitMs, after);
      ListDescriptors();
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A well-behaved client: opens a session, closes it, and asks the status
// service once, each answer within kAnswerLimitMs.
void RequireHealthy() {
  int s = Connect(gServer.sessionPort);
  Require(s >= 0, "the server takes a new session connection");
  const Bytes open = Frame(XNET_PT_OPEN_SESSION_REQ, OpenPayload("healthy"), &gServer.key);
  Require(SendOn(s, open.data(), open.size()), "the server takes an open request");
  Bytes in;
  const size_t openAnswer = XNET_FRAME_HEADER_SIZE + XNET_OPEN_ANSWER_SIZE;
  ReadFor(s, &in, kAnswerLimitMs, openAnswer);
  Require(in.size() == openAnswer, "the server answers a good open in time");
  XNETDecipherPayload(in.data() + XNET_FRAME_HEADER_SIZE, XNET_OPEN_ANSWER_SIZE, &gServer.key);
  XNetOpenAnswer answer;
  XNETGetOpenAnswer(in.data() + XNET_FRAME_HEADER_SIZE, XNET_OPEN_ANSWER_SIZE, &answer);
  Require(answer.status >= 0 && answer.sessionId > 0, "the server opens a good session");
  Bytes word(XNET_CLOSE_SESSION_SIZE, 0);
  BIOPutBE32(word.data(), XNET_CLOSE_WORD);
  const Bytes closeFrame = Frame(XNET_PT_CLOSE_SESSION_REQ, word, &gServer.key);
  Require(SendOn(s, closeFrame.data(), closeFrame.size()), "the server takes a close request");
  in.clear();
  const size_t wordAnswer = XNET_FRAME_HEADER_SIZE + XNET_WORD_ANSWER_SIZE;
  ReadFor(s, &in, kAnswerLimitMs, wordAnswer);
  Require(in.size() == wordAnswer, "the server answers a good close in time");
  XNETDecipherPayload(in.data() + XNET_FRAME_HEADER_SIZE, XNET_WORD_ANSWER_SIZE, &gServer.key);
  Require(BIOGetBE32(in.data() + XNET_FRAME_HEADER_SIZE) == 0, "the server closes a good session");
  Drop(&s, false);

  int q = Connect(gServer.statusPort);
  Require(q >= 0, "the status service takes a new connection");
  uint8_t query[NL_MULTI_PACKET_SIZE];
  XNETStatusPutQuery(query, int32_t(answer.sessionId));
  Require(SendOn(q, query, sizeof query), "the status service takes a query");
  in.clear();
  ReadFor(q, &in, kAnswerLimitMs, NL_MULTI_PACKET_SIZE);
  Require(in.size() == size_t(NL_MULTI_PACKET_SIZE), "the status service answers a query in time");
  Drop(&q, false);
  RequireReleased("a good session");
}

// The stop drill: while the server stops, every connection the input left
// open trickles a byte every 20 ms (a request header announcing a full
// packet first), until the stop has returned or its limit has passed.
void StopWhileTrickling(Input &input) {
  std::atomic<bool> stopped{false};
  std::thread trickler([&] {
    const Bytes header = Frame(XNET_PT_REQUEST, {}, nullptr, XNET_MAX_REQUEST_PAYLOAD);
    for (Client &c : input.clients)
      if (c.session >= 0) SendOn(c.session, header.data(), header.size());
    const auto began = Clock::now();
    while (!stopped && MsSince(began) < kStopLimitMs) {
      const uint8_t byte = 0;
      for (Client &c : input.clients)
        if (c.session >= 0) SendOn(c.session, &byte, 1);
      for (int s : input.status)
        if (s >= 0) SendOn(s, &byte, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto began = Clock::now();
  MGFStop(gServer.full);
  gServer.full = nullptr;
  const int64_t spent = MsSince(began);
  stopped = true;
  trickler.join();
  input.CloseAll(true);
  if (spent > kStopLimitMs) {
    std::fprintf(stderr, "hostile_client: the stop took %lld ms with trickling clients\n",
                 static_cast<long long>(spent));
    std::abort();
  }
  Require(StartServer(), "the server starts again");
}

void StopAtExit() {
  if (gServer.full != nullptr) StopServer();
}

bool SetUp() {
  if (!StartServer()) return false;
  std::atexit(StopAtExit);
  gSockets = CountSockets();
  // The first good session opens whatever the system opens once for good.
  RequireHealthy();
  gSockets = CountSockets();
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = SetUp();
  Require(ready, "the server starts");
  const uint8_t ending = size > 0 ? data[0] : 0;
  Input input;
  input.script.at = size > 0 ? data + 1 : data;
  input.script.left = size > 0 ? size - 1 : 0;
  while (!input.script.done())
    input.Step();
  if (ending == kStopDrill) {
    StopWhileTrickling(input);
  } else {
    input.CloseAll((ending & 1) != 0);
  }
  RequireReleased("the clients went");
  RequireHealthy();
  return 0;
}
