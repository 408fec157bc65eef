// Stand-in for the platform's sockets, over POSIX.
//
// The calls have the shape the socket layer expects from its platform: a
// failing call returns -1 (no socket: PL_NO_SOCKET) and leaves the failure,
// as the platform's socket error number, for PLSocketLastError on the same
// thread. Socket addresses are the platform's 16-byte IPv4 form: family
// (16-bit, little-endian, 2), port (network order), address (network order),
// 8 zero bytes.
//
// What differs from plain POSIX, on purpose:
// - every send passes MSG_NOSIGNAL: a peer that went away gives an error,
//   never SIGPIPE;
// - a datagram receive passes MSG_TRUNC: a datagram longer than the buffer
//   fills the buffer and fails with PL_WSAEMSGSIZE instead of passing as a
//   short one;
// - "nothing arrived in time" is told apart from "nothing waiting": the
//   blocking mode of each socket is tracked, so a receive that runs into its
//   time-out on a blocking socket fails with PL_WSAETIMEDOUT and one that
//   finds nothing on a non-blocking socket with PL_WSAEWOULDBLOCK;
// - closing PL_NO_SOCKET does nothing; a socket of this stand-in is closed
//   with PLSocketClose only, which forgets what was tracked for it;
// - the interface list can be replaced (PLSocketSetInterfaces), so tests can
//   keep every probe on loopback.
#pragma once

#include <cstdint>

typedef int32_t PLSocket;
constexpr PLSocket PL_NO_SOCKET = -1;

constexpr int32_t PL_AF_INET = 2;
constexpr int32_t PL_SOCK_STREAM = 1;
constexpr int32_t PL_SOCK_DGRAM = 2;
constexpr int32_t PL_SOCKADDR_SIZE = 16;

// Interface flags, with the platform's values.
constexpr uint32_t PL_IFF_UP = 1;
constexpr uint32_t PL_IFF_BROADCAST = 2;
constexpr uint32_t PL_IFF_LOOPBACK = 4;

// The platform's socket error numbers that this stand-in reports. An errno
// without a counterpart is reported as PL_WSABASEERR + errno.
enum : int32_t {
  PL_WSABASEERR = 10000,
  PL_WSAEINTR = 10004,
  PL_WSAEBADF = 10009,
  PL_WSAEACCES = 10013,
  PL_WSAEFAULT = 10014,
  PL_WSAEINVAL = 10022,
  PL_WSAEMFILE = 10024,
  PL_WSAEWOULDBLOCK = 10035,
  PL_WSAEINPROGRESS = 10036,
  PL_WSAEALREADY = 10037,
  PL_WSAENOTSOCK = 10038,
  PL_WSAEDESTADDRREQ = 10039,
  PL_WSAEMSGSIZE = 10040,
  PL_WSAEPROTOTYPE = 10041,
  PL_WSAENOPROTOOPT = 10042,
  PL_WSAEPROTONOSUPPORT = 10043,
  PL_WSAEOPNOTSUPP = 10045,
  PL_WSAEAFNOSUPPORT = 10047,
  PL_WSAEADDRINUSE = 10048,
  PL_WSAEADDRNOTAVAIL = 10049,
  PL_WSAENETDOWN = 10050,
  PL_WSAENETUNREACH = 10051,
  PL_WSAENETRESET = 10052,
  PL_WSAECONNABORTED = 10053,
  PL_WSAECONNRESET = 10054,
  PL_WSAENOBUFS = 10055,
  PL_WSAEISCONN = 10056,
  PL_WSAENOTCONN = 10057,
  PL_WSAESHUTDOWN = 10058,
  PL_WSAETIMEDOUT = 10060,
  PL_WSAECONNREFUSED = 10061,
  PL_WSAEHOSTUNREACH = 10065,
  PL_WSAVERNOTSUPPORTED = 10092,
  PL_WSANOTINITIALISED = 10093,
};

// Starts the socket service for `version` (low byte major, high byte
// minor). Returns 0 and the version granted (the one asked, or 2.2 when a
// later one was asked), or PL_WSAVERNOTSUPPORTED for a major version 0. Each
// start is matched by one PLSocketCleanup.
int32_t PLSocketStartup(uint16_t version, uint16_t *granted);
// Ends one start: 0, or -1 (PL_WSANOTINITIALISED) without a start.
int32_t PLSocketCleanup();
// The socket error number of this thread's last failed call.
int32_t PLSocketLastError();

// A new IPv4 socket of `type` (PL_SOCK_STREAM or PL_SOCK_DGRAM), blocking.
PLSocket PLSocketOpen(int32_t type);
// Closes the socket: 0, or -1. PL_NO_SOCKET is left alone (0).
int32_t PLSocketClose(PLSocket s);
int32_t PLSocketSetNonBlocking(PLSocket s, bool on);
int32_t PLSocketSetReuseAddress(PLSocket s, bool on);
int32_t PLSocketSetBroadcast(PLSocket s, bool on);
// A receive waits at most `ms` milliseconds (0: without limit).
int32_t PLSocketSetRecvTimeout(PLSocket s, uint32_t ms);
// A send, and a connect, of a blocking socket waits at most `ms`
// milliseconds (0: without limit); a send then reports the bytes it took, or
// fails with PL_WSAETIMEDOUT when it took none, and a connect fails with
// PL_WSAETIMEDOUT.
int32_t PLSocketSetSendTimeout(PLSocket s, uint32_t ms);

int32_t PLSocketBind(PLSocket s, const uint8_t *address);
int32_t PLSocketListen(PLSocket s, int32_t backlog);
// Accepts one connection: the new socket (non-blocking when `s` is, as the
// platform hands its mode on) and, when `peer` is given, the peer's address.
PLSocket PLSocketAccept(PLSocket s, uint8_t *peer);
int32_t PLSocketConnect(PLSocket s, const uint8_t *address);
// The address the socket is bound to.
int32_t PLSocketName(PLSocket s, uint8_t *address);

// Sends once: the bytes taken (possibly fewer than `length`), or -1.
int32_t PLSocketSend(PLSocket s, const void *data, int32_t length);
int32_t PLSocketSendTo(PLSocket s, const void *data, int32_t length, const uint8_t *address);
// Receives once: the bytes received, 0 when a stream's peer closed, or -1.
// When `from` is given and the call reports a sender (datagrams), the
// sender's address is stored there; otherwise `from` is left unchanged.
int32_t PLSocketRecvFrom(PLSocket s, void *buffer, int32_t size, uint8_t *from);

// One socket to watch: `events` and, on return, `revents` are PL_POLL_* bits.
struct PLPollEntry {
  PLSocket socket;
  int16_t events;
  int16_t revents;
};
constexpr int16_t PL_POLL_READ = 1; // data, a connection to accept, the peer's close, or an error
constexpr int16_t PL_POLL_WRITE = 2;
constexpr int16_t PL_POLL_ERROR = 4; // reported only, never asked for
// Waits up to `ms` milliseconds (-1: without limit) for the entries: the
// count of entries with something to report, 0 on the time-out, or -1.
int32_t PLSocketPoll(PLPollEntry *entries, int32_t count, int32_t ms);

// One IPv4 interface.
struct PLInterface {
  uint32_t flags; // PL_IFF_*
  uint8_t address[PL_SOCKADDR_SIZE];
  uint8_t broadcast[PL_SOCKADDR_SIZE];
  uint8_t netmask[PL_SOCKADDR_SIZE];
};
// Up to `room` interfaces into `list`: their count, or -1.
int32_t PLSocketInterfaces(PLInterface *list, int32_t room);
// Test seam: from now the interface list is these `count` entries (copied);
// a negative count gives the system's list back.
void PLSocketSetInterfaces(const PLInterface *list, int32_t count);

// The host-order IPv4 address of a dotted text as the platform reads it
// (1 to 4 parts, each decimal, octal or hexadecimal); 0xFFFFFFFF when the
// text is not an address.
uint32_t PLSocketParseIPv4(const char *text);
