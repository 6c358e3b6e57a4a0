// The engine in this process typing "connect" to a port where nothing listens, at its main menu
// and over a local game: while it asks, the menu says to which address it is connecting (in place
// of the line the last attempt left), and within a few seconds the menu says why the attempt
// ended. To a server that refuses every try, the menu says what the server answered. (An address
// that reads and never answers: network/connecttimeout_gl_test.cpp, which takes its 30 s apart.)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/userinterfacesystem.h"
#include "network/networkmanager.h"
#include "network/support/stampedsocket.h"
#include "tests/support/engineinprocess.h"
#include "tests/support/loopbackudp.h"

namespace {

using Clock = std::chrono::steady_clock;

class ConnectAttemptEngineTest : public enginetest::InProcessEngineTest {
 protected:
  void SetUp() override { startEngine(""); }
  std::string menuMessage() { return g_activeGui ? g_activeGui->getStateString("map_message") : "(no menu)"; }
  // One attempt at a server that refuses every try (at once, or the connect after a challenge),
  // then gives a slot or goes.
  void fullServerCase(bool challenge, bool admitAtLast);
};

// Twice, so the second attempt starts where the first left its reason on the menu.
TEST_F(ConnectAttemptEngineTest, AConnectToAClosedPortSaysWhereItConnectsThenWhyItEnded) {
  const std::string address = "127.0.0.1:" + std::to_string(loopbackudp::closedPort());
  const std::string refused = "Could not connect to " + address + " (connection refused)";
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_NE(g_activeGui, nullptr) << "the main menu";
    EXPECT_EQ(menuMessage(), attempt == 0 ? "" : refused);
    const auto before = Clock::now();
    g_cmdSystem->executeText(("connect " + address + "\n").c_str());
    const auto connected = Clock::now();
    // While it asks, the menu names the address; the last attempt's reason is gone.
    int asking = 0;
    // Frames that began when 3 s had surely passed since the connect: the first refusal was heard
    // long before, so the first of them ends the attempt (one more may pass). Counted in frames,
    // not seconds, so that slow frames on a loaded machine change nothing.
    int late = 0;
    ASSERT_TRUE(framesUntil(
        [&] {
          const bool ended = menuMessage() == refused && g_networkManager->clientState <= kClientDisconnected;
          if (!ended &&
              Clock::now() - connected >= std::chrono::milliseconds(NetworkManager::kHintSilence + 50))
            ++late;
          if (menuMessage() != refused) {
            EXPECT_EQ(menuMessage(), "Connecting to " + address + "...");
            ++asking;
          }
          return ended;
        },
        std::chrono::seconds(30)))
        << "the menu says '" << menuMessage() << "'";
    const double seconds = std::chrono::duration<double>(Clock::now() - before).count();
    RecordProperty("refused_after_ms_" + std::to_string(attempt), int(seconds * 1000));
    EXPECT_GT(asking, 0);
    // Refusals count once 3 s have passed without an answer (in whole milliseconds of the engine's
    // clock).
    EXPECT_GE(seconds, (NetworkManager::kHintSilence - 1) / 1000.0);
    EXPECT_LE(late, 2) << "the refusals were not heard";
    EXPECT_FALSE(g_networkManager->networkFlag);
    EXPECT_EQ(g_spatialSystem, nullptr);
    EXPECT_EQ(consoleLines((refused + ".").c_str()), attempt + 1);
  }
}

// A server that answers every try with a refusal ("Server is full."): while the engine asks
// again, every 3 s and no more often, the menu shows what the server said with its address, not
// an attempt that seems to hang; the line goes once the attempt ends (the server gone) or the
// server gives a slot. Either the server refuses at once, or it gives a challenge and refuses the
// connect that follows, in quotes as the engine's own server words it.
void ConnectAttemptEngineTest::fullServerCase(bool challenge, bool admitAtLast) {
  std::atomic<bool> admit{false};
  const std::string word = challenge ? "connect" : "getchallenge";
  enginetest::StampedSocket server([&](const std::string& bytes) -> std::string {
    if (bytes.rfind("\xff\xff\xff\xff", 0) != 0)
      return "";  // the client's messages once it has a slot
    const std::string text = bytes.substr(4);
    if (challenge && text.rfind("getchallenge", 0) == 0)
      return "\xff\xff\xff\xff"
             "challengeResponse 1234";
    if (admit && text.rfind("connect", 0) == 0)
      return "\xff\xff\xff\xff"
             "connectResponse";
    return challenge ? "\xff\xff\xff\xff"
                       "print \"Server is full.\n\""
                     : "\xff\xff\xff\xff"
                       "print\nServer is full.\n";
  });
  ASSERT_TRUE(server.ok());
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  const std::string connecting = "Connecting to " + address + "...";
  const std::string full = address + " says: Server is full. Trying again...";
  // The tries of the kind the server refuses, as they reached it.
  auto tries = [&] {
    std::vector<Clock::time_point> at;
    for (const auto& a : server.arrivals())
      if (a.bytes.size() >= 4 && a.bytes.compare(4, word.size(), word) == 0)
        at.push_back(a.at);
    return at;
  };
  g_cmdSystem->executeText(("connect " + address + "\n").c_str());
  const auto start = Clock::now();
  // Until then it names the address it connects to, and nothing else.
  std::string other;
  const bool shown = framesUntil(
      [&] {
        if (menuMessage() != full && menuMessage() != connecting && other.empty())
          other = menuMessage();
        return menuMessage() == full;
      },
      std::chrono::seconds(30));
  EXPECT_EQ(other, "") << "the menu said neither '" << connecting << "' nor what the server said";
  ASSERT_TRUE(shown) << "the menu says '" << menuMessage() << "'";
  // Nine seconds on, and three tries refused at least, the menu still says so and the engine
  // still asks.
  bool changed = false;
  ASSERT_TRUE(framesUntil(
      [&] {
        changed = menuMessage() != full || (g_networkManager->clientState != kClientChallenging &&
                                            g_networkManager->clientState != kClientConnecting);
        return changed || (Clock::now() - start >= std::chrono::seconds(9) && tries().size() >= 3);
      },
      std::chrono::seconds(60)));
  ASSERT_FALSE(changed) << "the menu says '" << menuMessage() << "', state " << g_networkManager->clientState;
  // As they reached the server: 3 s apart on the engine's clock, less only what a stall between
  // reading the clock and sending takes.
  const std::vector<Clock::time_point> asked = tries();
  double shortest = 1e9;
  for (size_t i = 1; i < asked.size(); ++i)
    shortest = std::min(shortest, std::chrono::duration<double>(asked[i] - asked[i - 1]).count());
  EXPECT_GE(shortest, 2.5) << "tries closer than every 3 s";

  if (admitAtLast) {
    // A slot at last: the refusal no longer stands, and a typed "disconnect" leaves nothing.
    admit = true;
    EXPECT_TRUE(framesUntil([] { return g_networkManager->clientState == kClientConnected; },
                            std::chrono::seconds(30)));
    EXPECT_EQ(menuMessage(), connecting);
    g_cmdSystem->executeText("disconnect\n");
    frames(1);
    EXPECT_EQ(menuMessage(), "");
  } else {
    // The server goes: the attempt ends, and the menu says why, not what the server said before.
    server.close();
    const std::string refused = "Could not connect to " + address + " (connection refused)";
    EXPECT_TRUE(framesUntil([&] { return !g_networkManager->networkFlag; }, std::chrono::seconds(30)));
    EXPECT_EQ(menuMessage(), refused);
  }
  frames(1);
  EXPECT_FALSE(g_networkManager->networkFlag);
}

// One test each, so that each is judged by its own checks (a failure of one, fatal or not, is
// none of the other's).
TEST_F(ConnectAttemptEngineTest, AServerFullAtOnceIsShownOnTheMenuWhileTheEngineAsksAgain) {
  fullServerCase(false, false);
}

TEST_F(ConnectAttemptEngineTest, AServerFullAfterItsChallengeIsShownUntilItGivesASlot) {
  fullServerCase(true, true);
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
