// Stand-in sockets over POSIX, in the platform's shape: -1 and a per-thread socket error number on failure.

#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/byte_io.h"

// What the stand-in knows of each socket, by descriptor: whether it is a
// datagram socket (receives pass MSG_TRUNC) and whether it is non-blocking
// (EAGAIN then means "nothing waiting" rather than "timed out"). Descriptors
// past the table are asked of the system instead.
static constexpr int kKnownSockets = 4096;
static constexpr uint8_t kKnown = 1;
// The socket is a datagram socket.
static constexpr uint8_t kDatagram = 2;
// The socket is non-blocking.
static constexpr uint8_t kNonBlocking = 4;
// Static storage starts all zero, so every descriptor begins unknown.
static std::atomic<uint8_t> gSocketFlags[kKnownSockets];

// Per thread, so each thread reads the error of its own last failing call.
static thread_local int32_t tLastError = 0;
// Startups not yet cleaned up; never below 0.
static std::atomic<int32_t> gStarts{0};

static std::mutex gInterfaceLock;
// When set, PLSocketInterfaces answers gInterfaces instead of the system's list, even when that
// list is empty.
static bool gInterfacesReplaced = false;
static PLInterface *gInterfaces = nullptr;
static int32_t gInterfaceCount = 0;

static uint8_t SocketFlags(PLSocket s) {
  if (s >= 0 && s < kKnownSockets) {
    uint8_t flags = gSocketFlags[s].load(std::memory_order_relaxed);
    if (flags & kKnown) return flags;
  }
  // Flags asked of the system are returned but not cached, so an unknown descriptor is asked again
  // at each call.
  uint8_t flags = kKnown;
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM) flags |= kDatagram;
  int fileFlags = fcntl(s, F_GETFL);
  if (fileFlags != -1 && (fileFlags & O_NONBLOCK)) flags |= kNonBlocking;
  return flags;
}

static void SetSocketFlags(PLSocket s, uint8_t flags) {
  if (s >= 0 && s < kKnownSockets) gSocketFlags[s].store(flags, std::memory_order_relaxed);
}

static int32_t ErrnoToSocketError(int error) {
  switch (error) {
  case EINTR: return PL_WSAEINTR;
  case EBADF: return PL_WSAENOTSOCK;
  case EACCES:
  case EPERM: return PL_WSAEACCES;
  case EFAULT: return PL_WSAEFAULT;
  case EINVAL: return PL_WSAEINVAL;
  case EMFILE:
  case ENFILE: return PL_WSAEMFILE;
  case EINPROGRESS: return PL_WSAEWOULDBLOCK; // a non-blocking connect under way
  case EALREADY: return PL_WSAEALREADY;
  case ENOTSOCK: return PL_WSAENOTSOCK;
  case EDESTADDRREQ: return PL_WSAEDESTADDRREQ;
  case EMSGSIZE: return PL_WSAEMSGSIZE;
  case EPROTOTYPE: return PL_WSAEPROTOTYPE;
  case ENOPROTOOPT: return PL_WSAENOPROTOOPT;
  case EPROTONOSUPPORT: return PL_WSAEPROTONOSUPPORT;
  case EOPNOTSUPP: return PL_WSAEOPNOTSUPP;
  case EAFNOSUPPORT: return PL_WSAEAFNOSUPPORT;
  case EADDRINUSE: return PL_WSAEADDRINUSE;
  case EADDRNOTAVAIL: return PL_WSAEADDRNOTAVAIL;
  case ENETDOWN: return PL_WSAENETDOWN;
  case ENETUNREACH: return PL_WSAENETUNREACH;
  case ENETRESET: return PL_WSAENETRESET;
  case ECONNABORTED: return PL_WSAECONNABORTED;
  // A send to a peer that has gone: the platform reports the connection as
  // reset, so the layers above see one code for "the peer is gone".
  case EPIPE:
  case ECONNRESET: return PL_WSAECONNRESET;
  case ENOBUFS:
  case ENOMEM: return PL_WSAENOBUFS;
  case EISCONN: return PL_WSAEISCONN;
  case ENOTCONN: return PL_WSAENOTCONN;
  case ESHUTDOWN: return PL_WSAESHUTDOWN;
  case ETIMEDOUT: return PL_WSAETIMEDOUT;
  case ECONNREFUSED: return PL_WSAECONNREFUSED;
  case EHOSTUNREACH: return PL_WSAEHOSTUNREACH;
  // Any other errno comes back offset by PL_WSABASEERR, so the caller still sees a distinct code.
  default: return PL_WSABASEERR + error;
  }
}

// Keeps errno as this thread's socket error; EAGAIN is read against the
// socket's blocking mode. Returns -1 for the caller to hand on.
static int32_t Fail(PLSocket s) {
  int error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK)
    tLastError = (SocketFlags(s) & kNonBlocking) ? PL_WSAEWOULDBLOCK : PL_WSAETIMEDOUT;
  else
    tLastError = ErrnoToSocketError(error);
  return -1;
}

static int32_t FailWith(int32_t error) {
  tLastError = error;
  return -1;
}

// The platform address is 2 bytes of family in little-endian order, 2 bytes of port and 4 of IPv4
// address; port and address are copied as they are, so both stay in network order.
static sockaddr_in ToSockaddr(const uint8_t *address) {
  sockaddr_in in;
  std::memset(&in, 0, sizeof in);
  // A family other than PL_AF_INET is handed to the system as AF_UNSPEC.
  in.sin_family = static_cast<sa_family_t>(BIOGetLE16(address) == PL_AF_INET ? AF_INET : AF_UNSPEC);
  std::memcpy(&in.sin_port, address + 2, 2);
  std::memcpy(&in.sin_addr, address + 4, 4);
  return in;
}

static void FromSockaddr(const sockaddr_in &in, uint8_t *address) {
  // Zeroing the whole record first leaves every byte after the address at 0.
  std::memset(address, 0, PL_SOCKADDR_SIZE);
  BIOPutLE16(address, PL_AF_INET);
  std::memcpy(address + 2, &in.sin_port, 2);
  std::memcpy(address + 4, &in.sin_addr, 4);
}

int32_t PLSocketStartup(uint16_t version, uint16_t *granted) {
  // The low byte is the major version and the high byte the minor: 0x0101 asks 1.1.
  uint8_t major = uint8_t(version);
  uint8_t minor = uint8_t(version >> 8);
  if (major == 0) return PL_WSAVERNOTSUPPORTED;
  // Versions above 2.2 are granted as 2.2: 0x0303 (3.3) gives 0x0202, while 1.5 is granted as
  // asked.
  if (major > 2 || (major == 2 && minor > 2)) version = 0x0202;
  if (granted != nullptr) *granted = version;
  gStarts.fetch_add(1);
  return 0;
}

int32_t PLSocketCleanup() {
  int32_t starts = gStarts.load();
  // compare_exchange_weak reloads starts when another thread changed it, so the loop takes one
  // away only while it is above 0.
  while (starts > 0 && !gStarts.compare_exchange_weak(starts, starts - 1)) {
  }
  // A cleanup with no startup left fails and leaves the count at 0.
  return starts > 0 ? 0 : FailWith(PL_WSANOTINITIALISED);
}

int32_t PLSocketLastError() { return tLastError; }

PLSocket PLSocketOpen(int32_t type) {
  // Any type but stream or datagram fails before a socket is made.
  int systemType = type == PL_SOCK_STREAM ? SOCK_STREAM : type == PL_SOCK_DGRAM ? SOCK_DGRAM : -1;
  if (systemType == -1) return FailWith(PL_WSAEPROTOTYPE);
  int s = socket(AF_INET, systemType | SOCK_CLOEXEC, 0);
  if (s == -1) return Fail(PL_NO_SOCKET);
  // Recorded now so later calls need not ask the system; a new socket is blocking.
  SetSocketFlags(s, uint8_t(kKnown | (type == PL_SOCK_DGRAM ? kDatagram : 0)));
  return s;
}

int32_t PLSocketClose(PLSocket s) {
  if (s == PL_NO_SOCKET) return 0;
  // Cleared before closing, so a descriptor number the system hands out again starts unknown.
  SetSocketFlags(s, 0);
  if (close(s) == -1) return Fail(s);
  return 0;
}

int32_t PLSocketSetNonBlocking(PLSocket s, bool on) {
  // The other file flags are read first and kept, so only O_NONBLOCK changes.
  int flags = fcntl(s, F_GETFL);
  if (flags == -1) return Fail(s);
  if (fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == -1) return Fail(s);
  // The cached flags are updated only after the system accepted the change, keeping the datagram
  // bit.
  uint8_t known = SocketFlags(s);
  SetSocketFlags(s, uint8_t(on ? known | kNonBlocking : known & ~kNonBlocking));
  return 0;
}

static int32_t SetIntOption(PLSocket s, int option, bool on) {
  int value = on ? 1 : 0;
  if (setsockopt(s, SOL_SOCKET, option, &value, sizeof value) == -1) return Fail(s);
  return 0;
}

int32_t PLSocketSetReuseAddress(PLSocket s, bool on) { return SetIntOption(s, SO_REUSEADDR, on); }

int32_t PLSocketSetBroadcast(PLSocket s, bool on) { return SetIntOption(s, SO_BROADCAST, on); }

static int32_t SetTimeOption(PLSocket s, int option, uint32_t ms) {
  timeval limit;
  limit.tv_sec = static_cast<time_t>(ms / 1000);
  // 1500 ms becomes 1 second and 500000 microseconds; 0 ms leaves the socket without a time limit.
  limit.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  if (setsockopt(s, SOL_SOCKET, option, &limit, sizeof limit) == -1) return Fail(s);
  return 0;
}

int32_t PLSocketSetRecvTimeout(PLSocket s, uint32_t ms) { return SetTimeOption(s, SO_RCVTIMEO, ms); }

int32_t PLSocketSetSendTimeout(PLSocket s, uint32_t ms) { return SetTimeOption(s, SO_SNDTIMEO, ms); }

int32_t PLSocketBind(PLSocket s, const uint8_t *address) {
  sockaddr_in in = ToSockaddr(address);
  if (bind(s, reinterpret_cast<const sockaddr *>(&in), sizeof in) == -1) return Fail(s);
  return 0;
}

int32_t PLSocketListen(PLSocket s, int32_t backlog) {
  if (listen(s, backlog) == -1) return Fail(s);
  return 0;
}

PLSocket PLSocketAccept(PLSocket s, uint8_t *peer) {
  sockaddr_in in;
  std::memset(&in, 0, sizeof in);
  socklen_t length = sizeof in;
  uint8_t listenerFlags = SocketFlags(s);
  // The accepted socket gets the listener's blocking mode, and the cache below records the same.
  int mode = SOCK_CLOEXEC | ((listenerFlags & kNonBlocking) ? SOCK_NONBLOCK : 0);
  int accepted = accept4(s, reinterpret_cast<sockaddr *>(&in), &length, mode);
  if (accepted == -1) return Fail(s);
  // Without kDatagram, as the accepted socket is a stream.
  SetSocketFlags(accepted, uint8_t(kKnown | (listenerFlags & kNonBlocking)));
  if (peer != nullptr) FromSockaddr(in, peer);
  return accepted;
}

int32_t PLSocketConnect(PLSocket s, const uint8_t *address) {
  sockaddr_in in = ToSockaddr(address);
  if (connect(s, reinterpret_cast<const sockaddr *>(&in), sizeof in) == -1) {
    // A blocking connect that ran into the socket's send time-out is left
    // under way by the system; to the caller it has timed out.
    if (errno == EINPROGRESS && !(SocketFlags(s) & kNonBlocking)) return FailWith(PL_WSAETIMEDOUT);
    return Fail(s);
  }
  return 0;
}

int32_t PLSocketName(PLSocket s, uint8_t *address) {
  sockaddr_in in;
  std::memset(&in, 0, sizeof in);
  socklen_t length = sizeof in;
  if (getsockname(s, reinterpret_cast<sockaddr *>(&in), &length) == -1) return Fail(s);
  FromSockaddr(in, address);
  return 0;
}

int32_t PLSocketSend(PLSocket s, const void *data, int32_t length) {
  if (length < 0) return FailWith(PL_WSAEINVAL);
  // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE failure instead of a SIGPIPE signal.
  ssize_t sent = send(s, data, size_t(length), MSG_NOSIGNAL);
  if (sent == -1) return Fail(s);
  return int32_t(sent);
}

int32_t PLSocketSendTo(PLSocket s, const void *data, int32_t length, const uint8_t *address) {
  if (length < 0) return FailWith(PL_WSAEINVAL);
  sockaddr_in in = ToSockaddr(address);
  ssize_t sent = sendto(s, data, size_t(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&in), sizeof in);
  if (sent == -1) return Fail(s);
  return int32_t(sent);
}

int32_t PLSocketRecvFrom(PLSocket s, void *buffer, int32_t size, uint8_t *from) {
  if (size < 0) return FailWith(PL_WSAEINVAL);
  // MSG_TRUNC on a stream socket would throw bytes away; on a datagram
  // socket it makes the call report the datagram's whole length.
  bool datagram = (SocketFlags(s) & kDatagram) != 0;
  sockaddr_in in;
  std::memset(&in, 0, sizeof in);
  socklen_t length = sizeof in;
  ssize_t received =
      recvfrom(s, buffer, size_t(size), datagram ? MSG_TRUNC : 0, reinterpret_cast<sockaddr *>(&in), &length);
  if (received == -1) return Fail(s);
  // The sender is written only when the system gave a full IPv4 address; otherwise *from keeps
  // what it held.
  if (from != nullptr && length >= sizeof in && in.sin_family == AF_INET) FromSockaddr(in, from);
  // With MSG_TRUNC a datagram longer than the buffer reports its whole length: a 100-byte datagram
  // into 64 bytes fills the buffer with its first 64 and fails with PL_WSAEMSGSIZE.
  if (received > size) return FailWith(PL_WSAEMSGSIZE);
  return int32_t(received);
}

int32_t PLSocketPoll(PLPollEntry *entries, int32_t count, int32_t ms) {
  if (count < 0 || (count > 0 && entries == nullptr)) return FailWith(PL_WSAEINVAL);
  // Up to 64 entries use the stack; more are allocated and freed before returning.
  constexpr int32_t kOnStack = 64;
  pollfd onStack[kOnStack];
  pollfd *fds = onStack;
  if (count > kOnStack) {
    fds = static_cast<pollfd *>(std::calloc(size_t(count), sizeof(pollfd)));
    if (fds == nullptr) return FailWith(PL_WSAENOBUFS);
  }
  for (int32_t i = 0; i < count; ++i) {
    fds[i].fd = entries[i].socket;
    fds[i].events =
        short(((entries[i].events & PL_POLL_READ) ? POLLIN : 0) | ((entries[i].events & PL_POLL_WRITE) ? POLLOUT : 0));
    fds[i].revents = 0;
  }
  int ready = poll(fds, nfds_t(count), ms);
  // poll's count of sockets with any event, 0 when the time ran out, or -1 through Fail.
  int32_t result = ready;
  if (ready == -1) {
    result = Fail(PL_NO_SOCKET);
  } else {
    for (int32_t i = 0; i < count; ++i) {
      short got = fds[i].revents;
      int16_t bits = 0;
      // A close or an error makes a socket readable: the receive reports it.
      if (got & (POLLIN | POLLHUP | POLLERR)) bits |= entries[i].events & PL_POLL_READ;
      // A bit the caller did not ask for is never reported, except the error bit, which POLLERR
      // and POLLNVAL always set.
      if (got & POLLOUT) bits |= entries[i].events & PL_POLL_WRITE;
      if (got & (POLLERR | POLLNVAL)) bits |= PL_POLL_ERROR;
      entries[i].revents = bits;
    }
  }
  if (fds != onStack) std::free(fds);
  return result;
}

static int32_t SystemInterfaces(PLInterface *list, int32_t room) {
  ifaddrs *all = nullptr;
  if (getifaddrs(&all) == -1) return Fail(PL_NO_SOCKET);
  int32_t count = 0;
  // Only IPv4 entries are taken, and no more than room; entries past room are not counted.
  for (ifaddrs *at = all; at != nullptr && count < room; at = at->ifa_next) {
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
    PLInterface &entry = list[count++];
    std::memset(&entry, 0, sizeof entry);
    if (at->ifa_flags & IFF_UP) entry.flags |= PL_IFF_UP;
    if (at->ifa_flags & IFF_BROADCAST) entry.flags |= PL_IFF_BROADCAST;
    if (at->ifa_flags & IFF_LOOPBACK) entry.flags |= PL_IFF_LOOPBACK;
    FromSockaddr(*reinterpret_cast<const sockaddr_in *>(at->ifa_addr), entry.address);
    // A netmask or broadcast address the system lacks stays all zero.
    if (at->ifa_netmask != nullptr && at->ifa_netmask->sa_family == AF_INET)
      FromSockaddr(*reinterpret_cast<const sockaddr_in *>(at->ifa_netmask), entry.netmask);
    if ((at->ifa_flags & IFF_BROADCAST) && at->ifa_broadaddr != nullptr && at->ifa_broadaddr->sa_family == AF_INET)
      FromSockaddr(*reinterpret_cast<const sockaddr_in *>(at->ifa_broadaddr), entry.broadcast);
  }
  freeifaddrs(all);
  return count;
}

int32_t PLSocketInterfaces(PLInterface *list, int32_t room) {
  if (room < 0 || (room > 0 && list == nullptr)) return FailWith(PL_WSAEFAULT);
  {
    std::lock_guard<std::mutex> lock(gInterfaceLock);
    if (gInterfacesReplaced) {
      // The copy is cut to room: 5 set interfaces with room 3 answer 3.
      int32_t count = gInterfaceCount < room ? gInterfaceCount : room;
      if (count > 0) std::memcpy(list, gInterfaces, size_t(count) * sizeof(PLInterface));
      return count;
    }
  }
  return SystemInterfaces(list, room);
}

void PLSocketSetInterfaces(const PLInterface *list, int32_t count) {
  std::lock_guard<std::mutex> lock(gInterfaceLock);
  std::free(gInterfaces);
  gInterfaces = nullptr;
  gInterfaceCount = 0;
  // Any count of 0 or more replaces the system list, so 0 makes the query answer no interfaces; a
  // negative count goes back to the system.
  gInterfacesReplaced = count >= 0;
  if (count > 0 && list != nullptr) {
    gInterfaces = static_cast<PLInterface *>(std::malloc(size_t(count) * sizeof(PLInterface)));
    // When the copy cannot be allocated, the replacement stays in force with no interfaces.
    if (gInterfaces != nullptr) {
      std::memcpy(gInterfaces, list, size_t(count) * sizeof(PLInterface));
      gInterfaceCount = count;
    }
  }
}

uint32_t PLSocketParseIPv4(const char *text) {
  if (text == nullptr) return 0xFFFFFFFFu;
  in_addr_t address = inet_addr(text);
  return ntohl(address);
}
