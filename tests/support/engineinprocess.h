// The engine in this process, headless, over the staged sample content: its window, the common
// manager with its real managers and the game module, started as the executable starts them.
// Without a window or GL context the test is skipped, except under CI, where it fails. The run
// keeps a fixed frame time of 16 ms: every frame is one game step and the engine's clock ("wait",
// the console, the interfaces) moves 16 ms a frame, however long the frame really takes. Header
// only: it needs every engine library and QUILL_STAGE_DIR, which only the suites added with
// ENGINE STAGED have.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/commonsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/memsystem.h"
#include "lib/interface/rendersystem.h"
#include "lib/interface/systeminterface.h"
#include "system/appwindowhandler.h"
#include "system/console.h"
#include "system/iomanager.h"

namespace enginetest {

// The screen as RGB rows, top row first.
struct Screen {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // Pixel (x, y) of the 640 x 480 units.
  const uint8_t* at(float x, float y) const {
    const int px = std::min(width - 1, int(x * float(width) / 640.0f));
    const int py = std::min(height - 1, int(y * float(height) / 480.0f));
    return &rgb[(size_t(py) * size_t(width) + size_t(px)) * 3];
  }
  int sum(float x, float y) const {
    const uint8_t* p = at(x, y);
    return p[0] + p[1] + p[2];
  }
};

// Pixels whose colour differs by more than 2 levels in some channel (the noise of two identical
// frames stays within that).
inline int differingPixels(const Screen& a, const Screen& b) {
  EXPECT_EQ(a.rgb.size(), b.rgb.size());
  int n = 0;
  for (size_t i = 0; i + 2 < a.rgb.size() && i + 2 < b.rgb.size(); i += 3) {
    int d = 0;
    for (int c = 0; c < 3; c++)
      d = std::max(d, std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])));
    n += d > 2;
  }
  return n;
}

class InProcessEngineTest : public ::testing::Test {
 protected:
  // Starts the engine from the staged tree with `commandLine` as its own; from SetUp(), after
  // whatever must stand in the tree before start-up.
  void startEngine(const char* commandLine) {
    ASSERT_EQ(chdir(QUILL_STAGE_DIR), 0) << "the staged tree " << QUILL_STAGE_DIR;
    setFixedFrameTime(kFrameMilliseconds);
    bool initialized = false;
    app_ = startApplication(commandLine, nullptr, &initialized);
    if (app_ == nullptr) {
      if (std::getenv("CI"))
        FAIL() << "no GL context under CI";
      GTEST_SKIP() << "no GL context here";
    }
    ASSERT_TRUE(initialized);
  }
  void TearDown() override {
    if (app_ != nullptr) {
      stopApplication(app_);
      app_ = nullptr;
    }
    setFixedFrameTime(0);
    if (!gameFolder_.empty())
      std::filesystem::remove_all(gameFolder_);
  }

  // A game folder of the staged tree, made afresh and removed after the test, for files found
  // before the sample content's (start the engine with "fs_game <name>"). The game module is
  // looked for in the last game folder, so it holds a link to the staged one.
  void makeGameFolder(const std::string& name) {
    ASSERT_EQ(chdir(QUILL_STAGE_DIR), 0) << "the staged tree " << QUILL_STAGE_DIR;
    std::filesystem::remove_all(name);
    gameFolder_ = name;
    std::filesystem::create_directories(name);
    std::filesystem::create_symlink(std::filesystem::absolute("media/game.so"), name + "/game.so");
  }

  static constexpr int kFrameMilliseconds = kGameStepMilliseconds;

  // The engine started with no command line of its own, its clock held and three game steps in:
  // the menu up and settled, the state most map tests start from.
  void startHeld() {
    startEngine("");
    if (IsSkipped() || HasFatalFailure())
      return;
    holdClock();
    steps(3);
  }
  // Console text run at once, as typed.
  void run(const char* text) { g_cmdSystem->executeText(text); }

  // From here the engine's clock is the test's: it stands still through frames() and moves only
  // by steps(), so what a test sees does not depend on how long its frames really take.
  void holdClock() {
    s_heldNow = getMilliseconds();
    FrameClock clock;
    clock.now = [] { return s_heldNow; };
    clock.sleep = [](int) {};
    app_->setClock(clock);
  }
  // Frames 32 ms of game time apart on the held clock.
  void steps(int count) {
    for (int i = 0; i < count; i++) {
      s_heldNow += 2 * kGameStepMilliseconds;
      frames(1);
    }
  }
  // Passes of the main loop as the engine runs it.
  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      app_->pumpMessages();
      if (g_commonSystem)
        g_commonSystem->processEvents();
      ASSERT_TRUE(app_->frame());
    }
  }
  // Frames until `condition` holds, for what waits on another process (a peer over a real socket,
  // which runs at its own pace): false once `limit` of real time has passed. The limit is a bound
  // for a loaded machine, never a pace: the loop ends as soon as the condition holds.
  template <typename Condition>
  bool framesUntil(Condition condition, std::chrono::seconds limit, int* count = nullptr) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int n = 0;
    while (!condition() && std::chrono::steady_clock::now() < end) {
      frames(1);
      ++n;
      if (::testing::Test::HasFatalFailure())
        return false;
    }
    if (count)
      *count = n;
    return condition();
  }
  // The current frame's pixels, before it is presented.
  static Screen readScreen() {
    Screen s;
    s.width = g_conVarSystem->find("r_viewwidth")->getInt();
    s.height = g_conVarSystem->find("r_viewheight")->getInt();
    s.rgb.resize(size_t(s.width) * size_t(s.height) * 3);
    EXPECT_TRUE(g_renderSystem->readPixels(s.rgb.data(), s.width, 0, 0, s.width, s.height));
    return s;
  }
  // From here everything the engine prints goes to `transcript` as well as to its console.
  static void recordOutput(std::string* transcript) {
    g_cmdSystem->setOutput(appendToTranscript, transcript);
  }
  // Console lines that contain `text`.
  static int consoleLines(const char* text) {
    Console* console = Console::getInstance(false);
    int n = 0;
    for (int i = 1; console && i <= console->lineCount(); ++i)
      n += std::strstr(console->line(i), text) != nullptr;
    return n;
  }

  AppWindowHandler* app_ = nullptr;
  static inline uint32_t s_heldNow = 0;

 private:
  static void appendToTranscript(void* user, const char* text) {
    static_cast<std::string*>(user)->append(text);
    if (Console* console = Console::getInstance(false))
      console->appendText(text);
  }
  std::string gameFolder_;
};

}  // namespace enginetest
