// Commands 1 to 5 through the plug-in's own client library against the
// stand-in management server on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hosttest/host.h"
#include "hosttest/mgmt_server.h"
#include "plugin/status.h"
#include "tests/support/plugin_server.h"

namespace {

class ConnectionServer : public PluginServerTest {
protected:
  void SetUp() override {
    MGSOptions options;
    options.probe = "Zelko176MasterQuery"; // the texts of server kind 2
    options.signature = "Zelko176Here";
    options.description = "stand-in server";
    options.needsUserName = 1;
    options.userName = "ann";
    options.password = "pw";
    // The client finds the server at its base port and talks in the clear.
    ASSERT_NO_FATAL_FAILURE(StartServer(options, false));
    MGSSetRequestHandler(server, [this](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
      return MGSAnswerLoginRequest(server, request, length, answer);
    });
  }
};

TEST_F(ConnectionServer, InitListLogInLogOutEnd) {
  ASSERT_EQ(PSRun(1), EXT_OK);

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

  EXPECT_EQ(PSLogin("ann", "pw", ports[0], addresses[0]), EXT_OK);
  EXPECT_EQ(MGSGetCounts(server).loggedIn, 1);
  EXPECT_EQ(PSRun(5), EXT_OK);
  EXPECT_EQ(MGSGetCounts(server).loggedOut, 1);

  // The server refuses a wrong password with its answer code: the login
  // must not pass for a success.
  EXPECT_EQ(PSLogin("ann", "wrong", ports[0], addresses[0]), EXT_ERR_AUTHENTICATION);
  EXPECT_EQ(PSRun(5), EXT_OK);

  EXPECT_EQ(PSRun(2), EXT_OK);
}

} // namespace
