// The XNet context: the one record that both halves of XNet work on. The
// client keeps its endpoint, session connection, server list, selected server
// and wait callback here; the server side keeps its endpoints, session slots,
// threads, status service and callback. The cipher, the text fields, the log
// callback and the lock are shared by both.
//
// Every XNet operation takes a context pointer and uses the one process-wide
// default instance when given null; the client library always passes null.
// A program that runs a server in the same process as a client gives the
// server a context of its own, so the two never share state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/network/socket_layer.h"
#include "client/network/status_channel.h"
#include "client/network/tea.h"
#include "toolkit/foundation/errors.h"

struct PLCriticalSection;
struct XNetContext;
struct XNetSessionSlot;

constexpr int32_t XNET_TEXT_FIELD_SIZE = 32;   // probe text, reply signature, description
constexpr int32_t XNET_AHEAD_SIZE = 14 + 8192; // a frame header and the largest request payload

// Bytes of a session's stream received ahead of the reads that take them:
// a receive asks the socket for as much as the area holds, so that a
// frame's header and payload come in one call. bytes[start] to bytes[end]
// are the stream's next ones; 0 <= start <= end <= XNET_AHEAD_SIZE, and
// both are 0 once everything is taken. Each side keeps one per connection
// and empties it (XNETAheadClear) whenever the connection opens or closes.
struct XNetAhead {
  int32_t start;
  int32_t end;
  uint8_t bytes[XNET_AHEAD_SIZE];
};

// A server-list entry. It crosses the library's interface, so its 98 bytes
// are fixed; integers are in host order.
#pragma pack(push, 1)
struct KSVServerEntry {
  uint8_t replyWord32[4]; // the discovery reply's bytes 32..35, as they came
  uint32_t ownerWord;     // not written by discovery (the plug-in sets it)
  uint32_t address;       // IPv4 of the reply's sender, first dotted number high
  uint32_t port;          // the TCP session port
  uint8_t replyWord48[4]; // the reply's bytes 48..51, as they came
  uint8_t replyWord52[4]; // the reply's bytes 52..55, as they came
  uint8_t reserved[8];    // not written by discovery
  char hostName[32];      // at most 31 characters and a NUL
  char description[32];   // at most 31 characters and a NUL
  uint16_t value;         // the reply's 16-bit value
};
#pragma pack(pop)
static_assert(sizeof(KSVServerEntry) == 98);
static_assert(offsetof(KSVServerEntry, ownerWord) == 4);
static_assert(offsetof(KSVServerEntry, address) == 8);
static_assert(offsetof(KSVServerEntry, port) == 12);
static_assert(offsetof(KSVServerEntry, replyWord48) == 16);
static_assert(offsetof(KSVServerEntry, replyWord52) == 20);
static_assert(offsetof(KSVServerEntry, reserved) == 24);
static_assert(offsetof(KSVServerEntry, hostName) == 32);
static_assert(offsetof(KSVServerEntry, description) == 64);
static_assert(offsetof(KSVServerEntry, value) == 96);

// One entry of the server side's client table. A free entry has handle 0.
struct XNetClientEntry {
  uint16_t key;
  uint16_t kind;
  int32_t handle; // 1-based index; 0 while the entry is free
  uint32_t stamp; // ticks
  uint32_t owner;
  uint32_t flags; // the marker word: XNET_CLIENT_MARKED once marked, else 0
  char name[32];
  uint32_t period;
  int32_t useCount;
};

// What the client table tells its notify callback about an entry.
enum : int32_t {
  XNET_CLIENT_NEW = 1,
  XNET_CLIENT_EXISTING = 2,
  XNET_CLIENT_REMOVED = 4,
  XNET_CLIENT_CHECK_FAILED = 7,
};
// (context, event, the entry as it is at the event); runs under the
// context's lock, on the thread that changed the table.
typedef void (*XNetClientNotify)(XNetContext *context, int32_t event, const XNetClientEntry *entry);

// The server side's client table: a fixed number of entries made by
// XNETClientInit (see xnet_client_table.h for its operations).
struct XNetClientTable {
  uint16_t count; // entries in use
  uint16_t capacity;
  XNetClientEntry *entries;
  uint32_t defaultPeriod;  // the period of an entry added without one
  XNetClientNotify notify; // may be null
};

// What the log callback receives.
struct XNetLogRecord {
  uint32_t debugLevel;
  char role[32]; // "Server", or "Client" for a packet
  char hostName[1024];
  uint32_t messageLevel;
  uint32_t reserved;
  char peer[128];     // the peer's IPv4 text
  uint32_t sessionId; // 0xFFFFFFFF when none
  char kind[32];      // "Generico", or the packet type's name
  uint32_t code;      // 0xFFFFFFFF when none
  char message[256];
};

// (context, kind, phase, start ticks of the exchange, user word). Phase 1: 0
// keeps waiting, a negative value gives up with that code, a positive one
// stops and is handed back to the caller. Phase 2: the result is not used.
typedef int32_t (*XNetWaitCallback)(XNetContext *context, int32_t kind, int32_t phase, uint32_t startTicks,
                                    intptr_t user);
// Receives the server side's log records; the record lives only during the call.
typedef void (*XNetLogCallback)(XNetContext *context, const XNetLogRecord *record);
// A server callback: (code, context, data, user data) -> result. Callbacks run
// on the dispatcher's thread.
typedef int32_t (*XNetServerCallback)(int32_t code, XNetContext *context, void *data, intptr_t userData);

struct XNetContext {
  // Endpoints: the server side's TCP and UDP servers, the client's endpoint
  // and its session connection.
  NLServer *tcpServer;
  NLServer *udpServer;
  NLEndpoint *endpoint;
  NLConnection session;

  // The session cipher, both directions, both sides.
  int32_t cipherOn;
  TEAKey key;

  // The server side's client table.
  XNetClientTable clientTable;

  // The client's server list and the server it connects to.
  KSVServerEntry selected;
  KSVServerEntry *servers;
  int32_t serverCount;
  int32_t serverCapacity;

  // Ports, host order.
  uint16_t serverUdpPort;    // server side: discovery on P
  uint16_t serverTcpPort;    // server side: sessions on P + 1
  uint16_t serverStatusPort; // server side: status service on P + 2
  uint16_t clientBasePort;   // client: the P it probes from
  uint16_t clientStatusPort; // client: P + 2 at open, then the selected port + 1

  // NUL-padded; the client sends the probe and keeps replies that carry the
  // signature, the server answers the probe with the signature and the
  // description.
  char probeText[XNET_TEXT_FIELD_SIZE];
  char replySignature[XNET_TEXT_FIELD_SIZE];
  char description[XNET_TEXT_FIELD_SIZE];

  XNetWaitCallback waitCallback;
  XNetLogCallback logCallback;
  int32_t debugLevel;

  // Given to a server at open: the 16-bit value of its discovery replies,
  // and a second value nothing reads.
  int32_t replyValue;
  int32_t secondValue;

  // The lock guards the active count, the stop flag, the abort
  // acknowledgement and the slot list.
  PLCriticalSection *lock;
  int32_t stopFlag;
  int32_t activeCount;
  int32_t abortAck;

  // Server side: the session callback, its threads, the status service and
  // the slot list with its counters.
  XNetServerCallback callback;
  THThread acceptThread;
  THThread udpThread;
  NLMultiServer status;
  XNetSessionSlot *slots;
  int32_t slotsAllocated;
  int32_t slotsInUse;
  void *owner; // the embedding program's own word; XNet never reads it

  // The session's receive time-out in milliseconds; XNET_SESSION_RECV_MS
  // from XNETClientInit. Tests shorten it so the wait callback comes soon.
  uint32_t sessionRecvMs;
  // The pause between two empty receives from a peer that closed;
  // XNET_EMPTY_RECV_SLEEP_MS from XNETClientInit. Tests shorten it.
  uint32_t emptyRecvSleepMs;
  // Which steps of the client's status channel set-up succeeded, so that its
  // tear-down undoes exactly those.
  int32_t statusSteps;
  // The receive time-out the session socket carries since XNETConnect (the
  // socket blocking); 0 when it has none or it is not known. While it equals
  // sessionRecvMs a receive can block in the socket itself instead of
  // waiting for it to become readable first.
  uint32_t sessionSocketMs;
  // What the session's stream gave ahead of the client's reads.
  XNetAhead ahead;
};

// The process-wide default context: what every operation uses when given null.
XNetContext *XNETDefaultContext();
// `context`, or the default context when it is null.
XNetContext *XNETContextOrDefault(XNetContext *context);
// Sets the session key of both sides from the first 16 bytes of `text`
// (`length` bytes, or up to the NUL for -2) and turns the cipher on: 0. A
// null text or length 0 turns the cipher off: 0. Any other length below 1:
// General 4.
ErrorCode XNETSetKey(XNetContext *context, const char *text, int32_t length);
// Copies `text` into a field of `room` bytes: at most room - 1 characters,
// the rest NUL; a null text leaves the field empty. The characters copied;
// General 4 for a null field or a room below 1.
ErrorCode XNETCopyText(char *field, int32_t room, const char *text);
// Empties the read-ahead: nothing is kept.
void XNETAheadClear(XNetAhead *ahead);
// Hands over up to `count` bytes of what the stream gave ahead into `at`:
// how many (0 when nothing is kept). The rest stays for the next read.
int32_t XNETAheadTake(XNetAhead *ahead, uint8_t *at, int32_t count);
// One receive on `connection` for `count` bytes at `at`, made while nothing
// is kept ahead: a read shorter than the area asks the socket for the whole
// area and keeps what comes beyond `count` for the next read. The
// receive's result, counting only the bytes handed over (at most `count`).
ErrorCode XNETAheadRecv(XNetAhead *ahead, NLConnection *connection, uint8_t *at, int32_t count);

// Keeps the probe text and the reply signature, each cut to 31 characters
// and NUL-padded, so that both sides hold the very bytes that travel. 0;
// General 26 for a text longer than 32 characters and General 4 for a null
// text (nothing changed in either case).
ErrorCode XNETSetDiscoveryTexts(XNetContext *context, const char *probe, const char *signature);
