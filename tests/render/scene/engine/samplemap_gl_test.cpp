// The sample map in the running engine, headless, over the staged sample content, with the frame
// driver on a made-up clock that stands still between pictures (nothing animates from one to the
// next, so two pictures differ only by what the test changed):
//  - "r_clearcolor" shows only where nothing is drawn: through a door whose portal is closed, and
//    nowhere on the lit walls;
//  - the floor patch of world texgen takes its colour from where it lies in the map's bounds, and
//    changes with the bounds;
//  - the lamps under the first room's ceiling are merged into the static batch: the picture is the
//    same with and without the batch, drawn in fewer draw calls;
//  - every map light has a shadow mask after the map load, and at "r_lightquality" 1 it darkens
//    what the light's shadow volumes darken, and nothing they leave lit: not the edge pixels of a
//    lit wall where the floor and the side walls run on behind it;
//  - the lights' scissors (each lit world surface kept to the screen rectangle of its overlap with
//    the light's box) leave the picture as it is drawn with every light over the whole screen, also
//    after the game moves a light and its walls' shadows fall into the next room;
//  - a light leaves out the triangles lying at an end of its falloff where its falloff image is
//    black (the moonlight's floor and ceiling), and draws them where the image is not black there.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/declsystem.h"
#include "lib/interface/keybindsystem.h"
#include "lib/interface/rendermodelsystem.h"
#include "lib/interface/rendersystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/systeminterface.h"
#include "lib/str.h"
#include "render/device/renderopengl.h"
#include "render/material/material.h"
#include "render/scene/rendermanager.h"
#include "tests/render/scene/engine/enginetest.h"
#include "tests/support/engineinprocess.h"

namespace {

using enginetest::findLight;
using enginetest::Screen;


class SampleMapEngineTest : public enginetest::InProcessEngineTest {
 protected:
  void SetUp() override { startHeld(); }

  // The sample map from the player start without the sample effects, a second of game time in.
  void loadSample() {
    run("g_demoEffects 0\nmap demo\n");
    ASSERT_NE(g_spatialSystem, nullptr) << "the sample map loaded";
    steps(30);
  }
  // The picture after two frames with the clock standing still.
  Screen still() {
    frames(2);
    return readScreen();
  }
  RenderManager* renderer() const { return static_cast<RenderManager*>(g_renderSystem); }
  // Mean of (r + g + b) / 3 over a box in 640 x 480 units.
  static double mean(const Screen& s, float x0, float y0, float x1, float y1) {
    double sum = 0.0;
    int n = 0;
    for (float y = y0; y < y1; y += 1.0f)
      for (float x = x0; x < x1; x += 1.0f, n++)
        sum += s.sum(x, y) / 3.0;
    return n ? sum / n : 0.0;
  }
};

TEST_F(SampleMapEngineTest, TheClearColourShowsOnlyWhereNoSurfaceIsDrawn) {
  run("com_showFPS 0\n");
  loadSample();
  // The door into the middle room with its portal closed: nothing is drawn through it.
  const int door = g_renderSystem->findPortal(Bounds(Vec3(250, 100, 4), Vec3(262, 156, 92)));
  ASSERT_GT(door, 0);
  g_renderSystem->setPortalState(door, 1);
  run("r_clearcolor \"0 0 0\"\n");
  const Screen black = still();
  run("r_clearcolor \"0 0.4 0\"\n");
  const Screen green = still();
  run("r_clearcolor \"0 0 0\"\n");
  g_renderSystem->setPortalState(door, 0);
  ASSERT_GT(black.width, 0);
  // The doorway seen from the player start, 192 units ahead: 64 wide and 96 high, its middle at
  // eye height (with 3 pixels to spare); inside it the additive lamp flare and the panel stand in
  // front of the clear colour. Outside it every pixel is a surface some light reaches and none may
  // change, but for one that was black, where nothing is drawn.
  const int x0 = black.width * 267 / 640 - 3, x1 = black.width * 373 / 640 + 3;
  const int y0 = black.height * 160 / 480 - 3, y1 = black.height * 320 / 480 + 3;
  int outside = 0, inside = 0;
  for (int y = 0; y < black.height; y++)
    for (int x = 0; x < black.width; x++) {
      const size_t i = (size_t(y) * size_t(black.width) + size_t(x)) * 3;
      const uint8_t* a = &black.rgb[i];
      const uint8_t* b = &green.rgb[i];
      if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) <= 3)
        continue;
      const bool inDoorway = x >= x0 && x < x1 && y >= y0 && y < y1;
      inside += inDoorway;
      // The heat-haze panel beside the door shows a few pixels of the doorway bent sideways.
      outside += !inDoorway && a[0] + a[1] + a[2] > 3;
    }
  EXPECT_EQ(outside, 0) << "lit surfaces outside the doorway took the clear colour";
  EXPECT_GT(inside, (x1 - x0) * (y1 - y0) / 4) << "the doorway shows the clear colour";
  // Below the panel, in the doorway: the clear colour itself.
  const uint8_t* doorway = green.at(320.0f, 308.0f);
  EXPECT_TRUE(doorway[0] <= 1 && std::abs(doorway[1] - 102) <= 1 && doorway[2] <= 1)
      << int(doorway[0]) << "," << int(doorway[1]) << "," << int(doorway[2]);
  const uint8_t* was = black.at(320.0f, 308.0f);
  EXPECT_LE(was[0] + was[1] + was[2], 1);
}

TEST_F(SampleMapEngineTest, TheWorldTexgenPatchFollowsTheMapsBounds) {
  run("com_showFPS 0\n");
  loadSample();
  const Bounds* sent = g_renderBackEnd.worldBounds();
  ASSERT_NE(sent, nullptr) << "the map load hands the map's bounds to the back end";
  const Bounds& world = g_spatialSystem->getBounds();
  EXPECT_TRUE(sent->mins.compare(world.mins, 0.0f) && sent->maxs.compare(world.maxs, 0.0f));
  EXPECT_EQ(world.mins.x, 0.0f);
  EXPECT_EQ(world.maxs.x, 768.0f);
  // The patch below the middle of the picture, seen from the player start: the point of the floor
  // 95 units ahead, at x 159 on the map's centre line (y 128). Red is s, the share of the map's
  // width up to there.
  auto patchRed = [&](const Screen& s) { return int(s.at(320.0f, 400.0f)[0]); };
  const Screen mapped = still();
  EXPECT_NEAR(patchRed(mapped), 255.0 * 159.0 / 768.0, 12.0);
  EXPECT_NEAR(int(mapped.at(320.0f, 400.0f)[1]), 128.0, 12.0) << "green: halfway across the map's depth";
  // Bounds a third as wide put the same point two thirds of the way across.
  Bounds narrow = world;
  narrow.maxs.x = 256.0f;
  g_renderBackEnd.setWorldBounds(&narrow);
  const Screen narrowed = still();
  EXPECT_NEAR(patchRed(narrowed), 255.0 * 159.0 / 256.0, 12.0);
  g_renderBackEnd.setWorldBounds(&world);
  EXPECT_EQ(patchRed(still()), patchRed(mapped));
  run("disconnect\n");
  frames(2);
  EXPECT_EQ(g_renderBackEnd.worldBounds(), nullptr) << "no map, no world texgen planes";
}

TEST_F(SampleMapEngineTest, TheStaticLampsAreBatchedIntoFewerDrawsWithTheSamePicture) {
  run("com_showFPS 0\n");
  loadSample();
  // The map load chose them: the four lamps and nothing else (the crates are lit, the panel shows
  // an interface).
  std::vector<std::string> batched;
  for (int index : renderer()->batchedEntities())
    batched.push_back(renderer()->getRenderEntity(index)->model->name());
  std::sort(batched.begin(), batched.end());
  EXPECT_EQ(batched, (std::vector<std::string>{"lamp_a", "lamp_b", "lamp_c", "lamp_d"}));
  const RenderOpenGL* device = static_cast<const RenderOpenGL*>(g_renderInterface);
  // One frame's draw calls and its picture, the clock standing still.
  auto frame = [&](Screen* picture) {
    frames(1);
    const uint64_t before = device->drawCalls();
    frames(1);
    const uint64_t draws = device->drawCalls() - before;
    *picture = readScreen();
    return draws;
  };
  Screen withBatch, alone;
  const uint64_t batchedDraws = frame(&withBatch);
  const std::vector<int> chosen(renderer()->batchedEntities().ptr(),
                                renderer()->batchedEntities().ptr() + renderer()->batchedEntities().num());
  renderer()->setBatchedEntities(nullptr, 0);
  const uint64_t aloneDraws = frame(&alone);
  renderer()->batchStaticEntities();
  EXPECT_EQ(renderer()->batchedEntities().num(), 4) << "chosen again";
  // The lamps are drawn in the depth pass and in the ambient pass: four surfaces each alone, one
  // merged.
  EXPECT_EQ(aloneDraws - batchedDraws, 6u)
      << batchedDraws << " draws with the batch, " << aloneDraws << " without";
  ASSERT_EQ(withBatch.rgb.size(), alone.rgb.size());
  int differing = 0;
  for (size_t i = 0; i < alone.rgb.size(); i++)
    differing += std::abs(int(withBatch.rgb[i]) - int(alone.rgb[i])) > 2;
  EXPECT_EQ(differing, 0) << "the batch changes the picture";
  // The lamps are in the picture, near its top: their unlit colour.
  int lampPixels = 0;
  for (int y = 0; y < withBatch.height / 4; y++)
    for (int x = 0; x < withBatch.width; x++) {
      const uint8_t* p = &withBatch.rgb[(size_t(y) * size_t(withBatch.width) + size_t(x)) * 3];
      lampPixels += p[0] == 255 && std::abs(p[1] - 237) <= 2 && std::abs(p[2] - 191) <= 2;
    }
  EXPECT_GT(lampPixels, 100) << "the lamps show";
  // An update takes an entity out of the batch: it may move from now on.
  RenderEntity moved = *renderer()->getRenderEntity(chosen[0]);
  renderer()->updateEntityDef(chosen[0], &moved);
  EXPECT_EQ(renderer()->batchedEntities().num(), 3);
  EXPECT_FALSE(renderer()->entityRecord(chosen[0])->batched);
  // The map's end empties the batch: the next entities in those slots are not in it.
  run("disconnect\n");
  frames(2);
  EXPECT_EQ(renderer()->batchedEntities().num(), 0);
}

TEST_F(SampleMapEngineTest, EveryMapLightHasAShadowMaskThatShadesAtHybridQuality) {
  run("com_showFPS 0\n");
  loadSample();
  // Built at the map load from the static world, one for each shadow-casting light, and handed
  // to that light.
  run("listModels\n");
  for (const char* light : {"light_0", "light_1"}) {
    const std::string name = std::string("_shadowMask_") + light;
    EXPECT_GT(consoleLines(name.c_str()), 0) << name << " is listed";
    RenderModel* mask = g_renderModelSystem->findModel(name.c_str());
    ASSERT_NE(mask, nullptr) << name;
    ASSERT_EQ(mask->numSurfaces(), 1);
    EXPECT_GT(mask->getSurface(0)->geometry->numIndexes, 0);
    EXPECT_EQ(String::icmp(mask->getSurface(0)->material->getName(), "_shadowMask"), 0);
    bool handed = false;
    for (int i = 0; i < renderer()->numLightSlots(); i++)
      if (const RenderManager::LightRecord* l = renderer()->lightRecord(i))
        handed = handed || l->staticShadowModel1 == mask;
    EXPECT_TRUE(handed) << name << " is its light's second static shadow model";
  }
  // Through the first door, above the panel: the middle room's ceiling by the second door, which
  // the wall above that door hides from the second light. The first room's right-hand wall, which
  // its light reaches unhindered.
  constexpr float kBeyondDoor[4] = {275, 163, 365, 182};
  constexpr float kNearWall[4] = {550, 144, 614, 240};
  run("r_lightquality 1\nr_skipDynamicShadows 1\n");
  const Screen masked = still();
  int fromMask = 0;
  for (int i = 0; i < renderer()->numLightSlots(); i++)
    if (const RenderManager::LightRecord* l = renderer()->lightRecord(i))
      fromMask += l->cachedFromMask;
  EXPECT_EQ(fromMask, 3) << "the three map lights shade from their masks";
  run("r_useEmapShadows 0\n");
  const Screen unshadowed = still();
  // The baked volume of the map tool, drawn at "r_lightquality" 2, shades the same world.
  run("r_useEmapShadows 1\nr_lightquality 2\n");
  const Screen baked = still();
  run("r_skipDynamicShadows 0\n");
  const double inMask = mean(masked, kBeyondDoor[0], kBeyondDoor[1], kBeyondDoor[2], kBeyondDoor[3]);
  const double inNone = mean(unshadowed, kBeyondDoor[0], kBeyondDoor[1], kBeyondDoor[2], kBeyondDoor[3]);
  const double inBaked = mean(baked, kBeyondDoor[0], kBeyondDoor[1], kBeyondDoor[2], kBeyondDoor[3]);
  EXPECT_LT(inMask, inNone * 0.8) << "the mask shades the ceiling behind the wall: " << inMask << " against "
                                  << inNone;
  EXPECT_NEAR(inMask, inBaked, 0.1 * inNone) << "as the baked volume does";
  const double nearMask = mean(masked, kNearWall[0], kNearWall[1], kNearWall[2], kNearWall[3]);
  EXPECT_GT(nearMask, 30.0);
  EXPECT_NEAR(nearMask, mean(unshadowed, kNearWall[0], kNearWall[1], kNearWall[2], kNearWall[3]), 1.0)
      << "what the light reaches stays lit";
}

// The first room's far wall is lit; the floor and the side walls run on behind it into the middle
// room, where the wall shadows them and the masks hold their shadowed pieces. Those pieces must not
// come forward over the wall's edge pixels: with the masks, the picture from the player start is
// nowhere darker than the one the shadow volumes draw (beyond what two identical frames differ by),
// and the edge pixel by the right-hand side wall (852, 300 at 1024 x 768) is the volumes' colour.
TEST_F(SampleMapEngineTest, AtHybridQualityTheMasksLeaveTheEdgesOfLitWallsLit) {
  run("com_showFPS 0\n");
  loadSample();
  run("r_lightquality 1\n");
  const Screen masked = still();
  const Screen again = still();
  int fromMask = 0;
  for (int i = 0; i < renderer()->numLightSlots(); i++)
    if (const RenderManager::LightRecord* l = renderer()->lightRecord(i))
      fromMask += l->cachedFromMask;
  EXPECT_GT(fromMask, 0) << "the map lights shade from their masks";
  run("r_useEmapShadows 0\n");
  const Screen volumes = still();
  run("r_useEmapShadows 1\nr_lightquality 2\n");
  ASSERT_EQ(masked.width, 1024) << "the window the engine opens";
  ASSERT_EQ(masked.height, 768);
  ASSERT_EQ(masked.rgb.size(), volumes.rgb.size());
  ASSERT_EQ(masked.rgb.size(), again.rgb.size());
  int noise = 0;
  for (size_t i = 0; i < masked.rgb.size(); i++)
    noise = std::max(noise, std::abs(int(masked.rgb[i]) - int(again.rgb[i])));
  EXPECT_LE(noise, 2) << "two frames of a still clock";
  // Darker with the masks by more than the noise, in any channel.
  int darker = 0;
  for (size_t i = 0; i + 2 < masked.rgb.size(); i += 3) {
    bool d = false;
    for (int c = 0; c < 3; c++)
      d = d || int(volumes.rgb[i + c]) - int(masked.rgb[i + c]) > noise + 2;
    darker += d;
  }
  EXPECT_EQ(darker, 0) << "pixels the masks darken and the volumes do not";
  // The read rows run bottom first.
  const size_t edge = (size_t(masked.height - 1 - 300) * size_t(masked.width) + 852) * 3;
  for (int c = 0; c < 3; c++)
    EXPECT_NEAR(masked.rgb[edge + c], volumes.rgb[edge + c], noise + 2) << "channel " << c;
  EXPECT_GT(volumes.rgb[edge] + volumes.rgb[edge + 1] + volumes.rgb[edge + 2], 150) << "the edge is lit";
}

TEST_F(SampleMapEngineTest, TheLightScissorsLeaveThePictureAsTheWholeScreenDrawsIt) {
  run("com_showFPS 0\n");
  // The sample effects on: their light lights the first room too.
  run("map demo\n");
  ASSERT_NE(g_spatialSystem, nullptr) << "the sample map loaded";
  steps(30);
  const Screen scissored = still();
  run("r_useScissor 0\n");
  const Screen whole = still();
  run("r_useScissor 1\n");
  ASSERT_GT(scissored.width, 0);
  ASSERT_EQ(scissored.rgb.size(), whole.rgb.size());
  int lit = 0;
  for (size_t i = 0; i < whole.rgb.size(); i += 3)
    lit += whole.rgb[i] + whole.rgb[i + 1] + whole.rgb[i + 2] > 60;
  EXPECT_EQ(enginetest::differingPixels(scissored, whole), 0) << "pixels that the scissors changed";
  EXPECT_GT(lit, int(whole.rgb.size() / 3 / 2)) << "most of the picture is lit";
}

// A light the game moves loses the map's baked shadow volume: its shadows are built from the world
// surfaces it reaches, and a wall's volume falls into the room behind the wall, another area than
// the wall's own. The scissors must not cut it to the wall's area (from the player start no more
// than the doorway): the picture stays as the whole screen draws it, seen from the player start and
// from the middle room, with the lights moved and after they are put back.
TEST_F(SampleMapEngineTest, AMovedLightsShadowsInOtherAreasSurviveTheScissors) {
  run("com_showFPS 0\n");
  loadSample();
  // The picture with the scissors against the whole screen's; the share of the pixels the shadows
  // change, for the cases to show they are about shadows.
  auto compare = [&]() {
    const Screen scissored = still();
    run("r_useScissor 0\n");
    const Screen whole = still();
    run("r_shadows 0\n");
    const Screen unshadowed = still();
    run("r_shadows 1\nr_useScissor 1\n");
    EXPECT_GT(whole.width, 0);
    EXPECT_EQ(enginetest::differingPixels(scissored, whole), 0) << "pixels that the scissors changed";
    return double(enginetest::differingPixels(unshadowed, whole)) /
           double(std::max(1, whole.width * whole.height));
  };
  struct Case {
    const char* what;
    Vec3 light;   // the map light's origin
    Vec3 origin;  // where the game moves it
    float radius;
  };
  auto moveEach = [&](const Case* cases, int count) {
    for (int i = 0; i < count; i++) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.what);
      const int index = findLight(c.light);
      ASSERT_GE(index, 0) << "the map light at " << c.light.x;
      const RenderLight before = *renderer()->getLightDef(index);
      RenderLight moved = before;
      moved.origin = c.origin;
      moved.radius = Vec3(c.radius, c.radius, c.radius);
      renderer()->updateLightDef(index, &moved);
      steps(1);
      EXPECT_GT(compare(), 0.05) << "the shadows show";
      renderer()->updateLightDef(index, &before);
      steps(1);
    }
  };
  const Case fromStart[] = {
      // Its box then covers most of the first room, which the wall beside the door shadows.
      {"the middle room's light, 128 towards the first room", Vec3(448, 192, 112), Vec3(320, 192, 112), 280},
      {"the middle room's light, twice the radius", Vec3(448, 192, 112), Vec3(448, 192, 112), 560},
      // From the third room into the middle one: another area than before.
      {"the far room's light, into the middle room", Vec3(640, 128, 100), Vec3(384, 128, 100), 300},
  };
  moveEach(fromStart, 3);
  {
    SCOPED_TRACE("put back: the volumes are built from the world surfaces now");
    EXPECT_GT(compare(), 0.05) << "the shadows show";
  }
  // Into the middle room: forward, about 4 units a game step, until the eye is past its middle.
  char keys[64];
  g_keyBindSystem->keysForCommand("_forward", keys);
  ASSERT_STREQ(keys, "w") << "the default binding";
  g_keyBindSystem->keyEvent('w', true);
  for (int i = 0; i < 100 && renderer()->currentView().origin.x < 384.0f; i++)
    steps(1);
  g_keyBindSystem->keyEvent('w', false);
  steps(1);
  ASSERT_GE(renderer()->currentView().origin.x, 384.0f) << "walked into the middle room";
  // The moonlight over the first room is put out here: its default box image (the built-in white
  // image) is not black past the box, so drawn over the whole screen it lights the middle room's
  // walls that reach into its box, where its rectangle and the scissors rightly keep it out.
  const int moon = findLight(Vec3(128, 128, 64));
  ASSERT_GE(moon, 0);
  RenderLight dark = *renderer()->getLightDef(moon);
  dark.shaderParms[0] = dark.shaderParms[1] = dark.shaderParms[2] = 0.0f;
  renderer()->updateLightDef(moon, &dark);
  const Case fromMiddle[] = {
      // The eye is in its box; the wall to the third room shadows what lies behind it.
      {"the middle room's light, 128 towards the third room", Vec3(448, 192, 112), Vec3(576, 192, 112), 280},
      {"the far room's light, 32 further away", Vec3(640, 128, 100), Vec3(672, 128, 100), 300},
  };
  moveEach(fromMiddle, 2);
}

// The moonlight's box is the first room: the floor and the ceiling lie at the ends of its falloff,
// where the default falloff image is black, and it adds nothing to them. Those triangles are left
// out; the picture stays as every triangle draws it ("r_useScissor" 0 draws them all), to the byte.
// Given a light material whose falloff is white at its ends, the moonlight lights the floor and the
// ceiling, and every triangle is drawn.
TEST_F(SampleMapEngineTest, ALightLeavesOutOnlyTheTrianglesItsFalloffBlackensAtItsEnds) {
  run("com_showFPS 0\n");
  loadSample();
  const int moon = findLight(Vec3(128, 128, 64));
  ASSERT_GE(moon, 0);
  // Indexes the light draws of its lit surfaces, against all of theirs.
  auto drawnShare = [&]() {
    const RenderManager::LightRecord* l = renderer()->lightRecord(moon);
    double drawn = 0.0, all = 0.0;
    if (!l->reachedValid || l->reachedRanges.num() != 2 * l->litSurfaces.num())
      return 1.0;
    for (int i = 0; i < l->litSurfaces.num(); i++) {
      const int n = l->litSurfaces[i]->geometry->numIndexes;
      const int count = l->reachedRanges[2 * i + 1];
      all += n;
      drawn += count < 0 ? n : count;
    }
    return all > 0.0 ? drawn / all : 1.0;
  };
  const Material* whiteEnds = Material::fromDecl(g_declSystem->createMaterialFromText(
      "lights/testWhiteEnds\n{\n\tlightFalloffImage\t_white\n\t{\n\t\tmap\t_white\n\t\tcolored\n\t}\n}\n"));
  ASSERT_NE(whiteEnds, nullptr);
  const RenderLight placed = *renderer()->getLightDef(moon);
  RenderLight white = placed;
  white.material = const_cast<Material*>(whiteEnds);
  struct Case {
    const char* what;
    const RenderLight* light;
    bool leavesOut;
  };
  const Case cases[] = {
      {"the default box light: black at both ends", &placed, true},
      {"a falloff white at its ends", &white, false},
  };
  Screen pictures[2];
  for (int k = 0; k < 2; k++) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what);
    renderer()->updateLightDef(moon, c.light);
    steps(1);
    const Screen leftOut = still();
    pictures[k] = leftOut;
    const double share = drawnShare();
    run("r_useScissor 0\n");
    const Screen all = still();
    run("r_useScissor 1\n");
    if (c.leavesOut) {
      EXPECT_LT(share, 0.8) << "the floor and the ceiling are left out";
    } else {
      EXPECT_EQ(share, 1.0) << "every triangle is drawn";
    }
    ASSERT_EQ(leftOut.rgb.size(), all.rgb.size());
    int changed = 0;
    for (size_t i = 0; i < all.rgb.size(); i++)
      changed += leftOut.rgb[i] != all.rgb[i];
    EXPECT_EQ(changed, 0) << "bytes that leaving triangles out changed";
  }
  renderer()->updateLightDef(moon, &placed);
  steps(1);
  // White ends light the floor and the ceiling: leaving those triangles out there would show.
  EXPECT_GT(enginetest::differingPixels(pictures[0], pictures[1]),
            pictures[0].width * pictures[0].height / 10);

  // A surface with triangles left out, its material parsed again so that its interactions filter
  // the frame: black now darkens, and every triangle must be drawn again.
  still();
  const RenderManager::LightRecord* l = renderer()->lightRecord(moon);
  int pick = -1;
  for (int i = 0; i < l->litSurfaces.num() && i < l->reachedRanges.num() / 2 && pick < 0; i++)
    if (l->reachedRanges[2 * i + 1] >= 0 && l->reachedRanges[2 * i + 1] < l->litSurfaces[i]->geometry->numIndexes)
      pick = i;
  ASSERT_GE(pick, 0) << "the light leaves triangles out";
  Material* m = const_cast<Material*>(l->litSurfaces[pick]->material);
  const char filtering[] = "{\n\tbumpmap\t_flatbump\n\tblendFunc\tfilter\n}\n{\n\tdiffusemap\t_white\n}\n";
  ASSERT_TRUE(m->parse(filtering, int(sizeof(filtering) - 1)));
  const Screen reparsed = still();
  EXPECT_EQ(l->reachedRanges[2 * pick + 1], -1) << "every triangle of the reparsed surface is drawn";
  run("r_useScissor 0\n");
  const Screen all = still();
  run("r_useScissor 1\n");
  ASSERT_EQ(reparsed.rgb.size(), all.rgb.size());
  int changed = 0;
  for (size_t i = 0; i < all.rgb.size(); i++)
    changed += reparsed.rgb[i] != all.rgb[i];
  EXPECT_EQ(changed, 0) << "bytes that leaving triangles out changed after the reparse";
}

}  // namespace
