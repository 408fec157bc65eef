// The socket layer: endpoints, connections, servers and addresses over the platform's sockets, and thread starts.

#include "client/network/socket_layer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/byte_io.h"
#include "platform/thread.h"
#include "toolkit/foundation/memory.h"

static constexpr uint16_t kVersion20 = 0x0002;
static constexpr uint16_t kVersion22 = 0x0202;

// Counter behind thread ids: THStartThread hands out the value after fetch_add plus one, so the
// first id is 1 and 0 can mark a THThread with no thread, as THJoinThread leaves it.
static std::atomic<uint32_t> gThreadIds{0};

// Codes arrive as the negation of a platform socket error; three are turned into the layer's own
// errors, and every other code passes through unchanged, so callers can also see negated platform
// codes.
ErrorCode NLMapError(ErrorCode code) {
  switch (code) {
  case -PL_WSAETIMEDOUT: return NV3_ERR_NL_TIMEOUT;
  case -PL_WSAECONNRESET: return NV3_ERR_NL_RESET;
  case -PL_WSAEINTR: return NV3_ERR_NL_INTERRUPTED;
  default: return code;
  }
}

ErrorCode NLLastError() { return NLMapError(-PLSocketLastError()); }

// -1 is the platform's failure result; any other value, such as a byte count or 0, is returned as
// it is, so a positive ErrorCode from the send and receive calls is a count.
ErrorCode NLCheckResult(int32_t result) { return result == -1 ? NLLastError() : result; }

ErrorCode NLStartup(uint16_t version) {
  uint16_t granted = 0;
  int32_t error = PLSocketStartup(version, &granted);
  if (error != 0) return NLMapError(-error);
  // Both bytes of the granted version must equal the ones asked for; startup did succeed in that
  // case, so it is balanced with a cleanup before NV3_ERR_GEN_VERSION is returned.
  if (uint8_t(granted) != uint8_t(version) || uint8_t(granted >> 8) != uint8_t(version >> 8)) {
    PLSocketCleanup();
    return NV3_ERR_GEN_VERSION;
  }
  return 0;
}

ErrorCode NLInit() { return NLStartup(kVersion20); }

ErrorCode NLTerm() { return NLCheckResult(PLSocketCleanup()); }

// On every failure *socket stays PL_NO_SOCKET, and a socket opened here is closed again.
ErrorCode NLSocketCreate(PLSocket *socket, int32_t family, int32_t type, int32_t protocol, int32_t blocking) {
  (void)protocol; // the type decides: TCP for streams, UDP for datagrams
  if (socket == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  *socket = PL_NO_SOCKET;
  if (family != PL_AF_INET) return NLMapError(-PL_WSAEAFNOSUPPORT);
  PLSocket s = PLSocketOpen(type);
  if (s == PL_NO_SOCKET) return NLLastError();
  // Only the low 16 bits of `blocking` count: 0x10000 has a zero low half, so it gives a
  // non-blocking socket.
  if ((blocking & 0xFFFF) == 0 && PLSocketSetNonBlocking(s, true) != 0) {
    ErrorCode error = NLLastError();
    PLSocketClose(s);
    return error;
  }
  *socket = s;
  return 0;
}

// Writes the socket address layout the layer uses throughout: family little-endian at byte 0, port
// big-endian at byte 2, IPv4 address big-endian at byte 4, the rest zero; address 0 binds every
// local address.
static void FillInetAddress(NLAddress *address, int32_t kind, uint32_t hostOrderAddress, uint16_t port) {
  std::memset(address, 0, sizeof *address);
  address->kind = kind;
  BIOPutLE16(address->socketAddress, PL_AF_INET);
  BIOPutBE16(address->socketAddress + 2, port);
  BIOPutBE32(address->socketAddress + 4, hostOrderAddress);
}

// The error is read before the close so that the close cannot replace the socket's last error.
static ErrorCode FailAndClose(PLSocket s) {
  ErrorCode error = NLLastError();
  PLSocketClose(s);
  return error;
}

ErrorCode NLServerOpen(NLServer **server, int32_t kind, uint16_t port, int32_t second, int16_t blocking) {
  if (server == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  *server = nullptr;
  if (kind != NL_KIND_TCP && kind != NL_KIND_UDP) return NV3_ERR_NL_BAD_KIND;
  auto *record = static_cast<NLServer *>(MMNewPtrClear(sizeof(NLServer)));
  if (record == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  record->socket = PL_NO_SOCKET;
  PLSocket s = PL_NO_SOCKET;
  ErrorCode error = NLSocketCreate(&s, PL_AF_INET, kind == NL_KIND_TCP ? PL_SOCK_STREAM : PL_SOCK_DGRAM, 0, blocking);
  // Each step runs only while `error` is 0; the first failing step closes `s` through
  // FailAndClose, and NLSocketCreate closes its own socket on failure, so no later step touches a
  // closed socket.
  if (error == 0 && PLSocketSetReuseAddress(s, true) != 0) error = FailAndClose(s);
  if (error == 0) {
    FillInetAddress(&record->bound, kind == NL_KIND_UDP ? NL_ADDRESS_UDP_SERVER : 0, 0, port);
    if (PLSocketBind(s, record->bound.socketAddress) != 0) error = FailAndClose(s);
  }
  if (error == 0 && kind == NL_KIND_TCP && PLSocketListen(s, NL_LISTEN_BACKLOG) != 0) error = FailAndClose(s);
  // Asked for any port, the server says which one it got.
  if (error == 0 && port == 0) {
    uint8_t name[PL_SOCKADDR_SIZE];
    if (PLSocketName(s, name) != 0)
      error = FailAndClose(s);
    else
      port = BIOGetBE16(name + 2);
    if (error == 0) BIOPutBE16(record->bound.socketAddress + 2, port);
  }
  // On failure the socket is already closed and only the record remains to free; *server stays
  // null.
  if (error != 0) {
    MMDisposePtr(record);
    return error;
  }
  record->kind = kind;
  record->port = port;
  record->second = second;
  record->socket = s;
  record->blocking = blocking;
  *server = record;
  return 0;
}

// The record is freed even when the close fails, so the pointer is gone whatever the result.
ErrorCode NLServerClose(NLServer *server) {
  if (server == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  int32_t result = PLSocketClose(server->socket);
  ErrorCode error = result == 0 ? 0 : NLLastError();
  server->socket = PL_NO_SOCKET;
  MMDisposePtr(server);
  return error;
}

ErrorCode NLServerAccept(NLServer *server, NLConnection *connection) {
  if (server == nullptr || connection == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  switch (server->kind) {
  case NL_KIND_TCP: {
    uint8_t peer[PL_SOCKADDR_SIZE];
    PLSocket s = PLSocketAccept(server->socket, peer);
    if (s == PL_NO_SOCKET) return NLLastError();
    // The accepted peer's address is copied into server->bound with kind 0 and from there into
    // connection->peer, so server->bound afterwards holds that peer.
    NLCopyAddress(&server->bound, peer);
    connection->kind = NL_KIND_TCP;
    connection->socket = s;
    connection->peer = server->bound;
    return 0;
  }
  // A UDP connection shares the server's socket and opens none of its own; its peer is whatever
  // NLRecv last wrote there.
  case NL_KIND_UDP:
    connection->kind = NL_KIND_UDP;
    connection->socket = server->socket;
    return 0;
  // The reserved kind succeeds and leaves `connection` untouched.
  case NL_KIND_RESERVED: return 0;
  default: return NV3_ERR_NL_BAD_KIND;
  }
}

ErrorCode NLSend(NLConnection *connection, const void *data, int32_t length) {
  if (connection == nullptr || (data == nullptr && length > 0)) return NV3_ERR_GEN_NULL_RECORD;
  if (length < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  // UDP sends to the stored peer address; every other kind sends on the connected socket.
  int32_t sent = connection->kind == NL_KIND_UDP
                     ? PLSocketSendTo(connection->socket, data, length, connection->peer.socketAddress)
                     : PLSocketSend(connection->socket, data, length);
  return NLCheckResult(sent);
}

// Returns `length` once every byte has gone; a length of 0 sends nothing and returns 0.
ErrorCode NLSendAll(NLConnection *connection, const void *data, int32_t length) {
  if (connection == nullptr || (data == nullptr && length > 0)) return NV3_ERR_GEN_NULL_RECORD;
  if (length < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  const auto *at = static_cast<const uint8_t *>(data);
  int32_t done = 0;
  while (done < length) {
    ErrorCode sent = NLSend(connection, at + done, length - done);
    // An interrupted send is retried from the same offset; 0 or any error ends the loop and is
    // returned as it came.
    if (sent == NV3_ERR_NL_INTERRUPTED) continue;
    if (sent <= 0) return sent;
    done += sent;
  }
  return length;
}

ErrorCode NLRecv(NLConnection *connection, void *buffer, int32_t size) {
  if (connection == nullptr || (buffer == nullptr && size > 0)) return NV3_ERR_GEN_NULL_RECORD;
  if (size < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The sender's address is always written into connection->peer, which for UDP makes a later
  // NLSend reply to the last sender.
  return NLCheckResult(PLSocketRecvFrom(connection->socket, buffer, size, connection->peer.socketAddress));
}

// *count is in and out: the bytes wanted, then the bytes received.
ErrorCode NLRecvAll(NLConnection *connection, void *buffer, int32_t *count) {
  if (connection == nullptr || count == nullptr || (buffer == nullptr && *count > 0)) return NV3_ERR_GEN_NULL_RECORD;
  if (*count < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  auto *at = static_cast<uint8_t *>(buffer);
  int32_t wanted = *count;
  int32_t done = 0;
  while (done < wanted) {
    ErrorCode received = NLRecv(connection, at + done, wanted - done);
    // End of stream or interruption returns 0 with *count 0, even after partial data: wanting 10,
    // receiving 4 and then 0 gives *count 0 and result 0, though the 4 bytes are already in the
    // buffer.
    if (received <= 0) {
      *count = 0;
      return received == 0 || received == NV3_ERR_NL_INTERRUPTED ? 0 : received;
    }
    done += received;
  }
  *count = done;
  return done;
}

ErrorCode NLSetRecvTimeout(NLConnection *connection, uint32_t ms) {
  if (connection == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  return NLCheckResult(PLSocketSetRecvTimeout(connection->socket, ms));
}

ErrorCode NLSetSendTimeout(NLConnection *connection, uint32_t ms) {
  if (connection == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  return NLCheckResult(PLSocketSetSendTimeout(connection->socket, ms));
}

// Returns 1 when ready, NV3_ERR_NL_TIMEOUT when the wait ends first, or the last socket error; a
// connection with no socket counts as ready at once.
static ErrorCode WaitFor(NLConnection *connection, int16_t events, uint32_t ms) {
  if (connection == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  if (connection->socket == PL_NO_SOCKET) return 1;
  PLPollEntry entry = {connection->socket, events, 0};
  // Waits above INT32_MAX are clamped, so 0xFFFFFFFF becomes INT32_MAX rather than a negative
  // wait.
  const int32_t wait = ms > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(ms);
  const int32_t ready = PLSocketPoll(&entry, 1, wait);
  if (ready < 0) return NLLastError();
  return ready == 0 ? NV3_ERR_NL_TIMEOUT : 1;
}

ErrorCode NLWaitReadable(NLConnection *connection, uint32_t ms) { return WaitFor(connection, PL_POLL_READ, ms); }

ErrorCode NLWaitWritable(NLConnection *connection, uint32_t ms) { return WaitFor(connection, PL_POLL_WRITE, ms); }

// *endpoint is set even when allocation fails. No socket is opened here; each NLConnect opens one.
// For a kind other than TCP or UDP, the cleared record keeps kind 0, and NLConnect on it then does
// nothing.
ErrorCode NLClientOpen(NLEndpoint **endpoint, int32_t kind, int16_t blocking) {
  if (endpoint == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  auto *record = static_cast<NLEndpoint *>(MMNewPtrClear(sizeof(NLEndpoint)));
  *endpoint = record;
  if (record == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  record->socket = PL_NO_SOCKET;
  record->blocking = blocking;
  if (kind == NL_KIND_TCP || kind == NL_KIND_UDP) {
    record->kind = kind;
    FillInetAddress(&record->address, 0, 0, 0);
  }
  return 0;
}

// Frees only the record; sockets made by NLConnect belong to their connections and are closed with
// NLDisconnect.
ErrorCode NLClientClose(NLEndpoint *endpoint) {
  if (endpoint == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  MMDisposePtr(endpoint);
  return 0;
}

ErrorCode NLConnect(NLEndpoint *endpoint, const NLAddress *address, NLConnection *connection) {
  if (endpoint == nullptr || address == nullptr || connection == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  // An endpoint of no supported kind reports success and leaves `connection` untouched.
  if (endpoint->kind != NL_KIND_TCP && endpoint->kind != NL_KIND_UDP) return 0;
  PLSocket s = PL_NO_SOCKET;
  ErrorCode error = NLSocketCreate(&s, PL_AF_INET, endpoint->kind == NL_KIND_TCP ? PL_SOCK_STREAM : PL_SOCK_DGRAM, 0,
                                   endpoint->blocking);
  if (error != 0) return error;
  // UDP does not connect: broadcast is enabled, and the stored peer becomes the destination of
  // each NLSend.
  if (endpoint->kind == NL_KIND_UDP) {
    if (PLSocketSetBroadcast(s, true) != 0) return FailAndClose(s);
  } else if (endpoint->blocking == 0) {
    if (PLSocketConnect(s, address->socketAddress) != 0) return FailAndClose(s);
  } else {
    // The send time-out bounds the connect; the connection starts without one.
    if (PLSocketSetSendTimeout(s, NL_CONNECT_TIMEOUT_MS) != 0 || PLSocketConnect(s, address->socketAddress) != 0 ||
        PLSocketSetSendTimeout(s, 0) != 0)
      return FailAndClose(s);
  }
  // `connection` is written only after every step succeeded.
  connection->socket = s;
  connection->peer = *address;
  connection->kind = endpoint->kind;
  return 0;
}

// The socket is cleared before the close, so the connection no longer refers to it even when the
// close fails; `endpoint` is only checked.
ErrorCode NLDisconnect(NLEndpoint *endpoint, NLConnection *connection) {
  if (endpoint == nullptr || connection == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  PLSocket s = connection->socket;
  connection->socket = PL_NO_SOCKET;
  return NLCheckResult(PLSocketClose(s));
}

ErrorCode NLCopyAddress(NLAddress *address, const uint8_t *socketAddress) {
  if (address == nullptr || socketAddress == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Kind 0 marks an address NLFormatAddress will print.
  address->kind = 0;
  std::memcpy(address->socketAddress, socketAddress, PL_SOCKADDR_SIZE);
  return 0;
}

ErrorCode NLGetSockAddr(uint8_t *socketAddress, const NLAddress *address) {
  if (address == nullptr || socketAddress == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memcpy(socketAddress, address->socketAddress, PL_SOCKADDR_SIZE);
  return 0;
}

// The decimal number at `text`, kept to 16 bits as the port field keeps it;
// digits past the first non-digit are not read.
static uint16_t ReadPort(const char *text) {
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = (value * 10 + uint32_t(*text - '0')) & 0xFFFFF;
  return uint16_t(value);
}

// The host is the text before the first colon, the port the digits after the last one: "host:1:2"
// gives host "host" and port 2, and no colon gives port 0. address->kind is not written; the
// reserved kind returns 0 with `address` untouched.
ErrorCode NLParseAddress(int32_t kind, const char *text, NLAddress *address) {
  if (text == nullptr || address == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  if (kind == NL_KIND_RESERVED) return 0;
  if (kind != NL_KIND_TCP && kind != NL_KIND_UDP) return NV3_ERR_NL_BAD_ADDRESS_KIND;
  char host[NL_HOST_TEXT_MAX + 1];
  size_t length = 0;
  // The host is cut at NL_HOST_TEXT_MAX characters; the extra byte in `host` holds the terminator.
  while (text[length] != '\0' && text[length] != ':' && length < size_t(NL_HOST_TEXT_MAX)) {
    host[length] = text[length];
    ++length;
  }
  host[length] = '\0';
  const char *lastColon = std::strrchr(text, ':');
  uint16_t port = lastColon == nullptr ? 0 : ReadPort(lastColon + 1);
  BIOPutLE16(address->socketAddress, PL_AF_INET);
  BIOPutBE16(address->socketAddress + 2, port);
  BIOPutBE32(address->socketAddress + 4, PLSocketParseIPv4(host));
  std::memset(address->socketAddress + 8, 0, PL_SOCKADDR_SIZE - 8);
  return 0;
}

char *NLFormatAddress(const NLAddress *address, char *buffer, int32_t size) {
  if (address == nullptr || buffer == nullptr) return nullptr;
  // An address of nonzero kind returns `buffer` without writing to it.
  if (address->kind != 0) return buffer;
  const uint8_t *a = address->socketAddress + 4;
  char text[32];
  int length = std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  if (length >= size) return nullptr;
  uint16_t port = BIOGetBE16(address->socketAddress + 2);
  if (port != 0) {
    length += std::snprintf(text + length, sizeof text - size_t(length), ":%u", unsigned(port));
    if (length >= size) return nullptr;
  }
  std::memcpy(buffer, text, size_t(length) + 1);
  return buffer;
}

void NLSetPort(NLAddress *address, uint16_t port) {
  if (address != nullptr) BIOPutBE16(address->socketAddress + 2, port);
}

ErrorCode NLGetInterfaceList(NLInterfaceList **list) {
  if (list == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  auto *record = static_cast<NLInterfaceList *>(MMNewPtrClear(sizeof(NLInterfaceList)));
  *list = record;
  if (record == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  // The service is started for this call alone, at the version that has the
  // interface query.
  if (PLSocketStartup(kVersion22, nullptr) != 0) return 0;
  int32_t count = PLSocketInterfaces(record->entries, NL_INTERFACE_ROOM);
  record->count = count < 0 ? 0 : count;
  PLSocketCleanup();
  return record->count;
}

ErrorCode NLGetInterfaceInfo(const NLInterfaceList *list, int32_t index, NLInterfaceInfo *info) {
  if (list == nullptr || info == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  // Entry addresses are copied with kind 0, so NLFormatAddress prints them.
  if (index < 0 || index >= list->count) return NV3_ERR_GEN_NO_FIELD;
  const PLInterface &entry = list->entries[index];
  std::memset(info, 0, sizeof *info);
  NLCopyAddress(&info->address, entry.address);
  NLCopyAddress(&info->netmask, entry.netmask);
  NLCopyAddress(&info->broadcast, entry.broadcast);
  info->flags = entry.flags;
  return 0;
}

void NLFreeInterfaceList(NLInterfaceList *list) {
  if (list != nullptr) MMDisposePtr(list);
}

// A new socket of `type` bound to `port` of every local address: 0 and the
// socket, or the error (nothing left open).
static ErrorCode BindTrial(int32_t type, uint16_t port, PLSocket *socket) {
  *socket = PL_NO_SOCKET;
  PLSocket s = PLSocketOpen(type);
  if (s == PL_NO_SOCKET) return NLLastError();
  NLAddress address;
  FillInetAddress(&address, 0, 0, port);
  if (PLSocketBind(s, address.socketAddress) != 0) return FailAndClose(s);
  *socket = s;
  return 0;
}

ErrorCode NLFindFreePorts(int32_t skip, uint16_t base, int32_t count, int32_t *tcpPort, int32_t *udpPort) {
  if (tcpPort == nullptr || udpPort == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  *tcpPort = -1;
  *udpPort = -1;
  // A nonzero `skip` succeeds with both ports left at -1.
  if (skip) return 0;
  for (int32_t i = 0; i < count; ++i) {
    // Ports past 65535 do not exist; a range that runs past the top ends there.
    if (int32_t(base) + i + 1 > 0xFFFF) break;
    uint16_t udp = uint16_t(base + i);
    uint16_t tcp = uint16_t(base + i + 1);
    PLSocket udpSocket = PL_NO_SOCKET;
    PLSocket tcpSocket = PL_NO_SOCKET;
    bool both = BindTrial(PL_SOCK_DGRAM, udp, &udpSocket) == 0 && BindTrial(PL_SOCK_STREAM, tcp, &tcpSocket) == 0;
    // Both trial sockets are closed, so the ports were free only when tested.
    PLSocketClose(udpSocket);
    PLSocketClose(tcpSocket);
    if (both) {
      uint8_t order[2];
      // The ports are handed out as their network-order bytes read as a
      // little-endian word, the form the callers store into socket addresses.
      BIOPutBE16(order, tcp);
      *tcpPort = BIOGetLE16(order);
      BIOPutBE16(order, udp);
      *udpPort = BIOGetLE16(order);
      return 0;
    }
  }
  return NV3_ERR_NL_NO_FREE_PORTS;
}

ErrorCode THStartThread(THThread *thread, THThreadProc routine, void *argument) {
  if (thread == nullptr || routine == nullptr) return NV3_ERR_THR_BAD_PARAMETER;
  // Handle and id are cleared first, so any failure leaves the THThread empty.
  thread->handle = nullptr;
  thread->id = 0;
  PLThread *handle = nullptr;
  int32_t error = PLThreadStart(routine, argument, &handle);
  if (error == EINVAL) return NV3_ERR_THR_BAD_PARAMETER;
  if (error == EAGAIN) return NV3_ERR_THR_NO_RESOURCES;
  // EINVAL and EAGAIN have their own codes; any other platform error is returned negated.
  if (error != 0) return -error;
  thread->handle = handle;
  thread->id = gThreadIds.fetch_add(1) + 1;
  return 0;
}

ErrorCode THJoinThread(THThread *thread) {
  if (thread == nullptr || thread->handle == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  // The thread's result word is returned as the ErrorCode, and the THThread is emptied.
  uint32_t result = PLThreadJoin(thread->handle);
  thread->handle = nullptr;
  thread->id = 0;
  return ErrorCode(result);
}

ErrorCode THKillThread(THThread *thread) {
  if (thread == nullptr || thread->handle == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  // Waits for the routine to return through THJoinThread, discards its result and always reports
  // 0.
  THJoinThread(thread);
  return 0;
}
