// "Port unreachable" refusals at a joined client: one from another address, or from the server's
// own address while the server still sends, leaves the client in; a server that is gone (its
// port closed) is still noticed about a second after its last packet. Refusals are forged through
// the platform layer's seam, and (where the process may open a raw socket) as real ICMP messages.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
  for (int t = 0; t < 1500; t += 16) {
    forger.forge(serverAddress, stranger);
    client->frame(16);
    pump(*client);
  }
  EXPECT_EQ(client->clientState, kClientActive);
  // ... while one from the server's address now does, at once.
  forger.forge(serverAddress, serverIp);
  client->frame(16);
  EXPECT_EQ(client->clientState, kClientDisconnected);
  EXPECT_GE(client->realTime() - lastHeard, uint32_t(NetworkManager::kRefusalSilence));
  EXPECT_NE(cmd.text.find("The server at " + std::string(NetAddress::toString(serverAddress)) +
                          " is gone (connection refused).\n"),
            std::string::npos)
      << cmd.text;
}

// The internet checksum of ICMP messages.
uint16_t checksum(const uint8_t* bytes, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2)
    sum += uint32_t(bytes[i] << 8 | bytes[i + 1]);
  if (length & 1)
    sum += uint32_t(bytes[length - 1] << 8);
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  return uint16_t(~sum);
}

// A raw ICMP socket whose messages leave from `source`; -1 (with errno) where the process may not
// open one.
int rawIcmpSocket(const char* source) {
  const int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (raw < 0)
    return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, source, &address.sin_addr);
  if (bind(raw, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
    ::close(raw);
    return -1;
  }
  return raw;
}

// An ICMP "port unreachable" that quotes a UDP datagram from the client to the server, sent to
// the client.
void sendPortUnreachable(int raw, const NetAddress& clientAddress, const NetAddress& to) {
  uint8_t packet[8 + 20 + 8] = {};
  packet[0] = 3;  // destination unreachable
  packet[1] = 3;  // port unreachable
  uint8_t* ip = packet + 8;
  ip[0] = 0x45;
  ip[3] = 20 + 8 + 16;  // the quoted datagram's length (a 16-byte payload)
  ip[8] = 64;
  ip[9] = IPPROTO_UDP;
  std::memcpy(ip + 12, clientAddress.ip, 4);
  std::memcpy(ip + 16, to.ip, 4);
  const uint16_t quotedIpSum = checksum(ip, 20);
  ip[10] = uint8_t(quotedIpSum >> 8);
  ip[11] = uint8_t(quotedIpSum);
  uint8_t* udp = ip + 20;
  udp[0] = uint8_t(clientAddress.port >> 8);
  udp[1] = uint8_t(clientAddress.port);
  udp[2] = uint8_t(to.port >> 8);
  udp[3] = uint8_t(to.port);
  udp[5] = 8 + 16;
  const uint16_t sum = checksum(packet, sizeof(packet));
  packet[2] = uint8_t(sum >> 8);
  packet[3] = uint8_t(sum);
  sockaddr_in destination = {};
  destination.sin_family = AF_INET;
  std::memcpy(&destination.sin_addr.s_addr, clientAddress.ip, 4);
  sendto(raw, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&destination), sizeof(destination));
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

}  // namespace
