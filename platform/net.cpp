// POSIX UDP sockets behind the engine's socket layer.
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <linux/errqueue.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The errno of this thread's last failed call, kept apart from errno so later library calls cannot
// overwrite it. Only failure paths set it, so a success leaves the previous value in place for
// platformNetLastError and platformNetErrorText.
thread_local int t_lastErrno = 0;

// Records errno as this thread's last error and returns -1, so a caller whose failure value is -1
// can return fail() directly.
int fail() {
  t_lastErrno = errno;
  return -1;
}

// Turns a socket option on; false (errno kept) when the system refuses it.
bool enableOption(int fd, int level, int name) {
  int one = 1;
  if (setsockopt(fd, level, name, &one, sizeof(one)) < 0) {
    fail();
    return false;
  }
  return true;
}

// Zeroes the whole struct first so sin_zero is 0. The ip bytes are copied unchanged because they
// are already in network order; only the port goes through htons, e.g. port 4000 is stored as
// bytes 0x0F 0xA0.
void fillSockaddr(sockaddr_in* out, const uint8_t ip[4], uint16_t port) {
  std::memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  std::memcpy(&out->sin_addr.s_addr, ip, 4);
  out->sin_port = htons(port);
}

// Guards the casts and copies between PlatformSockaddr::bytes and sockaddr_in used below.
static_assert(sizeof(sockaddr_in) <= sizeof(PlatformSockaddr), "PlatformSockaddr holds a sockaddr_in");

}  // namespace

void platformSockaddrFromIPv4(PlatformSockaddr* out, const uint8_t ip[4], uint16_t port) {
  // Clears all 16 bytes of the caller's storage before filling the sockaddr_in view of them.
  std::memset(out, 0, sizeof(*out));
  fillSockaddr(reinterpret_cast<sockaddr_in*>(out->bytes), ip, port);
}

bool platformSockaddrToIPv4(const PlatformSockaddr& address, uint8_t ip[4], uint16_t* port) {
  sockaddr_in in;
  // Copied out with memcpy rather than read through a cast, so the byte array is read without
  // relying on its alignment.
  std::memcpy(&in, address.bytes, sizeof(in));
  // A zeroed address (family 0) is refused here, such as the one a forged refusal leaves.
  if (in.sin_family != AF_INET)
    return false;
  std::memcpy(ip, &in.sin_addr.s_addr, 4);
  *port = ntohs(in.sin_port);
  return true;
}

PlatformSocket platformUdpOpen(const uint8_t* ip, int port) {
  // SOCK_CLOEXEC keeps the descriptor out of programs started later through exec.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    fail();
    return 0;
  }
  int one = 1;
  // The current flags are read so that O_NONBLOCK is added to them rather than replacing them.
  int flags = fcntl(fd, F_GETFL, 0);
  sockaddr_in address;
  const uint8_t any[4] = {0, 0, 0, 0};
  // A negative port binds port 0, which lets the system choose one; a null ip binds every local
  // address.
  fillSockaddr(&address, ip ? ip : any, port < 0 ? 0 : uint16_t(port));
  // The calls run in order and stop at the first failure.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) < 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
    // fail() runs before close so that close cannot replace the errno of the call that failed.
    fail();
    ::close(fd);
    return 0;
  }
  // Descriptor 0 is taken by standard input in any real process; keep 0 as "none" regardless.
  if (fd == 0) {
    // F_DUPFD_CLOEXEC gives the lowest free descriptor at or above 1, so the socket leaves 0 and
    // keeps close-on-exec.
    int other = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    ::close(fd);
    if (other < 0) {
      fail();
      return 0;
    }
    fd = other;
  }
  return fd;
}

void platformUdpClose(PlatformSocket socket) {
  // Zero and negative handles count as "no socket" and are left alone.
  if (socket > 0)
    ::close(socket);
}

bool platformUdpLocalAddress(PlatformSocket socket, uint8_t ip[4], uint16_t* port) {
  sockaddr_in address;
  socklen_t length = sizeof(address);
  // Also works on a socket bound to port 0: the port reported is the one the system picked.
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
    fail();
    return false;
  }
  std::memcpy(ip, &address.sin_addr.s_addr, 4);
  *port = ntohs(address.sin_port);
  return true;
}

namespace {

// Test seam read by both receive and take; these plain globals are not guarded by any lock.
PlatformRefusalHook s_refusalHook = nullptr;
void* s_refusalHookUser = nullptr;

}  // namespace

int platformUdpReceiveFrom(PlatformSocket socket, void* buffer, int capacity, PlatformSockaddr* from,
                           uint32_t* drops) {
  // A forged refusal fails the receive before any datagram is read, as the system reports a
  // pending one.
  if (s_refusalHook && s_refusalHook(s_refusalHookUser, socket, nullptr)) {
    std::memset(from, 0, sizeof(*from));
    t_lastErrno = ECONNREFUSED;
    return -1;
  }
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  // A non-positive capacity receives into zero bytes; with MSG_TRUNC the datagram is still
  // consumed and its size returned.
  iovec io = {buffer, capacity > 0 ? size_t(capacity) : 0};
  // Room for exactly one control message carrying a 32-bit value, the SO_RXQ_OVFL drop count,
  // aligned as the CMSG macros expect.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
  msghdr message;
  std::memset(&message, 0, sizeof(message));
  message.msg_name = &address;
  message.msg_namelen = sizeof(address);
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  // MSG_TRUNC reports the datagram's real size, so a cut datagram is never taken as whole.
  ssize_t got = recvmsg(socket, &message, MSG_TRUNC);
  // from is filled even when the call fails, from the address zeroed above, so it never keeps
  // stale bytes.
  std::memset(from, 0, sizeof(*from));
  std::memcpy(from->bytes, &address, sizeof(address));
  if (got < 0)
    return fail();
  // The system attaches the count only once it is above 0.
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); drops && c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
        c->cmsg_len >= CMSG_LEN(sizeof(uint32_t)))
      std::memcpy(drops, CMSG_DATA(c), sizeof(uint32_t));
  }
  // The clamp keeps the ssize_t result inside int's range.
  return got > 0x7fffffff ? 0x7fffffff : int(got);
}

int platformUdpReceive(PlatformSocket socket, void* buffer, int capacity, uint8_t fromIp[4],
                       uint16_t* fromPort) {
  PlatformSockaddr from;
  const int got = platformUdpReceiveFrom(socket, buffer, capacity, &from);
  if (!platformSockaddrToIPv4(from, fromIp, fromPort)) {
    std::memset(fromIp, 0, 4);
    *fromPort = 0;
  }
  return got;
}

bool platformUdpSendTo(PlatformSocket socket, const void* data, int length, const PlatformSockaddr& to) {
  // MSG_NOSIGNAL keeps a failing send from raising SIGPIPE. The address length is always that of a
  // sockaddr_in, and a non-positive length sends an empty datagram.
  if (sendto(socket, data, length > 0 ? size_t(length) : 0, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to.bytes),
             sizeof(sockaddr_in)) < 0) {
    fail();
    return false;
  }
  return true;
}

bool platformUdpSend(PlatformSocket socket, const void* data, int length, const uint8_t toIp[4],
                     uint16_t toPort) {
  PlatformSockaddr to;
  platformSockaddrFromIPv4(&to, toIp, toPort);
  return platformUdpSendTo(socket, data, length, to);
}

bool platformUdpCountDrops(PlatformSocket socket) {
  // From now on each received datagram carries the count that platformUdpReceiveFrom reads.
  return enableOption(socket, SOL_SOCKET, SO_RXQ_OVFL);
}

bool platformUdpDrops(PlatformSocket socket, uint32_t* drops) {
  // The socket's memory figures, the drop count among them (Linux 4.12 on).
  uint32_t info[SK_MEMINFO_VARS];
  socklen_t length = sizeof(info);
  if (getsockopt(socket, SOL_SOCKET, SO_MEMINFO, info, &length) < 0) {
    fail();
    return false;
  }
  // A system that returns too few figures to reach the drop slot has no drop count, and this is
  // reported as ENOPROTOOPT.
  if (length < socklen_t((SK_MEMINFO_DROPS + 1) * sizeof(uint32_t))) {
    t_lastErrno = ENOPROTOOPT;
    return false;
  }
  *drops = info[SK_MEMINFO_DROPS];
  return true;
}

bool platformUdpReportRefusals(PlatformSocket socket) {
  // IP_RECVERR queues each ICMP error on the socket's error queue, where platformUdpTakeRefusal
  // reads it.
  return enableOption(socket, IPPROTO_IP, IP_RECVERR);
}

void platformSetRefusalHook(PlatformRefusalHook hook, void* user) {
  s_refusalHook = hook;
  s_refusalHookUser = user;
}

bool platformUdpTakeRefusal(PlatformSocket socket, PlatformRefusal* refusal) {
  *refusal = PlatformRefusal();
  // A hook that returns false falls through to the real error queue.
  if (s_refusalHook && s_refusalHook(s_refusalHookUser, socket, refusal))
    return true;
  // The error queue holds each ICMP error with the refused datagram's destination as the name
  // and the ICMP message's sender as the offender; errors other than a refusal are taken and
  // passed over.
  for (int i = 0; i < 64; ++i) {
    sockaddr_in destination;
    std::memset(&destination, 0, sizeof(destination));
    char payload[64];
    iovec io = {payload, sizeof(payload)};
    alignas(cmsghdr) char control[512];
    msghdr message;
    std::memset(&message, 0, sizeof(message));
    message.msg_name = &destination;
    message.msg_namelen = sizeof(destination);
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // MSG_DONTWAIT makes an empty queue fail at once, ending the search with false; t_lastErrno is
    // left unchanged here.
    if (recvmsg(socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
      return false;
    bool refused = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
        continue;
      const unsigned char* data = CMSG_DATA(c);
      // The data length behind the header, derived from cmsg_len; a record shorter than a
      // sock_extended_err is skipped.
      const size_t length = c->cmsg_len - size_t(data - reinterpret_cast<const unsigned char*>(c));
      if (length < sizeof(sock_extended_err))
        continue;
      sock_extended_err error;
      std::memcpy(&error, data, sizeof(error));
      // Only an ICMP-originated ECONNREFUSED counts as a refusal; any other error is passed over.
      refused = error.ee_origin == SO_EE_ORIGIN_ICMP && error.ee_errno == ECONNREFUSED;
      refusal->fromKnown = false;
      // The offender follows the record (SO_EE_OFFENDER): the ICMP message's source address.
      if (refused && length >= sizeof(sock_extended_err) + sizeof(sockaddr_in)) {
        sockaddr_in offender;
        std::memcpy(&offender, data + sizeof(sock_extended_err), sizeof(offender));
        if (offender.sin_family == AF_INET) {
          std::memcpy(refusal->fromIp, &offender.sin_addr.s_addr, 4);
          refusal->fromKnown = true;
        }
      }
    }
    // A refusal whose quoted destination is not IPv4 is taken off the queue but not reported, and
    // the loop moves on.
    if (refused && destination.sin_family == AF_INET) {
      std::memcpy(refusal->toIp, &destination.sin_addr.s_addr, 4);
      refusal->toPort = ntohs(destination.sin_port);
      return true;
    }
  }
  return false;
}

PlatformNetError platformNetLastError() {
  // ECONNREFUSED and ECONNRESET both map to the reset kind, which is what a pending ICMP refusal
  // makes a receive or send fail with.
  switch (t_lastErrno) {
    case 0:
      return kPlatformNetOk;
    case EAGAIN:
      return kPlatformNetWouldBlock;
    case ECONNREFUSED:
    case ECONNRESET:
      return kPlatformNetConnReset;
    case EMSGSIZE:
      return kPlatformNetMsgSize;
    case EADDRNOTAVAIL:
      return kPlatformNetAddrNotAvail;
    default:
      return kPlatformNetOther;
  }
}

const char* platformNetErrorText() {
  return platformNetErrorTextFor(t_lastErrno);
}

// Any code without a case, 0 included, gets the default text.
const char* platformNetErrorTextFor(int code) {
  switch (code) {
    case EINTR:
      return "EINTR: Interrupted function call!";
    case EACCES:
      return "EACCES: Permission denied!";
    case EFAULT:
      return "EFAULT: Bad address!";
    case EINVAL:
      return "EINVAL: Invalid argument!";
    case EMFILE:
      return "EMFILE: Too many open files!";
    case EAGAIN:
      return "EWOULDBLOCK: Resource temporarily unavailable!";
    case EINPROGRESS:
      return "EINPROGRESS: Operation already in progress!";
    case EALREADY:
      return "EALREADY: Operation already in progress!";
    case ENOTSOCK:
      return "ENOTSOCK: Socket operation on nonsocket!";
    case EDESTADDRREQ:
      return "EDESTADDRREQ: Destination address required!";
    case EMSGSIZE:
      return "EMSGSIZE: Message too long!";
    case EPROTOTYPE:
      return "EPROTOTYPE: Protocol wrong type for socket!";
    case ENOPROTOOPT:
      return "ENOPROTOOPT: Bad protocol option!";
    case EPROTONOSUPPORT:
      return "EPROTONOSUPPORT: Protocol not supported!";
    case ESOCKTNOSUPPORT:
      return "ESOCKTNOSUPPORT: Socket type not supported!";
    case EOPNOTSUPP:
      return "EOPNOTSUPP: Operation not supported!";
    case EPFNOSUPPORT:
      return "EPFNOSUPPORT: Protocol family not supported!";
    case EAFNOSUPPORT:
      return "EAFNOSUPPORT: Address family not supported by protocol family!";
    case EADDRINUSE:
      return "EADDRINUSE: Address already in use!";
    case EADDRNOTAVAIL:
      return "EADDRNOTAVAIL: Remote address or port is not valid!";
    case ENETDOWN:
      return "ENETDOWN: Network is down!";
    case ENETUNREACH:
      return "ENETUNREACH: Network is unreachable!";
    case ENETRESET:
      return "ENETRESET: Network dropped connection on reset!";
    case ECONNABORTED:
      return "ECONNABORTED: Software caused connection abort!";
    case ECONNRESET:
      return "ECONNRESET: Connection reset by peer!";
    case ECONNREFUSED:
      return "ECONNREFUSED: Connection refused!";
    case ENOBUFS:
      return "ENOBUFS: No buffer space available!";
    case EISCONN:
      return "EISCONN: Socket is already connected!";
    case ENOTCONN:
      return "ENOTCONN: Socket is not connected!";
    case ESHUTDOWN:
      return "ESHUTDOWN: Cannot send after socket shutdown!";
    case ETOOMANYREFS:
      return "ETOOMANYREFS: Too many references to some kernel object!";
    case ETIMEDOUT:
      return "ETIMEDOUT: Connection timed out!";
    case EHOSTDOWN:
      return "EHOSTDOWN: Host is down!";
    case EHOSTUNREACH:
      return "EHOSTUNREACH: No route to host!";
    case ENFILE:
      return "ENFILE: Too many open files in system!";
    default:
      return "NO ERROR - WTF";
  }
}

bool platformParseIPv4(const char* text, uint8_t ip[4]) {
  in_addr address;
  // inet_pton accepts only the full dotted-decimal form, so shorthand such as "127.1" is refused.
  if (!text || inet_pton(AF_INET, text, &address) != 1)
    return false;
  std::memcpy(ip, &address.s_addr, 4);
  return true;
}

bool platformResolveIPv4(const char* host, uint8_t ip[4]) {
  if (!host || !host[0])
    return false;
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  // Every lookup failure is kept as EHOSTUNREACH, because getaddrinfo's own codes are not errno
  // values.
  if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) {
    t_lastErrno = EHOSTUNREACH;
    return false;
  }
  bool found = false;
  // The first IPv4 entry in getaddrinfo's order wins.
  for (addrinfo* entry = result; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      std::memcpy(ip, &address->sin_addr.s_addr, 4);
      found = true;
      break;
    }
  }
  freeaddrinfo(result);
  return found;
}

bool platformHostName(char* out, int size) {
  if (!out || size <= 0)
    return false;
  // A cut name may be left without a terminator, so one is always written at size - 1.
  if (gethostname(out, size_t(size)) < 0) {
    fail();
    out[0] = '\0';
    return false;
  }
  out[size - 1] = '\0';
  return true;
}

int platformLocalIPv4Addresses(uint8_t (*out)[4], int max) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) < 0) {
    fail();
    return 0;
  }
  int count = 0;
  uint8_t loopback[4] = {};
  bool haveLoopback = false;
  // The walk stops once out holds max entries; an interface without an address (null ifa_addr) is
  // skipped.
  for (ifaddrs* entry = list; entry && count < max; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
      continue;
    const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    uint8_t ip[4];
    std::memcpy(ip, &address->sin_addr.s_addr, 4);
    // Every 127.x.x.x address is held back and only the first one is appended after the rest, e.g.
    // lo and eth0 give eth0's address then 127.0.0.1. When the other addresses already fill max,
    // loopback is left out.
    if (ip[0] == 127) {
      if (!haveLoopback)
        std::memcpy(loopback, ip, 4);
      haveLoopback = true;
      continue;
    }
    std::memcpy(out[count++], ip, 4);
  }
  freeifaddrs(list);
  if (haveLoopback && count < max)
    std::memcpy(out[count++], loopback, 4);
  return count;
}

bool platformRandomBytes(void* bytes, int count) {
  uint8_t* out = static_cast<uint8_t*>(bytes);
  int done = 0;
  while (done < count) {
    // getrandom may return fewer bytes than asked, so the loop continues from done and retries on
    // EINTR. A count of 0 or below returns true without any call.
    ssize_t got = getrandom(out + done, size_t(count - done), 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      fail();
      return false;
    }
    done += int(got);
  }
  return true;
}
