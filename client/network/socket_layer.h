// The socket layer: a thin layer over the platform's sockets for the XNet
// client, the XNet server side and the status channel.
//
// Four small records stand for sockets: an address, a client endpoint, a
// connection and a server endpoint. Every platform failure becomes an
// ErrorCode: minus the platform's socket error number, except a receive
// time-out (NL 4), a reset connection (NL 5) and an interrupted call (NL 1),
// which the layers above must tell apart. A null record gives General 33, a
// failed allocation General 2. The layer keeps no state of its own; each
// record is used by one thread at a time.
//
// Sockets: PL_NO_SOCKET (-1) stands for "no socket". Every close forgets the
// socket it closed, so nothing is closed twice.
#pragma once

#include <cstdint>

#include "platform/sockets.h"
#include "toolkit/foundation/errors.h"

struct PLThread;

// Kinds of endpoints, connections and servers.
constexpr int32_t NL_KIND_TCP = 0;
constexpr int32_t NL_KIND_RESERVED = 1; // accepted without effect; nothing makes one
constexpr int32_t NL_KIND_UDP = 2;

// The kind word of a UDP server's bound address.
constexpr int32_t NL_ADDRESS_UDP_SERVER = 2;

constexpr int32_t NL_LISTEN_BACKLOG = 1024;
constexpr int32_t NL_INTERFACE_ROOM = 8;
constexpr int32_t NL_HOST_TEXT_MAX = 255; // characters of the host part NLParseAddress reads
// A TCP connect from a blocking endpoint that has no answer in this time
// fails with NL 4, as the platform's own connect gives up after about as
// long: a server that drops the connection's first packets must not hold
// the caller for minutes.
constexpr uint32_t NL_CONNECT_TIMEOUT_MS = 21000;

// An address: a kind word (0 for an ordinary address), then one IPv4 socket
// address in the platform's 16-byte form. Copied whole between records.
struct NLAddress {
  int32_t kind;
  uint8_t socketAddress[PL_SOCKADDR_SIZE];
  uint8_t reserved[12];
};

// A client endpoint: what NLConnect makes its connections from.
struct NLEndpoint {
  int32_t kind;
  PLSocket socket;
  NLAddress address;
  int16_t blocking; // nonzero: sockets made from it stay blocking
};

// A connection. For UDP the peer's address is where sends go, and every
// receive stores the sender into it.
struct NLConnection {
  int32_t kind = NL_KIND_TCP;
  PLSocket socket = PL_NO_SOCKET;
  NLAddress peer = {};
};

// A server endpoint. A TCP accept overwrites the bound address with the
// peer it accepted last.
struct NLServer {
  int32_t kind;
  uint16_t port; // host order; the port bound when 0 was asked
  int32_t second;
  PLSocket socket;
  NLAddress bound;
  int16_t blocking;
};

struct NLInterfaceList {
  PLInterface entries[NL_INTERFACE_ROOM];
  int32_t count;
};

struct NLInterfaceInfo {
  int32_t kind; // 0
  NLAddress address;
  NLAddress netmask;
  NLAddress broadcast;
  uint32_t flags; // PL_IFF_BROADCAST: broadcast capable
};

// A started thread.
struct THThread {
  PLThread *handle;
  uint32_t id;
};
typedef uint32_t (*THThreadProc)(void *argument);

// Starts the socket service for `version` (low byte major, high byte minor):
// 0; the platform's refusal as minus its error number (through NLMapError);
// General 31 when the version granted is not the one asked (the service is
// then ended again).
ErrorCode NLStartup(uint16_t version);
// NLStartup for version 2.0.
ErrorCode NLInit();
// Ends one start: 0, or the platform's error.
ErrorCode NLTerm();
// A time-out (-10060) becomes NL 4, a reset (-10054) NL 5, an interrupt
// (-10004) NL 1; every other value is returned unchanged.
ErrorCode NLMapError(ErrorCode code);
// -1 becomes NLLastError(); any other value passes.
ErrorCode NLCheckResult(int32_t result);
// Minus this thread's last socket error, through NLMapError.
ErrorCode NLLastError();

// Opens a listening TCP (kind 0) or a datagram (kind 2) server on `port` of
// every local address, with SO_REUSEADDR. A TCP server listens with a backlog
// of 1024. Returns 0 and a record the caller frees with NLServerClose, or the
// error (*server null, nothing left open). Another kind gives NL 3.
ErrorCode NLServerOpen(NLServer **server, int32_t kind, uint16_t port, int32_t second, int16_t blocking);
// Closes the socket and frees the record: 0, or General 33 for null.
ErrorCode NLServerClose(NLServer *server);
// TCP: accepts one connection into *connection (its socket, kind and peer):
// 0 or the error. UDP: the connection takes the server's own socket (the
// server keeps owning it): 0. Kind 1: 0, nothing accepted. Another kind NL 3.
ErrorCode NLServerAccept(NLServer *server, NLConnection *connection);
// A new socket of `type` (PL_SOCK_STREAM or PL_SOCK_DGRAM), non-blocking
// unless the low 16 bits of `blocking` are nonzero: 0 and *socket, or the
// error (*socket PL_NO_SOCKET, nothing left open).
ErrorCode NLSocketCreate(PLSocket *socket, int32_t family, int32_t type, int32_t protocol, int32_t blocking);

// Sends once (UDP to the connection's peer): the bytes taken, or the error.
ErrorCode NLSend(NLConnection *connection, const void *data, int32_t length);
// Sends all `length` bytes, going on after interrupted calls: `length`, or
// the first error (or 0 when a send took nothing).
ErrorCode NLSendAll(NLConnection *connection, const void *data, int32_t length);
// Receives once: the bytes received, 0 when the peer closed, or the error
// (NL 4 when the receive time-out ran out). A datagram longer than `size`
// gives -10040. The sender's address, when the platform reports one, is
// stored as the connection's peer.
ErrorCode NLRecv(NLConnection *connection, void *buffer, int32_t size);
// Receives exactly *count bytes. All came: *count and the result are the
// count. A closed peer or an interrupted call: *count 0 and 0. Any other
// failure: *count 0 and the error (NL 4 time-out, NL 5 reset); bytes that
// came before it are lost for the caller.
ErrorCode NLRecvAll(NLConnection *connection, void *buffer, int32_t *count);
// Receives on the connection wait at most `ms` milliseconds (0: no limit).
ErrorCode NLSetRecvTimeout(NLConnection *connection, uint32_t ms);
// Sends on the connection wait at most `ms` milliseconds (0: no limit); one
// that took no byte in that time gives NL 4.
ErrorCode NLSetSendTimeout(NLConnection *connection, uint32_t ms);
// Waits at most `ms` milliseconds until a receive on the connection would
// not block (data, the peer's close or an error to report): 1 then, NL 4
// when the time ran out, or the platform's error. A connection without a
// socket gives 1 at once, so that the receive reports what is wrong. Null:
// General 33.
ErrorCode NLWaitReadable(NLConnection *connection, uint32_t ms);
// The same for a send: 1 once the connection takes bytes again (or has an
// error to report), NL 4 when the time ran out.
ErrorCode NLWaitWritable(NLConnection *connection, uint32_t ms);

// A TCP (kind 0) or UDP (kind 2) client endpoint, address 0 and port 0:
// 0 and a record the caller frees with NLClientClose, or General 2.
ErrorCode NLClientOpen(NLEndpoint **endpoint, int32_t kind, int16_t blocking);
// Frees the endpoint (its connections are closed with NLDisconnect): 0, or
// General 33 for null.
ErrorCode NLClientClose(NLEndpoint *endpoint);
// Makes *connection from the endpoint: TCP connects to `address`; UDP allows
// broadcasts and connects nothing (sends go to `address`). 0, or the error
// (the socket is closed again and the connection left untouched); a TCP
// connect without an answer in NL_CONNECT_TIMEOUT_MS gives NL 4. An
// endpoint kind other than 0 and 2 gives 0 and does nothing.
ErrorCode NLConnect(NLEndpoint *endpoint, const NLAddress *address, NLConnection *connection);
// Closes the connection's socket (and forgets it): 0 or the error.
ErrorCode NLDisconnect(NLEndpoint *endpoint, NLConnection *connection);

// Kind word 0 and the 16-byte socket address copied in; null: General 4.
ErrorCode NLCopyAddress(NLAddress *address, const uint8_t *socketAddress);
// The 16-byte socket address copied out; null: General 4.
ErrorCode NLGetSockAddr(uint8_t *socketAddress, const NLAddress *address);
// Reads "a.b.c.d:port" (the port after the last ':', 0 without one; the host
// part is at most 255 characters). Kinds 0 and 2 set the socket address and
// leave the kind word; kind 1 changes nothing; another kind NL 2. Null:
// General 33. A host text that is no address gives 255.255.255.255.
ErrorCode NLParseAddress(int32_t kind, const char *text, NLAddress *address);
// Writes "a.b.c.d", and ":port" when the port is not 0: the buffer, or null
// when either is null or the text with its terminating zero does not fit.
// An address whose kind word is not 0 gives the buffer unchanged.
char *NLFormatAddress(const NLAddress *address, char *buffer, int32_t size);
// Stores the port in network order; nothing for null.
void NLSetPort(NLAddress *address, uint16_t port);

// The list of up to 8 interfaces: their count, with a list the caller frees
// with NLFreeInterfaceList (count 0 when the platform gave none); General 2
// (*list null) when no memory.
ErrorCode NLGetInterfaceList(NLInterfaceList **list);
// Entry `index` (from 0): 0, or General 1 outside 0..count-1; null: General 33.
ErrorCode NLGetInterfaceInfo(const NLInterfaceList *list, int32_t index, NLInterfaceInfo *info);
// Frees a list from NLGetInterfaceList; nothing for null.
void NLFreeInterfaceList(NLInterfaceList *list);

// Looks for the first i in 0..count-1 at which a UDP socket binds base+i and
// a TCP socket base+i+1: 0 with both ports in network order, or NL 6 (both
// outputs -1). With `skip` set nothing is tried: 0 and both -1. Every trial
// socket is closed again.
ErrorCode NLFindFreePorts(int32_t skip, uint16_t base, int32_t count, int32_t *tcpPort, int32_t *udpPort);

// Starts routine(argument) on a new thread: 0 with *thread, or Thread 2 (bad
// parameters), Thread 1 (no resources), or minus another system error. The
// thread ends on its own (a server thread is asked to stop by its service);
// the starter waits for it with THJoinThread.
ErrorCode THStartThread(THThread *thread, THThreadProc routine, void *argument);
// Waits for the thread to end and forgets it: the routine's result; General
// 33 when no thread was started.
ErrorCode THJoinThread(THThread *thread);
// Ends a server thread whose service has asked it to stop: waits until it has
// left its routine and forgets it, whatever the routine returned (the exit
// code is 0). A thread is never cut off from outside: on this platform that
// would leave the locks it holds taken and its memory behind, so the thread
// must be one that watches its service's stop flag. 0; General 33 when no
// thread was started.
ErrorCode THKillThread(THThread *thread);
