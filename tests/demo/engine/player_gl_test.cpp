// The sample game's player in the sample map, in the running engine over the staged sample content:
// the "Move up" key (space) jumps, the player comes down on the floor again, and a jump beside a
// crate lands on its top. The frame driver runs on a made-up clock, 32 ms (two game steps) a frame,
// so the jump takes the same game time however long the frames take.
#include <cmath>
#include <cstdio>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/rendersystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/systeminterface.h"
#include "system/console.h"
#include "tests/support/engineinprocess.h"

namespace {


class PlayerEngineTest : public enginetest::InProcessEngineTest {
 protected:
  void SetUp() override {
    startHeld();
    if (IsSkipped() || HasFatalFailure())
      return;
    run("g_demoEffects 0\nmap demo\n");
    ASSERT_NE(g_spatialSystem, nullptr) << "the sample map loaded";
    steps(2);
  }
  static void key(int code, bool down) { queueSystemEvent(kSystemEventKey, code, down ? 1 : 0, 0, nullptr); }
  // Where the sample game's camera stands, as "demo_status" reports it.
  static Vec3 camera() {
    g_cmdSystem->executeText("demo_status\n");
    Console* console = Console::getInstance(false);
    Vec3 c(NAN, NAN, NAN);
    float yaw = 0.0f;
    for (int i = console ? console->lineCount() : 0; i >= 1; i--)
      if (std::sscanf(console->line(i), "sample game: camera at %f %f %f yaw %f", &c.x, &c.y, &c.z, &yaw) ==
          4)
        break;
    return c;
  }
  // The eye of the view the engine drew last, where "com_showArea" looks up the camera's area.
  static Vec3 drawnEye() {
    float origin[3];
    g_renderSystem->viewOrigin(origin);
    return Vec3(origin[0], origin[1], origin[2]);
  }
  // The highest and the last height over `count` frames.
  struct Heights {
    float top = -1e9f, last = 0.0f;
  };
  Heights watch(int count) {
    Heights h;
    for (int i = 0; i < count; i++) {
      steps(1);
      h.last = camera().z;
      h.top = std::max(h.top, h.last);
    }
    return h;
  }
};

TEST_F(PlayerEngineTest, MoveUpJumpsAndThePlayerComesDownOnTheFloorOrACrate) {
  const Vec3 start = camera();
  ASSERT_FALSE(std::isnan(start.z));

  // A tap of space: up about 45 units, down again in under a second of game time.
  key(32, true);
  steps(1);
  key(32, false);
  const Heights tap = watch(40);
  EXPECT_GT(tap.top, start.z + 30.0f) << "the jump rose";
  EXPECT_LT(tap.top, start.z + 60.0f);
  EXPECT_NEAR(tap.last, start.z, 0.01f) << "and landed on the floor";

  // The first crate stands ahead and 64 units to the right (x 112..144, y 48..80, top at 32; the
  // player's box reaches 40 below the eye). Strafe in line with it, walk up to it, then jump while
  // walking on for a moment: the player lands on its top and stands there, 24 units higher.
  g_cmdSystem->executeText("+_moveright\n");
  steps(8);
  g_cmdSystem->executeText("-_moveright\n+_forward\n");
  steps(8);
  const Vec3 atCrate = camera();
  EXPECT_NEAR(atCrate.x, 96.0f, 0.5f) << "the crate stopped the walk";
  // demo_status prints two decimals.
  EXPECT_TRUE(drawnEye().compare(atCrate, 0.01f)) << "the engine's view after the frame is the one the game drew, at "
                                 << drawnEye().x << " " << drawnEye().y << " " << drawnEye().z;
  g_cmdSystem->executeText("+_moveup\n");
  steps(1);
  g_cmdSystem->executeText("-_moveup\n");
  steps(7);
  g_cmdSystem->executeText("-_forward\n");
  const Heights onCrate = watch(25);
  EXPECT_GT(onCrate.top, start.z + 30.0f);
  EXPECT_NEAR(onCrate.last, start.z + 24.0f, 0.5f)
      << "standing on the crate at " << camera().x << " " << camera().y;

  // Walking on, off its far side: down on the floor again.
  g_cmdSystem->executeText("+_forward\n");
  steps(8);
  g_cmdSystem->executeText("-_forward\n");
  steps(25);
  EXPECT_NEAR(camera().z, start.z, 0.01f) << "off the crate, down on the floor at " << camera().x;
}

}  // namespace
