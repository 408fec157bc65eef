// Whole sessions of the real client against a server whose every answer
// comes from the input: good answers, frames of any type and length,
// trickles, silences, closes, on the session and on the status channel.
//
// Input: byte 0 chooses what the client does (bit 0 cipher on, bit 1
// authenticate a user, bits 2-3 the request's size, bit 4 a second login
// and request, bit 5 end without logging out, bit 6 a second request);
// byte 1 is the length L of the status script that follows it; the rest is
// the session script. Each frame the client sends takes the next action of
// the session script, each status query the next of the status script; a
// script that has run out answers well.
//
// Whatever the server does: every call of the client returns within a
// bounded time (the host cancels a wait after a few turns, as a user
// would), no descriptor is left open once the client has logged out and
// ended, and nothing is read or written outside its buffers (the sanitizers
// watch that; libFuzzer's -rss_limit_mb watches the memory).
//
// Run it with -timeout=1 -rss_limit_mb=300 and a small sanitizer
// quarantine (ASAN_OPTIONS=quarantine_size_mb=32), or the quarantine of
// the blocks every session frees alone reaches the limit.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/api/lifecycle.h"
#include "client/api/login.h"
#include "client/api/queue.h"
#include "client/api/trace.h"
#include "client/api/transport.h"
#include "client/network/status_channel.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_wire.h"
#include "platform/byte_io.h"
#include "tests/fuzz/byte_script.h"
#include "tests/support/hostile_server.h"

namespace {

typedef std::vector<uint8_t> Bytes;
typedef HostileServer::Frame Frame;

constexpr int32_t kClientNumber = 4711;
constexpr int32_t kCallLimitMs = 3000;  // far above what any call may take
constexpr int32_t kServerDelayMs = 100; // all the server's pauses of one input together
constexpr uint32_t kCMMN = 0x434D4D4E;
// Turns of one wait before the host cancels it: past the resends a "send
// again" may ask for, so that their limit is met too.
constexpr int32_t kPatience = KSV_SEND_AGAIN_LIMIT + 1;

void Require(bool holds, const char *rule) {
  if (holds) return;
  std::fprintf(stderr, "hostile_session: %s\n", rule);
  std::abort();
}

typedef ByteScript Script;

Script gSession;
Script gStatus;

// The answer codes a request's answer may carry: final, more packets, queued
// on the server, send again, refused.
const int32_t kCodes[] = {0, 0, 1, 4, -7023, -3, 2, 6};

Bytes GoodPayload(const Frame &frame, uint8_t choice, uint8_t value) {
  switch (frame.type) {
  case XNET_PT_OPEN_SESSION_REQ:
    if (choice & 0x80) return HostileWords({-int32_t(choice & 0x7F) - 1, 0, 0});
    return HostileWords({0, 1 + value, value});
  case XNET_PT_REQUEST: return HostileRequestAnswer(kCodes[choice % 8], value);
  default: return HostileWords({(choice & 0x80) ? -int32_t(choice & 0x7F) - 1 : 0});
  }
}

// A request's answer with a header: 226 bytes and a payload from the
// input; its two lengths either honest or from the input.
Bytes LongAnswer(Script &script, bool honest) {
  const int32_t code = kCodes[script.Next() % 8];
  Bytes payload = script.Take(script.Next() * 4u);
  Bytes answer(226, 0);
  answer.insert(answer.end(), payload.begin(), payload.end());
  uint32_t sent = uint32_t(answer.size());
  uint32_t unpacked = sent;
  if (!honest) {
    unpacked = uint32_t(script.Next()) << 8 | script.Next();
    sent = uint32_t(script.Next()) << 8 | script.Next();
  }
  BIOPutBE32(answer.data() + 10, uint32_t(code));
  BIOPutBE32(answer.data() + 18, unpacked);
  BIOPutBE32(answer.data() + 22, sent);
  BIOPutBE16(answer.data() + 112, 8);
  BIOPutBE16(answer.data() + 224, 32);
  BIOPutBE32(answer.data() + 30, uint32_t(crc32(0L, answer.data(), uInt(answer.size()))));
  return answer;
}

void PlaySession(HostileServer &server, const Frame &frame) {
  if (gSession.done()) {
    server.Send(server.MakeFrame(XNET_PT_ANSWER, GoodPayload(frame, 0, 1)));
    return;
  }
  const uint8_t op = gSession.Next() % 12;
  switch (op) {
  case 0: { // a good answer, its code from the input
    const uint8_t choice = gSession.Next();
    server.Send(server.MakeFrame(XNET_PT_ANSWER, GoodPayload(frame, choice, gSession.Next())));
    break;
  }
  case 1: // raw bytes, no frame
    server.Send(gSession.Take(gSession.Next()));
    break;
  case 2: { // a frame of any type around bytes of the input
    const uint16_t type = gSession.Next() % 8;
    server.Send(server.MakeFrame(type, gSession.Take(gSession.Next())));
    break;
  }
  case 3: { // a good answer trickled
    const int32_t pause = gSession.Next() % 4;
    server.Trickle(server.MakeFrame(XNET_PT_ANSWER, GoodPayload(frame, 0, 1)), pause);
    break;
  }
  case 4: // silence
    break;
  case 5: server.CloseSession(); break;
  case 6: { // a giant frame, then a trickle
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
      length = length << 8 | gSession.Next();
    server.Send(server.MakeFrame(XNET_PT_ANSWER, {}, int64_t(length | 0x10000)));
    server.Trickle(gSession.Take(gSession.Next()), 1);
    break;
  }
  case 7: // send again
    server.Send(server.MakeFrame(XNET_PT_ANSWER, frame.type == XNET_PT_REQUEST ? HostileRequestAnswer(-7023, 0)
                                                                               : GoodPayload(frame, 0, 1)));
    break;
  case 8: { // a good answer in a frame of another type
    uint16_t type = gSession.Next() % 8;
    if (type == XNET_PT_ANSWER) type = XNET_PT_ERR;
    server.Send(server.MakeFrame(type, GoodPayload(frame, 0, 1)));
    break;
  }
  case 9: { // a good answer in two pieces with a pause between
    const Bytes whole = server.MakeFrame(XNET_PT_ANSWER, GoodPayload(frame, 0, 1));
    const size_t at = gSession.Next() % whole.size();
    server.Send(whole.data(), at);
    server.Pause(gSession.Next() % 16);
    server.Send(whole.data() + at, whole.size() - at);
    break;
  }
  default: // a request's answer with a header and payload, lengths honest or not
    server.Send(server.MakeFrame(XNET_PT_ANSWER, LongAnswer(gSession, op == 10)));
  }
}

void PlayStatus(HostileServer &server, const uint8_t *query) {
  uint8_t block[NL_MULTI_PACKET_SIZE] = {};
  const uint8_t op = gStatus.done() ? 0 : gStatus.Next() % 7;
  if (op != 3 && op != 4 && op != 5) {
    const int32_t status = (gStatus.Next() & 1) ? int32_t(0xFF7FFFFF) : 0;
    XNETStatusPutAnswer(block, status, gStatus.Next(), gStatus.Next());
  }
  (void)query;
  switch (op) {
  case 1: // part of a block
    server.SendStatus(block, (gStatus.Next() * 2u) % NL_MULTI_PACKET_SIZE);
    break;
  case 2: // a trickle
    server.Trickle(Bytes(block, block + NL_MULTI_PACKET_SIZE), 1, true);
    break;
  case 3: // silence
    break;
  case 4: server.CloseStatus(); break;
  case 5: { // raw bytes
    const Bytes raw = gStatus.Take(gStatus.Next() * 4u);
    server.SendStatus(raw.data(), raw.size());
    break;
  }
  case 6: // one block too many
    server.SendStatus(block, NL_MULTI_PACKET_SIZE);
    server.SendStatus(block, NL_MULTI_PACKET_SIZE);
    break;
  default: server.SendStatus(block, NL_MULTI_PACKET_SIZE);
  }
}

// The host: the library's own wait feedback, and a user who cancels a wait
// after kPatience turns.
uint32_t gWaitStart = 0;
int32_t gTurns = 0;
int32_t FuzzWait(XNetContext *context, int32_t kind, int32_t phase, uint32_t start, intptr_t user) {
  const int32_t decision = KSVStateCallback(context, kind, phase, start, user);
  if (phase != XNET_WAIT_PHASE_WAITING || decision != 0) return decision;
  if (start != gWaitStart) {
    gWaitStart = start;
    gTurns = 0;
  }
  return ++gTurns > kPatience ? KSV_ERR_CANCELLED : 0;
}

// Runs one call and checks that it came back in time.
template <typename Call> int32_t Timed(const char *name, Call call) {
  const auto began = std::chrono::steady_clock::now();
  const int32_t result = call();
  const auto spent = std::chrono::steady_clock::now() - began;
  if (spent > std::chrono::milliseconds(kCallLimitMs)) {
    std::fprintf(stderr, "hostile_session: %s took %lld ms\n", name,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count()));
    std::abort();
  }
  return result;
}

int32_t Request(uint32_t size) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, kCMMN, 3, 1);
  KSVRequest *block = KSVAllocReq(size, 0x46555A5A);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  KSVResetReq(block, &header);
  const uint32_t capacity = KSVReqGet32(block, KSV_HDR_CAPACITY);
  KSVReqPut32(block, KSV_HDR_USED_LENGTH, size);
  const int32_t code = KSVProcessReq(block);
  Require(KSVReqGet32(block, KSV_HDR_CAPACITY) == capacity, "the capacity is kept");
  Require(KSVReqGet32(block, KSV_HDR_ANSWER_SENT) <= capacity, "the answer stays inside the block");
  Require(KSVClientQueueCount() == 0, "nothing is left on the queue");
  Require(KSVDisposeReq(block, 0) == 0, "the block goes back");
  return code;
}

HostileServer &Server() {
  static HostileServer server;
  return server;
}

void RunSession(const uint8_t *data, size_t size) {
  const uint8_t scenario = size > 0 ? data[0] : 0;
  const size_t statusLength = size > 1 ? data[1] : 0;
  const size_t head = size < 2 ? size : 2;
  gStatus.at = data + head;
  gStatus.left = statusLength < size - head ? statusLength : size - head;
  gSession.at = gStatus.at + gStatus.left;
  gSession.left = size - head - gStatus.left;
  const bool cipher = (scenario & 1) != 0;
  const uint32_t sizes[] = {226, 300, 9000, 20000};
  const uint32_t requestSize = sizes[(scenario >> 2) & 3];

  const int32_t before = CountOpenDescriptors();
  uint8_t conf[KSV_CONF_SIZE] = {};
  BIOPutLE16(conf + KSV_CONF_FLAGS, cipher ? 0 : uint16_t(KSV_CONF_FLAG_NO_KEY));
  BIOPutLE16(conf + KSV_CONF_WAIT_DELAY, 1);
  BIOPutLE32(conf + KSV_CONF_POOL_SIZE, 30720); // the smallest blocks: every request here fits
  KSVClientSetConfPGM(conf, KSV_CONF_SIZE);
  Require(KSVStart(2, 0, 2) == 0, "the client starts");
  XNetContext *context = XNETDefaultContext();
  context->sessionRecvMs = 5;
  context->emptyRecvSleepMs = 1;
  context->waitCallback = FuzzWait;
  NLMultiClientDefault()->recvMs = 5;
  gWaitStart = 0;
  gTurns = 0;

  XNetContext keys = {};
  const TEAKey *key = nullptr;
  if (cipher) {
    char text[KSV_SESSION_KEY_ROOM];
    XNETSetKey(&keys, text, KSVSessionKeyText(kClientNumber, text, sizeof text));
    key = &keys.key;
  }
  Server().Serve(PlaySession, PlayStatus, key, kServerDelayMs);
  KSVServerEntry entry = {};
  entry.address = 0x7F000001;
  entry.port = Server().port();
  KSVSetServer(&entry);
  KSVSetInstallationNumbers(kClientNumber, 3);

  Timed("login", [] { return KSVLogin(); });
  Timed("user-name question", [] { return KSVNeedsUserName(); });
  if (scenario & 2) {
    Timed("authentication",
          [] { return KSVAuthenticateUser("*                                       ", "secret          ", nullptr); });
  }
  Timed("request", [&] { return Request(requestSize); });
  if (scenario & 64) Timed("second request", [&] { return Request(requestSize); });
  if (scenario & 16) {
    Timed("second login", [] { return KSVLogin(); });
    Timed("request after it", [&] { return Request(requestSize); });
  }
  if (!(scenario & 32)) Timed("logout", [] { return KSVLogout(); });
  Timed("end", [] { return KSVEnd(); });
  Server().Finish();
  Require(CountOpenDescriptors() == before, "no descriptor is left open after logout and end");
}

bool SetUp() {
  if (KSVExtOpenServices(0) != KSV_LIB_VERSION) return false;
  if (!Server().ready()) return false;
  // One clean session first: whatever the system opens once for good (name
  // look-up) is open before the descriptors are counted.
  RunSession(nullptr, 0);
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = SetUp();
  Require(ready, "the client and the server start");
  RunSession(data, size);
  return 0;
}
