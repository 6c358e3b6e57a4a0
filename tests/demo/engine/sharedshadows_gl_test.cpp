// A light the game adds where a map light stands shares that light's baked shadow volume and shadow
// mask, in the running engine, headless, over the staged sample content. Either of the two may then
// move: the one that moves lets go of the shared models, the other keeps them and still casts its
// shadows from them, and the moved one casts its shadows from the world's surfaces. The models are
// freed only when the last light holding them moves, and the next map load frees what is left once.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/rendermodelsystem.h"
#include "lib/interface/spatialsystem.h"
#include "render/scene/rendermanager.h"
#include "tests/render/scene/engine/enginetest.h"
#include "tests/support/engineinprocess.h"

namespace {

using enginetest::findLight;
using enginetest::Screen;

// The middle room's light: seen from the player start through the first door, where the wall
// above the second door shadows the middle room's ceiling.
const Vec3 kMapLight(448, 192, 112);
constexpr const char* kPrelight = "_prelight_light_2";
constexpr const char* kMask = "_shadowMask_light_2";

class SharedShadowsEngineTest : public enginetest::InProcessEngineTest {
 protected:
  void SetUp() override { startHeld(); }
  void TearDown() override {
    if (g_cmdSystem)
      run("r_singlelight -1\nr_shadows 1\nr_lightquality 2\n");
    InProcessEngineTest::TearDown();
  }

  RenderManager* renderer() const { return static_cast<RenderManager*>(g_renderSystem); }
  void loadSample() {
    run("com_showFPS 0\ng_demoEffects 0\nmap demo\n");
    ASSERT_NE(g_spatialSystem, nullptr) << "the sample map loaded";
    steps(30);
  }
  Screen still() {
    frames(2);
    return readScreen();
  }
  // The share of the pixels that the light's shadows change, the light drawn alone.
  double shadowShare(int light) {
    const std::string alone = "r_singlelight " + std::to_string(light) + "\n";
    run(alone.c_str());
    const Screen shadowed = still();
    run("r_shadows 0\n");
    const Screen unshadowed = still();
    run("r_shadows 1\nr_singlelight -1\n");
    const int n = enginetest::differingPixels(shadowed, unshadowed);
    return double(n) / double(std::max(1, shadowed.width * shadowed.height));
  }
  // Adds a light as the game would, with the map light's parameters and no models of its own: the
  // renderer finds the map light's models by its origin.
  int addTwin(int mapLight) {
    RenderLight twin = *renderer()->getLightDef(mapLight);
    twin.staticShadowModel0 = twin.staticShadowModel1 = nullptr;
    return renderer()->addLightDef(&twin);
  }
  void move(int light, const Vec3& by) {
    RenderLight moved = *renderer()->getLightDef(light);
    moved.origin += by;
    renderer()->updateLightDef(light, &moved);
  }
};

TEST_F(SharedShadowsEngineTest, EitherOfTwoLightsSharingAMapLightsShadowsMayMove) {
  struct Case {
    const char* what;
    bool moveTheMapLight;
  };
  const Case cases[] = {{"the added light moves", false}, {"the map light moves", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loadSample();
    if (HasFatalFailure())
      return;
    const int mapLight = findLight(kMapLight);
    ASSERT_GE(mapLight, 0) << "the map light stands where the map puts it";
    const int twin = addTwin(mapLight);
    run("r_lightquality 1\n");
    steps(2);
    RenderModel* prelight = g_renderModelSystem->findModel(kPrelight);
    RenderModel* mask = g_renderModelSystem->findModel(kMask);
    ASSERT_NE(prelight, nullptr);
    ASSERT_NE(mask, nullptr);
    for (int light : {mapLight, twin}) {
      EXPECT_EQ(renderer()->lightRecord(light)->staticShadowModel0, prelight) << "light " << light;
      EXPECT_EQ(renderer()->lightRecord(light)->staticShadowModel1, mask) << "light " << light;
    }

    const int mover = c.moveTheMapLight ? mapLight : twin;
    const int keeper = c.moveTheMapLight ? twin : mapLight;
    move(mover, Vec3(-32, 0, 0));
    // The keeper's shadows are drawn from the shared models at both qualities.
    steps(2);
    run("r_lightquality 2\n");
    steps(2);
    EXPECT_EQ(g_renderModelSystem->findModel(kPrelight), prelight) << "still held by the other light";
    EXPECT_EQ(g_renderModelSystem->findModel(kMask), mask);
    EXPECT_EQ(renderer()->lightRecord(keeper)->staticShadowModel0, prelight);
    EXPECT_EQ(renderer()->lightRecord(keeper)->staticShadowModel1, mask);
    EXPECT_TRUE(renderer()->lightRecord(keeper)->cachedFromPrelight);
    EXPECT_EQ(renderer()->lightRecord(mover)->staticShadowModel0, nullptr);
    EXPECT_EQ(renderer()->lightRecord(mover)->staticShadowModel1, nullptr);
    EXPECT_FALSE(renderer()->lightRecord(mover)->cachedFromPrelight) << "built from the world's surfaces";
    for (int light : {keeper, mover})
      EXPECT_GT(shadowShare(light), 0.05) << "light " << light << " still shadows";
    run("r_lightquality 1\n");
    EXPECT_GT(shadowShare(keeper), 0.05) << "the keeper shadows from the shared mask";
    EXPECT_TRUE(renderer()->lightRecord(keeper)->cachedFromMask);
    run("r_lightquality 2\n");

    // The last light holding them moves too: the models go, and nothing holds them any more.
    move(keeper, Vec3(0, 0, -16));
    steps(2);
    EXPECT_EQ(g_renderModelSystem->findModel(kPrelight), nullptr) << "freed with its last holder";
    EXPECT_EQ(g_renderModelSystem->findModel(kMask), nullptr);
    for (int light : {keeper, mover})
      EXPECT_GT(shadowShare(light), 0.05) << "light " << light << " shadows from the world's surfaces";
  }
  // Shared models still held by two lights go with the map, once.
  loadSample();
  if (HasFatalFailure())
    return;
  addTwin(findLight(kMapLight));
  steps(2);
  run("disconnect\n");
  steps(2);
  EXPECT_EQ(g_renderModelSystem->findModel(kPrelight), nullptr);
}

}  // namespace
