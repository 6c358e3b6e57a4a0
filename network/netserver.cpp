// The server side: 32 client slots, the challenge/connect handshake, gamestates and paced
// snapshots, reliable text both ways, game messages, zombies, time-outs and drops.
//
// Every message in either direction carries the sender's reliable block (NetChannel::writeReliable):
// its acknowledgement of the peer's reliable stream first, then the unacknowledged messages with
// their numbers, so both ends pair acknowledgements the same way.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/gameinterface.h"
#include "lib/str.h"
#include "network/networkmanager.h"

namespace {

constexpr int kTimeoutChecks = 6;
constexpr int kInactiveSendInterval = 1000;

const char* userName(const ClientSlot& slot) {
  return slot.userInfo.getString("ui_name", "");
}

}  // namespace

void NetworkManager::serverPacketEvent(const NetAddress& from, BitMsg& msg) {
  if (isConnectionless(msg)) {
    serverConnectionlessPacket(from, msg);
    return;
  }
  if (msg.getWriteBit() < 80)
    return;
  msg.setReadBit(0);
  msg.readInt();
  const int32_t id = msg.readInt();
  const int qport = msg.readBits(16);
  int found = -1;
  for (int i = 0; i < kMaxClients; ++i) {
    const ClientSlot& slot = clients[i];
    if (slot.state != kSlotFree && NetAddress::compareIP(slot.channel.remoteAddress, from) &&
        slot.channel.qport == qport) {
      found = i;
      break;
    }
  }
  if (found < 0 || found == localClientNumber)
    return;
  ClientSlot& slot = clients[found];
  // The port is fixed up only for a packet that proves it belongs to the connection: it names
  // the channel's own (unguessable) id, not the 0 of a client that has not heard from us yet,
  // and the channel accepts it, so its number lies inside the sequence window. A stranger naming
  // a client's qport from another port must not redirect that client's traffic.
  const bool otherPort = slot.channel.remoteAddress.port != from.port;
  if (otherPort && (id == 0 || id != slot.channel.channelId))
    return;
  if (!slot.channel.process(msg))
    return;
  if (otherPort) {
    peerLog(from, "serverPacketEvent: fixing up a translated port\n");
    slot.channel.remoteAddress.port = from.port;
  }
  // A zombie is freed kZombieTime after its last packet before the drop, whatever it sends.
  if (slot.state == kSlotZombie)
    return;
  slot.receiveClock = realTime();
  slot.channel.packetInterval = time - slot.channel.lastReceiveTime;
  slot.channel.lastReceiveTime = time;
  serverParseClientMessage(found, msg);
}

bool NetworkManager::serverReliableMessage(void* context, BitMsg& message) {
  NetworkManager* self = static_cast<NetworkManager*>(context);
  const int slot = self->readingSlot_;
  const int type = message.readByte();
  if (type == kMsgReliableText) {
    if (!self->serverClientCommand(slot, message))
      return false;
  }
  // Game messages from clients have no game operation to go to: they are taken and dropped.
  return self->clients[slot].state > kSlotZombie;
}

void NetworkManager::serverParseClientMessage(int number, BitMsg& msg) {
  ClientSlot& slot = clients[number];
  const int32_t id = msg.readInt();
  const int32_t clientIncoming = msg.readInt();
  readingSlot_ = number;
  const bool blockRead = slot.channel.readReliable(msg, serverReliableMessage, this);
  readingSlot_ = -1;
  if (!blockRead || slot.state <= kSlotZombie || msg.isOverflowed())
    return;

  if (id != serverId) {
    // The client has not got the gamestate yet. It has seen packets sent after the last one,
    // so that one was lost: send it again, at most once a second.
    if (slot.gamestateMessage < clientIncoming &&
        (slot.gamestateMessage < 0 || time - slot.gamestateTime >= kInactiveSendInterval))
      serverSendClientGameState(number);
    return;
  }
  // Naming the current server id acknowledges the gamestate.
  if (slot.state == kSlotGamestate) {
    slot.state = kSlotActive;
    serverAnnounceJoin(number);
    // The gamestate's send put the next message a second away; the first snapshot goes now.
    if (!slot.channel.unsentFragments && slot.nextSendTime > time)
      slot.nextSendTime = time;
  }

  if (msg.readByte() != kMsgClientEnd)
    return;
  if (msg.readByte() != kMsgUserCmds)
    return;
  const int count = msg.readByte();
  if (count < 1 || count > kPacketRecords)
    return;
  UserCmd base = {};
  UserCmd cmd = {};
  for (int i = 0; i < count; ++i) {
    msg.readDeltaUserCmd(base, cmd);
    base = cmd;
  }
  if (!msg.isOverflowed())
    userCmds[number] = cmd;
}

bool NetworkManager::serverClientCommand(int number, BitMsg& msg) {
  char text[NetChannel::kPacketBufferSize];
  msg.readString(text, sizeof(text));
  return serverExecuteClientCommand(number, text, true);
}

bool NetworkManager::serverExecuteClientCommand(int number, const char* text, bool fromReliable) {
  CmdArgs args;
  args.tokenize(text);
  const char* word = args.argv(0);
  if (std::strcmp(word, "disconnect") == 0) {
    serverDropClient(number, "disconnected");
    return true;
  }
  if (!fromReliable) {
    char name[128];
    char shown[128];
    peerLog(clients[number].channel.remoteAddress, "client text ignored for %s: %s\n",
            netEscapeInto(name, sizeof(name), userName(clients[number]), false),
            netEscapeInto(shown, sizeof(shown), word, false));
  }
  return true;
}

bool NetworkManager::readConnectDict(BitMsg& msg, KeyDict& dict) {
  // A connect dictionary has a pair cap: a stranger's packet must not build an unbounded table.
  dict.clear();
  char key[BitMsg::MAX_STRING_CHARS];
  char value[BitMsg::MAX_STRING_CHARS];
  int pairs = 0;
  while (msg.readString(key, sizeof(key)) > 0) {
    msg.readString(value, sizeof(value));
    if (++pairs > kMaxConnectPairs)
      return false;
    dict.set(key, value);
  }
  return !msg.isOverflowed() || pairs > 0;
}

void NetworkManager::serverDirectConnect(const NetAddress& from, BitMsg& msg) {
  // Every line here is caused by a stranger's packet: all of them go through the log budget.
  peerLog(from, "serverDirectConnect()\n");
  KeyDict dict;
  if (!readConnectDict(msg, dict)) {
    peerLog(from, "    rejected connect from %s: too many keys\n", NetAddress::toString(from));
    return;
  }
  int version = 0;
  dict.getInt("protocol", "0", version);
  if (version != kProtocolVersion) {
    sendOOBPrint(from, "print\nServer uses protocol version %i.\n", kProtocolVersion);
    peerLog(from, "    rejected connect from version %i\n", version);
    return;
  }
  int challengeNumber = 0;
  int qport = 0;
  dict.getInt("challenge", "0", challengeNumber);
  dict.getInt("intport", "0", qport);
  qport &= 0xffff;

  // The slot this client may already hold: its host with the same qport or the same port.
  int held = -1;
  for (int i = 0; i < kMaxClients && held < 0; ++i) {
    const ClientSlot& slot = clients[i];
    if (slot.state != kSlotFree && NetAddress::compareIP(slot.channel.remoteAddress, from) &&
        (slot.channel.qport == qport || slot.channel.remoteAddress.port == from.port))
      held = i;
  }
  // A connect proves it comes from that slot's client when it comes from the very address the
  // slot talks to, or carries the challenge the slot's client joined with (challenges are handed
  // to one address and port each, so only that client has it). Anyone else naming the slot's
  // qport, another program on the same host or behind the same address translator, is refused:
  // it must not take the player's place, nor share its qport and starve its stream.
  const bool proven = held >= 0 && (NetAddress::compare(clients[held].channel.remoteAddress, from) ||
                                    clients[held].challenge == challengeNumber);

  const int reconnectLimit = conVarInt("net_sv_reconnectlimit", 3) * 1000;
  if (proven && time - clients[held].lastConnectTime < reconnectLimit) {
    peerLog(from, "%s:reconnect rejected : too soon\n", NetAddress::toString(from));
    return;
  }

  ChallengeRecord* entry = serverFindChallenge(from, challengeNumber);
  if (!entry) {
    sendOOBPrint(from, "print \"No or bad challenge for address.\n\"");
    return;
  }
  if (held >= 0 && !proven) {
    sendOOBPrint(from, "print \"Another player on your address uses port %i.\n\"", qport);
    peerLog(from, "Rejected a connection from %s: port %i of its host belongs to client %i\n",
            NetAddress::toString(from), qport, held);
    return;
  }
  dict.set("ip", NetAddress::toString(from));
  const int entryIndex = int(entry - challenges);
  const int ping = time - entry->pingTime;
  peerLog(from, "Client %i connecting with %i challenge ping\n", entryIndex, ping);

  // Refusals below leave the entry unmarked: only an accepted connect holds it (a refused one
  // must not use the table up, nor keep this client from connecting with it again).
  if (!NetAddress::isLocal(from) && !NetAddress::compare(from, ownAddress)) {
    const int minPing = conVarInt("net_sv_minPing", 0);
    if (minPing != 0 && ping < minPing) {
      sendOOBPrint(from, "print \"Server is for high pings only\n\"");
      peerLog(from, "Client %i rejected on a too low ping\n", entryIndex);
      entry->address.port = 0;
      return;
    }
  }

  int count = conVarInt("si_maxPlayers", kMaxClients);
  if (count > kMaxClients)
    count = kMaxClients;
  int number = -1;
  if (proven) {
    peerLog(from, "%s:reconnect\n", NetAddress::toString(from));
    number = held;
  }
  if (number < 0 && !NetAddress::compare(from, ownAddress)) {
    // One host holds at most so many slots: a stranger with many ports cannot fill the server.
    const int perAddress = conVarInt("net_sv_maxClientsPerAddress", kDefaultClientsPerAddress);
    int holding = 0;
    for (const ClientSlot& slot : clients)
      holding += slot.state >= kSlotConnected && NetAddress::compareIP(slot.channel.remoteAddress, from) ? 1 : 0;
    if (perAddress > 0 && holding >= perAddress) {
      sendOOBPrint(from, "print \"Too many players from your address.\n\"");
      peerLog(from, "Rejected a connection from %s: its address holds %i slots.\n", NetAddress::toStringNoPort(from),
              holding);
      return;
    }
    // Few of them still joining: a host that connects and never takes the gamestate holds at
    // most that many slots at a time, however many ports it has, and the rest stay for clients
    // that join. (A refused client tries again with its next connect.)
    // The listen server's own player is not joining: it lives in this process.
    int joining = 0;
    for (int i = 0; i < kMaxClients; ++i) {
      const ClientSlot& slot = clients[i];
      joining += i != localClientNumber && (slot.state == kSlotConnected || slot.state == kSlotGamestate) &&
                         NetAddress::compareIP(slot.channel.remoteAddress, from)
                     ? 1
                     : 0;
    }
    if (joining >= kJoiningPerAddress) {
      sendOOBPrint(from, "print \"Other players from your address are still joining; trying again.\n\"");
      peerLog(from, "Rejected a connection from %s: %i of its slots are still joining.\n",
              NetAddress::toStringNoPort(from), joining);
      return;
    }
  }
  if (number < 0) {
    for (int i = 0; i < count; ++i) {
      if (clients[i].state == kSlotFree) {
        number = i;
        break;
      }
    }
  }
  // A full server: a joining slot that cannot be a player on its way gives way to the newcomer
  // (without it, peers that connect and never take the gamestate keep playing clients out). A
  // host on probation makes no slot give way: its own joining slot gave way or timed out a short
  // while ago.
  if (number < 0 && !serverOnProbation(from)) {
    const int yielding = serverSlotToGiveWay(count);
    if (yielding >= 0) {
      serverAbandonJoin(yielding, "gave way to a new client before it finished joining");
      number = yielding;
    }
  }
  if (number < 0) {
    sendOOBPrint(from, "print \"Server is full.\n\"");
    peerLog(from, "Rejected a connection.\n");
    return;
  }
  if (number != held) {
    clients[number].channel.reliableSequence = 0;
    clients[number].channel.reliableAcknowledge = 0;
  }

  if (g_gameInterface) {
    char reason[1024];
    reason[0] = '\0';
    char challengeText[32];
    std::snprintf(challengeText, sizeof(challengeText), "%s", dict.getString("challenge", ""));
    if (g_gameInterface->checkClientConnect(number, NetAddress::toString(from), challengeText,
                                            dict.getString("password", ""), reason)) {
      reason[sizeof(reason) - 1] = '\0';
      sendOOBPrint(from, "print \"%s\n\"", reason);
      char shown[256];
      peerLog(from, "Game rejected a connection: %s\n", netEscapeInto(shown, sizeof(shown), reason, false));
      return;
    }
  }

  ClientSlot& slot = clients[number];
  // A client that connects again while it is still joining (its "connectResponse" was lost, or
  // it asks again on purpose) keeps the clocks of its first connect: asking again neither resets
  // the join limit nor makes a silent slot look alive. Asked before the slot is refilled below.
  const bool stillJoining = number == held && (slot.state == kSlotConnected || slot.state == kSlotGamestate);
  // A reconnect gives back the entry it joined with before; this one is held from now on.
  if (number == held)
    serverReleaseChallenge(number);
  entry->connected = true;
  slot.state = kSlotFree;
  slot.challenge = challengeNumber;
  slot.channel.setup(NetChannel::kServerSide, from, qport);
  slot.userInfo = dict;
  if (g_gameInterface) {
    g_gameInterface->clientConnecting(number);
    g_gameInterface->clientUserInfo(number, &slot.userInfo, networkFlag, 0);
  }
  sendOOBPrint(from, "connectResponse");
  if (number != held)
    slot.announced = false;
  slot.state = kSlotConnected;
  slot.nextSendTime = time;
  slot.channel.lastReceiveTime = time;
  slot.lastConnectTime = time;
  if (!stillJoining) {
    slot.receiveClock = realTime();
    slot.connectClock = slot.receiveClock;
  }
  slot.timeoutCount = 0;
  slot.snapshotNumber = 0;
  slot.gamestateMessage = -1;
  slot.gamestateTime = 0;
  slot.spare = -1;
  if (g_gameInterface)
    g_gameInterface->clientConnected(number);
  // "joined the game" once the join is complete: for a remote client when it names the server
  // id it took with the gamestate; the listen server's own player has joined here.
  if (number == localClientNumber || NetAddress::compare(from, ownAddress))
    serverAnnounceJoin(number);
}

void NetworkManager::serverAnnounceJoin(int number) {
  ClientSlot& slot = clients[number];
  if (slot.announced)
    return;
  slot.announced = true;
  char text[1100];
  std::snprintf(text, sizeof(text), "%s joined the game", userName(slot));
  if (g_gameInterface)
    g_gameInterface->serverMessage(-1, "Server", text);
  char shown[256];
  slotLog("%s\n", netEscapeInto(shown, sizeof(shown), text, false));
}

void NetworkManager::serverLogLeave(ClientSlot& slot, const char* reason) {
  // The server's own console says who left and why (a client that had not joined yet, by its
  // address too).
  char name[128];
  netEscapeInto(name, sizeof(name), userName(slot), false);
  if (slot.announced)
    slotLog("%s left the game: %s\n", name, reason);
  else
    slotLog("%s (%s) did not join: %s\n", name, NetAddress::toString(slot.channel.remoteAddress), reason);
  slot.announced = false;
}

void NetworkManager::serverSetProbation(const NetAddress& host) {
  const uint32_t now = realTime();
  // The host's own record, else a free or ended one, else the one that ends first.
  ProbationRecord* room = nullptr;
  int32_t roomLeft = 0;
  for (ProbationRecord& record : probation_) {
    if (record.used && std::memcmp(record.ip, host.ip, 4) == 0) {
      room = &record;
      break;
    }
    const int32_t left = record.used ? std::max(int32_t(record.until - now), 0) : 0;
    if (!room || left < roomLeft) {
      room = &record;
      roomLeft = left;
    }
  }
  std::memcpy(room->ip, host.ip, 4);
  room->until = now + uint32_t(kProbationTime);
  room->used = true;
}

bool NetworkManager::serverOnProbation(const NetAddress& host) const {
  const uint32_t now = realTime();
  for (const ProbationRecord& record : probation_) {
    if (record.used && std::memcmp(record.ip, host.ip, 4) == 0)
      return int32_t(record.until - now) > 0;
  }
  return false;
}

int NetworkManager::serverSlotToGiveWay(int count) const {
  // A joining client sends at least once a second, and more once it has the gamestate: one
  // silent for kJoinSilence is no player on its way. A slot of a host on probation gives way at
  // once. Among either kind, the one that has waited longest.
  const uint32_t now = realTime();
  int best = -1;
  bool bestProbation = false;
  for (int i = 0; i < count; ++i) {
    const ClientSlot& slot = clients[i];
    if ((slot.state != kSlotConnected && slot.state != kSlotGamestate) || i == localClientNumber)
      continue;
    const bool onProbation = serverOnProbation(slot.channel.remoteAddress);
    if (!onProbation && int32_t(now - slot.receiveClock) < kJoinSilence)
      continue;
    if (best < 0 || (onProbation && !bestProbation) ||
        (onProbation == bestProbation && int32_t(slot.connectClock - clients[best].connectClock) < 0)) {
      best = i;
      bestProbation = onProbation;
    }
  }
  return best;
}

void NetworkManager::serverSendClientGameState(int number) {
  ClientSlot& slot = clients[number];
  char name[128];
  peerLog(slot.channel.remoteAddress, "serverSendClientGameState() for %s\n",
          netEscapeInto(name, sizeof(name), userName(slot), false));
  slot.gamestateMessage = slot.channel.outgoingSequence;
  slot.gamestateTime = time;
  // A playing client sent the gamestate again joins anew: its join limit starts now.
  if (slot.state == kSlotActive)
    slot.connectClock = realTime();
  slot.state = kSlotGamestate;
  uint8_t buffer[NetChannel::kMaxPayloadSize];
  BitMsg msg(buffer, sizeof(buffer));
  msg.writeByte(kMsgGamestate);
  msg.writeInt(slot.channel.reliableSequence);
  // The server id travels in the server information, so the client can name it back.
  KeyDict info;
  if (g_conVarSystem) {
    const KeyDict* exported = g_conVarSystem->exportToDict(0x400);
    if (exported)
      info = *exported;
  }
  char id[16];
  std::snprintf(id, sizeof(id), "%i", serverId);
  info.set("si_serverId", id);
  // The map the server runs, as it was started, whether or not "si_map" is a variable here.
  const char* map = serverInfo.getString("si_map", "");
  if (*map)
    info.set("si_map", map);
  msg.writeKeyDict(info);
  if (g_gameInterface)
    g_gameInterface->clientGameState(number);
  slot.channel.writeReliable(msg);
  serverTransmitMessage(msg, number);
}

void NetworkManager::serverSendSnapshot(int number) {
  ClientSlot& slot = clients[number];
  uint8_t buffer[NetChannel::kMaxPayloadSize];
  BitMsg msg(buffer, sizeof(buffer));
  msg.writeByte(kMsgSnapshot);
  msg.writeInt(slot.snapshotNumber);
  slot.channel.writeReliable(msg, 1024);
  // A zombie gets only the reliable block: its "disconnect" must still reach it.
  if (g_gameInterface && slot.state >= kSlotConnected)
    g_gameInterface->writeSnapshot(number, slot.snapshotNumber, &msg, &slot.snapshotWord, kMaxClients);
  ++slot.snapshotNumber;
  serverTransmitMessage(msg, number);
}

void NetworkManager::serverTransmitMessage(BitMsg& msg, int number) {
  ClientSlot& slot = clients[number];
  msg.writeByte(kMsgServerEnd);
  if (msg.isOverflowed())
    cmdPrintf("WARNING: message to client %i overflowed: not sent\n", number);
  else
    slot.channel.send(msg, *this);
  int next = NetChannel::packetCost(msg.getSize());
  if (slot.state != kSlotActive && next < kInactiveSendInterval)
    next = kInactiveSendInterval;
  slot.nextSendTime = time + next;
}

void NetworkManager::serverSendMessages() {
  for (int i = 0; i < kMaxClients; ++i) {
    ClientSlot& slot = clients[i];
    // The local player shares the process: nothing goes over the wire to it.
    if (slot.state == kSlotFree || i == localClientNumber || time < slot.nextSendTime)
      continue;
    if (slot.channel.unsentFragments) {
      slot.nextSendTime =
          time + NetChannel::packetCost(slot.channel.unsentLength - slot.channel.unsentFragmentStart);
      slot.channel.sendNextFragment(*this);
    } else {
      serverSendSnapshot(i);
    }
  }
}

void NetworkManager::serverSendReliableCommand(int number, const char* format, ...) {
  char text[NetChannel::kPacketBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (number >= 0 && number < kMaxClients) {
    slotSendReliableString(number, text);
    return;
  }
  for (int i = 0; i < kMaxClients; ++i) {
    if (clients[i].state > kSlotConnected)
      slotSendReliableString(i, text);
  }
}

bool NetworkManager::slotSendReliableString(int number, const char* text) {
  if (number < 0 || number >= kMaxClients)
    return false;
  return clients[number].channel.queueReliableString(text, kMsgReliableText);
}

void NetworkManager::serverReleaseChallenge(int number) {
  // By the challenge it joined with, not by address: a translated port moves the slot's address.
  const ClientSlot& slot = clients[number];
  for (ChallengeRecord& entry : challenges) {
    if (entry.connected && entry.challenge == slot.challenge &&
        NetAddress::compareIP(entry.address, slot.channel.remoteAddress))
      entry.connected = false;
  }
}

void NetworkManager::serverDropClient(int number, const char* reason) {
  ClientSlot& slot = clients[number];
  if (slot.state == kSlotZombie)
    return;
  serverReleaseChallenge(number);
  char text[1100];
  std::snprintf(text, sizeof(text), "print \"%s^7 %s\n\"", userName(slot), reason);
  for (int i = 0; i < kMaxClients; ++i) {
    if (clients[i].state > kSlotConnected)
      slotSendReliableString(i, text);
  }
  serverLogLeave(slot, reason);
  slot.state = kSlotZombie;
  if (g_gameInterface)
    g_gameInterface->clientDisconnected(number);
  serverSendReliableCommand(number, "disconnect \"%s\"", reason);
  slot.userInfo.clear();
}

void NetworkManager::serverAbandonJoin(int number, const char* reason) {
  ClientSlot& slot = clients[number];
  if (slot.state < kSlotConnected)
    return;
  serverLogLeave(slot, reason);
  serverReleaseChallenge(number);
  // Its host cannot take a slot from a full server for a while, and its joining slots give way
  // first: a slot that did not join is not taken again and again to keep others out.
  serverSetProbation(slot.channel.remoteAddress);
  // Its client (if it is one) ends its session instead of waiting for its time-out.
  sendOOBPrint(slot.channel.remoteAddress, "disconnect");
  slot.state = kSlotFree;
  if (g_gameInterface)
    g_gameInterface->clientDisconnected(number);
  slot.userInfo.clear();
  slot.channel.reset();
}

void NetworkManager::serverFreeClient(int number) {
  if (number < 0 || number >= kMaxClients)
    return;
  ClientSlot& slot = clients[number];
  if (slot.state < kSlotConnected)
    return;
  serverReleaseChallenge(number);
  slot.userInfo.clear();
  slot.state = kSlotZombie;
  if (g_gameInterface)
    g_gameInterface->clientDisconnected(number);
}

void NetworkManager::serverCheckTimeouts() {
  // On the real clock: a time-out is a promise in seconds, which the network time (slowed with
  // the game clock on a loaded machine) would break.
  const uint32_t now = realTime();
  for (int i = 0; i < kMaxClients; ++i) {
    ClientSlot& slot = clients[i];
    // The local player is never silent: it lives in this process.
    if (i == localClientNumber || slot.state == kSlotFree)
      continue;
    if (slot.channel.lastReceiveTime > time)
      slot.channel.lastReceiveTime = time;
    const int32_t silent = int32_t(now - slot.receiveClock);
    if (slot.state == kSlotZombie && silent > kZombieTime) {
      slot.state = kSlotFree;
      slot.channel.reset();
    } else if ((slot.state == kSlotConnected || slot.state == kSlotGamestate) &&
               int32_t(now - slot.connectClock) > kJoinTime) {
      // Only playing clients hold a slot for long: one that never takes the gamestate and names
      // its server id goes.
      serverAbandonJoin(i, "did not finish joining");
    } else if (slot.state > kSlotZombie && silent > kSilentTime) {
      if (++slot.timeoutCount >= kTimeoutChecks) {
        serverDropClient(i, "timed out");
        slot.state = kSlotFree;
        slot.channel.reset();
      }
    } else {
      slot.timeoutCount = 0;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Game messages and timing for the game module

namespace {

// Wraps a game message: type 3, its byte count, the bytes as a block, and an end byte.
bool wrapGameMessage(const BitMsg& msg, int endByte, BitMsg& out) {
  if (!msg.getData() || msg.isOverflowed())
    return false;
  const int size = msg.getSize();
  out.writeByte(kMsgGameMessage);
  out.writeInt(size);
  out.writeData(msg.getData(), size);
  out.writeByte(endByte);
  return !out.isOverflowed();
}

}  // namespace

bool NetworkManager::serverSendGameMessage(int client, const BitMsg& msg) {
  if (client == localClientNumber || client >= kMaxClients)
    return false;
  uint8_t buffer[NetChannel::kPacketBufferSize];
  BitMsg wrapped(buffer, sizeof(buffer));
  if (!wrapGameMessage(msg, kMsgServerEnd, wrapped))
    return false;
  bool result = false;
  for (int i = 0; i < kMaxClients; ++i) {
    if (clients[i].state <= kSlotZombie || i == localClientNumber)
      continue;
    if (client < 0 || client == i)
      result = clients[i].channel.queueReliable(wrapped);
  }
  return result;
}

void NetworkManager::serverSendGameMessageExcept(int client, const BitMsg& msg) {
  uint8_t buffer[NetChannel::kPacketBufferSize];
  BitMsg wrapped(buffer, sizeof(buffer));
  if (!wrapGameMessage(msg, kMsgServerEnd, wrapped))
    return;
  for (int i = 0; i < kMaxClients; ++i) {
    if (clients[i].state > kSlotZombie && i != client)
      clients[i].channel.queueReliable(wrapped);
  }
}

bool NetworkManager::clientSendGameMessage(const BitMsg& msg) {
  uint8_t buffer[NetChannel::kPacketBufferSize];
  BitMsg wrapped(buffer, sizeof(buffer));
  if (!wrapGameMessage(msg, kMsgClientEnd, wrapped))
    return false;
  if (localClientNumber >= 0 && localClientNumber < kMaxClients)
    return clients[localClientNumber].channel.queueReliable(wrapped);
  // A client of a remote server queues it on its own channel.
  if (networkFlag && !serverFlag && clientState >= kClientConnected)
    return channel.queueReliable(wrapped);
  return false;
}

int NetworkManager::getClientPacketInterval(int client) {
  return client >= 0 && client < kMaxClients ? clients[client].channel.packetInterval : 0;
}

int NetworkManager::getClientNextSendTime(int client) {
  return client >= 0 && client < kMaxClients ? clients[client].nextSendTime : 0;
}

int NetworkManager::getClientLastReceiveOffset(int client) {
  return client >= 0 && client < kMaxClients ? clients[client].channel.lastReceiveTime - time : 0;
}

int NetworkManager::getLocalNextSendTime() {
  if (localClientNumber >= 0 && localClientNumber < kMaxClients)
    return clients[localClientNumber].nextSendTime;
  return 0;
}

int NetworkManager::getLocalTimeSinceReceive() {
  if (localClientNumber >= 0 && localClientNumber < kMaxClients)
    return time - clients[localClientNumber].channel.lastReceiveTime;
  // A client of a remote server has no local slot: the time since the last packet accepted from
  // its server, on the real clock, which is what the client's wait, its time-out and its reading
  // of refusals measure silence by.
  if (networkFlag && !serverFlag) {
    const int32_t silent = int32_t(realTime() - serverReceiveClock);
    return silent < 0 ? 0 : silent;
  }
  return 0;
}
