#include "client/network/socket_layer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_memory.h"
#include "platform/thread.h"

namespace {

constexpr ErrorCode kNL4 = ErrorCode(0xFC7FFFFC);
constexpr ErrorCode kNL5 = ErrorCode(0xFC7FFFFB);

NLAddress Loopback(uint16_t port) {
  NLAddress address = {};
  std::string text = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(NLParseAddress(NL_KIND_TCP, text.c_str(), &address), 0);
  return address;
}

// A connected TCP pair on loopback: `client` made by NLConnect, `served` by
// NLServerAccept, on a port the system chose.
struct TcpPair : ::testing::Test {
  NLServer *server = nullptr;
  NLEndpoint *endpoint = nullptr;
  NLConnection client;
  NLConnection served;

  void SetUp() override {
    ASSERT_EQ(NLInit(), 0);
    ASSERT_EQ(NLServerOpen(&server, NL_KIND_TCP, 0, 0, 1), 0);
    ASSERT_NE(server->port, 0);
    ASSERT_EQ(NLClientOpen(&endpoint, NL_KIND_TCP, 1), 0);
    NLAddress address = Loopback(server->port);
    ASSERT_EQ(NLConnect(endpoint, &address, &client), 0);
    ASSERT_EQ(NLServerAccept(server, &served), 0);
  }
  void TearDown() override {
    NLDisconnect(endpoint, &client);
    NLDisconnect(endpoint, &served);
    NLClientClose(endpoint);
    NLServerClose(server);
    NLTerm();
  }
};

TEST_F(TcpPair, AllBytesArriveWhateverPiecesTheyComeIn) {
  std::vector<uint8_t> sent(300000);
  for (size_t i = 0; i < sent.size(); ++i)
    sent[i] = uint8_t(i * 7 + i / 251);
  // Large enough to fill the socket buffers: the sender needs the reader.
  std::thread sender([&] { EXPECT_EQ(NLSendAll(&client, sent.data(), int32_t(sent.size())), int32_t(sent.size())); });
  std::vector<uint8_t> received(sent.size());
  int32_t count = int32_t(received.size());
  EXPECT_EQ(NLRecvAll(&served, received.data(), &count), int32_t(sent.size()));
  sender.join();
  EXPECT_EQ(count, int32_t(sent.size()));
  EXPECT_EQ(received, sent);

  // Three pieces, slowly: one NLRecvAll puts them together.
  std::thread pieces([&] {
    for (int piece = 0; piece < 3; ++piece) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_EQ(NLSendAll(&served, &"abcd"[piece], 1), 1);
    }
  });
  char three[3] = {};
  count = 3;
  EXPECT_EQ(NLRecvAll(&client, three, &count), 3);
  pieces.join();
  EXPECT_EQ(std::string(three, 3), "abc");
}

TEST_F(TcpPair, ReceiveTimeOutGivesNL4AndCountZero) {
  ASSERT_EQ(NLSetRecvTimeout(&client, 100), 0);
  uint8_t buffer[8];
  int32_t count = 8;
  EXPECT_EQ(NLRecvAll(&client, buffer, &count), kNL4);
  EXPECT_EQ(count, 0);

  // Part of the bytes came, then nothing: still the time-out, count 0.
  ASSERT_EQ(NLSendAll(&served, "xy", 2), 2);
  count = 8;
  EXPECT_EQ(NLRecvAll(&client, buffer, &count), kNL4);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(NLRecv(&client, buffer, 8), kNL4);
}

// A peer that takes nothing: once the socket buffers are full, a send waits
// no longer than the send time-out and reports it as NL 4.
TEST_F(TcpPair, SendTimeOutGivesNL4WhenThePeerTakesNothing) {
  ASSERT_EQ(NLSetSendTimeout(&client, 100), 0);
  std::vector<uint8_t> chunk(1 << 16, 0x5A);
  ErrorCode result = 0;
  for (int i = 0; i < 2048 && result >= 0; ++i)
    result = NLSend(&client, chunk.data(), int32_t(chunk.size()));
  EXPECT_EQ(result, kNL4);
}

// A listener whose queue is full lets connects go unanswered: a blocking
// connect ends with the socket's send time-out instead of the system's
// minutes of retries.
TEST(SocketLayer, AnUnansweredConnectEndsWithItsTimeOut) {
  ASSERT_EQ(NLInit(), 0);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in = {};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&in), sizeof in), 0);
  socklen_t length = sizeof in;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&in), &length), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  NLAddress address = Loopback(ntohs(in.sin_port));
  std::vector<PLSocket> made;
  int32_t failure = 0;
  for (int i = 0; i < 16 && failure == 0; ++i) {
    PLSocket s = PLSocketOpen(PL_SOCK_STREAM);
    ASSERT_NE(s, PL_NO_SOCKET);
    made.push_back(s);
    ASSERT_EQ(PLSocketSetSendTimeout(s, 200), 0);
    const auto began = std::chrono::steady_clock::now();
    if (PLSocketConnect(s, address.socketAddress) != 0) {
      failure = PLSocketLastError();
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    }
  }
  EXPECT_EQ(failure, PL_WSAETIMEDOUT);
  for (PLSocket s : made)
    PLSocketClose(s);
  close(listener);
  NLTerm();
}

TEST_F(TcpPair, OrderlyCloseGivesZeroAndSendsToTheGonePeerFailWithoutKillingTheProcess) {
  ASSERT_EQ(NLDisconnect(endpoint, &served), 0);
  uint8_t buffer[4];
  for (int call = 0; call < 2; ++call) {
    int32_t count = 4;
    EXPECT_EQ(NLRecvAll(&client, buffer, &count), 0);
    EXPECT_EQ(count, 0);
  }
  // The first send may still be taken; the peer's reset makes a later one
  // fail. Without MSG_NOSIGNAL the process would end here with SIGPIPE.
  ErrorCode sent = 0;
  for (int attempt = 0; attempt < 50 && sent >= 0; ++attempt) {
    sent = NLSendAll(&client, "ping", 4);
    if (sent >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(sent, kNL5);
}

TEST_F(TcpPair, ResetByThePeerGivesNL5) {
  linger abort = {1, 0};
  ASSERT_EQ(setsockopt(served.socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  ASSERT_EQ(NLDisconnect(endpoint, &served), 0);
  ASSERT_EQ(NLSetRecvTimeout(&client, 2000), 0);
  uint8_t buffer[4];
  int32_t count = 4;
  EXPECT_EQ(NLRecvAll(&client, buffer, &count), kNL5);
  EXPECT_EQ(count, 0);
}

TEST_F(TcpPair, ADisconnectedConnectionNeverClosesASocketAgain) {
  ASSERT_EQ(NLDisconnect(endpoint, &client), 0);
  EXPECT_EQ(client.socket, PL_NO_SOCKET);
  // A new socket most likely takes the number the closed one had; a second
  // disconnect of the old connection must leave it alone.
  int fresh = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fresh, 0);
  EXPECT_EQ(NLDisconnect(endpoint, &client), 0);
  EXPECT_EQ(fcntl(fresh, F_GETFD), 0) << "the fresh socket was closed";
  close(fresh);
}

TEST_F(TcpPair, AcceptKeepsThePeerInTheConnectionAndTheServer) {
  char text[32];
  ASSERT_NE(NLFormatAddress(&served.peer, text, sizeof text), nullptr);
  EXPECT_EQ(std::string(text).rfind("127.0.0.1:", 0), 0u) << text;
  EXPECT_EQ(std::memcmp(served.peer.socketAddress, server->bound.socketAddress, PL_SOCKADDR_SIZE), 0);
}

// A UDP server and a UDP client on loopback.
struct UdpPair : ::testing::Test {
  NLServer *server = nullptr;
  NLEndpoint *endpoint = nullptr;
  NLConnection client;
  NLConnection served;

  void Open(int16_t clientBlocking) {
    ASSERT_EQ(NLServerOpen(&server, NL_KIND_UDP, 0, 0, 1), 0);
    EXPECT_EQ(server->bound.kind, NL_ADDRESS_UDP_SERVER);
    ASSERT_EQ(NLClientOpen(&endpoint, NL_KIND_UDP, clientBlocking), 0);
    NLAddress address = Loopback(server->port);
    ASSERT_EQ(NLConnect(endpoint, &address, &client), 0);
    ASSERT_EQ(NLServerAccept(server, &served), 0);
    EXPECT_EQ(served.socket, server->socket);
    ASSERT_EQ(NLSetRecvTimeout(&served, 2000), 0);
  }
  void TearDown() override {
    NLDisconnect(endpoint, &client);
    NLClientClose(endpoint);
    NLServerClose(server); // owns the socket the served connection borrowed
  }
};

TEST_F(UdpPair, AnswerGoesBackToTheSenderAndAnOversizeDatagramIsSeenAsSuch) {
  Open(1);
  ASSERT_EQ(NLSend(&client, "probe", 5), 5);
  char buffer[32] = {};
  ASSERT_EQ(NLRecv(&served, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "probe");
  ASSERT_EQ(NLSend(&served, "reply", 5), 5); // to the sender just stored
  ASSERT_EQ(NLSetRecvTimeout(&client, 2000), 0);
  ASSERT_EQ(NLRecv(&client, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "reply");

  // 33 bytes into a 32-byte area: not a short datagram, an error.
  char big[33];
  std::memset(big, 'b', sizeof big);
  ASSERT_EQ(NLSend(&client, big, sizeof big), 33);
  EXPECT_EQ(NLRecv(&served, buffer, 32), -PL_WSAEMSGSIZE);
  // Exactly 32 fits.
  ASSERT_EQ(NLSend(&client, big, 32), 32);
  EXPECT_EQ(NLRecv(&served, buffer, 32), 32);
}

TEST_F(UdpPair, NothingWaitingOnANonBlockingSocketIsNotATimeOut) {
  Open(0);
  char buffer[8];
  EXPECT_EQ(NLRecv(&client, buffer, sizeof buffer), -PL_WSAEWOULDBLOCK);
}

TEST_F(UdpPair, ASocketNumberedPastTheTrackedOnesKeepsItsModeAndKind) {
  rlimit limit = {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 5200) GTEST_SKIP() << "descriptors are limited to " << limit.rlim_cur;
  Open(0);
  // The same sockets under high numbers: their mode and kind are asked of
  // the system, so the datagram still reads as one and "nothing waiting"
  // still differs from a time-out.
  int highClient = fcntl(client.socket, F_DUPFD, 5000);
  int highServed = fcntl(served.socket, F_DUPFD, 5100);
  ASSERT_GE(highClient, 5000);
  ASSERT_GE(highServed, 5100);
  NLConnection high = client;
  high.socket = highClient;
  NLConnection highServer = served;
  highServer.socket = highServed;
  char buffer[8];
  EXPECT_EQ(NLRecv(&high, buffer, sizeof buffer), -PL_WSAEWOULDBLOCK);
  ASSERT_EQ(NLSend(&high, "0123456789", 10), 10);
  EXPECT_EQ(NLRecv(&highServer, buffer, sizeof buffer), -PL_WSAEMSGSIZE);
  ASSERT_EQ(NLSetRecvTimeout(&highServer, 50), 0);
  // The server socket is blocking: nothing arriving is a time-out.
  EXPECT_EQ(NLRecv(&highServer, buffer, sizeof buffer), kNL4);
  PLSocketClose(highClient);
  PLSocketClose(highServed);
}

TEST(SocketLayer, ErrorMapping) {
  struct Case {
    ErrorCode in, out;
  } cases[] = {
      {-10060, kNL4}, {-10054, kNL5}, {-10004, ErrorCode(0xFC7FFFFF)}, {-10035, -10035}, {-10053, -10053}, {-1, -1},
      {0, 0},         {12, 12},
  };
  for (const Case &c : cases)
    EXPECT_EQ(NLMapError(c.in), c.out) << c.in;
  EXPECT_EQ(NLCheckResult(7), 7);
}

TEST(SocketLayer, StartupGrantsOnlyTheVersionAsked) {
  EXPECT_EQ(NLStartup(0x0002), 0);
  EXPECT_EQ(NLStartup(0x0101), 0);
  EXPECT_EQ(NLTerm(), 0);
  EXPECT_EQ(NLTerm(), 0);
  EXPECT_EQ(NLStartup(0x0303), ErrorCode(0xFF7FFFE1)); // 2.2 granted: refused and ended again
  EXPECT_EQ(NLStartup(0x0000), -PL_WSAVERNOTSUPPORTED);
}

TEST(SocketLayer, ParseAddressTable) {
  struct Case {
    const char *text;
    int32_t kind;
    ErrorCode result;
    uint8_t bytes[8]; // family, port, address as the socket address holds them
  } cases[] = {
      {"10.0.0.7:1133", NL_KIND_TCP, 0, {2, 0, 0x04, 0x6D, 10, 0, 0, 7}},
      {"10.0.0.7", NL_KIND_UDP, 0, {2, 0, 0, 0, 10, 0, 0, 7}},
      {"192.168.1.20:65535", NL_KIND_TCP, 0, {2, 0, 0xFF, 0xFF, 192, 168, 1, 20}},
      {"1.2.3.4:99:80", NL_KIND_TCP, 0, {2, 0, 0, 80, 1, 2, 3, 4}}, // the port follows the last ':'
      {"not.an.address:5", NL_KIND_TCP, 0, {2, 0, 0, 5, 255, 255, 255, 255}},
  };
  for (const Case &c : cases) {
    NLAddress address;
    std::memset(&address, 0xEE, sizeof address);
    address.kind = 77;
    ASSERT_EQ(NLParseAddress(c.kind, c.text, &address), c.result) << c.text;
    EXPECT_EQ(address.kind, 77) << c.text; // left as it was
    EXPECT_EQ(std::memcmp(address.socketAddress, c.bytes, 8), 0) << c.text;
    EXPECT_EQ(std::memcmp(address.socketAddress + 8, "\0\0\0\0\0\0\0\0", 8), 0) << c.text;
  }

  NLAddress untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  NLAddress copy = untouched;
  EXPECT_EQ(NLParseAddress(NL_KIND_RESERVED, "1.2.3.4:5", &untouched), 0);
  EXPECT_EQ(std::memcmp(&untouched, &copy, sizeof copy), 0);
  EXPECT_EQ(NLParseAddress(3, "1.2.3.4:5", &untouched), ErrorCode(0xFC7FFFFE));
  EXPECT_EQ(NLParseAddress(NL_KIND_TCP, nullptr, &untouched), ErrorCode(0xFF7FFFDF));

  // A host part past 255 characters is cut, never overruns.
  std::string longHost(400, '1');
  longHost += ":21";
  NLAddress address = {};
  EXPECT_EQ(NLParseAddress(NL_KIND_TCP, longHost.c_str(), &address), 0);
  EXPECT_EQ(address.socketAddress[3], 21);
}

TEST(SocketLayer, FormatAddressTable) {
  NLAddress address = {};
  ASSERT_EQ(NLParseAddress(NL_KIND_TCP, "10.0.0.7:1133", &address), 0);
  NLAddress noPort = address;
  NLSetPort(&noPort, 0);
  struct Case {
    const NLAddress *address;
    int32_t size;
    const char *expected; // null: no text
  } cases[] = {
      {&noPort, 9, "10.0.0.7"},        {&noPort, 8, nullptr}, // exactly the dotted length leaves no room for the zero
      {&address, 14, "10.0.0.7:1133"}, {&address, 13, nullptr}, {&address, 8, nullptr},
  };
  for (const Case &c : cases) {
    char buffer[32];
    std::memset(buffer, 'Q', sizeof buffer);
    char *text = NLFormatAddress(c.address, buffer, c.size);
    if (c.expected == nullptr) {
      EXPECT_EQ(text, nullptr) << c.size;
    } else {
      ASSERT_EQ(text, buffer) << c.size;
      EXPECT_STREQ(text, c.expected);
    }
    EXPECT_EQ(buffer[c.size], 'Q') << "wrote past the size " << c.size;
  }

  char buffer[32] = "kept";
  NLAddress other = address;
  other.kind = 2;
  EXPECT_EQ(NLFormatAddress(&other, buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "kept");
  EXPECT_EQ(NLFormatAddress(nullptr, buffer, sizeof buffer), nullptr);
  EXPECT_EQ(NLFormatAddress(&address, nullptr, 32), nullptr);
}

TEST(SocketLayer, NullRecordsAndUnknownKinds) {
  NLConnection connection;
  NLEndpoint *endpoint = nullptr;
  ASSERT_EQ(NLClientOpen(&endpoint, NL_KIND_TCP, 1), 0);
  NLAddress address = Loopback(1);
  const ErrorCode kGeneral33 = ErrorCode(0xFF7FFFDF);
  const ErrorCode kGeneral4 = ErrorCode(0xFF7FFFFC);
  EXPECT_EQ(NLServerClose(nullptr), kGeneral33);
  EXPECT_EQ(NLClientClose(nullptr), kGeneral33);
  EXPECT_EQ(NLSend(nullptr, "x", 1), kGeneral33);
  EXPECT_EQ(NLSendAll(nullptr, "x", 1), kGeneral33);
  EXPECT_EQ(NLRecv(nullptr, &address, 1), kGeneral33);
  EXPECT_EQ(NLConnect(nullptr, &address, &connection), kGeneral33);
  EXPECT_EQ(NLConnect(endpoint, nullptr, &connection), kGeneral33);
  EXPECT_EQ(NLConnect(endpoint, &address, nullptr), kGeneral33);
  EXPECT_EQ(NLDisconnect(nullptr, &connection), kGeneral33);
  EXPECT_EQ(NLServerAccept(nullptr, &connection), kGeneral33);
  EXPECT_EQ(NLCopyAddress(nullptr, address.socketAddress), kGeneral4);
  EXPECT_EQ(NLCopyAddress(&address, nullptr), kGeneral4);
  EXPECT_EQ(NLGetSockAddr(nullptr, &address), kGeneral4);

  // A reserved-kind endpoint connects nothing; a reserved-kind server accepts nothing.
  NLEndpoint *reserved = nullptr;
  ASSERT_EQ(NLClientOpen(&reserved, NL_KIND_RESERVED, 1), 0);
  reserved->kind = NL_KIND_RESERVED;
  EXPECT_EQ(NLConnect(reserved, &address, &connection), 0);
  EXPECT_EQ(connection.socket, PL_NO_SOCKET);
  NLServer fake = {};
  fake.socket = PL_NO_SOCKET;
  fake.kind = NL_KIND_RESERVED;
  EXPECT_EQ(NLServerAccept(&fake, &connection), 0);
  EXPECT_EQ(connection.socket, PL_NO_SOCKET);
  fake.kind = 5;
  EXPECT_EQ(NLServerAccept(&fake, &connection), ErrorCode(0xFC7FFFFD));
  NLServer *none = nullptr;
  EXPECT_EQ(NLServerOpen(&none, 5, 0, 0, 1), ErrorCode(0xFC7FFFFD));
  EXPECT_EQ(none, nullptr);
  NLClientClose(reserved);
  NLClientClose(endpoint);
}

TEST(SocketLayer, ConnectionRefusedIsReportedAndLeavesNoSocket) {
  // A port that was free a moment ago: nobody listens there.
  NLServer *server = nullptr;
  ASSERT_EQ(NLServerOpen(&server, NL_KIND_TCP, 0, 0, 1), 0);
  uint16_t port = server->port;
  NLServerClose(server);
  NLEndpoint *endpoint = nullptr;
  ASSERT_EQ(NLClientOpen(&endpoint, NL_KIND_TCP, 1), 0);
  NLConnection connection;
  NLAddress address = Loopback(port);
  EXPECT_EQ(NLConnect(endpoint, &address, &connection), -PL_WSAECONNREFUSED);
  EXPECT_EQ(connection.socket, PL_NO_SOCKET);
  NLClientClose(endpoint);
}

TEST(SocketLayer, ServerOnAPortInUseFailsAndLeavesNothing) {
  NLServer *first = nullptr;
  ASSERT_EQ(NLServerOpen(&first, NL_KIND_TCP, 0, 0, 1), 0);
  NLServer *second = nullptr;
  EXPECT_EQ(NLServerOpen(&second, NL_KIND_TCP, first->port, 0, 1), -PL_WSAEADDRINUSE);
  EXPECT_EQ(second, nullptr);
  NLServerClose(first);
}

size_t OpenDescriptors() {
  size_t count = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(SocketLayer, NoMemoryGivesGeneral2AndLeavesNothingOpen) {
  const ErrorCode kGeneral2 = ErrorCode(0xFF7FFFFE);
  size_t before = OpenDescriptors();
  NLServer *server = reinterpret_cast<NLServer *>(uintptr_t(1));
  PLFailAllocation(1);
  EXPECT_EQ(NLServerOpen(&server, NL_KIND_TCP, 0, 0, 1), kGeneral2);
  EXPECT_EQ(server, nullptr);
  NLEndpoint *endpoint = reinterpret_cast<NLEndpoint *>(uintptr_t(1));
  PLFailAllocation(1);
  EXPECT_EQ(NLClientOpen(&endpoint, NL_KIND_TCP, 1), kGeneral2);
  EXPECT_EQ(endpoint, nullptr);
  NLInterfaceList *list = reinterpret_cast<NLInterfaceList *>(uintptr_t(1));
  PLFailAllocation(1);
  EXPECT_EQ(NLGetInterfaceList(&list), kGeneral2);
  EXPECT_EQ(list, nullptr);
  PLFailAllocation(0);

  // A server whose bind fails closes the socket it made, each time.
  NLServer *first = nullptr;
  ASSERT_EQ(NLServerOpen(&first, NL_KIND_TCP, 0, 0, 1), 0);
  size_t withFirst = OpenDescriptors();
  for (int i = 0; i < 3; ++i) {
    NLServer *clash = nullptr;
    EXPECT_EQ(NLServerOpen(&clash, NL_KIND_TCP, first->port, 0, 1), -PL_WSAEADDRINUSE);
  }
  EXPECT_EQ(OpenDescriptors(), withFirst);
  NLServerClose(first);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(SocketLayer, InterfaceListCanBeReplacedAndIsBounded) {
  PLInterface loop = {};
  loop.flags = PL_IFF_UP | PL_IFF_BROADCAST | PL_IFF_LOOPBACK;
  NLAddress a = {};
  NLParseAddress(NL_KIND_UDP, "127.0.0.1", &a);
  std::memcpy(loop.address, a.socketAddress, PL_SOCKADDR_SIZE);
  NLParseAddress(NL_KIND_UDP, "127.255.255.255", &a);
  std::memcpy(loop.broadcast, a.socketAddress, PL_SOCKADDR_SIZE);
  NLParseAddress(NL_KIND_UDP, "255.0.0.0", &a);
  std::memcpy(loop.netmask, a.socketAddress, PL_SOCKADDR_SIZE);

  PLSocketSetInterfaces(&loop, 1);
  NLInterfaceList *list = nullptr;
  ASSERT_EQ(NLGetInterfaceList(&list), 1);
  NLInterfaceInfo info;
  ASSERT_EQ(NLGetInterfaceInfo(list, 0, &info), 0);
  EXPECT_EQ(info.kind, 0);
  EXPECT_NE(info.flags & PL_IFF_BROADCAST, 0u);
  char text[32];
  EXPECT_STREQ(NLFormatAddress(&info.address, text, sizeof text), "127.0.0.1");
  EXPECT_STREQ(NLFormatAddress(&info.broadcast, text, sizeof text), "127.255.255.255");
  EXPECT_STREQ(NLFormatAddress(&info.netmask, text, sizeof text), "255.0.0.0");
  EXPECT_EQ(NLGetInterfaceInfo(list, 1, &info), ErrorCode(0xFF7FFFFF)); // index equal to the count
  EXPECT_EQ(NLGetInterfaceInfo(list, -1, &info), ErrorCode(0xFF7FFFFF));
  NLFreeInterfaceList(list);

  // More interfaces than the list has room for: the first eight.
  std::vector<PLInterface> many(11, loop);
  PLSocketSetInterfaces(many.data(), int32_t(many.size()));
  ASSERT_EQ(NLGetInterfaceList(&list), NL_INTERFACE_ROOM);
  NLFreeInterfaceList(list);

  PLSocketSetInterfaces(nullptr, 0);
  ASSERT_EQ(NLGetInterfaceList(&list), 0);
  NLFreeInterfaceList(list);
  PLSocketSetInterfaces(nullptr, -1);
}

TEST(SocketLayer, ABroadcastOnTheLoopbackInterfaceReachesTheServer) {
  NLServer *server = nullptr;
  ASSERT_EQ(NLServerOpen(&server, NL_KIND_UDP, 0, 0, 1), 0);
  NLEndpoint *endpoint = nullptr;
  ASSERT_EQ(NLClientOpen(&endpoint, NL_KIND_UDP, 1), 0);
  NLAddress broadcast = {};
  ASSERT_EQ(NLParseAddress(NL_KIND_UDP, "127.255.255.255", &broadcast), 0);
  NLSetPort(&broadcast, server->port);
  NLConnection client;
  ASSERT_EQ(NLConnect(endpoint, &broadcast, &client), 0);
  ASSERT_EQ(NLSend(&client, "hello", 5), 5);
  NLConnection served;
  ASSERT_EQ(NLServerAccept(server, &served), 0);
  ASSERT_EQ(NLSetRecvTimeout(&served, 2000), 0);
  char buffer[16];
  EXPECT_EQ(NLRecv(&served, buffer, sizeof buffer), 5);
  NLDisconnect(endpoint, &client);
  NLClientClose(endpoint);
  NLServerClose(server);
}

// Network order as the outputs of NLFindFreePorts carry it.
int32_t Swapped(uint16_t port) { return int32_t(uint16_t(port << 8 | port >> 8)); }

TEST(SocketLayer, FreePortsSkipTakenPairsAndCloseEveryTrialSocket) {
  int32_t tcp = 0, udp = 0;
  EXPECT_EQ(NLFindFreePorts(1, 5000, 10, &tcp, &udp), 0);
  EXPECT_EQ(tcp, -1);
  EXPECT_EQ(udp, -1);

  // Hold a UDP port p: the pair at p is taken, the next (p+1, p+2) wins.
  NLServer *holder = nullptr;
  ASSERT_EQ(NLServerOpen(&holder, NL_KIND_UDP, 0, 0, 1), 0);
  uint16_t p = holder->port;
  ASSERT_LT(p, 65000);
  // Without SO_REUSEADDR on the trial, the held port cannot be bound again.
  EXPECT_EQ(NLFindFreePorts(0, p, 1, &tcp, &udp), ErrorCode(0xFC7FFFFA));
  EXPECT_EQ(tcp, -1);
  EXPECT_EQ(udp, -1);
  ErrorCode found = NLFindFreePorts(0, p, 2, &tcp, &udp);
  if (found == 0) {
    EXPECT_EQ(udp, Swapped(uint16_t(p + 1)));
    EXPECT_EQ(tcp, Swapped(uint16_t(p + 2)));
    // The trial sockets were closed: both ports bind again.
    NLServer *again = nullptr;
    EXPECT_EQ(NLServerOpen(&again, NL_KIND_UDP, uint16_t(p + 1), 0, 1), 0);
    NLServerClose(again);
    EXPECT_EQ(NLServerOpen(&again, NL_KIND_TCP, uint16_t(p + 2), 0, 1), 0);
    NLServerClose(again);
  } else {
    EXPECT_EQ(found, ErrorCode(0xFC7FFFFA)); // someone else holds p+1 or p+2 just now
  }
  NLServerClose(holder);

  // A range that runs past the top port ends there.
  EXPECT_EQ(NLFindFreePorts(0, 65535, 5, &tcp, &udp), ErrorCode(0xFC7FFFFA));
}

uint32_t ReturnArgument(void *argument) { return uint32_t(reinterpret_cast<uintptr_t>(argument)); }

TEST(SocketLayer, ThreadStartAndItsFailures) {
  THThread thread;
  ASSERT_EQ(THStartThread(&thread, ReturnArgument, reinterpret_cast<void *>(uintptr_t(1234))), 0);
  EXPECT_NE(thread.id, 0u);
  EXPECT_EQ(THJoinThread(&thread), 1234);
  EXPECT_EQ(THJoinThread(&thread), ErrorCode(0xFF7FFFDF)); // joined once only

  struct Case {
    int32_t error;
    ErrorCode code;
  } cases[] = {{EINVAL, ErrorCode(0xFAFFFFFE)}, {EAGAIN, ErrorCode(0xFAFFFFFF)}, {EPERM, -EPERM}};
  for (const Case &c : cases) {
    PLFailThreadStart(1, c.error);
    EXPECT_EQ(THStartThread(&thread, ReturnArgument, nullptr), c.code) << c.error;
    EXPECT_EQ(thread.handle, nullptr);
  }
}

// A server thread that runs until its stop flag is raised, then returns a
// result of its own.
uint32_t RunUntilStopped(void *argument) {
  auto *stop = static_cast<std::atomic<bool> *>(argument);
  while (!stop->load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 77;
}

TEST(SocketLayer, KilledThreadEndsWithExitCodeZeroAndIsForgotten) {
  std::atomic<bool> stop{false};
  THThread thread;
  ASSERT_EQ(THStartThread(&thread, RunUntilStopped, &stop), 0);
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.store(true);
  });
  EXPECT_EQ(THKillThread(&thread), 0); // not the routine's 77
  stopper.join();
  EXPECT_EQ(thread.handle, nullptr);
  EXPECT_EQ(thread.id, 0u);
  EXPECT_EQ(THKillThread(&thread), ErrorCode(0xFF7FFFDF)); // nothing left to end
  EXPECT_EQ(THKillThread(nullptr), ErrorCode(0xFF7FFFDF));
}

} // namespace
