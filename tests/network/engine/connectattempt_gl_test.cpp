// The engine in this process typing "connect" to a port where nothing listens, at its main menu
// and over a local game: while it asks, the menu says to which address it is connecting (in place
// of the line the last attempt left), and within a few seconds the menu says why the attempt
// ended. To a server that refuses every try, the menu says what the server answered, fitted to
// its line and in the line's own colour. (An address that reads and never answers:
// network/connecttimeout_gl_test.cpp, which takes its 30 s apart.)
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/rendersystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/userinterfacesystem.h"
#include "lib/vector.h"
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
  const std::string full = address + " says: Server is full. Trying again...";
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

  // "connect" to a socket of the test that answers every request with `text` as a "print" (in
  // quotes, as this engine's server sends its refusals), until the menu shows what it said; the
  // caller keeps the socket.
  std::unique_ptr<enginetest::StampedSocket> refusedBy(const std::string& text, std::string* address) {
    auto server =
        std::make_unique<enginetest::StampedSocket>([text](const std::string& bytes) -> std::string {
          if (bytes.rfind("\xff\xff\xff\xff", 0) != 0)
            return "";
          return "\xff\xff\xff\xff"
                 "print \"" +
                 text + "\n\"";
        });
    EXPECT_TRUE(server->ok());
    *address = "127.0.0.1:" + std::to_string(server->port());
    g_cmdSystem->executeText(("connect " + *address + "\n").c_str());
    const std::string says = *address + " says: ";
    EXPECT_TRUE(
        framesUntil([&] { return flat(menuMessage()).rfind(says, 0) == 0; }, std::chrono::seconds(30)))
        << "the menu says '" << menuMessage() << "'";
    return server;
  }

  // The line read as one text: its lines joined by the spaces they were broken at.
  static std::string flat(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  }

  void longRefusalCase(const std::string& text, bool cut);
};

// A server's refusal too long for one line, 9 s into the attempt (three tries or more): the line
// reads the address, the server's words (cut with "..." where the line ends) and that the engine
// tries again, said once; every line of it is drawn whole, inside the screen with a margin.
void MenuLineEngineTest::longRefusalCase(const std::string& text, bool cut) {
  std::string address;
  const auto server = refusedBy(text, &address);
  ASSERT_FALSE(HasFatalFailure());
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

  std::string lower = flat(shown);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  EXPECT_EQ(lower.rfind(address + " says: ", 0), 0u) << shown;
  EXPECT_NE(lower.find("trying again"), std::string::npos) << shown;
  EXPECT_EQ(lower.find("trying again"), lower.rfind("trying again")) << "said twice: " << shown;
  if (cut) {
    EXPECT_NE(flat(shown).find("... Trying again..."), std::string::npos) << shown;
  } else {
    EXPECT_NE(flat(shown).find(text), std::string::npos) << shown;
  }

  // By the font's measure, every line within the window.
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
  // As drawn: inside the screen with a margin of an eightieth of its width, every line whole (the
  // widest spans what the font measures, less a glyph's blank sides), the last one too.
  const DrawnLine drawn = drawLine();
  ASSERT_EQ(drawn.width, 1024);
  const int margin = drawn.width / 80;
  EXPECT_GE(drawn.left, margin);
  EXPECT_LE(drawn.right, drawn.width - 1 - margin);
  const float unit = float(drawn.width) / 640.0f;
  const float glyph = float(g_renderSystem->getTextWidth(0, "x", 1)) * scale * unit;
  EXPECT_GE(float(drawn.right - drawn.left + 1), widest * unit - glyph);
  const float lineHeight = float(g_renderSystem->getFontHeight(0)) * scale * float(drawn.height) / 480.0f;
  EXPECT_GE(float(drawn.bottom), rect.y * float(drawn.height) / 480.0f + lineHeight * (float(lines) - 0.5f))
      << "the last line is not drawn whole";
  RecordProperty("left_px", drawn.left);
  RecordProperty("right_px", drawn.right);
}

TEST_F(MenuLineEngineTest, ThisEnginesStillJoiningRefusalFitsAndSaysTryingAgainOnce) {
  longRefusalCase("Other players from your address are still joining; trying again.", false);
}

TEST_F(MenuLineEngineTest, A300CharacterRefusalIsCutToTheLineWithTheAddressAndTryingAgain) {
  std::string text = "This server admits players by invitation only.";
  for (int i = 1; text.size() < 300; ++i)
    text += " Rule " + std::to_string(i) + ": ask the host for an invitation first.";
  text.resize(300);
  longRefusalCase(text, true);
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

}  // namespace
