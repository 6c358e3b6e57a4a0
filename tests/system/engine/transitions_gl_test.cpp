// What a player sets, sees and presses across the engine's transitions, in the running engine over
// the staged sample content:
//  - the saved settings come back after a restart, the game module's variables among them, though
//    the configuration is read before the game module exists;
//  - every load of the sample map faces the player start, however the player had turned;
//  - Escape over a running map opens the menu, and Escape on the menu returns to the game;
//  - key releases reach the game while console text waits behind a "wait" in the command buffer,
//    and while more of it than the buffer holds is queued.
// The frame driver and the command buffer's "wait" run on a made-up clock, 32 ms (two game steps) a
// frame, so walks and waits cover the same game time however long the frames take.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/gameinterface.h"
#include "lib/interface/keybindsystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/systeminterface.h"
#include "lib/interface/userinterfacesystem.h"
#include "lib/keydict.h"
#include "system/cmdmanager.h"
#include "tests/support/engineinprocess.h"
#include "ui/uiwindow.h"
#include "ui/userinterfacelocal.h"

namespace {

uint32_t s_fakeNow = 0;
uint32_t fakeNow() {
  return s_fakeNow;
}
void noSleep(int) {}

constexpr int kKeyW = 'w';
constexpr int kKeyEscape = 27;
constexpr int kKeyLeftArrow = 134;

class TransitionsEngineTest : public enginetest::InProcessEngineTest {
 protected:
  // Starts the engine on `commandLine` with the made-up clock.
  void start(const char* commandLine) {
    startEngine(commandLine);
    if (IsSkipped() || HasFatalFailure())
      return;
    s_fakeNow = getMilliseconds();
    FrameClock clock;
    clock.now = fakeNow;
    clock.sleep = noSleep;
    app_->setClock(clock);
    findCmdManager()->setClock(fakeNow);
    steps(3);
  }
  void restart(const char* commandLine) {
    stopApplication(app_);
    app_ = nullptr;
    start(commandLine);
  }
  void steps(int count) {
    for (int i = 0; i < count; i++) {
      s_fakeNow += 2 * kGameStepMilliseconds;
      frames(1);
    }
  }
  // A key as the window procedure hands it on: a system event that the pump takes.
  static void key(int code, bool down) { queueSystemEvent(kSystemEventKey, code, down ? 1 : 0, 0, nullptr); }

  void loadDemo() {
    run("map demo\n");
    ASSERT_NE(g_spatialSystem, nullptr) << "the sample map loaded";
    steps(2);
  }
  // Where the sample game's camera stands and faces, as "demo_status" reports it.
  struct Camera {
    Vec3 origin;
    float yaw = NAN;
  };
  static Camera camera() {
    // Called directly: the command buffer may be held by a "wait".
    const CmdRecord* status = g_cmdSystem->findCommand("demo_status");
    if (!status || !status->function) {
      ADD_FAILURE() << "the sample game has no demo_status";
      return Camera();
    }
    status->function(CmdArgs());
    Console* console = Console::getInstance(false);
    Camera c;
    for (int i = console ? console->lineCount() : 0; i >= 1; i--) {
      if (std::sscanf(console->line(i), "sample game: camera at %f %f %f yaw %f", &c.origin.x, &c.origin.y,
                      &c.origin.z, &c.yaw) == 4)
        return c;
    }
    ADD_FAILURE() << "demo_status reported no camera";
    return c;
  }
};

// The archived variables by name, with their values.
std::map<std::string, std::string> archived() {
  std::map<std::string, std::string> values;
  const KeyDict* dict = g_conVarSystem->exportToDict(kConVarArchive);
  for (int i = 0; dict && i < dict->num(); i++)
    values[dict->keyAt(i)] = dict->valueAt(i);
  return values;
}

TEST_F(TransitionsEngineTest, SavedSettingsOfTheGameAndTheEngineComeBackAfterARestart) {
  makeGameFolder("transitions_cfg");
  std::ofstream("transitions_cfg/default.cfg") << "// saved by a player\n"
                                                  "g_demoEffects \"0\"\n"
                                                  "m_sensitivity \"7\"\n";
  start("fs_game transitions_cfg");
  if (IsSkipped() || HasFatalFailure())
    return;
  ASSERT_NE(g_conVarSystem->find("g_demoEffects"), nullptr) << "the game declared its variable";
  EXPECT_EQ(g_conVarSystem->getInt("g_demoEffects"), 0) << "the saved value of the game's variable";
  EXPECT_EQ(g_conVarSystem->getInt("m_sensitivity"), 7);
  EXPECT_EQ(consoleLines("is no command or variable"), 0) << "no warning for the game's variable";
  EXPECT_EQ(consoleLines("not found"), 0);
  EXPECT_EQ(consoleLines("Config file default.cfg loaded"), 1) << "read once";

  // Settings changed in the running game, saved, then a new start.
  run("s_sfxvolume 40\nm_yaw 0.03\npm_alwaysrun 0\ng_demoEffects 0\nwritecfg\n");
  steps(1);
  const std::map<std::string, std::string> saved = archived();
  ASSERT_EQ(saved.count("g_demoEffects"), 1u) << "the game's setting is archived";
  restart("fs_game transitions_cfg");
  if (IsSkipped() || HasFatalFailure())
    return;
  const std::map<std::string, std::string> loaded = archived();
  EXPECT_EQ(loaded, saved) << "every archived variable round-trips through writecfg";
  EXPECT_EQ(g_conVarSystem->getInt("g_demoEffects"), 0);
  EXPECT_EQ(g_conVarSystem->getInt("s_sfxvolume"), 40);
  EXPECT_EQ(consoleLines("is no command or variable"), 0);
}

TEST_F(TransitionsEngineTest, EveryLoadOfTheMapFacesThePlayerStart) {
  start("");
  if (IsSkipped() || HasFatalFailure())
    return;
  loadDemo();
  const Camera first = camera();

  // The mouse turns the player about 66 degrees (300 x 0.022 x 5 x m_uisensitivity 1, m_smoothing
  // spreads it over two commands).
  queueSystemEvent(kSystemEventMouse, 300, 0, 0, nullptr);
  steps(4);
  EXPECT_GT(std::fabs(std::remainder(camera().yaw - first.yaw, 360.0f)), 30.0f)
      << "the mouse turned the player";

  loadDemo();
  const Camera reloaded = camera();
  EXPECT_NEAR(std::remainder(reloaded.yaw - first.yaw, 360.0f), 0.0f, 0.01f)
      << "the reload faces the start again";
  EXPECT_NEAR((reloaded.origin - first.origin).length(), 0.0f, 0.01f) << "and stands on it";
}

TEST_F(TransitionsEngineTest, EscapeTogglesBetweenTheMenuAndTheRunningMap) {
  start("");
  if (IsSkipped() || HasFatalFailure())
    return;
  loadDemo();
  const SpatialSystem* map = g_spatialSystem;
  ASSERT_EQ(g_activeGui, nullptr);
  ASSERT_EQ(g_keyBindSystem->getMode(), kKeyModeGame);
  auto press = [&](int code) {
    key(code, true);
    steps(1);
    key(code, false);
    steps(1);
  };

  press(kKeyEscape);
  ASSERT_NE(g_activeGui, nullptr) << "Escape in the game opens the menu";
  EXPECT_STREQ(g_activeGui->getName(), "guis/mainmenu.gui");
  EXPECT_EQ(g_keyBindSystem->getMode(), kKeyModeGame | kKeyModeGui);

  press(kKeyEscape);
  EXPECT_EQ(g_activeGui, nullptr) << "Escape on the menu returns to the game";
  EXPECT_EQ(g_keyBindSystem->getMode(), kKeyModeGame) << "the game has the input again";
  EXPECT_EQ(g_spatialSystem, map) << "the map was not loaded again";
  // The game takes the keys again: the player walks.
  const Vec3 before = camera().origin;
  key(kKeyW, true);
  steps(4);
  key(kKeyW, false);
  steps(2);
  EXPECT_GT((camera().origin - before).length(), 10.0f) << "the player walks after the menu";

  // Again, as often as the player likes; with the settings screen open Escape closes only that.
  press(kKeyEscape);
  ASSERT_NE(g_activeGui, nullptr);
  UserInterfaceLocal* menu = static_cast<UserInterfaceLocal*>(g_activeGui);
  UIWindow* settings = menu->getDesktop()->findChild("settings");
  ASSERT_NE(settings, nullptr);
  settings->setVarText("visible", "1");
  g_keyBindSystem->mouseEvent(-4000, -4000, 0);
  g_keyBindSystem->mouseEvent(320, 240, 0);
  steps(1);
  press(kKeyEscape);
  EXPECT_EQ(g_activeGui, menu) << "Escape over the settings closes them, not the menu";
  EXPECT_FALSE(settings->getBoolVar("visible", true));
  press(kKeyEscape);
  EXPECT_EQ(g_activeGui, nullptr);
  EXPECT_EQ(g_keyBindSystem->getMode(), kKeyModeGame);
}

TEST_F(TransitionsEngineTest, KeyEdgesPassConsoleTextWaitingInTheCommandBuffer) {
  start("");
  if (IsSkipped() || HasFatalFailure())
    return;
  loadDemo();
  const Vec3 origin = camera().origin;

  // The player walks forward...
  key(kKeyW, true);
  steps(3);
  const Vec3 walking = camera().origin;
  EXPECT_GT((walking - origin).length(), 20.0f) << "the player walks";

  // ...while console text waits behind a long wait, more of it than the buffer holds: 2,000 bytes.
  run("wait 5000\n");
  std::string queued;
  for (int i = 0; queued.size() < 2000; i++) {
    char statement[32];
    std::snprintf(statement, sizeof(statement), "com_showFPS %d", i % 2);
    g_cmdSystem->appendText(statement);
    queued += statement;
  }
  ASSERT_GT(std::strlen(g_cmdSystem->bufferedText()), 1000u) << "the buffer is full";
  EXPECT_GT(consoleLines("command buffer overflow"), 0) << "and refused the rest";

  // A key pressed now still acts: strafing right beside the forward walk.
  steps(1);
  const Vec3 beforeStrafe = camera().origin;
  key('d', true);
  steps(3);
  const Vec3 strafed = camera().origin;
  // The start faces +x: right is -y.
  EXPECT_LT(strafed.y - beforeStrafe.y, -10.0f) << "the press passed the waiting text";

  // Both keys up: the walk stops where they were released.
  key(kKeyW, false);
  key('d', false);
  steps(1);
  const Vec3 stopped = camera().origin;
  steps(10);
  EXPECT_NEAR((camera().origin - stopped).length(), 0.0f, 0.01f) << "the releases stopped the walk";

  // The waiting text still runs once the wait is over.
  ASSERT_NE(g_cmdSystem->bufferedText()[0], '\0');
  s_fakeNow += 5000;
  steps(1);
  EXPECT_EQ(g_cmdSystem->bufferedText()[0], '\0') << "the console text ran after the wait";
}

}  // namespace
