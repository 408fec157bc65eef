// The status channel: the 512-byte status blocks, the service that answers them and the client that asks.

#include "client/network/status_channel.h"

#include <cstring>

#include "platform/byte_io.h"
#include "platform/clock.h"
#include "platform/critical_section.h"
#include "toolkit/foundation/memory.h"

static NLMultiServer gDefaultServer;
static NLMultiClient gDefaultClient;

// One place of the service's client table. A block comes in as the client
// sends it, over as many turns of the service as it takes; the service never
// waits on one client while others are ready.
struct ClientPlace {
  NLConnection connection; // socket PL_NO_SOCKET while the place is free
  uint8_t block[NL_MULTI_PACKET_SIZE];
  int32_t have;   // bytes of the block received so far
  uint32_t began; // tick of the block's first byte
};

static NLMultiServer *ServerOrDefault(NLMultiServer *server) { return server != nullptr ? server : &gDefaultServer; }

static NLMultiClient *ClientOrDefault(NLMultiClient *client) { return client != nullptr ? client : &gDefaultClient; }

static void Notify(NLMultiServer *server, int32_t event, intptr_t a, intptr_t b) {
  if (server->callback != nullptr) server->callback(event, server, a, b);
}

// True when a stop is pending; the service takes it (the count goes down by one).
static bool TakeStop(NLMultiServer *server) {
  PLCriticalSectionEnter(server->lock);
  bool stop = server->pendingStops > 0;
  if (stop) --server->pendingStops;
  PLCriticalSectionLeave(server->lock);
  return stop;
}

static void CloseClient(NLMultiServer *server, ClientPlace *places, int32_t place) {
  Notify(server, NL_MULTI_EVENT_CLOSED, place, 0);
  PLSocketClose(places[place].connection.socket);
  places[place].connection.socket = PL_NO_SOCKET;
  places[place].have = 0;
}

// Accepts one connection into the first free place. With every place taken
// the newcomer is refused (its connection closed) and the service goes on.
static void AcceptClient(NLMultiServer *server, ClientPlace *places, int32_t *highest) {
  NLConnection connection;
  ErrorCode error = NLServerAccept(server->listener, &connection);
  if (error != 0) {
    Notify(server, NL_MULTI_EVENT_ERROR, error, 0);
    return;
  }
  int32_t place = 0;
  while (place < NL_MULTI_MAX_CLIENTS && places[place].connection.socket != PL_NO_SOCKET)
    ++place;
  if (place == NL_MULTI_MAX_CLIENTS) {
    PLSocketClose(connection.socket);
    Notify(server, NL_MULTI_EVENT_ERROR, NV3_ERR_GEN_NONE_FREE, 0);
    return;
  }
  NLSetRecvTimeout(&connection, NL_MULTI_SERVER_RECV_MS);
  NLSetSendTimeout(&connection, NL_MULTI_SERVER_RECV_MS);
  places[place].connection = connection;
  places[place].have = 0;
  if (place > *highest) *highest = place;
  Notify(server, NL_MULTI_EVENT_ADDED, place, 0);
}

// Serves one readable client: takes what it sent towards its block, and
// answers the block once it is whole. A client whose stream can no longer be
// trusted is closed: after a reset or a failed answer, and also when its
// block is not whole in time (see ExpireBlocks), since part of a block may
// have gone and every later block would be read out of step.
static void ServeClient(NLMultiServer *server, ClientPlace *places, int32_t place) {
  ClientPlace *client = &places[place];
  NLConnection *connection = &client->connection;
  // The socket is readable: this receive does not wait.
  ErrorCode received = NLRecv(connection, client->block + client->have, NL_MULTI_PACKET_SIZE - client->have);
  if (received == 0) {
    CloseClient(server, places, place);
    return;
  }
  if (received == NV3_ERR_NL_TIMEOUT || received == NV3_ERR_NL_INTERRUPTED) return;
  if (received < 0) {
    Notify(server, NL_MULTI_EVENT_ERROR, received, 0);
    CloseClient(server, places, place);
    return;
  }
  if (client->have == 0) client->began = PLTickCountMs();
  client->have += received;
  if (client->have < NL_MULTI_PACKET_SIZE) return;
  client->have = 0;
  ErrorCode answered = NLMultiAnswer(server, connection, client->block);
  if (answered < 0) {
    Notify(server, NL_MULTI_EVENT_ERROR, answered, 0);
    CloseClient(server, places, place);
  }
}

// Closes every client whose block has not come whole within
// NL_MULTI_SERVER_RECV_MS of its first byte, reporting NL 4. The time until
// the next such end of the others' blocks, at most NL_MULTI_POLL_MS.
static uint32_t ExpireBlocks(NLMultiServer *server, ClientPlace *places, int32_t highest) {
  uint32_t next = NL_MULTI_POLL_MS;
  const uint32_t now = PLTickCountMs();
  for (int32_t place = 0; place <= highest; ++place) {
    if (places[place].connection.socket == PL_NO_SOCKET || places[place].have == 0) continue;
    const uint32_t spent = now - places[place].began;
    if (spent >= NL_MULTI_SERVER_RECV_MS) {
      Notify(server, NL_MULTI_EVENT_ERROR, NV3_ERR_NL_TIMEOUT, 0);
      CloseClient(server, places, place);
    } else if (NL_MULTI_SERVER_RECV_MS - spent < next) {
      next = NL_MULTI_SERVER_RECV_MS - spent;
    }
  }
  return next;
}

// The service thread: waits up to a second at a time for the listening
// socket and the clients' sockets (less while a block is due), takes new
// clients and answers requests, until a stop is pending.
static uint32_t NLMultiServerThread(void *argument) {
  auto *server = static_cast<NLMultiServer *>(argument);
  auto *places = static_cast<ClientPlace *>(MMNewPtrClear(sizeof(ClientPlace) * NL_MULTI_MAX_CLIENTS));
  auto *entries = static_cast<PLPollEntry *>(MMNewPtrClear(sizeof(PLPollEntry) * (NL_MULTI_MAX_CLIENTS + 1)));
  auto *entryPlace = static_cast<int32_t *>(MMNewPtrClear(sizeof(int32_t) * (NL_MULTI_MAX_CLIENTS + 1)));
  if (places == nullptr || entries == nullptr || entryPlace == nullptr) {
    Notify(server, NL_MULTI_EVENT_ERROR, NV3_ERR_GEN_NO_MEMORY, 0);
    // Stay until told to stop, so the stop finds the service as it left it.
    while (!TakeStop(server))
      PLSocketPoll(nullptr, 0, int32_t(NL_MULTI_POLL_MS));
  } else {
    for (int32_t i = 0; i < NL_MULTI_MAX_CLIENTS; ++i)
      places[i].connection = NLConnection();
    int32_t highest = -1;
    for (;;) {
      const uint32_t wait = ExpireBlocks(server, places, highest);
      int32_t count = 0;
      entries[count] = PLPollEntry{server->listener->socket, PL_POLL_READ, 0};
      entryPlace[count++] = -1;
      for (int32_t place = 0; place <= highest; ++place) {
        if (places[place].connection.socket == PL_NO_SOCKET) continue;
        entries[count] = PLPollEntry{places[place].connection.socket, PL_POLL_READ, 0};
        entryPlace[count++] = place;
      }
      int32_t ready = PLSocketPoll(entries, count, int32_t(wait));
      if (ready < 0) Notify(server, NL_MULTI_EVENT_ERROR, NLLastError(), 1);
      if (TakeStop(server)) break;
      if (ready <= 0) continue;
      for (int32_t i = 0; i < count && ready > 0; ++i) {
        if ((entries[i].revents & (PL_POLL_READ | PL_POLL_ERROR)) == 0) continue;
        --ready;
        if (entryPlace[i] < 0)
          AcceptClient(server, places, &highest);
        else
          ServeClient(server, places, entryPlace[i]);
      }
    }
    for (int32_t place = 0; place <= highest; ++place)
      PLSocketClose(places[place].connection.socket);
  }
  if (places != nullptr) MMDisposePtr(places);
  if (entries != nullptr) MMDisposePtr(entries);
  if (entryPlace != nullptr) MMDisposePtr(entryPlace);
  return 0;
}

ErrorCode NLMultiServerInit(NLMultiServer *server) {
  server = ServerOrDefault(server);
  ErrorCode error = NLInit();
  if (error != 0) return error;
  server->pendingStops = 0;
  server->lock = PLCriticalSectionNew();
  if (server->lock == nullptr) {
    NLTerm();
    return NV3_ERR_GEN_NO_MEMORY;
  }
  return 0;
}

ErrorCode NLMultiServerTerm(NLMultiServer *server) {
  server = ServerOrDefault(server);
  // The service thread takes the lock at every turn.
  if (server->thread.handle != nullptr) return NV3_ERR_GEN_BUSY;
  if (server->lock != nullptr) PLCriticalSectionDispose(server->lock);
  server->lock = nullptr;
  return NLTerm();
}

ErrorCode NLMultiServerOpen(NLMultiServer *server, uint16_t port, int32_t value) {
  server = ServerOrDefault(server);
  ErrorCode error = NLServerOpen(&server->listener, NL_KIND_TCP, port, value, 1);
  if (error != 0) return error;
  server->port = server->listener->port;
  server->value = value;
  return 0;
}

ErrorCode NLMultiServerClose(NLMultiServer *server) {
  server = ServerOrDefault(server);
  if (server->listener == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  // The service thread waits on the listening socket.
  if (server->thread.handle != nullptr) return NV3_ERR_GEN_BUSY;
  ErrorCode error = NLServerClose(server->listener);
  server->listener = nullptr;
  return error;
}

ErrorCode NLMultiServerStart(NLMultiServer *server, NLMultiEventProc callback) {
  server = ServerOrDefault(server);
  if (server->listener == nullptr || server->lock == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  if (server->thread.handle != nullptr) return NV3_ERR_GEN_BUSY;
  server->callback = callback;
  return THStartThread(&server->thread, NLMultiServerThread, server);
}

ErrorCode NLMultiServerStop(NLMultiServer *server) {
  server = ServerOrDefault(server);
  if (server->thread.handle == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  PLCriticalSectionEnter(server->lock);
  ++server->pendingStops;
  PLCriticalSectionLeave(server->lock);
  THJoinThread(&server->thread);
  PLCriticalSectionEnter(server->lock);
  server->pendingStops = 0;
  PLCriticalSectionLeave(server->lock);
  return 0;
}

ErrorCode NLMultiRecvPacket(NLConnection *connection, uint8_t *buffer) {
  int32_t count = NL_MULTI_PACKET_SIZE;
  return NLRecvAll(connection, buffer, &count);
}

ErrorCode NLMultiAnswer(NLMultiServer *server, NLConnection *connection, const uint8_t *request) {
  server = ServerOrDefault(server);
  uint8_t answer[NL_MULTI_PACKET_SIZE];
  if (server->callback == nullptr) {
    std::memset(answer, '-', sizeof answer);
  } else {
    // Cleared first, so a callback that fills only part sends no stale bytes.
    std::memset(answer, 0, sizeof answer);
    int32_t result = server->callback(NL_MULTI_EVENT_REQUEST, server, reinterpret_cast<intptr_t>(request),
                                      reinterpret_cast<intptr_t>(answer));
    if (result < 0) return 0;
  }
  return NLSendAll(connection, answer, NL_MULTI_PACKET_SIZE);
}

ErrorCode NLMultiClientInit(NLMultiClient *) { return NLInit(); }

ErrorCode NLMultiClientTerm(NLMultiClient *) { return NLTerm(); }

ErrorCode NLMultiClientOpen(NLMultiClient *client) {
  client = ClientOrDefault(client);
  return NLClientOpen(&client->endpoint, NL_KIND_TCP, 1);
}

ErrorCode NLMultiClientRelease(NLMultiClient *client) {
  client = ClientOrDefault(client);
  ErrorCode error = NLClientClose(client->endpoint);
  client->endpoint = nullptr;
  return error;
}

// The client's whole wait for one answer, in milliseconds.
static uint32_t ClientRecvMs(const NLMultiClient *client) {
  return client->recvMs != 0 ? client->recvMs : NL_MULTI_CLIENT_RECV_MS;
}

ErrorCode NLMultiClientConnect(NLMultiClient *client, const NLAddress *address) {
  client = ClientOrDefault(client);
  ErrorCode error = NLConnect(client->endpoint, address, &client->connection);
  if (error != 0) return error;
  client->server = *address;
  client->owed = 0;
  return NLSetRecvTimeout(&client->connection, ClientRecvMs(client));
}

ErrorCode NLMultiClientDisconnect(NLMultiClient *client) {
  client = ClientOrDefault(client);
  client->owed = 0;
  return NLDisconnect(client->endpoint, &client->connection);
}

NLMultiClient *NLMultiClientDefault() { return &gDefaultClient; }

ErrorCode NLMultiClientSend(NLMultiClient *client, const uint8_t *data, int32_t size) {
  client = ClientOrDefault(client);
  if (size != NL_MULTI_PACKET_SIZE) return NV3_ERR_GEN_BAD_INDEX;
  return NLSendAll(&client->connection, data, size);
}

ErrorCode NLMultiClientRecv(NLMultiClient *client, uint8_t *data, int32_t size) {
  client = ClientOrDefault(client);
  if (size != NL_MULTI_PACKET_SIZE) return NV3_ERR_GEN_BAD_INDEX;
  return NLRecvAll(&client->connection, data, &size);
}

// Reads what is due on the connection within the client's receive time:
// the rest of earlier answers into `scratch` (dropped), then the last
// client->owed bytes of the current answer into their place in `block`.
// 512 when the answer is whole; NL 4 when the time ran out (what did not
// come stays due); NL 5 when the server closed; the receive's error.
static ErrorCode ReceiveDue(NLMultiClient *client, uint8_t *block) {
  uint8_t scratch[NL_MULTI_PACKET_SIZE];
  const uint32_t limit = ClientRecvMs(client);
  const uint32_t began = PLTickCountMs();
  while (client->owed > 0) {
    const uint32_t spent = PLTickCountMs() - began;
    ErrorCode got = spent >= limit ? NV3_ERR_NL_TIMEOUT : NLWaitReadable(&client->connection, limit - spent);
    if (got == NV3_ERR_NL_INTERRUPTED) continue;
    if (got < 0) return got;
    const int32_t stale = client->owed - NL_MULTI_PACKET_SIZE;
    if (stale > 0) {
      got = NLRecv(&client->connection, scratch, stale < NL_MULTI_PACKET_SIZE ? stale : NL_MULTI_PACKET_SIZE);
    } else {
      got = NLRecv(&client->connection, block + (NL_MULTI_PACKET_SIZE - client->owed), client->owed);
    }
    if (got == NV3_ERR_NL_INTERRUPTED) continue;
    // A server that closed has answered nothing; a cleared block must not
    // pass for a session in use.
    if (got == 0) return NV3_ERR_NL_RESET;
    if (got < 0) return got;
    client->owed -= got;
  }
  return NL_MULTI_PACKET_SIZE;
}

ErrorCode XNETQuerySessionState(int32_t sessionId, int32_t *second, int32_t *first) {
  NLMultiClient *client = &gDefaultClient;
  XNetStatusBlock block;
  if (client->owed < NL_MULTI_MAX_OWED) {
    XNETStatusPutQuery(block.bytes, sessionId);
    ErrorCode sent = NLMultiClientSend(nullptr, block.bytes, NL_MULTI_PACKET_SIZE);
    if (sent < 0) return sent;
    if (sent != NL_MULTI_PACKET_SIZE) return NV3_ERR_NL_RESET;
    client->owed += NL_MULTI_PACKET_SIZE;
  }
  ErrorCode received = ReceiveDue(client, block.bytes);
  if (received < 0) return received;
  int32_t status = 0;
  int32_t firstWord = 0;
  int32_t secondWord = 0;
  XNETStatusGetAnswer(block.bytes, NL_MULTI_PACKET_SIZE, &status, &firstWord, &secondWord);
  if (status >= 0) {
    if (second != nullptr) *second = secondWord;
    if (first != nullptr) *first = firstWord;
  }
  return status;
}

ErrorCode XNETStatusPutQuery(uint8_t *block, int32_t sessionId) {
  if (block == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  std::memset(block, 0, NL_MULTI_PACKET_SIZE);
  BIOPutBE32(block, uint32_t(sessionId));
  return 0;
}

ErrorCode XNETStatusGetQuery(const uint8_t *block, int32_t size, int32_t *sessionId) {
  if (block == nullptr || sessionId == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  if (size != NL_MULTI_PACKET_SIZE) return NV3_ERR_GEN_BAD_INDEX;
  *sessionId = int32_t(BIOGetBE32(block));
  return 0;
}

ErrorCode XNETStatusPutAnswer(uint8_t *block, int32_t status, int32_t first, int32_t second) {
  if (block == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  std::memset(block, 0, NL_MULTI_PACKET_SIZE);
  BIOPutBE32(block, uint32_t(status));
  BIOPutBE32(block + 4, uint32_t(first));
  BIOPutBE32(block + 8, uint32_t(second));
  return 0;
}

ErrorCode XNETStatusGetAnswer(const uint8_t *block, int32_t size, int32_t *status, int32_t *first, int32_t *second) {
  if (block == nullptr || status == nullptr || first == nullptr || second == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  if (size != NL_MULTI_PACKET_SIZE) return NV3_ERR_GEN_BAD_INDEX;
  *status = int32_t(BIOGetBE32(block));
  *first = int32_t(BIOGetBE32(block + 4));
  *second = int32_t(BIOGetBE32(block + 8));
  return 0;
}
