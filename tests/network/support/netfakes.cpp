#include "netfakes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/net.h"

FakeGame::FakeGame() : previous_(g_gameInterface) {
  g_gameInterface = this;
}

FakeGame::~FakeGame() {
  g_gameInterface = previous_;
}

bool FakeGame::checkClientConnect(int, const char*, const char*, const char*, char* reason) {
  if (rejectWith.empty())
    return false;
  std::snprintf(reason, 1024, "%s", rejectWith.c_str());
  return true;
}

void FakeGame::writeSnapshot(int, int snapshotNumber, BitMsg* msg, void*, int) {
  ++snapshots;
  for (int i = 0; i < snapshotBytes; ++i)
    msg->writeByte((snapshotNumber + i) & 0xff);
}

void FakeGame::clientGameStateReceived(const KeyDict* info) {
  log.push_back(std::string("clientGameStateReceived ") + (info ? info->getString("si_map", "") : ""));
}

void FakeGame::clientReadSnapshot(int, BitMsg* msg) {
  ++snapshotsRead;
  lastSnapshotFirstByte = msg->readByte();
}

void FakeGame::clientReadGameMessage(BitMsg* msg) {
  gameMessages.push_back(msg->readInt());
}

FakeConVars::FakeConVars() : previous_(g_conVarSystem) {
  g_conVarSystem = this;
}

FakeConVars::~FakeConVars() {
  g_conVarSystem = previous_;
}

void FakeConVars::set(const std::string& name, const std::string& value, uint32_t flags) {
  for (auto& var : vars_) {
    if (var->name == name) {
      flags = var->decl->getFlags();
      var->decl.reset();
      var->value = value;
      var->decl = std::make_unique<ConVar>(var->name.c_str(), var->value.c_str(), flags);
      return;
    }
  }
  auto var = std::make_unique<Var>();
  var->name = name;
  var->value = value;
  var->decl = std::make_unique<ConVar>(var->name.c_str(), var->value.c_str(), flags);
  vars_.push_back(std::move(var));
}

ConVar* FakeConVars::find(const char* name) {
  for (auto& var : vars_)
    if (name && var->name == name)
      return var->decl.get();
  return nullptr;
}

void FakeConVars::setString(const char* name, const char* text) {
  if (find(name))
    set(name, text ? text : "");
}

const char* FakeConVars::getString(const char* name) {
  for (auto& var : vars_)
    if (name && var->name == name)
      return var->value.c_str();
  return "";
}

int FakeConVars::getInt(const char* name) {
  ConVar* var = find(name);
  return var ? var->getInt() : 0;
}

const KeyDict* FakeConVars::exportToDict(uint32_t mask) {
  exported_.clear();
  for (auto& var : vars_)
    if (var->decl->getFlags() & mask)
      exported_.set(var->name.c_str(), var->value.c_str());
  return &exported_;
}

bool FakeGame::hasLogged(const std::string& entry) const {
  for (const std::string& line : log)
    if (line == entry)
      return true;
  return false;
}

FakeCommon::FakeCommon() : previous_(g_commonSystem) {
  g_commonSystem = this;
}

FakeCommon::~FakeCommon() {
  g_commonSystem = previous_;
}

bool FakeCommon::loadMap(const char* name, int serverFlag, int networkFlag) {
  loads.push_back(std::string(name) + " " + std::to_string(serverFlag) + " " + std::to_string(networkFlag));
  if (duringLoad)
    duringLoad();
  return loadResult;
}

FakeKeys::FakeKeys() : previous_(g_keyBindSystem) {
  g_keyBindSystem = this;
}

FakeKeys::~FakeKeys() {
  g_keyBindSystem = previous_;
}

void FakeKeys::getUserCmd(UserCmd* out, int time, int frame) {
  *out = UserCmd();
  out->time = time;
  out->frame = frame;
  out->forward = int8_t(frame % 100);
  out->angles[1] = int16_t(frame * 7);
}

std::unique_ptr<NetworkManager> makeManager() {
  static const uint8_t kLoopback[4] = {127, 0, 0, 1};
  netPinSockets(kLoopback);
  // Servers take any free port: the tests run beside each other and beside other programs'
  // servers, whatever ports those hold.
  setenv("QUILLMERE_NET_SERVER_PORT", "0", 1);
  auto manager = std::make_unique<NetworkManager>();
  // The suites drive the managers by steps: their real clock is the network time, so a frame of
  // 200,001 ms is 200 s of silence for the time-outs too.
  manager->setClock([](void* self) { return uint32_t(static_cast<NetworkManager*>(self)->time); }, manager.get());
  manager->init();
  return manager;
}

bool startServer(NetworkManager& server, int serverId) {
  server.serverFlag = true;
  server.networkFlag = true;
  server.serverId = server.firstServerId = serverId;
  return server.openSocket();
}

int pump(NetworkManager& manager) {
  static uint8_t buffer[16384];
  int count = 0;
  for (;;) {
    BitMsg msg(buffer, sizeof(buffer));
    NetAddress from;
    if (!manager.getPacket(msg, from))
      return count;
    manager.packetEvent(from, msg);
    ++count;
  }
}

void run(NetworkManager& server, NetworkManager& client, int steps, int msec) {
  for (int i = 0; i < steps; ++i) {
    client.frame(msec);
    server.frame(msec);
    pump(server);
    pump(client);
  }
}

NetAddress loopback(uint16_t port) {
  NetAddress address;
  address.ip[0] = 127;
  address.ip[3] = 1;
  address.port = port;
  return address;
}

LoopbackPeer::LoopbackPeer(uint8_t b, uint8_t c, uint8_t d) : ip_{127, b, c, d} {
  socket_ = platformUdpOpen(ip_, -1);
}

LoopbackPeer::~LoopbackPeer() {
  platformUdpClose(socket_);
}

NetAddress LoopbackPeer::address() const {
  NetAddress address;
  std::memcpy(address.ip, ip_, 4);
  uint8_t ip[4];
  platformUdpLocalAddress(socket_, ip, &address.port);
  return address;
}

void LoopbackPeer::sendBytes(const void* bytes, int length, uint16_t port) const {
  static const uint8_t kServer[4] = {127, 0, 0, 1};
  platformUdpSend(socket_, bytes, length, kServer, port);
}

void LoopbackPeer::sendText(const std::string& text, uint16_t port) const {
  const std::string bytes = std::string("\xff\xff\xff\xff") + text;
  sendBytes(bytes.data(), int(bytes.size()), port);
}

void LoopbackPeer::sendConnect(int challenge, int intport, uint16_t port, const std::string& name) const {
  uint8_t bytes[1472];
  BitMsg msg(bytes, sizeof(bytes));
  msg.writeInt(-1);
  for (const char* c = "connect"; *c; ++c)
    msg.writeByte(uint8_t(*c));
  msg.writeByte(0);
  KeyDict dict;
  dict.set("protocol", "15");
  dict.set("challenge", std::to_string(challenge).c_str());
  dict.set("intport", std::to_string(intport).c_str());
  dict.set("ui_name", name.c_str());
  msg.writeKeyDict(dict);
  sendBytes(bytes, msg.getSize(), port);
}

std::vector<std::string> LoopbackPeer::receive() const {
  std::vector<std::string> texts;
  char buffer[1600];
  uint8_t ip[4];
  uint16_t port = 0;
  for (;;) {
    const int got = platformUdpReceive(socket_, buffer, sizeof(buffer), ip, &port);
    if (got < 0)
      return texts;
    if (got >= 4 && std::memcmp(buffer, "\xff\xff\xff\xff", 4) == 0)
      texts.emplace_back(buffer + 4, size_t(std::min(got, int(sizeof(buffer))) - 4));
  }
}

int challengeIn(const std::vector<std::string>& texts) {
  for (const std::string& text : texts)
    if (text.rfind("challengeResponse ", 0) == 0)
      return std::atoi(text.c_str() + 18);
  return 0;
}

int countTexts(const std::vector<std::string>& texts, const std::string& part) {
  int n = 0;
  for (const std::string& text : texts)
    n += text.find(part) != std::string::npos ? 1 : 0;
  return n;
}

Churner::Churner(uint8_t b, int ports, bool talk, uint16_t serverPort) : talk_(talk), serverPort_(serverPort) {
  for (int i = 0; i < ports; ++i) {
    Port port;
    port.peer = std::make_unique<LoopbackPeer>(60, b, 1);
    port.sender = std::make_unique<PeerSender>(*port.peer);
    ports_.push_back(std::move(port));
  }
}

Churner::~Churner() = default;

bool Churner::ok() const {
  for (const Port& port : ports_)
    if (!port.peer->ok())
      return false;
  return true;
}

void Churner::tick(int now) {
  for (Port& port : ports_) {
    for (const std::string& text : port.peer->receive()) {
      if (text.rfind("challengeResponse ", 0) == 0) {
        port.peer->sendConnect(std::atoi(text.c_str() + 18), port.peer->address().port, serverPort_, "churner");
      } else if (text == "connectResponse") {
        ++slotsTaken;
        port.holding = true;
        port.channel = std::make_unique<NetChannel>();
        port.channel->setup(NetChannel::kClientSide, loopback(serverPort_), port.peer->address().port);
        port.lastTalk = now;
      } else if (text.find("disconnect") == 0) {
        port.holding = false;
      }
    }
    if (talk_ && port.holding && now - port.lastTalk >= 500) {
      const uint8_t zeros[16] = {};
      port.channel->sendData(14, zeros, *port.sender);
      port.lastTalk = now;
    }
  }
  if (now - lastHandshake_ < 200)
    return;
  lastHandshake_ = now;
  // A port that holds a slot makes no handshake (its own connect would be a reconnect); after a
  // while it is let go and tried again.
  for (size_t k = 0; k < ports_.size(); ++k) {
    Port& port = ports_[(next_ + k) % ports_.size()];
    if (port.holding && now - port.lastTalk < 12000)
      continue;
    port.holding = false;
    port.peer->sendText("getchallenge", serverPort_);
    next_ = (next_ + k + 1) % ports_.size();
    return;
  }
}
