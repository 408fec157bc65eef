// The XNet client: the client library's side of the XNet protocol. It keeps
// the XNet context, finds servers by UDP broadcast, keeps the list of servers
// found and the one chosen, connects the session and the status channel, and
// carries each packet with its one ANSWER.
//
// Every operation takes a context; null means the one process-wide default
// instance, which the client library always uses. The client path takes no
// lock: the context, its session connection and its server list belong to
// the thread that calls the library, one call at a time.
//
// Waiting happens inside receives with a time-out (3000 ms on the session)
// that bounds the whole wait between two turns of the wait callback, however
// the peer trickles its bytes. Each time-out calls the wait callback, which
// keeps waiting (0), gives up with a code (negative) or stops with a value
// the caller sees as a short read (positive).
//
// What a peer sends is hostile until checked: an answer is never written
// past the caller's answer area, a frame cut by a time-out is resumed where
// it stopped, a frame longer than any of the protocol is not read, and a
// discovery reply longer than its 130 bytes is not taken. The answer's
// packet type is not looked at: whatever frame comes is the answer. An
// exchange that leaves part of a frame unread closes the session
// connection: its stream is out of step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/network/socket_layer.h"
#include "client/network/tea.h"
#include "client/network/xnet_context.h"
#include "toolkit/foundation/errors.h"

constexpr uint32_t XNET_SESSION_RECV_MS = 3000; // how often a silent server makes the wait callback run
constexpr int32_t XNET_RECV_ATTEMPTS = 10;      // empty receives before a closed peer counts as gone
constexpr uint32_t XNET_EMPTY_RECV_SLEEP_MS = 60;
// The longest answer payload a client reads or drops; the server side ends
// a session past the same size. Real answers stay within 8192 bytes.
constexpr int32_t XNET_MAX_ANSWER_PAYLOAD = 65536;
constexpr int32_t XNET_HOST_NAME_SIZE = 64; // what XNETLocalIPv4 reads the host name into
constexpr int32_t XNET_IPV4_TEXT_SIZE = 16; // "255.255.255.255" and its NUL

// Which exchange the wait callback is told about.
enum : int32_t {
  XNET_WAIT_REQUEST = 1,
  XNET_WAIT_LOGOUT = 2,
  XNET_WAIT_LOGIN = 3,
  XNET_WAIT_OPEN_SESSION = 4,
  XNET_WAIT_CLOSE_SESSION = 5,
};

// Phases of the wait callback.
enum : int32_t {
  XNET_WAIT_PHASE_WAITING = 1,  // a receive timed out; the answer is still awaited
  XNET_WAIT_PHASE_ANSWERED = 2, // the answer came after at least one phase-1 call
};

// Called with 0 at every polling round of discovery.
typedef int32_t (*XNetProgressCallback)(int32_t value, intptr_t user);

// Starts the socket service, makes the context lock (or keeps the one the
// server side made), clears the stop flag,
// active count and cipher flag, keeps the callbacks and the debug level and
// allocates a client table of `capacity` entries (count 0). 0; General 2
// when no memory (nothing left allocated, the socket service ended again);
// the socket service's error.
ErrorCode XNETClientInit(XNetContext *context, int32_t capacity, XNetWaitCallback wait, XNetLogCallback log,
                         int32_t debugLevel);
// Frees the lock (unless a server still runs on the context) and the client
// table (count and capacity 0) and ends the socket service: the latter's
// result.
ErrorCode XNETClientTerm(XNetContext *context);
// Keeps the base port P and the status port P + 2, and the probe text and
// reply signature (each cut to 31 characters, NUL-padded to 32 bytes); opens
// the client's TCP endpoint. 0; General 26 for a text longer than 32
// characters (nothing changed); General 4 for a null text; General 2.
ErrorCode XNETClientOpen(XNetContext *context, uint16_t basePort, const char *probe, const char *signature,
                         int16_t blocking);
// Closes the session and the status channel (XNETDisconnect) and frees the
// client's endpoint: 0, or General 33 when none is open.
ErrorCode XNETClientClose(XNetContext *context);

// Makes an empty server list of `capacity` zero-filled entries (a list
// already there is freed first): 0; General 2 when no memory; General 4 for
// a capacity below 1.
ErrorCode XNETServerListAlloc(XNetContext *context, int32_t capacity);
// Frees the server list; found count 0. 0.
ErrorCode XNETServerListFree(XNetContext *context);
// Probes the ports P, P + step, ... (`portCount` of them, at least 1) for
// `waitSeconds` and fills the server list: the number of servers found, or
// an error as XNETDiscover.
ErrorCode XNETFindServers(XNetContext *context, int32_t waitSeconds, int32_t portCount, int32_t portStep,
                          XNetProgressCallback progress, intptr_t user);
// Sends the probe twice to the broadcast address of every broadcast-capable
// interface, once per port from `firstPort` up to (not including)
// `endPort` in steps of `step` (at least one port), then collects replies
// for `waitSeconds`. A reply is kept when it is at most 130 bytes (read
// with zeros for what did not come), its signature matches within 32 bytes,
// its (sender, session port) pair is new and the list has room. The found count; General 6 without a server list;
// General 2 when no memory (everything taken is freed).
ErrorCode XNETDiscover(XNetContext *context, int32_t firstPort, int32_t endPort, int32_t step, int32_t waitSeconds,
                       XNetProgressCallback progress, intptr_t user);
// Copies entry n (from 1) to *entry: n; General 6 without a list or output;
// General 3 for n outside 1..found.
ErrorCode XNETGetServerEntry(XNetContext *context, int32_t n, KSVServerEntry *entry);
// Takes a copy of *entry as the server to connect to; the status port becomes
// its port + 1. 0; General 4 for a null entry.
ErrorCode XNETSelectServer(XNetContext *context, const KSVServerEntry *entry);

// Connects the session to the selected server with a receive time-out, then
// the status channel to the same address at the status port. A session
// still connected is disconnected first. 0, or the session's error (nothing
// left open); the status channel's failures are ignored.
ErrorCode XNETConnect(XNetContext *context);
// Closes the status channel, then the session connection: the latter's result.
ErrorCode XNETDisconnect(XNetContext *context);
// 1 while the session connection is open, else 0.
int32_t XNETIsConnected(const XNetContext *context);

// Sends OPEN_SESSION_REQ and reads its 12-byte answer: the session id when
// the status is 0 or more, else the status; the three words go to `words`
// when given. An exchange failure gives its code; an answer shorter than 12
// bytes XNet 5.
ErrorCode XNETOpenSession(XNetContext *context, uint32_t version, uint16_t clientNumber, uint16_t secondNumber,
                          uint32_t clientType, const char *computerName, uint32_t *words);
// LOGIN, LOGOUT (two zero words) and CLOSE_SESSION_REQ (`word`): the answer
// word; an exchange failure gives its code, an answer shorter than 4 bytes
// XNet 5 (so does a stop value of the wait callback: no word came).
ErrorCode XNETLogin(XNetContext *context, const char *userName, const char *password);
ErrorCode XNETLogout(XNetContext *context);
ErrorCode XNETCloseSession(XNetContext *context, uint32_t word);

// One exchange on the session: sends `length` payload bytes as a packet of
// `packetType` (enciphered when the cipher is on) and receives the ANSWER
// into `answer` (`answerSize` bytes), deciphered; the frame that comes is
// taken as the answer whatever its packet type. Returns the answer's
// payload length. An answer longer than the area fills the area; the rest is
// read and dropped to keep the stream in step, and the result is XNet 6.
// General 2 when no memory for the packet (nothing sent); General 4 for
// bad arguments. These end the session connection: a header that did not
// fully come (the receive's result), a frame announcing more than
// XNET_MAX_ANSWER_PAYLOAD bytes (XNet 6, nothing of it read), a payload
// that did not fully come (the receive's code).
ErrorCode XNETSendRequest(XNetContext *context, const void *payload, int32_t length, void *answer, int32_t answerSize,
                          int32_t kind, uint16_t packetType, intptr_t user);
// XNETSendRequest with the packet framed in place by the caller: `frame`
// holds 14 bytes of room and then the `length` payload bytes (at most
// XNET_MAX_REQUEST_PAYLOAD). The header is written into the room and the
// payload enciphered in place when the cipher is on, so the frame's bytes
// are the caller's scratch. Results as XNETSendRequest.
ErrorCode XNETSendFramed(XNetContext *context, uint8_t *frame, int32_t length, void *answer, int32_t answerSize,
                         int32_t kind, uint16_t packetType, intptr_t user);
// Receives exactly `count` bytes on `connection`, calling the wait callback
// whenever the session's receive time-out has passed since the start or the
// last call, whatever came in between (phase 1), and once more when the
// bytes came after such a call (phase 2). A time-out in the middle resumes
// where it stopped. On the context's session connection the bytes that
// came ahead of an earlier read are taken first, and a receive asks the
// socket for as much as the context's read-ahead area holds, keeping what
// goes beyond `count` for the next read. The count; NL 5 after 10 empty
// receives 60 ms apart (a closed peer); a phase-1 result other than 0; the
// socket's error (NL 4 without a wait callback).
ErrorCode XNETRecvWait(XNetContext *context, NLConnection *connection, void *buffer, int32_t count, int32_t kind,
                       intptr_t user);

// The first IPv4 address of the local host name, first dotted number high;
// 0 when the name or its address cannot be had.
uint32_t XNETLocalIPv4();
// Writes "a.b.c.d", the high byte first, into `buffer` (at least 16 bytes):
// the text's length; General 4 for a null buffer.
ErrorCode XNETFormatIPv4(uint32_t address, char *buffer);
