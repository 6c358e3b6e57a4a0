// Hints that a client's server is gone, forged from the server's own address: "port unreachable"
// refusals and connectionless "disconnect"s. From another address they are ignored; from the
// server's address they end nothing while the server is heard, joined or joining, during the
// client's map load, through a 2-s pause of the link, or while a stranger's flood makes the system
// drop the server's packets. A server that is gone is still noticed within 5 s (without a flood;
// during one by "net_cl_timeout", after it 3 s on), and a client whose joining slot gave way still
// gets the server's word. Forged
// through the seams (the platform layer's refusal hook, the manager's packet entry) and, where the
// process may open raw sockets, as real ICMP messages and UDP datagrams.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/keydict.h"
#include "network/networkmanager.h"
#include "platform/net.h"
#include "support/capturecmdsystem.h"
#include "support/netfakes.h"
#include "support/rawpackets.h"
#include "support/servertest.h"

namespace {

// Refusals handed to one socket through the seam, as if the system had reported them.
struct Forger {
  PlatformSocket socket = 0;
  std::vector<PlatformRefusal> waiting;
  int taken = 0;
  static bool take(void* self, PlatformSocket socket, PlatformRefusal* out) {
    Forger* forger = static_cast<Forger*>(self);
    if (socket != forger->socket || forger->waiting.empty())
      return false;
    if (!out)
      return true;  // a receive asks whether one waits
    *out = forger->waiting.back();
    forger->waiting.pop_back();
    ++forger->taken;
    return true;
  }
  void forge(const NetAddress& to, const uint8_t from[4], bool known = true) {
    PlatformRefusal refusal;
    std::memcpy(refusal.toIp, to.ip, 4);
    refusal.toPort = to.port;
    if (from)
      std::memcpy(refusal.fromIp, from, 4);
    refusal.fromKnown = known;
    waiting.push_back(refusal);
  }
};

class RefusalTest : public ServerTest {
 protected:
  void SetUp() override {
    startPlayServer(8383, "Alice");
    if (HasFatalFailure())
      return;
    client = connectTo(port);
    ASSERT_FALSE(HasFailure()) << cmd.text;
    for (int i = 0; i < 1000 && client->clientState != kClientActive; ++i)
      run(*server, *client, 1);
    ASSERT_EQ(client->clientState, kClientActive) << cmd.text;
    serverAddress = loopback(server->ownAddress.port);
  }
  void TearDown() override { platformSetRefusalHook(nullptr, nullptr); }

  // Both run for `ms` of their clock; the client must stay in with snapshots coming.
  void expectStaysIn(int ms, const std::function<void()>& eachStep, const char* what) {
    const int before = client->snapshotsReceived;
    for (int t = 0; t < ms; t += 16) {
      eachStep();
      run(*server, *client, 1);
    }
    EXPECT_EQ(client->clientState, kClientActive) << what << "\n" << cmd.text;
    EXPECT_TRUE(client->networkFlag) << what;
    EXPECT_GT(client->snapshotsReceived, before + ms / 100) << what;
    EXPECT_EQ(cmd.text.find("is gone (connection refused)"), std::string::npos) << what;
  }

  std::unique_ptr<NetworkManager> client;
  NetAddress serverAddress;
};

TEST_F(RefusalTest, ForgedRefusalsThroughTheSeamEndNoSessionWithALiveServer) {
  Forger forger;
  forger.socket = client->socket;
  platformSetRefusalHook(Forger::take, &forger);
  const uint8_t stranger[4] = {127, 9, 9, 9};
  const uint8_t serverIp[4] = {127, 0, 0, 1};
  // From another address: ignored, whatever the server does.
  expectStaysIn(2000, [&] { forger.forge(serverAddress, stranger); }, "refusals from another address");
  EXPECT_GT(forger.taken, 100);
  EXPECT_NE(cmd.text.find("from 127.9.9.9 was ignored: not the server's address"), std::string::npos) << cmd.text;
  // Without a sender the system named, or from the server's address while it sends: ignored too.
  expectStaysIn(1000, [&] { forger.forge(serverAddress, nullptr, false); }, "refusals of no known sender");
  expectStaysIn(2000, [&] { forger.forge(serverAddress, serverIp); }, "refusals from the server's address");
  // Refusals of packets to another port of the server's address: not the session's.
  NetAddress otherPort = serverAddress;
  otherPort.port = uint16_t(otherPort.port + 1);
  expectStaysIn(1000, [&] { forger.forge(otherPort, serverIp); }, "refusals of packets to another port");

  // The server goes silent (its socket stays open: the system refuses nothing). Strangers'
  // refusals still end nothing...
  const uint32_t lastHeard = client->serverReceiveClock;
  for (int t = 0; t < NetworkManager::kHintSilence + 500; t += 16) {
    forger.forge(serverAddress, stranger);
    client->frame(16);
    pump(*client);
  }
  EXPECT_EQ(client->clientState, kClientActive);
  // ... while one from the server's address now does, once the socket has been read.
  forger.forge(serverAddress, serverIp);
  client->frame(16);
  EXPECT_EQ(client->clientState, kClientActive) << "judged before the socket was read";
  pump(*client);
  client->frame(16);
  EXPECT_EQ(client->clientState, kClientDisconnected);
  EXPECT_GE(client->realTime() - lastHeard, uint32_t(NetworkManager::kHintSilence));
  EXPECT_NE(cmd.text.find("The server at " + std::string(NetAddress::toString(serverAddress)) +
                          " is gone (connection refused).\n"),
            std::string::npos)
      << cmd.text;
}

// Real ICMP messages, forged as an attacker would send them: from another address, and from the
// server's own address while the server still sends. Then the server's port closes for real.
TEST_F(RefusalTest, ForgedPortUnreachableMessagesEndNoSessionAndAClosedPortStill) {
  const int stranger = rawIcmpSocket("127.0.0.2");
  if (stranger < 0) {
    const int error = errno;
    if (error == EPERM || error == EACCES)
      GTEST_SKIP() << "no raw sockets for this process (it lacks CAP_NET_RAW): forged ICMP messages are tested "
                      "through the platform layer's seam only";
    FAIL() << "a raw ICMP socket on 127.0.0.2: " << std::strerror(error);
  }
  const int spoofer = rawIcmpSocket("127.0.0.1");
  ASSERT_GE(spoofer, 0) << std::strerror(errno);
  const NetAddress clientAddress = client->ownAddress;

  expectStaysIn(2000, [&] { sendPortUnreachable(stranger, clientAddress, serverAddress); },
                "port unreachable from 127.0.0.2");
  EXPECT_NE(cmd.text.find("from 127.0.0.2 was ignored: not the server's address"), std::string::npos)
      << "the system delivered none of the forged messages\n"
      << cmd.text;
  expectStaysIn(2000, [&] { sendPortUnreachable(spoofer, clientAddress, serverAddress); },
                "port unreachable from the server's address while it sends");
  ::close(stranger);
  ::close(spoofer);

  // The server's port closes (its process died): the system's own refusals end the session about
  // a second after the server's last packet, well within five.
  const uint32_t lastHeard = client->serverReceiveClock;
  platformUdpClose(server->socket);
  server->socket = 0;
  int frames = 0;
  for (; frames < 5000 / 16 && client->networkFlag; ++frames) {
    client->frame(16);
    pump(*client);
  }
  EXPECT_FALSE(client->networkFlag) << cmd.text;
  EXPECT_LE(client->realTime() - lastHeard, 5000u);
  EXPECT_NE(cmd.text.find("is gone (connection refused).\n"), std::string::npos);
}

// Packets that claim the server's address, at one client: made through the seams, or (the
// parameter) as real packets from raw sockets, an ICMP one bound to 127.0.0.1 and one that writes
// its own IP headers.
class HintTest : public ServerTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      icmp_ = rawIcmpSocket("127.0.0.1");
      udp_ = icmp_ >= 0 ? rawIpSocket() : -1;
      if (udp_ < 0) {
        const int error = errno;
        if (error == EPERM || error == EACCES)
          GTEST_SKIP()
              << "no raw sockets for this process (it lacks CAP_NET_RAW): the same cases run through the "
                 "seams";
        FAIL() << "raw sockets: " << std::strerror(error);
      }
    }
    startPlayServer(8484, "Alice");
    serverAddress = loopback(port);
    platformSetRefusalHook(Forger::take, &forger_);
  }
  void TearDown() override {
    platformSetRefusalHook(nullptr, nullptr);
    if (icmp_ >= 0)
      ::close(icmp_);
    if (udp_ >= 0)
      ::close(udp_);
  }

  // A "port unreachable" from 127.0.0.1 for the client's datagrams to `to`.
  void forgeRefusal(const NetworkManager& client, const NetAddress& to) {
    if (GetParam()) {
      sendPortUnreachable(icmp_, client.ownAddress, to);
      return;
    }
    const uint8_t serverIp[4] = {127, 0, 0, 1};
    forger_.socket = client.socket;
    forger_.forge(to, serverIp);
  }
  // A connectionless "disconnect" from `from` to the client.
  void forgeDisconnect(NetworkManager& client, const NetAddress& from) {
    const char word[] =
        "\xff\xff\xff\xff"
        "disconnect";
    const int length = int(sizeof(word)) - 1;
    if (!GetParam()) {
      uint8_t bytes[sizeof(word)];
      std::memcpy(bytes, word, sizeof(word));
      BitMsg msg(bytes, sizeof(bytes));
      msg.setWriteBit(length * 8);
      client.packetEvent(from, msg);
      return;
    }
    ASSERT_TRUE(sendSpoofedUdp(udp_, from, client.ownAddress, word, length)) << std::strerror(errno);
  }
  // The server and the clients a frame each, then everything that waits is read.
  void step(const std::vector<NetworkManager*>& clients) {
    for (NetworkManager* c : clients)
      c->frame(16);
    server->frame(16);
    for (const auto& tick : ticks)
      tick();
    pump(*server);
    for (NetworkManager* c : clients)
      pump(*c);
  }
  // Steps until the client plays; false after `limit` ms.
  bool playUntilActive(
      NetworkManager& client, int limit, const std::function<void()>& eachStep = [] {}) {
    for (int t = 0; t < limit && client.clientState != kClientActive; t += 16) {
      eachStep();
      step({&client});
    }
    return client.clientState == kClientActive;
  }
  // The client plays on: in, with snapshots still coming, and no word of its end.
  void expectPlaysOn(const NetworkManager& client, int snapshotsBefore, const char* what) {
    EXPECT_EQ(client.clientState, kClientActive) << what << "\n" << cmd.text;
    EXPECT_TRUE(client.networkFlag) << what;
    EXPECT_GT(client.snapshotsReceived, snapshotsBefore) << what;
    EXPECT_EQ(cmd.text.find("is gone (connection refused)."), std::string::npos) << what;
    EXPECT_EQ(cmd.text.find("Server disconnected for unknown reason"), std::string::npos) << what;
    EXPECT_EQ(game.menus, 0) << what;
  }

  NetAddress serverAddress;
  std::vector<std::function<void()>> ticks;

 private:
  Forger forger_;
  int icmp_ = -1;
  int udp_ = -1;
};

// A "disconnect" from the server's ip and port, every frame from the connect until the client
// plays and every 100 ms for four seconds after: the server keeps sending, so the client joins
// and plays on.
TEST_P(HintTest, ASpoofedDisconnectEndsNoSessionWhileTheServerSends) {
  auto client = connectTo(port);
  ASSERT_TRUE(playUntilActive(*client, 10000, [&] { forgeDisconnect(*client, serverAddress); })) << cmd.text;
  const std::string heard = "\"disconnect\" from " + std::string(NetAddress::toString(serverAddress));
  EXPECT_NE(cmd.text.find(heard), std::string::npos) << "the joining client took none of them";
  const size_t joinedAt = cmd.text.size();
  const int before = client->snapshotsReceived;
  for (int t = 0; t < NetworkManager::kHintSilence + 1000; t += 16) {
    if (t % 96 == 0)
      forgeDisconnect(*client, serverAddress);
    step({client.get()});
  }
  EXPECT_NE(cmd.text.find(heard, joinedAt), std::string::npos) << "the joined client took none of them";
  expectPlaysOn(*client, before + 30, "a joined client");
}

// The client loads the map for four seconds after its gamestate while the server goes on
// sending and refusals come from the server's address: after the load the system reports them
// before the server's packets queued behind them, and the client reads those before it judges.
// It reads one packet a frame here, so its frames after the load come before the queue is read.
TEST_P(HintTest, ForgedRefusalsWhileTheClientLoadsTheMapEndNoJoin) {
  vars.set("net_maxPacketsPerFrame", "1");
  std::unique_ptr<NetworkManager> client;
  int loads = 0;
  common.duringLoad = [&] {
    ++loads;
    for (int t = 0; t < NetworkManager::kHintSilence + 1000; t += 16) {
      if (t % 96 == 0)
        forgeRefusal(*client, serverAddress);
      server->frame(16);
      pump(*server);
      // The client's clock runs on while it loads (its frames do not).
      client->time += 16;
    }
  };
  client = connectTo(port);
  ASSERT_TRUE(playUntilActive(*client, 10000)) << cmd.text;
  common.duringLoad = nullptr;
  ASSERT_EQ(loads, 1);
  const int before = client->snapshotsReceived;
  for (int t = 0; t < 2000; t += 16)
    step({client.get()});
  EXPECT_NE(cmd.text.find("Packets to " + std::string(NetAddress::toString(serverAddress)) + " were refused"),
            std::string::npos)
      << "no refusal reached the client\n"
      << cmd.text;
  expectPlaysOn(*client, before + 20, "after its map load");
  EXPECT_EQ(server->clients[0].state, kSlotActive);
}

// A relay between the client and the server that stops passing the server's packets for two
// seconds (a congested link), while refusals come from the relay's address, the server's as the
// client knows it: the client plays on once the packets come again.
class Relay {
 public:
  explicit Relay(uint16_t serverPort) : serverPort_(serverPort) {
    front_ = platformUdpOpen(kLoopback_, -1);
    back_ = platformUdpOpen(kLoopback_, -1);
  }
  ~Relay() {
    platformUdpClose(front_);
    platformUdpClose(back_);
  }
  bool ok() const { return front_ && back_; }
  NetAddress address() const {
    NetAddress address;
    platformUdpLocalAddress(front_, address.ip, &address.port);
    return address;
  }
  // What came from the client goes on to the server; what came from the server back to the
  // client, unless paused (it waits in the relay's socket meanwhile).
  void tick() {
    uint8_t buffer[2048];
    uint8_t ip[4];
    uint16_t from = 0;
    for (int got; (got = platformUdpReceive(front_, buffer, sizeof(buffer), ip, &from)) >= 0;) {
      clientPort_ = from;
      platformUdpSend(back_, buffer, got, kLoopback_, serverPort_);
    }
    if (paused)
      return;
    for (int got; (got = platformUdpReceive(back_, buffer, sizeof(buffer), ip, &from)) >= 0;)
      platformUdpSend(front_, buffer, got, kLoopback_, clientPort_);
  }
  bool paused = false;

 private:
  static constexpr uint8_t kLoopback_[4] = {127, 0, 0, 1};
  PlatformSocket front_ = 0;
  PlatformSocket back_ = 0;
  uint16_t serverPort_;
  uint16_t clientPort_ = 0;
};

TEST_P(HintTest, ForgedRefusalsDuringATwoSecondPauseOfARelayEndNoSession) {
  Relay relay(port);
  ASSERT_TRUE(relay.ok());
  ticks.push_back([&] { relay.tick(); });
  auto client = connectTo(relay.address().port);
  ASSERT_TRUE(playUntilActive(*client, 10000)) << cmd.text;
  for (int t = 0; t < 1000; t += 16)
    step({client.get()});
  const int before = client->snapshotsReceived;
  relay.paused = true;
  for (int t = 0; t < 2000; t += 16) {
    if (t % 96 == 0)
      forgeRefusal(*client, relay.address());
    step({client.get()});
  }
  EXPECT_EQ(client->snapshotsReceived, before) << "the relay passed packets while paused";
  relay.paused = false;
  for (int t = 0; t < 2000; t += 16)
    step({client.get()});
  EXPECT_NE(
      cmd.text.find("Packets to " + std::string(NetAddress::toString(relay.address())) + " were refused"),
      std::string::npos)
      << "no refusal reached the client\n"
      << cmd.text;
  expectPlaysOn(*client, before + 20, "after the pause");
}

INSTANTIATE_TEST_SUITE_P(Forged, HintTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "RawSockets" : "Seams";
                         });

// A stranger floods the joined client's port from an address of its own (127.70.0.1) while hints
// come from the server's: a "disconnect" (through the packet entry) or a refusal (through the seam).
enum class Hint { kDisconnect, kRefusal };

class FloodHintTest : public ServerTest, public ::testing::WithParamInterface<Hint> {
 protected:
  void SetUp() override {
    startPlayServer(8686, "Alice");
    if (HasFatalFailure())
      return;
    serverAddress = loopback(port);
    platformSetRefusalHook(Forger::take, &forger);
    ASSERT_TRUE(stranger.ok());
    join();
  }
  void TearDown() override { platformSetRefusalHook(nullptr, nullptr); }

  // A new client joins and plays.
  void join() {
    client = connectTo(port);
    for (int i = 0; i < 1000 && client->clientState != kClientActive; ++i)
      run(*server, *client, 1);
    ASSERT_EQ(client->clientState, kClientActive) << cmd.text;
    forger.socket = client->socket;
    forger.waiting.clear();
  }
  void forgeHint() {
    if (GetParam() == Hint::kRefusal) {
      const uint8_t serverIp[4] = {127, 0, 0, 1};
      forger.forge(serverAddress, serverIp);
      return;
    }
    uint8_t word[] =
        "\xff\xff\xff\xff"
        "disconnect";
    BitMsg msg(word, sizeof(word));
    msg.setWriteBit(int(sizeof(word) - 1) * 8);
    client->packetEvent(serverAddress, msg);
  }
  // The line a session ends with on the hint.
  std::string hintLine() const {
    return GetParam() == Hint::kRefusal
               ? "The server at " + std::string(NetAddress::toString(serverAddress)) +
                     " is gone (connection refused).\n"
               : "Server disconnected for unknown reason\n";
  }
  // Junk until the system drops datagrams for the client's socket, long ones and then the
  // shortest: its queue is full, and what comes next (the server's packets among it) is dropped
  // until the client reads.
  void overflow() {
    for (int length : {1200, 1}) {
      uint32_t start = 0;
      ASSERT_TRUE(platformUdpDrops(client->socket, &start)) << platformNetErrorText();
      const std::vector<uint8_t> junk(size_t(length), 0x5a);
      uint32_t now = start;
      for (int i = 0; i < 1000000 && now == start; ++i) {
        stranger.sendBytes(junk.data(), length, client->ownAddress.port);
        ASSERT_TRUE(platformUdpDrops(client->socket, &now));
      }
      ASSERT_NE(now, start) << "the client's queue never overflowed";
    }
  }
  // One datagram more than a step reads ("net_maxPacketsPerFrame" 8): it waits for the next.
  void overLimit() {
    const uint8_t tiny[4] = {1, 2, 3, 4};
    for (int i = 0; i < 9; ++i)
      stranger.sendBytes(tiny, sizeof(tiny), client->ownAddress.port);
  }
  int lines(const std::string& part) const {
    int n = 0;
    for (size_t at = cmd.text.find(part); at != std::string::npos; at = cmd.text.find(part, at + 1))
      ++n;
    return n;
  }

  std::unique_ptr<NetworkManager> client;
  NetAddress serverAddress;
  Forger forger;
  LoopbackPeer stranger{70, 0, 1};
};

// For eight seconds each step the stranger fills the client's queue before the live server sends,
// so the system drops the server's packets with the junk; from 1 s in a hint comes every 0.5 s.
// The client plays on, and hears the server again once the flood ends.
TEST_P(FloodHintTest, AFloodThatDropsTheServersPacketsLetsNoHintEndTheSession) {
  // Every step reads the queue empty: the drops alone hold the hint back.
  vars.set("net_maxPacketsPerFrame", "0");
  const int before = client->snapshotsReceived;
  cmd.text.clear();
  for (int t = 0; t < 8000; t += 16) {
    client->frame(16);
    if (t >= 1000 && t % 512 == 0)
      forgeHint();
    overflow();
    ASSERT_FALSE(HasFatalFailure());
    server->frame(16);
    pump(*server);
    pump(*client);
    ASSERT_EQ(client->clientState, kClientActive) << "ended " << t << " ms into the flood\n" << cmd.text;
  }
  EXPECT_EQ(client->snapshotsReceived, before) << "a packet of the server got through the flood";
  EXPECT_EQ(lines(hintLine()), 0) << cmd.text;
  EXPECT_EQ(lines("may have been lost to a flood"), 1) << cmd.text;
  run(*server, *client, 60);
  EXPECT_EQ(client->clientState, kClientActive);
  EXPECT_GT(client->snapshotsReceived, before + 20) << "the server is heard again";
  EXPECT_EQ(server->clients[0].state, kSlotActive);
  EXPECT_EQ(lines(hintLine()), 0);
}

// The server is gone (silent, its port still open) while a hint comes every 0.5 s. Without a
// flood the hint ends the session 3 s after the server's last packet, with one line. While a flood
// makes the client miss packets (the system drops datagrams, or a step leaves some unread), only
// "net_cl_timeout" ends it; once the flood stops, the hint does, 3 s after the last miss.
TEST_P(FloodHintTest, AGoneServerIsGivenUpByTheTimeOutDuringAFloodAndByTheHintAfterIt) {
  enum Miss { kNone, kDrops, kLimit };
  struct Case {
    const char* what;
    Miss miss;
    int floodEnds;  // ms after the server's last packet; -1: never
  };
  const Case cases[] = {
      {"no flood", kNone, -1},
      {"drops throughout", kDrops, -1},
      {"the packet limit throughout", kLimit, -1},
      {"drops for 4 s", kDrops, 4000},
      {"the packet limit for 4 s", kLimit, 4000},
  };
  vars.set("net_cl_timeout", "10");
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!first)
      join();
    first = false;
    ASSERT_FALSE(HasFatalFailure());
    vars.set("net_maxPacketsPerFrame", c.miss == kLimit ? "8" : "512");
    cmd.text.clear();
    // The server stops here; its packets of the last step have been read.
    const uint32_t lastHeard = client->serverReceiveClock;
    int lastMiss = -1;
    int ended = -1;
    for (int t = 0; t < 12000 && ended < 0; t += 16) {
      client->frame(16);
      if (!client->networkFlag) {
        ended = int(client->realTime() - lastHeard);
        break;
      }
      if (t % 512 == 0)
        forgeHint();
      if (c.miss != kNone && (c.floodEnds < 0 || t < c.floodEnds) && t % 256 == 0) {
        if (c.miss == kDrops)
          overflow();
        else
          overLimit();
        ASSERT_FALSE(HasFatalFailure());
        lastMiss = int(client->realTime() - lastHeard);
      }
      pump(*client);
    }
    ASSERT_GE(ended, 0) << "the session never ended\n" << cmd.text;
    const bool timeOut = c.miss != kNone && c.floodEnds < 0;
    const int due = timeOut           ? 10000
                    : c.miss == kNone ? NetworkManager::kHintSilence
                                      : lastMiss + NetworkManager::kHintSilence;
    EXPECT_GE(ended, due) << "ended before its time";
    EXPECT_LE(ended, due + 150) << "ended late";
    EXPECT_EQ(lines("Server connection timed out."), timeOut ? 1 : 0) << cmd.text;
    EXPECT_EQ(lines(hintLine()), timeOut ? 0 : 1) << cmd.text;
    EXPECT_EQ(lines("may have been lost to a flood"), c.miss == kNone ? 0 : 1) << cmd.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Hints, FloodHintTest, ::testing::Values(Hint::kDisconnect, Hint::kRefusal),
                         [](const ::testing::TestParamInfo<Hint>& info) {
                           return info.param == Hint::kRefusal ? "Refusal" : "Disconnect";
                         });

// A server of one slot gives a joining slot whose client has been silent for five seconds to a
// newcomer, and says "disconnect" to the client it ends: that client returns to the main menu
// with the server's word within five seconds, and the newcomer plays.
class GiveWayTest : public ServerTest {};

TEST_F(GiveWayTest, AJoiningSlotThatGivesWayEndsItsClientWithTheServersWord) {
  startPlayServer(8585, "Alice");
  vars.set("si_maxPlayers", "1");
  auto first = connectTo(port);
  // Until the server has given it the slot; then it is silent (its engine stalls).
  for (int i = 0; i < 1000 && first->clientState < kClientConnected; ++i)
    run(*server, *first, 1);
  ASSERT_EQ(first->clientState, kClientConnected) << cmd.text;
  for (int t = 0; t <= NetworkManager::kJoinSilence; t += 16) {
    server->frame(16);
    pump(*server);
  }
  auto second = connectTo(port);
  for (int i = 0; i < 1000 && cmd.text.find("gave way") == std::string::npos; ++i)
    run(*server, *second, 1);
  ASSERT_NE(cmd.text.find("did not join: gave way to a new client"), std::string::npos) << cmd.text;
  // The first client runs again: it takes the server's word and ends once the server is silent.
  const int start = first->time;
  while (first->networkFlag && first->time - start < 10000) {
    first->frame(16);
    run(*server, *second, 1);
    pump(*first);
  }
  EXPECT_FALSE(first->networkFlag) << cmd.text;
  EXPECT_LE(first->time - start, 5000);
  EXPECT_GE(first->time - start, NetworkManager::kHintSilence) << "before the server was silent";
  EXPECT_NE(cmd.text.find("Server disconnected for unknown reason\n"), std::string::npos) << cmd.text;
  EXPECT_GT(game.menus, 0) << "back at the main menu";
  for (int i = 0; i < 1000 && second->clientState != kClientActive; ++i)
    run(*server, *second, 1);
  EXPECT_EQ(second->clientState, kClientActive);
}

}  // namespace
