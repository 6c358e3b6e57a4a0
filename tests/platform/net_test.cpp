// The platform layer's refusals: a datagram sent to a closed port on 127.0.0.1 comes back as a
// refusal that names where it went and who refused it (the system's own ICMP message, from the
// address the datagram was sent to); the test seam hands over forged refusals before the system's.
// And its drop count: datagrams the system dropped for a socket whose queue was full.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/net.h"
#include "tests/support/loopbackudp.h"

namespace {

const uint8_t kLoopback[4] = {127, 0, 0, 1};

TEST(PlatformNet, ARefusalNamesItsDestinationAndItsSender) {
  const PlatformSocket socket = platformUdpOpen(kLoopback, -1);
  ASSERT_NE(socket, 0);
  ASSERT_TRUE(platformUdpReportRefusals(socket));
  const uint16_t port = loopbackudp::closedPort();
  const char bytes[] = "hello";
  ASSERT_TRUE(platformUdpSend(socket, bytes, 5, kLoopback, port));
  // The refusal comes back on loopback at once; the receive that surfaces it fails.
  uint8_t buffer[64];
  uint8_t from[4];
  uint16_t fromPort = 0;
  PlatformRefusal refusal;
  bool taken = false;
  for (int i = 0; i < 1000 && !taken; ++i) {
    platformUdpReceive(socket, buffer, sizeof(buffer), from, &fromPort);
    taken = platformUdpTakeRefusal(socket, &refusal);
  }
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::memcmp(refusal.toIp, kLoopback, 4), 0);
  EXPECT_EQ(refusal.toPort, port);
  ASSERT_TRUE(refusal.fromKnown) << "the system names the refusal's sender";
  EXPECT_EQ(std::memcmp(refusal.fromIp, kLoopback, 4), 0) << "refused by the host it was sent to";
  EXPECT_FALSE(platformUdpTakeRefusal(socket, &refusal)) << "one refusal, taken once";
  platformUdpClose(socket);
}

struct Seam {
  int asked = 0;
  static bool take(void* self, PlatformSocket, PlatformRefusal* out) {
    Seam* seam = static_cast<Seam*>(self);
    if (!out)
      return seam->asked == 0;  // a receive asks whether one waits
    if (seam->asked++ > 0)
      return false;
    const uint8_t stranger[4] = {127, 9, 9, 9};
    std::memcpy(out->toIp, kLoopback, 4);
    out->toPort = 4242;
    std::memcpy(out->fromIp, stranger, 4);
    out->fromKnown = true;
    return true;
  }
};

// A forged refusal is reported as the system reports one: the receive fails before the datagram
// queued behind it, which is read once the refusal has been taken.
TEST(PlatformNet, TheSeamHandsOverForgedRefusalsFirst) {
  const PlatformSocket socket = platformUdpOpen(kLoopback, -1);
  ASSERT_NE(socket, 0);
  uint8_t ip[4];
  uint16_t ownPort = 0;
  ASSERT_TRUE(platformUdpLocalAddress(socket, ip, &ownPort));
  ASSERT_TRUE(platformUdpSend(socket, "queued", 6, kLoopback, ownPort));
  Seam seam;
  platformSetRefusalHook(Seam::take, &seam);
  char buffer[16];
  uint8_t from[4];
  uint16_t fromPort = 0;
  EXPECT_LT(platformUdpReceive(socket, buffer, sizeof(buffer), from, &fromPort), 0);
  EXPECT_EQ(platformNetLastError(), kPlatformNetConnReset);
  PlatformRefusal refusal;
  ASSERT_TRUE(platformUdpTakeRefusal(socket, &refusal));
  EXPECT_EQ(refusal.toPort, 4242);
  EXPECT_EQ(refusal.fromIp[1], 9);
  // Then the system's queue, which holds nothing here, and the datagram.
  EXPECT_FALSE(platformUdpTakeRefusal(socket, &refusal));
  int got = -1;
  for (int i = 0; i < 1000 && got < 0; ++i)
    got = platformUdpReceive(socket, buffer, sizeof(buffer), from, &fromPort);
  EXPECT_EQ(got, 6);
  EXPECT_EQ(std::memcmp(buffer, "queued", 6), 0);
  platformSetRefusalHook(nullptr, nullptr);
  platformUdpClose(socket);
}

// A socket nobody reads is flooded on loopback until its queue overflows: the system's count,
// read at once and carried by the next datagram queued, says how many it dropped.
TEST(PlatformNet, TheDropCountCountsDatagramsAFullQueueDropped) {
  const PlatformSocket receiver = platformUdpOpen(kLoopback, -1);
  const PlatformSocket sender = platformUdpOpen(kLoopback, -1);
  ASSERT_NE(receiver, 0);
  ASSERT_NE(sender, 0);
  ASSERT_TRUE(platformUdpCountDrops(receiver));
  uint8_t ip[4];
  uint16_t port = 0;
  ASSERT_TRUE(platformUdpLocalAddress(receiver, ip, &port));
  uint32_t drops = 1;
  ASSERT_TRUE(platformUdpDrops(receiver, &drops)) << platformNetErrorText();
  EXPECT_EQ(drops, 0u) << "a new socket has dropped nothing";

  // However large the system makes the queue, it fills: sends go on until the first drop, then a
  // hundred more.
  char payload[512] = {};
  int sent = 0;
  int after = -1;
  for (int i = 0; i < 1000000 && after < 100; ++i) {
    sent += platformUdpSend(sender, payload, sizeof(payload), kLoopback, port) ? 1 : 0;
    if (after >= 0)
      ++after;
    else if ((i & 15) == 15 && platformUdpDrops(receiver, &drops) && drops > 0)
      after = 0;
  }
  ASSERT_GE(after, 100) << "the queue never overflowed after " << sent << " datagrams";
  ASSERT_TRUE(platformUdpDrops(receiver, &drops));
  EXPECT_GE(drops, 100u);

  // What was queued before the first drop carries no count; nothing is lost beyond the count.
  int received = 0;
  uint32_t stamp = 12345;
  PlatformSockaddr from;
  char buffer[600];
  while (platformUdpReceiveFrom(receiver, buffer, sizeof(buffer), &from, &stamp) >= 0)
    ++received;
  EXPECT_EQ(platformNetLastError(), kPlatformNetWouldBlock);
  EXPECT_GT(received, 0);
  EXPECT_EQ(stamp, 12345u) << "a datagram queued before any drop carries a count";
  EXPECT_LE(drops, uint32_t(sent - received)) << "counted more drops than datagrams went missing";
  uint32_t now = 0;
  ASSERT_TRUE(platformUdpDrops(receiver, &now));
  EXPECT_EQ(now, drops) << "reading drops nothing";

  // The next datagram queued carries the count, where the one a socket that does not ask for it
  // receives carries none.
  ASSERT_TRUE(platformUdpSend(sender, "late", 4, kLoopback, port));
  stamp = 12345;
  int got = -1;
  for (int i = 0; i < 1000 && got < 0; ++i)
    got = platformUdpReceiveFrom(receiver, buffer, sizeof(buffer), &from, &stamp);
  ASSERT_EQ(got, 4);
  EXPECT_EQ(stamp, drops);

  const PlatformSocket plain = platformUdpOpen(kLoopback, -1);
  ASSERT_NE(plain, 0);
  uint16_t plainPort = 0;
  ASSERT_TRUE(platformUdpLocalAddress(plain, ip, &plainPort));
  for (int i = 0; i < sent; ++i)
    platformUdpSend(sender, payload, sizeof(payload), kLoopback, plainPort);
  ASSERT_TRUE(platformUdpDrops(plain, &now));
  EXPECT_GT(now, 0u) << "the count is there whether or not datagrams carry it";
  while (platformUdpReceiveFrom(plain, buffer, sizeof(buffer), &from, nullptr) >= 0) {
  }
  ASSERT_TRUE(platformUdpSend(sender, "late", 4, kLoopback, plainPort));
  stamp = 12345;
  got = -1;
  for (int i = 0; i < 1000 && got < 0; ++i)
    got = platformUdpReceiveFrom(plain, buffer, sizeof(buffer), &from, &stamp);
  ASSERT_EQ(got, 4);
  EXPECT_EQ(stamp, 12345u) << "a datagram of a socket that does not count drops carries none";
  platformUdpClose(plain);
  platformUdpClose(sender);
  platformUdpClose(receiver);
}

}  // namespace
