// The engine in this process as a client of a dedicated server (the staged executable, started by
// the test): how a session ends and what the main menu then says, on a typed "disconnect", on a
// server killed outright and on a silent server while frames are slow; packets forged from the
// server's address while the engine joins; and strangers that try to hold the server's slots
// without ever joining while the engine joins. Every wait is bounded.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/systeminterface.h"
#include "lib/interface/userinterfacesystem.h"
#include "network/networkmanager.h"
#include "network/support/engineprocess.h"
#include "network/support/netfakes.h"
#include "network/support/rawpackets.h"
#include "platform/net.h"
#include "tests/support/engineinprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous bounds for what loads content under the sanitizers on a loaded machine.
constexpr std::chrono::seconds kStartLimit(120);

// One fake clock for the engine's frames and the network's real time. The two real clocks count
// from different origins, so the network's reading keeps its own offset: stamps taken before the
// switch stay comparable with those taken after it.
uint32_t s_fakeNow = 0;
uint32_t s_networkOffset = 0;
uint32_t fakeNow() {
  return s_fakeNow;
}
uint32_t fakeNetworkNow(void*) {
  return s_fakeNow + s_networkOffset;
}
void noSleep(int) {}

class NetSessionEngineTest : public enginetest::InProcessEngineTest {
 protected:
  void SetUp() override {
    serverLog_ = enginetest::tempPath("netsession_server");
    // The server quits by itself after a while, should the test be stopped before it ends it.
    std::vector<std::string> args = {"con_devconsole", "1",      ";", "vid_maxfps", "20", ";",
                                     "ui_name",        "Server", ";"};
    for (const std::string& arg : serverSettings())
      args.push_back(arg);
    for (const char* arg : {"dedicated", "demo", ";", "wait", "600000", ";", "quit"})
      args.push_back(arg);
    server_ = std::make_unique<enginetest::EngineProcess>(serverLog_, args);
    std::string port;
    ASSERT_TRUE(server_->waitFor(std::regex("socket allocated on port ([0-9]+)"), kStartLimit, &port))
        << server_->output();
    port_ = uint16_t(std::stoi(port));
    // The test starts once the server answers: an attempt to connect lasts 30 s, and on a loaded
    // machine the server's map load may take longer.
    ASSERT_TRUE(enginetest::waitUntilServing(*server_, port_, kStartLimit)) << server_->output();
    startEngine("");
    if (IsSkipped() || HasFatalFailure())
      return;
    recordOutput(&transcript_);
  }
  void TearDown() override {
    if (server_)
      server_->stop();
    if (!HasFailure())
      std::remove(serverLog_.c_str());
    InProcessEngineTest::TearDown();
  }

  // Console text the server runs before "dedicated demo".
  virtual std::vector<std::string> serverSettings() { return {}; }
  void run(const std::string& text) { g_cmdSystem->executeText(text.c_str()); }
  NetworkManager& net() { return *g_networkManager; }
  // Frames until the engine plays on the server's map; false after the limit.
  bool join() {
    run("ui_name Alice\nconnect 127.0.0.1:" + std::to_string(port_) + "\n");
    return framesUntil([&] { return net().clientState == kClientActive && g_spatialSystem != nullptr; },
                       kStartLimit);
  }
  // Strangers churning slots beside the engine: frames while `churn` goes on, until `done` holds
  // (at most kStartLimit, the strangers may wait for the server's map), then `settle` more.
  template <typename Done>
  void churnUntil(const std::function<void()>& churn, Done done, std::chrono::seconds settle) {
    const auto limit = Clock::now() + kStartLimit;
    while (!done() && Clock::now() < limit) {
      churn();
      frames(1);
    }
    const auto settled = Clock::now() + settle;
    while (Clock::now() < settled) {
      churn();
      frames(1);
    }
  }
  // After the engine got its slot at `start`: it takes the gamestate, the server says it joined,
  // and it plays on for five seconds while `churn` goes on.
  void joinsAndPlaysOn(Clock::time_point start, const std::function<void()>& churn) {
    while (net().clientState != kClientActive && Clock::now() - start < kStartLimit) {
      churn();
      frames(1);
      ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_EQ(net().clientState, kClientActive) << server_->output();
    EXPECT_TRUE(server_->waitFor(std::regex("Alice joined the game"), kStartLimit));
    const int snapshots = net().snapshotsReceived;
    churnUntil(
        churn, [] { return true; }, std::chrono::seconds(5));
    EXPECT_EQ(net().clientState, kClientActive);
    EXPECT_GT(net().snapshotsReceived, snapshots);
  }
  // Back at the main menu: no session, no map, the menu open.
  bool atMenu() { return !net().networkFlag && g_spatialSystem == nullptr && g_activeGui != nullptr; }
  std::string menuMessage() { return g_activeGui ? g_activeGui->getStateString("map_message") : "(no menu)"; }
  // Pixels of the menu's message line (under the title) in its colour (1, 0.55, 0.45).
  int messagePixels() {
    frames(1);
    const enginetest::Screen screen = readScreen();
    int n = 0;
    for (float y = 130.0f; y < 154.0f; y += 0.5f)
      for (float x = 0.0f; x < 640.0f; x += 0.5f) {
        const uint8_t* p = screen.at(x, y);
        n += p[0] > 170 && p[1] > 70 && p[1] < 170 && p[2] > 50 && p[2] < 150 && p[0] > p[1] + 50 ? 1 : 0;
      }
    return n;
  }
  // The message line shows text when the message is set, and nothing when it is empty: the
  // variable's name is never drawn in its place.
  void expectMessageLineShows(const std::string& expected) {
    ASSERT_TRUE(atMenu());
    EXPECT_EQ(menuMessage(), expected);
    const int shown = messagePixels();
    g_activeGui->setStateString("map_message", "desktop.map_message");
    const int literal = messagePixels();
    g_activeGui->setStateString("map_message", expected.c_str());
    EXPECT_GT(literal, 200) << "the check sees text in the message line";
    if (expected.empty())
      EXPECT_LT(shown, literal / 10) << "text under the title with an empty message";
    else
      EXPECT_GT(shown, literal / 2) << "the reason is not drawn";
  }

  std::unique_ptr<enginetest::EngineProcess> server_;
  std::string serverLog_;
  uint16_t port_ = 0;
  std::string transcript_;  // what the engine printed
};

// A typed "disconnect" brings the menu back without a message (and the server says the player
// left); a server killed outright (its port closed) ends the next session within a few frames, with
// the reason on the menu and one line on the console, after which nothing more is said of
// refusals or of ending.
TEST_F(NetSessionEngineTest, DisconnectAndAKilledServerBringTheMenuBackWithTheRightMessage) {
  ASSERT_TRUE(join()) << server_->output();
  run("disconnect\n");
  frames(2);
  expectMessageLineShows("");
  EXPECT_TRUE(server_->waitFor(std::regex("Alice left the game: disconnected"), kStartLimit))
      << server_->output();

  ASSERT_TRUE(join()) << server_->output();
  const size_t sessionStart = transcript_.size();
  server_->stop();  // kill -9
  const auto killed = Clock::now();
  // The first frame after the kill reads what the server sent before it died; the silence is
  // counted from there. A refusal counts once the server has been silent for three seconds (a
  // forged one must not end a session with a live server), and the engine sends every frame, so
  // every frame that begins three seconds on has a refusal to end the session with: at most one
  // more such frame may pass (the one that takes the refusal). Counted in frames, not seconds, so
  // slow frames on a loaded machine change nothing; far below the client's time-out
  // ("net_cl_timeout", 200 s) all the same.
  int count = 0;  // frames run since the kill
  int late = 0;
  std::optional<Clock::time_point> read;
  ASSERT_TRUE(framesUntil(
      [&] {
        if (atMenu())
          return true;
        if (count++ == 1)
          read = Clock::now();
        else if (read && Clock::now() - *read >= std::chrono::milliseconds(NetworkManager::kHintSilence + 50))
          ++late;
        return false;
      },
      kStartLimit));
  const double seconds = std::chrono::duration<double>(Clock::now() - killed).count();
  RecordProperty("kill_to_menu_ms", int(seconds * 1000));
  EXPECT_LE(late, 2) << "back at the menu after " << seconds << " s and " << count
                     << " frames: the refusal was not heard";
  const std::string reason =
      "The server at 127.0.0.1:" + std::to_string(port_) + " is gone (connection refused)";
  expectMessageLineShows(reason);
  const std::string session = transcript_.substr(sessionStart);
  const size_t gone = session.find(reason + ".\n");
  ASSERT_NE(gone, std::string::npos) << session;
  const std::string after = session.substr(gone + reason.size() + 2);
  EXPECT_EQ(after.find("is gone"), std::string::npos) << "said twice:\n" << session;
  EXPECT_EQ(after.find("refus"), std::string::npos) << "after the session ended:\n" << after;
  EXPECT_EQ(after.find("ending"), std::string::npos) << "after the session ended:\n" << after;
  EXPECT_EQ(after.find("ended"), std::string::npos) << "after the session ended:\n" << after;
}

// The server ends the session itself (a "disconnect" from its address, and silence after it): the
// menu says so. The server is killed and its port taken by the test, which sends the word from
// there.
TEST_F(NetSessionEngineTest, ADropByTheServerShowsItsReasonOnTheMenu) {
  ASSERT_TRUE(join()) << server_->output();
  server_->stop();
  const uint8_t loopbackIp[4] = {127, 0, 0, 1};
  const PlatformSocket socket = platformUdpOpen(loopbackIp, port_);
  ASSERT_NE(socket, 0) << "the server's port is free again";
  const std::string word =
      "\xff\xff\xff\xff"
      "disconnect";
  ASSERT_TRUE(platformUdpSend(socket, word.data(), int(word.size()), loopbackIp, net().ownAddress.port));
  EXPECT_TRUE(framesUntil([&] { return atMenu(); }, std::chrono::seconds(30)));
  platformUdpClose(socket);
  expectMessageLineShows("Server disconnected for unknown reason");
}

// From the server's first answer on, an attacker forges the server's address at the engine every
// 50 ms: a "port unreachable" for the engine's packets to the server, and a "disconnect" from the
// server's port. A thread of the test sends them, so they come during the map load too. The
// engine joins, and plays on for five seconds.
TEST_F(NetSessionEngineTest, PacketsForgedFromTheServersAddressEndNoJoin) {
  const int icmp = rawIcmpSocket("127.0.0.1");
  const int udp = icmp >= 0 ? rawIpSocket() : -1;
  if (udp < 0) {
    const int error = errno;
    if (icmp >= 0)
      ::close(icmp);
    if (error == EPERM || error == EACCES)
      GTEST_SKIP() << "no raw sockets for this process (it lacks CAP_NET_RAW): forged packets are tested "
                      "through the seams in network/netrefusal_test";
    FAIL() << "raw sockets: " << std::strerror(error);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> clientPort{0};  // 0: no attack yet
  std::atomic<int> forged{0};
  const NetAddress server = loopback(port_);
  std::thread attacker([&] {
    while (!stop) {
      if (const int port = clientPort) {
        const NetAddress client = loopback(uint16_t(port));
        sendPortUnreachable(icmp, client, server);
        const char word[] =
            "\xff\xff\xff\xff"
            "disconnect";
        sendSpoofedUdp(udp, server, client, word, int(sizeof(word)) - 1);
        ++forged;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  run("ui_name Alice\nconnect 127.0.0.1:" + std::to_string(port_) + "\n");
  // From the server's first answer on: refusals from an address that has not answered at all end
  // an attempt by design once 3 s have passed, and a loaded machine may take that long.
  const bool joined =
      framesUntil(
          [&] {
            if (net().clientState >= kClientConnecting)
              clientPort = net().ownAddress.port;
            return !net().networkFlag || (net().clientState == kClientActive && g_spatialSystem != nullptr);
          },
          kStartLimit) &&
      net().networkFlag;
  // Five seconds at least, and on until the server's snapshots and the forgeries are many, however
  // slowly a loaded machine runs either.
  int snapshots = net().snapshotsReceived;
  const auto start = Clock::now();
  while (joined && net().networkFlag && Clock::now() - start < kStartLimit &&
         (Clock::now() - start < std::chrono::seconds(5) || net().snapshotsReceived <= snapshots + 20 ||
          forged <= 100))
    frames(1);
  stop = true;
  attacker.join();
  ::close(icmp);
  ::close(udp);
  ASSERT_TRUE(joined) << "menu: '" << menuMessage() << "'\n" << server_->output();
  EXPECT_EQ(net().clientState, kClientActive) << "menu: '" << menuMessage() << "'";
  EXPECT_GT(net().snapshotsReceived, snapshots + 20);
  EXPECT_GT(forged, 100);
  EXPECT_GT(consoleLines("were refused: ending unless the server is heard from"), 0)
      << "no forged refusal came";
  EXPECT_GT(consoleLines("\"disconnect\" from 127.0.0.1:"), 0) << "no forged disconnect came";
  EXPECT_EQ(consoleLines("is gone (connection refused)"), 0);
  EXPECT_EQ(consoleLines("Server disconnected"), 0);
  EXPECT_TRUE(server_->waitFor(std::regex("Alice joined the game"), kStartLimit)) << server_->output();
}

// A server that goes silent (stopped, its port still open) is given up after "net_cl_timeout"
// seconds of real time, although each frame takes 100 ms and the game clock, capped at 40 ms a
// frame, runs at a third of that. The menu then says why.
TEST_F(NetSessionEngineTest, ASilentServerIsGivenUpOnTimeWhileFramesAreSlow) {
  ASSERT_TRUE(join()) << server_->output();
  run("net_cl_timeout 30\n");
  // From here every frame is 100 ms on the engine's clock and on the network's real clock.
  s_fakeNow = getMilliseconds();
  s_networkOffset = net().realTime() - s_fakeNow;
  FrameClock clock;
  clock.now = fakeNow;
  clock.sleep = noSleep;
  app_->setClock(clock);
  net().setClock(fakeNetworkNow, nullptr);
  auto step = [&] {
    s_fakeNow += 100;
    frames(1);
  };
  for (int i = 0; i < 5; ++i)
    step();
  server_->signal(SIGSTOP);
  // The last packet already on its way may still arrive: the silence starts after it.
  uint32_t lastHeard = net().serverReceiveClock;
  const uint32_t start = fakeNetworkNow(nullptr);
  const int gameTime = net().time;
  while (!atMenu() && fakeNetworkNow(nullptr) - start < 40000) {
    if (net().networkFlag)
      lastHeard = net().serverReceiveClock;
    step();
    ASSERT_FALSE(HasFatalFailure());
  }
  const uint32_t took = fakeNetworkNow(nullptr) - lastHeard;
  ASSERT_TRUE(atMenu()) << "no time-out after " << took << " ms";
  RecordProperty("timeout_after_ms", int(took));
  EXPECT_GT(took, 30000u) << "before its time";
  EXPECT_LE(took, 32000u) << "the time-out fired late";
  EXPECT_LT(net().time - gameTime, 12000) << "the game clock ran at its cap, not in real time";
  expectMessageLineShows("Server connection timed out.");
  server_->signal(SIGCONT);
}

// 64 strangers from 8 hosts (127.40.h.1) connect over and over and never take the gamestate:
// the engine still joins within five seconds of its own clock and stays.
TEST_F(NetSessionEngineTest, StrangersHoldingSlotsWithoutJoiningDoNotKeepTheEngineOut) {
  std::vector<std::unique_ptr<LoopbackPeer>> strangers;
  for (int host = 0; host < 8; ++host)
    for (int i = 0; i < 8; ++i) {
      strangers.push_back(std::make_unique<LoopbackPeer>(40, uint8_t(host), 1));
      ASSERT_TRUE(strangers.back()->ok());
    }
  // Five handshakes a host a second (its ten requests), each stranger in turn, answering every
  // challenge with a connect.
  int turn = 0;
  auto lastRound = Clock::now() - std::chrono::seconds(1);
  int joinedStrangers = 0;
  auto churn = [&] {
    for (const auto& peer : strangers) {
      const std::vector<std::string> answers = peer->receive();
      joinedStrangers += countTexts(answers, "connectResponse");
      if (const int challenge = challengeIn(answers))
        peer->sendConnect(challenge, peer->address().port, port_, "holder");
    }
    if (Clock::now() - lastRound < std::chrono::seconds(1))
      return;
    lastRound = Clock::now();
    for (int host = 0; host < 8; ++host)
      for (int k = 0; k < 5; ++k)
        strangers[size_t(host * 8 + (turn + k) % 8)]->sendText("getchallenge", port_);
    turn += 5;
  };
  // Until the strangers hold slots, then three seconds more before the engine comes.
  churnUntil(
      churn, [&] { return joinedStrangers >= 8; }, std::chrono::seconds(3));
  ASSERT_GE(joinedStrangers, 8) << "the strangers got slots\n" << server_->output();

  // Joined: the server gave the engine a slot ("connectResponse"); the gamestate follows, and the
  // map load it starts is not counted.
  run("ui_name Alice\nconnect 127.0.0.1:" + std::to_string(port_) + "\n");
  const auto start = Clock::now();
  int count = 0;
  while (net().clientState < kClientConnected && Clock::now() - start < kStartLimit) {
    churn();
    frames(1);
    ++count;
    ASSERT_FALSE(HasFatalFailure());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_GE(net().clientState, kClientConnected) << server_->output();
  RecordProperty("slot_after_ms", int(seconds * 1000));
  // Five seconds: of the engine's own clock (a frame is 16 ms of it), which a loaded machine
  // stretches in real time, or of the real clock, on which the handshake is sent again every 3 s
  // and which a fast machine's frames cover in fewer than five seconds of game time. Strangers
  // that kept the engine out would break both.
  EXPECT_TRUE(count * kFrameMilliseconds <= 5000 || seconds <= 5.0)
      << "the engine got its slot after " << count << " frames, " << seconds << " s";
  // It plays on while the strangers go on.
  joinsAndPlaysOn(start, churn);
}

// A server of two slots, both free. Two hosts take them and give them to each other, talking like
// slow players so that no slot of theirs is silent; the engine comes in the thick of it, is given
// a slot within 30 s and plays on.
class ChurnedServerTest : public NetSessionEngineTest {
 protected:
  std::vector<std::string> serverSettings() override { return {"si_maxPlayers", "2", ";"}; }
};

TEST_F(ChurnedServerTest, TwoHostsChurningTheFreeSlotsDoNotKeepTheEngineOut) {
  Churner a(31, 4, true, port_);
  Churner b(32, 4, true, port_);
  ASSERT_TRUE(a.ok() && b.ok());
  const auto origin = Clock::now();
  auto churn = [&] {
    const int now = int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin).count());
    a.tick(now);
    b.tick(now);
  };
  // Until the churners hold both slots, then three seconds more before the engine comes.
  churnUntil(
      churn, [&] { return a.slotsTaken + b.slotsTaken >= 2; }, std::chrono::seconds(3));
  ASSERT_GE(a.slotsTaken + b.slotsTaken, 2) << "the churners got slots\n" << server_->output();
  run("ui_name Alice\nconnect 127.0.0.1:" + std::to_string(port_) + "\n");
  const auto start = Clock::now();
  while (net().clientState < kClientConnected && Clock::now() - start < std::chrono::seconds(40)) {
    churn();
    frames(1);
    ASSERT_FALSE(HasFatalFailure());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  RecordProperty("slot_after_ms", int(seconds * 1000));
  ASSERT_GE(net().clientState, kClientConnected) << server_->output();
  EXPECT_LT(seconds, 30.0) << "the engine got its slot after " << seconds << " s";
  joinsAndPlaysOn(start, churn);
  EXPECT_GT(a.slotsTaken + b.slotsTaken, 2) << "the churners kept taking slots";
}

}  // namespace
