// The sample map's middle room in the running engine over the staged sample content, seen from
// inside it (the map with its player start moved there, no sample effects): lit well enough to see
// its walls and floor.
#include <cstdio>
#include <fstream>
#include <string>

#include "lib/interface/spatialsystem.h"
#include "tests/render/scene/engine/enginetest.h"

namespace {

using enginetest::Picture;
using enginetest::readFile;

class MiddleRoomEngineTest : public enginetest::EngineTest {};

TEST_F(MiddleRoomEngineTest, TheMiddleRoomIsLit) {
  // Standing at the middle room's near door, looking down the room (+x) toward the far door.
  std::string text = readFile("media/maps/demo.bsp");
  const std::string start = "\"origin\" \"64 128 48\"";
  const size_t at = text.find(start);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, start.size(), "\"origin\" \"272 128 48\"");
  const std::string path = "media/maps/middleroom.bsp";
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  frames(3);
  run("g_demoEffects 0\n");
  run("map middleroom\n");
  ASSERT_NE(g_spatialSystem, nullptr);
  const Picture p = screenshot();
  std::remove(path.c_str());
  ASSERT_GT(p.width, 0);
  // Means of 0..255 over the side walls beside the view and the floor ahead (the room's own light
  // gives 50 to 80 there; with only the spot light the walls were black and the floor about 20).
  EXPECT_GT(p.mean(0.0, 0.2, 0.2, 0.6), 35.0) << "the left wall";
  EXPECT_GT(p.mean(0.8, 0.2, 1.0, 0.6), 35.0) << "the right wall";
  EXPECT_GT(p.mean(0.3, 0.7, 0.7, 0.95), 35.0) << "the floor ahead";
  run("g_demoEffects 1\n");
}

}  // namespace
