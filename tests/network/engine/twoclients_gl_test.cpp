// What two people see playing on one dedicated server: each client enters the server's map (its
// screen shows the map, not the menu), the first walks (its view follows it, the server's game
// moves it, the second client sees its pillar move), and "disconnect" brings the first back to the
// main menu over the sample scene, after which nobody lists it as a player any more.
// The server and Bob are engines in child processes (enginechild.h) on the wall clock, as a server
// and another player's engine are; Alice is the engine in this process, run frame by frame on the
// fixed frame time. Every step waits for the state it needs, as the consoles and Alice's engine
// show it, under a generous real-time bound that ends as soon as the state is there: no step
// counts on another engine having got somewhere within a fixed time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/rendersystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/userinterfacesystem.h"
#include "network/networkmanager.h"
#include "network/support/enginechild.h"
#include "tests/support/engineinprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous bounds: a start loads the sample content, which under the sanitizers on a loaded
// machine takes many seconds; the later steps wait for the other processes' frames.
constexpr std::chrono::seconds kStartLimit(120);
constexpr std::chrono::seconds kStepLimit(90);

// A screenshot32 file (uncompressed 32-bit TGA) as rows of RGB, top row first.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  bool load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 18 || d[2] != 2 || (d[16] != 32 && d[16] != 24))
      return false;
    width = d[12] | (d[13] << 8);
    height = d[14] | (d[15] << 8);
    const size_t bytes = d[16] / 8;
    const size_t start = 18 + d[0];
    if (d.size() < start + size_t(width) * size_t(height) * bytes)
      return false;
    const bool topFirst = (d[17] & 0x20) != 0;
    rgb.resize(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
      const int row = topFirst ? y : height - 1 - y;
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = &d[start + (size_t(row) * size_t(width) + size_t(x)) * bytes];
        uint8_t* out = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
      }
    }
    return true;
  }
  // The share of a rectangle (fractions of the screen) whose pixels pass the test.
  template <typename Test>
  double share(double x0, double y0, double x1, double y1, Test test) const {
    int count = 0;
    int hits = 0;
    for (int y = int(y0 * height); y < int(y1 * height); y += 3)
      for (int x = int(x0 * width); x < int(x1 * width); x += 3) {
        const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        ++count;
        hits += test(p[0], p[1], p[2]) ? 1 : 0;
      }
    return count ? double(hits) / count : 0.0;
  }
  // The main menu: its blue "Start" and "Credits" buttons, the first and last of its panel (the
  // panel itself is translucent, so what stands behind it shows through; the sample map's own
  // interface panel has buttons of the same blue, but none as low as "Credits").
  double menuPanel() const {
    const auto blue = [](int r, int, int b) { return b >= r + 40 && b >= 70; };
    return std::min(share(0.36, 0.43, 0.64, 0.50, blue), share(0.36, 0.84, 0.64, 0.91, blue));
  }
  double blackBand() const {
    return share(0.0, 0.25, 1.0, 0.33, [](int r, int g, int b) { return std::max({r, g, b}) < 16; });
  }
};

// Every "Wrote <file>" of a console, in order.
std::vector<std::string> screenshots(const std::string& text) {
  std::vector<std::string> files;
  const std::regex wrote("Wrote (\\S+\\.tga)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), wrote); it != std::sregex_iterator(); ++it)
    files.push_back((*it)[1].str());
  return files;
}

// Every x of "<prefix> <x> <y> <z>" reports, in order.
std::vector<double> reportedX(const std::string& text, const std::string& prefix) {
  std::vector<double> xs;
  const std::regex report(prefix + " ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), report); it != std::sregex_iterator(); ++it)
    xs.push_back(std::stod((*it)[1].str()));
  return xs;
}

// The first line of every "demo_status" report.
const char* const kReportHead = "sample game: [0-9]+ steps, [0-9]+ frames drawn";

// The last complete "demo_status" report in `text` after `from`: the text between the last two
// report heads ("" without two). A report is printed at once, so the one before the next head is
// whole.
std::string lastCompleteReport(const std::string& text, size_t from) {
  std::vector<size_t> heads;
  const std::string tail = text.substr(std::min(from, text.size()));
  const std::regex head(kReportHead);
  for (auto it = std::sregex_iterator(tail.begin(), tail.end(), head); it != std::sregex_iterator(); ++it)
    heads.push_back(size_t(it->position()));
  if (heads.size() < 2)
    return "";
  return tail.substr(heads[heads.size() - 2], heads.back() - heads[heads.size() - 2]);
}

class TwoClientsEngineTest : public enginetest::InProcessEngineTest {
 protected:
  void SetUp() override {
    serverLog_ = enginetest::tempPath("twoclients_server");
    bobLog_ = enginetest::tempPath("twoclients_bob");
    // Both children are forked before this process starts its engine.
    server_ = std::make_unique<enginetest::EngineChild>(serverLog_,
                                                        "con_devconsole 1 ; vid_maxfps 20 ; dedicated demo");
    std::string port;
    ASSERT_TRUE(server_->waitFor(std::regex("socket allocated on port ([0-9]+)"), kStartLimit, &port))
        << server_->output();
    address_ = "127.0.0.1:" + port;
    // Bob connects once the server answers: an attempt lasts 30 s, and on a loaded machine the
    // server's map load may take longer.
    ASSERT_TRUE(enginetest::waitUntilServing(*server_, uint16_t(std::stoi(port)), kStartLimit))
        << server_->output();
    bob_ = std::make_unique<enginetest::EngineChild>(
        bobLog_, "con_devconsole 1 ; vid_maxfps 20 ; ui_name Bob ; connect " + address_);
    startEngine("");
    if (IsSkipped() || HasFatalFailure())
      return;
    recordOutput(&alice_);
  }
  void TearDown() override {
    bob_.reset();
    server_.reset();
    if (!HasFailure()) {
      std::remove(serverLog_.c_str());
      std::remove(bobLog_.c_str());
    }
    InProcessEngineTest::TearDown();
  }

  void run(const std::string& text) { g_cmdSystem->executeText(text.c_str()); }
  NetworkManager& net() { return *g_networkManager; }
  // Where Alice's engine drew its last view from: her camera.
  static Vec3 eye() {
    float origin[3];
    g_renderSystem->viewOrigin(origin);
    return Vec3(origin[0], origin[1], origin[2]);
  }
  // Alice's frames run until a peer's console matches.
  bool framesUntilPrinted(enginetest::EngineProcess& peer, const std::string& pattern,
                          std::string* group = nullptr) {
    const std::regex re(pattern);
    return framesUntil(
        [&] {
          std::smatch match;
          const std::string text = peer.output();
          if (!std::regex_search(text, match, re))
            return false;
          if (group)
            *group = match.size() > 1 ? match[1].str() : "";
          return true;
        },
        kStepLimit);
  }
  // Alice's frames run while `peer` is asked for "demo_status" twice a second at most, until the
  // x of every report of Alice so far satisfies `done`; those x.
  template <typename Done>
  std::vector<double> reportsOfAliceUntil(enginetest::EngineChild& peer, Done done) {
    auto asked = Clock::now() - std::chrono::seconds(1);
    std::vector<double> xs;
    framesUntil(
        [&] {
          xs = reportedX(peer.output(), aliceIs_);
          if (done(xs))
            return true;
          if (Clock::now() - asked >= std::chrono::milliseconds(500)) {
            peer.command("demo_status");
            asked = Clock::now();
          }
          return false;
        },
        kStepLimit);
    return xs;
  }
  // A whole "demo_status" report of `peer`, asked for now (two asked, the first one whole).
  std::string freshReport(enginetest::EngineChild& peer) {
    const size_t from = peer.output().size();
    peer.command("demo_status\ndemo_status");
    std::string report;
    framesUntil(
        [&] {
          report = lastCompleteReport(peer.output(), from);
          return !report.empty();
        },
        kStepLimit);
    return report;
  }

  std::unique_ptr<enginetest::EngineChild> server_;
  std::unique_ptr<enginetest::EngineChild> bob_;
  std::string serverLog_, bobLog_, address_;
  std::string alice_;    // what Alice's engine printed
  std::string aliceIs_;  // "sample game: client <her number> at"
};

TEST_F(TwoClientsEngineTest, TwoClientsEnterTheServersMapAndSeeEachOtherMove) {
  // Alice joins: on the server's map, its gamestate taken, her number known from its welcome.
  run("ui_name Alice\nconnect " + address_ + "\n");
  const std::regex playing("sample game: playing as client ([0-9]+)");
  std::smatch number;
  ASSERT_TRUE(framesUntil(
      [&] {
        return net().clientState == kClientActive && g_spatialSystem != nullptr &&
               std::regex_search(alice_, number, playing);
      },
      kStartLimit))
      << alice_ << "\nserver:\n"
      << server_->output();
  aliceIs_ = "sample game: client " + number[1].str() + " at";
  EXPECT_NE(alice_.find("sample game: joined the server's game on 'demo'"), std::string::npos) << alice_;
  EXPECT_TRUE(framesUntilPrinted(*bob_, "sample game: playing as client [0-9]+")) << bob_->output();
  EXPECT_TRUE(framesUntilPrinted(*server_, "Alice joined the game")) << server_->output();
  EXPECT_TRUE(framesUntilPrinted(*server_, "Bob joined the game")) << server_->output();

  // Before she walks, the server's game and Bob's both place her at the start.
  const auto any = [](const std::vector<double>& xs) { return !xs.empty(); };
  ASSERT_FALSE(reportsOfAliceUntil(*server_, any).empty()) << server_->output();
  ASSERT_FALSE(reportsOfAliceUntil(*bob_, any).empty()) << bob_->output();

  // Her screen in the game shows the map, not the menu.
  frames(30);
  run("demo_status\nscreenshot32\n");

  // She walks forward for 4 s of her game time, and on until the server's game, which moves her by
  // its own clock, has carried her view 6 units on; a moment after she stops, she reports.
  run("+_forward\n");
  frames(4000 / kFrameMilliseconds);
  EXPECT_TRUE(framesUntil([] { return eye().x > 70.0f; }, kStepLimit)) << "her view did not follow her walk";
  run("-_forward\n");
  frames(500 / kFrameMilliseconds);
  run("demo_status\n");

  // The server's game moved her, and Bob saw her pillar move.
  const auto moved = [](const std::vector<double>& xs) {
    return !xs.empty() && *std::max_element(xs.begin(), xs.end()) > 70.0;
  };
  const std::vector<double> onServer = reportsOfAliceUntil(*server_, moved);
  const std::vector<double> seenByBob = reportsOfAliceUntil(*bob_, moved);

  // "disconnect": the main menu, whose buttons fade in over 400 ms of interface time: the picture
  // is taken 4 s of her frames later, not at the first frame after the disconnect.
  run("disconnect\n");
  frames(4000 / kFrameMilliseconds);
  // Her report first: a screenshot holds the rest of the console's text until its frame is read.
  const size_t beforeLastReport = alice_.size();
  run("demo_status\n");
  const std::string lastReport = alice_.substr(beforeLastReport);
  run("screenshot32\n");

  // Nobody lists her once she has left: not the server's game, not Bob's (once its next snapshot
  // came), and her own game lists no player of the session it left.
  EXPECT_NE(lastReport.find("frames drawn"), std::string::npos) << "no report: " << lastReport;
  EXPECT_EQ(lastReport.find("sample game: client"), std::string::npos) << lastReport;
  EXPECT_TRUE(framesUntilPrinted(*server_, "Alice left the game: disconnected")) << server_->output();
  const std::string serverReport = freshReport(*server_);
  EXPECT_NE(serverReport, "") << server_->output();
  EXPECT_EQ(serverReport.find(aliceIs_), std::string::npos) << serverReport;
  std::string bobReport;
  const auto until = Clock::now() + kStepLimit;
  do
    bobReport = freshReport(*bob_);
  while (!HasFatalFailure() && bobReport.find(aliceIs_) != std::string::npos && Clock::now() < until);
  EXPECT_NE(bobReport, "") << bob_->output();
  EXPECT_EQ(bobReport.find(aliceIs_), std::string::npos) << bobReport;

  run("quit\n");
  EXPECT_FALSE(app_->frame()) << "the client did not reach its quit";

  // Her screen in the game shows the map; after "disconnect" the menu over the sample scene.
  const std::vector<std::string> shots = screenshots(alice_);
  ASSERT_EQ(shots.size(), 2u) << alice_;
  Shot inGame;
  Shot menu;
  ASSERT_TRUE(inGame.load(shots[0])) << shots[0];
  ASSERT_TRUE(menu.load(shots[1])) << shots[1];
  EXPECT_LT(inGame.menuPanel(), 0.2) << "the client still shows the menu in the game";
  EXPECT_LT(inGame.blackBand(), 0.5) << "the client draws no map";
  EXPECT_GT(menu.menuPanel(), 0.6) << "\"disconnect\" did not bring the main menu back";
  for (const std::string& file : shots)
    std::remove(file.c_str());

  // Her view follows her player: at the start, then further along x after walking forward.
  const std::vector<double> aliceView = reportedX(alice_, "sample game: camera at");
  ASSERT_EQ(aliceView.size(), 2u) << "two reports in the map, none after disconnect\n" << alice_;
  EXPECT_NEAR(aliceView[0], 64.0, 0.01) << alice_;
  EXPECT_GT(aliceView[1], 70.0) << "the client's view did not follow its walk\n" << alice_;
  EXPECT_EQ(alice_.find("no entity"), std::string::npos)
      << "the sample scene was updated through stale handles";

  // The server's game moved her, and Bob saw her pillar move.
  ASSERT_FALSE(onServer.empty()) << server_->output();
  EXPECT_NEAR(onServer.front(), 64.0, 0.01);
  EXPECT_GT(*std::max_element(onServer.begin(), onServer.end()), 70.0) << server_->output();
  ASSERT_FALSE(seenByBob.empty()) << bob_->output();
  EXPECT_NEAR(seenByBob.front(), 64.0, 0.01);
  EXPECT_GT(*std::max_element(seenByBob.begin(), seenByBob.end()), 70.0) << bob_->output();

  EXPECT_TRUE(server_->running()) << server_->output();
}

}  // namespace
