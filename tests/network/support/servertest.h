// A fixture for the suites that play against one server: the fakes a manager reaches through its
// globals, and a server on a free port that takes players ("si_map" demo, 32 slots).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/interface/cmdsystem.h"
#include "lib/keydict.h"
#include "netfakes.h"
#include "network/networkmanager.h"
#include "support/capturecmdsystem.h"

class ServerTest : public ::testing::Test {
 protected:
  // Starts the server under `serverId` with the player's name `name`.
  void startPlayServer(int serverId, const char* name) {
    KeyDict::initPools();
    vars.set("ui_name", name, kConVarString | kConVarUserInfo);
    vars.set("si_maxPlayers", "32", kConVarInt | kConVarServerInfo);
    server = makeManager();
    ASSERT_TRUE(startServer(*server, serverId)) << cmd.text;
    server->serverInfo.set("si_map", "demo");
    port = server->ownAddress.port;
  }
  // A new client that has sent its first challenge request to `host`:`to`.
  std::unique_ptr<NetworkManager> connectTo(uint16_t to, const std::string& host = "127.0.0.1") {
    auto client = makeManager();
    CmdArgs args;
    args.tokenize(("connect " + host + ":" + std::to_string(to)).c_str());
    EXPECT_TRUE(client->connectToServer(args)) << cmd.text;
    return client;
  }

  CaptureCmdSystem cmd;
  FakeGame game;
  FakeKeys keys;
  FakeConVars vars;
  FakeCommon common;
  std::unique_ptr<NetworkManager> server;
  uint16_t port = 0;
};
