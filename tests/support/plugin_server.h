// The plug-in's commands run by the stand-in host against a stand-in
// management server on loopback: a fixture that starts the server (the base
// one, for a test to give its own handler, or the full one), points the
// plug-in's client library at it with the cipher on or off, and puts
// everything back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/api/ksvlink.h"
#include "client/api/lifecycle.h"
#include "client/api/login.h"
#include "hosttest/host.h"
#include "hosttest/mgmt_full.h"
#include "hosttest/mgmt_server.h"
#include "platform/byte_io.h"
#include "plugin/connection.h"
#include "plugin/dispatcher.h"
#include "plugin/status.h"
#include "tests/support/loopback_interfaces.h"
#include "tests/support/plugin_commands.h"

class PluginServerTest : public ::testing::Test {
protected:
  // Starts the base server with `options` (its key set when `cipher`: the
  // key of the plug-in's client) and points the client at it. The test
  // installs the server's handler.
  void StartServer(MGSOptions options, bool cipher) {
    UseLoopbackInterfaces();
    if (cipher) options.key = ClientKey();
    ASSERT_EQ(MGSStart(options, &server), 0);
    PointClient(cipher);
  }
  // Starts the full server with the sample records and points the client
  // at it.
  void StartFullServer(MGSOptions options, bool cipher) {
    UseLoopbackInterfaces();
    if (cipher) options.key = ClientKey();
    ASSERT_EQ(MGFStart(options, &full), 0);
    server = full->server;
    PointClient(cipher);
  }
  // The client's configuration back as it was, the server stopped. A
  // fixture that frees state the server's handler uses calls this first.
  void TearDown() override {
    if (pointed) KSVClientSetConfPGM(savedConf, sizeof savedConf);
    pointed = false;
    KSVSetCurrentClientType(0);
    if (full != nullptr) {
      MGFStop(full);
    } else if (server != nullptr) {
      MGSSetRequestHandler(server, nullptr);
      MGSStop(server);
    }
    full = nullptr;
    server = nullptr;
    UseRealInterfaces();
  }
  // The session port of the running server.
  int32_t SessionPort() const { return MGSBasePort(server) + 1; }

  MGSServer *server = nullptr;
  MGFServer *full = nullptr; // set by StartFullServer; its server is `server`
  std::string sessionKey;    // the key the server enciphers with; empty: none
  uint8_t savedConf[KSV_CONF_SIZE] = {};

private:
  const char *ClientKey() {
    char key[KSV_SESSION_KEY_ROOM];
    EXPECT_GT(KSVSessionKeyText(0, key, sizeof key), 0);
    sessionKey = key;
    return sessionKey.c_str();
  }
  // The client finds the server at its base port, enciphered or in the
  // clear; the plug-in uses its own client library; the host is ready.
  void PointClient(bool cipher) {
    KSVClientGetConfPGM(savedConf, sizeof savedConf);
    pointed = true;
    uint8_t conf[KSV_CONF_SIZE];
    std::memcpy(conf, savedConf, sizeof conf);
    BIOPutLE16(conf + KSV_CONF_FLAGS, cipher ? 0 : uint16_t(KSV_CONF_FLAG_NO_KEY));
    BIOPutLE32(conf + KSV_CONF_PORT, MGSBasePort(server));
    ASSERT_EQ(KSVClientSetConfPGM(conf, sizeof conf), 0);
    ExtSetLibraryCalls(nullptr);
    HTUseEntry(&FourDPack);
    HTInit(HOST_SEL_INIT, nullptr);
  }

  bool pointed = false;
};
