#include "rawpackets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// The internet checksum of IP headers and ICMP messages.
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

// An IP header for a datagram of `length` bytes (the header's own 20 among them) from `from` to
// `to`, checksummed; `protocol` what follows it.
void writeIpHeader(uint8_t* ip, int length, uint8_t protocol, const uint8_t from[4], const uint8_t to[4]) {
  std::memset(ip, 0, 20);
  ip[0] = 0x45;
  ip[2] = uint8_t(length >> 8);
  ip[3] = uint8_t(length);
  ip[8] = 64;
  ip[9] = protocol;
  std::memcpy(ip + 12, from, 4);
  std::memcpy(ip + 16, to, 4);
  const uint16_t sum = checksum(ip, 20);
  ip[10] = uint8_t(sum >> 8);
  ip[11] = uint8_t(sum);
}

// The port in network order at `out`.
void writePort(uint8_t* out, uint16_t port) {
  out[0] = uint8_t(port >> 8);
  out[1] = uint8_t(port);
}

sockaddr_in destinationOf(const NetAddress& to) {
  sockaddr_in destination = {};
  destination.sin_family = AF_INET;
  std::memcpy(&destination.sin_addr.s_addr, to.ip, 4);
  return destination;
}

}  // namespace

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

int rawIpSocket() {
  return ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
}

void sendPortUnreachable(int raw, const NetAddress& client, const NetAddress& to) {
  uint8_t packet[8 + 20 + 8] = {};
  packet[0] = 3;  // destination unreachable
  packet[1] = 3;  // port unreachable
  // The quoted datagram: its IP header and the first 8 bytes (the UDP header) of a 16-byte one.
  uint8_t* ip = packet + 8;
  writeIpHeader(ip, 20 + 8 + 16, IPPROTO_UDP, client.ip, to.ip);
  uint8_t* udp = ip + 20;
  writePort(udp, client.port);
  writePort(udp + 2, to.port);
  udp[5] = 8 + 16;
  const uint16_t sum = checksum(packet, sizeof(packet));
  packet[2] = uint8_t(sum >> 8);
  packet[3] = uint8_t(sum);
  const sockaddr_in destination = destinationOf(client);
  sendto(raw, packet, sizeof(packet), 0, reinterpret_cast<const sockaddr*>(&destination),
         sizeof(destination));
}

bool sendSpoofedUdp(int raw, const NetAddress& from, const NetAddress& to, const void* payload, int length) {
  uint8_t packet[1500];
  const int total = 20 + 8 + length;
  if (length < 0 || total > int(sizeof(packet)))
    return false;
  writeIpHeader(packet, total, IPPROTO_UDP, from.ip, to.ip);
  uint8_t* udp = packet + 20;
  std::memset(udp, 0, 8);
  writePort(udp, from.port);
  writePort(udp + 2, to.port);
  writePort(udp + 4, uint16_t(8 + length));  // no checksum: optional over IPv4
  std::memcpy(udp + 8, payload, size_t(length));
  const sockaddr_in destination = destinationOf(to);
  return sendto(raw, packet, size_t(total), 0, reinterpret_cast<const sockaddr*>(&destination),
                sizeof(destination)) == total;
}
