// The server half of XNet: a TCP accept thread on P+1, one dispatcher thread
// per connection running the session state machine and handing each packet
// to the server callback, a UDP responder on P that answers discovery probes,
// and the status service on P+2.
//
// Session state machine of one dispatcher (states as XNETStateToString names
// them):
//   CREATING_THREAD (accept) -> NEW_THREAD -> BEFORE_CONNECT -> AFTER_CONNECT
//   AFTER_CONNECT --first packet OPEN_SESSION_REQ--> SESSION_REQUESTED
//     --callback refuses--> SESSION_REFUSED -> end
//     --callback accepts--> SESSION_OPENED -> SESSION_ACCEPTED -> WAITING_REQ
//   WAITING_REQ --LOGIN--> READING_LOGIN_DATA -> LOGIN_REQUESTED
//     -> LOGIN_AFT_CB -> LOGIN_AFT_ANSW -> WAITING_REQ (and likewise for
//     REQUEST, LOGOUT and CLOSE_SESSION_REQ)
//   CLOSE_SESSION_AFT_ANSW --handler accepted--> end
//   end: BEFORE_DISPOSE_THREAD -> AFTER_DISPOSE_THREAD, the slot is released.
//
// Invariants:
// 1. The bytes of a frame are never taken for the next header: a frame that
//    is refused has its announced payload read and dropped (at most 64 KiB;
//    a peer that announces more loses its session).
// 2. A slot is never freed while a dispatcher may use it: slots are only
//    marked free, and the list is freed by the accept thread after it has
//    waited for every dispatcher it started.
// 3. The context lock guards the active count, the stop flag, the abort
//    acknowledgement and the slot list (marks, ids, abort requests and the
//    counters that go with the list).
//
// Stopping is cooperative: threads look at the stop flag between waits
// (accept and UDP every 100 milliseconds, dispatchers before every receive,
// which times out after 2 s); the stop then waits for the dispatchers and ends the accept and
// UDP threads with THKillThread, which waits for them to leave.
#pragma once

#include <atomic>
#include <cstdint>

#include "client/network/socket_layer.h"
#include "client/network/status_channel.h"
#include "client/network/tea.h"
#include "client/network/xnet_context.h"
#include "client/network/xnet_wire.h"
#include "toolkit/foundation/errors.h"

enum XNetSessionState : int32_t {
  XNET_SS_CREATING_THREAD = 1,
  XNET_SS_NEW_THREAD = 2,
  XNET_SS_BEFORE_CONNECT = 3,
  XNET_SS_AFTER_CONNECT = 4,
  XNET_SS_SESSION_REQUESTED = 5,
  XNET_SS_SESSION_OPENED = 6,
  XNET_SS_SESSION_ACCEPTED = 7,
  XNET_SS_WAITING_REQ = 8,
  XNET_SS_SESSION_REFUSED = 9,
  XNET_SS_BEFORE_DISPOSE_THREAD = 10,
  XNET_SS_AFTER_DISPOSE_THREAD = 11,
  XNET_SS_READING_LOGOUT_DATA = 12,
  XNET_SS_LOGOUT_REQUESTED = 13,
  XNET_SS_READING_LOGIN_DATA = 14,
  XNET_SS_LOGIN_REQUESTED = 15,
  XNET_SS_READING_REQUEST_DATA = 16,
  XNET_SS_REQUEST_RUNNING = 17,
  XNET_SS_READING_CLOSE_SESSION_DATA = 18,
  XNET_SS_CLOSE_SESSION_REQUESTED = 19,
  XNET_SS_CLOSE_SESSION_AFT_CB = 20,
  XNET_SS_CLOSE_SESSION_AFT_ANSW = 21,
  XNET_SS_REQUEST_AFT_CB = 22,
  XNET_SS_LOGOUT_AFT_CB = 23,
  XNET_SS_LOGOUT_AFT_ANSW = 24,
  XNET_SS_LOGIN_AFT_CB = 25,
  XNET_SS_LOGIN_AFT_ANSW = 26,
};

// Codes of the server callback.
enum : int32_t {
  XNET_CB_CONNECTED = 1,     // data: the NLConnection
  XNET_CB_OPEN_SESSION = 3,  // data: XNetOpenCallbackData
  XNET_CB_REQUEST = 4,       // data: XNetRequestRecord
  XNET_CB_LOGIN = 6,         // data: XNetLoginCallbackData
  XNET_CB_LOGOUT = 7,        // data: XNetLogoutCallbackData
  XNET_CB_CLOSE_SESSION = 8, // data: XNetCloseCallbackData
  XNET_CB_ERROR = 9,         // data: the ErrorCode
  XNET_CB_CREATE = 10,       // data: null; the result becomes the session's user data
  XNET_CB_DISPOSE = 12,      // data: the NLConnection (already closed)
};

constexpr uint32_t XNET_SERVER_RECV_MS = 2000; // dispatchers look at stop and abort this often
constexpr int32_t XNET_MAX_DROPPED_PAYLOAD = 65536;
constexpr int32_t XNET_MAX_SESSION_ID = 0x0FFFFFFF;
constexpr int32_t XNET_STATUS_VALUE = 500; // given to the status service at open; nothing reads it
constexpr int32_t XNET_FIRST_PACKET_READS = 4;

struct XNetOpenCallbackData {
  XNetOpenSessionRequest request; // integers in host order
  XNetOpenAnswer answer;          // sessionId filled in; the callback fills `third`
};
struct XNetLoginCallbackData {
  XNetSessionSlot *slot;
  NLConnection *connection;
  const uint8_t *bytes; // the 128 deciphered request bytes
};
// A request handed to callback 4; the callback writes its answer into
// `answer` (room XNET_MAX_REQUEST_PAYLOAD bytes), sets `answerLength` and
// sends it with XNETAnswerEx.
struct XNetRequestRecord {
  XNetSessionSlot *slot;
  NLConnection *connection;
  const uint8_t *data; // deciphered
  int32_t length;
  uint8_t *answer;
  int32_t answerLength;
};
struct XNetLogoutCallbackData {
  const uint8_t *bytes; // the 8 payload bytes as received (deciphered)
  int32_t length;
};
struct XNetCloseCallbackData {
  NLConnection *connection;
  uint32_t word; // host order
};

// One accepted connection.
struct XNetSessionSlot {
  int32_t inUse; // -1 in use, 0 free
  THThread thread;
  XNetContext *context;
  XNetServerCallback callback;
  NLConnection connection;
  uint8_t receiveArea[XNET_MAX_REQUEST_PAYLOAD];
  uint8_t answerArea[XNET_MAX_REQUEST_PAYLOAD];
  // What the connection's stream gave ahead of the dispatcher's reads;
  // emptied when the slot takes a connection.
  XNetAhead ahead;
  int32_t sessionId;
  XNetSessionSlot *next;
  intptr_t userData;
  std::atomic<int32_t> state;
  // Written by the request handler while it works, read by the status service.
  std::atomic<int32_t> progressFirst;
  std::atomic<int32_t> progressSecond;
  int32_t abortRequest; // a session id, or 0
};

// Copies of one in-use slot's public fields.
struct XNetSessionInfo {
  int32_t sessionId;
  intptr_t userData;
  int32_t state;
  int32_t progressFirst;
  int32_t progressSecond;
};
struct XNetServerCounts {
  int32_t slotsAllocated;
  int32_t slotsInUse;
  int32_t counted; // in-use slots found in the list
};
struct XNetSessionEntry {
  int32_t sessionId;
  intptr_t userData;
  int32_t state;
};

// Sets the context up for XNETServerOpen: every server-side field zero, the
// log callback and level kept, the lock made unless the context has one
// already (the client's fields are left alone). 0; General 2; General 12
// (nothing done) while the server runs. XNETServerTerm frees the lock again
// and any slots left in the list: 0, or General 12 (nothing done) while the
// server runs.
ErrorCode XNETServerInit(XNetContext *context, XNetLogCallback log, int32_t debugLevel);
ErrorCode XNETServerTerm(XNetContext *context);

// Ports P (UDP), P+1 (TCP), P+2 (status). Keeps the reply value and the
// second value, the probe text and the reply signature (cut to 31
// characters and NUL-padded, as the client keeps them) and opens the TCP
// server on P+1. 0; General 4 for a port above 65533 or a null text;
// General 26 for a text over 32 characters; the open's error (logged
// "Errore NLServerOpen").
ErrorCode XNETServerOpen(XNetContext *context, uint16_t port, const char *probe, const char *signature,
                         uint16_t replyValue, int32_t secondValue, int16_t blocking);
// The description of discovery replies, cut to 31 characters. 0.
ErrorCode XNETSetDescription(XNetContext *context, const char *text);
// Starts the status service on P+2, the UDP responder on P and the accept
// thread, with `callback` for every session. 0, or the first failure (what
// was started is stopped again).
ErrorCode XNETServerStart(XNetContext *context, XNetServerCallback callback);
// Raises the stop flag, waits until every dispatcher has ended, ends the
// accept and UDP threads (THKillThread) and ends the status service. 0; General 33 when not
// started.
ErrorCode XNETServerStop(XNetContext *context);
// Closes the TCP and the UDP server endpoints. 0, or the first close error
// (logged "Errore NLServerClose" or "Errore NLServerClose udp"); General 12
// (nothing done) while the server runs.
ErrorCode XNETServerClose(XNetContext *context);
// A free pair from `base`: UDP base+i, TCP base+i+1 (see NLFindFreePorts).
ErrorCode XNETChoosePorts(uint16_t base, int32_t count, int32_t *tcpPort, int32_t *udpPort);

// Sends an ANSWER frame with `length` bytes of `data`, enciphered when the
// context's cipher is on. 0 once the whole frame went; the send's error, NL
// 5 when it took nothing; General 4 for a length outside 0..8192; General 33
// for a null connection.
ErrorCode XNETSendAnswer(XNetContext *context, NLConnection *connection, const void *data, int32_t length);
// Sends the record's answer area with its answer length. XNETSendAnswer's
// result (0 on success); a failure is logged "XNETAnswerEx".
ErrorCode XNETAnswerEx(XNetContext *context, XNetRequestRecord *record);
// The 12-byte open answer {status, id, third}, or the refusal {error, 0, 0}:
// XNETSendAnswer's result (0 on success).
ErrorCode XNETAnswerOpen(XNetContext *context, NLConnection *connection, int32_t status, uint32_t sessionId,
                         uint32_t third);
ErrorCode XNETAnswerRefused(XNetContext *context, NLConnection *connection, int32_t error);
// One big-endian word as an ANSWER, on the given or the default context:
// XNETSendAnswer's result (0 on success).
ErrorCode XNETAnswerWord(XNetContext *context, NLConnection *connection, int32_t word);
ErrorCode XNETAnswerWordDefault(NLConnection *connection, int32_t word);

// The id a new session gets, given the ids of the sessions in use: the
// highest + 1, or when that passes 0x0FFFFFFF the smallest free id in
// 1..0x0FFFFFFE; -1 when none is free.
int32_t XNETPickSessionId(const int32_t *inUse, int32_t count);
// The id a new session of the context gets (XNETPickSessionId over its
// in-use slots); -1 when none is free or the context has no lock yet. A
// caller that stores the id in a slot holds the context's lock around both,
// so that no other session takes the same id meanwhile.
int32_t XNETNewSessionId(XNetContext *context);
// Takes a slot for a connection: the first free slot of the list, else a new
// zeroed one appended to it (slots allocated + 1); marked in use, slots in
// use + 1. Null when no memory or the context has no lock yet. The slot
// belongs to the context's list, which frees it.
XNetSessionSlot *XNETSlotAcquire(XNetContext *context);
// Gives a slot back: free, its id and abort request 0, slots in use - 1
// while above 0. 0; General 33 for a null slot or a context without a lock.
ErrorCode XNETSlotRelease(XNetContext *context, XNetSessionSlot *slot);
// Copies the in-use session with `id`: 0, or General 1 when there is none.
ErrorCode XNETFindSession(XNetContext *context, int32_t id, XNetSessionInfo *info);
// The counters of the slot list, and (id, user data, state) of the in-use
// slots among the first `n` slots into `entries` (may be null when n is 0).
// The number of entries written.
ErrorCode XNETServerStats(XNetContext *context, XNetServerCounts *counts, XNetSessionEntry *entries, int32_t n);
// Asks the session with `id` to end and waits until it has ended (by the
// request, or on its own meanwhile). 0; -1 when no session with that id is
// in use.
ErrorCode XNETAbortSession(XNetContext *context, int32_t id);
// The state's name, or "??UNKNOWN: " and the number, cut to `size` bytes with
// the terminator. The characters written; General 4 for a null buffer or a
// size below 1.
ErrorCode XNETStateToString(char *buffer, int32_t size, int32_t state);
// Stores the debug level (outside 0..2: 0) and logs "debug level settato a
// <level>". The level stored.
ErrorCode XNETSetDebugLevel(XNetContext *context, int32_t level);
// The status service's callback: answers a query from the session slots of
// the context whose service calls it, and logs "SSM_NOTIFY_ERROR" for an
// error event. 0.
int32_t XNETStatusCallback(int32_t event, NLMultiServer *server, intptr_t a, intptr_t b);
