// The engine in this process, at its main menu, typing "connect" to a port where nothing listens:
// while it asks, the menu says to which address it is connecting (in place of the line the last
// attempt left), and within a few seconds the menu says why the attempt ended. (An address that
// reads and never answers: network/connecttimeout_gl_test.cpp, which takes its 30 s apart.)
#include <chrono>
#include <string>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/userinterfacesystem.h"
#include "network/networkmanager.h"
#include "platform/net.h"
#include "tests/support/engineinprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

class ConnectAttemptEngineTest : public enginetest::InProcessEngineTest {
 protected:
  void SetUp() override { startEngine(""); }
  std::string menuMessage() { return g_activeGui ? g_activeGui->getStateString("map_message") : "(no menu)"; }
};

// A port on 127.0.0.1 that nothing listens on: bound, read, closed again.
uint16_t closedPort() {
  const uint8_t loopbackIp[4] = {127, 0, 0, 1};
  const PlatformSocket probe = platformUdpOpen(loopbackIp, -1);
  uint8_t ip[4];
  uint16_t port = 0;
  platformUdpLocalAddress(probe, ip, &port);
  platformUdpClose(probe);
  return port;
}

// Twice, so the second attempt starts where the first left its reason on the menu.
TEST_F(ConnectAttemptEngineTest, AConnectToAClosedPortSaysWhereItConnectsThenWhyItEnded) {
  const std::string address = "127.0.0.1:" + std::to_string(closedPort());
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

}  // namespace
