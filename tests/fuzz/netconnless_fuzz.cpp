// Fuzzes connectionless packets as both dispatchers take them: the first input byte picks the
// server or the client side (and the client's handshake state), the rest follows the four marker
// bytes. A challenge of 1234 (or the player's 999) is on record for the sender, so "connect"
// dictionaries get past the challenge check into slot allocation and the game's hooks; a player
// on the sender's host holds slot 0. No socket: nothing is sent.
// What the menu's message line shows of a server's words is checked too: the line the engine sets
// from a "print", and the words laid out on a room that the input picks, as the connecting line
// and as a session's end: no caret (so no colour code), only printable text, within the room's
// lines and columns; where the room holds the engine's own words, they are all there, whole, the
// server's words (or their start and "...") between the only two quotes.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/interface/userinterfacesystem.h"
#include "lib/keydict.h"
#include "network/netmenuline.h"
#include "network/networkmanager.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

fuzz::QuietCmdSystem g_quiet;

// The main menu, as far as the network side reaches it: it keeps every "map_message" set.
class MenuLineGui : public UserInterface {
 public:
  std::vector<std::string> messages;
  const char* handleEvent(const UIInputEvent*, int, bool*) override { return ""; }
  void namedEvent(const char*) override {}
  void redraw(int) override {}
  void setStateString(const char* name, const char* text) override {
    if (std::strcmp(name, "map_message") == 0)
      messages.push_back(text ? text : "");
  }
  void setStateFloat(const char*, float) override {}
  void activate(bool, int) override {}
};

MenuLineGui g_menu;

// Every line of `text` within the room, of printable characters and no caret.
void checkLaidOut(const std::string& text, MenuLineRoom room) {
  int lines = 1, column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++lines;
      column = 0;
      continue;
    }
    if (c < 0x20 || c > 0x7e || c == '^' || ++column > room.columns)
      std::abort();
  }
  if (lines > room.lines)
    std::abort();
}

// `text` without its spaces and line breaks.
std::string solid(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n')
      out += c;
  return out;
}

// A line of the engine's: `head`, then the server's words in quotes, then `tail`. Where a line of
// the room holds the engine's parts and a cut's "...", they are shown whole: the head first, the
// tail last, and between the only two quotes the words (null: words not known here), all of them
// or their start and "...".
void checkEngineLine(const std::string& line, const std::string& head, const std::string* words,
                     const std::string& tail, MenuLineRoom room) {
  checkLaidOut(line, room);
  if ((words && words->empty()) || room.columns < int(head.size() + tail.size() + std::strlen(" \"...\" ")))
    return;
  // A line break stands for a space, or for nothing inside a word longer than a line.
  std::string flat;
  for (char c : line)
    flat += c == '\n' ? ' ' : c;
  const std::string end = "\"" + (tail.empty() ? "" : " " + tail);
  if (flat.rfind(head + " \"", 0) != 0 || flat.size() < head.size() + 2 + end.size())
    std::abort();
  const size_t quotes = size_t(std::count(flat.begin(), flat.end(), '"'));
  if (quotes != 2 || flat.compare(flat.size() - end.size(), end.size(), end) != 0)
    std::abort();
  // The words as shown, without the spaces and breaks the layout may have put in or taken out.
  std::string quoted = solid(flat.substr(head.size() + 2, flat.size() - head.size() - 2 - end.size()));
  if (!words || quoted == solid(*words))
    return;
  if (quoted.size() < 3 || quoted.compare(quoted.size() - 3, 3, "...") != 0)
    std::abort();
  quoted.resize(quoted.size() - 3);
  if (solid(*words).rfind(quoted, 0) != 0)
    std::abort();
}

// A server's words (the bytes after the marker, as a text) on the menu line of a room the input
// picks: while connecting, and as the reason a session ended.
void checkMenuLine(const uint8_t* data, size_t size, uint8_t choice) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string words = netMenuWords(text.c_str());
  checkLaidOut(words, MenuLineRoom{int(words.size()) + 1, 1});
  if (!words.empty() && (words.front() == ' ' || words.back() == ' ' ||
                         words.find("  ") != std::string::npos || words.find('"') != std::string::npos))
    std::abort();
  // Read only as far as a room needs: the same words, or their first limit + 1 characters.
  const size_t limit = (size * 3 + choice) % 200;
  const std::string start = netMenuWords(text.c_str(), limit);
  if (words.size() <= limit ? start != words : start.size() != limit + 1 || words.rfind(start, 0) != 0)
    std::abort();
  const MenuLineRoom room{1 + int((size * 7 + choice) % 120), 1 + int(choice >> 6)};
  const std::string says = "127.0.0.1:40001 says:";
  checkEngineLine(netMenuLine(says, words, "Trying again...", room), says, &words, "Trying again...", room);
  checkEngineLine(netMenuLine("Server disconnected:", words, "", room), "Server disconnected:", &words, "",
                  room);
}

NetworkManager* manager() {
  static NetworkManager* m = [] {
    g_cmdSystem = &g_quiet;
    KeyDict::initPools();
    NetworkManager* created = new NetworkManager;
    created->init();
    return created;
  }();
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_cmdSystem = &g_quiet;
  NetworkManager* m = manager();
  fuzz::ByteReader in(data, size);
  const uint8_t choice = in.byte();
  NetAddress from;
  from.ip[0] = 127;
  from.ip[3] = 1;
  from.port = uint16_t(40000 + (choice >> 4));

  std::vector<uint8_t> packet(4, 0xff);
  packet.insert(packet.end(), in.rest(), in.rest() + in.restSize());
  static uint8_t buffer[16384];
  if (packet.size() > sizeof(buffer) - 1)
    packet.resize(sizeof(buffer) - 1);
  std::memcpy(buffer, packet.data(), packet.size());
  BitMsg msg(buffer, sizeof(buffer));
  msg.setWriteBit(int(packet.size()) * 8);

  if (choice & 1) {
    m->serverFlag = true;
    m->networkFlag = true;
    // A player on the sender's host holds slot 0 (port 40000, qport 40001, challenge 999): connects
    // naming its qport or coming from its port meet the check of who may take a slot over.
    if (m->clients[0].state == kSlotFree) {
      NetAddress player = from;
      player.port = 40000;
      m->clients[0].channel.setup(NetChannel::kServerSide, player, 40001);
      m->clients[0].challenge = 999;
      m->clients[0].state = kSlotActive;
    }
    if (ChallengeRecord* entry = m->serverGetChallenge(from))
      entry->challenge = (choice & 0x20) ? 999 : 1234;
    m->packetEvent(from, msg);
    // Keep the slots from filling up over a run: every connect starts from an empty server.
    for (int i = 0; i < NetworkManager::kMaxClients; ++i)
      if (m->clients[i].state != kSlotFree) {
        m->serverDropClient(i, "fuzz");
        m->clients[i].state = kSlotFree;
      }
    // Later inputs come well past the reconnect limit; the clock wraps long before int32 does.
    m->time = m->time > (1 << 30) ? 0 : m->time + 10000;
  } else {
    static const int states[] = {kClientDisconnected, kClientChallenging, kClientConnecting, kClientActive};
    m->serverFlag = false;
    m->networkFlag = true;
    m->clientState = states[(choice >> 1) & 3];
    m->serverAddress = from;
    m->channel.remoteAddress = from;
    g_activeGui = &g_menu;
    g_menu.messages.clear();
    m->packetEvent(from, msg);
    // No renderer measures the line here: the room is the unmeasured one, which holds the
    // engine's own words. Every line is where it connects to, or what its server says.
    char says[64];
    std::snprintf(says, sizeof(says), "%s says:", NetAddress::toString(from));
    for (const std::string& message : g_menu.messages) {
      if (message.rfind("Connecting to ", 0) == 0) {
        checkLaidOut(message, menuLineRoom());
        continue;
      }
      checkEngineLine(message, says, nullptr, "Trying again...", menuLineRoom());
    }
    g_activeGui = nullptr;
  }
  checkMenuLine(in.rest(), in.restSize(), choice);
  return 0;
}
