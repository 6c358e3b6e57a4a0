// The engine in this process typing "connect" to a port where nothing listens, at its main menu
// and over a local game: while it asks, the menu says to which address it is connecting (in place
// of the line the last attempt left), and within a few seconds the menu says why the attempt
// ended. (An address that
// reads and never answers: network/connecttimeout_gl_test.cpp, which takes its 30 s apart.)
#include <chrono>
#include <string>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/userinterfacesystem.h"
#include "network/networkmanager.h"
#include "tests/support/engineinprocess.h"
#include "tests/support/loopbackudp.h"

namespace {

using Clock = std::chrono::steady_clock;

class ConnectAttemptEngineTest : public enginetest::InProcessEngineTest {
 protected:
  void SetUp() override { startEngine(""); }
  std::string menuMessage() { return g_activeGui ? g_activeGui->getStateString("map_message") : "(no menu)"; }
};

// Twice, so the second attempt starts where the first left its reason on the menu.
TEST_F(ConnectAttemptEngineTest, AConnectToAClosedPortSaysWhereItConnectsThenWhyItEnded) {
  const std::string address = "127.0.0.1:" + std::to_string(loopbackudp::closedPort());
  const std::string refused = "Could not connect to " + address + " (connection refused)";
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_NE(g_activeGui, nullptr) << "the main menu";
    EXPECT_EQ(menuMessage(), attempt == 0 ? "" : refused);
    g_cmdSystem->executeText(("connect " + address + "\n").c_str());
    const auto start = Clock::now();
    // While it asks, the menu names the address; the last attempt's reason is gone.
    int asking = 0;
    ASSERT_TRUE(framesUntil(
        [&] {
          if (menuMessage() != refused) {
            EXPECT_EQ(menuMessage(), "Connecting to " + address + "...");
            ++asking;
          }
          return menuMessage() == refused && g_networkManager->clientState <= kClientDisconnected;
        },
        std::chrono::seconds(30)))
        << "the menu says '" << menuMessage() << "'";
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    RecordProperty("refused_after_ms_" + std::to_string(attempt), int(seconds * 1000));
    EXPECT_GT(asking, 0);
    // Refusals count once 3 s have passed without an answer.
    EXPECT_GE(seconds, NetworkManager::kHintSilence / 1000.0);
    EXPECT_LT(seconds, 10.0) << "the refusals were not heard";
    EXPECT_FALSE(g_networkManager->networkFlag);
    EXPECT_EQ(g_spatialSystem, nullptr);
    EXPECT_EQ(consoleLines((refused + ".").c_str()), attempt + 1);
  }
}

// "connect" typed over a running local game: the map goes, and the main menu comes back to say
// where the engine is connecting (not a black screen while it asks).
TEST_F(ConnectAttemptEngineTest, AConnectFromALocalGameBringsTheMenuWithTheAddress) {
  g_cmdSystem->executeText("map demo\n");
  ASSERT_TRUE(framesUntil([] { return g_spatialSystem != nullptr && g_activeGui == nullptr; },
                          std::chrono::seconds(120)));
  const std::string address = "127.0.0.1:" + std::to_string(loopbackudp::closedPort());
  g_cmdSystem->executeText(("connect " + address + "\n").c_str());
  frames(1);
  EXPECT_EQ(g_spatialSystem, nullptr) << "the local game goes";
  ASSERT_NE(g_activeGui, nullptr) << "no menu while the engine connects";
  EXPECT_EQ(menuMessage(), "Connecting to " + address + "...");
  EXPECT_TRUE(framesUntil(
      [&] { return menuMessage() == "Could not connect to " + address + " (connection refused)"; },
      std::chrono::seconds(30)))
      << "the menu says '" << menuMessage() << "'";
}

}  // namespace
