// The client side: the handshake with a server (challenge, then connect), the client message
// with its reliable block and user commands at a capped rate, reading the server's gamestates
// and snapshots, resending the handshake and giving up on a silent server.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/commonsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/gameinterface.h"
#include "lib/interface/keybindsystem.h"
#include "lib/interface/userinterfacesystem.h"
#include "lib/str.h"
#include "network/netmenuline.h"
#include "network/networkmanager.h"
#include "platform/net.h"

namespace {

constexpr int kResendInterval = 3000;
constexpr int kWaitForServer = 1000;

bool sameInput(const UserCmd& a, const UserCmd& b) {
  return a.buttons == b.buttons && a.forward == b.forward && a.right == b.right && a.up == b.up &&
         a.angles[0] == b.angles[0] && a.angles[1] == b.angles[1] && a.angles[2] == b.angles[2] &&
         a.cursorX == b.cursorX && a.cursorY == b.cursorY && a.impulse == b.impulse &&
         a.impulseFlags == b.impulseFlags;
}

}  // namespace

bool NetworkManager::connectToServer(const CmdArgs& args) {
  if (!g_gameInterface)
    return false;
  if (serverFlag) {
    cmdPrintf("connect: this engine runs a server; type \"disconnect\" first\n");
    return false;
  }
  // A session that ended (dropped, timed out) no longer holds the manager: connect again at once.
  if (networkFlag && clientState > kClientDisconnected) {
    cmdPrintf("connect: already connected to %s; type \"disconnect\" first\n",
              NetAddress::toString(serverAddress));
    return false;
  }
  NetAddress address;
  if (!NetAddress::parse(&address, args.argv(1))) {
    cmdPrintf("error: bad server address specified\n");
    return false;
  }
  disconnect();
  serverAddress = address;
  networkFlag = true;
  serverFlag = false;
  if (!openSocket()) {
    networkFlag = false;
    return false;
  }
  clientState = kClientChallenging;
  connectAttempts = 0;
  lastResendTime = -9999;
  timeoutCount = 0;
  // Until the server answers, its silence counts from here: refusals and the attempt's own
  // time-out are judged on it.
  serverReceiveClock = realTime();
  hintPending = false;
  cmdPrintf("Connecting to %s...\n", NetAddress::toString(serverAddress));
  clientShowConnecting();
  return true;
}

void NetworkManager::clientShowConnecting() {
  // The menu says where the engine is connecting, in place of what the last session left there.
  char status[64];
  std::snprintf(status, sizeof(status), "Connecting to %s...", NetAddress::toString(serverAddress));
  showMenuMessage(status);
}

void NetworkManager::clientShowServerWord(const char* text, const char* more) {
  // The server's text on the menu's message line, quoted after its address, then that the engine
  // asks again: in the line's own colour (the words' colour codes dropped), laid out on what the
  // line holds, and only when the words change. The console has the text as the server sent it.
  std::string words = text ? text : "";
  if (more && *more)
    words.append(" ").append(more);
  if (!g_activeGui)
    showMenuMessage("");  // the menu is measured once it is open
  char head[64];
  std::snprintf(head, sizeof(head), "%s says:", NetAddress::toString(serverAddress));
  const std::string& line = menuLine.line(head, words.c_str(), "Trying again...");
  // Words that show as nothing leave the line as it was.
  if (!menuLine.quotes() || !g_activeGui)
    return;
  if (line != g_activeGui->getStateString("map_message"))
    showMenuMessage(line.c_str());
}

void NetworkManager::clientCheckForResend() {
  if (clientState != kClientChallenging && clientState != kClientConnecting)
    return;
  // Every 3 s of the real clock, as the attempt's time-out counts: a loaded machine's slow game
  // clock must not stretch the interval. A negative lastResendTime asks for one at once.
  const uint32_t now = realTime();
  if (lastResendTime >= 0 && int32_t(now - lastResendClock) < kResendInterval)
    return;
  ++connectAttempts;
  lastResendTime = time;
  lastResendClock = now;
  if (clientState == kClientChallenging) {
    sendOOBPrint(serverAddress, "getchallenge");
    return;
  }
  // "connect" as raw text and its terminator, then the dictionary: the same framing the server's
  // connectionless reader takes.
  uint8_t buffer[NetChannel::kPacketBufferSize];
  BitMsg msg(buffer, sizeof(buffer));
  msg.writeInt(-1);
  for (const char* c = "connect"; *c; ++c)
    msg.writeByte(uint8_t(*c));
  msg.writeByte(0);
  KeyDict info;
  if (g_conVarSystem) {
    const KeyDict* exported = g_conVarSystem->exportToDict(0x200);
    if (exported)
      info = *exported;
  }
  char number[16];
  std::snprintf(number, sizeof(number), "%i", kProtocolVersion);
  info.set("protocol", number);
  std::snprintf(number, sizeof(number), "%i", int(ownAddress.port));
  info.set("intport", number);
  std::snprintf(number, sizeof(number), "%i", challenge);
  info.set("challenge", number);
  msg.writeKeyDict(info);
  sendMessage(msg, serverAddress);
}

void NetworkManager::clientFrame() {
  if (clientState < kClientConnected || clientState == kClientSilent)
    return;
  clientCreateCmd();
  if (clientReadyToSend())
    clientSendCmd();
}

void NetworkManager::clientCreateCmd() {
  if (clientState < kClientActive)
    return;
  ++userCmdNumber;
  UserCmd& cmd = userCmdRing[userCmdNumber & (kUserCmdRing - 1)];
  cmd = UserCmd();
  if (g_keyBindSystem)
    g_keyBindSystem->getUserCmd(&cmd, time, frameCount);
  cmd.frame = frameCount;
  cmd.time = time;
  const UserCmd& previous = userCmdRing[(userCmdNumber - 1) & (kUserCmdRing - 1)];
  if (userCmdNumber > 1 && sameInput(cmd, previous)) {
    --userCmdNumber;
    ++duplicateCount;
  }
}

bool NetworkManager::clientReadyToSend() {
  if (clientState == kClientSilent)
    return false;
  // Before the gamestate the client waits for the server: it speaks after a second without
  // hearing from it, and at least once a second all the same, since a server sends
  // a joining client the gamestate only when the client has spoken.
  if (clientState != kClientActive && clientState != 8 && getLocalTimeSinceReceive() < kWaitForServer &&
      time - lastSendTime < kWaitForServer)
    return false;
  if (NetAddress::isLocal(serverAddress))
    return true;
  int maxPackets = conVarInt("net_cl_maxpackets", 30);
  if (maxPackets < 15)
    maxPackets = 15;
  if (maxPackets > 125)
    maxPackets = 125;
  const PacketRecord& last = packetRecords[(channel.outgoingSequence - 1) & (kPacketRecords - 1)];
  return time - last.time >= 1000 / maxPackets;
}

void NetworkManager::clientWriteMessage(BitMsg& msg, bool withCommands) {
  msg.writeInt(serverMessageNumber);
  msg.writeInt(channel.incomingSequence);
  channel.writeReliable(msg, 64 + 32 * 40);
  msg.writeByte(kMsgClientEnd);
  if (withCommands) {
    int packetDup = conVarInt("net_cl_packetdup", 1);
    if (packetDup < 0)
      packetDup = 0;
    if (packetDup > 5)
      packetDup = 5;
    const PacketRecord& older =
        packetRecords[(channel.outgoingSequence - packetDup - 1) & (kPacketRecords - 1)];
    int count = userCmdNumber - older.commandNumber;
    if (count > kPacketRecords)
      count = kPacketRecords;
    if (count > userCmdNumber)
      count = userCmdNumber;
    if (count >= 1) {
      msg.writeByte(kMsgUserCmds);
      msg.writeByte(count);
      UserCmd base = {};
      for (int n = userCmdNumber - count + 1; n <= userCmdNumber; ++n) {
        const UserCmd& cmd = userCmdRing[n & (kUserCmdRing - 1)];
        msg.writeDeltaUserCmd(base, cmd);
        base = cmd;
      }
    }
  }
  msg.writeByte(kMsgClientEnd);
}

void NetworkManager::clientSendCmd() {
  if (clientState == kClientSilent)
    return;
  uint8_t buffer[NetChannel::kMaxPayloadSize];
  BitMsg msg(buffer, sizeof(buffer));
  clientWriteMessage(msg, clientState >= kClientActive);
  PacketRecord& record = packetRecords[channel.outgoingSequence & (kPacketRecords - 1)];
  record.commandNumber = userCmdNumber;
  record.frame = userCmdRing[userCmdNumber & (kUserCmdRing - 1)].frame;
  record.time = time;
  lastSendTime = time;
  if (channel.unsentFragments) {
    while (channel.unsentFragments)
      channel.sendNextFragment(*this);
  }
  channel.send(msg, *this);
  while (channel.unsentFragments)
    channel.sendNextFragment(*this);
}

void NetworkManager::clientCheckTimeout() {
  if (clientState <= kClientConnecting || clientState == kClientSilent)
    return;
  // Silence as getLocalTimeSinceReceive measures it for a client of a remote server: on the
  // real clock, so "net_cl_timeout" seconds are seconds however slowly the game clock runs.
  const int64_t limit = int64_t(conVarInt("net_cl_timeout", 200)) * 1000;
  if (getLocalTimeSinceReceive() > limit) {
    if (++timeoutCount >= 6) {
      cmdPrintf("\nServer connection timed out.\n");
      clientEnd("Server connection timed out.");
    }
  } else {
    timeoutCount = 0;
  }
}

void NetworkManager::clientPacketEvent(const NetAddress& from, BitMsg& msg) {
  if (isConnectionless(msg)) {
    clientConnectionlessPacket(from, msg);
    return;
  }
  if (clientState < kClientConnected)
    return;
  if (msg.getWriteBit() < 24) {
    peerLog(from, "%s: tiny packet\n", NetAddress::toString(from));
    return;
  }
  if (!NetAddress::compare(from, channel.remoteAddress) || !channel.process(msg))
    return;
  // The client's own receive pair: readiness measures silence on it, the time-out on the real
  // clock.
  channel.packetInterval = time - channel.lastReceiveTime;
  channel.lastReceiveTime = time;
  clientHeardServer();
  clientParseServerMessage(msg);
}

bool NetworkManager::clientReliableMessage(void* context, BitMsg& message) {
  NetworkManager* self = static_cast<NetworkManager*>(context);
  const int type = message.readByte();
  if (type == kMsgGameMessage) {
    ++self->gameMessagesReceived;
    // Its byte count, the game's bytes as a block, the end byte.
    const int size = message.readInt();
    uint8_t bytes[NetChannel::kPacketBufferSize];
    if (size <= 0 || size > int(sizeof(bytes)) || !message.readData(bytes, size))
      return true;
    BitMsg game;
    game.initRead(bytes, size);
    if (g_gameInterface && self->clientState >= kClientActive)
      g_gameInterface->clientReadGameMessage(&game);
    return true;
  }
  if (type != kMsgReliableText)
    return true;
  char text[NetChannel::kPacketBufferSize];
  message.readString(text, sizeof(text));
  CmdArgs args;
  args.tokenize(text);
  if (std::strcmp(args.argv(0), "disconnect") == 0) {
    char reason[160];
    netEscapeInto(reason, sizeof(reason), args.argv(1), false);
    // From the server's reliable stream, as its prints: not held to the strangers' budget.
    cmdPrintf("Server disconnected: %s\n", reason);
    if (g_conVarSystem)
      g_conVarSystem->setString("com_errorMessage", args.argv(1));
    // The menu quotes the server's reason after the engine's words, cut to its line. No farewell:
    // the server has let this client go.
    std::snprintf(self->clientEndReason, sizeof(self->clientEndReason), "%s",
                  *args.argv(1) ? "Server disconnected:" : "Server disconnected");
    self->clientEndWords = args.argv(1);
    self->clientState = kClientDisconnected;
    return false;
  }
  if (std::strcmp(args.argv(0), "print") == 0) {
    // The text after the word, without the quotes the server puts around it.
    const char* rest = std::strstr(text, "print") + 5;
    while (*rest == ' ')
      ++rest;
    std::string shown = rest;
    if (!shown.empty() && shown.front() == '"') {
      shown.erase(0, 1);
      const size_t close = shown.rfind('"');
      if (close != std::string::npos)
        shown.erase(close);
    }
    // The server's own reliable stream (sequenced on its channel, not a stranger's datagram):
    // shown whole, escaped.
    cmdPrintf("%s", netEscapeText(shown.c_str(), true));
  }
  return true;
}

void NetworkManager::clientParseServerMessage(BitMsg& msg) {
  const int type = msg.readByte();
  if (type == kMsgGamestate) {
    msg.readInt();
    KeyDict info;
    msg.readKeyDict(info);
    if (msg.isOverflowed())
      return;
    int id = 0;
    info.getInt("si_serverId", "0", id);
    // The first gamestate of a server (or of its next map) enters its game before the reliable
    // block is read, so the game messages in it find the map loaded.
    if (clientState == kClientConnected || (clientState == kClientActive && id != serverMessageNumber)) {
      serverMessageNumber = id;
      if (gamestatesReceived++ == 0)
        cmdPrintf("gamestate received from %s\n", NetAddress::toString(serverAddress));
      // Name the server id at once, before the map load that keeps this client silent: the join
      // is complete on the server before its short limit on joining slots runs out, however long
      // the load takes. Twice, so one lost packet does not undo it.
      for (int i = 0; i < 2; ++i) {
        uint8_t buffer[NetChannel::kMaxPayloadSize];
        BitMsg ack(buffer, sizeof(buffer));
        clientWriteMessage(ack, false);
        channel.send(ack, *this);
        while (channel.unsentFragments)
          channel.sendNextFragment(*this);
      }
      if (!clientEnterGame(info))
        return;
      clientState = kClientActive;
    }
    if (!channel.readReliable(msg, clientReliableMessage, this))
      return;
  } else if (type == kMsgSnapshot) {
    const int number = msg.readInt();
    if (!channel.readReliable(msg, clientReliableMessage, this))
      return;
    ++snapshotsReceived;
    lastSnapshotNumber = number;
    // The rest, up to the end byte, is what the server's game wrote.
    if (clientState == kClientActive && g_gameInterface)
      g_gameInterface->clientReadSnapshot(number, &msg);
  }
  if (clientState == kClientDisconnected && networkFlag) {
    // The server said "disconnect" in its reliable stream: it has dropped this client.
    clientState = kClientDisconnected;
    channel.reset();
  }
}

bool NetworkManager::clientEnterGame(const KeyDict& info) {
  const char* map = info.getString("si_map", "");
  // The map name comes from the wire: a name with control bytes is no map of ours, and it must
  // reach neither the loader (which prints the names it cannot find) nor the terminal raw.
  char shown[256];
  netEscapeInto(shown, sizeof(shown), map, false);
  bool plain = true;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(map); *c; ++c)
    plain = plain && *c >= 0x20 && *c < 0x7f;
  if (!plain) {
    cmdPrintf("WARNING: the server at %s named the map '%s', which is no map name: disconnecting\n",
              NetAddress::toString(serverAddress), shown);
    clientEnd("The server named no valid map:", map);
    return false;
  }
  // The menu goes, as it does for "map".
  if (g_uiSystem)
    g_uiSystem->freeGui(g_activeGui);
  g_activeGui = nullptr;
  if (!*map) {
    cmdPrintf("WARNING: the server at %s named no map\n", NetAddress::toString(serverAddress));
  } else if (g_commonSystem && !g_commonSystem->loadMap(map, 0, 1)) {
    cmdPrintf("WARNING: could not load the server's map '%s': disconnecting\n", shown);
    clientEnd("Could not load the server's map", map);
    return false;
  }
  if (g_gameInterface) {
    g_gameInterface->setServerInfo(&info);
    g_gameInterface->clientGameStateReceived(&info);
  }
  return true;
}

void NetworkManager::clientDisconnect() {
  const bool farewell = networkFlag && clientState > kClientConnecting;
  // Ended before the farewell goes out: the refusals it draws from a server that is gone are
  // about a session that is over, and must arm no hint.
  clientState = kClientDisconnected;
  hintPending = false;
  if (farewell) {
    channel.queueReliableString("disconnect", kMsgReliableText);
    for (int i = 0; i < 3; ++i) {
      uint8_t buffer[NetChannel::kMaxPayloadSize];
      BitMsg msg(buffer, sizeof(buffer));
      clientWriteMessage(msg, false);
      channel.send(msg, *this);
      while (channel.unsentFragments)
        channel.sendNextFragment(*this);
    }
  }
}

void NetworkManager::clientEnd(const char* reason, const char* serverWords) {
  clientDisconnect();
  std::snprintf(clientEndReason, sizeof(clientEndReason), "%s", reason ? reason : "");
  clientEndWords = serverWords ? serverWords : "";
}

void NetworkManager::clientServerDisconnected(const NetAddress& from) {
  if (clientState <= kClientDisconnected || !NetAddress::compare(from, channel.remoteAddress))
    return;
  // The server's own word for a join it abandoned, but its address is all that says so: a
  // stranger can send it too. Only a server that then stays silent has ended the session.
  if (!hintPending)
    peerLog(from, "\"disconnect\" from %s: the session ends unless the server is heard from within %i s\n",
            NetAddress::toString(from), kHintSilence / 1000);
  clientHint("Server disconnected for unknown reason");
  hintFromDisconnect = true;
}

void NetworkManager::sendRefused(const NetAddress& to, bool fromKnown, const NetAddress& from) {
  // Only the session's or the attempt's own server, at its exact address: the system refused a
  // datagram to its port, so nothing may listen there any more. Waiting for the time-out would
  // leave the player in a dead game for minutes, or asking a closed port for ever.
  if (serverFlag || !networkFlag || clientState < kClientChallenging ||
      !NetAddress::compare(to, clientServerAddress()))
    return;
  // Anyone can send a "port unreachable" quoting a datagram of ours: only one from the server's
  // own address is a hint, and a hint ends nothing while the server is heard (clientCheckHint).
  // A dead server draws a refusal with every send, so it is still noticed about kHintSilence
  // after its last packet.
  if (!fromKnown || !NetAddress::compareIP(from, to)) {
    peerLog(from, "A refusal of our packets to %s from %s was ignored: not the server's address\n",
            NetAddress::toString(to), fromKnown ? NetAddress::toStringNoPort(from) : "an unknown sender");
    return;
  }
  char reason[sizeof(hintReason)];
  if (clientState >= kClientConnected)
    std::snprintf(reason, sizeof(reason), "The server at %s is gone (connection refused)",
                  NetAddress::toString(to));
  else
    std::snprintf(reason, sizeof(reason), "Could not connect to %s (connection refused)",
                  NetAddress::toString(to));
  if (!hintPending)
    peerLog(from, "Packets to %s were refused: ending unless the server is heard from within %i s\n",
            NetAddress::toString(to), kHintSilence / 1000);
  clientHint(reason);
}

const NetAddress& NetworkManager::clientServerAddress() const {
  return clientState >= kClientConnected ? channel.remoteAddress : serverAddress;
}

void NetworkManager::clientHint(const char* reason) {
  if (!hintPending)
    hintHeld = false;
  hintPending = true;
  hintDrained = false;
  hintFromDisconnect = false;
  std::snprintf(hintReason, sizeof(hintReason), "%s", reason);
}

void NetworkManager::clientHeardServer() {
  serverReceiveClock = realTime();
  hintPending = false;
}

void NetworkManager::noteDrops(uint32_t drops) {
  // The count wraps; one read now may run ahead of the count an older datagram carries.
  if (int32_t(drops - dropsSeen) <= 0)
    return;
  dropsSeen = drops;
  noteMissed();
}

void NetworkManager::noteMissed() {
  missedAny = true;
  missClock = realTime();
}

int NetworkManager::clientAudibleSilence() {
  const int silent = getLocalTimeSinceReceive();
  // Drops after the last datagram read show in no datagram yet: the count as it stands now.
  uint32_t drops = 0;
  if (socket && platformUdpDrops(socket, &drops))
    noteDrops(drops);
  if (!missedAny)
    return silent;
  const int32_t sinceMiss = int32_t(realTime() - missClock);
  return sinceMiss < silent ? (sinceMiss < 0 ? 0 : sinceMiss) : silent;
}

void NetworkManager::clientCheckHint() {
  if (clientState <= kClientDisconnected)
    return;
  const int silent = getLocalTimeSinceReceive();
  if (hintPending && hintDrained && silent >= kHintSilence) {
    // Weighed against the silence the client could have heard: a flood that made the system drop
    // the server's packets with its own, or left them unread, makes silence that proves nothing.
    if (clientAudibleSilence() < kHintSilence) {
      if (!hintHeld)
        peerLog(clientServerAddress(),
                "Packets from %s may have been lost to a flood: only the silence after it counts\n",
                NetAddress::toString(clientServerAddress()));
      hintHeld = true;
    } else {
      char reason[sizeof(hintReason)];
      std::snprintf(reason, sizeof(reason), "%s", hintReason);
      hintPending = false;
      if (hintFromDisconnect) {
        cmdPrintf("Server disconnected for unknown reason\n");
        if (g_conVarSystem)
          g_conVarSystem->setString("com_errorMessage", "Server disconnected for unknown reason\n");
      } else {
        cmdPrintf("%s.\n", reason);
      }
      clientEnd(reason);
      return;
    }
  }
  // An attempt no server answers ends, naming the address (a typo, a server that is down).
  if ((clientState == kClientChallenging || clientState == kClientConnecting) && silent >= kConnectTimeout) {
    char reason[sizeof(hintReason)];
    std::snprintf(reason, sizeof(reason), "Could not connect to %s (no answer in %i seconds)",
                  NetAddress::toString(serverAddress), kConnectTimeout / 1000);
    cmdPrintf("%s.\n", reason);
    clientEnd(reason);
  }
}

bool NetworkManager::clientSendReliableString(const char* text) {
  return channel.queueReliableString(text, kMsgReliableText);
}

const UserCmd* NetworkManager::getLocalUserCmd() const {
  if (localClientNumber >= 0 && localClientNumber < kMaxClients)
    return &userCmds[localClientNumber];
  return nullptr;
}
