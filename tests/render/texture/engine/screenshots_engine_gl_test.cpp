// The console's screenshots through the engine's own start-up (the command line, the first frame
// cleared, the intro video, the main loop), over the staged sample content: "map demo ; wait 100 ;
// screenshot32" on the command line shows the map in the first frame of the main loop, not the
// intro video's last frame that the back buffer held when the command ran (GL leaves the back
// buffer undefined after a swap: the picture is read from the finished frame, before it is shown).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/commonsystem.h"
#include "lib/interface/spatialsystem.h"
#include "tests/support/engineinprocess.h"
#include "tests/support/tgapicture.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> screenshotFiles() {
  std::set<std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("media/screenshots", error))
    if (entry.path().extension() == ".tga")
      files.insert(entry.path().string());
  return files;
}

// The one screenshot file written since `before`; empty when there is not exactly one.
std::string newScreenshot(const std::set<std::string>& before) {
  std::string found;
  int count = 0;
  for (const std::string& file : screenshotFiles())
    if (!before.count(file)) {
      found = file;
      ++count;
    }
  return count == 1 ? found : std::string();
}

// The share of pixels whose channels all lie within `tolerance` of the other picture's.
double sameShare(const enginetest::Picture& a, const enginetest::Picture& b, int tolerance) {
  if (a.width != b.width || a.height != b.height || a.bpp != b.bpp || a.topFirst != b.topFirst)
    return 0.0;
  size_t same = 0;
  const size_t pixels = size_t(a.width) * size_t(a.height);
  for (size_t i = 0; i < pixels; i++) {
    const size_t at = 18 + i * size_t(a.bpp);
    same += std::abs(a.data[at] - b.data[at]) <= tolerance && std::abs(a.data[at + 1] - b.data[at + 1]) <= tolerance &&
            std::abs(a.data[at + 2] - b.data[at + 2]) <= tolerance;
  }
  return pixels ? double(same) / double(pixels) : 0.0;
}

// The share of the warm brick colour of the sample map's walls and floor (the intro video is a
// grey field with a coloured band; the menu a black sky over its floor).
double brickShare(const enginetest::Picture& p) {
  size_t bricks = 0;
  const size_t pixels = size_t(p.width) * size_t(p.height);
  for (size_t i = 0; i < pixels; i++) {
    const size_t at = 18 + i * size_t(p.bpp);
    const int b = p.data[at], g = p.data[at + 1], r = p.data[at + 2];
    bricks += r > 120 && r > g + 30 && g > b;
  }
  return pixels ? double(bricks) / double(pixels) : 0.0;
}

class ScreenshotsEngineTest : public enginetest::InProcessEngineTest {
 protected:
  void TearDown() override {
    for (const std::string& file : written_)
      std::remove(file.c_str());
    InProcessEngineTest::TearDown();
  }
  // Frames until one new screenshot file appears.
  std::string nextShot(const std::set<std::string>& before) {
    std::string file;
    for (int i = 0; i < 10 && file.empty(); i++) {
      frames(1);
      file = newScreenshot(before);
    }
    if (!file.empty())
      written_.push_back(file);
    return file;
  }
  std::vector<std::string> written_;
};

TEST_F(ScreenshotsEngineTest, AScreenshotAfterTheMapLoadsAtStartUpShowsTheMapNotTheIntro) {
  ASSERT_EQ(chdir(QUILL_STAGE_DIR), 0);
  const std::set<std::string> before = screenshotFiles();
  // The sample's effects fly between the two pictures compared: without them the view stands still.
  startEngine("g_demoEffects 0 ; map demo ; wait 100 ; screenshot32");
  if (IsSkipped() || HasFatalFailure())
    return;
  ASSERT_NE(g_spatialSystem, nullptr) << "the command line loaded the map";
  EXPECT_TRUE(screenshotFiles() == before) << "the screenshot waits behind the \"wait\"";
  // What the executable does between start-up and its main loop. The engine's clock is the fixed
  // frame clock (16 ms a frame, whatever the machine's speed): the intro's frames move it about a
  // second, past the "wait"'s 100 ms, so the main loop's first frame runs the screenshot.
  app_->prepareFirstFrame();
  ASSERT_TRUE(g_commonSystem->playVideo("video/quillmere.ovid", "video/quillmere.ogg", true));

  const std::string first = nextShot(before);
  ASSERT_FALSE(first.empty()) << "the screenshot was taken in the first frames of the main loop";
  enginetest::Picture shot;
  ASSERT_TRUE(enginetest::readPicture(first, &shot)) << first;

  // The same view a second later, when every frame since has shown the map.
  frames(60);
  const std::set<std::string> beforeSecond = screenshotFiles();
  g_cmdSystem->executeText("screenshot32\n");
  const std::string second = nextShot(beforeSecond);
  ASSERT_FALSE(second.empty());
  enginetest::Picture settled;
  ASSERT_TRUE(enginetest::readPicture(second, &settled)) << second;

  EXPECT_GT(brickShare(settled), 0.3) << "the settled picture shows the map's bricks";
  EXPECT_GT(brickShare(shot), 0.3) << "the first picture shows the map's bricks";
  EXPECT_GT(sameShare(shot, settled, 48), 0.85) << "the first picture is the map as it stands";
}

}  // namespace
