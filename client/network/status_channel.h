// The status channel: a second TCP connection beside the session, on which a
// waiting client asks how far the server has got with its session, and the
// server answers from its session slots without involving the busy
// dispatcher.
//
// Both directions carry fixed 512-byte blocks, XNetStatusBlock below.
//
// The server is one service thread that serves up to 256 clients, each in a
// place of its own (0..255), and tells its event callback of each request,
// error, new client and closed client. A client beyond the 256th is refused:
// its connection is closed, the refusal reported as an error event, and the
// service goes on for the others.
//
// Service states, and what moves between them:
//   closed --NLMultiServerOpen--> open --NLMultiServerStart--> serving
//   serving --NLMultiServerStop--> open --NLMultiServerClose--> closed
// While serving, only the service thread touches the client places; the
// instance's lock guards the pending-stop count alone.
#pragma once

#include <cstdint>

#include "client/network/socket_layer.h"
#include "toolkit/foundation/errors.h"

struct PLCriticalSection;

constexpr int32_t NL_MULTI_PACKET_SIZE = 512;
constexpr int32_t NL_MULTI_MAX_CLIENTS = 256;
constexpr uint32_t NL_MULTI_POLL_MS = 1000;       // how soon the service notices a stop
constexpr uint32_t NL_MULTI_SERVER_RECV_MS = 500; // the time a client has to send the whole of a block
constexpr uint32_t NL_MULTI_CLIENT_RECV_MS = 1000;

// Events of the service's callback (event, server, a, b).
enum : int32_t {
  NL_MULTI_EVENT_REQUEST = 1, // a = the 512 bytes received, b = the 512-byte answer to fill
  NL_MULTI_EVENT_ERROR = 2,   // a = the error code, b = 1 when waiting for the sockets failed
  NL_MULTI_EVENT_ADDED = 3,   // a = the new client's place
  NL_MULTI_EVENT_CLOSED = 4,  // a = the place of the client that went
};

// XNetStatusBlock, what both directions of the status channel carry: 512
// bytes of big-endian words.
//   query:  session id at 0; the other 508 bytes zero;
//   answer: status at 0 (0 when a session with that id is in use, General 1
//           when none is), the session's two progress words at 4 and 8 (0
//           when not found); the other 500 bytes zero.
// The codec at the end of this file reads and writes its bytes.
struct XNetStatusBlock {
  uint8_t bytes[NL_MULTI_PACKET_SIZE];
};
static_assert(sizeof(XNetStatusBlock) == NL_MULTI_PACKET_SIZE);

struct NLMultiServer;
// A negative result to a request sends no answer.
typedef int32_t (*NLMultiEventProc)(int32_t event, NLMultiServer *server, intptr_t a, intptr_t b);

struct NLMultiServer {
  int32_t pendingStops;
  PLCriticalSection *lock;
  uint16_t port;
  int32_t value; // given at open; nothing reads it
  NLServer *listener;
  NLMultiEventProc callback;
  THThread thread;
};

struct NLMultiClient {
  NLEndpoint *endpoint;
  NLAddress server;
  NLConnection connection;
  // Answer bytes still due on the connection: the rest of answers that a
  // time-out cut short, read and dropped before the next answer is taken,
  // so that the stream stays in step with the queries.
  int32_t owed;
  // How long one query waits for its answer in all; 0 means
  // NL_MULTI_CLIENT_RECV_MS. Tests shorten it.
  uint32_t recvMs;
};
// Queries go unsent while this many answer bytes are still due: a server
// that far behind gets time to catch up, and the queries never fill the
// connection's buffers.
constexpr int32_t NL_MULTI_MAX_OWED = 2 * NL_MULTI_PACKET_SIZE;

// Every operation below given a null instance uses the process-wide default one.

// Starts the socket service, clears the pending stops, makes the lock: 0, the
// socket service's error, or General 2.
ErrorCode NLMultiServerInit(NLMultiServer *server);
// Frees the lock and ends the socket service: the latter's result; General
// 12 (nothing done) while serving.
ErrorCode NLMultiServerTerm(NLMultiServer *server);
// Opens the blocking listening socket on `port` (0: any free one, then in
// server->port): 0 or the error.
ErrorCode NLMultiServerOpen(NLMultiServer *server, uint16_t port, int32_t value);
// Closes the listening socket: 0 or the error; General 33 when not open,
// General 12 (nothing done) while serving.
ErrorCode NLMultiServerClose(NLMultiServer *server);
// Keeps the callback (null: every request is answered with 512 '-') and
// starts the service thread (NLMultiServerThread): 0, General 33 when not open, General 12 when
// already serving, or the thread start's error.
ErrorCode NLMultiServerStart(NLMultiServer *server, NLMultiEventProc callback);
// Asks the service thread to stop and waits until it has (it notices within
// one second): 0, or General 33 when it is not serving. Every client's
// connection is closed.
ErrorCode NLMultiServerStop(NLMultiServer *server);
// Receives one 512-byte block: 512, 0 when the peer closed, or the error.
ErrorCode NLMultiRecvPacket(NLConnection *connection, uint8_t *buffer);
// Answers one request: the callback fills the answer (without a callback it
// is 512 '-'), which is sent unless the callback's result is negative.
// Returns 512 when sent, 0 when the callback declined, or the send's error.
ErrorCode NLMultiAnswer(NLMultiServer *server, NLConnection *connection, const uint8_t *request);

// Start and end the socket service for a status client: 0 or its error.
ErrorCode NLMultiClientInit(NLMultiClient *client);
ErrorCode NLMultiClientTerm(NLMultiClient *client);
// Opens the client's blocking TCP endpoint: 0 or General 2.
ErrorCode NLMultiClientOpen(NLMultiClient *client);
// Frees the endpoint: 0, or General 33 when none is open.
ErrorCode NLMultiClientRelease(NLMultiClient *client);
// Connects to the status service at `address` and keeps the address; receives
// then wait at most a second, and no answer bytes are due: 0 or the error.
ErrorCode NLMultiClientConnect(NLMultiClient *client, const NLAddress *address);
// Closes the connection (no answer bytes are due any more): 0 or the error.
ErrorCode NLMultiClientDisconnect(NLMultiClient *client);
// Sends exactly 512 bytes: 512 or the send's error; any other size General 3
// and nothing is sent.
ErrorCode NLMultiClientSend(NLMultiClient *client, const uint8_t *data, int32_t size);
// Receives exactly 512 bytes: 512, 0 when the peer closed, or the error; any
// other size General 3.
ErrorCode NLMultiClientRecv(NLMultiClient *client, uint8_t *data, int32_t size);

// The process-wide default status client, which a null client means.
NLMultiClient *NLMultiClientDefault();

// Asks the default status client's server about session `sessionId`. First
// the rest of earlier answers that came short is read and dropped, then this
// query's answer is read, all within the client's receive time (the bytes
// that did not come in time stay due for the next query). Returns the status
// from the answer (0 or more: *second gets the word at 8 and *first the word
// at 4; negative: the outputs are left alone), the send or receive error, NL
// 4 when the answer did not come in time (with NL_MULTI_MAX_OWED bytes due
// no query is sent, only the due bytes are read), or NL 5 when the server
// closed before answering.
ErrorCode XNETQuerySessionState(int32_t sessionId, int32_t *second, int32_t *first);

// The status block codec. The Put routines fill all 512 bytes of `block`;
// the Get routines read a block of `size` bytes from outside: 0, or General
// 3 when `size` is not 512 (outputs untouched); null: General 33.
ErrorCode XNETStatusPutQuery(uint8_t *block, int32_t sessionId);
ErrorCode XNETStatusGetQuery(const uint8_t *block, int32_t size, int32_t *sessionId);
ErrorCode XNETStatusPutAnswer(uint8_t *block, int32_t status, int32_t first, int32_t second);
ErrorCode XNETStatusGetAnswer(const uint8_t *block, int32_t size, int32_t *status, int32_t *first, int32_t *second);
