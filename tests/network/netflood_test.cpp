// Challenge requests under floods: 4,000 made-up hosts a second (each asking once, as forged
// sources would) leave real askers answered, late in each second too; after 1,400 connects to a
// full server, 40 fresh addresses at once all get a challenge, also while 16 busy processes slow
// the server's frames down (its challenge holds run on the real clock).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/keydict.h"
#include "network/networkmanager.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "support/capturecmdsystem.h"
#include "support/netfakes.h"
#include "support/servertest.h"

namespace {

class FloodTest : public ServerTest {
 protected:
  void SetUp() override { startPlayServer(9494, "Alice"); }
  // One "getchallenge" from a host that asks once and is gone (its socket closes at once).
  void forged(uint32_t n) {
    const uint8_t ip[4] = {127, uint8_t(100 + (n >> 16) % 100), uint8_t(n >> 8), uint8_t(1 + n % 250)};
    const PlatformSocket s = platformUdpOpen(ip, -1);
    if (!s)
      return;
    const char text[] = "\xff\xff\xff\xffgetchallenge";
    const uint8_t to[4] = {127, 0, 0, 1};
    platformUdpSend(s, text, int(sizeof(text)) - 1, to, port);
    platformUdpClose(s);
  }
};

// Six seconds of 4,000 made-up hosts a second (64 each 16-ms step); each second ten real hosts
// ask once, the last of them in the second's final 50 ms.
TEST_F(FloodTest, FourThousandMadeUpHostsASecondLeaveRealAskersAnswered) {
  uint32_t sent = 0;
  int asked = 0;
  int answered = 0;
  int lateAsked = 0;
  int lateAnswered = 0;
  std::vector<std::unique_ptr<LoopbackPeer>> real;
  const int start = (server->time / 1000 + 1) * 1000;
  while (server->time < start)
    server->frame(16);
  for (int second = 0; second < 6; ++second) {
    for (int within = 0; within < 1000; within += 16) {
      for (int k = 0; k < 64; ++k)
        forged(sent++);
      // A real host at 0, 100, ... 800 ms into the second and one at its very end.
      const bool late = within >= 944;
      const bool ask = (within % 96 == 0 && within < 864) || (late && within < 960);
      std::unique_ptr<LoopbackPeer> peer;
      if (ask) {
        peer = std::make_unique<LoopbackPeer>(90, uint8_t(second), uint8_t(1 + within / 16));
        peer->sendText("getchallenge", port);
      }
      server->frame(16);
      pump(*server);
      if (peer) {
        const bool got = challengeIn(peer->receive()) != 0;
        ++asked;
        answered += got ? 1 : 0;
        lateAsked += late ? 1 : 0;
        lateAnswered += late && got ? 1 : 0;
      }
    }
  }
  RecordProperty("answered", answered);
  EXPECT_GE(sent, 6u * 3900u);
  EXPECT_EQ(asked, 60);
  EXPECT_GE(answered, 57) << "of " << asked;
  EXPECT_EQ(lateAnswered, lateAsked) << "askers late in a second";
  EXPECT_EQ(lateAsked, 6);
}

// Processes that keep every core busy until they are ended (or, should the test die, for 60 s).
class BusyProcesses {
 public:
  explicit BusyProcesses(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(60);
        volatile uint64_t spin = 0;
        for (;;)
          spin = spin + 1;
      }
      if (pid > 0)
        pids_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (pid_t pid : pids_)
      kill(pid, SIGKILL);
    for (pid_t pid : pids_)
      waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

// A full server (one slot, one player) turns away 1,400 connects from as many addresses; then 40
// fresh addresses ask at once, and each gets a challenge. The server runs on the real clock with
// the game's frames: under 16 busy processes its network time falls behind the real clock.
void manyConnectsThenFreshAskers(FloodTest& test, NetworkManager& server, uint16_t port, int round) {
  NetworkManager* s = &server;
  s->setClock(nullptr, nullptr);
  int full = 0;
  for (int i = 0; i < 1400; ++i) {
    LoopbackPeer peer(110 + round, uint8_t(i / 250), uint8_t(1 + i % 250));
    peer.sendText("getchallenge", port);
    s->frame(16);
    pump(*s);
    const int challenge = challengeIn(peer.receive());
    if (!challenge)
      continue;
    peer.sendConnect(challenge, peer.address().port, port);
    pump(*s);
    full += countTexts(peer.receive(), "Server is full.");
  }
  EXPECT_GE(full, 1390) << "round " << round;
  std::vector<std::unique_ptr<LoopbackPeer>> fresh;
  for (int i = 0; i < 40; ++i) {
    fresh.push_back(std::make_unique<LoopbackPeer>(120 + round, 0, uint8_t(1 + i)));
    fresh.back()->sendText("getchallenge", port);
  }
  s->frame(16);
  pump(*s);
  int challenged = 0;
  for (const auto& peer : fresh)
    challenged += challengeIn(peer->receive()) != 0 ? 1 : 0;
  EXPECT_EQ(challenged, 40) << "round " << round;
  (void)test;
}

TEST_F(FloodTest, AfterManyConnectsToAFullServerFreshAddressesGetChallenges) {
  vars.set("si_maxPlayers", "1");
  auto player = makeManager();
  CmdArgs args;
  args.tokenize(("connect 127.0.0.1:" + std::to_string(port)).c_str());
  ASSERT_TRUE(player->connectToServer(args));
  for (int i = 0; i < 1000 && player->clientState != kClientActive; ++i)
    run(*server, *player, 1);
  ASSERT_EQ(player->clientState, kClientActive) << cmd.text;
  manyConnectsThenFreshAskers(*this, *server, port, 0);
  {
    BusyProcesses busy(16);
    manyConnectsThenFreshAskers(*this, *server, port, 1);
  }
  EXPECT_EQ(cmd.text.find("no free challenge"), std::string::npos);
}

}  // namespace
