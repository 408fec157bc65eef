// The stand-in management server's base: an XNet server side on a loopback port with a scripted request handler.

#include "hosttest/mgmt_server.h"

#include <sys/socket.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "client/api/action_codes.h"
#include "client/network/xnet_server.h"
#include "hosttest/mgmt_wire.h"

struct MGSServer {
  XNetContext context = {};
  std::mutex lock;
  MGSRequestHandler handler;
  MGSCounts counts;
  // The handler's place of each session (MGSSessionData), by the key that
  // is the session's user data in the XNet side (a 32-bit word there, so a
  // key and never an address). The map is read and changed under the lock;
  // a place itself is used by its session's dispatcher alone.
  std::map<int32_t, std::unique_ptr<std::shared_ptr<void>>> sessionData;
  int32_t lastSessionKey = 0;
  int32_t needsUserName = 2;
  uint8_t user[56] = {}; // name blank-padded to 40, password to 16
  int32_t userValue = 1;
  int32_t logoutWord = 0;
};

static constexpr uint16_t kFirstBase = 21000;
static constexpr int32_t kBaseRange = 30000;
static constexpr int32_t kAttempts = 200;

// The session slot of the request whose handler runs on this thread, and
// the handler's place for that session.
static thread_local XNetSessionSlot *tHandledSlot = nullptr;
static thread_local std::shared_ptr<void> *tHandledData = nullptr;

static void Count(MGSServer *server, int32_t MGSCounts::*field) {
  std::lock_guard<std::mutex> hold(server->lock);
  server->counts.*field += 1;
}

// Runs the scripted handler; nothing it throws leaves this file.
static ErrorCode Answer(MGSServer *server, XNetContext *context, XNetRequestRecord *record, int32_t sessionKey) {
  MGSRequestHandler handler;
  std::shared_ptr<void> *data = nullptr;
  {
    std::lock_guard<std::mutex> hold(server->lock);
    handler = server->handler;
    server->counts.requests++;
    auto found = server->sessionData.find(sessionKey);
    if (found != server->sessionData.end()) data = found->second.get();
  }
  ErrorCode result = 0;
  std::vector<uint8_t> answer;
  tHandledSlot = record->slot;
  tHandledData = data;
  try {
    if (handler) result = handler(record->data, record->length, &answer);
  } catch (...) {
    result = NV3_ERR_GEN_NO_MEMORY;
  }
  tHandledSlot = nullptr;
  tHandledData = nullptr;
  if (result >= 0 && answer.size() > size_t(XNET_MAX_REQUEST_PAYLOAD)) result = NV3_ERR_GEN_BAD_SIZE;
  if (result < 0) {
    XNETAnswerWord(context, record->connection, result);
    return result;
  }
  if (!answer.empty()) std::memcpy(record->answer, answer.data(), answer.size());
  record->answerLength = int32_t(answer.size());
  ErrorCode sent = XNETAnswerEx(context, record);
  return sent < 0 ? sent : result;
}

// Marks other than the two constants mean the request was deciphered with
// another key than the client's: every later packet would be garbage too.
static ErrorCode Open(MGSServer *server, XNetOpenCallbackData *data) {
  if (data->request.mark1 != XNET_OPEN_MARK_1 || data->request.mark2 != XNET_OPEN_MARK_2) {
    Count(server, &MGSCounts::refused);
    return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  // The session number the client sends in every request header: the
  // session's own id, so that sessions open at once never share one (record
  // locks are held per session number).
  data->answer.third = data->answer.sessionId;
  Count(server, &MGSCounts::opened);
  return 0;
}

static void PadInto(uint8_t *field, size_t size, const char *text) {
  std::memset(field, ' ', size);
  if (text != nullptr) std::memcpy(field, text, strnlen(text, size));
}

ErrorCode MGSAnswerLoginRequest(MGSServer *server, const uint8_t *request, int32_t length,
                                std::vector<uint8_t> *answer) {
  MGWHeader h;
  if (server == nullptr || answer == nullptr || MGWReadHeader(request, length, &h) != 0)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t code = 0, value = 0;
  switch (h.action) {
  case KSV_LOGOUT: break;
  case KSV_AUTHENTICATE_SERVER: break;
  case KSV_NEED_USERNM:
    // The user-name question carries REF 0; with REF 1 or 2 the action sets
    // the TBPU mode, which the service answerer takes.
    if (h.ref != 0) return NV3_ERR_GEN_BAD_ARGUMENT;
    code = server->needsUserName;
    break;
  case KSV_AUTHENTICATE_USER:
    if (length >= MGW_HEADER_SIZE + 56 && std::memcmp(request + MGW_HEADER_SIZE, server->user, 56) == 0) {
      value = server->userValue;
    } else {
      code = MGS_USER_REFUSED;
    }
    break;
  default: return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  return MGWWordsAnswer(code, value, answer);
}

// A new session's place, made before anything else is asked of the
// session: the key of its entry (above 0), or 0 when no entry could be had
// (the session then has no place).
static int32_t NewSessionData(MGSServer *server) {
  std::lock_guard<std::mutex> hold(server->lock);
  try {
    for (int32_t tries = 0; tries < 4; ++tries) {
      server->lastSessionKey = server->lastSessionKey < INT32_MAX ? server->lastSessionKey + 1 : 1;
      if (server->sessionData.count(server->lastSessionKey) != 0) continue;
      server->sessionData.emplace(server->lastSessionKey, std::make_unique<std::shared_ptr<void>>());
      return server->lastSessionKey;
    }
  } catch (...) {
  }
  return 0;
}

// Drops a session's place after the session has ended.
static void DropSessionData(MGSServer *server, int32_t key) {
  std::unique_ptr<std::shared_ptr<void>> dropped; // let go of after the lock
  std::lock_guard<std::mutex> hold(server->lock);
  auto found = server->sessionData.find(key);
  if (found == server->sessionData.end()) return;
  dropped = std::move(found->second);
  server->sessionData.erase(found);
}

static int32_t Callback(int32_t code, XNetContext *context, void *data, intptr_t userData) {
  auto *server = static_cast<MGSServer *>(context->owner);
  switch (code) {
  case XNET_CB_CREATE: return NewSessionData(server);
  case XNET_CB_DISPOSE: DropSessionData(server, int32_t(userData)); return 0;
  case XNET_CB_OPEN_SESSION: return Open(server, static_cast<XNetOpenCallbackData *>(data));
  case XNET_CB_LOGIN: Count(server, &MGSCounts::loggedIn); return 0;
  case XNET_CB_LOGOUT: Count(server, &MGSCounts::loggedOut); return server->logoutWord;
  case XNET_CB_CLOSE_SESSION: Count(server, &MGSCounts::closed); return 0;
  case XNET_CB_REQUEST: return Answer(server, context, static_cast<XNetRequestRecord *>(data), int32_t(userData));
  default: return 0;
  }
}

void MGSDiscoveryTexts(int32_t serverKind, const char **probe, const char **signature) {
  const char *p = "DefaultMasterQuery";
  const char *s = "DefaultHere";
  if (serverKind == 4) {
    p = "Quorl476MasterQuery_win";
    s = "Quorl476Here_win";
  } else if (serverKind == 2) {
    p = "Zelko176MasterQuery";
    s = "Zelko176Here";
  }
  if (probe != nullptr) *probe = p;
  if (signature != nullptr) *signature = s;
}

ErrorCode MGSStart(const MGSOptions &options, MGSServer **out) {
  if (out == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  *out = nullptr;
  auto *server = new (std::nothrow) MGSServer();
  if (server == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  ErrorCode r = XNETServerInit(&server->context, nullptr, 0);
  if (r == 0) r = XNETSetKey(&server->context, options.key, options.key != nullptr ? -2 : 0);
  if (r < 0) {
    XNETServerTerm(&server->context);
    delete server;
    return r;
  }
  server->context.owner = server;
  server->needsUserName = options.needsUserName;
  server->userValue = options.userValue;
  server->logoutWord = options.logoutWord;
  PadInto(server->user, 40, options.userName);
  PadInto(server->user + 40, 16, options.password);
  XNETSetDescription(&server->context, options.description);
  const char *probe = nullptr;
  const char *signature = nullptr;
  MGSDiscoveryTexts(options.serverKind, &probe, &signature);
  if (options.probe != nullptr) probe = options.probe;
  if (options.signature != nullptr) signature = options.signature;
  // Spread the processes that run side by side over the range, so they
  // seldom try the same ports.
  int32_t offset = int32_t(getpid() % 1000) * 29;
  r = NV3_ERR_NL_NO_FREE_PORTS;
  const int32_t attempts = options.basePort != 0 ? 1 : kAttempts;
  for (int32_t attempt = 0; attempt < attempts; attempt++) {
    auto base = options.basePort != 0 ? options.basePort : uint16_t(kFirstBase + (offset + attempt * 3) % kBaseRange);
    r = XNETServerOpen(&server->context, base, probe, signature, options.replyValue, 0, 1);
    if (r == 0) r = XNETServerStart(&server->context, Callback);
    if (r == 0) {
      *out = server;
      return 0;
    }
    XNETServerClose(&server->context);
  }
  if (options.basePort == 0) r = NV3_ERR_NL_NO_FREE_PORTS;
  XNETServerTerm(&server->context);
  delete server;
  return r;
}

ErrorCode MGSStop(MGSServer *server) {
  if (server == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  XNETServerStop(&server->context);
  XNETServerClose(&server->context);
  XNETServerTerm(&server->context);
  delete server;
  return 0;
}

uint16_t MGSBasePort(const MGSServer *server) { return server != nullptr ? server->context.serverUdpPort : 0; }

void MGSSetRequestHandler(MGSServer *server, MGSRequestHandler handler) {
  if (server == nullptr) return;
  std::lock_guard<std::mutex> hold(server->lock);
  server->handler = std::move(handler);
}

void MGSReportProgress(int32_t first, int32_t second) {
  if (tHandledSlot == nullptr) return;
  tHandledSlot->progressFirst.store(first);
  tHandledSlot->progressSecond.store(second);
}

std::shared_ptr<void> *MGSSessionData() { return tHandledData; }

int32_t MGSHandledSessionId() { return tHandledSlot != nullptr ? tHandledSlot->sessionId : 0; }

void MGSDropConnection() {
  if (tHandledSlot == nullptr) return;
  // Both directions end at once: the client sees its peer gone mid-request.
  shutdown(tHandledSlot->connection.socket, SHUT_RDWR);
}

MGSCounts MGSGetCounts(MGSServer *server) {
  std::lock_guard<std::mutex> hold(server->lock);
  return server->counts;
}

int32_t MGSSessionsInUse(MGSServer *server) {
  if (server == nullptr) return 0;
  XNetServerCounts counts = {};
  XNETServerStats(&server->context, &counts, nullptr, 0);
  return counts.slotsInUse;
}
