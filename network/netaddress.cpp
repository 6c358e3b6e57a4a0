// Addresses, the UDP socket, the challenge table and the connectionless packets: packets outside
// any channel that carry one text command after the four marker bytes FF FF FF FF.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/str.h"
#include "network/networkmanager.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace {

uint8_t s_localAddresses[NetworkManager::kMaxLocalAddresses][4];
int s_localAddressCount = 0;
bool s_pinned = false;
uint8_t s_pinnedAddress[4];
// The first of the five ports a server tries: the environment's QUILLMERE_NET_SERVER_PORT (0: any
// free port), else the default port.
int serverPortBase() {
  // Test programs start engine servers side by side with other programs' (another checkout's
  // tests, a developer's own server): they name a port of their own, or 0 for any free one.
  const char* text = std::getenv("QUILLMERE_NET_SERVER_PORT");
  if (text && *text) {
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (end && *end == '\0' && port >= 0 && port <= 65535 - 4)
      return int(port);
  }
  return NetAddress::kDefaultPort;
}

// The command text of a connectionless packet: raw bytes from the marker's end up to a zero byte
// or the packet's end, at most size - 1 of them. Leaves the read position after the terminator.
void readPacketText(BitMsg& msg, char* out, int size) {
  const BitMsg& in = msg;
  const uint8_t* data = in.getData();
  const int bytes = msg.getWriteBit() / 8;
  int at = msg.getReadBit() / 8;
  int n = 0;
  while (at < bytes && data[at] != 0) {
    if (n < size - 1)
      out[n++] = char(data[at]);
    ++at;
  }
  out[n] = '\0';
  msg.setReadBit((at < bytes ? at + 1 : bytes) * 8);
}

}  // namespace

const char* netEscapeInto(char* out, size_t size, const char* text, bool keepNewlines) {
  // Bytes from the wire reach the console and the terminal behind it: control bytes (an escape
  // sequence among them) and bytes above 0x7e are shown as \xNN, never written raw.
  size_t n = 0;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text ? text : ""); *c && n + 5 < size;
       ++c) {
    const bool plain = (*c >= 0x20 && *c < 0x7f) || (keepNewlines && (*c == '\n' || *c == '\t'));
    if (plain) {
      out[n++] = char(*c);
    } else {
      std::snprintf(out + n, size - n, "\\x%02x", *c);
      n += 4;
    }
  }
  if (size > 0)
    out[n < size ? n : size - 1] = '\0';
  return out;
}

const char* netEscapeText(const char* text, bool keepNewlines) {
  static char out[1024];
  return netEscapeInto(out, sizeof(out), text, keepNewlines);
}

uint32_t NetworkManager::realTime() const {
  return clock_ ? clock_(clockContext_) : platformMilliseconds();
}

void NetworkManager::logBudget(int64_t window) {
  if (window == logWindow_)
    return;
  if (logSuppressed_ > 0)
    cmdPrintf("(%d network messages not logged)\n", logSuppressed_);
  logWindow_ = window;
  logBytes_ = 0;
  slotLogBytes_ = 0;
  logSuppressed_ = 0;
  for (LogRecord& record : logRecords_)
    record.bytes = 0;
}

namespace {

// Formats a budgeted line, cut at `size` - 1 bytes (a cut line still ends as a line); its length,
// or -1.
int formatLine(char* line, int size, const char* format, va_list args) {
  int length = std::vsnprintf(line, size_t(size), format, args);
  if (length < 0)
    return -1;
  if (length >= size) {
    length = size - 1;
    std::memcpy(line + length - 4, "...\n", 4);
  }
  return length;
}

}  // namespace

void NetworkManager::peerLog(const NetAddress& from, const char* format, ...) {
  // One sender's lines and everyone's are held to a byte budget each real second, whatever the
  // lines are: a flood from one address or from many, with long texts or short, leaves the log a
  // bounded size. What was held back is counted in one line.
  logBudget(realTime() / 1000);
  char line[kLogLineBytes + 1];
  va_list args;
  va_start(args, format);
  const int length = formatLine(line, int(sizeof(line)), format, args);
  va_end(args);
  if (length < 0)
    return;
  uint32_t ip = 0;
  std::memcpy(&ip, from.ip, 4);
  LogRecord& record = logRecords_[((ip ^ requestKey_) * 2654435761u) >> 26];
  if (!NetAddress::compareIP(record.address, from)) {
    record.address = from;
    record.bytes = 0;
  }
  if (record.bytes + length > kLogBytesPerAddress || logBytes_ + length > kLogBytesPerSecond) {
    ++logSuppressed_;
    return;
  }
  record.bytes += length;
  logBytes_ += length;
  cmdPrintf("%s", line);
}

void NetworkManager::slotLog(const char* format, ...) {
  logBudget(realTime() / 1000);
  char line[kLogLineBytes + 1];
  va_list args;
  va_start(args, format);
  const int length = formatLine(line, int(sizeof(line)), format, args);
  va_end(args);
  if (length < 0)
    return;
  if (slotLogBytes_ + length > kSlotLogBytesPerSecond) {
    ++logSuppressed_;
    return;
  }
  slotLogBytes_ += length;
  cmdPrintf("%s", line);
}

void netPinSockets(const uint8_t* ip) {
  s_pinned = ip != nullptr;
  if (ip)
    std::memcpy(s_pinnedAddress, ip, 4);
}

void netSetLocalAddresses(const uint8_t (*addresses)[4], int count) {
  if (count > NetworkManager::kMaxLocalAddresses)
    count = NetworkManager::kMaxLocalAddresses;
  s_localAddressCount = count < 0 ? 0 : count;
  for (int i = 0; i < s_localAddressCount; ++i)
    std::memcpy(s_localAddresses[i], addresses[i], 4);
}

const char* NetAddress::toString(const NetAddress& a) {
  static char text[32];
  std::snprintf(text, sizeof(text), "%i.%i.%i.%i:%i", a.ip[0], a.ip[1], a.ip[2], a.ip[3], a.port);
  return text;
}

const char* NetAddress::toStringNoPort(const NetAddress& a) {
  static char text[32];
  std::snprintf(text, sizeof(text), "%i.%i.%i.%i", a.ip[0], a.ip[1], a.ip[2], a.ip[3]);
  return text;
}

bool NetAddress::compareIP(const NetAddress& a, const NetAddress& b) {
  return std::memcmp(a.ip, b.ip, 4) == 0;
}

bool NetAddress::compare(const NetAddress& a, const NetAddress& b) {
  return compareIP(a, b) && a.port == b.port;
}

void NetAddress::toSockaddr(const NetAddress& address, PlatformSockaddr* out) {
  platformSockaddrFromIPv4(out, address.ip, address.port);
}

bool NetAddress::fromSockaddr(const PlatformSockaddr& in, NetAddress* address) {
  NetAddress result;
  if (!platformSockaddrToIPv4(in, result.ip, &result.port))
    return false;
  *address = result;
  return true;
}

bool NetAddress::resolve(const char* text, NetAddress* address) {
  if (!text || !address)
    return false;
  // Bounded copy: at most 127 characters of the text count.
  char host[128];
  std::snprintf(host, sizeof(host), "%s", text);
  int port = 0;
  char* colon = std::strchr(host, ':');
  if (colon) {
    *colon = '\0';
    const char* digits = colon + 1;
    if (!*digits)
      return false;
    for (const char* c = digits; *c; ++c) {
      if (*c < '0' || *c > '9')
        return false;
      port = port * 10 + (*c - '0');
      if (port > 65535)
        return false;
    }
  }
  if (!host[0])
    return false;
  NetAddress result;
  if (host[0] >= '0' && host[0] <= '2') {
    if (!platformParseIPv4(host, result.ip))
      return false;
  } else if (!platformResolveIPv4(host, result.ip)) {
    return false;
  }
  result.port = uint16_t(port);
  *address = result;
  return true;
}

bool NetAddress::parse(NetAddress* address, const char* text) {
  if (!resolve(text, address))
    return false;
  if (address->port == 0)
    address->port = kDefaultPort;
  return true;
}

bool NetAddress::isLocal(const NetAddress& address) {
  const uint8_t* a = address.ip;
  if (a[0] == 127 && a[1] == 0 && a[2] == 0 && a[3] == 1)
    return true;
  for (int i = 0; i < s_localAddressCount; ++i) {
    const uint8_t* l = s_localAddresses[i];
    if (a[0] < 128) {
      if (a[0] == l[0])
        return true;
    } else if (a[0] < 192) {
      if (a[0] == l[0] && a[1] == l[1])
        return true;
      if (a[0] == 172 && l[0] == 172 && (a[1] & 0xf0) == 0x10 && (l[1] & 0xf0) == 0x10)
        return true;
    } else if (a[0] == l[0] && a[1] == l[1] && a[2] == l[2]) {
      return true;
    }
  }
  return false;
}

void NetworkManager::getLocalAddresses() {
  char name[256];
  if (!platformHostName(name, sizeof(name))) {
    cmdPrintf("WARNING: Could not acquire local machine name. (%s)\n", errorString());
    return;
  }
  uint8_t found[kMaxLocalAddresses][4];
  int count = platformLocalIPv4Addresses(found, kMaxLocalAddresses);
  if (count <= 0) {
    cmdPrintf("WARNING: Could not acquire local addresses. (%s)\n", errorString());
    return;
  }
  std::snprintf(hostName, sizeof(hostName), "%s", name);
  cmdPrintf("Hostname: %s\n", hostName);
  localAddressCount = count;
  for (int i = 0; i < count; ++i) {
    std::memcpy(localAddresses[i], found[i], 4);
    std::snprintf(localAddressText[i], sizeof(localAddressText[i]), "%i.%i.%i.%i", found[i][0], found[i][1],
                  found[i][2], found[i][3]);
    cmdPrintf("IP: %s\n", localAddressText[i]);
  }
  netSetLocalAddresses(localAddresses, localAddressCount);
}

const char* NetworkManager::errorString() {
  return platformNetErrorText();
}

bool NetworkManager::openSocket() {
  if (socket)
    return true;
  if (!winsockInitialised)
    return false;
  int kind = NetChannel::kClientSide;
  if (serverFlag) {
    // The default port and the four after it; a test's base of 0 takes any free
    // port the system gives.
    const int base = serverPortBase();
    if (base == 0) {
      socket = platformUdpOpen(s_pinned ? s_pinnedAddress : nullptr, -1);
    } else {
      for (int port = base; port < base + 5 && !socket; ++port)
        socket = platformUdpOpen(s_pinned ? s_pinnedAddress : nullptr, port);
    }
    kind = NetChannel::kServerSide;
  } else {
    const char* localIp = g_conVarSystem ? g_conVarSystem->getString("net_localip") : "";
    uint8_t ip[4];
    // A socket bound to an interface's address talks to a loopback server from that address, and
    // the server answers from it too, not from the address the client asked: the handshake would
    // never be accepted. Loopback servers are reached from any address, which the kernel makes
    // 127.0.0.1.
    bool any =
        !localIp[0] || String::icmp(localIp, "localhost") == 0 || (networkFlag && serverAddress.ip[0] == 127);
    if (s_pinned)
      socket = platformUdpOpen(s_pinnedAddress, -1);
    else if (any || platformParseIPv4(localIp, ip))
      socket = platformUdpOpen(any ? nullptr : ip, -1);
    // A client hears of its sends that the system refuses (the server's port closed): the sure
    // sign that its server is gone. Only the client: on a server one peer's refusal would be
    // reported on the send to the next.
    if (socket && !platformUdpReportRefusals(socket))
      cmdPrintf("WARNING: refused sends will not be noticed (%s)\n", errorString());
    // And of the datagrams the system dropped for it: a flood that fills the socket's queue drops
    // the server's packets with its own, and that silence must not end the session on a hint.
    if (socket && !platformUdpCountDrops(socket))
      cmdPrintf("WARNING: dropped packets will not be counted (%s)\n", errorString());
  }
  if (!socket) {
    cmdPrintf("ERROR: Could not create socket! (%s)\n", errorString());
    return false;
  }
  // The real bound port: a client's qport and its own address must name the socket it uses, or
  // two clients on one machine would share one.
  if (!platformUdpLocalAddress(socket, ownAddress.ip, &ownAddress.port)) {
    cmdPrintf("ERROR: Could not create socket! (%s)\n", errorString());
    platformUdpClose(socket);
    socket = 0;
    return false;
  }
  if (g_conVarSystem)
    g_conVarSystem->setInt("net_port", ownAddress.port);
  // A new socket's drop count starts at 0.
  dropsSeen = 0;
  missedAny = false;
  channel.setup(kind, ownAddress, ownAddress.port);
  cmdPrintf("socket allocated on port %i\n", ownAddress.port);
  return true;
}

bool NetworkManager::getPacket(BitMsg& msg, NetAddress& from) {
  if ((!serverFlag && !networkFlag) || !socket)
    return false;
  uint8_t* buffer = msg.getData();
  if (!buffer)
    return false;
  const int capacity = msg.getMaxSize();
  // At most so many packets a game step: a flood waits in the socket's queue (and is dropped by
  // the system when that fills) instead of starving the frame.
  const int limit = conVarInt("net_maxPacketsPerFrame", kDefaultPacketsPerFrame);
  if (limit > 0 && packetsThisFrame >= limit) {
    // What waits unread may hold the server's packets, or push them out of a full queue.
    noteMissed();
    return false;
  }
  // Skipped datagrams (bounced sends, oversize ones) are passed over, but only so many per call:
  // a flood of them must not keep the event pump here.
  for (int attempt = 0; attempt < 64; ++attempt) {
    PlatformSockaddr sender;
    uint32_t drops = dropsSeen;
    int bytes = platformUdpReceiveFrom(socket, buffer, capacity, &sender, &drops);
    if (!NetAddress::fromSockaddr(sender, &from))
      from = NetAddress();
    if (bytes < 0) {
      PlatformNetError error = platformNetLastError();
      if (error == kPlatformNetWouldBlock) {
        // Everything that came before a pending hint has been read: it may be judged now.
        hintDrained = hintPending;
        return false;
      }
      // An earlier send bounced (or drew another error the system reports on a client's
      // socket): see where to, then look at the next datagram.
      takeRefusals();
      if (error == kPlatformNetConnReset)
        continue;
      if (error == kPlatformNetMsgSize)
        peerLog(from, "WARNING: NetworkManager::getPacket : %s : Oversize packet from %s\n", errorString(),
                NetAddress::toString(from));
      else
        peerLog(from, "ERROR: NetworkManager::getPacket : %s from %s\n", errorString(),
                NetAddress::toString(from));
      return false;
    }
    // It carries the system's drop count as it stood when it was queued.
    noteDrops(drops);
    // A datagram that fills the buffer may have been cut; one larger than it surely was.
    if (bytes >= capacity) {
      peerLog(from, "Oversize packet from %s\n", NetAddress::toString(from));
      continue;
    }
    msg.setReadBit(0);
    msg.setWriteBit(bytes * 8);
    ++packetsThisFrame;
    return true;
  }
  return false;
}

void NetworkManager::sendPacket(int length, const void* bytes, const NetAddress& to) {
  if ((!serverFlag && !networkFlag) || !socket)
    return;
  if (NetAddress::compare(to, ownAddress))
    return;
  PlatformSockaddr address;
  NetAddress::toSockaddr(to, &address);
  if (platformUdpSendTo(socket, bytes, length, address))
    return;
  PlatformNetError error = platformNetLastError();
  if (error == kPlatformNetWouldBlock)
    return;
  // The refusal of an earlier send may be reported on this one.
  takeRefusals();
  if (error == kPlatformNetConnReset)
    return;
  // The server answers strangers: what their addresses make the system say is budgeted too.
  if (error == kPlatformNetAddrNotAvail)
    peerLog(to, "WARNING: NetworkManager::sendPacket : %s to %s\n", errorString(), NetAddress::toString(to));
  else
    peerLog(to, "ERROR: NetworkManager::sendPacket : %s to %s\n", errorString(), NetAddress::toString(to));
}

void NetworkManager::sendMessage(const BitMsg& msg, const NetAddress& to) {
  if (msg.getData() && !msg.isOverflowed())
    sendPacket(msg.getSize(), msg.getData(), to);
}

void NetworkManager::sendOOB(const NetAddress& to, const BitMsg& msg) {
  uint8_t buffer[NetChannel::kPacketBufferSize];
  const int size = msg.getSize();
  if (!msg.getData() || msg.isOverflowed() || size + 5 > int(sizeof(buffer)))
    return;
  std::memset(buffer, 0xff, 4);
  std::memcpy(buffer + 4, msg.getData(), size_t(size));
  buffer[4 + size] = 0;
  sendPacket(size + 5, buffer, to);
}

void NetworkManager::sendOOBPrint(const NetAddress& to, const char* format, ...) {
  char buffer[NetChannel::kPacketBufferSize];
  std::memset(buffer, 0xff, 4);
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer + 4, sizeof(buffer) - 4, format, args);
  va_end(args);
  if (length < 0)
    return;
  if (length > int(sizeof(buffer)) - 5)
    length = int(sizeof(buffer)) - 5;
  sendPacket(length + 4, buffer, to);
}

bool NetworkManager::isConnectionless(const BitMsg& msg) {
  const uint8_t* data = msg.getData();
  return data && msg.getWriteBit() >= 32 && data[0] == 0xff && data[1] == 0xff && data[2] == 0xff &&
         data[3] == 0xff;
}

bool NetworkManager::allowHandshakeRequest(const NetAddress& from) {
  if (NetAddress::compare(from, ownAddress))
    return true;
  const int limit = conVarInt("net_sv_maxRequestsPerAddress", kDefaultRequestsPerAddress);
  if (limit <= 0)
    return true;
  // Counted per host (any port) in one-second windows of the real clock, each host in a record
  // of its own within its bucket; records of earlier seconds count as free. The hash is keyed,
  // so strangers cannot pick addresses that crowd one bucket.
  const int64_t window = realTime() / 1000;
  RequestRecord* bucket = &requestRecords_[requestBucket(from) * kRequestWays];
  RequestRecord* room = nullptr;
  for (int way = 0; way < kRequestWays; ++way) {
    RequestRecord& record = bucket[way];
    if (record.window != window) {
      if (!room || room->window == window)
        room = &record;
      continue;
    }
    if (std::memcmp(record.ip, from.ip, 4) == 0)
      return ++record.count <= limit;
    // A full bucket forgets the host that asked least this second: a flood from made-up
    // addresses, each asking once, pushes out only its own kind, while a host over its limit
    // (which has asked the most) is the last to be forgotten. Nobody is refused for want of room.
    if (!room || (room->window == window && record.count < room->count))
      room = &record;
  }
  std::memcpy(room->ip, from.ip, 4);
  room->window = window;
  room->count = 1;
  return room->count <= limit;
}

int NetworkManager::requestBucket(const NetAddress& from) const {
  uint32_t h = 0;
  std::memcpy(&h, from.ip, 4);
  h ^= requestKey_;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return int(h % (kRequestRecords / kRequestWays));
}

void NetworkManager::takeRefusals() {
  PlatformRefusal refusal;
  for (int i = 0; i < 64 && socket && platformUdpTakeRefusal(socket, &refusal); ++i) {
    NetAddress to;
    std::memcpy(to.ip, refusal.toIp, 4);
    to.port = refusal.toPort;
    NetAddress from;
    std::memcpy(from.ip, refusal.fromIp, 4);
    sendRefused(to, refusal.fromKnown, from);
  }
}

namespace {

uint64_t rotl(uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

// SipHash-2-4 of two 64-bit words under a 128-bit key.
uint64_t sipHash(const uint64_t key[2], uint64_t m0, uint64_t m1) {
  uint64_t v0 = 0x736f6d6570736575ull ^ key[0];
  uint64_t v1 = 0x646f72616e646f6dull ^ key[1];
  uint64_t v2 = 0x6c7967656e657261ull ^ key[0];
  uint64_t v3 = 0x7465646279746573ull ^ key[1];
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const uint64_t words[3] = {m0, m1, uint64_t(16) << 56};
  for (uint64_t m : words) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i)
    round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

int32_t NetworkManager::challengeFor(const NetAddress& from, int64_t period) const {
  uint32_t ip = 0;
  std::memcpy(&ip, from.ip, 4);
  const uint64_t address = (uint64_t(ip) << 16) | from.port;
  const int32_t challenge = int32_t(sipHash(challengeKey_, address, uint64_t(period)) & 0x7fffffff);
  return challenge == 0 ? 1 : challenge;
}

ChallengeRecord* NetworkManager::reusableChallenge() {
  // One never handed out, else the one made longest ago: past kChallengeKeepTime when any is, and
  // when every entry is young (a flood) the oldest all the same, so every asker is answered.
  ChallengeRecord* oldest = nullptr;
  for (ChallengeRecord& entry : challenges) {
    if (entry.connected)
      continue;
    if (entry.challenge == 0 && entry.address.port == 0)
      return &entry;
    if (!oldest || int32_t(entry.clock - oldest->clock) < 0)
      oldest = &entry;
  }
  return oldest;
}

ChallengeRecord* NetworkManager::serverGetChallenge(const NetAddress& from) {
  const uint32_t now = realTime();
  ChallengeRecord* found = nullptr;
  for (ChallengeRecord& entry : challenges) {
    if (!entry.connected && NetAddress::compare(entry.address, from)) {
      found = &entry;
      break;
    }
  }
  // The challenge is a keyed hash of the asker and the period, so a client whose entry a flood
  // pushed out still connects with it (serverFindChallenge).
  if (!found) {
    found = reusableChallenge();
    if (!found) {
      peerLog(from, "%s: no free challenge, ignored\n", NetAddress::toString(from));
      return nullptr;
    }
    found->time = time;
    found->firstTime = time;
    found->clock = now;
    found->challenge = challengeFor(from, now / kChallengeKeepTime);
    found->address = from;
    found->connected = false;
  }
  found->pingTime = time;
  if (!NetAddress::compare(from, ownAddress))
    sendOOBPrint(from, "challengeResponse %i", found->challenge);
  return found;
}

ChallengeRecord* NetworkManager::serverFindChallenge(const NetAddress& from, int32_t challenge) {
  ChallengeRecord* own = nullptr;
  for (ChallengeRecord& candidate : challenges) {
    if (NetAddress::compare(candidate.address, from) && candidate.challenge == challenge)
      return &candidate;
    if (!candidate.connected && NetAddress::compare(candidate.address, from))
      own = &candidate;
  }
  const int64_t period = realTime() / kChallengeKeepTime;
  if (challenge == 0 ||
      (challenge != challengeFor(from, period) && challenge != challengeFor(from, period - 1)))
    return nullptr;
  // Given to this address and port lately, and pushed out since: made again (its ping is not
  // known any more, and counts as 0). The asker's own entry of another period is taken first.
  ChallengeRecord* entry = own;
  if (!entry) {
    entry = reusableChallenge();
    if (!entry)
      return nullptr;
    entry->clock = realTime();
  }
  entry->address = from;
  entry->challenge = challenge;
  entry->time = entry->firstTime = entry->pingTime = time;
  entry->connected = false;
  return entry;
}

void NetworkManager::serverConnectionlessPacket(const NetAddress& from, BitMsg& msg) {
  char text[NetChannel::kPacketBufferSize];
  msg.setReadBit(32);
  readPacketText(msg, text, sizeof(text));
  CmdArgs args;
  char* end = std::strpbrk(text, ";\n");
  if (end)
    *end = '\0';
  args.tokenize(text);
  const char* word = args.argv(0);
  char shown[256];
  netEscapeInto(shown, sizeof(shown), word, false);
  peerLog(from, "server packet %s : %s\n", NetAddress::toString(from), shown);
  const bool handshake = String::icmp(word, "getchallenge") == 0 || String::icmp(word, "connect") == 0;
  if (handshake && !allowHandshakeRequest(from)) {
    peerLog(from, "%s: too many requests, ignored\n", NetAddress::toString(from));
    return;
  }
  if (String::icmp(word, "getchallenge") == 0) {
    serverGetChallenge(from);
  } else if (String::icmp(word, "connect") == 0) {
    serverDirectConnect(from, msg);
  } else if (String::icmp(word, "getstatus") == 0 || String::icmp(word, "getinfo") == 0 ||
             String::icmp(word, "disconnect") == 0) {
  } else {
    peerLog(from, "bad connectionless packet from %s:\n%s\n", NetAddress::toString(from), shown);
  }
}

void NetworkManager::clientConnectionlessPacket(const NetAddress& from, BitMsg& msg) {
  char text[NetChannel::kPacketBufferSize];
  msg.setReadBit(32);
  readPacketText(msg, text, sizeof(text));
  CmdArgs args;
  args.tokenize(text);
  const char* word = args.argv(0);
  char shown[256];
  netEscapeInto(shown, sizeof(shown), word, false);
  // Only the server this client talks to (or last talked to) is heard, at its exact address and
  // port; a "connectResponse" may come from another port of it (a translated one). Anyone else's
  // answers, prints and echo requests are dropped, and logged only now and then.
  const bool fromServer = clientState != kClientNone && NetAddress::compare(from, serverAddress);
  const bool connectAnswer = String::icmp(word, "connectResponse") == 0 && clientState == kClientConnecting &&
                             NetAddress::compareIP(from, serverAddress);
  if (!fromServer && !connectAnswer) {
    peerLog(from, "connectionless packet from %s ignored: %s\n", NetAddress::toString(from), shown);
    return;
  }
  // Even the server's lines are held to the budget: a hostile server must not fill the log.
  peerLog(from, "client packet %s: %s\n", NetAddress::toString(from), shown);
  if (String::icmp(word, "challengeResponse") == 0) {
    if (clientState != kClientChallenging) {
      peerLog(from, "Unwanted challenge response received.  Ignored.\n");
    } else {
      clientHeardServer();
      challenge = std::atoi(args.argv(1));
      clientState = kClientConnecting;
      connectAttempts = 0;
      lastResendTime = -99999;
      serverAddress = from;
      peerLog(from, "challengeResponse: %d\n", challenge);
    }
  } else if (String::icmp(word, "connectResponse") == 0) {
    if (clientState >= kClientConnected) {
      peerLog(from, "Dup connect received.  Ignored.\n");
    } else if (clientState != kClientConnecting) {
      peerLog(from, "connectResponse packet while not connecting.  Ignored.\n");
    } else if (!NetAddress::compareIP(from, serverAddress)) {
      char sender[32];
      std::snprintf(sender, sizeof(sender), "%s", NetAddress::toString(from));
      peerLog(from, "connectResponse from a different address.  Ignored.\n%s should have been %s\n", sender,
              NetAddress::toString(serverAddress));
    } else {
      channel.setup(NetChannel::kClientSide, from, ownAddress.port);
      channel.lastReceiveTime = time;
      clientHeardServer();
      clientState = kClientConnected;
      // A refusal the menu shows no longer stands: the server gave this client a slot.
      clientShowConnecting();
      lastSendTime = -9999;
      serverMessageNumber = 0;
      userCmdNumber = 0;
      std::memset(userCmdRing, 0, sizeof(userCmdRing));
      std::memset(packetRecords, 0, sizeof(packetRecords));
    }
  } else if (String::icmp(word, "infoResponse") == 0 || String::icmp(word, "statusResponse") == 0 ||
             String::icmpn(word, "getserversResponse", 18) == 0) {
  } else if (String::icmp(word, "disconnect") == 0) {
    clientServerDisconnected(from);
  } else if (String::icmp(word, "echo") == 0) {
    sendOOBPrint(from, "%s", args.argv(1));
  } else if (String::icmp(word, "print") == 0) {
    // Servers send the text inside the command string ("print\n..."); a second string, when
    // one follows, is printed too.
    const char* rest = text + 5;
    while (*rest == ' ' || *rest == '\n')
      ++rest;
    // A refusal ("Server is full.") answers an attempt: the server is there.
    if (clientState == kClientChallenging || clientState == kClientConnecting)
      clientHeardServer();
    if (*rest)
      peerLog(from, "%s", netEscapeText(rest, true));
    char second[NetChannel::kPacketBufferSize];
    readPacketText(msg, second, sizeof(second));
    if (second[0])
      peerLog(from, "%s", netEscapeText(second, true));
    // A refusal while connecting ("Server is full."): the menu shows it in place of "Connecting to
    // ...", or the attempt looks hung while the engine asks again every 3 s.
    if (clientState == kClientChallenging || clientState == kClientConnecting)
      clientShowServerWord(rest, second);
    // The server no longer holds our challenge (it expired or was spent): ask for a new one
    // rather than resending the stale one for ever.
    if (clientState == kClientConnecting && std::strstr(rest, "No or bad challenge")) {
      peerLog(from, "Asking %s for a new challenge.\n", NetAddress::toString(serverAddress));
      clientState = kClientChallenging;
      connectAttempts = 0;
      lastResendTime = -9999;
    }
  } else {
    peerLog(from, "Unknown connectionless packet command.\n");
  }
}
