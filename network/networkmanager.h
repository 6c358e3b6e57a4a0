// NetworkManager: the one object of the network subsystem. At once the server of up to 32
// clients and a client of one server over one UDP socket; keeps the network clock and the user
// commands of each step, starts a local game on "map" and ends it on "disconnect".
//
// Sections of networkmanager.cpp: manager and console commands; netserver.cpp: server side;
// netclient.cpp: client side; netaddress.cpp: addresses, socket and connectionless packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/interface/networksystem.h"
#include "lib/interface/usercmd.h"
#include "lib/keydict.h"
#include "network/bitmsg.h"
#include "network/netchannel.h"
#include "network/netmenuline.h"

class CmdArgs;

enum ClientSlotState {
  kSlotFree = 0,
  kSlotZombie = 1,  // dropped; freed 2000 ms after its last packet
  kSlotConnected = 2,
  kSlotGamestate = 3,  // gamestate sent
  kSlotActive = 4,     // the client named the current server id: it has the gamestate
};

struct ClientSlot {
  int32_t state = kSlotFree;
  NetChannel channel;
  KeyDict userInfo;
  int32_t gamestateMessage = -1;
  int32_t nextSendTime = 0;
  int32_t snapshotNumber = 0;
  int32_t lastConnectTime = 0;
  int32_t spare = -1;
  int32_t challenge = 0;
  int32_t timeoutCount = 0;
  int32_t snapshotWord = 0;
  // Network time of the last gamestate sent, so a lost one is sent again at most once a second.
  int32_t gamestateTime = 0;
  // The real clock (NetworkManager::realTime) when the client began joining (its connect, or a
  // gamestate sent again) and at the last packet accepted: time-outs are promises in real
  // seconds, while the network time slows with the game clock on a loaded machine.
  uint32_t connectClock = 0;
  uint32_t receiveClock = 0;
  // "joined the game" was said for this client (once its join completed).
  bool announced = false;
};

struct ChallengeRecord {
  NetAddress address;
  int32_t challenge = 0;
  int32_t time = 0;
  int32_t pingTime = 0;
  int32_t firstTime = 0;
  bool connected = false;
  // The real clock when the entry was made: how long it is kept for its client's connect is
  // measured on it, not on the network time, which runs slow on a loaded server.
  uint32_t clock = 0;
};

// A host that held a joining slot which gave way or timed out, until `until` (real clock).
struct ProbationRecord {
  uint8_t ip[4] = {};
  uint32_t until = 0;
  bool used = false;
};

// Client states.
enum {
  kClientNone = 0,
  kClientDisconnected = 1,
  kClientChallenging = 3,
  kClientConnecting = 4,
  kClientConnected = 5,  // waiting for the gamestate
  kClientActive = 7,     // has the gamestate: sends commands at the packet rate
  kClientSilent = 9,     // sends nothing
};

// Message types: the first byte of each part of an in-game message.
enum NetMessageType : int {
  kMsgGamestate = 2,     // server -> client: the gamestate, with the reliable block
  kMsgUserCmds = 2,      // client -> server: the user commands
  kMsgGameMessage = 3,   // reliable game message
  kMsgReliableText = 4,  // reliable command text
  kMsgSnapshot = 5,      // server -> client: a snapshot, with the reliable block
  kMsgClientEnd = 5,     // client -> server: ends the block and the commands
  kMsgServerEnd = 6,     // server -> client: ends the message
};

class NetworkManager : public NetworkSystem, public PacketSender {
 public:
  static constexpr int kMaxClients = 32;
  static constexpr int kChallengeCount = 1024;
  static constexpr int kProtocolVersion = 15;
  static constexpr int kUserCmdRing = 64;
  static constexpr int kPacketRecords = 32;
  static constexpr int kMaxConnectPairs = 64;
  static constexpr int kMaxLocalAddresses = 5;
  // Byte budget of the console lines that peers' packets cause, per real second: one sender's
  // share, everyone's, and the longest line. A flood leaves the log a bounded size.
  static constexpr int kLogBytesPerAddress = 1024;
  static constexpr int kLogBytesPerSecond = 3072;
  static constexpr int kLogLineBytes = 400;
  // The players' own lines ("joined the game", "left the game") have a budget of their own, so a
  // flood of junk cannot hide them (slot turnover bounds them anyway).
  static constexpr int kSlotLogBytesPerSecond = 2048;
  static constexpr int kDefaultPacketsPerFrame = 512;
  // Handshake requests ("getchallenge", "connect") a host may make a second, and the slots it
  // may hold.
  static constexpr int kDefaultRequestsPerAddress = 10;
  static constexpr int kDefaultClientsPerAddress = 8;
  // A challenge this young (real clock) is not handed to another asker while an older entry is
  // free; when every entry is this young (a flood of requests from made-up addresses), the
  // oldest is handed out all the same, so a real asker is always answered.
  static constexpr int kChallengeKeepTime = 5000;
  // Hosts whose handshake requests are counted in one second: buckets of kRequestWays records,
  // a host's bucket found by a keyed hash. A new host in a full bucket takes the record of the
  // host that asked least this second (a stranger that asked once is the cheapest to forget),
  // so no requester is refused for want of room.
  static constexpr int kRequestRecords = 2048;
  static constexpr int kRequestWays = 8;
  // Real-clock limits (ms) of the server's slots: a client silent this long is dropped (after six
  // checks in a row), a dropped one's slot is freed after this much silence, a client must finish
  // joining (take the gamestate and name its server id) this soon after its first connect, and
  // a joining slot whose client has been silent this long may be given to a new client when the
  // server is full. A joining client sends at least once a second, so a player 1 s away with
  // some loss is never that silent and keeps its slot until it has joined.
  static constexpr int kSilentTime = 200000;
  static constexpr int kZombieTime = 2000;
  static constexpr int kJoinTime = 10000;
  static constexpr int kJoinSilence = 5000;
  // A host whose joining slot gave way or timed out is on probation this long: it cannot make a
  // slot give way, and its own joining slots give way first. No group of hosts can keep the
  // free slots of a full server young by taking turns.
  static constexpr int kProbationTime = 60000;
  static constexpr int kProbationRecords = 256;
  // A refusal of the client's sends ("port unreachable") or a connectionless "disconnect" from its
  // server's address is a hint that the server is gone, never proof: anyone can forge either. The
  // client ends its session or its attempt on one only when the server has then sent nothing
  // valid this long, judged once every datagram already waiting in the socket has been read (the
  // system reports a refusal before the datagrams queued behind it). A congested link's gap or
  // the client's own stall (a map load, a busy machine) stays below it. Silence the client could
  // not have heard counts for nothing: it runs from the later of the server's last packet and the
  // last moment a packet may have been missed (the system dropped datagrams for the socket, or a
  // step's packet limit left some unread), so a flood that hides a live server ends nothing, and a
  // server gone during one is noticed this long after the flood, or by "net_cl_timeout".
  static constexpr int kHintSilence = 3000;
  // An attempt to connect that no server answers ends after this long.
  static constexpr int kConnectTimeout = 30000;
  // Slots one host may hold that have not finished joining.
  static constexpr int kJoiningPerAddress = 2;

  NetworkManager();
  ~NetworkManager() override;
  NetworkManager(const NetworkManager&) = delete;
  NetworkManager& operator=(const NetworkManager&) = delete;

  // --- NetworkSystem
  void frame(int milliseconds) override;
  bool serverSendGameMessage(int client, const BitMsg& msg) override;
  void serverSendGameMessageExcept(int client, const BitMsg& msg) override;
  int getClientPacketInterval(int client) override;
  int getClientNextSendTime(int client) override;
  int getClientLastReceiveOffset(int client) override;
  bool clientSendGameMessage(const BitMsg& msg) override;
  int getLocalNextSendTime() override;
  int getLocalTimeSinceReceive() override;
  const UserCmd* getUserCmds() override { return userCmds; }
  int getTime() override { return time; }
  bool getPacket(BitMsg& msg, NetAddress& from) override;
  void packetEvent(const NetAddress& from, BitMsg& msg) override;

  // --- PacketSender
  void sendPacket(int length, const void* bytes, const NetAddress& to) override;

  // --- manager
  // The real clock the time-outs and the log budget are measured on: the platform's monotonic
  // milliseconds unless a test hands in its own (with its context).
  using ClockFunction = uint32_t (*)(void* context);
  void setClock(ClockFunction now, void* context) {
    clock_ = now;
    clockContext_ = context;
  }
  uint32_t realTime() const;
  bool init();
  void cleanupWinsock();
  int getFrameCount() const { return frameCount; }
  const UserCmd* getLocalUserCmd() const;
  bool spawnServer(const KeyDict& dict, bool serverFlag, bool networkFlag);
  void disconnect();
  void serverShutdown();
  void unloadMap();

  // --- addresses, socket, connectionless packets
  void getLocalAddresses();
  static const char* errorString();
  void sendMessage(const BitMsg& msg, const NetAddress& to);
  void sendOOB(const NetAddress& to, const BitMsg& msg);
  void sendOOBPrint(const NetAddress& to, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool openSocket();
  // Null when every entry is held by a connected client: nothing is answered.
  ChallengeRecord* serverGetChallenge(const NetAddress& from);
  // The entry to give a new challenge: never handed out, else made longest ago; null when every
  // entry is held by a connected client.
  ChallengeRecord* reusableChallenge();
  // The challenge an address is given in a period of the real clock (a keyed hash, never 0).
  int32_t challengeFor(const NetAddress& from, int64_t period) const;
  // The entry of a connect's challenge: the table's, or, when a flood of requests has pushed it
  // out, one made again for a challenge this server gave `from` in this period or the last.
  ChallengeRecord* serverFindChallenge(const NetAddress& from, int32_t challenge);
  // The host's handshake requests within this second stay under "net_sv_maxRequestsPerAddress",
  // counted for each host exactly (no two hosts share a count).
  bool allowHandshakeRequest(const NetAddress& from);
  // Where a host's count is looked for first (a keyed hash of its four bytes), for the tests.
  int requestBucket(const NetAddress& from) const;
  // A console line caused by a peer's packet: printed within the byte budget (kLogBytes*), cut at
  // kLogLineBytes; what the budget held back is counted in one line the next second. Text from
  // the wire must be escaped by the caller (netEscapeInto).
  void peerLog(const NetAddress& from, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // A player's line: within kSlotLogBytesPerSecond, apart from the peers' budget.
  void slotLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The system reports a datagram sent to `to` as refused, by an ICMP message from `from` (when
  // known): the client's server may be gone. One from the server's address is a hint
  // (clientHint); any other is ignored.
  void sendRefused(const NetAddress& to, bool fromKnown, const NetAddress& from);
  void serverConnectionlessPacket(const NetAddress& from, BitMsg& msg);
  void clientConnectionlessPacket(const NetAddress& from, BitMsg& msg);
  // A packet is connectionless when it starts with all four marker bytes.
  static bool isConnectionless(const BitMsg& msg);

  // --- server side
  void serverPacketEvent(const NetAddress& from, BitMsg& msg);
  void serverDirectConnect(const NetAddress& from, BitMsg& msg);
  void serverParseClientMessage(int slot, BitMsg& msg);
  bool serverClientCommand(int slot, BitMsg& msg);
  bool serverExecuteClientCommand(int slot, const char* text, bool fromReliable);
  void serverSendClientGameState(int slot);
  void serverSendSnapshot(int slot);
  void serverTransmitMessage(BitMsg& msg, int slot);
  void serverSendMessages();
  void serverSendReliableCommand(int slot, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool slotSendReliableString(int slot, const char* text);
  void serverDropClient(int slot, const char* reason);
  void serverFreeClient(int number);
  void serverCheckTimeouts();
  // A slot that never finished joining is freed at once (its peer is told with a connectionless
  // "disconnect"): no zombie time, no word to the other players.
  void serverAbandonJoin(int number, const char* reason);
  // The challenge entry the slot's client joined with is free again.
  void serverReleaseChallenge(int number);
  // Puts a host on probation for kProbationTime (its joining slot gave way or timed out), and
  // tells whether a host is on it.
  void serverSetProbation(const NetAddress& host);
  bool serverOnProbation(const NetAddress& host) const;
  // The joining slot to give to a newcomer of a full server, or -1: a slot of a host on
  // probation first, then one whose client has been silent for kJoinSilence.
  int serverSlotToGiveWay(int count) const;
  // A joining slot's client has completed its join: the join line.
  void serverAnnounceJoin(int number);
  // The line a slot's end leaves on the server's console: "left the game" after the join line,
  // "did not join" before it.
  void serverLogLeave(ClientSlot& slot, const char* reason);

  // --- client side
  bool connectToServer(const CmdArgs& args);
  void clientFrame();
  void clientCreateCmd();
  bool clientReadyToSend();
  void clientSendCmd();
  void clientCheckForResend();
  void clientCheckTimeout();
  void clientPacketEvent(const NetAddress& from, BitMsg& msg);
  void clientParseServerMessage(BitMsg& msg);
  void clientDisconnect();
  // Ends the session with a reason, kept for the main menu, and the next frame returns there. A
  // reason that quotes a server's words (its own reason, its map's name) gives them apart, as sent:
  // the menu shows them after the engine's words, in quotes, cleaned and cut to fit.
  void clientEnd(const char* reason, const char* serverWords = nullptr);
  // Loads the server's map ("si_map") and hands the gamestate to the game; false when the map
  // cannot be loaded (the session ends).
  bool clientEnterGame(const KeyDict& info);
  void clientServerDisconnected(const NetAddress& from);
  // The main menu's message line while connecting: where to, or what the server last answered
  // (a refusal such as "Server is full.", `text` and the packet's `more`) while the engine asks
  // again.
  void clientShowConnecting();
  void clientShowServerWord(const char* text, const char* more);
  // A hint that the server is gone (see kHintSilence): `reason` ends the session or the attempt if
  // the server stays silent. The latest hint's reason stands.
  void clientHint(const char* reason);
  // The server was heard: a pending hint is void.
  void clientHeardServer();
  // Ends the session or the attempt on a pending hint, or an attempt nobody answers.
  void clientCheckHint();
  // The socket's drop count, as a datagram carried it or as read now: a rise is a miss.
  void noteDrops(uint32_t drops);
  // The client may have missed a packet just now (dropped, or left unread by the packet limit).
  void noteMissed();
  // How long the server has been silent as far as the client could have heard it: the silence
  // since its last packet, cut at the last miss (kHintSilence).
  int clientAudibleSilence();
  // Where the session's packets go: the channel's address once connected, before that the
  // address the handshake is sent to.
  const NetAddress& clientServerAddress() const;
  bool clientSendReliableString(const char* text);
  // The refusals the socket reported: each refused destination to sendRefused.
  void takeRefusals();

  // Fields, in the order the manager keeps them.
  int32_t time = 0;
  int32_t frameCount = 0;
  int socket = 0;
  ClientSlot clients[kMaxClients];
  ChallengeRecord challenges[kChallengeCount];
  int32_t firstServerId = 0;
  int32_t serverId = 0;

  int32_t clientState = kClientNone;
  NetAddress serverAddress;
  int32_t connectAttempts = 0;
  int32_t lastResendTime = 0;
  uint32_t lastResendClock = 0;  // the real clock at the last handshake packet
  int32_t challenge = 0;
  int32_t serverMessageNumber = 0;
  int32_t lastSendTime = 0;
  UserCmd userCmdRing[kUserCmdRing] = {};
  int32_t userCmdNumber = 0;
  int32_t duplicateCount = 0;
  struct PacketRecord {
    int32_t commandNumber;
    int32_t frame;
    int32_t time;
  } packetRecords[kPacketRecords] = {};
  int32_t timeoutCount = 0;
  NetChannel channel;
  // The real clock at the last packet accepted from the server (client time-out), or at the start
  // of the attempt until the server answers.
  uint32_t serverReceiveClock = 0;
  // A hint that the server is gone waits to be judged (kHintSilence), with the reason it would
  // end the session with; `hintDrained` once the socket has been read empty since it came.
  bool hintPending = false;
  bool hintDrained = false;
  char hintReason[256] = {};
  bool hintFromDisconnect = false;  // the pending hint is the server's "disconnect"
  bool hintHeld = false;            // the pending hint was held back by a miss (said once)
  // The system's count of datagrams it dropped for the socket, as last seen, and the real clock at
  // the last moment the client may have missed a packet (`missedAny` once there was one).
  uint32_t dropsSeen = 0;
  bool missedAny = false;
  uint32_t missClock = 0;

  NetAddress ownAddress;
  UserCmd userCmds[kMaxClients] = {};
  bool winsockInitialised = false;
  bool serverFlag = false;
  bool networkFlag = false;
  int32_t localClientNumber = -999;

  // Local addresses recorded at start-up.
  char hostName[256] = {};
  int localAddressCount = 0;
  uint8_t localAddresses[kMaxLocalAddresses][4] = {};
  char localAddressText[kMaxLocalAddresses][16] = {};

  // Packets read since the last game step ("net_maxPacketsPerFrame" caps them).
  int packetsThisFrame = 0;
  // The dictionary the running server was started with ("si_map" among it).
  KeyDict serverInfo;
  // The client's session ended (dropped, timed out, refused): the next frame returns to the menu.
  bool clientEndQueued = false;
  // Why it ended, for the main menu's message; empty for a typed "disconnect". The server's words
  // it quotes, as sent (empty when none).
  char clientEndReason[256] = {};
  std::string clientEndWords;
  // The menu's lines that quote a server's words, laid out once per change.
  NetMenuLine menuLine;

  // Counters for the tests and statistics: what the client took from the server.
  int32_t gamestatesReceived = 0;
  int32_t snapshotsReceived = 0;
  int32_t lastSnapshotNumber = -1;
  int32_t gameMessagesReceived = 0;

 private:
 public:
  struct LogRecord {
    NetAddress address;
    int bytes = 0;
  };
  struct RequestRecord {
    uint8_t ip[4] = {};
    int64_t window = -1;
    int count = 0;
  };
  RequestRecord requestRecords_[kRequestRecords];
  ProbationRecord probation_[kProbationRecords];
  uint32_t requestKey_ = 0;
  // The secret of the challenges: a challenge is a keyed hash of the asker's address and port
  // and of the period (kChallengeKeepTime of the real clock) it was made in.
  uint64_t challengeKey_[2] = {};
  LogRecord logRecords_[64];
  int64_t logWindow_ = -1;
  int logBytes_ = 0;
  int slotLogBytes_ = 0;
  int logSuppressed_ = 0;
  // Starts a new second of the log budget when `window` (the real clock's second) is a new one.
  void logBudget(int64_t window);
  ClockFunction clock_ = nullptr;
  void* clockContext_ = nullptr;

  static bool serverReliableMessage(void* context, BitMsg& message);
  static bool clientReliableMessage(void* context, BitMsg& message);
  bool readConnectDict(BitMsg& msg, KeyDict& dict);
  void clientWriteMessage(BitMsg& msg, bool withCommands);
  int slotOf(const ClientSlot* slot) const { return int(slot - clients); }
  // The slot whose reliable block is being read, for the handler.
  int readingSlot_ = -1;
};

// The manager and its two process-wide pointers (the same object).
inline NetworkManager* g_networkManager = nullptr;
NetworkManager* getNetworkManager();
void shutdownNetworkSystem();

// The console commands ("map", "disconnect", "connect", "dedicated").
void NETLoadMap(const CmdArgs& args);
void cmdDisconnect(const CmdArgs& args);
void cmdConnect(const CmdArgs& args);
void cmdDedicated(const CmdArgs& args);

// Puts `text` in the main menu's message line ("map_message"), opening the menu first when no
// interface is open (with the engine core; a program without it has no menu to open).
void showMenuMessage(const char* text);

// Text from the wire made safe for the console (a static buffer, the next call overwrites it):
// control bytes and bytes above 0x7e as \xNN; newlines and tabs kept when asked.
const char* netEscapeText(const char* text, bool keepNewlines);
// The same into the caller's buffer (cut to fit it).
const char* netEscapeInto(char* out, size_t size, const char* text, bool keepNewlines);

// Records the recorded local addresses for NetAddress::isLocal (the manager sets them at start-up;
// tests set their own).
void netSetLocalAddresses(const uint8_t (*addresses)[4], int count);
// Binds every socket opened from now on to this address instead (null: back to the usual
// choice). Test suites pin their sockets to 127.0.0.1 so nothing listens beyond loopback.
void netPinSockets(const uint8_t* ip);
