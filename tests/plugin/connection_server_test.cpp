// Commands 1 to 5 through the plug-in's own client library against the
// stand-in management server on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/api/ksvlink.h"
#include "client/api/lifecycle.h"
#include "hosttest/host.h"
#include "hosttest/mgmt_server.h"
#include "plugin/connection.h"
#include "plugin/dispatcher.h"
#include "plugin/status.h"
#include "tests/support/loopback_interfaces.h"
#include "toolkit/foundation/byte_io.h"

namespace {

class ConnectionServer : public ::testing::Test {
protected:
  void SetUp() override {
    UseLoopbackInterfaces();
    MGSOptions options;
    options.probe = "Zelko176MasterQuery"; // the texts of server kind 2
    options.signature = "Zelko176Here";
    options.description = "stand-in server";
    options.needsUserName = 1;
    options.userName = "ann";
    options.password = "pw";
    ASSERT_EQ(MGSStart(options, &server), 0);
    MGSSetRequestHandler(server, [this](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
      return MGSAnswerLoginRequest(server, request, length, answer);
    });
    // The client finds the server at its base port and talks in the clear.
    KSVClientGetConfPGM(savedConf, sizeof savedConf);
    uint8_t conf[KSV_CONF_SIZE];
    std::memcpy(conf, savedConf, sizeof conf);
    BIOPutLE16(conf + KSV_CONF_FLAGS, uint16_t(KSV_CONF_FLAG_NO_KEY));
    BIOPutLE32(conf + KSV_CONF_PORT, MGSBasePort(server));
    ASSERT_EQ(KSVClientSetConfPGM(conf, sizeof conf), 0);
    ExtSetLibraryCalls(nullptr);
    HTUseEntry(&FourDPack);
    HTInit(HOST_SEL_INIT, nullptr);
  }
  void TearDown() override {
    KSVClientSetConfPGM(savedConf, sizeof savedConf);
    KSVSetCurrentClientType(0);
    if (server != nullptr) MGSStop(server);
    UseRealInterfaces();
  }
  static int32_t Login(const std::string &user, const std::string &password, int32_t address, int32_t port) {
    HTCommand cmd;
    HTAddLong(cmd, 0);
    HTAddString(cmd, user);
    HTAddString(cmd, password);
    HTAddLong(cmd, 0);
    HTAddLong(cmd, address);
    HTAddLong(cmd, port);
    int32_t status = HTRun(cmd, 4);
    HTReleaseParams(cmd);
    return status;
  }
  static int32_t Run(int32_t n) {
    HTCommand cmd;
    return HTRun(cmd, n);
  }

  MGSServer *server = nullptr;
  uint8_t savedConf[KSV_CONF_SIZE] = {};
};

TEST_F(ConnectionServer, InitListLogInLogOutEnd) {
  ASSERT_EQ(Run(1), EXT_OK);

  HTCommand list;
  HTAddStringArray(list, {});
  HTAddLongArray(list, {});
  HTAddLongArray(list, {});
  HTAddLongArray(list, {});
  ASSERT_EQ(HTRun(list, 3), 1);
  const std::vector<std::string> names = HTStringArray(list, 1);
  const std::vector<int32_t> addresses = HTLongArray(list, 3);
  const std::vector<int32_t> ports = HTLongArray(list, 4);
  HTReleaseParams(list);
  ASSERT_EQ(names.size(), 1u);
  const std::string tail = " - stand-in server";
  ASSERT_GT(names[0].size(), tail.size());
  EXPECT_EQ(names[0].substr(names[0].size() - tail.size()), tail);
  EXPECT_EQ(addresses, (std::vector<int32_t>{int32_t(kLoopbackAddress)}));
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0], MGSBasePort(server) + 1);

  EXPECT_EQ(Login("ann", "pw", addresses[0], ports[0]), EXT_OK);
  EXPECT_EQ(MGSGetCounts(server).loggedIn, 1);
  EXPECT_EQ(Run(5), EXT_OK);
  EXPECT_EQ(MGSGetCounts(server).loggedOut, 1);

  // The server refuses a wrong password with its answer code: the login
  // must not pass for a success.
  EXPECT_EQ(Login("ann", "wrong", addresses[0], ports[0]), EXT_ERR_AUTHENTICATION);
  EXPECT_EQ(Run(5), EXT_OK);

  EXPECT_EQ(Run(2), EXT_OK);
}

} // namespace
