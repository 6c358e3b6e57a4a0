// The engine in this process typing "connect" to a port where nothing listens, at its main menu
// and over a local game: while it asks, the menu says to which address it is connecting (in place
// of the line the last attempt left), and within a few seconds the menu says why the attempt
// ended. To a server that refuses every try, the menu says what the server answered, quoted,
// fitted to its line with the engine's own words whole and in the line's own colour; so it does
// when a scripted server ends a session with its reason or names a map that will not load. (An
// address that reads and never answers: network/connecttimeout_gl_test.cpp, which takes its 30 s
// apart.)
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/rendersystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/userinterfacesystem.h"
#include "lib/keydict.h"
#include "lib/vector.h"
#include "network/netchannel.h"
#include "network/networkmanager.h"
#include "network/support/stampedsocket.h"
#include "tests/support/engineinprocess.h"
#include "tests/support/loopbackudp.h"

namespace {

using Clock = std::chrono::steady_clock;

class ConnectAttemptEngineTest : public enginetest::InProcessEngineTest {
 protected:
  void SetUp() override { startEngine(""); }
  std::string menuMessage() { return g_activeGui ? g_activeGui->getStateString("map_message") : "(no menu)"; }
  // One attempt at a server that refuses every try (at once, or the connect after a challenge),
  // then gives a slot or goes.
  void fullServerCase(bool challenge, bool admitAtLast);
};

// Twice, so the second attempt starts where the first left its reason on the menu.
TEST_F(ConnectAttemptEngineTest, AConnectToAClosedPortSaysWhereItConnectsThenWhyItEnded) {
  const std::string address = "127.0.0.1:" + std::to_string(loopbackudp::closedPort());
  const std::string refused = "Could not connect to " + address + " (connection refused)";
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_NE(g_activeGui, nullptr) << "the main menu";
    EXPECT_EQ(menuMessage(), attempt == 0 ? "" : refused);
    const auto before = Clock::now();
    g_cmdSystem->executeText(("connect " + address + "\n").c_str());
    const auto connected = Clock::now();
    // While it asks, the menu names the address; the last attempt's reason is gone.
    int asking = 0;
    // Frames that began when 3 s had surely passed since the connect: the first refusal was heard
    // long before, so the first of them ends the attempt (one more may pass). Counted in frames,
    // not seconds, so that slow frames on a loaded machine change nothing.
    int late = 0;
    ASSERT_TRUE(framesUntil(
        [&] {
          const bool ended = menuMessage() == refused && g_networkManager->clientState <= kClientDisconnected;
          if (!ended &&
              Clock::now() - connected >= std::chrono::milliseconds(NetworkManager::kHintSilence + 50))
            ++late;
          if (menuMessage() != refused) {
            EXPECT_EQ(menuMessage(), "Connecting to " + address + "...");
            ++asking;
          }
          return ended;
        },
        std::chrono::seconds(30)))
        << "the menu says '" << menuMessage() << "'";
    const double seconds = std::chrono::duration<double>(Clock::now() - before).count();
    RecordProperty("refused_after_ms_" + std::to_string(attempt), int(seconds * 1000));
    EXPECT_GT(asking, 0);
    // Refusals count once 3 s have passed without an answer (in whole milliseconds of the engine's
    // clock).
    EXPECT_GE(seconds, (NetworkManager::kHintSilence - 1) / 1000.0);
    EXPECT_LE(late, 2) << "the refusals were not heard";
    EXPECT_FALSE(g_networkManager->networkFlag);
    EXPECT_EQ(g_spatialSystem, nullptr);
    EXPECT_EQ(consoleLines((refused + ".").c_str()), attempt + 1);
  }
}

// A server that answers every try with a refusal ("Server is full."): while the engine asks
// again, every 3 s and no more often, the menu shows what the server said with its address, not
// an attempt that seems to hang; the line goes once the attempt ends (the server gone) or the
// server gives a slot. Either the server refuses at once, or it gives a challenge and refuses the
// connect that follows, in quotes as the engine's own server words it.
void ConnectAttemptEngineTest::fullServerCase(bool challenge, bool admitAtLast) {
  std::atomic<bool> admit{false};
  const std::string word = challenge ? "connect" : "getchallenge";
  enginetest::StampedSocket server([&](const std::string& bytes) -> std::string {
    if (bytes.rfind("\xff\xff\xff\xff", 0) != 0)
      return "";  // the client's messages once it has a slot
    const std::string text = bytes.substr(4);
    if (challenge && text.rfind("getchallenge", 0) == 0)
      return "\xff\xff\xff\xff"
             "challengeResponse 1234";
    if (admit && text.rfind("connect", 0) == 0)
      return "\xff\xff\xff\xff"
             "connectResponse";
    return challenge ? "\xff\xff\xff\xff"
                       "print \"Server is full.\n\""
                     : "\xff\xff\xff\xff"
                       "print\nServer is full.\n";
  });
  ASSERT_TRUE(server.ok());
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  const std::string connecting = "Connecting to " + address + "...";
  const std::string full = address + " says: \"Server is full.\" Trying again...";
  // The tries of the kind the server refuses, as they reached it.
  auto tries = [&] {
    std::vector<Clock::time_point> at;
    for (const auto& a : server.arrivals())
      if (a.bytes.size() >= 4 && a.bytes.compare(4, word.size(), word) == 0)
        at.push_back(a.at);
    return at;
  };
  g_cmdSystem->executeText(("connect " + address + "\n").c_str());
  const auto start = Clock::now();
  // Until then it names the address it connects to, and nothing else.
  std::string other;
  const bool shown = framesUntil(
      [&] {
        if (menuMessage() != full && menuMessage() != connecting && other.empty())
          other = menuMessage();
        return menuMessage() == full;
      },
      std::chrono::seconds(30));
  EXPECT_EQ(other, "") << "the menu said neither '" << connecting << "' nor what the server said";
  ASSERT_TRUE(shown) << "the menu says '" << menuMessage() << "'";
  // Nine seconds on, and three tries refused at least, the menu still says so and the engine
  // still asks.
  bool changed = false;
  ASSERT_TRUE(framesUntil(
      [&] {
        changed = menuMessage() != full || (g_networkManager->clientState != kClientChallenging &&
                                            g_networkManager->clientState != kClientConnecting);
        return changed || (Clock::now() - start >= std::chrono::seconds(9) && tries().size() >= 3);
      },
      std::chrono::seconds(60)));
  ASSERT_FALSE(changed) << "the menu says '" << menuMessage() << "', state " << g_networkManager->clientState;
  // As they reached the server: 3 s apart on the engine's clock, less only what a stall between
  // reading the clock and sending takes.
  const std::vector<Clock::time_point> asked = tries();
  double shortest = 1e9;
  for (size_t i = 1; i < asked.size(); ++i)
    shortest = std::min(shortest, std::chrono::duration<double>(asked[i] - asked[i - 1]).count());
  EXPECT_GE(shortest, 2.5) << "tries closer than every 3 s";

  if (admitAtLast) {
    // A slot at last: the refusal no longer stands, and a typed "disconnect" leaves nothing.
    admit = true;
    EXPECT_TRUE(framesUntil([] { return g_networkManager->clientState == kClientConnected; },
                            std::chrono::seconds(30)));
    EXPECT_EQ(menuMessage(), connecting);
    g_cmdSystem->executeText("disconnect\n");
    frames(1);
    EXPECT_EQ(menuMessage(), "");
  } else {
    // The server goes: the attempt ends, and the menu says why, not what the server said before.
    server.close();
    const std::string refused = "Could not connect to " + address + " (connection refused)";
    EXPECT_TRUE(framesUntil([&] { return !g_networkManager->networkFlag; }, std::chrono::seconds(30)));
    EXPECT_EQ(menuMessage(), refused);
  }
  frames(1);
  EXPECT_FALSE(g_networkManager->networkFlag);
}

// One test each, so that each is judged by its own checks (a failure of one, fatal or not, is
// none of the other's).
TEST_F(ConnectAttemptEngineTest, AServerFullAtOnceIsShownOnTheMenuWhileTheEngineAsksAgain) {
  fullServerCase(false, false);
}

TEST_F(ConnectAttemptEngineTest, AServerFullAfterItsChallengeIsShownUntilItGivesASlot) {
  fullServerCase(true, true);
}

// "connect" typed over a running local game: the map goes, and the main menu comes back to say
// where the engine is connecting (not a black screen while it asks).
TEST_F(ConnectAttemptEngineTest, AConnectFromALocalGameBringsTheMenuWithTheAddress) {
  g_cmdSystem->executeText("map demo\n");
  ASSERT_TRUE(framesUntil([] { return g_spatialSystem != nullptr && g_activeGui == nullptr; },
                          std::chrono::seconds(120)));
  const std::string address = "127.0.0.1:" + std::to_string(loopbackudp::closedPort());
  g_cmdSystem->executeText(("connect " + address + "\n").c_str());
  frames(1);
  EXPECT_EQ(g_spatialSystem, nullptr) << "the local game goes";
  ASSERT_NE(g_activeGui, nullptr) << "no menu while the engine connects";
  EXPECT_EQ(menuMessage(), "Connecting to " + address + "...");
  EXPECT_TRUE(framesUntil(
      [&] { return menuMessage() == "Could not connect to " + address + " (connection refused)"; },
      std::chrono::seconds(30)))
      << "the menu says '" << menuMessage() << "'";
}

// The menu's message line while a server refuses, at 1024 x 768 ("r_mode 3" asks past the last
// of the modes here, which is that one).
class MenuLineEngineTest : public ConnectAttemptEngineTest {
 protected:
  void SetUp() override { startEngine("r_mode 3 ; vid_restart"); }

  // The message line as drawn: its own colour's pixels, and where they lie.
  struct DrawnLine {
    int pixels = 0;
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;  // screen pixels, rows from the top
    int width = 0, height = 0;                                   // the screen's
  };

  // The message window's variables, as the menu has them.
  Vec4 windowVec4(const char* name) {
    Vec4 v;
    g_activeGui->getStateVec4(&v, (std::string("mapMessage.") + name).c_str());
    return v;
  }

  // One frame of the menu alone over a cleared (black) screen, read back: the pixels of the
  // line's colour from just above its window to just below it (nothing else there shares that
  // colour). A glyph's edges are the colour at part strength: the same hue, darker.
  DrawnLine drawLine() {
    const Vec4 rect = windowVec4("rect");
    const Vec4 color = windowVec4("forecolor");
    const int time = int(getMilliseconds());
    g_renderSystem->setRenderView(nullptr, time);
    g_renderSystem->clearScreen();
    g_activeGui->redraw(time);
    const enginetest::Screen frame = readScreen();
    g_renderSystem->endFrame();
    DrawnLine line;
    line.width = frame.width;
    line.height = frame.height;
    const int y0 = std::max(0, int((rect.y - 8.0f) * float(frame.height) / 480.0f));
    const int y1 = std::min(frame.height, int((rect.y + rect.w + 3.0f) * float(frame.height) / 480.0f));
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const uint8_t* p = &frame.rgb[(size_t(y) * size_t(frame.width) + size_t(x)) * 3];
        const double r = p[0];
        if (r < 48.0 || std::abs(p[1] - r * color.y / color.x) > 10.0 + 0.08 * r ||
            std::abs(p[2] - r * color.z / color.x) > 10.0 + 0.08 * r)
          continue;
        ++line.pixels;
        line.left = std::min(line.left, x);
        line.right = std::max(line.right, x);
        line.top = std::min(line.top, y);
        line.bottom = std::max(line.bottom, y);
      }
    }
    return line;
  }

  // "connect" to a socket of the test that answers every request with the text `textFor` gives for
  // its address as a "print" (in quotes, as this engine's server sends its refusals), until the
  // menu shows what it said; the caller keeps the socket.
  std::unique_ptr<enginetest::StampedSocket> refusedBy(
      const std::function<std::string(const std::string&)>& textFor, std::string* address) {
    // The socket's thread answers; the text is made once its port is known.
    struct Said {
      std::mutex mutex;
      std::string text;
    };
    auto said = std::make_shared<Said>();
    auto server =
        std::make_unique<enginetest::StampedSocket>([said](const std::string& bytes) -> std::string {
          if (bytes.rfind("\xff\xff\xff\xff", 0) != 0)
            return "";
          std::lock_guard<std::mutex> lock(said->mutex);
          return "\xff\xff\xff\xff"
                 "print \"" +
                 said->text + "\n\"";
        });
    EXPECT_TRUE(server->ok());
    *address = "127.0.0.1:" + std::to_string(server->port());
    {
      std::lock_guard<std::mutex> lock(said->mutex);
      said->text = textFor(*address);
    }
    g_cmdSystem->executeText(("connect " + *address + "\n").c_str());
    const std::string says = *address + " says: ";
    EXPECT_TRUE(
        framesUntil([&] { return flat(menuMessage()).rfind(says, 0) == 0; }, std::chrono::seconds(30)))
        << "the menu says '" << menuMessage() << "'";
    return server;
  }
  std::unique_ptr<enginetest::StampedSocket> refusedBy(const std::string& text, std::string* address) {
    return refusedBy([text](const std::string&) { return text; }, address);
  }

  // The line read as one text: its lines joined by the spaces they were broken at.
  static std::string flat(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  }

  // Every line of `shown` within the message window by the font's measure, and as drawn: inside
  // the window (and so the screen), every line whole (the widest spans what the font measures,
  // less a glyph's blank sides), the last one too. The line as drawn is returned.
  DrawnLine expectDrawnInsideTheWindow(const std::string& shown) {
    const Vec4 rect = windowVec4("rect");
    const float scale = g_activeGui->getStateFloat("mapMessage.textscale");
    float widest = 0.0f;
    int lines = 0;
    std::stringstream in(shown);
    for (std::string line; std::getline(in, line); ++lines) {
      const float width = float(g_renderSystem->getTextWidth(0, line.c_str(), int(line.size()))) * scale;
      EXPECT_LE(width, rect.z) << line;
      widest = std::max(widest, width);
    }
    const DrawnLine drawn = drawLine();
    EXPECT_EQ(drawn.width, 1024);
    const float unit = float(drawn.width) / 640.0f;
    EXPECT_GE(float(drawn.left), rect.x * unit - 1.0f) << shown;
    EXPECT_LE(float(drawn.right), (rect.x + rect.z) * unit + 1.0f) << shown;
    const float glyph = float(g_renderSystem->getTextWidth(0, "x", 1)) * scale * unit;
    EXPECT_GE(float(drawn.right - drawn.left + 1), widest * unit - glyph) << shown;
    const float lineHeight = float(g_renderSystem->getFontHeight(0)) * scale * float(drawn.height) / 480.0f;
    EXPECT_GE(float(drawn.bottom), rect.y * float(drawn.height) / 480.0f + lineHeight * (float(lines) - 0.5f))
        << "the last line is not drawn whole: " << shown;
    RecordProperty("left_px", drawn.left);
    RecordProperty("right_px", drawn.right);
    return drawn;
  }

  void longRefusalCase(const std::function<std::string(const std::string&)>& textFor, bool cut);
};

// A server's refusal too long for one line, 9 s into the attempt (three tries or more): the line
// reads the address, the server's words in quotes (cut with "..." where the line ends), and last
// that the engine tries again; every line of it is drawn whole, inside the window.
void MenuLineEngineTest::longRefusalCase(const std::function<std::string(const std::string&)>& textFor,
                                         bool cut) {
  std::string address;
  const auto server = refusedBy(textFor, &address);
  ASSERT_FALSE(HasFatalFailure());
  const std::string text = textFor(address);
  const auto start = Clock::now();
  const std::string shown = menuMessage();
  bool changed = false;
  ASSERT_TRUE(framesUntil(
      [&] {
        changed = menuMessage() != shown || g_networkManager->clientState != kClientChallenging;
        int tries = 0;
        for (const auto& a : server->arrivals())
          tries += a.bytes.find("getchallenge") != std::string::npos;
        return changed || (Clock::now() - start >= std::chrono::seconds(9) && tries >= 3);
      },
      std::chrono::seconds(60)));
  ASSERT_FALSE(changed) << "the menu says '" << menuMessage() << "', state " << g_networkManager->clientState;
  RecordProperty("shown", shown);

  // The server's words between the only two quotes; the engine's words before and after them.
  const std::string line = flat(shown);
  EXPECT_EQ(line.rfind(address + " says: \"", 0), 0u) << shown;
  const std::string tail = "\" Trying again...";
  ASSERT_GT(line.size(), tail.size()) << shown;
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << shown;
  EXPECT_EQ(std::count(line.begin(), line.end(), '"'), 2) << shown;
  if (cut) {
    EXPECT_NE(line.find("...\" Trying again..."), std::string::npos) << shown;
  } else {
    EXPECT_NE(line.find("\"" + text + "\""), std::string::npos) << shown;
  }
  expectDrawnInsideTheWindow(shown);
}

TEST_F(MenuLineEngineTest, ThisEnginesStillJoiningRefusalFitsQuotedAndTheEngineSaysItTriesAgain) {
  longRefusalCase(
      [](const std::string&) { return "Other players from your address are still joining; trying again."; },
      false);
}

TEST_F(MenuLineEngineTest, A300CharacterRefusalIsCutToTheLineWithTheAddressAndTryingAgain) {
  std::string text = "This server admits players by invitation only.";
  for (int i = 1; text.size() < 300; ++i)
    text += " Rule " + std::to_string(i) + ": ask the host for an invitation first.";
  text.resize(300);
  longRefusalCase([text](const std::string&) { return text; }, true);
}

// Words that fill the first line and then say what the engine says of a closed port: they stay
// quoted, on a line that ends with the engine's own "Trying again...", so no line of theirs reads
// as the engine's.
TEST_F(MenuLineEngineTest, WordsPosingAsTheEnginesOwnLineStayQuotedBeforeItsTryingAgain) {
  std::string poses;
  longRefusalCase(
      [&poses](const std::string& address) {
        // 72 characters a line at the menu's textscale: the address, "says:", the opening quote
        // and the filler make the first.
        const std::string filler(72 - (address + " says: \"").size(), '-');
        poses = filler + " Could not connect to " + address + " (connection refused).";
        return poses;
      },
      true);
  std::stringstream in(menuMessage());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << menuMessage();
  EXPECT_EQ(lines[0].find("Could not"), std::string::npos)
      << "the filler does not fill line 1: " << menuMessage();
  EXPECT_EQ(lines[1].rfind("Could not connect to ", 0), 0u) << menuMessage();
  EXPECT_NE(lines[1].find("...\" Trying again..."), std::string::npos) << menuMessage();
}

// Colour codes in a server's words ("^0" black) restyle nothing on the line: it shows as many of
// its own colour's pixels as the same words with plain letters in place of the codes.
TEST_F(MenuLineEngineTest, ColourCodesInAServersWordsLeaveTheLineItsColour) {
  const char* texts[] = {"Server is full. ^0hidden words^7", "Server is full. xxhidden words"};
  int pixels[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(texts[i]);
    g_cmdSystem->executeText("disconnect\n");
    frames(1);
    std::string address;
    const auto server = refusedBy(texts[i], &address);
    EXPECT_EQ(menuMessage().find('^'), std::string::npos) << menuMessage();
    EXPECT_NE(menuMessage().find("hidden words"), std::string::npos) << menuMessage();
    pixels[i] = drawLine().pixels;
    RecordProperty("pixels_" + std::to_string(i), pixels[i]);
  }
  EXPECT_GT(pixels[1], 1000);
  EXPECT_NEAR(pixels[0], pixels[1], 0.15 * pixels[1]);
}

// A server of the test's own, scripted as this engine's server plays it: a challenge, a slot, a
// gamestate naming `map` (or none), then "disconnect" with `reason` in its reliable stream (or
// nothing more) once the engine has taken the gamestate, or at its first word without one. The
// socket's thread runs the script.
class ScriptedServer {
 public:
  static constexpr int kServerId = 77;
  ScriptedServer(std::string map, std::string reason, bool gamestate)
      : map_(std::move(map)), reason_(std::move(reason)), gamestate_(gamestate), channel_(new NetChannel) {
    socket_ = std::make_unique<enginetest::StampedSocket>(
        [this](const std::string& bytes) { return answer(bytes); });
  }
  ~ScriptedServer() { socket_->close(); }
  bool ok() const { return socket_->ok(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(socket_->port()); }
  std::atomic<bool> gamestateSent{false};
  std::atomic<bool> reasonSent{false};

 private:
  // A channel's packet as the reply to the datagram that asked for it.
  struct Reply : PacketSender {
    std::string bytes;
    void sendPacket(int length, const void* data, const NetAddress&) override {
      bytes.assign(static_cast<const char*>(data), size_t(length));
    }
  };

  std::string answer(const std::string& bytes) {
    if (bytes.rfind("\xff\xff\xff\xff", 0) == 0) {
      const std::string text = bytes.substr(4);
      if (text.rfind("getchallenge", 0) == 0)
        return "\xff\xff\xff\xff"
               "challengeResponse 1234";
      if (text.rfind("connect", 0) == 0 && !channel_->kind) {
        NetAddress client;
        channel_->setup(NetChannel::kServerSide, client, 0);
        return "\xff\xff\xff\xff"
               "connectResponse";
      }
      return "";
    }
    if (!channel_->kind || reasonSent)
      return "";
    uint8_t in[2048];
    std::memcpy(in, bytes.data(), std::min(bytes.size(), sizeof(in)));
    BitMsg received;
    received.initRead(in, int(std::min(bytes.size(), sizeof(in))));
    if (!channel_->process(received))
      return "";
    const int32_t number = received.readInt();  // the server id the client names
    uint8_t buffer[NetChannel::kMaxPayloadSize];
    BitMsg msg(buffer, sizeof(buffer));
    if (gamestate_ && !gamestateSent) {
      msg.writeByte(kMsgGamestate);
      msg.writeInt(channel_->reliableSequence);
      KeyDict info;
      info.set("si_map", map_.c_str());
      info.set("si_serverId", std::to_string(kServerId).c_str());
      msg.writeKeyDict(info);
      gamestateSent = true;
    } else if ((!gamestate_ || number == kServerId) && !reason_.empty()) {
      channel_->queueReliableString(("disconnect \"" + reason_ + "\"").c_str(), kMsgReliableText);
      msg.writeByte(kMsgSnapshot);
      msg.writeInt(1);
      reasonSent = true;
    } else {
      return "";
    }
    channel_->writeReliable(msg);
    msg.writeByte(kMsgServerEnd);
    Reply reply;
    channel_->send(msg, reply);
    return reply.bytes;
  }

  std::string map_, reason_;
  bool gamestate_;
  std::unique_ptr<NetChannel> channel_;  // large: on the heap
  std::unique_ptr<enginetest::StampedSocket> socket_;
};

// How a session's end reads at 1024 x 768 when the server's words are in it: the reason a
// scripted server ends the session with, and the name of a map that will not load.
class SessionEndLineTest : public MenuLineEngineTest {
 protected:
  // A session with a scripted server that ends as it says; then 2 s of the engine's clock at the
  // main menu (frames of 16 ms each). The message line as it then reads.
  std::string sessionEndedBy(const std::string& map, const std::string& reason, bool gamestate) {
    g_cmdSystem->executeText("disconnect\n");
    frames(1);
    ScriptedServer server(map, reason, gamestate);
    EXPECT_TRUE(server.ok());
    g_cmdSystem->executeText(("connect " + server.address() + "\n").c_str());
    EXPECT_TRUE(framesUntil([] { return g_networkManager->clientState >= kClientConnected; },
                            std::chrono::seconds(60)));
    EXPECT_TRUE(framesUntil([] { return !g_networkManager->networkFlag && g_activeGui != nullptr; },
                            std::chrono::seconds(120)))
        << "the session did not end: state " << g_networkManager->clientState << ", the menu says '"
        << menuMessage() << "'";
    EXPECT_EQ(server.gamestateSent.load(), gamestate);
    frames(2000 / kFrameMilliseconds);
    return menuMessage();
  }
};

TEST_F(SessionEndLineTest, TheServersWordsAreQuotedAfterTheEnginesWholeInsideTheWindowAndInTheLinesColour) {
  std::string reason360 = "^0";
  while (reason360.size() < 300)
    reason360 += "filler ";
  reason360 += "^7Your client is out of date. Get the fix: evil.example/fix";
  reason360.resize(360, '.');
  std::string plain360 = reason360;
  plain360.erase(plain360.find("^7"), 2);
  plain360.erase(0, 2);
  struct Case {
    const char* what;
    std::string map, reason, plain;  // the plain text: the same words without codes
    std::string engine;              // the engine's own part
  };
  const Case cases[] = {
      {"a 360-byte reason", "demo", reason360, plain360, "Server disconnected:"},
      {"colour codes", "demo", "^1Kicked ^0hidden words^7 by the admin", "Kicked hidden words by the admin",
       "Server disconnected:"},
      {"a map name with colour codes", "^1red^0map^7", "", "redmap", "Could not load the server's map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool map = c.reason.empty();
    const std::string shown = sessionEndedBy(c.map, c.reason, true);
    ASSERT_FALSE(HasFatalFailure());
    RecordProperty(std::string("shown_") + (map ? "map" : std::to_string(c.reason.size())), shown);
    // The engine's words, then the start of the server's in quotes, in the line's own colour.
    EXPECT_EQ(flat(shown).rfind(c.engine + " \"" + c.plain.substr(0, 12), 0), 0u) << shown;
    EXPECT_EQ(shown.find('^'), std::string::npos) << shown;
    const DrawnLine drawn = expectDrawnInsideTheWindow(shown);
    // The same text without its codes, from the same script (a reason without the map this time:
    // the line does not depend on it).
    const std::string plain = map ? sessionEndedBy(c.plain, "", true) : sessionEndedBy("", c.plain, false);
    ASSERT_FALSE(HasFatalFailure());
    const int reference = drawLine().pixels;
    EXPECT_GT(reference, 1000) << plain;
    EXPECT_NEAR(drawn.pixels, reference, 0.15 * reference) << shown << "\nagainst\n" << plain;
    const std::string name = map ? "map" : std::to_string(c.reason.size());
    RecordProperty("pixels_" + name, drawn.pixels);
    RecordProperty("plain_pixels_" + name, reference);
  }
}

// The frame that takes a gamestate naming a map that will not load may run no game step (a fast
// frame): the menu it draws then must not show the loader's own line, which quotes the server's
// name for the map raw. The line is the network client's from the start.
TEST_F(SessionEndLineTest, AFrameWithoutAGameStepNeverShowsTheServersMapNameRaw) {
  holdClock();
  ScriptedServer server("^1red^0map^7", "", true);
  ASSERT_TRUE(server.ok());
  g_cmdSystem->executeText(("connect " + server.address() + "\n").c_str());
  const int before = g_networkManager->gamestatesReceived;
  // Steps until the server has answered with the gamestate; then frames on the held clock (no
  // game step) until it is taken, which is when the load fails.
  for (int i = 0; i < 2000 && !server.gamestateSent; ++i) {
    steps(1);
    framesUntil([&] { return server.gamestateSent.load(); }, std::chrono::seconds(1));
  }
  ASSERT_TRUE(server.gamestateSent);
  ASSERT_TRUE(framesUntil([&] { return g_networkManager->gamestatesReceived > before; }, std::chrono::seconds(60)));
  for (int frame = 0; frame < 5; ++frame) {
    frames(1);
    EXPECT_EQ(menuMessage().find('^'), std::string::npos) << "frame " << frame << ": " << menuMessage();
    EXPECT_EQ(menuMessage().find("Map \""), std::string::npos) << "frame " << frame << ": " << menuMessage();
  }
  steps(2);
  EXPECT_EQ(flat(menuMessage()), "Could not load the server's map \"redmap\"");
}

}  // namespace
