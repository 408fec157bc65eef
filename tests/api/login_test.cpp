#include "client/api/login.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "client/api/lifecycle.h"
#include "client/api/request.h"
#include "client/api/transport.h"
#include "client/network/xnet_client.h"
#include "hosttest/mgmt_server.h"
#include "platform/byte_io.h"
#include "platform/system_info.h"
#include "tests/support/loopback_interfaces.h"

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr int32_t kClientNumber = 4711;
constexpr int32_t kSecondNumber = 3;
constexpr uint32_t kClientType = 7;

struct HostCall {
  int32_t code;
  intptr_t a, b, c, d;
};
std::vector<HostCall> gHostCalls;
// What the host gives for the administrator's name: the bytes copied into
// the caller's buffer (with no NUL added when they fill it).
std::string gAdminName = "chief";

int32_t RecordingHost(int32_t code, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
  gHostCalls.push_back({code, a, b, c, d});
  if (code == KSV_HOST_TEXT && b == intptr_t(KSVFourCC('A', 'D', 'M', 'I'))) {
    char *text = reinterpret_cast<char *>(c);
    std::memset(text, 0, size_t(d));
    std::memcpy(text, gAdminName.data(), std::min(gAdminName.size(), size_t(d)));
  }
  return code == KSV_HOST_CONFIG ? -1 : 0;
}

int32_t Reports(ErrorCode code, uint32_t place) {
  int32_t n = 0;
  for (const HostCall &call : gHostCalls)
    if (call.code == KSV_HOST_ERROR && call.b == code && call.c == intptr_t(place)) ++n;
  return n;
}

std::string SessionKey() {
  char key[KSV_SESSION_KEY_ROOM];
  EXPECT_GT(KSVSessionKeyText(kClientNumber, key, sizeof key), 0);
  return key;
}

std::string Padded(const std::string &text, size_t size) { return (text + std::string(size, ' ')).substr(0, size); }

// The stand-in server on loopback, found through the test interface list,
// and a started client whose base port is the server's. The server answers
// the login-time requests and keeps each request as it came.
class Login : public ::testing::Test {
protected:
  void SetUp() override { gHostCalls.clear(); }
  void Start(MGSOptions options, uint32_t confFlags = 0) {
    UseLoopbackInterfaces();
    options.probe = "Zelko176MasterQuery"; // the texts of server kind 2
    options.signature = "Zelko176Here";
    ASSERT_EQ(MGSStart(options, &server), 0);
    MGSSetRequestHandler(server, [this](const uint8_t *request, int32_t length, Bytes *answer) -> ErrorCode {
      std::lock_guard<std::mutex> hold(lock);
      requests.emplace_back(request, request + length);
      return MGSAnswerLoginRequest(server, request, length, answer);
    });
    ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
    KSVInit(RecordingHost);
    KSVClientGetConfPGM(savedConf, sizeof savedConf);
    uint8_t conf[KSV_CONF_SIZE];
    std::memcpy(conf, savedConf, sizeof conf);
    BIOPutLE16(conf + KSV_CONF_FLAGS, uint16_t(confFlags));
    BIOPutLE32(conf + KSV_CONF_PORT, MGSBasePort(server));
    ASSERT_EQ(KSVClientSetConfPGM(conf, sizeof conf), 0);
    ASSERT_EQ(KSVStart(2, 0, 2), 0);
    XNETDefaultContext()->sessionRecvMs = 50;
    KSVSetInstallationNumbers(kClientNumber, kSecondNumber);
    KSVSetCurrentClientType(kClientType);
  }
  void TearDown() override {
    XNETDisconnect(nullptr);
    if (KSVGetSession() != nullptr) KSVGetSession()->header.sessionNumber = 0;
    XNETSetKey(nullptr, nullptr, 0);
    KSVEnd();
    KSVExtCloseServices();
    KSVClientSetConfPGM(savedConf, sizeof savedConf);
    KSVClientSetProtocol(0, nullptr, nullptr);
    KSVInit(nullptr);
    KSVReqSetHeaderSource(nullptr);
    KSVReqSetReporters(nullptr, nullptr);
    KSVSetInstallationNumbers(0, 0);
    KSVSetCurrentClientType(0);
    if (server != nullptr) MGSStop(server);
    UseRealInterfaces();
    gAdminName = "chief";
  }
  // Discovers the server and logs in to it: the session number.
  int32_t FindAndLogIn() {
    KSVServerEntry entries[12] = {};
    EXPECT_EQ(KSVGetServerList(entries, 12, 1, nullptr, 1, 50, 0), 1);
    EXPECT_EQ(KSVSetServer(&entries[0]), 0);
    return KSVExtLogin();
  }
  std::vector<Bytes> Requests() {
    std::lock_guard<std::mutex> hold(lock);
    return requests;
  }

  MGSServer *server = nullptr;
  std::mutex lock;
  std::vector<Bytes> requests;
  uint8_t savedConf[KSV_CONF_SIZE] = {};
};

// The order a host follows: discovery, client type, server, login, the
// user-name question, authentication, logout. Every packet after the open
// is enciphered with the key of this client number, or the server would
// have refused the open.
TEST_F(Login, FindLogInAuthenticateAndLogOutWithTheCipher) {
  MGSOptions options;
  const std::string key = SessionKey();
  options.key = key.c_str();
  options.userName = "anna";
  options.password = "secret";
  options.userValue = 77;
  Start(options);

  KSVServerEntry entries[12] = {};
  ASSERT_EQ(KSVGetServerList(entries, 12, 1, nullptr, 1, 50, 0), 1);
  EXPECT_EQ(entries[0].address, kLoopbackAddress);
  EXPECT_EQ(entries[0].port, uint32_t(MGSBasePort(server) + 1));
  EXPECT_STREQ(entries[0].description, "stand-in server");
  ASSERT_EQ(KSVSetServer(&entries[0]), 0);
  // The session number is the open answer's third word, which the server
  // gives each session: never 0, and in every request header at 42.
  const int32_t sessionNumber = KSVExtLogin();
  ASSERT_GT(sessionNumber, 0);
  EXPECT_EQ(uint32_t(sessionNumber), KSVGetSession()->header.sessionNumber);
  EXPECT_EQ(XNETDefaultContext()->cipherOn, 1);
  MGSCounts counts = MGSGetCounts(server);
  EXPECT_EQ(counts.opened, 1);
  EXPECT_EQ(counts.loggedIn, 1);
  EXPECT_EQ(counts.refused, 0);

  EXPECT_EQ(KSVNeedsUserName(), 2);
  int32_t value = 0;
  EXPECT_EQ(KSVAuthenticateUser(Padded("anna", 40).c_str(), Padded("secret", 16).c_str(), &value), 0);
  EXPECT_EQ(value, 77);
  const uint32_t loginValue = KSVGetSession()->loginValue;
  EXPECT_EQ(KSVLogout(), 0);
  EXPECT_EQ(KSVGetSession()->loginValue, 0u) << "the session is over for this client";

  const std::vector<Bytes> sent = Requests();
  ASSERT_EQ(sent.size(), 3u);
  // The user-name question: action 49, REF 0, and the first sequence number
  // of the session.
  EXPECT_EQ(BIOGetLE32(&sent[0][26]), 1u);
  EXPECT_EQ(Bytes(sent[0].begin() + 56, sent[0].begin() + 62), Bytes({0, 0, 0, 0, 0, 49}));
  // Authentication: action 48, the name and password exactly as given.
  EXPECT_EQ(BIOGetBE16(&sent[1][60]), 48);
  EXPECT_EQ(std::string(sent[1].begin() + 226, sent[1].end()), Padded("anna", 40) + Padded("secret", 16));
  for (const Bytes &request : sent)
    EXPECT_EQ(BIOGetBE32(&request[42]), uint32_t(sessionNumber));
  // Logout: action 39 with the login value.
  EXPECT_EQ(BIOGetBE16(&sent[2][60]), 39);
  EXPECT_EQ(BIOGetBE32(&sent[2][66]), loginValue);
  counts = MGSGetCounts(server);
  EXPECT_EQ(counts.loggedOut, 1);
  EXPECT_EQ(counts.closed, 1);
  EXPECT_EQ(XNETDefaultContext()->session.socket, PL_NO_SOCKET);
}

// With the no-key flag the session runs without the cipher, even when an
// earlier login left a key active: that key would encipher the open, which
// a server without a key refuses.
TEST_F(Login, NoKeyFlagClearsAKeyLeftActive) {
  Start(MGSOptions(), KSV_CONF_FLAG_NO_KEY);
  ASSERT_EQ(XNETSetKey(nullptr, "left from before", -2), 0);
  ASSERT_GE(FindAndLogIn(), 0);
  EXPECT_EQ(XNETDefaultContext()->cipherOn, 0);
  EXPECT_EQ(MGSGetCounts(server).refused, 0);
  EXPECT_EQ(KSVNeedsUserName(), 2);
}

// A login starts the request count again: its first request carries 1.
TEST_F(Login, SecondLoginRestartsTheSequence) {
  MGSOptions options;
  const std::string key = SessionKey();
  options.key = key.c_str();
  Start(options);
  ASSERT_GE(FindAndLogIn(), 0);
  EXPECT_EQ(KSVNeedsUserName(), 2);
  EXPECT_EQ(KSVNeedsUserName(), 2);
  ASSERT_EQ(KSVLogout(), 0);
  ASSERT_GE(KSVLogin(), 0);
  EXPECT_EQ(KSVNeedsUserName(), 2);
  const std::vector<Bytes> sent = Requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(BIOGetLE32(&sent[1][26]), 2u);
  EXPECT_EQ(BIOGetLE32(&sent[3][26]), 1u);
}

// The user name '*' stands for the host's administrator, whose name is
// bounded to 40 bytes before it is padded: a host text without its NUL
// never runs into the password.
TEST_F(Login, AuthenticationNamesAndRefusals) {
  MGSOptions options;
  options.userName = "chief";
  options.password = "pw";
  Start(options, KSV_CONF_FLAG_NO_KEY);
  ASSERT_GE(FindAndLogIn(), 0);
  struct Case {
    const char *what;
    std::string given, admin, password;
    std::string sentName;
    int32_t code;
  };
  const Case cases[] = {
      {"plain name", Padded("chief", 40), "", Padded("pw", 16), Padded("chief", 40), 0},
      {"wrong password", Padded("chief", 40), "", Padded("pq", 16), Padded("chief", 40), MGS_USER_REFUSED},
      {"administrator", Padded("*", 40), "chief", Padded("pw", 16), Padded("chief", 40), 0},
      {"administrator name of 41 bytes", Padded("*", 40), std::string(41, 'X'), Padded("pw", 16), std::string(40, 'X'),
       MGS_USER_REFUSED},
  };
  for (const Case &c : cases) {
    gAdminName = c.admin;
    const size_t before = Requests().size();
    int32_t value = -5;
    EXPECT_EQ(KSVAuthenticateUser(c.given.c_str(), c.password.c_str(), &value), c.code) << c.what;
    EXPECT_EQ(value, c.code == 0 ? 1 : -5) << c.what;
    const std::vector<Bytes> sent = Requests();
    ASSERT_EQ(sent.size(), before + 1) << c.what;
    EXPECT_EQ(std::string(sent.back().begin() + 226, sent.back().end()), c.sentName + c.password) << c.what;
  }
}

// With the default host callback the administrator is "*Amministratore".
TEST_F(Login, DefaultAdministratorName) {
  MGSOptions options;
  options.userName = "*Amministratore";
  Start(options, KSV_CONF_FLAG_NO_KEY);
  ASSERT_GE(FindAndLogIn(), 0);
  KSVInit(nullptr);
  EXPECT_EQ(KSVAuthenticateUser(Padded("*", 40).c_str(), Padded("", 16).c_str(), nullptr), 0);
  const Bytes sent = Requests().back();
  ASSERT_EQ(sent.size(), 226u + 56);
  EXPECT_EQ(std::string(sent.begin() + 226, sent.begin() + 266), "*Amministratore" + std::string(25, ' '));
}

// A logout the server refuses closes no session, but the connection is
// closed all the same.
TEST_F(Login, RefusedLogoutStillDisconnects) {
  MGSOptions options;
  options.logoutWord = -3;
  Start(options, KSV_CONF_FLAG_NO_KEY);
  ASSERT_GE(FindAndLogIn(), 0);
  EXPECT_EQ(KSVLogout(), 0);
  EXPECT_EQ(MGSGetCounts(server).loggedOut, 1);
  EXPECT_EQ(MGSGetCounts(server).closed, 0);
  EXPECT_EQ(XNETDefaultContext()->session.socket, PL_NO_SOCKET);
}

// A logout request answered with a negative code is reported.
TEST_F(Login, NegativeLogoutAnswerIsReported) {
  Start(MGSOptions(), KSV_CONF_FLAG_NO_KEY);
  ASSERT_GE(FindAndLogIn(), 0);
  MGSSetRequestHandler(server, [](const uint8_t *, int32_t, Bytes *answer) -> ErrorCode {
    answer->assign(38, 0);
    BIOPutBE32(answer->data() + 10, uint32_t(-42));
    return 0;
  });
  EXPECT_EQ(KSVLogout(), 0);
  EXPECT_EQ(Reports(-42, KSVFourCC('L', 'O', 'U', 'T')), 1);
  EXPECT_EQ(MGSGetCounts(server).closed, 1);
}

// Without an answering server: discovery finds nothing and the session is
// left as it was; a chosen server that is not there fails the login at
// once with the network's code.
TEST_F(Login, NoServer) {
  Start(MGSOptions(), KSV_CONF_FLAG_NO_KEY);
  MGSStop(server);
  server = nullptr;
  KSVGetSession()->header.sessionNumber = 99;
  EXPECT_EQ(KSVLoginToFirstServer(nullptr, 0), -1);
  EXPECT_EQ(KSVGetSession()->header.sessionNumber, 99u);
  KSVServerEntry entry = {};
  entry.address = kLoopbackAddress;
  entry.port = BIOGetLE32(KSVGetConf() + KSV_CONF_PORT) + 1;
  ASSERT_EQ(KSVSetServer(&entry), 0);
  EXPECT_LT(KSVExtLogin(), 0);
  EXPECT_EQ(KSVGetSession()->header.sessionNumber, 99u);
}

// In-process mode: the login handler gets the installation's values and
// fills the answer record the session is set from.
struct InProcessLogin {
  int32_t clientNumber, secondNumber;
  uint32_t address, clientType, version;
  std::string computerName;
};
InProcessLogin gInProcess;

int32_t LoginHandler(int32_t clientNumber, int32_t secondNumber, uint32_t address, uint32_t clientType,
                     uint32_t version, int32_t, int32_t, const char *computerName, void *answer) {
  gInProcess = {clientNumber, secondNumber, address, clientType, version, computerName};
  uint8_t *record = static_cast<uint8_t *>(answer);
  BIOPutLE16(record + 8, 12);
  BIOPutLE16(record + 10, 0xBEEF);
  BIOPutLE32(record + 12, 0xCAFE0001);
  return 0;
}

TEST_F(Login, InProcessLoginKeepsTheAnswerRecord) {
  Start(MGSOptions(), KSV_CONF_FLAG_NO_KEY);
  PLSetComputerName("desk-7");
  KSVClientSetProtocol(1, LoginHandler, nullptr);
  EXPECT_EQ(KSVLogin(), 12);
  PLSetComputerName(nullptr);
  EXPECT_EQ(gInProcess.clientNumber, kClientNumber);
  EXPECT_EQ(gInProcess.secondNumber, kSecondNumber);
  EXPECT_EQ(gInProcess.address, 0x7F000001u);
  EXPECT_EQ(gInProcess.clientType, kClientType);
  EXPECT_EQ(gInProcess.version, 0x01070600u);
  EXPECT_EQ(gInProcess.computerName, "desk-7");
  EXPECT_EQ(KSVGetSession()->header.sessionNumber, 12u);
  EXPECT_EQ(KSVGetSession()->sessionHandle, 0xBEEF);
  EXPECT_EQ(KSVGetSession()->loginValue, 0xCAFE0001u);
  EXPECT_EQ(MGSGetCounts(server).opened, 0);
}

// The session record outlives the client: a login value left behind would
// make a later client's waits ask the server about a session long gone, and
// a session number left behind would go out in a later client's headers.
TEST_F(Login, EndingTheClientForgetsTheLoginResults) {
  Start(MGSOptions{});
  KSVGetSession()->loginValue = 0xCAFE0002u;
  KSVGetSession()->header.sessionNumber = 12;
  KSVGetSession()->sessionHandle = 0xBEEF;
  KSVEnd();
  ASSERT_EQ(KSVStart(2, 0, 2), 0);
  EXPECT_EQ(KSVGetSession()->loginValue, 0u);
  EXPECT_EQ(KSVGetSession()->header.sessionNumber, 0u);
  EXPECT_EQ(KSVGetSession()->sessionHandle, 0);
  KSVReqHeader header;
  ASSERT_EQ(KSVFillSimpleHeader(&header, 0x44424143, 1, 0), 0);
  EXPECT_EQ(KSVReqGet32(&header, KSV_HDR_SESSION), 0u);
}

// The stand-in server answers the probe of its kind with the reply a client
// of that kind keeps: each kind finds its own server, and no other.
TEST(StandInDiscovery, EachServerKindIsFoundByTheClientOfItsKind) {
  struct Case {
    int32_t serverKind, clientKind;
    int32_t found;
  };
  const Case cases[] = {{2, 2, 1}, {4, 4, 1}, {9, 0, 1}, {4, 2, 0}};
  UseLoopbackInterfaces();
  ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
  uint8_t saved[KSV_CONF_SIZE];
  KSVClientGetConfPGM(saved, sizeof saved);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "server kind " << c.serverKind << ", client kind " << c.clientKind);
    MGSOptions options;
    options.serverKind = c.serverKind;
    options.description = "Magazzino";
    options.replyValue = 0x1234;
    MGSServer *server = nullptr;
    ASSERT_EQ(MGSStart(options, &server), 0);
    uint8_t conf[KSV_CONF_SIZE];
    std::memcpy(conf, saved, sizeof conf);
    BIOPutLE32(conf + KSV_CONF_PORT, MGSBasePort(server));
    ASSERT_EQ(KSVClientSetConfPGM(conf, sizeof conf), 0);
    ASSERT_EQ(KSVStart(c.clientKind, 0, 2), 0);
    KSVServerEntry entries[4] = {};
    EXPECT_EQ(KSVGetServerList(entries, 4, 1, nullptr, 1, 50, 0), c.found);
    if (c.found == 1) {
      EXPECT_EQ(entries[0].address, kLoopbackAddress);
      EXPECT_EQ(entries[0].port, uint32_t(MGSBasePort(server) + 1));
      EXPECT_STREQ(entries[0].description, "Magazzino");
      EXPECT_EQ(entries[0].value, 0x1234);
    }
    KSVEnd();
    MGSStop(server);
  }
  KSVClientSetConfPGM(saved, sizeof saved);
  KSVExtCloseServices();
  KSVReqSetHeaderSource(nullptr);
  KSVReqSetReporters(nullptr, nullptr);
  UseRealInterfaces();
}

TEST(LoginKey, KeyTextIsTheStemAndTheClientNumber) {
  char key[KSV_SESSION_KEY_ROOM];
  EXPECT_EQ(KSVSessionKeyText(4711, key, sizeof key), 14);
  EXPECT_STREQ(key, "Vorteklian4711");
  EXPECT_EQ(KSVSessionKeyText(-2147483647 - 1, key, sizeof key), 21);
  EXPECT_STREQ(key, "Vorteklian-2147483648");
  EXPECT_EQ(KSVSessionKeyText(1, key, KSV_SESSION_KEY_ROOM - 1), NV3_ERR_GEN_BAD_ARGUMENT);
}

} // namespace
