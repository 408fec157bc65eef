// The XNet server side: accept, dispatcher and discovery threads, session slots, answers and the status service.

#include "client/network/xnet_server.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "client/network/xnet_client_table.h"
#include "platform/byte_io.h"
#include "platform/clock.h"
#include "platform/critical_section.h"
#include "platform/module_end.h"
#include "platform/system_info.h"

// Contexts whose status service runs: the status callback finds its context
// by the service that calls it. The list is made on first use and given
// back when the module is unloaded; null when there was no memory for it.
static std::mutex gStartedLock;
static std::vector<XNetContext *> *Started() {
  static std::vector<XNetContext *> *started = PLModuleRecord(new (std::nothrow) std::vector<XNetContext *>);
  return started;
}

static const char *const kStateNames[] = {
    "CREATING_THREAD",
    "NEW_THREAD",
    "BEFORE_CONNECT",
    "AFTER_CONNECT",
    "SESSION_REQUESTED",
    "SESSION_OPENED",
    "SESSION_ACCEPTED",
    "WAITING_REQ",
    "SESSION_REFUSED",
    "BEFORE_DISPOSE_THREAD",
    "AFTER_DISPOSE_THREAD",
    "READING_LOGOUT_DATA",
    "LOGOUT_REQUESTED",
    "READING_LOGIN_DATA",
    "LOGIN_REQUESTED",
    "READING_REQUEST_DATA",
    "REQUEST_RUNNING",
    "READING_CLOSE_SESSION_DATA",
    "CLOSE_SESSION_REQUESTED",
    "CLOSE_SESSION_AFT_CB",
    "CLOSE_SESSION_AFT_ANSW",
    "REQUEST_AFT_CB",
    "LOGOUT_AFT_CB",
    "LOGOUT_AFT_ANSW",
    "LOGIN_AFT_CB",
    "LOGIN_AFT_ANSW",
};

// How often the accept and UDP threads look at the stop flag.
static constexpr uint32_t kStopPollMs = 100;

static void Lock(XNetContext *context) { PLCriticalSectionEnter(context->lock); }
static void Unlock(XNetContext *context) { PLCriticalSectionLeave(context->lock); }

static int32_t DebugLevel(XNetContext *context) {
  Lock(context);
  int32_t level = context->debugLevel;
  Unlock(context);
  return level;
}

// The peer's dotted address without its port.
static void PeerText(const NLConnection *connection, char *out, int32_t room) {
  NLAddress peer = connection->peer;
  peer.kind = 0;
  NLSetPort(&peer, 0);
  if (NLFormatAddress(&peer, out, room) == nullptr) out[0] = 0;
}

static void Log(XNetContext *context, const char *role, const NLConnection *connection, uint32_t sessionId,
                const char *kind, uint32_t code, const char *message) {
  if (context->logCallback == nullptr) return;
  XNetLogRecord record = {};
  record.debugLevel = uint32_t(DebugLevel(context));
  XNETCopyText(record.role, sizeof record.role, role);
  uint32_t size = sizeof record.hostName;
  if (PLGetComputerName(record.hostName, &size) != 0) record.hostName[0] = 0;
  record.messageLevel = 1;
  if (connection != nullptr) PeerText(connection, record.peer, sizeof record.peer);
  record.sessionId = sessionId;
  XNETCopyText(record.kind, sizeof record.kind, kind);
  record.code = code;
  XNETCopyText(record.message, sizeof record.message, message);
  context->logCallback(context, &record);
}

static void LogError(XNetContext *context, ErrorCode code, const char *message) {
  Log(context, "Server", nullptr, 0xFFFFFFFF, "Generico", uint32_t(code), message);
}

static void LogPacket(XNetSessionSlot *slot, int32_t type, ErrorCode result) {
  Log(slot->context, "Client", &slot->connection, uint32_t(slot->sessionId), XNETPacketTypeName(type), uint32_t(result),
      "");
}

static void CloseConnection(NLConnection *connection) {
  PLSocketClose(connection->socket);
  connection->socket = PL_NO_SOCKET;
}

static void SetState(XNetSessionSlot *slot, int32_t state) { slot->state.store(state); }

// ---- Slot list

static XNetSessionSlot *NewSlot() {
  auto *slot = new (std::nothrow) XNetSessionSlot();
  if (slot != nullptr) slot->connection.socket = PL_NO_SOCKET;
  return slot;
}

XNetSessionSlot *XNETSlotAcquire(XNetContext *context) {
  context = XNETContextOrDefault(context);
  if (context->lock == nullptr) return nullptr;
  Lock(context);
  XNetSessionSlot *last = nullptr;
  for (XNetSessionSlot *slot = context->slots; slot != nullptr; slot = slot->next) {
    last = slot;
    if (slot->inUse == 0) {
      slot->inUse = -1;
      context->slotsInUse++;
      Unlock(context);
      return slot;
    }
  }
  XNetSessionSlot *slot = NewSlot();
  if (slot != nullptr) {
    if (last == nullptr)
      context->slots = slot;
    else
      last->next = slot;
    context->slotsAllocated++;
    slot->inUse = -1;
    context->slotsInUse++;
  }
  Unlock(context);
  return slot;
}

ErrorCode XNETSlotRelease(XNetContext *context, XNetSessionSlot *slot) {
  context = XNETContextOrDefault(context);
  if (slot == nullptr || context->lock == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  Lock(context);
  slot->inUse = 0;
  slot->sessionId = 0;
  slot->abortRequest = 0;
  if (context->slotsInUse > 0) context->slotsInUse--;
  Unlock(context);
  return 0;
}

int32_t XNETPickSessionId(const int32_t *inUse, int32_t count) {
  if (inUse == nullptr || count <= 0) return 1;
  int32_t highest = *std::max_element(inUse, inUse + count);
  if (highest < XNET_MAX_SESSION_ID) return std::max(highest, 0) + 1;
  std::vector<int32_t> taken(inUse, inUse + count);
  std::sort(taken.begin(), taken.end());
  int32_t candidate = 1;
  for (int32_t id : taken) {
    if (id < candidate) continue;
    if (id > candidate) break;
    candidate++;
  }
  return candidate < XNET_MAX_SESSION_ID ? candidate : -1;
}

int32_t XNETNewSessionId(XNetContext *context) {
  context = XNETContextOrDefault(context);
  if (context->lock == nullptr) return -1;
  std::vector<int32_t> ids;
  int32_t id = -1;
  Lock(context);
  try {
    for (XNetSessionSlot *slot = context->slots; slot != nullptr; slot = slot->next)
      if (slot->inUse != 0 && slot->sessionId > 0) ids.push_back(slot->sessionId);
    id = XNETPickSessionId(ids.data(), int32_t(ids.size()));
  } catch (...) {
    id = -1;
  }
  Unlock(context);
  return id;
}

static XNetSessionSlot *FindInUse(XNetContext *context, int32_t id) {
  if (id == 0) return nullptr;
  for (XNetSessionSlot *slot = context->slots; slot != nullptr; slot = slot->next)
    if (slot->inUse != 0 && slot->sessionId == id) return slot;
  return nullptr;
}

// ---- Answers

ErrorCode XNETSendAnswer(XNetContext *context, NLConnection *connection, const void *data, int32_t length) {
  context = XNETContextOrDefault(context);
  if (connection == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  if (length < 0 || length > XNET_MAX_REQUEST_PAYLOAD || (data == nullptr && length > 0))
    return NV3_ERR_GEN_BAD_ARGUMENT;
  uint8_t frame[XNET_FRAME_HEADER_SIZE + XNET_MAX_REQUEST_PAYLOAD];
  ErrorCode built = XNETBuildFrame(frame, sizeof frame, XNET_PT_ANSWER, data, length,
                                   context->cipherOn != 0 ? &context->key : nullptr);
  if (built < 0) return built;
  ErrorCode sent = NLSendAll(connection, frame, built);
  if (sent < 0) return sent;
  // A send that took nothing is a failure: the peer cannot have the answer.
  if (sent == 0 && built > 0) return NV3_ERR_NL_RESET;
  return 0;
}

ErrorCode XNETAnswerEx(XNetContext *context, XNetRequestRecord *record) {
  context = XNETContextOrDefault(context);
  if (record == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  ErrorCode result = XNETSendAnswer(context, record->connection, record->answer, record->answerLength);
  if (result < 0) LogError(context, result, "XNETAnswerEx");
  return result;
}

ErrorCode XNETAnswerOpen(XNetContext *context, NLConnection *connection, int32_t status, uint32_t sessionId,
                         uint32_t third) {
  uint8_t payload[XNET_OPEN_ANSWER_SIZE];
  XNetOpenAnswer answer = {status, sessionId, third};
  XNETPutOpenAnswer(payload, sizeof payload, &answer);
  return XNETSendAnswer(context, connection, payload, sizeof payload);
}

ErrorCode XNETAnswerRefused(XNetContext *context, NLConnection *connection, int32_t error) {
  return XNETAnswerOpen(context, connection, error, 0, 0);
}

ErrorCode XNETAnswerWord(XNetContext *context, NLConnection *connection, int32_t word) {
  uint8_t payload[XNET_WORD_ANSWER_SIZE];
  BIOPutBE32(payload, uint32_t(word));
  return XNETSendAnswer(context, connection, payload, sizeof payload);
}

ErrorCode XNETAnswerWordDefault(NLConnection *connection, int32_t word) {
  return XNETAnswerWord(nullptr, connection, word);
}

// ---- Dispatcher

static bool SessionShouldEnd(XNetSessionSlot *slot) {
  XNetContext *context = slot->context;
  Lock(context);
  bool end = context->stopFlag != 0 || slot->abortRequest != 0;
  Unlock(context);
  return end;
}

// Receives `count` bytes, going on after receive time-outs unless the server
// stops or the session is aborted meanwhile. Unlike NLRecvAll it keeps what
// came before a time-out, so a slow peer never loses bytes. The stop is
// looked at before every receive, not only after a time-out: a peer that
// trickles a byte now and then never lets a receive time out, and would
// otherwise hold the server's stop for as long as it likes. `count` when
// all came; fewer when the peer closed; NV3_ERR_GEN_STOPPED; or the receive's error.
static ErrorCode ReceiveBytes(XNetSessionSlot *slot, uint8_t *buffer, int32_t count) {
  int32_t got = XNETAheadTake(&slot->ahead, buffer, count);
  while (got < count) {
    if (SessionShouldEnd(slot)) return NV3_ERR_GEN_STOPPED; // the server stops or the session is aborted
    ErrorCode r = XNETAheadRecv(&slot->ahead, &slot->connection, buffer + got, count - got);
    if (r > 0) {
      got += r;
      // Each receive asked for the bytes still missing and no more: a frame
      // is never read past its end into the next one.
      assert(got <= count);
    } else if (r == 0) {
      return got;
    } else if (r != NV3_ERR_NL_TIMEOUT && r != NV3_ERR_NL_INTERRUPTED) {
      return r;
    }
  }
  return got;
}

// Reads and drops the payload of a refused frame, so that its bytes are not
// taken for the next header. 0; XNet 6 when it is longer than we are willing
// to read (the session must end); a negative or short result of the receive.
static ErrorCode DropPayload(XNetSessionSlot *slot, uint32_t length) {
  if (length > uint32_t(XNET_MAX_DROPPED_PAYLOAD)) return NV3_ERR_XNT_WRONG_LENGTH;
  while (length > 0) {
    int32_t part = int32_t(std::min<uint32_t>(length, sizeof slot->receiveArea));
    ErrorCode r = ReceiveBytes(slot, slot->receiveArea, part);
    if (r < 0) return r;
    if (r < part) return NV3_ERR_XNT_SHORT_PAYLOAD;
    length -= uint32_t(part);
  }
  return 0;
}

// Reads the payload of a frame whose header passed XNETExpectedLength into
// the receive area: the `expected` bytes, as ReceiveBytes gives them.
static ErrorCode ReadPayload(XNetSessionSlot *slot, int32_t expected) {
  // The header's check lets no payload through that is longer than the
  // largest request, and the receive area holds one: whatever length a
  // peer announces, its bytes never reach past the area.
  assert(expected >= 0 && expected <= int32_t(sizeof slot->receiveArea));
  return ReceiveBytes(slot, slot->receiveArea, expected);
}

static void Decipher(XNetContext *context, uint8_t *payload, int32_t length) {
  if (context->cipherOn != 0) XNETDecipherPayload(payload, length, &context->key);
}

static void ReportError(XNetSessionSlot *slot, ErrorCode code) {
  slot->callback(XNET_CB_ERROR, slot->context, &code, slot->userData);
}

// Reads the first packet, which must open the session. true with the payload
// in the receive area; false when the session is to end.
static bool ReadOpenRequest(XNetSessionSlot *slot) {
  XNetContext *context = slot->context;
  for (int32_t read = 0; read < XNET_FIRST_PACKET_READS; read++) {
    uint8_t bytes[XNET_FRAME_HEADER_SIZE];
    ErrorCode r = ReceiveBytes(slot, bytes, sizeof bytes);
    if (r < int32_t(sizeof bytes)) return false;
    XNetFrameHeader header;
    XNETGetFrameHeader(bytes, sizeof bytes, &header);
    ErrorCode expected = XNETExpectedLength(&header, 1);
    if (expected < 0) {
      XNETAnswerRefused(context, &slot->connection, expected);
      ReportError(slot, expected);
      if (DropPayload(slot, header.payloadLength) < 0) return false;
      continue;
    }
    r = ReadPayload(slot, expected);
    if (r < 0) return false;
    if (r < expected) {
      XNETAnswerRefused(context, &slot->connection, NV3_ERR_XNT_SHORT_PAYLOAD);
      ReportError(slot, NV3_ERR_XNT_SHORT_PAYLOAD);
      return false;
    }
    return true;
  }
  return false;
}

// Opens the session: true when the callback accepted it.
static bool OpenSession(XNetSessionSlot *slot) {
  XNetContext *context = slot->context;
  SetState(slot, XNET_SS_AFTER_CONNECT);
  if (!ReadOpenRequest(slot)) return false;
  Decipher(context, slot->receiveArea, XNET_OPEN_REQUEST_SIZE);
  XNetOpenCallbackData data = {};
  XNETGetOpenSessionRequest(slot->receiveArea, XNET_OPEN_REQUEST_SIZE, &data.request);
  if (DebugLevel(context) == 1) LogPacket(slot, XNET_PT_OPEN_SESSION_REQ, 0);
  // The id is picked and taken under one hold of the lock, so two sessions
  // that open at once never get the same one.
  Lock(context);
  int32_t id = XNETNewSessionId(context);
  slot->sessionId = id > 0 ? id : 0;
  Unlock(context);
  SetState(slot, XNET_SS_SESSION_REQUESTED);
  ErrorCode result = NV3_ERR_GEN_NONE_FREE;
  data.answer.sessionId = uint32_t(slot->sessionId);
  if (id > 0) result = slot->callback(XNET_CB_OPEN_SESSION, context, &data, slot->userData);
  if (result < 0) {
    SetState(slot, XNET_SS_SESSION_REFUSED);
    Lock(context);
    slot->sessionId = 0;
    Unlock(context);
    XNETAnswerRefused(context, &slot->connection, result);
    if (DebugLevel(context) == 1) LogError(context, result, "xnetdispatch Connessione rifiutata");
    return false;
  }
  SetState(slot, XNET_SS_SESSION_OPENED);
  XNETAnswerOpen(context, &slot->connection, result, uint32_t(slot->sessionId), data.answer.third);
  SetState(slot, XNET_SS_SESSION_ACCEPTED);
  return true;
}

// The reading state of each packet type after the open; 0 for a type that
// has none.
static int32_t ReadingState(uint16_t type) {
  switch (type) {
  case XNET_PT_LOGIN: return XNET_SS_READING_LOGIN_DATA;
  case XNET_PT_REQUEST: return XNET_SS_READING_REQUEST_DATA;
  case XNET_PT_LOGOUT: return XNET_SS_READING_LOGOUT_DATA;
  case XNET_PT_CLOSE_SESSION_REQ: return XNET_SS_READING_CLOSE_SESSION_DATA;
  default: return 0;
  }
}

// Answers one word and keeps the first failure of the two.
static ErrorCode AnswerResult(XNetSessionSlot *slot, ErrorCode result) {
  ErrorCode sent = XNETAnswerWord(slot->context, &slot->connection, result);
  return sent < 0 ? sent : result;
}

// Serves packets until the session is closed, the peer goes, or the server
// stops or aborts the session.
static void ServePackets(XNetSessionSlot *slot) {
  XNetContext *context = slot->context;
  for (;;) {
    SetState(slot, XNET_SS_WAITING_REQ);
    // A client that never pauses would never see an abort at a time-out.
    if (SessionShouldEnd(slot)) return;
    uint8_t bytes[XNET_FRAME_HEADER_SIZE];
    ErrorCode r = ReceiveBytes(slot, bytes, sizeof bytes);
    if (r < int32_t(sizeof bytes)) return;
    XNetFrameHeader header;
    XNETGetFrameHeader(bytes, sizeof bytes, &header);
    if (int32_t state = ReadingState(header.packetType); state != 0) SetState(slot, state);
    ErrorCode expected = XNETExpectedLength(&header, 0);
    if (expected < 0) {
      XNETAnswerWord(context, &slot->connection, expected);
      if (DebugLevel(context) == 1) LogPacket(slot, header.packetType, expected);
      ReportError(slot, expected);
      if (DropPayload(slot, header.payloadLength) < 0) return;
      continue;
    }
    r = ReadPayload(slot, expected);
    if (r < 0) return;
    if (r < expected) {
      XNETAnswerWord(context, &slot->connection, NV3_ERR_XNT_SHORT_PAYLOAD);
      ReportError(slot, NV3_ERR_XNT_SHORT_PAYLOAD);
      return;
    }
    Decipher(context, slot->receiveArea, expected);
    ErrorCode result = 0;
    bool closed = false;
    switch (header.packetType) {
    case XNET_PT_LOGIN: {
      SetState(slot, XNET_SS_LOGIN_REQUESTED);
      XNetLoginCallbackData data = {slot, &slot->connection, slot->receiveArea};
      result = slot->callback(XNET_CB_LOGIN, context, &data, slot->userData);
      SetState(slot, XNET_SS_LOGIN_AFT_CB);
      result = AnswerResult(slot, result);
      SetState(slot, XNET_SS_LOGIN_AFT_ANSW);
      break;
    }
    case XNET_PT_REQUEST: {
      SetState(slot, XNET_SS_REQUEST_RUNNING);
      XNetRequestRecord record = {slot, &slot->connection, slot->receiveArea, expected, slot->answerArea, 0};
      result = slot->callback(XNET_CB_REQUEST, context, &record, slot->userData);
      SetState(slot, XNET_SS_REQUEST_AFT_CB);
      break;
    }
    case XNET_PT_LOGOUT: {
      SetState(slot, XNET_SS_LOGOUT_REQUESTED);
      XNetLogoutCallbackData data = {slot->receiveArea, expected};
      result = slot->callback(XNET_CB_LOGOUT, context, &data, slot->userData);
      SetState(slot, XNET_SS_LOGOUT_AFT_CB);
      result = AnswerResult(slot, result);
      SetState(slot, XNET_SS_LOGOUT_AFT_ANSW);
      break;
    }
    case XNET_PT_CLOSE_SESSION_REQ: {
      SetState(slot, XNET_SS_CLOSE_SESSION_REQUESTED);
      XNetCloseCallbackData data = {&slot->connection, BIOGetBE32(slot->receiveArea)};
      ErrorCode handled = slot->callback(XNET_CB_CLOSE_SESSION, context, &data, slot->userData);
      SetState(slot, XNET_SS_CLOSE_SESSION_AFT_CB);
      result = AnswerResult(slot, handled);
      SetState(slot, XNET_SS_CLOSE_SESSION_AFT_ANSW);
      closed = handled >= 0;
      break;
    }
    }
    if (DebugLevel(context) == 1) LogPacket(slot, header.packetType, result);
    if (result < 0) ReportError(slot, result);
    if (closed) return;
  }
}

static uint32_t Dispatch(void *argument) {
  auto *slot = static_cast<XNetSessionSlot *>(argument);
  if (slot == nullptr) {
    LogError(XNETDefaultContext(), NV3_ERR_XNT_NO_THREAD_PARAM, "NV3_ERR_XNT_NO_THREAD_PARAM");
    return uint32_t(NV3_ERR_XNT_NO_THREAD_PARAM);
  }
  XNetContext *context = slot->context;
  SetState(slot, XNET_SS_NEW_THREAD);
  intptr_t userData = slot->callback(XNET_CB_CREATE, context, nullptr, 0);
  Lock(context);
  slot->userData = userData;
  slot->sessionId = 0;
  Unlock(context);
  SetState(slot, XNET_SS_BEFORE_CONNECT);
  if (slot->callback(XNET_CB_CONNECTED, context, &slot->connection, slot->userData) >= 0 && OpenSession(slot))
    ServePackets(slot);

  Lock(context);
  if (slot->abortRequest != 0) context->abortAck = slot->abortRequest;
  Unlock(context);
  SetState(slot, XNET_SS_BEFORE_DISPOSE_THREAD);
  CloseConnection(&slot->connection);
  slot->callback(XNET_CB_DISPOSE, context, &slot->connection, slot->userData);
  SetState(slot, XNET_SS_AFTER_DISPOSE_THREAD);
  Lock(context);
  XNETSlotRelease(context, slot);
  if (context->activeCount > 0) context->activeCount--;
  Unlock(context);
  return 0;
}

// ---- Accept thread and UDP responder

static bool StopRequested(XNetContext *context) {
  Lock(context);
  bool stop = context->stopFlag != 0;
  Unlock(context);
  return stop;
}

// Takes a slot for an accepted connection and starts its dispatcher.
static void StartDispatcher(XNetContext *context, NLConnection *connection) {
  XNetSessionSlot *slot = XNETSlotAcquire(context);
  if (slot == nullptr) {
    CloseConnection(connection);
    return;
  }
  // The slot's earlier dispatcher has released it and is at most finishing
  // its last steps.
  if (slot->thread.handle != nullptr) THJoinThread(&slot->thread);
  NLSetRecvTimeout(connection, XNET_SERVER_RECV_MS);
  // A client that takes no answers holds an answer's send no longer than a
  // receive, so its dispatcher still sees a stop or an abort.
  NLSetSendTimeout(connection, XNET_SERVER_RECV_MS);
  Lock(context);
  SetState(slot, XNET_SS_CREATING_THREAD);
  slot->context = context;
  slot->callback = context->callback;
  slot->connection = *connection;
  XNETAheadClear(&slot->ahead);
  slot->userData = 0;
  slot->progressFirst.store(0);
  slot->progressSecond.store(0);
  // Counted before the thread starts, so a stop never misses a dispatcher
  // that has not run yet.
  context->activeCount++;
  Unlock(context);
  ErrorCode r = THStartThread(&slot->thread, Dispatch, slot);
  if (r < 0) {
    LogError(context, r, "_beginthreadex fail xnet_server_do_listen");
    CloseConnection(&slot->connection);
    Lock(context);
    XNETSlotRelease(context, slot);
    if (context->activeCount > 0) context->activeCount--;
    Unlock(context);
  }
}

static uint32_t AcceptLoop(void *argument) {
  auto *context = static_cast<XNetContext *>(argument);
  Lock(context);
  if (context->slots == nullptr) {
    context->slots = NewSlot();
    if (context->slots != nullptr) context->slotsAllocated = 1;
  }
  Unlock(context);
  ErrorCode error = 0;
  while (!StopRequested(context)) {
    PLPollEntry entry = {context->tcpServer->socket, PL_POLL_READ, 0};
    int32_t ready = PLSocketPoll(&entry, 1, int32_t(kStopPollMs));
    if (ready < 0) {
      error = NLLastError();
      break;
    }
    if (ready == 0) continue;
    NLConnection connection;
    error = NLServerAccept(context->tcpServer, &connection);
    if (error < 0) break;
    StartDispatcher(context, &connection);
  }
  if (error < 0) LogError(context, error, "NLServerAccept");
  // Every dispatcher must be gone before its slot is freed.
  for (XNetSessionSlot *slot = context->slots; slot != nullptr; slot = slot->next)
    if (slot->thread.handle != nullptr) THJoinThread(&slot->thread);
  Lock(context);
  XNetSessionSlot *slot = context->slots;
  context->slots = nullptr;
  context->slotsAllocated = 0;
  context->slotsInUse = 0;
  Unlock(context);
  while (slot != nullptr) {
    XNetSessionSlot *next = slot->next;
    delete slot;
    slot = next;
  }
  return uint32_t(error);
}

// This host's IPv4 address (first number in the high byte): the first
// interface that has one; 0 when none.
static uint32_t OwnAddress() {
  NLInterfaceList *list = nullptr;
  uint32_t address = 0;
  if (NLGetInterfaceList(&list) < 0) return 0;
  for (int32_t i = 0; i < list->count && address == 0; i++) {
    NLInterfaceInfo info;
    if (NLGetInterfaceInfo(list, i, &info) == 0) address = BIOGetBE32(info.address.socketAddress + 4);
  }
  NLFreeInterfaceList(list);
  return address;
}

static void Reply(XNetContext *context, NLConnection *connection) {
  XNetDiscoveryReply reply = {};
  std::memcpy(reply.signature, context->replySignature, XNET_PROBE_SIZE);
  reply.serverAddress = OwnAddress();
  reply.sessionPort = context->serverTcpPort;
  char name[256];
  uint32_t size = sizeof name;
  if (PLGetComputerName(name, &size) != 0) name[0] = 0;
  XNETCopyText(reply.hostName, 32, name);
  XNETCopyText(reply.description, 32, context->description);
  reply.value = uint16_t(context->replyValue);
  uint8_t bytes[XNET_REPLY_SIZE];
  XNETPutDiscoveryReply(bytes, sizeof bytes, &reply);
  for (int32_t attempt = 0; attempt < 2; attempt++)
    if (NLSend(connection, bytes, sizeof bytes) == XNET_REPLY_SIZE) break;
}

// The UDP responder on P: answers every datagram that is exactly the probe
// with the discovery reply, until the server stops.
static uint32_t XNETUdpResponder(void *argument) {
  auto *context = static_cast<XNetContext *>(argument);
  NLConnection connection;
  ErrorCode r = NLServerAccept(context->udpServer, &connection);
  if (r < 0) return uint32_t(r);
  NLSetRecvTimeout(&connection, kStopPollMs);
  // The probe field as it travels: the text the server was opened with.
  XNetDiscoveryProbe probe;
  XNETPutDiscoveryProbe(&probe, sizeof probe, context->probeText);
  // Room for more than a probe, so that a longer datagram shows its length
  // instead of passing as a probe cut to 32 bytes.
  uint8_t datagram[XNET_PROBE_SIZE * 2];
  while (!StopRequested(context)) {
    std::memset(datagram, 0, sizeof datagram);
    r = NLRecv(&connection, datagram, sizeof datagram);
    if (r == NV3_ERR_NL_TIMEOUT) continue;
    if (XNETIsDiscoveryProbe(datagram, r, &probe) == 1) Reply(context, &connection);
  }
  return 0;
}

// ---- Start and stop

ErrorCode XNETServerInit(XNetContext *context, XNetLogCallback log, int32_t debugLevel) {
  context = XNETContextOrDefault(context);
  if (context->acceptThread.handle != nullptr) return NV3_ERR_GEN_BUSY;
  // A context the client has already set up keeps its lock and its client
  // fields; only the server side starts afresh.
  if (context->lock == nullptr) context->lock = PLCriticalSectionNew();
  if (context->lock == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  context->tcpServer = nullptr;
  context->udpServer = nullptr;
  context->serverUdpPort = context->serverTcpPort = context->serverStatusPort = 0;
  std::memset(context->description, 0, sizeof context->description);
  context->replyValue = context->secondValue = 0;
  context->stopFlag = context->activeCount = context->abortAck = 0;
  context->callback = nullptr;
  context->acceptThread = THThread{};
  context->udpThread = THThread{};
  context->status = NLMultiServer{};
  context->slots = nullptr;
  context->slotsAllocated = context->slotsInUse = 0;
  context->logCallback = log;
  context->debugLevel = debugLevel >= 0 && debugLevel <= 2 ? debugLevel : 0;
  return 0;
}

ErrorCode XNETServerTerm(XNetContext *context) {
  context = XNETContextOrDefault(context);
  if (context->acceptThread.handle != nullptr) return NV3_ERR_GEN_BUSY;
  // Slots taken without a running server (no accept thread to free them).
  while (context->slots != nullptr) {
    XNetSessionSlot *next = context->slots->next;
    delete context->slots;
    context->slots = next;
  }
  context->slotsAllocated = context->slotsInUse = 0;
  if (context->lock != nullptr) PLCriticalSectionDispose(context->lock);
  context->lock = nullptr;
  return 0;
}

ErrorCode XNETServerOpen(XNetContext *context, uint16_t port, const char *probe, const char *signature,
                         uint16_t replyValue, int32_t secondValue, int16_t blocking) {
  context = XNETContextOrDefault(context);
  if (port > 0xFFFF - 2) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (ErrorCode e = XNETSetDiscoveryTexts(context, probe, signature)) return e;
  context->serverUdpPort = port;
  context->serverTcpPort = uint16_t(port + 1);
  context->serverStatusPort = uint16_t(port + 2);
  context->replyValue = replyValue;
  context->secondValue = secondValue;
  ErrorCode r =
      NLServerOpen(&context->tcpServer, NL_KIND_TCP, context->serverTcpPort, context->serverTcpPort, blocking);
  if (r < 0) LogError(context, r, "Errore NLServerOpen");
  return r;
}

ErrorCode XNETSetDescription(XNetContext *context, const char *text) {
  context = XNETContextOrDefault(context);
  XNETCopyText(context->description, sizeof context->description, text);
  return 0;
}

// Any number of servers may run side by side, each finding its own context.
// 0, or General 2 when there is no room to note one more.
static ErrorCode Register(XNetContext *context, bool on) {
  std::lock_guard<std::mutex> hold(gStartedLock);
  std::vector<XNetContext *> *started = Started();
  if (started == nullptr) return on ? NV3_ERR_GEN_NO_MEMORY : 0;
  std::erase(*started, context);
  if (!on) return 0;
  try {
    started->push_back(context);
  } catch (...) {
    return NV3_ERR_GEN_NO_MEMORY;
  }
  return 0;
}

static XNetContext *ContextOfService(NLMultiServer *server) {
  std::lock_guard<std::mutex> hold(gStartedLock);
  std::vector<XNetContext *> *started = Started();
  if (started == nullptr) return nullptr;
  for (XNetContext *entry : *started)
    if (&entry->status == server) return entry;
  return nullptr;
}

static void EndStatusService(XNetContext *context, bool started) {
  if (started) NLMultiServerStop(&context->status);
  NLMultiServerClose(&context->status);
  NLMultiServerTerm(&context->status);
  Register(context, false);
}

// Ends the accept and UDP threads, which the raised stop flag lets go within
// one poll.
static void KillThreads(XNetContext *context) {
  if (context->acceptThread.handle != nullptr) {
    const ErrorCode r = THKillThread(&context->acceptThread);
    if (r < 0) LogError(context, r, "Il thread accept non \xE8 stato cancellato!!");
  }
  if (context->udpThread.handle != nullptr) {
    const ErrorCode r = THKillThread(&context->udpThread);
    if (r < 0) LogError(context, r, "Il thread udp non \xE8 stato cancellato!!");
  }
}

ErrorCode XNETServerStart(XNetContext *context, XNetServerCallback callback) {
  context = XNETContextOrDefault(context);
  if (context->tcpServer == nullptr || callback == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  if (context->acceptThread.handle != nullptr) return NV3_ERR_GEN_BUSY;
  Lock(context);
  context->stopFlag = 0;
  context->activeCount = 0;
  Unlock(context);
  ErrorCode r = NLMultiServerInit(&context->status);
  if (r < 0) return r;
  r = Register(context, true);
  if (r == 0) r = NLMultiServerOpen(&context->status, context->serverStatusPort, XNET_STATUS_VALUE);
  if (r == 0) r = NLMultiServerStart(&context->status, XNETStatusCallback);
  if (r < 0) {
    EndStatusService(context, false);
    return r;
  }
  context->callback = callback;
  if (context->udpServer == nullptr)
    r = NLServerOpen(&context->udpServer, NL_KIND_UDP, context->serverUdpPort, context->serverUdpPort, 1);
  if (r == 0) {
    r = THStartThread(&context->udpThread, XNETUdpResponder, context);
    if (r < 0) LogError(context, r, "Il thread per il server udp non \xE8 stato creato!!");
  }
  if (r == 0) {
    r = THStartThread(&context->acceptThread, AcceptLoop, context);
    if (r < 0) LogError(context, r, "Il thread del server non \xE8 stato creato!!");
  }
  if (r < 0) {
    Lock(context);
    context->stopFlag = 1;
    Unlock(context);
    KillThreads(context);
    EndStatusService(context, true);
  }
  return r;
}

ErrorCode XNETServerStop(XNetContext *context) {
  context = XNETContextOrDefault(context);
  if (context->acceptThread.handle == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  Lock(context);
  context->stopFlag = 1;
  Unlock(context);
  for (;;) {
    Lock(context);
    int32_t active = context->activeCount;
    Unlock(context);
    if (active == 0) break;
    PLSleep(1);
  }
  KillThreads(context);
  EndStatusService(context, true);
  return 0;
}

ErrorCode XNETServerClose(XNetContext *context) {
  context = XNETContextOrDefault(context);
  // The accept and UDP threads wait on these sockets.
  if (context->acceptThread.handle != nullptr) return NV3_ERR_GEN_BUSY;
  ErrorCode result = 0;
  if (context->tcpServer != nullptr) {
    result = NLServerClose(context->tcpServer);
    if (result < 0) LogError(context, result, "Errore NLServerClose");
    context->tcpServer = nullptr;
  }
  if (context->udpServer != nullptr) {
    ErrorCode r = NLServerClose(context->udpServer);
    if (r < 0) LogError(context, r, "Errore NLServerClose udp");
    if (result == 0) result = r;
    context->udpServer = nullptr;
  }
  return result;
}

ErrorCode XNETChoosePorts(uint16_t base, int32_t count, int32_t *tcpPort, int32_t *udpPort) {
  return NLFindFreePorts(0, base, count, tcpPort, udpPort);
}

// ---- Sessions, statistics, names

ErrorCode XNETFindSession(XNetContext *context, int32_t id, XNetSessionInfo *info) {
  context = XNETContextOrDefault(context);
  if (info == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  if (context->lock == nullptr) return NV3_ERR_GEN_NO_FIELD;
  Lock(context);
  XNetSessionSlot *slot = FindInUse(context, id);
  if (slot != nullptr) {
    info->sessionId = slot->sessionId;
    info->userData = slot->userData;
    info->state = slot->state.load();
    info->progressFirst = slot->progressFirst.load();
    info->progressSecond = slot->progressSecond.load();
  }
  Unlock(context);
  return slot != nullptr ? 0 : NV3_ERR_GEN_NO_FIELD;
}

ErrorCode XNETServerStats(XNetContext *context, XNetServerCounts *counts, XNetSessionEntry *entries, int32_t n) {
  context = XNETContextOrDefault(context);
  if (counts == nullptr || (entries == nullptr && n > 0)) return NV3_ERR_GEN_NULL_RECORD;
  int32_t written = 0;
  Lock(context);
  counts->slotsAllocated = context->slotsAllocated;
  counts->slotsInUse = context->slotsInUse;
  counts->counted = 0;
  int32_t index = 0;
  for (XNetSessionSlot *slot = context->slots; slot != nullptr; slot = slot->next, index++) {
    if (slot->inUse == 0) continue;
    counts->counted++;
    if (index < n) entries[written++] = {slot->sessionId, slot->userData, slot->state.load()};
  }
  Unlock(context);
  return written;
}

ErrorCode XNETAbortSession(XNetContext *context, int32_t id) {
  context = XNETContextOrDefault(context);
  if (context->lock == nullptr) return -1;
  // The client known by this id goes from the table whether or not a session
  // still runs for it.
  XNETClientTableRemove(context, id);
  Lock(context);
  XNetSessionSlot *slot = FindInUse(context, id);
  if (slot == nullptr) {
    Unlock(context);
    return -1;
  }
  slot->abortRequest = id;
  context->abortAck = 0;
  Unlock(context);
  for (;;) {
    Lock(context);
    // The dispatcher may have ended on its own before it saw the request;
    // then nobody would ever acknowledge it.
    bool done = context->abortAck == id || FindInUse(context, id) != slot;
    Unlock(context);
    if (done) return 0;
    PLSleep(1);
  }
}

ErrorCode XNETStateToString(char *buffer, int32_t size, int32_t state) {
  if (buffer == nullptr || size < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  char text[48];
  if (state >= 1 && state <= 26)
    std::snprintf(text, sizeof text, "%s", kStateNames[state - 1]);
  else
    std::snprintf(text, sizeof text, "??UNKNOWN: %d", int(state));
  size_t length = std::min(std::strlen(text), size_t(size - 1));
  std::memcpy(buffer, text, length);
  buffer[length] = 0;
  return int32_t(length);
}

ErrorCode XNETSetDebugLevel(XNetContext *context, int32_t level) {
  context = XNETContextOrDefault(context);
  level = level >= 0 && level <= 2 ? level : 0;
  Lock(context);
  context->debugLevel = level;
  Unlock(context);
  char text[48];
  std::snprintf(text, sizeof text, "debug level settato a %d", int(level));
  LogError(context, -1, text);
  return level;
}

int32_t XNETStatusCallback(int32_t event, NLMultiServer *server, intptr_t a, intptr_t b) {
  XNetContext *context = ContextOfService(server);
  if (event == NL_MULTI_EVENT_REQUEST) {
    auto *answer = reinterpret_cast<XNetStatusBlock *>(b);
    int32_t id = 0;
    XNETStatusGetQuery(reinterpret_cast<const XNetStatusBlock *>(a)->bytes, NL_MULTI_PACKET_SIZE, &id);
    XNetSessionInfo info = {};
    ErrorCode status = context != nullptr ? XNETFindSession(context, id, &info) : NV3_ERR_GEN_NO_FIELD;
    if (status < 0) info = {};
    XNETStatusPutAnswer(answer->bytes, status, info.progressFirst, info.progressSecond);
  } else if (event == NL_MULTI_EVENT_ERROR && context != nullptr) {
    LogError(context, ErrorCode(a), "SSM_NOTIFY_ERROR");
  }
  return 0;
}
