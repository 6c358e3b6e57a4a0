// A hostile peer on 127.0.0.1 sends 100,000 malformed, truncated, replayed and spoofed packets
// to a server while a good client stays connected: the server keeps serving the good client.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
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

namespace {

// Builds one hostile packet of the given kind.
std::vector<uint8_t> hostilePacket(int kind, std::mt19937& random, const NetworkManager& client,
                                   const std::vector<std::vector<uint8_t>>& recorded) {
  std::vector<uint8_t> bytes;
  auto byte = [&] { return uint8_t(random() & 0xff); };
  switch (kind) {
    case 0: {  // random bytes of any length a datagram on loopback can carry
      bytes.resize(random() % 1600);
      for (uint8_t& b : bytes)
        b = byte();
      break;
    }
    case 1: {  // connectionless commands, real and broken
      static const char* texts[] = {
          "getchallenge", "connect", "getinfo", "disconnect",          "connect \"",
          "CONNECT",      "print",   "",        "challengeResponse 1", "getstatus;getchallenge"};
      std::string text = std::string("\xff\xff\xff\xff") + texts[random() % 10];
      bytes.assign(text.begin(), text.end());
      if (random() % 2) {  // a dictionary of garbage, or of very many keys
        const int extra = int(random() % 1200);
        for (int i = 0; i < extra; ++i)
          bytes.push_back(random() % 3 ? uint8_t('a' + random() % 26) : 0);
      }
      break;
    }
    case 2: {  // spoofed: the good client's qport from another port, wrong ids and sequences
      uint8_t buffer[1472];
      BitMsg msg(buffer, sizeof(buffer));
      msg.writeInt(int32_t(random()));
      msg.writeInt(random() % 4 == 0 ? 0 : int32_t(random() | 1));
      msg.writeBits(client.channel.qport, 16);
      if (random() % 2) {
        msg.writeBits(int(random() % 20000), 16);
        msg.writeBits(int(random() % 2000), 16);
      }
      std::vector<uint8_t> payload(random() % 1300);
      for (uint8_t& b : payload)
        b = byte();
      msg.writeData(payload.data(), int(payload.size()));
      bytes.assign(buffer, buffer + msg.getSize());
      break;
    }
    case 3: {  // truncated copies of real packets
      if (recorded.empty())
        return hostilePacket(0, random, client, recorded);
      bytes = recorded[random() % recorded.size()];
      bytes.resize(random() % (bytes.size() + 1));
      break;
    }
    default: {  // replayed real packets, whole or with a flipped bit
      if (recorded.empty())
        return hostilePacket(0, random, client, recorded);
      bytes = recorded[random() % recorded.size()];
      // A flipped bit anywhere past the sequence number (a raised sequence with the right id is
      // a fresh packet, which no protocol without keys can tell from the client's own).
      if (bytes.size() > 4 && random() % 2)
        bytes[4 + random() % (bytes.size() - 4)] ^= uint8_t(1u << (random() % 8));
      break;
    }
  }
  return bytes;
}

TEST(HostilePeer, ServerKeepsServingTheGoodClientThrough100000BadPackets) {
  KeyDict::initPools();
  CaptureCmdSystem cmd;
  FakeGame game;
  FakeKeys keys;
  auto server = makeManager();
  auto client = makeManager();
  ASSERT_TRUE(startServer(*server, 4242)) << cmd.text;
  CmdArgs args;
  args.tokenize(("connect 127.0.0.1:" + std::to_string(server->ownAddress.port)).c_str());
  ASSERT_TRUE(client->connectToServer(args));
  for (int i = 0; i < 1000 && client->clientState != kClientActive; ++i)
    run(*server, *client, 1);
  ASSERT_EQ(client->clientState, kClientActive) << cmd.text;
  // The recorded packets below reuse sequence numbers the client has long passed: replays.
  run(*server, *client, 200);
  ASSERT_GT(server->clients[0].channel.incomingSequence, 100);

  const uint8_t loopbackIp[4] = {127, 0, 0, 1};
  PlatformSocket attacker = platformUdpOpen(loopbackIp, -1);
  ASSERT_NE(attacker, 0);

  // Real packets of the good client, as an attacker on the path would record them: sent through
  // a channel that mirrors the client's, to the attacker's own socket.
  std::vector<std::vector<uint8_t>> recorded;
  {
    class Recorder : public PacketSender {
     public:
      void sendPacket(int length, const void* bytes, const NetAddress&) override {
        const uint8_t* b = static_cast<const uint8_t*>(bytes);
        packets->emplace_back(b, b + length);
      }
      std::vector<std::vector<uint8_t>>* packets;
    } recorder;
    recorder.packets = &recorded;
    auto mirror = std::make_unique<NetChannel>();
    mirror->setup(NetChannel::kClientSide, loopback(server->ownAddress.port), client->channel.qport);
    mirror->channelId = client->channel.channelId;
    mirror->outgoingSequence = 1;
    std::vector<uint8_t> body(3000, 0x5a);
    for (int i = 0; i < 20; ++i)
      mirror->sendData(i * 150 + 5, body.data(), recorder);
    while (mirror->unsentFragments)
      mirror->sendNextFragment(recorder);
  }

  std::mt19937 random(20261210);
  const int total = 100000;
  const int goodSnapshots = client->snapshotsReceived;
  const int goodIncoming = server->clients[0].channel.incomingSequence;
  int sent = 0;
  // What the console shows of the flood: its size and any raw control byte.
  size_t logBytes = 0;
  size_t controlBytes = 0;
  auto account = [&] {
    logBytes += cmd.text.size();
    for (char c : cmd.text)
      controlBytes += (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f ? 1 : 0;
    cmd.text.clear();
  };
  for (int i = 0; i < total; ++i) {
    std::vector<uint8_t> packet = hostilePacket(int(random() % 5), random, *client, recorded);
    // A full socket buffer refuses a send now and then: drain the server and try once more.
    bool ok =
        platformUdpSend(attacker, packet.data(), int(packet.size()), loopbackIp, server->ownAddress.port);
    if (!ok) {
      run(*server, *client, 1);
      ok = platformUdpSend(attacker, packet.data(), int(packet.size()), loopbackIp, server->ownAddress.port);
    }
    sent += ok ? 1 : 0;
    // Keep the good client's traffic going and the server's socket drained.
    if (i % 100 == 99) {
      run(*server, *client, 1);
      account();
    }
  }
  for (int i = 0; i < 100; ++i)
    run(*server, *client, 1);
  platformUdpClose(attacker);

  account();
  EXPECT_EQ(sent, total);
  // About 16 s of network time: a few dozen lines a second at most, never the flood itself.
  EXPECT_LT(logBytes, size_t(200000)) << "the log grows with the flood";
  EXPECT_EQ(controlBytes, 0u) << "raw control bytes reached the console";
  EXPECT_EQ(client->clientState, kClientActive);
  EXPECT_EQ(server->clients[0].state, kSlotActive);
  EXPECT_GT(client->snapshotsReceived, goodSnapshots + 500) << "snapshots kept coming";
  EXPECT_GT(server->clients[0].channel.incomingSequence, goodIncoming + 500)
      << "the client's packets kept arriving";
  // The good client's commands still arrive.
  const int frame = server->userCmds[0].frame;
  run(*server, *client, 10);
  EXPECT_GT(server->userCmds[0].frame, frame);
  EXPECT_EQ(server->clients[0].channel.remoteAddress.port, client->ownAddress.port)
      << "no spoofed packet moved the good client's port";
}

// A stranger's handshake from its own socket: "getchallenge", then "connect" with the answer.
class StrangerHost {
 public:
  explicit StrangerHost(uint8_t lastByte) { ip_[3] = lastByte; }
  ~StrangerHost() {
    for (PlatformSocket s : sockets_)
      platformUdpClose(s);
  }
  // Opens a new port and asks for a challenge from it.
  void ask(uint16_t serverPort) {
    PlatformSocket s = platformUdpOpen(ip_, -1);
    if (!s)
      return;
    sockets_.push_back(s);
    sendChallengeRequest(s, serverPort);
  }
  // Answers every challenge that came back with a connect.
  void connectAll(uint16_t serverPort) {
    for (PlatformSocket s : sockets_) {
      char buffer[1600];
      uint8_t ip[4];
      uint16_t port = 0;
      for (;;) {
        const int got = platformUdpReceive(s, buffer, sizeof(buffer) - 1, ip, &port);
        if (got <= 4)
          break;
        buffer[got] = '\0';
        if (std::strncmp(buffer + 4, "challengeResponse ", 18) != 0)
          continue;
        uint8_t bytes[1472];
        BitMsg msg(bytes, sizeof(bytes));
        msg.writeInt(-1);
        for (const char* c = "connect"; *c; ++c)
          msg.writeByte(uint8_t(*c));
        msg.writeByte(0);
        KeyDict dict;
        dict.set("protocol", "15");
        dict.set("challenge", buffer + 4 + 18);
        uint8_t local[4];
        uint16_t localPort = 0;
        platformUdpLocalAddress(s, local, &localPort);
        dict.set("intport", std::to_string(localPort).c_str());
        dict.set("ui_name", "intruder");
        msg.writeKeyDict(dict);
        platformUdpSend(s, bytes, msg.getSize(), kServerIp, serverPort);
      }
    }
  }
  // A request from a port that closes at once: many hosts (127.0.n.3), eight a host.
  static void flood(uint16_t serverPort, int count) {
    static int sent = 0;
    for (int i = 0; i < count; ++i, ++sent) {
      const uint8_t ip[4] = {127, 0, uint8_t(1 + (sent / 8) % 250), 3};
      PlatformSocket s = platformUdpOpen(ip, -1);
      if (!s)
        continue;
      sendChallengeRequest(s, serverPort);
      platformUdpClose(s);
    }
  }

 private:
  static void sendChallengeRequest(PlatformSocket s, uint16_t serverPort) {
    const char text[] = "\xff\xff\xff\xffgetchallenge";
    platformUdpSend(s, text, int(sizeof(text)) - 1, kServerIp, serverPort);
  }
  static constexpr uint8_t kServerIp[4] = {127, 0, 0, 1};
  uint8_t ip_[4] = {127, 0, 0, 0};
  std::vector<PlatformSocket> sockets_;
};

TEST(HostilePeer, SlotFillingAndChallengeFloodsLeaveRoomForAFreshClient) {
  KeyDict::initPools();
  CaptureCmdSystem cmd;
  FakeGame game;
  FakeKeys keys;
  auto server = makeManager();
  auto client = makeManager();
  auto fresh = makeManager();
  ASSERT_TRUE(startServer(*server, 4747)) << cmd.text;
  const uint16_t port = server->ownAddress.port;
  CmdArgs args;
  args.tokenize(("connect 127.0.0.1:" + std::to_string(port)).c_str());
  ASSERT_TRUE(client->connectToServer(args));
  for (int i = 0; i < 1000 && server->clients[0].state != kSlotActive; ++i)
    run(*server, *client, 1);
  ASSERT_EQ(server->clients[0].state, kSlotActive) << cmd.text;

  // The longest stretch of network time without a snapshot for the playing client.
  int lastSnapshot = client->snapshotsReceived;
  int lastSnapshotTime = client->time;
  int longestGap = 0;
  bool freshStarted = false;
  auto step = [&] {
    if (freshStarted)
      fresh->frame(16);
    run(*server, *client, 1);
    if (freshStarted)
      pump(*fresh);
    if (client->snapshotsReceived != lastSnapshot) {
      lastSnapshot = client->snapshotsReceived;
      longestGap = std::max(longestGap, client->time - lastSnapshotTime);
      lastSnapshotTime = client->time;
    }
  };

  // For ten seconds one host asks from four new ports a second and connects with every
  // challenge it gets (a challenge and a connect each stay under its request limit), while 250
  // other hosts ask for 2,000 challenges; a fresh client joins half-way, in the thick of it.
  StrangerHost filler(2);
  for (int round = 0; round < 10; ++round) {
    if (round == 5) {
      ASSERT_TRUE(fresh->connectToServer(args));
      freshStarted = true;
    }
    for (int i = 0; i < 4; ++i)
      filler.ask(port);
    for (int i = 0; i < 10; ++i) {
      StrangerHost::flood(port, 20);
      step();
    }
    filler.connectAll(port);
    for (int i = 0; i < 53; ++i)
      step();
  }
  int held = 0;
  for (const ClientSlot& slot : server->clients)
    held += slot.state >= kSlotConnected && slot.channel.remoteAddress.ip[3] == 2 ? 1 : 0;
  EXPECT_GT(held, 0) << "the filler did get in";
  EXPECT_LE(held, NetworkManager::kDefaultClientsPerAddress) << "one host holds at most its share";
  EXPECT_EQ(fresh->clientState, kClientActive) << cmd.text.substr(cmd.text.size() > 4000 ? cmd.text.size() - 4000 : 0);
  EXPECT_EQ(client->clientState, kClientActive);
  EXPECT_LE(longestGap, 500) << "the playing client's snapshots stalled";
  // And after the floods, one more joins.
  auto later = makeManager();
  ASSERT_TRUE(later->connectToServer(args));
  for (int i = 0; i < 1000 && later->clientState != kClientActive; ++i) {
    later->frame(16);
    step();
    pump(*later);
  }
  EXPECT_EQ(later->clientState, kClientActive);
}

// A server with a playing client, for the strangers of the tests below.
class HostileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KeyDict::initPools();
    server = makeManager();
    client = makeManager();
    ASSERT_TRUE(startServer(*server, 5151)) << cmd.text;
    port = server->ownAddress.port;
  }
  void connect(NetworkManager& c) {
    CmdArgs args;
    args.tokenize(("connect 127.0.0.1:" + std::to_string(port)).c_str());
    ASSERT_TRUE(c.connectToServer(args)) << cmd.text;
  }
  // The playing client joins.
  void join() {
    connect(*client);
    for (int i = 0; i < 1000 && server->clients[0].state != kSlotActive; ++i)
      run(*server, *client, 1);
    ASSERT_EQ(server->clients[0].state, kSlotActive) << cmd.text;
  }
  // One step of the server (and of the playing client when it joined), every packet delivered.
  void step() {
    if (client->clientState != kClientNone)
      run(*server, *client, 1);
    else {
      server->frame(16);
      pump(*server);
    }
  }
  // A stranger's handshake from its own socket: its challenge, or 0.
  int askChallenge(const LoopbackPeer& peer) {
    peer.sendText("getchallenge", port);
    pump(*server);
    return challengeIn(peer.receive());
  }
  // The full handshake: what the server answered the connect.
  std::vector<std::string> handshake(const LoopbackPeer& peer, const std::string& name = "stranger") {
    const int challenge = askChallenge(peer);
    if (challenge == 0)
      return {"no challenge"};
    peer.sendConnect(challenge, peer.address().port, port, name);
    pump(*server);
    return peer.receive();
  }
  // The playing client's slot, once both ends count it as playing; -1 before.
  int playing() const {
    if (client->clientState != kClientActive)
      return -1;
    for (int i = 0; i < NetworkManager::kMaxClients; ++i)
      if (server->clients[i].state == kSlotActive &&
          NetAddress::compare(server->clients[i].channel.remoteAddress, client->ownAddress))
        return i;
    return -1;
  }
  int slotsHeld() const {
    int held = 0;
    for (const ClientSlot& slot : server->clients)
      held += slot.state >= kSlotConnected ? 1 : 0;
    return held;
  }

  CaptureCmdSystem cmd;
  FakeGame game;
  FakeKeys keys;
  FakeConVars vars;
  std::unique_ptr<NetworkManager> server;
  std::unique_ptr<NetworkManager> client;
  uint16_t port = 0;
};

// Every kind of refused connect once held its challenge entry for good: after about a thousand
// the table had no entry left, and nobody could connect until a restart.
TEST_F(HostileServerTest, RefusedConnectsLeaveTheChallengeTableFree) {
  join();
  // Only the table is under test here, not the request limit.
  vars.set("net_sv_maxRequestsPerAddress", "0");
  // 127.x addresses other than 127.0.0.1 count as far away for the ping rule.
  const uint8_t lan[1][4] = {{192, 168, 1, 20}};
  netSetLocalAddresses(lan, 1);
  struct Kind {
    const char* what;
    std::function<void()> arrange;
    uint8_t host;  // 127.host.x.y; 0: 127.0.0.1, the playing client's host
    const char* answer;
  };
  const Kind kinds[] = {
      {"the game's refusal", [&] { game.rejectWith = "no room for you"; }, 10, "no room for you"},
      {"a ping below the minimum", [&] { vars.set("net_sv_minPing", "1000"); }, 11, "Server is for high pings only"},
      {"too many from one address", [&] { vars.set("net_sv_maxClientsPerAddress", "1"); }, 0,
       "Too many players from your address."},
      {"a full server", [&] { vars.set("si_maxPlayers", "1"); }, 12, "Server is full."},
  };
  int refused = 0;
  for (const Kind& kind : kinds) {
    game.rejectWith.clear();
    vars.set("net_sv_minPing", "0");
    vars.set("net_sv_maxClientsPerAddress", "8");
    vars.set("si_maxPlayers", "32");
    kind.arrange();
    for (int i = 0; i < 250; ++i) {
      LoopbackPeer peer(kind.host, uint8_t(kind.host ? 1 + i / 200 : 0), uint8_t(kind.host ? 1 + i % 200 : 1));
      ASSERT_TRUE(peer.ok());
      const std::vector<std::string> answers = handshake(peer);
      ASSERT_EQ(countTexts(answers, kind.answer), 1) << kind.what << " " << i << ": " << (answers.empty() ? "" : answers[0]);
      ++refused;
      if (i % 10 == 9)
        step();
    }
  }
  EXPECT_EQ(refused, 1000);
  EXPECT_EQ(slotsHeld(), 1) << "only the playing client";
  game.rejectWith.clear();
  vars.set("net_sv_minPing", "0");
  vars.set("net_sv_maxClientsPerAddress", "8");
  vars.set("si_maxPlayers", "32");
  vars.set("net_sv_maxRequestsPerAddress", "10");
  netSetLocalAddresses(nullptr, 0);
  // Past the time a young challenge is kept for its asker.
  for (int i = 0; i * 16 <= NetworkManager::kChallengeKeepTime; ++i)
    step();

  // 40 fresh hosts: each gets a challenge, and they join while slots are free.
  std::vector<std::unique_ptr<LoopbackPeer>> fresh;
  int challenged = 0;
  int joined = 0;
  int full = 0;
  for (int i = 0; i < 40; ++i) {
    fresh.push_back(std::make_unique<LoopbackPeer>(20, 0, uint8_t(1 + i)));
    const std::vector<std::string> answers = handshake(*fresh.back(), "fresh" + std::to_string(i));
    challenged += answers.empty() || answers[0] != "no challenge" ? 1 : 0;
    joined += countTexts(answers, "connectResponse");
    full += countTexts(answers, "Server is full.");
  }
  EXPECT_EQ(challenged, 40);
  EXPECT_EQ(joined, NetworkManager::kMaxClients - 1);
  EXPECT_EQ(full, 40 - (NetworkManager::kMaxClients - 1));
  EXPECT_EQ(slotsHeld(), NetworkManager::kMaxClients);
  EXPECT_EQ(client->clientState, kClientActive) << "the playing client played on";
}

// Another program on the player's host (or behind the same address translator) asks for a
// challenge of its own and connects naming the player's port as its "intport": it must neither take
// the player's slot nor share its qport.
TEST_F(HostileServerTest, AStrangerOnThePlayersHostCannotTakeItsSlot) {
  join();
  const uint16_t victimPort = client->ownAddress.port;
  const int32_t victimChannel = server->clients[0].channel.channelId;
  LoopbackPeer stranger(0, 0, 1);
  ASSERT_TRUE(stranger.ok());
  struct Case {
    const char* what;
    int steps;  // steps after the player's connect
  };
  const Case cases[] = {
      {"at once", 0},
      {"past the reconnect limit", 200},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < c.steps; ++i)
      step();
    const int challenge = askChallenge(stranger);
    ASSERT_NE(challenge, 0) << c.what;
    stranger.sendConnect(challenge, victimPort, port, "intruder");
    pump(*server);
    const std::vector<std::string> answers = stranger.receive();
    EXPECT_EQ(countTexts(answers, "connectResponse"), 0) << c.what;
    EXPECT_EQ(countTexts(answers, "Another player on your address uses port"), 1) << c.what;
    EXPECT_EQ(server->clients[0].channel.remoteAddress.port, victimPort) << c.what;
    EXPECT_EQ(server->clients[0].channel.channelId, victimChannel) << c.what;
    EXPECT_EQ(slotsHeld(), 1) << c.what << ": the stranger holds no slot beside the player";
    EXPECT_EQ(cmd.text.find("intruder joined"), std::string::npos) << c.what;
    // The player keeps receiving snapshots; the stranger gets none.
    const int before = client->snapshotsReceived;
    for (int i = 0; i < 60; ++i)
      step();
    EXPECT_GT(client->snapshotsReceived, before + 10) << c.what;
    EXPECT_TRUE(stranger.receive().empty()) << c.what;
    EXPECT_EQ(client->clientState, kClientActive) << c.what;
  }
  // The player itself, connecting again with its own challenge from its own socket, is still
  // taken back into its slot (a lost "connectResponse").
  client->clientState = kClientConnecting;
  client->lastResendTime = -99999;
  cmd.text.clear();
  for (int i = 0; i < 300 && cmd.text.find(":reconnect\n") == std::string::npos; ++i)
    step();
  EXPECT_NE(cmd.text.find(":reconnect\n"), std::string::npos) << cmd.text;
  EXPECT_EQ(slotsHeld(), 1);
}

// The request limit counts each host on its own, whatever hosts share the first place its count is
// looked for: two such hosts taking turns once reset each other's count and were never limited.
TEST_F(HostileServerTest, HostsSharingARequestBucketAreEachLimitedLikeOneHost) {
  // Two hosts whose counts start at the same place of the table.
  NetAddress first;
  NetAddress second;
  bool found = false;
  std::vector<int> seen(NetworkManager::kRequestRecords, -1);
  for (int i = 0; i < 60000 && !found; ++i) {
    NetAddress a;
    a.ip[0] = 127;
    a.ip[1] = 30;
    a.ip[2] = uint8_t(i / 250);
    a.ip[3] = uint8_t(1 + i % 250);
    int& other = seen[size_t(server->requestBucket(a))];
    if (other >= 0) {
      first = a;
      second = a;
      second.ip[2] = uint8_t(other / 250);
      second.ip[3] = uint8_t(1 + other % 250);
      found = true;
    }
    other = i;
  }
  ASSERT_TRUE(found);
  ASSERT_EQ(server->requestBucket(first), server->requestBucket(second));
  const int limit = NetworkManager::kDefaultRequestsPerAddress;
  LoopbackPeer a(first.ip[1], first.ip[2], first.ip[3]);
  LoopbackPeer b(second.ip[1], second.ip[2], second.ip[3]);
  ASSERT_TRUE(a.ok() && b.ok());
  // Within one second of the server's clock, twice the limit each, taking turns.
  int answeredA = 0;
  int answeredB = 0;
  for (int i = 0; i < 2 * limit; ++i) {
    answeredA += askChallenge(a) != 0 ? 1 : 0;
    answeredB += askChallenge(b) != 0 ? 1 : 0;
  }
  EXPECT_EQ(answeredA, limit);
  EXPECT_EQ(answeredB, limit);
  // And one host alone the same.
  LoopbackPeer c(31, 0, 1);
  int answeredC = 0;
  for (int i = 0; i < 2 * limit; ++i)
    answeredC += askChallenge(c) != 0 ? 1 : 0;
  EXPECT_EQ(answeredC, limit);
  // The next second each is heard again.
  for (int i = 0; i * 16 <= 1000; ++i)
    step();
  EXPECT_NE(askChallenge(a), 0);
  EXPECT_NE(askChallenge(b), 0);
}

// 64 strangers from 8 hosts connect and never finish joining (they take no gamestate), retrying
// whenever they can: four hosts alone filled every slot before. A client that does join gets in
// within seconds, keeps its slot, and the strangers' slots go once they stop.
TEST_F(HostileServerTest, StrangersThatNeverFinishJoiningCannotKeepAClientOut) {
  std::vector<std::unique_ptr<LoopbackPeer>> strangers;
  for (int host = 0; host < 8; ++host)
    for (int i = 0; i < 8; ++i) {
      strangers.push_back(std::make_unique<LoopbackPeer>(40, uint8_t(host), 1));
      ASSERT_TRUE(strangers.back()->ok());
    }
  // Each second every host retries five of its strangers in turn (its ten requests a second).
  int turn = 0;
  int strangerSteps = 0;
  auto churn = [&] {
    if (strangerSteps++ % 62 != 0)
      return;
    for (int host = 0; host < 8; ++host)
      for (int k = 0; k < 5; ++k) {
        const LoopbackPeer& peer = *strangers[size_t(host * 8 + (turn + k) % 8)];
        handshake(peer, "holder");
      }
    turn += 5;
  };
  for (int i = 0; i < 3 * 62; ++i) {
    churn();
    step();
  }
  EXPECT_GT(slotsHeld(), 0) << "the strangers got in";
  EXPECT_LE(slotsHeld(), 8 * NetworkManager::kJoiningPerAddress) << "a host holds few slots still joining";

  connect(*client);
  int steps = 0;
  for (; steps < 5000 / 16 && playing() < 0; ++steps) {
    churn();
    step();
  }
  const int number = playing();
  ASSERT_GE(number, 0) << cmd.text.substr(cmd.text.size() > 3000 ? cmd.text.size() - 3000 : 0);
  EXPECT_LT(steps * 16, 5000) << "joined within five seconds";
  // The strangers go on for ten seconds more: the client keeps its slot and its snapshots.
  const int before = client->snapshotsReceived;
  for (int i = 0; i < 10 * 62; ++i) {
    churn();
    step();
  }
  EXPECT_EQ(client->clientState, kClientActive);
  EXPECT_EQ(server->clients[number].state, kSlotActive);
  EXPECT_GT(client->snapshotsReceived, before + 100);
  // Once they stop, no stranger's slot outlives the join limit.
  for (int i = 0; i * 16 <= NetworkManager::kJoinTime + 500; ++i)
    step();
  EXPECT_EQ(slotsHeld(), 1) << "only the playing client holds a slot";
  int told = 0;
  for (const auto& peer : strangers)
    told += countTexts(peer->receive(), "disconnect");
  EXPECT_GT(told, 0) << "the strangers' slots were ended with a word to them";
}

// Slots still joining fill a server from enough hosts: a client that comes when it is full takes
// the place of one whose client has been silent longest (no player on its way is that silent),
// instead of waiting for its limit. The host whose slot gave way is on probation: it cannot make
// a slot give way in turn, and a slot it takes gives way first.
TEST_F(HostileServerTest, AFullServerGivesASilentJoiningSlotToANewClient) {
  std::vector<std::unique_ptr<LoopbackPeer>> strangers;
  for (int host = 0; host < 16; ++host)
    for (int i = 0; i < NetworkManager::kJoiningPerAddress; ++i) {
      strangers.push_back(std::make_unique<LoopbackPeer>(41, uint8_t(host), 1));
      EXPECT_EQ(countTexts(handshake(*strangers.back()), "connectResponse"), 1);
      step();
    }
  ASSERT_EQ(slotsHeld(), NetworkManager::kMaxClients);
  // Not yet silent long enough: the server is full to a newcomer.
  LoopbackPeer early(42, 0, 1);
  EXPECT_EQ(countTexts(handshake(early), "Server is full."), 1);
  for (int i = 0; i * 16 <= NetworkManager::kJoinSilence; ++i)
    step();
  connect(*client);
  int steps = 0;
  for (; steps < 1000 && playing() < 0; ++steps)
    step();
  EXPECT_EQ(playing(), 0) << "the first stranger's slot, the longest waiting";
  EXPECT_LT(steps * 16, 1000) << "no wait for a time-out";
  EXPECT_NE(cmd.text.find("stranger (127.41.0.1:"), std::string::npos) << cmd.text;
  EXPECT_NE(cmd.text.find("did not join: gave way to a new client"), std::string::npos);
  EXPECT_EQ(countTexts(strangers[0]->receive(), "disconnect"), 1) << "the stranger is told";
  EXPECT_EQ(cmd.text.find("stranger joined the game"), std::string::npos) << "no stranger joined";

  // Its host is on probation: its other joining slot gives way first, to a host that is not...
  LoopbackPeer newcomer(43, 0, 1);
  EXPECT_EQ(countTexts(handshake(newcomer), "connectResponse"), 1);
  EXPECT_EQ(server->clients[1].state, kSlotConnected);
  EXPECT_TRUE(NetAddress::compare(server->clients[1].channel.remoteAddress, newcomer.address()))
      << "the slot of the host on probation, not the longer silent ones of others";
  // ... while it cannot make another host's slot give way, however silent that one is.
  LoopbackPeer again(41, 0, 1);
  for (int i = 0; i * 16 <= 1100; ++i)
    step();
  EXPECT_EQ(countTexts(handshake(again), "Server is full."), 1);
}

// Junk that strangers can send at will, with long texts and short, grows the log by a bounded
// amount: ten seconds (by the managers' clocks) of it, at a server from 200 hosts and at a client
// from one, each add less than 64 KB.
TEST_F(HostileServerTest, TenSecondsOfJunkGrowTheLogsLittle) {
  join();
  const std::string longWord(1000, 'x');
  const std::string junk[] = {
      "connect",
      "connect \"" + longWord,
      "getchallenge",
      longWord,
      "\x1b[2J" + longWord,
  };
  constexpr int kSteps = 10000 / 16;
  std::vector<std::unique_ptr<LoopbackPeer>> hosts;
  for (int i = 0; i < 200; ++i)
    hosts.push_back(std::make_unique<LoopbackPeer>(50, uint8_t(i / 100), uint8_t(1 + i % 100)));
  cmd.text.clear();
  int sent = 0;
  for (int i = 0; i < kSteps; ++i) {
    for (int k = 0; k < 20; ++k, ++sent) {
      const LoopbackPeer& peer = *hosts[size_t(sent % 200)];
      if (sent % 7 == 6) {
        const uint8_t tiny[2] = {1, 2};
        peer.sendBytes(tiny, 2, port);
      } else {
        peer.sendText(junk[sent % 5], port);
      }
    }
    step();
  }
  EXPECT_EQ(sent, kSteps * 20);
  EXPECT_LT(cmd.text.size(), size_t(64 * 1024)) << "the server's log";
  EXPECT_NE(cmd.text.find("network messages not logged)"), std::string::npos);
  EXPECT_EQ(cmd.text.find('\x1b'), std::string::npos);

  // One stranger at the playing client: tiny packets, connectionless texts, sequenced junk.
  LoopbackPeer stranger(51, 0, 1);
  cmd.text.clear();
  for (int i = 0; i < kSteps; ++i) {
    for (int k = 0; k < 20; ++k) {
      if (k % 3 == 0) {
        const uint8_t tiny[2] = {1, 2};
        stranger.sendBytes(tiny, 2, client->ownAddress.port);
      } else if (k % 3 == 1) {
        stranger.sendText(k % 2 ? "print\n" + longWord : longWord, client->ownAddress.port);
      } else {
        const std::vector<uint8_t> sequenced(300, uint8_t(k));
        stranger.sendBytes(sequenced.data(), int(sequenced.size()), client->ownAddress.port);
      }
    }
    step();
  }
  EXPECT_LT(cmd.text.size(), size_t(64 * 1024)) << "the client's log";
  EXPECT_EQ(client->clientState, kClientActive);
}

}  // namespace
