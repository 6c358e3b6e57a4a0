// Joining slots against hosts that churn them: two hosts that take the free slots of a full
// server and keep them young, by turns, keep no real joiner out; a joiner 800 ms away with 10%
// loss keeps its slot until it has joined while a stranger churns; the listen server's own
// player is no joining slot of its address; "joined the game" is said once a join completes; and a
// host that sends its connect again every few seconds keeps no slot past the join limit.
// Every manager runs on its network time (the suites' clock), so the seconds here are steps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/keydict.h"
#include "network/networkmanager.h"
#include "platform/net.h"
#include "support/capturecmdsystem.h"
#include "support/netfakes.h"
#include "support/servertest.h"

namespace {

// A path between a client and the server with a one-way delay and a loss rate: the client talks
// to 127.70.0.1, and the server sees it at 127.70.0.2.
class SlowPath {
 public:
  SlowPath(uint16_t serverPort, int delay, double loss, uint32_t seed)
      : serverPort_(serverPort), delay_(delay), loss_(loss), random_(seed) {
    const uint8_t front[4] = {127, 70, 0, 1};
    const uint8_t back[4] = {127, 70, 0, 2};
    front_ = platformUdpOpen(front, -1);
    back_ = platformUdpOpen(back, -1);
  }
  ~SlowPath() {
    platformUdpClose(front_);
    platformUdpClose(back_);
  }
  bool ok() const { return front_ && back_; }
  uint16_t port() const {
    uint8_t ip[4];
    uint16_t port = 0;
    platformUdpLocalAddress(front_, ip, &port);
    return port;
  }
  void tick(int now) {
    read(front_, true, now);
    read(back_, false, now);
    while (!queue_.empty() && queue_.front().due <= now) {
      const Packet& p = queue_.front();
      static const uint8_t kServer[4] = {127, 0, 0, 1};
      if (p.toServer)
        platformUdpSend(back_, p.bytes.data(), int(p.bytes.size()), kServer, serverPort_);
      else
        platformUdpSend(front_, p.bytes.data(), int(p.bytes.size()), clientIp_, clientPort_);
      queue_.pop_front();
    }
  }
  int dropped = 0;

 private:
  struct Packet {
    int due;
    bool toServer;
    std::vector<uint8_t> bytes;
  };
  void read(PlatformSocket socket, bool fromClient, int now) {
    uint8_t buffer[2048];
    uint8_t ip[4];
    uint16_t port = 0;
    for (;;) {
      const int got = platformUdpReceive(socket, buffer, sizeof(buffer), ip, &port);
      if (got < 0)
        return;
      if (fromClient) {
        std::memcpy(clientIp_, ip, 4);
        clientPort_ = port;
      }
      if (std::uniform_real_distribution<double>(0, 1)(random_) < loss_) {
        ++dropped;
        continue;
      }
      queue_.push_back(Packet{now + delay_, fromClient, std::vector<uint8_t>(buffer, buffer + got)});
    }
  }
  PlatformSocket front_ = 0;
  PlatformSocket back_ = 0;
  uint16_t serverPort_;
  int delay_;
  double loss_;
  std::mt19937 random_;
  std::deque<Packet> queue_;
  uint8_t clientIp_[4] = {};
  uint16_t clientPort_ = 0;
};

class JoinTest : public ServerTest {
 protected:
  void SetUp() override {
    vars.set("net_sv_minPing", "0");
    startPlayServer(6262, "Player");
  }
  // One step: every manager a frame, then everything that waits is read.
  void step(const std::vector<NetworkManager*>& clients) {
    for (NetworkManager* c : clients)
      c->frame(16);
    server->frame(16);
    for (const auto& hook : ticks)
      hook(server->time);
    pump(*server);
    for (NetworkManager* c : clients)
      pump(*c);
  }
  // The slot of a client at its own address, or (ip given) of whatever client the server sees
  // at that host.
  int slotOf(const NetworkManager& client, const uint8_t ip[4] = nullptr) const {
    NetAddress address = client.ownAddress;
    if (ip)
      std::memcpy(address.ip, ip, 4);
    for (int i = 0; i < NetworkManager::kMaxClients; ++i)
      if (server->clients[i].state >= kSlotConnected &&
          (ip || server->clients[i].channel.remoteAddress.port == address.port) &&
          NetAddress::compareIP(server->clients[i].channel.remoteAddress, address))
        return i;
    return -1;
  }

  std::vector<std::function<void(int)>> ticks;
};

// Four slots, two players in them, two free. Two hosts take the free slots and give them to each
// other, talking like slow players so that no slot of theirs is silent; one after another, 20
// joiners come, play a second and leave. Each waits at most 30 s; at least 19 get in.
TEST_F(JoinTest, TwoHostsChurningTheFreeSlotsKeepNoJoinerOut) {
  vars.set("si_maxPlayers", "4");
  std::vector<std::unique_ptr<NetworkManager>> players;
  for (int i = 0; i < 2; ++i) {
    players.push_back(connectTo(port));
    std::vector<NetworkManager*> all = {players[0].get()};
    if (i == 1)
      all.push_back(players[1].get());
    for (int s = 0; s < 300 && players.back()->clientState != kClientActive; ++s)
      step(all);
    ASSERT_EQ(players.back()->clientState, kClientActive) << cmd.text;
  }
  Churner a(1, 4, true, port);
  Churner b(2, 4, true, port);
  ASSERT_TRUE(a.ok() && b.ok());
  ticks.push_back([&](int now) { a.tick(now); });
  ticks.push_back([&](int now) { b.tick(now); });
  // The churners take the free slots first.
  for (int s = 0; s < 3000 / 16; ++s)
    step({players[0].get(), players[1].get()});
  EXPECT_GT(a.slotsTaken + b.slotsTaken, 0) << "the churners got in";

  int joined = 0;
  std::string waits;
  for (int j = 0; j < 20; ++j) {
    auto joiner = connectTo(port);
    std::vector<NetworkManager*> all = {players[0].get(), players[1].get(), joiner.get()};
    const int start = server->time;
    while (server->time - start < 30000 &&
           !(joiner->clientState == kClientActive && slotOf(*joiner) >= 0 &&
             server->clients[slotOf(*joiner)].state == kSlotActive))
      step(all);
    const bool in = joiner->clientState == kClientActive;
    joined += in ? 1 : 0;
    waits += std::to_string((server->time - start) / 100 / 10.0).substr(0, 4) + (in ? "s " : "s(out) ");
    for (int s = 0; s < 1000 / 16; ++s)
      step(all);
    joiner->disconnect();
    for (int s = 0; s < 5; ++s)
      step({players[0].get(), players[1].get()});
  }
  RecordProperty("waits", waits);
  std::printf("waits: %s\n", waits.c_str());
  EXPECT_GE(joined, 19) << "waits: " << waits;
  EXPECT_EQ(players[0]->clientState, kClientActive);
  EXPECT_EQ(players[1]->clientState, kClientActive);
  EXPECT_GT(a.slotsTaken + b.slotsTaken, 4) << "the churners kept trying";
}

// A joiner 800 ms away (one way) with 10% loss each way takes the last slot of a server while a
// stranger churns handshakes at it: the slot stays the joiner's until it has joined. Five joins,
// each on a path of its own loss.
TEST_F(JoinTest, ASlowJoinerKeepsItsSlotWhileAStrangerChurns) {
  vars.set("si_maxPlayers", "2");
  auto player = connectTo(port);
  for (int s = 0; s < 300 && player->clientState != kClientActive; ++s)
    step({player.get()});
  ASSERT_EQ(player->clientState, kClientActive) << cmd.text;
  const uint8_t slowIp[4] = {127, 70, 0, 2};
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    SlowPath path(port, 800, 0.10, seed * 7919u);
    ASSERT_TRUE(path.ok());
    Churner stranger(uint8_t(10 + seed), 4, seed % 2 == 0, port);
    ASSERT_TRUE(stranger.ok());
    auto slow = connectTo(path.port(), "127.70.0.1");
    bool churning = false;
    ticks = {[&](int now) {
      path.tick(now);
      if (churning)
        stranger.tick(now);
    }};
    const int start = server->time;
    int held = -1;
    while (server->time - start < 40000 && slow->clientState != kClientActive) {
      step({player.get(), slow.get()});
      const int slot = slotOf(*slow, slowIp);
      if (slot >= 0) {
        if (held < 0) {
          held = slot;
          churning = true;  // from the moment the joiner holds the last slot
        }
        EXPECT_EQ(slot, held) << "seed " << seed;
      } else if (held >= 0) {
        ADD_FAILURE() << "seed " << seed << ": the joiner lost its slot at " << server->time - start << " ms\n"
                      << cmd.text.substr(cmd.text.size() > 3000 ? cmd.text.size() - 3000 : 0);
        break;
      }
    }
    ASSERT_GE(held, 0) << "seed " << seed;
    ASSERT_EQ(slow->clientState, kClientActive) << "seed " << seed << " " << cmd.text.substr(cmd.text.size() > 3000 ? cmd.text.size() - 3000 : 0);
    // The server counts the join complete too (the acknowledgement crosses the slow path).
    for (int s = 0; s < 3000 / 16 && server->clients[held].state != kSlotActive; ++s)
      step({player.get(), slow.get()});
    EXPECT_EQ(server->clients[held].state, kSlotActive) << "seed " << seed;
    EXPECT_EQ(stranger.slotsTaken, 0) << "seed " << seed << ": the stranger took a slot";
    EXPECT_GT(path.dropped, 0) << "the path loses packets";
    RecordProperty("join_ms_" + std::to_string(seed), server->time - start);
    std::printf("seed %u: joined in %d ms, %d packets lost\n", seed, server->time - start, path.dropped);
    // It leaves (its farewell crosses the path), and its slot is free again.
    churning = false;
    slow->disconnect();
    for (int s = 0; s < 3000 / 16; ++s)
      step({player.get()});
    ticks.clear();
    server->serverDropClient(held, "gone");
    for (int s = 0; s < 3000 / 16; ++s)
      step({player.get()});
    ASSERT_EQ(server->clients[held].state, kSlotFree);
  }
  EXPECT_EQ(cmd.text.find("(127.70.0.2:"), std::string::npos) << "a line about the slow joiner's slot going";
  EXPECT_EQ(cmd.text.find("gave way"), std::string::npos);
  EXPECT_EQ(player->clientState, kClientActive);
}

// The listen server's own player (client 0, in this process) counts as none of its address's
// joining slots: two more clients from that address may still be joining at once. The join
// line ("joined the game") comes when a join completes: for the own player at once, for a remote
// one when it has taken the gamestate, and once only.
TEST_F(JoinTest, TheListenServersOwnPlayerIsNoJoiningSlotAndTheJoinLineWaitsForTheJoin) {
  server->disconnect();
  vars.set("ui_name", "Host");
  KeyDict dict;
  dict.set("si_map", "demo");
  cmd.text.clear();
  ASSERT_TRUE(server->spawnServer(dict, true, true)) << cmd.text;
  port = server->ownAddress.port;
  ASSERT_EQ(server->localClientNumber, 0);
  ASSERT_EQ(server->clients[0].state, kSlotConnected);
  EXPECT_NE(cmd.text.find("Host joined the game\n"), std::string::npos) << cmd.text;
  EXPECT_TRUE(game.hasLogged("serverMessage Host joined the game"));

  // Two strangers on the listen server's address hold joining slots at once.
  LoopbackPeer first(0, 0, 1);
  LoopbackPeer second(0, 0, 1);
  int accepted = 0;
  for (const LoopbackPeer* peer : {&first, &second}) {
    peer->sendText("getchallenge", port);
    pump(*server);
    const int challenge = challengeIn(peer->receive());
    ASSERT_NE(challenge, 0);
    peer->sendConnect(challenge, peer->address().port, port, "Guest");
    pump(*server);
    accepted += countTexts(peer->receive(), "connectResponse");
  }
  EXPECT_EQ(accepted, 2) << cmd.text;
  EXPECT_EQ(cmd.text.find("Guest joined the game"), std::string::npos) << "said before the join completed";

  // A real client: its line once it names the server id of its gamestate, not at its connect.
  vars.set("ui_name", "Alice");
  auto alice = connectTo(port);
  bool seenBeforeActive = false;
  for (int s = 0; s < 1200 && !(slotOf(*alice) >= 0 && server->clients[slotOf(*alice)].state == kSlotActive); ++s) {
    step({alice.get()});
    const int slot = slotOf(*alice);
    if (slot >= 0 && server->clients[slot].state != kSlotActive && cmd.text.find("Alice joined the game") != std::string::npos)
      seenBeforeActive = true;
  }
  ASSERT_GE(slotOf(*alice), 0);
  ASSERT_EQ(server->clients[slotOf(*alice)].state, kSlotActive) << cmd.text;
  EXPECT_FALSE(seenBeforeActive) << "the join line came before the join completed";
  EXPECT_NE(cmd.text.find("Alice joined the game\n"), std::string::npos);
  EXPECT_TRUE(game.hasLogged("serverMessage Alice joined the game"));
  for (int s = 0; s < 100; ++s)
    step({alice.get()});
  size_t lines = 0;
  for (size_t at = cmd.text.find("Alice joined the game"); at != std::string::npos;
       at = cmd.text.find("Alice joined the game", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u);
  // The strangers never joined: their slots go with a line that says so, not "left the game".
  for (int s = 0; s * 16 <= NetworkManager::kJoinTime + 500; ++s)
    step({alice.get()});
  EXPECT_NE(cmd.text.find("Guest (127.0.0.1:"), std::string::npos) << cmd.text;
  EXPECT_NE(cmd.text.find("did not join: did not finish joining"), std::string::npos);
  EXPECT_EQ(cmd.text.find("Guest left the game"), std::string::npos);
  EXPECT_EQ(server->clients[0].state, kSlotConnected) << "the own player stays";
}

// How many times `part` stands in `text`.
int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// One host holds both slots of a server from two ports, sending its connect again every three
// seconds and never taking the gamestate. Each connect again is taken as a reconnect, but keeps
// the slot's join limit: both slots are freed ten seconds after their first connect, and two real
// joiners get in while the host goes on.
TEST_F(JoinTest, AHostThatConnectsAgainEveryThreeSecondsKeepsNoSlotPastTheJoinLimit) {
  vars.set("si_maxPlayers", "2");
  std::vector<std::unique_ptr<LoopbackPeer>> ports;
  std::vector<int> challenges;
  for (int i = 0; i < 2; ++i) {
    ports.push_back(std::make_unique<LoopbackPeer>(81, 0, 1));
    ASSERT_TRUE(ports.back()->ok());
    ports.back()->sendText("getchallenge", port);
    pump(*server);
    challenges.push_back(challengeIn(ports.back()->receive()));
    ASSERT_NE(challenges.back(), 0);
  }
  int lastConnect = -1000000;
  int answered = 0;
  ticks.push_back([&](int now) {
    for (const auto& peer : ports)
      answered += countTexts(peer->receive(), "connectResponse");
    // Just past the server's reconnect limit (3 s), so that none is refused as too soon.
    if (now - lastConnect < 3100)
      return;
    lastConnect = now;
    for (size_t i = 0; i < ports.size(); ++i)
      ports[i]->sendConnect(challenges[i], ports[i]->address().port, port, "holder");
  });
  const int start = server->time;
  while (server->time - start <= NetworkManager::kJoinTime + 500)
    step({});
  EXPECT_GE(answered, 2 * 4) << "the first connects and three more of each were answered\n" << cmd.text;
  EXPECT_GE(occurrences(cmd.text, "127.81.0.1:" + std::to_string(ports[0]->address().port) + ":reconnect\n"),
            3);
  EXPECT_EQ(occurrences(cmd.text, "did not join: did not finish joining"), 2)
      << "both slots go at their join limit\n"
      << cmd.text;

  // The host goes on (it takes the free slots again, which now give way at once); two joiners
  // come and play.
  auto first = connectTo(port);
  auto second = connectTo(port);
  const int joinStart = server->time;
  while (server->time - joinStart < 10000 &&
         !(first->clientState == kClientActive && second->clientState == kClientActive))
    step({first.get(), second.get()});
  EXPECT_EQ(first->clientState, kClientActive)
      << cmd.text.substr(cmd.text.size() > 3000 ? cmd.text.size() - 3000 : 0);
  EXPECT_EQ(second->clientState, kClientActive);
  for (int t = 0; t < 3000; t += 16)
    step({first.get(), second.get()});
  EXPECT_EQ(first->clientState, kClientActive);
  EXPECT_EQ(second->clientState, kClientActive);
  EXPECT_EQ(cmd.text.find("holder joined the game"), std::string::npos);
}

}  // namespace
