// The console's screenshots through the engine's own start-up (the command line, the first frame
// cleared, the intro video, the main loop), over the staged sample content: "map demo ; wait 100 ;
// screenshot32" on the command line shows the map in the first frame of the main loop, not the
// intro video's last frame that the back buffer held when the command ran (GL leaves the back
// buffer undefined after a swap: the picture is read from the finished frame, before it is shown).
// A shot asked for before anything is drawn waits for the main loop's first frame; each shot on a
// line shows the screen of its own moment, the statements after it held until it is taken; and the
// pictures are opaque, as the screen is.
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

// The screenshot files written since `before`, in the order they were taken (the counter in their
// names grows).
std::vector<std::string> newScreenshots(const std::set<std::string>& before) {
  std::vector<std::string> found;
  for (const std::string& file : screenshotFiles())
    if (!before.count(file))
      found.push_back(file);
  return found;  // the set is sorted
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

// Pixels an image viewer shows see-through (alpha below 250); all of them in a picture without
// alpha.
size_t seeThroughPixels(const enginetest::Picture& p) {
  const size_t pixels = size_t(p.width) * size_t(p.height);
  if (p.bpp != 4)
    return pixels;
  size_t n = 0;
  for (size_t i = 0; i < pixels; i++)
    n += p.data[18 + i * 4 + 3] < 250;
  return n;
}

class ScreenshotsEngineTest : public enginetest::InProcessEngineTest {
 protected:
  void TearDown() override {
    for (const std::string& file : written_)
      std::remove(file.c_str());
    InProcessEngineTest::TearDown();
  }
  // Frames until `count` new screenshot files have appeared (at most `limit` frames); the pictures,
  // in the order they were taken, or none when another number appeared.
  std::vector<enginetest::Picture> shotsAfter(const std::set<std::string>& before, size_t count, int limit) {
    std::vector<std::string> files;
    for (int i = 0; i < limit && files.size() < count; i++) {
      frames(1);
      files = newScreenshots(before);
    }
    written_.insert(written_.end(), files.begin(), files.end());
    std::vector<enginetest::Picture> pictures(files.size());
    for (size_t i = 0; i < files.size(); i++)
      EXPECT_TRUE(enginetest::readPicture(files[i], &pictures[i])) << files[i];
    return files.size() == count ? pictures : std::vector<enginetest::Picture>();
  }
  // One screenshot of what the console line `text` leaves on the screen.
  enginetest::Picture shotOf(const char* text) {
    const std::set<std::string> before = screenshotFiles();
    g_cmdSystem->executeText(text);
    const std::vector<enginetest::Picture> shots = shotsAfter(before, 1, 10);
    return shots.empty() ? enginetest::Picture() : shots[0];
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

  const std::vector<enginetest::Picture> first = shotsAfter(before, 1, 10);
  ASSERT_EQ(first.size(), 1u) << "the screenshot was taken in the first frames of the main loop";
  const enginetest::Picture& shot = first[0];

  // The same view a second later, when every frame since has shown the map.
  frames(60);
  const enginetest::Picture settled = shotOf("screenshot32\n");
  ASSERT_GT(settled.width, 0);

  EXPECT_GT(brickShare(settled), 0.3) << "the settled picture shows the map's bricks";
  EXPECT_GT(brickShare(shot), 0.3) << "the first picture shows the map's bricks";
  EXPECT_GT(sameShare(shot, settled, 48), 0.85) << "the first picture is the map as it stands";
}

// A screenshot asked for before anything is drawn, right after the map on the command line, waits
// for the first frame the main loop draws: not the window cleared before it, nor the intro video.
TEST_F(ScreenshotsEngineTest, AScreenshotRightAfterTheMapOnTheCommandLineShowsTheMapsFirstFrame) {
  ASSERT_EQ(chdir(QUILL_STAGE_DIR), 0);
  const std::set<std::string> before = screenshotFiles();
  startEngine("g_demoEffects 0 ; map demo ; screenshot32");
  if (IsSkipped() || HasFatalFailure())
    return;
  ASSERT_NE(g_spatialSystem, nullptr);
  app_->prepareFirstFrame();
  ASSERT_TRUE(g_commonSystem->playVideo("video/quillmere.ovid", "video/quillmere.ogg", true));
  EXPECT_TRUE(screenshotFiles() == before) << "the cleared window and the intro took no screenshot";
  const std::vector<enginetest::Picture> shots = shotsAfter(before, 1, 1);
  ASSERT_EQ(shots.size(), 1u) << "the main loop's first frame took it";
  frames(60);
  const enginetest::Picture settled = shotOf("screenshot32");
  EXPECT_GT(brickShare(shots[0]), 0.3) << "the first frame shows the map's bricks, not black";
  EXPECT_GT(sameShare(shots[0], settled, 48), 0.85) << "the first picture is the map as it stands";
}

// Each screenshot on a console line shows the screen of its own moment: the statements after it
// wait for the picture, as after "wait". The pictures are opaque wherever the screen is (the
// crate's blob shadow at qualities 0 and 1 clears the frame's alpha under it).
TEST_F(ScreenshotsEngineTest, EachScreenshotOnALineShowsTheScreenOfItsMoment) {
  ASSERT_EQ(chdir(QUILL_STAGE_DIR), 0);
  const std::set<std::string> before = screenshotFiles();
  startEngine(
      "g_demoEffects 0 ; map demo ; wait 2000 ; r_lightquality 2 ; screenshot32 ; r_lightquality 0 ; "
      "screenshot32");
  if (IsSkipped() || HasFatalFailure())
    return;
  // The "wait" counts 125 frames of the fixed frame clock.
  const std::vector<enginetest::Picture> line = shotsAfter(before, 2, 200);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(g_conVarSystem->getInt("r_lightquality"), 0) << "the line ran to its end";
  // The same view, settled at each quality, with the engine's clock held.
  holdClock();
  const enginetest::Picture lightmap = shotOf("screenshot32");
  const enginetest::Picture hybrid = shotOf("r_lightquality 1 ; screenshot32");
  const enginetest::Picture dynamic = shotOf("r_lightquality 2 ; screenshot32");
  ASSERT_GT(dynamic.width, 0);
  EXPECT_LT(sameShare(dynamic, lightmap, 24), 0.9) << "the qualities differ";
  EXPECT_GT(sameShare(line[0], dynamic, 24), 0.97) << "the first shot shows quality 2";
  EXPECT_GT(sameShare(line[1], lightmap, 24), 0.97) << "the second shot shows quality 0";
  for (const enginetest::Picture* p : {&line[0], &line[1], &lightmap, &hybrid, &dynamic})
    EXPECT_EQ(seeThroughPixels(*p), 0u) << "a see-through pixel where the screen shows the map";

  // The map goes after the picture is taken.
  const enginetest::Picture beforeLeaving = shotOf("screenshot32 ; disconnect");
  EXPECT_GT(brickShare(beforeLeaving), 0.3) << "the map, not the menu";
  frames(2);
  EXPECT_EQ(g_spatialSystem, nullptr) << "and then the rest of the line ran";
}

}  // namespace
