// The XNet client: discovery by UDP broadcast, the server list, the session and its requests with their answers.

#include "client/network/xnet_client.h"

#include <netdb.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>

#include "client/network/status_channel.h"
#include "client/network/tick_timer.h"
#include "client/network/xnet_wire.h"
#include "platform/byte_io.h"
#include "platform/clock.h"
#include "platform/critical_section.h"
#include "toolkit/foundation/memory.h"

// Steps of the status channel's set-up, kept in statusSteps.
enum : int32_t {
  STATUS_STARTED = 1,
  STATUS_OPENED = 2,
  STATUS_CONNECTED = 4,
};

// Discovery polls its probe sockets this often while it collects replies.
constexpr uint32_t DISCOVERY_POLL_MS = 10;
// At most this many datagrams are taken from one probe socket per round, so
// that a chatty peer cannot keep the others waiting past the timer.
constexpr int32_t DISCOVERY_BURST = 64;

ErrorCode XNETClientInit(XNetContext *context, int32_t capacity, XNetWaitCallback wait, XNetLogCallback log,
                         int32_t debugLevel) {
  context = XNETContextOrDefault(context);
  if (capacity < 0 || capacity > UINT16_MAX) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (ErrorCode e = NLInit()) return e;
  // The server side may have set the context up already: one lock serves both.
  PLCriticalSection *const own = context->lock;
  PLCriticalSection *lock = own != nullptr ? own : PLCriticalSectionNew();
  auto *clients = static_cast<XNetClientEntry *>(MMNewPtrClear(capacity * int32_t(sizeof(XNetClientEntry))));
  if (lock == nullptr || clients == nullptr) {
    if (lock != nullptr && lock != own) PLCriticalSectionDispose(lock);
    if (clients != nullptr) MMDisposePtr(clients);
    NLTerm();
    return NV3_ERR_GEN_NO_MEMORY;
  }
  context->lock = lock;
  context->stopFlag = 0;
  context->activeCount = 0;
  context->cipherOn = 0;
  context->waitCallback = wait;
  context->logCallback = log;
  context->debugLevel = debugLevel;
  context->clientTable.entries = clients;
  context->clientTable.count = 0;
  context->clientTable.capacity = uint16_t(capacity);
  context->sessionRecvMs = XNET_SESSION_RECV_MS;
  context->emptyRecvSleepMs = XNET_EMPTY_RECV_SLEEP_MS;
  context->session = NLConnection{};
  context->sessionSocketMs = 0;
  XNETAheadClear(&context->ahead);
  return 0;
}

ErrorCode XNETClientTerm(XNetContext *context) {
  context = XNETContextOrDefault(context);
  // A server running on this context still needs the lock; XNETServerTerm
  // frees it then.
  if (context->lock != nullptr && context->acceptThread.handle == nullptr) {
    PLCriticalSectionDispose(context->lock);
    context->lock = nullptr;
  }
  if (context->clientTable.entries != nullptr) MMDisposePtr(context->clientTable.entries);
  context->clientTable.entries = nullptr;
  context->clientTable.count = 0;
  context->clientTable.capacity = 0;
  return NLTerm();
}

ErrorCode XNETClientOpen(XNetContext *context, uint16_t basePort, const char *probe, const char *signature,
                         int16_t blocking) {
  context = XNETContextOrDefault(context);
  if (ErrorCode e = XNETSetDiscoveryTexts(context, probe, signature)) return e;
  context->clientBasePort = basePort;
  context->clientStatusPort = uint16_t(basePort + 2);
  if (context->endpoint != nullptr) XNETClientClose(context);
  return NLClientOpen(&context->endpoint, NL_KIND_TCP, blocking);
}

ErrorCode XNETClientClose(XNetContext *context) {
  context = XNETContextOrDefault(context);
  // Connections made from the endpoint go with it: nothing could close them later.
  if (context->endpoint != nullptr) XNETDisconnect(context);
  ErrorCode error = NLClientClose(context->endpoint);
  context->endpoint = nullptr;
  return error;
}

ErrorCode XNETServerListAlloc(XNetContext *context, int32_t capacity) {
  context = XNETContextOrDefault(context);
  if (capacity < 1 || capacity > INT32_MAX / int32_t(sizeof(KSVServerEntry))) return NV3_ERR_GEN_BAD_ARGUMENT;
  XNETServerListFree(context);
  auto *servers = static_cast<KSVServerEntry *>(MMNewPtrClear(capacity * int32_t(sizeof(KSVServerEntry))));
  if (servers == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  context->servers = servers;
  context->serverCapacity = capacity;
  context->serverCount = 0;
  return 0;
}

ErrorCode XNETServerListFree(XNetContext *context) {
  context = XNETContextOrDefault(context);
  if (context->servers != nullptr) MMDisposePtr(context->servers);
  context->servers = nullptr;
  context->serverCapacity = 0;
  context->serverCount = 0;
  return 0;
}

ErrorCode XNETFindServers(XNetContext *context, int32_t waitSeconds, int32_t portCount, int32_t portStep,
                          XNetProgressCallback progress, intptr_t user) {
  context = XNETContextOrDefault(context);
  if (portCount < 1) portCount = 1;
  if (portStep < 1) portStep = 1;
  const int32_t first = context->clientBasePort;
  // Ports beyond 65535 cannot be probed; the range stops there.
  int64_t end = int64_t(first) + int64_t(portCount) * portStep;
  if (end > int64_t(UINT16_MAX) + 1) end = int64_t(UINT16_MAX) + 1;
  return XNETDiscover(context, first, int32_t(end), portStep, waitSeconds, progress, user);
}

// Turns one reply datagram into the next server entry when it is kept: at
// most 130 bytes (what did not come is zero), the signature within its 32
// bytes, a (sender, port) pair not yet listed, and room left.
static void TakeReply(XNetContext *context, const uint8_t *datagram, int32_t length, const NLAddress *sender) {
  XNetDiscoveryReply reply;
  if (XNETGetDiscoveryReply(datagram, length, &reply) < 0) return;
  if (strncmp(reply.signature, context->replySignature, XNET_TEXT_FIELD_SIZE) != 0) return;
  uint8_t socketAddress[PL_SOCKADDR_SIZE];
  NLGetSockAddr(socketAddress, sender);
  const uint32_t address = BIOGetBE32(socketAddress + 4);
  for (int32_t i = 0; i < context->serverCount; ++i)
    if (context->servers[i].address == address && context->servers[i].port == reply.sessionPort) return;
  if (context->serverCount >= context->serverCapacity) return;
  KSVServerEntry *entry = &context->servers[context->serverCount];
  std::memcpy(entry->replyWord32, reply.reserved32, 4);
  entry->address = address;
  entry->port = reply.sessionPort;
  std::memcpy(entry->replyWord48, reply.reserved48, 4);
  std::memcpy(entry->replyWord52, reply.reserved48 + 4, 4);
  // The reply's text fields may fill all 32 bytes; the entry's keep a NUL.
  XNETCopyText(entry->hostName, sizeof entry->hostName, reply.hostName);
  XNETCopyText(entry->description, sizeof entry->description, reply.description);
  entry->value = reply.value;
  context->serverCount++;
}

// Sends the probe twice on every probe connection of a broadcast-capable
// interface; returns the number of connections made (their records filled
// from `connections`).
static int32_t SendProbes(XNetContext *context, NLEndpoint *endpoint, const NLInterfaceList *list, int32_t first,
                          int32_t step, int32_t portCount, NLConnection *connections) {
  XNetDiscoveryProbe probe;
  XNETPutDiscoveryProbe(&probe, sizeof probe, context->probeText);
  int32_t made = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    NLInterfaceInfo info;
    if (NLGetInterfaceInfo(list, i, &info) != 0 || (info.flags & PL_IFF_BROADCAST) == 0) continue;
    for (int32_t p = 0; p < portCount; ++p) {
      NLAddress target = info.broadcast;
      NLSetPort(&target, uint16_t(first + p * step));
      NLConnection *connection = &connections[made];
      if (NLConnect(endpoint, &target, connection) != 0) break;
      made++;
      if (NLSend(connection, &probe, XNET_PROBE_SIZE) != XNET_PROBE_SIZE ||
          NLSend(connection, &probe, XNET_PROBE_SIZE) != XNET_PROBE_SIZE)
        break;
    }
  }
  return made;
}

ErrorCode XNETDiscover(XNetContext *context, int32_t firstPort, int32_t endPort, int32_t step, int32_t waitSeconds,
                       XNetProgressCallback progress, intptr_t user) {
  context = XNETContextOrDefault(context);
  if (context->servers == nullptr) return NV3_ERR_GEN_NULL_HANDLE;
  if (step < 1) step = 1;
  // Only ports 0..65535 exist; the range is cut to them.
  if (firstPort < 0) firstPort = 0;
  if (firstPort > UINT16_MAX) firstPort = UINT16_MAX;
  if (endPort > UINT16_MAX + 1) endPort = UINT16_MAX + 1;
  int32_t portCount = endPort > firstPort ? (endPort - firstPort + step - 1) / step : 0;
  if (portCount < 1) portCount = 1;

  NLInterfaceList *list = nullptr;
  if (NLGetInterfaceList(&list) < 0) return NV3_ERR_GEN_NO_MEMORY;
  const int32_t room = list->count * portCount > 0 ? list->count * portCount : 1;
  NLEndpoint *endpoint = nullptr;
  auto *connections = static_cast<NLConnection *>(MMNewPtrClear(room * int32_t(sizeof(NLConnection))));
  if (connections == nullptr || NLClientOpen(&endpoint, NL_KIND_UDP, 0) != 0) {
    if (connections != nullptr) MMDisposePtr(connections);
    if (endpoint != nullptr) NLClientClose(endpoint);
    NLFreeInterfaceList(list);
    return NV3_ERR_GEN_NO_MEMORY;
  }
  for (int32_t i = 0; i < room; ++i)
    connections[i] = NLConnection{};
  const int32_t made = SendProbes(context, endpoint, list, firstPort, step, portCount, connections);
  NLFreeInterfaceList(list);

  TickTimer timer = {};
  TKTimerStart(&timer, uint32_t(waitSeconds < 0 ? 0 : waitSeconds) * 10);
  uint8_t datagram[XNET_REPLY_SIZE];
  while (TKTimerExpired(&timer) == 0) {
    if (progress != nullptr) progress(0, user);
    for (int32_t i = 0; i < made; ++i) {
      for (int32_t burst = 0; burst < DISCOVERY_BURST; ++burst) {
        // A datagram longer than the reply fails here (and is gone); one
        // that is shorter is read with zeros for what did not come.
        ErrorCode got = NLRecv(&connections[i], datagram, sizeof datagram);
        if (got == -PL_WSAEMSGSIZE) continue;
        if (got <= 0) break;
        TakeReply(context, datagram, got, &connections[i].peer);
      }
    }
    PLSleep(DISCOVERY_POLL_MS);
  }

  for (int32_t i = 0; i < made; ++i)
    NLDisconnect(endpoint, &connections[i]);
  MMDisposePtr(connections);
  NLClientClose(endpoint);
  return context->serverCount;
}

ErrorCode XNETGetServerEntry(XNetContext *context, int32_t n, KSVServerEntry *entry) {
  context = XNETContextOrDefault(context);
  if (context->servers == nullptr || entry == nullptr) return NV3_ERR_GEN_NULL_HANDLE;
  if (n < 1 || n > context->serverCount) return NV3_ERR_GEN_BAD_INDEX;
  *entry = context->servers[n - 1];
  return n;
}

ErrorCode XNETSelectServer(XNetContext *context, const KSVServerEntry *entry) {
  context = XNETContextOrDefault(context);
  if (entry == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  context->selected = *entry;
  context->clientStatusPort = uint16_t(entry->port + 1);
  return 0;
}

// The status channel beside the session; what fails here is left undone and
// never fails the session.
static void ConnectStatusChannel(XNetContext *context, const NLAddress *sessionAddress) {
  context->statusSteps = 0;
  if (NLMultiClientInit(nullptr) != 0) return;
  context->statusSteps |= STATUS_STARTED;
  if (NLMultiClientOpen(nullptr) != 0) return;
  context->statusSteps |= STATUS_OPENED;
  NLAddress address = *sessionAddress;
  NLSetPort(&address, context->clientStatusPort);
  if (NLMultiClientConnect(nullptr, &address) != 0) return;
  context->statusSteps |= STATUS_CONNECTED;
}

ErrorCode XNETConnect(XNetContext *context) {
  context = XNETContextOrDefault(context);
  // A session still open (a login that was never logged out) is closed
  // first, so that its sockets are not lost under the new ones.
  if (XNETIsConnected(context) || context->statusSteps != 0) XNETDisconnect(context);
  char text[XNET_IPV4_TEXT_SIZE + 12];
  XNETFormatIPv4(context->selected.address, text);
  std::snprintf(text + std::strlen(text), 12, ":%u", unsigned(context->selected.port & 0xFFFF));
  NLAddress address = {};
  if (ErrorCode e = NLParseAddress(NL_KIND_TCP, text, &address)) return e;
  if (ErrorCode e = NLConnect(context->endpoint, &address, &context->session)) return e;
  const uint32_t ms = context->sessionRecvMs != 0 ? context->sessionRecvMs : XNET_SESSION_RECV_MS;
  if (ErrorCode e = NLSetRecvTimeout(&context->session, ms); e != 0 || (e = NLSetSendTimeout(&context->session, ms))) {
    NLDisconnect(context->endpoint, &context->session);
    return e;
  }
  context->sessionSocketMs = context->endpoint->blocking != 0 ? ms : 0;
  XNETAheadClear(&context->ahead);
  ConnectStatusChannel(context, &address);
  return 0;
}

ErrorCode XNETDisconnect(XNetContext *context) {
  context = XNETContextOrDefault(context);
  if (context->statusSteps & STATUS_CONNECTED) NLMultiClientDisconnect(nullptr);
  if (context->statusSteps & STATUS_OPENED) NLMultiClientRelease(nullptr);
  if (context->statusSteps & STATUS_STARTED) NLMultiClientTerm(nullptr);
  context->statusSteps = 0;
  context->sessionSocketMs = 0;
  XNETAheadClear(&context->ahead);
  return NLDisconnect(context->endpoint, &context->session);
}

int32_t XNETIsConnected(const XNetContext *context) {
  if (context == nullptr) context = XNETDefaultContext();
  return context->session.socket != PL_NO_SOCKET ? 1 : 0;
}

// Closes the session connection alone after an exchange that left its
// stream out of step: what the peer sends next can no longer be told apart
// from the rest of the frame that was cut. The status channel stays until
// XNETDisconnect.
static void EndSessionStream(XNetContext *context) {
  if (context->endpoint != nullptr && XNETIsConnected(context)) NLDisconnect(context->endpoint, &context->session);
  context->sessionSocketMs = 0;
  XNETAheadClear(&context->ahead);
}

// XNETRecvWait once what was kept ahead is taken: `done` of the `count`
// bytes at `at` are there.
__attribute__((noinline)) static ErrorCode RecvWaitRest(XNetContext *context, NLConnection *connection, uint8_t *at,
                                                        int32_t count, int32_t done, int32_t kind, intptr_t user) {
  const bool session = connection == &context->session;
  // The receive time-out bounds the whole wait between two turns of the wait
  // callback, not each receive: a peer that trickles a byte now and then
  // must not keep the host from its turns (and its cancel).
  const uint32_t slice = context->sessionRecvMs != 0 ? context->sessionRecvMs : XNET_SESSION_RECV_MS;
  uint32_t turnStart = PLTickCountMs();
  const uint32_t start = TKNowFromMs(turnStart);
  // A blocking session socket whose own receive time-out is the slice can
  // wait in the receive itself at the start of a turn: that is the same wait
  // as a readable wait of the whole slice and then the receive, one call
  // fewer.
  const bool socketWaits = session && context->sessionSocketMs == slice;
  bool turnFresh = true;
  int32_t empty = 0;
  bool waited = false;
  // Bytes already received stay received: a time-out between two pieces of
  // one frame resumes at the first byte still missing.
  while (done < count) {
    ErrorCode got;
    if (socketWaits && turnFresh) {
      turnFresh = false;
      got = XNETAheadRecv(&context->ahead, &context->session, at + done, count - done);
    } else {
      const uint32_t spent = PLTickCountMs() - turnStart;
      got = spent >= slice ? NV3_ERR_NL_TIMEOUT : NLWaitReadable(connection, slice - spent);
      if (got == NV3_ERR_NL_INTERRUPTED) continue;
      if (got == 1)
        got = session ? XNETAheadRecv(&context->ahead, connection, at + done, count - done)
                      : NLRecv(connection, at + done, count - done);
    }
    if (got > 0) {
      done += got;
      // Each receive asked for the bytes still missing and no more: a frame
      // is never read past its end into the next one.
      assert(done <= count);
      empty = 0;
      continue;
    }
    if (got == 0 || got == NV3_ERR_NL_INTERRUPTED) {
      // A closed peer stays closed: turns of the wait callback in between
      // do not start the count again.
      if (++empty >= XNET_RECV_ATTEMPTS) return NV3_ERR_NL_RESET;
      PLSleep(context->emptyRecvSleepMs);
      continue;
    }
    if (got != NV3_ERR_NL_TIMEOUT || context->waitCallback == nullptr) return got;
    waited = true;
    ErrorCode decision = context->waitCallback(context, kind, XNET_WAIT_PHASE_WAITING, start, user);
    if (decision != 0) return decision;
    turnStart = PLTickCountMs();
    turnFresh = true;
  }
  if (waited) context->waitCallback(context, kind, XNET_WAIT_PHASE_ANSWERED, start, user);
  return count;
}

// Sends the `length` bytes at `data` on the session, counting them in
// *sent. A peer that stops taking bytes does not hold the caller: the
// receive time-out bounds the wait between two turns of the wait callback,
// as it does for receives, and the host's decision ends the send (*held is
// then set). Returns 0 once all are sent, the callback's decision, NL 4
// when the time ran out without a callback (*held set), or the send's error.
static ErrorCode SendWait(XNetContext *context, const uint8_t *data, int32_t length, int32_t *sent, bool *held,
                          int32_t kind, intptr_t user) {
  const uint32_t slice = context->sessionRecvMs != 0 ? context->sessionRecvMs : XNET_SESSION_RECV_MS;
  uint32_t turnStart = PLTickCountMs();
  const uint32_t start = TKNowFromMs(turnStart);
  int32_t done = 0;
  while (done < length) {
    ErrorCode got = NLSend(&context->session, data + done, length - done);
    if (got > 0) {
      done += got;
      *sent = done;
      // A peer that takes a byte now and then still leaves the host its turn.
      if (done == length || PLTickCountMs() - turnStart < slice) continue;
      got = NV3_ERR_NL_TIMEOUT;
    } else if (got == NV3_ERR_NL_INTERRUPTED) {
      continue;
    } else if (got == -PL_WSAEWOULDBLOCK) {
      const uint32_t spent = PLTickCountMs() - turnStart;
      got = spent >= slice ? NV3_ERR_NL_TIMEOUT : NLWaitWritable(&context->session, slice - spent);
      if (got == 1 || got == NV3_ERR_NL_INTERRUPTED) continue;
    }
    if (got != NV3_ERR_NL_TIMEOUT) return got;
    *held = true;
    if (context->waitCallback == nullptr) return got;
    const ErrorCode decision = context->waitCallback(context, kind, XNET_WAIT_PHASE_WAITING, start, user);
    if (decision != 0) return decision;
    turnStart = PLTickCountMs();
  }
  return 0;
}

ErrorCode XNETRecvWait(XNetContext *context, NLConnection *connection, void *buffer, int32_t count, int32_t kind,
                       intptr_t user) {
  context = XNETContextOrDefault(context);
  if (connection == nullptr || count < 0 || (buffer == nullptr && count > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  auto *at = static_cast<uint8_t *>(buffer);
  // What the session's stream gave ahead is taken first; often it is all.
  const int32_t done = connection == &context->session ? XNETAheadTake(&context->ahead, at, count) : 0;
  if (done == count) return count;
  return RecvWaitRest(context, connection, at, count, done, kind, user);
}

// Reads and drops `remaining` bytes of an answer that did not fit the
// caller's area, so that the next answer starts where it should: 0, or the
// receive's result when they did not all come.
static ErrorCode DropRest(XNetContext *context, uint64_t remaining, int32_t kind, intptr_t user) {
  uint8_t scratch[1024];
  while (remaining > 0) {
    const int32_t piece = remaining < sizeof scratch ? int32_t(remaining) : int32_t(sizeof scratch);
    ErrorCode got = XNETRecvWait(context, &context->session, scratch, piece, kind, user);
    if (got != piece) return got;
    remaining -= uint64_t(piece);
  }
  return 0;
}

// The session's cipher key, or null while the cipher is off.
static const TEAKey *SessionKey(const XNetContext *context) { return context->cipherOn ? &context->key : nullptr; }

// The exchange behind both ways of sending, once the frame is built: sends
// its `size` bytes, then receives the answer and deciphers it with `key`.
static ErrorCode Exchange(XNetContext *context, const uint8_t *frame, int32_t size, void *answer, int32_t answerSize,
                          int32_t kind, intptr_t user, const TEAKey *key) {
  // A failed send shows in the receive that follows, which decides; but a
  // frame sent in part, or a send the host cancelled, leaves the stream torn.
  int32_t sent = 0;
  bool held = false;
  const ErrorCode sendResult = SendWait(context, frame, size, &sent, &held, kind, user);
  if (sendResult != 0 && (sent > 0 || held)) {
    EndSessionStream(context);
    return sendResult;
  }

  // Every failure below that leaves part of a frame unread ends the session
  // stream; a frame that was read whole leaves it in step.
  uint8_t headerBytes[XNET_FRAME_HEADER_SIZE] = {};
  ErrorCode got = XNETRecvWait(context, &context->session, headerBytes, XNET_FRAME_HEADER_SIZE, kind, user);
  if (got != XNET_FRAME_HEADER_SIZE) {
    EndSessionStream(context);
    return got;
  }
  XNetFrameHeader header;
  XNETGetFrameHeader(headerBytes, XNET_FRAME_HEADER_SIZE, &header);
  const uint64_t announced = header.payloadLength;
  if (announced > uint64_t(XNET_MAX_ANSWER_PAYLOAD)) {
    // No frame of this protocol is that long: reading it would only feed
    // the peer's stream into the void.
    EndSessionStream(context);
    return NV3_ERR_XNT_WRONG_LENGTH;
  }
  // The frame that comes is the answer whatever packet type it carries: a
  // server may frame its answers with another type and rely on the client
  // not looking. Only its length is checked.
  const int32_t take = announced > uint64_t(answerSize) ? answerSize : int32_t(announced);
  got = XNETRecvWait(context, &context->session, answer, take, kind, user);
  if (got != take) {
    EndSessionStream(context);
    return got;
  }
  if (announced > uint64_t(take)) {
    ErrorCode dropped = DropRest(context, announced - uint64_t(take), kind, user);
    if (dropped != 0) {
      EndSessionStream(context);
      return dropped;
    }
    return NV3_ERR_XNT_WRONG_LENGTH;
  }
  XNETDecipherPayload(answer, take, key);
  return take;
}

ErrorCode XNETSendRequest(XNetContext *context, const void *payload, int32_t length, void *answer, int32_t answerSize,
                          int32_t kind, uint16_t packetType, intptr_t user) {
  if (length < 0 || length > INT32_MAX - XNET_FRAME_HEADER_SIZE || (payload == nullptr && length > 0) ||
      answerSize < 0 || (answer == nullptr && answerSize > 0))
    return NV3_ERR_GEN_BAD_ARGUMENT;
  context = XNETContextOrDefault(context);
  const int32_t size = XNET_FRAME_HEADER_SIZE + length;
  auto *frame = static_cast<uint8_t *>(MMNewPtr(size));
  if (frame == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  const TEAKey *key = SessionKey(context);
  ErrorCode result = XNETBuildFrame(frame, size, packetType, payload, length, key);
  if (result >= 0) result = Exchange(context, frame, size, answer, answerSize, kind, user, key);
  MMDisposePtr(frame);
  return result;
}

ErrorCode XNETSendFramed(XNetContext *context, uint8_t *frame, int32_t length, void *answer, int32_t answerSize,
                         int32_t kind, uint16_t packetType, intptr_t user) {
  if (frame == nullptr || length < 0 || length > XNET_MAX_REQUEST_PAYLOAD || answerSize < 0 ||
      (answer == nullptr && answerSize > 0))
    return NV3_ERR_GEN_BAD_ARGUMENT;
  context = XNETContextOrDefault(context);
  const int32_t size = XNET_FRAME_HEADER_SIZE + length;
  const TEAKey *key = SessionKey(context);
  // The payload already stands behind the header's room: framed in place.
  const ErrorCode built = XNETBuildFrame(frame, size, packetType, frame + XNET_FRAME_HEADER_SIZE, length, key);
  if (built < 0) return built;
  return Exchange(context, frame, size, answer, answerSize, kind, user, key);
}

// One exchange whose answer is `count` big-endian words, read into
// `words`: 0, the exchange's negative code, or XNet 5 when fewer bytes came (a stop value of the wait
// callback included).
static ErrorCode ExchangeWords(XNetContext *context, const void *payload, int32_t length, uint16_t packetType,
                               int32_t kind, uint32_t *words, int32_t count) {
  // Zero-filled first, so that nothing of an earlier answer can be read as
  // this one's.
  uint8_t area[XNET_OPEN_ANSWER_SIZE] = {};
  const int32_t size = count * 4;
  ErrorCode got = XNETSendRequest(context, payload, length, area, size, kind, packetType, 0);
  if (got < 0) return got;
  if (got != size) return NV3_ERR_XNT_SHORT_PAYLOAD;
  XNETGetWords(area, size, words, count);
  return 0;
}

ErrorCode XNETOpenSession(XNetContext *context, uint32_t version, uint16_t clientNumber, uint16_t secondNumber,
                          uint32_t clientType, const char *computerName, uint32_t *words) {
  context = XNETContextOrDefault(context);
  XNetOpenSessionRequest request = {};
  if (computerName != nullptr) std::memcpy(request.computerName, computerName, strnlen(computerName, 63));
  request.clientAddress = XNETLocalIPv4();
  request.clientNumber = clientNumber;
  request.secondNumber = secondNumber;
  request.clientType = clientType;
  request.version = version;
  uint8_t payload[XNET_OPEN_REQUEST_SIZE];
  XNETPutOpenSessionRequest(payload, sizeof payload, &request);
  uint32_t answer[3] = {};
  ErrorCode e =
      ExchangeWords(context, payload, sizeof payload, XNET_PT_OPEN_SESSION_REQ, XNET_WAIT_OPEN_SESSION, answer, 3);
  if (e != 0) return e;
  if (words != nullptr) std::memcpy(words, answer, sizeof answer);
  const ErrorCode status = ErrorCode(answer[0]);
  return status >= 0 ? ErrorCode(answer[1]) : status;
}

// The answer word of a one-word exchange, or the exchange's code.
static ErrorCode WordExchange(XNetContext *context, const void *payload, int32_t length, uint16_t packetType,
                              int32_t kind) {
  uint32_t word = 0;
  ErrorCode e = ExchangeWords(XNETContextOrDefault(context), payload, length, packetType, kind, &word, 1);
  return e != 0 ? e : ErrorCode(word);
}

ErrorCode XNETLogin(XNetContext *context, const char *userName, const char *password) {
  XNetLoginRequest request = {};
  if (userName != nullptr) std::memcpy(request.userName, userName, strnlen(userName, 63));
  if (password != nullptr) std::memcpy(request.password, password, strnlen(password, 63));
  uint8_t payload[XNET_LOGIN_REQUEST_SIZE];
  XNETPutLoginRequest(payload, sizeof payload, &request);
  return WordExchange(context, payload, sizeof payload, XNET_PT_LOGIN, XNET_WAIT_LOGIN);
}

ErrorCode XNETLogout(XNetContext *context) {
  const uint8_t payload[XNET_LOGOUT_SIZE] = {};
  return WordExchange(context, payload, sizeof payload, XNET_PT_LOGOUT, XNET_WAIT_LOGOUT);
}

ErrorCode XNETCloseSession(XNetContext *context, uint32_t word) {
  uint8_t payload[XNET_CLOSE_SESSION_SIZE];
  XNETPutWords(payload, sizeof payload, &word, 1);
  return WordExchange(context, payload, sizeof payload, XNET_PT_CLOSE_SESSION_REQ, XNET_WAIT_CLOSE_SESSION);
}

uint32_t XNETLocalIPv4() {
  char name[XNET_HOST_NAME_SIZE] = {};
  if (gethostname(name, sizeof name - 1) != 0) return 0;
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  addrinfo *found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  uint32_t address = 0;
  for (addrinfo *at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET || at->ai_addrlen < sizeof(sockaddr_in)) continue;
    const auto *in = reinterpret_cast<const sockaddr_in *>(at->ai_addr);
    address = BIOGetBE32(&in->sin_addr);
    break;
  }
  freeaddrinfo(found);
  return address;
}

ErrorCode XNETFormatIPv4(uint32_t address, char *buffer) {
  if (buffer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return std::snprintf(buffer, XNET_IPV4_TEXT_SIZE, "%d.%d.%d.%d", int(address >> 24), int((address >> 16) & 0xFF),
                       int((address >> 8) & 0xFF), int(address & 0xFF));
}
