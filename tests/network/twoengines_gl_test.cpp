// Two engine processes on this machine: one started as a networked server on the sample map
// ("dedicated demo"), the other connecting to it over 127.0.0.1. Both consoles must show the
// handshake and the client must receive the gamestate. Every wait is a bounded poll of what the
// consoles print; the server's port is read from its own console, so a port taken by another
// process only moves it. (Two clients playing together: network/engine/twoclients_gl_test.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>

#if defined(QUILL_ENGINE_EXE) && defined(QUILL_STAGE_DIR)
#include "network/support/engineprocess.h"
#endif

namespace {

#if defined(QUILL_ENGINE_EXE) && defined(QUILL_STAGE_DIR)

using enginetest::EngineProcess;
using enginetest::tempPath;

// Generous bounds: the first frames load the sample content, and under the sanitizers on a loaded
// machine that takes seconds.
constexpr std::chrono::seconds kStartLimit(90);
constexpr std::chrono::seconds kHandshakeLimit(60);

TEST(TwoEnginesTest, ClientConnectsToADedicatedServerOverLoopback) {
  const std::string serverLog = tempPath("server");
  const std::string clientLog = tempPath("client");
  // Each engine quits by itself after a while, should the test be stopped before it kills them.
  EngineProcess server(serverLog, {"con_devconsole", "1", ";", "dedicated", "demo", ";", "wait", "240000", ";", "quit"});
  std::string port;
  ASSERT_TRUE(server.waitFor(std::regex("socket allocated on port ([0-9]+)"), kStartLimit, &port))
      << server.output();
  // The client connects once the server answers: an attempt lasts 30 s, and on a loaded machine
  // the server's map load may take longer.
  ASSERT_TRUE(enginetest::waitUntilServing(server, uint16_t(std::stoi(port)), kStartLimit)) << server.output();

  EngineProcess client(clientLog, {"con_devconsole", "1", ";", "connect", "127.0.0.1:" + port, ";", "wait",
                                   "180000", ";", "quit"});
  // The handshake, each side as it sees it, then the gamestate on the client.
  EXPECT_TRUE(server.waitFor(std::regex("server packet 127\\.0\\.0\\.1:[0-9]+ : getchallenge"), kHandshakeLimit))
      << server.output();
  EXPECT_TRUE(client.waitFor(std::regex("client packet 127\\.0\\.0\\.1:" + port + ": challengeResponse"),
                             kHandshakeLimit))
      << client.output();
  EXPECT_TRUE(server.waitFor(std::regex("joined the game"), kHandshakeLimit)) << server.output();
  EXPECT_TRUE(client.waitFor(std::regex("client packet 127\\.0\\.0\\.1:" + port + ": connectResponse"),
                             kHandshakeLimit))
      << client.output();
  EXPECT_TRUE(server.waitFor(std::regex("serverSendClientGameState\\(\\) for"), kHandshakeLimit))
      << server.output();
  EXPECT_TRUE(client.waitFor(std::regex("gamestate received from 127\\.0\\.0\\.1:" + port), kHandshakeLimit))
      << client.output();
  EXPECT_TRUE(server.running()) << server.output();
  EXPECT_TRUE(client.running()) << client.output();
  client.stop();
  server.stop();
  if (!HasFailure()) {
    std::remove(serverLog.c_str());
    std::remove(clientLog.c_str());
  }
}

#else

TEST(TwoEnginesTest, ClientConnectsToADedicatedServerOverLoopback) {
  GTEST_SKIP() << "built without the engine executable";
}

#endif

}  // namespace
