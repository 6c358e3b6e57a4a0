// The render manager without a GL context: entity and light slot lists, the interface's slot order,
// warnings for bad indexes, light derived data, the 2D colour and the render size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "lib/interface/convarsystem.h"
#include "lib/interface/rendermodelsystem.h"
#include "render/material/expression.h"
#include "render/model/basemodel.h"
#include "render/scene/rendermanager.h"
#include "system/convarmanager.h"
#include "tests/support/capturecmdsystem.h"
#include "tests/support/memoryiosystem.h"

namespace {

// Each test gets a fresh manager that has already passed init, with console variables and the
// model system created first, because the manager reads the view size and needs the model system
// during init.
class RenderManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    getConVarManager();
    // The 800 x 600 view size is what the render size cases scale the 640 x 480 virtual screen
    // onto: 640 x 480 becomes 800 x 600, and 320 x 240 becomes 400 x 300.
    g_conVarSystem->setInt("r_viewwidth", 800);
    g_conVarSystem->setInt("r_viewheight", 600);
    getRenderModelSystem();
    // An assertion failing in SetUp stops the fixture, so no test body runs against a manager
    // whose init failed.
    ASSERT_TRUE(manager.init());
  }
  void TearDown() override {
    // Teardown runs in reverse order of setup: the map and the manager go before the model system,
    // and the model system goes before the console variables it may read. Clearing expressions
    // keeps one test's material expressions out of the next.
    manager.unloadMap();
    manager.shutdown();
    destroyRenderModelSystem();
    destroyConVarManager();
    clearExpressions();
  }

  // Members are built in the order they are declared and destroyed in reverse, so the capture
  // console exists before the manager prints anything and outlives it.
  CaptureCmdSystem console;
  RenderManager manager;
};

// Itanium virtual-call pointers hold 1 + the byte offset of the slot; the destructor takes two
// entries (complete and deleting), so interface slot n >= 1 sits at entry n + 1.
template <typename F>
int vtableEntry(F f) {
  // An Itanium pointer to member function is two words: a function pointer or a virtual offset,
  // then a this-adjustment.
  static_assert(sizeof(F) == 2 * sizeof(uintptr_t));
  uintptr_t words[2];
  // Copying the bits with memcpy reads the representation without casting the member pointer
  // itself.
  std::memcpy(words, &f, sizeof(words));
  // An odd first word marks a virtual function. For example, on 64-bit, init's word 17 gives (17 -
  // 1) / 8 = 2. A non-virtual function returns -1, which never matches slot + 1, so it fails the
  // check.
  return words[0] & 1 ? int((words[0] - 1) / sizeof(void*)) : -1;
}

TEST(RenderSystemInterface, OperationsSitInTheirSlots) {
  struct Slot {
    int slot;
    int entry;
    const char* name;
  };
  using RS = RenderSystem;
  // The static_cast picks the drawText overload with this parameter list, so that F can be deduced
  // from one function type.
  const Slot slots[] = {
      {1, vtableEntry(&RS::init), "init"},
      {2, vtableEntry(&RS::shutdown), "shutdown"},
      {3, vtableEntry(&RS::reinit), "reinit"},
      {4, vtableEntry(&RS::isFullscreen), "isFullscreen"},
      {5, vtableEntry(&RS::getScreenWidth), "getScreenWidth"},
      {6, vtableEntry(&RS::getScreenHeight), "getScreenHeight"},
      {7, vtableEntry(&RS::registerFont), "registerFont"},
      {8, vtableEntry(&RS::reloadFonts), "reloadFonts"},
      {9, vtableEntry(&RS::drawText640), "drawText640"},
      {10, vtableEntry(&RS::drawString640), "drawString640"},
      {11, vtableEntry(static_cast<void (RS::*)(int, float, float, float, const char*, int)>(&RS::drawText)),
       "drawText"},
      {12, vtableEntry(&RS::setTextClipRect), "setTextClipRect"},
      {13, vtableEntry(&RS::enableTextClip), "enableTextClip"},
      {14, vtableEntry(&RS::getTextClipPlanes), "getTextClipPlanes"},
      {15, vtableEntry(&RS::setTextAlignment), "setTextAlignment"},
      {16, vtableEntry(&RS::getFontHeight), "getFontHeight"},
      {17, vtableEntry(&RS::getTextWidth), "getTextWidth"},
      {18, vtableEntry(&RS::setupView), "setupView"},
      {19, vtableEntry(&RS::endView), "endView"},
      {20, vtableEntry(&RS::onMapLoaded), "onMapLoaded"},
      {21, vtableEntry(&RS::unloadMap), "unloadMap"},
      {22, vtableEntry(&RS::endFrame), "endFrame"},
      {23, vtableEntry(&RS::setColorV), "setColorV"},
      {24, vtableEntry(&RS::setColor), "setColor"},
      {25, vtableEntry(&RS::getColor), "getColor"},
      {26, vtableEntry(&RS::drawStretchImage), "drawStretchImage"},
      {27, vtableEntry(&RS::drawStretchPic), "drawStretchPic"},
      {28, vtableEntry(&RS::drawTriangles2D), "drawTriangles2D"},
      {29, vtableEntry(&RS::drawRectOutline), "drawRectOutline"},
      {30, vtableEntry(&RS::stubBool), "stubBool"},
      {31, vtableEntry(&RS::getMapEntityDict), "getMapEntityDict"},
      {32, vtableEntry(&RS::getNumMapEntities), "getNumMapEntities"},
      {33, vtableEntry(&RS::addEntityDef), "addEntityDef"},
      {34, vtableEntry(&RS::updateEntityDef), "updateEntityDef"},
      {35, vtableEntry(&RS::freeEntityDef), "freeEntityDef"},
      {36, vtableEntry(&RS::getRenderEntity), "getRenderEntity"},
      {37, vtableEntry(&RS::getEntityVertex), "getEntityVertex"},
      {38, vtableEntry(&RS::addLightDef), "addLightDef"},
      {39, vtableEntry(&RS::updateLightDef), "updateLightDef"},
      {40, vtableEntry(&RS::freeLightDef), "freeLightDef"},
      {41, vtableEntry(&RS::getLightDef), "getLightDef"},
      {42, vtableEntry(&RS::getDefaultMaterialName), "getDefaultMaterialName"},
      {43, vtableEntry(&RS::precacheInteractions), "precacheInteractions"},
      {44, vtableEntry(&RS::projectDecal), "projectDecal"},
      {45, vtableEntry(&RS::projectDecalOnEntity), "projectDecalOnEntity"},
      {46, vtableEntry(&RS::addEntityOverlay), "addEntityOverlay"},
      {47, vtableEntry(&RS::removeEntityDecals), "removeEntityDecals"},
      {48, vtableEntry(&RS::setRenderView), "setRenderView"},
      {49, vtableEntry(&RS::stubNotify), "stubNotify"},
      {50, vtableEntry(&RS::renderScene), "renderScene"},
      {51, vtableEntry(&RS::renderModelView), "renderModelView"},
      {52, vtableEntry(&RS::getNumPortals), "getNumPortals"},
      {53, vtableEntry(&RS::findPortal), "findPortal"},
      {54, vtableEntry(&RS::setPortalState), "setPortalState"},
      {55, vtableEntry(&RS::getPortalState), "getPortalState"},
      {56, vtableEntry(&RS::getViewPVS), "getViewPVS"},
      {57, vtableEntry(&RS::getConnectedAreas), "getConnectedAreas"},
      {58, vtableEntry(&RS::areasConnected), "areasConnected"},
      {59, vtableEntry(&RS::getNumAreas), "getNumAreas"},
      {60, vtableEntry(&RS::pointToArea), "pointToArea"},
      {61, vtableEntry(&RS::areasInBounds), "areasInBounds"},
      {62, vtableEntry(&RS::guiTrace), "guiTrace"},
      {63, vtableEntry(&RS::traceEntityModel), "traceEntityModel"},
      {64, vtableEntry(&RS::stubQueryA), "stubQueryA"},
      {65, vtableEntry(&RS::stubQueryB), "stubQueryB"},
      {66, vtableEntry(&RS::clearDebugLines), "clearDebugLines"},
      {67, vtableEntry(&RS::clearDebugPolygons), "clearDebugPolygons"},
      {68, vtableEntry(&RS::debugLine), "debugLine"},
      {69, vtableEntry(&RS::debugArrow), "debugArrow"},
      {70, vtableEntry(&RS::debugBounds), "debugBounds"},
      {71, vtableEntry(&RS::debugTraceModel), "debugTraceModel"},
      {72, vtableEntry(&RS::debugAxis), "debugAxis"},
      {73, vtableEntry(&RS::debugPolygon), "debugPolygon"},
      {74, vtableEntry(&RS::debugText), "debugText"},
      {75, vtableEntry(&RS::setRenderSize), "setRenderSize"},
      {76, vtableEntry(&RS::resetRenderSize), "resetRenderSize"},
      {77, vtableEntry(&RS::getImageData), "getImageData"},
      {78, vtableEntry(&RS::captureRenderToImage), "captureRenderToImage"},
      {79, vtableEntry(&RS::takeScreenshot), "takeScreenshot"},
      {80, vtableEntry(&RS::readPixels), "readPixels"},
  };
  // Counting the rows makes a dropped or duplicated row fail, not just a misplaced one.
  EXPECT_EQ(std::size(slots), 80u);
  for (const Slot& s : slots)
    EXPECT_EQ(s.entry, s.slot + 1) << s.name;
}

TEST_F(RenderManagerTest, SlotListsTakeTheFirstFreeSlotAndFreeingLeavesAHole) {
  // Each step: 'a' adds (expect the index), 'f' frees the index.
  struct Step {
    char op;
    int index;
  };
  // Traced: adds fill 0, 1, 2; freeing 1 leaves a hole that the next add takes; freeing 0 and 2
  // leaves holes that are refilled lowest first; the final add finds no hole and appends slot 3.
  const std::vector<Step> steps = {{'a', 0}, {'a', 1}, {'a', 2}, {'f', 1}, {'a', 1}, {'f', 0},
                                   {'f', 2}, {'a', 0}, {'a', 2}, {'a', 3}};
  RenderEntity entity;
  RenderLight light;
  light.radius = Vec3(10, 10, 10);
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(1, s.op) + std::to_string(s.index));
    if (s.op == 'a') {
      // Entity and light lists are driven in step, so each add must return the same index from
      // both.
      EXPECT_EQ(manager.addEntityDef(&entity), s.index);
      EXPECT_EQ(manager.addLightDef(&light), s.index);
    } else {
      manager.freeEntityDef(s.index);
      manager.freeLightDef(s.index);
      // A freed slot reads back as null, not as the old record.
      EXPECT_EQ(manager.getRenderEntity(s.index), nullptr);
      EXPECT_EQ(manager.getLightDef(s.index), nullptr);
    }
  }
  // Four slots remain after three frees, because freeing leaves a hole and never shrinks the list.
  EXPECT_EQ(manager.numEntitySlots(), 4);
  EXPECT_EQ(manager.numLightSlots(), 4);
  // Warnings from the manager carry the "RenderManager::" prefix, so its absence shows that no
  // step in the sequence was reported as a bad index.
  EXPECT_EQ(console.text.find("RenderManager::"), std::string::npos) << console.text;
}

// After entity 0 is freed, the indexes cover a negative index, a freed hole, one past the end and
// far past it. All four must warn and change nothing.
TEST_F(RenderManagerTest, BadIndexesAreIgnoredWithAWarning) {
  RenderEntity entity;
  RenderLight light;
  ASSERT_EQ(manager.addEntityDef(&entity), 0);
  ASSERT_EQ(manager.addLightDef(&light), 0);
  manager.freeEntityDef(0);
  for (int index : {-1, 0, 1, 1000}) {
    SCOPED_TRACE(index);
    // The captured text is cleared for each index, so each search sees only that index's warnings.
    console.text.clear();
    manager.updateEntityDef(index, &entity);
    manager.freeEntityDef(index);
    EXPECT_EQ(manager.getRenderEntity(index), nullptr);
    Vec3 p, n;
    EXPECT_FALSE(manager.getEntityVertex(index, &p, &n, 0));
    EXPECT_NE(console.text.find("WARNING: RenderManager::updateEntityDef: no entity"), std::string::npos);
    EXPECT_NE(console.text.find("WARNING: RenderManager::freeEntityDef: no entity"), std::string::npos);
  }
  // Light 0 stays live here, so only -1, 1 and 99 are out of range for lights.
  for (int index : {-1, 1, 99}) {
    console.text.clear();
    manager.updateLightDef(index, &light);
    manager.freeLightDef(index);
    EXPECT_EQ(manager.getLightDef(index), nullptr);
    EXPECT_NE(console.text.find("WARNING: RenderManager::updateLightDef: no light"), std::string::npos);
  }
  // The bad-index calls must leave the one live light untouched.
  EXPECT_NE(manager.getLightDef(0), nullptr);
}

// Vertices are read from the entity's placed instance, not from the model's own local geometry.
TEST_F(RenderManagerTest, EntityVertexComesFromTheInstanceAndFailsWithoutVertices) {
  BaseModel model;
  model.init("box");
  model.makeDefault();
  RenderEntity entity;
  entity.model = &model;
  entity.origin = Vec3(100, 0, 0);
  const int index = manager.addEntityDef(&entity);
  Vec3 p, n;
  ASSERT_TRUE(manager.getEntityVertex(index, &p, &n, 0));
  // The default box is 16 units wide around its origin: the instance is placed at the entity.
  EXPECT_GE(p.x, 100.0f - 8.5f);
  // The bound of 8.5 is the box's half width of 8 with half a unit of slack.
  EXPECT_LE(p.x, 100.0f + 8.5f);
  // Out-of-range vertex numbers pick one of the surface's vertices.
  ASSERT_TRUE(manager.getEntityVertex(index, &p, &n, 1 << 20));
  // The bound of 91 is the entity's x of 100 less the half width and one unit, so even a clamped
  // vertex must still lie on the placed box.
  EXPECT_GE(p.x, 91.0f);

  RenderEntity none;
  // An entity with no model still takes a slot, but it has no instance, so the vertex lookup
  // fails.
  const int empty = manager.addEntityDef(&none);
  EXPECT_FALSE(manager.getEntityVertex(empty, &p, &n, 0));
  // An update without a model drops the instance and is no error.
  manager.updateEntityDef(index, &none);
  EXPECT_FALSE(manager.getEntityVertex(index, &p, &n, 0));
}

TEST_F(RenderManagerTest, LightDerivedDataAndDirtyOnAnyGeometricChange) {
  RenderLight light;
  light.origin = Vec3(10, 20, 30);
  light.radius = Vec3(5, 6, 7);
  light.flags = kLightShadows | kLightSpecular;
  const int index = manager.addLightDef(&light);
  RenderManager::LightRecord* record = manager.lightRecord(index);
  ASSERT_NE(record, nullptr);
  // The bounds are origin minus and plus radius: (10-5, 20-6, 30-7) = (5, 14, 23), and (10+5,
  // 20+6, 30+7) = (15, 26, 37).
  EXPECT_EQ(record->parms.bounds.mins, Vec3(5, 14, 23));
  EXPECT_EQ(record->parms.bounds.maxs, Vec3(15, 26, 37));
  // The origin lies inside all six outward planes.
  for (const Plane& p : record->parms.planes)
    EXPECT_LT(p.distance(light.origin), 0.0f);
  // A newly added light starts dirty, so its derived data is built before first use.
  EXPECT_TRUE(record->state & RenderManager::kLightDirty);

  struct Change {
    const char* what;
    void (*apply)(RenderLight&);
    bool dirty;
  };
  // Only a change to shader parameters leaves the light clean; origin, centre, radius, shape and
  // axis each mark it dirty.
  const Change changes[] = {
      {"colour only", [](RenderLight& l) { l.shaderParms[0] = 0.5f; }, false},
      {"origin", [](RenderLight& l) { l.origin.x += 1; }, true},
      {"centre", [](RenderLight& l) { l.center.y = 2; }, true},
      {"radius", [](RenderLight& l) { l.radius.z = 9; }, true},
      {"shape", [](RenderLight& l) { l.shape = 1; }, true},
      {"axis", [](RenderLight& l) { l.axis = Mat3(Vec3(0, 1, 0), Vec3(-1, 0, 0), Vec3(0, 0, 1)); }, true},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // Clearing the state before each update isolates the one change being checked.
    record->state = 0;
    // Starting from the stored parameters means the update differs from what is stored in just the
    // applied field. Earlier changes stay in place because they are already stored.
    RenderLight next = record->parms;
    c.apply(next);
    manager.updateLightDef(index, &next);
    EXPECT_EQ((record->state & RenderManager::kLightDirty) != 0, c.dirty);
  }
  // Ambient lights lose shadows and specular.
  light.flags = kLightAmbient | kLightShadows | kLightSpecular;
  const int ambient = manager.addLightDef(&light);
  // The ambient flag strips both shadows and specular, leaving exactly kLightAmbient.
  EXPECT_EQ(manager.getLightDef(ambient)->flags, kLightAmbient);
}

// Lights share static shadow models (a light added where a map light stands is handed that light's):
// moving one lets go of them, and the model manager frees them only when the last holder moves.
// Freeing a light keeps them; the map's models go with the map.
TEST_F(RenderManagerTest, SharedStaticShadowModelsGoOnlyWithTheirLastHolder) {
  // A model counts as alive while the model system can still find it by name.
  auto listed = [](const char* name) { return g_renderModelSystem->findModel(name) != nullptr; };
  // The cast relies on allocEmptyModel handing back a BaseModel. Naming the model makes it
  // findable through listed.
  auto model = [](const char* name) {
    RenderModel* m = g_renderModelSystem->allocEmptyModel();
    static_cast<BaseModel*>(m)->init(name);
    return m;
  };
  RenderLight light;
  light.origin = Vec3(10, 20, 30);
  light.radius = Vec3(50, 50, 50);
  light.flags = kLightShadows;
  light.staticShadowModel0 = model("_prelight_shared");
  light.staticShadowModel1 = model("_shadowMask_shared");
  // All three lights hold the same two static shadow models.
  const int first = manager.addLightDef(&light);
  const int second = manager.addLightDef(&light);
  const int third = manager.addLightDef(&light);
  manager.freeLightDef(third);
  EXPECT_TRUE(listed("_prelight_shared")) << "freeing a light keeps its static shadow models";

  // A move of 8 units in x is a geometric change, which makes the moved light drop its static
  // shadow models.
  RenderLight moved = light;
  moved.origin.x += 8;
  manager.updateLightDef(second, &moved);
  EXPECT_EQ(manager.lightRecord(second)->staticShadowModel0, nullptr);
  EXPECT_EQ(manager.lightRecord(second)->staticShadowModel1, nullptr);
  EXPECT_TRUE(listed("_prelight_shared")) << "the first light still holds it";
  EXPECT_TRUE(listed("_shadowMask_shared"));
  EXPECT_EQ(manager.lightRecord(first)->staticShadowModel0,
            g_renderModelSystem->findModel("_prelight_shared"));

  // The third light was freed and the second has moved, so the first is now the last holder, and
  // moving it frees both models.
  manager.updateLightDef(first, &moved);
  EXPECT_FALSE(listed("_prelight_shared")) << "freed with its last holder";
  EXPECT_FALSE(listed("_shadowMask_shared"));
  EXPECT_EQ(manager.lightRecord(first)->staticShadowModel0, nullptr);
}

// A cone light keeps the frustum of its cone: points in the cone are inside every plane, the box's
// corners beside the cone's tip are outside one, and the far end spans radius.x by radius.y.
TEST_F(RenderManagerTest, ConeLightPlanesAreItsFrustumNotItsBox) {
  RenderLight light;
  light.shape = 4;
  light.origin = Vec3(0, 0, 100);
  light.radius = Vec3(20, 10, 80);  // down -z: 80 long, 40 x 20 at the far end
  const int index = manager.addLightDef(&light);
  const RenderLight* l = manager.getLightDef(index);
  ASSERT_NE(l, nullptr);
  // The cone points down -z from the origin, so z runs from 100 - 80 = 20 up to 100, and x and y
  // reach the far-end radius of plus or minus 20 and plus or minus 10.
  EXPECT_EQ(l->bounds.mins, Vec3(-20, -10, 20));
  EXPECT_EQ(l->bounds.maxs, Vec3(20, 10, 100));
  // The tolerance of 0.01 counts points lying on a plane as inside.
  auto inside = [&](const Vec3& p) {
    for (const Plane& plane : l->planes)
      if (plane.distance(p) > 0.01f)
        return false;
    return true;
  };
  struct Case {
    Vec3 point;
    bool in;
  };
  // Worked case: at z 60 the point is 40 of the cone's 80 units down, where the half width in x is
  // 20 x 40 / 80 = 10. So x 9 is inside and x 15 is outside. At z 99.5 the point is only 0.5 from
  // the tip, short of the near plane 1 unit away.
  const Case cases[] = {
      {Vec3(0, 0, 60), true},        // on the axis, half way
      {Vec3(19, 9, 21), true},       // near the far corner
      {Vec3(9, 0, 60), true},        // half way, within half the far width
      {Vec3(19, 9, 98), false},      // a corner of the box beside the tip
      {Vec3(15, 0, 60), false},      // half way, beyond half the far width
      {Vec3(0, 0, 10), false},       // past the far end
      {Vec3(0, 0, 99.5f), false},    // before the near plane at 1
  };
  for (const Case& c : cases)
    EXPECT_EQ(inside(c.point), c.in) << c.point.x << " " << c.point.y << " " << c.point.z;
  // A mirrored axis (x and y swapped) still bounds the cone from outside.
  light.radius = Vec3(10, 20, 80);
  light.axis = Mat3(Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1));
  manager.updateLightDef(index, &light);
  for (const Case& c : cases)
    EXPECT_EQ(inside(c.point), c.in) << "mirrored " << c.point.x << " " << c.point.y << " " << c.point.z;
}

TEST_F(RenderManagerTest, DefaultLightMaterialNames) {
  struct Case {
    int kind, shape;
    const char* name;
  };
  // Kind 2 names the fog material for any shape, including 7. Shape 0, and kind 3, have no default
  // and must return null.
  const Case cases[] = {{1, 1, "lights/defaultPointLight"},     {1, 2, "lights/defaultBoxLight"},
                        {1, 3, "lights/defaultCylinderLight"},  {1, 4, "lights/defaultProjectedLight"},
                        {2, 1, "fogs/basicFog"},                {2, 7, "fogs/basicFog"},
                        {1, 0, nullptr},                        {3, 1, nullptr}};
  for (const Case& c : cases) {
    const char* got = manager.getDefaultMaterialName(c.kind, c.shape);
    if (c.name)
      EXPECT_STREQ(got, c.name) << c.kind << "," << c.shape;
    else
      EXPECT_EQ(got, nullptr) << c.kind << "," << c.shape;
  }
}

TEST_F(RenderManagerTest, ColourIsClampedAndRenderSizeScalesFromTheVirtualScreen) {
  // Each component is clamped to the range 0 to 1, so 2 becomes 1 and -1 becomes 0.
  manager.setColor(2.0f, -1.0f, 0.5f, 1.0f);
  float c[4];
  manager.getColor(c);
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_EQ(c[1], 0.0f);
  EXPECT_EQ(c[2], 0.5f);
  EXPECT_EQ(c[3], 1.0f);
  // A NaN component is stored as 0, not passed through.
  manager.setColor(std::nanf(""), 0.25f, 0.25f, 0.25f);
  manager.getColor(c);
  EXPECT_EQ(c[0], 0.0f);

  struct Case {
    int w, h;
    bool pow2, pixels;
    int wantW, wantH;
  };
  // Virtual sizes scale by 800/640: 320 x 240 becomes 400 x 300. With pow2, 400 x 300 rounds down
  // to 256 x 256. Pixel sizes skip the scaling: 600 x 480 rounds down to 512 x 256. 0 x 0 is
  // raised to 1 x 1.
  const Case cases[] = {{320, 240, false, false, 400, 300}, {320, 240, true, false, 256, 256},
                        {600, 480, true, true, 512, 256},   {1, 1, true, true, 1, 1},
                        {0, 0, true, true, 1, 1},           {640, 480, false, false, 800, 600}};
  for (const Case& k : cases) {
    manager.setRenderSize(k.w, k.h, k.pow2, k.pixels);
    EXPECT_EQ(manager.renderWidth(), k.wantW) << k.w << "x" << k.h;
    EXPECT_EQ(manager.renderHeight(), k.wantH) << k.w << "x" << k.h;
  }
  // A window size of 0 counts as 1.
  g_conVarSystem->setInt("r_viewwidth", 0);
  manager.resetRenderSize();
  EXPECT_EQ(manager.renderWidth(), 1);
  EXPECT_EQ(manager.renderHeight(), 600);
}

TEST_F(RenderManagerTest, LaterSubsystemOperationsWarnOnceAndFail) {
  // init already tried the default font and warned; registering another font with no files fails
  // with -1.
  EXPECT_EQ(manager.registerFont("fonts"), -1) << "no font files in this fixture";
  EXPECT_NE(console.text.find("WARNING: failed to load default internal font"), std::string::npos)
      << "init reports the missing default font";
  // A model view without a model (or without a device) draws nothing and says nothing.
  RenderView view;
  // A null model makes renderModelView return without drawing and without a warning.
  manager.renderModelView(&view, 0, nullptr, nullptr, 0);
  EXPECT_FALSE(manager.takeScreenshot("x.tga")) << "no device to read from";
  EXPECT_EQ(console.text.find("renderModelView"), std::string::npos) << console.text;
  // getImageData with a negative size or no buffer copies nothing.
  char buffer[4] = {'x', 'x', 'x', 'x'};
  int w = -5, h = -5, bpp = -5;
  // A negative size and a null buffer are each refused before anything is copied.
  EXPECT_FALSE(manager.getImageData("_white", buffer, -1, &w, &h, &bpp));
  EXPECT_FALSE(manager.getImageData("_white", nullptr, 4, &w, &h, &bpp));
  EXPECT_EQ(buffer[0], 'x');
}

TEST_F(RenderManagerTest, ImageDataCopiesWhatFitsAndAnswersWhetherAllDid) {
  MemoryIOSystem io;
  // A 2 x 2 uncompressed 24-bit TGA (pixels blue, green, red).
  std::string tga(18, '\0');
  // Header offsets follow the TGA layout: image type at 2, width at 12, height at 14 and bits per
  // pixel at 16. All other header bytes stay zero.
  tga[2] = 2;
  tga[12] = 2;
  tga[14] = 2;
  tga[16] = 24;
  tga += std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0", 12);
  io.addFile("textures/tiny.tga", tga);
  int w = 0, h = 0, bpp = 0;
  std::vector<uint8_t> buffer(64, 0xee);
  // The name is given without its extension, and the lookup still finds the .tga file.
  ASSERT_TRUE(manager.getImageData("textures/tiny", buffer.data(), 64, &w, &h, &bpp));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  // The byte count comes from the reported width, height and bits per pixel, so it holds whatever
  // depth the loader reports.
  const int size = w * h * bpp / 8;
  ASSERT_GT(size, 0);
  EXPECT_NE(buffer[0], 0xee);
  // The first byte past the image keeps its marker, so the copy stops at the image size even
  // though the buffer holds 64 bytes.
  EXPECT_EQ(buffer[size], 0xee) << "wrote past the image's data";

  // One byte short: all but the last byte, and false.
  std::vector<uint8_t> full(buffer.begin(), buffer.begin() + size);
  std::vector<uint8_t> shortBuffer(size_t(size), 0xee);
  // A buffer one byte short gets every byte that fits and a false result.
  EXPECT_FALSE(manager.getImageData("textures/tiny.tga", shortBuffer.data(), size - 1, &w, &h, &bpp));
  EXPECT_TRUE(std::equal(full.begin(), full.end() - 1, shortBuffer.begin()));
  EXPECT_EQ(shortBuffer[size_t(size - 1)], 0xee);

  // A missing image returns false.
  EXPECT_FALSE(manager.getImageData("textures/missing", buffer.data(), 64, &w, &h, &bpp));
}

// Shutdown drops each entity's instance model but keeps the slots. Init rebuilds the instances,
// counts one update for each entity and marks each light dirty again.
TEST_F(RenderManagerTest, ShutdownAndInitKeepEntitiesAndLights) {
  BaseModel model;
  model.init("box");
  model.makeDefault();
  RenderEntity entity;
  entity.model = &model;
  RenderLight light;
  const int e = manager.addEntityDef(&entity);
  const int l = manager.addLightDef(&light);
  manager.shutdown();
  // Right after shutdown the record exists but has no instance model.
  EXPECT_EQ(manager.entityRecord(e)->instanceModel, nullptr);
  ASSERT_TRUE(manager.init());
  ASSERT_NE(manager.entityRecord(e), nullptr);
  EXPECT_NE(manager.entityRecord(e)->instanceModel, nullptr);
  // The rebuild done by init counts as exactly one update of the entity.
  EXPECT_EQ(manager.entityRecord(e)->dirtyCount, 1);
  EXPECT_NE(manager.getLightDef(l), nullptr);
  EXPECT_TRUE(manager.lightRecord(l)->state & RenderManager::kLightDirty);
}

}  // namespace

namespace {

// The getter first makes the model manager, then publishes one manager in g_renderSystem and
// registers the screenshot command. Calling it again hands back the same manager.
TEST(RenderSystemLifeCycle, GetterPublishesOneManagerAndDestroyIsSafeTwice) {
  CaptureCmdSystem console;
  getConVarManager();
  RenderManager* first = getRenderSystem();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(g_renderSystem, first);
  EXPECT_NE(g_renderModelSystem, nullptr) << "the model manager comes first";
  EXPECT_EQ(getRenderSystem(), first);
  EXPECT_TRUE(console.commands.count("screenshotPrintQuality"));
  // A second shutdown on a manager that is already shut down must be harmless.
  first->shutdown();
  first->shutdown();
  // destroyRenderSystem clears both published globals, and a second call finds nothing left to
  // destroy.
  destroyRenderSystem();
  EXPECT_EQ(g_renderSystem, nullptr);
  EXPECT_EQ(g_renderModelSystem, nullptr);
  destroyRenderSystem();
  EXPECT_EQ(g_renderSystem, nullptr);
  // This cleanup repeats the fixture's teardown steps, because this test builds its own globals
  // instead of using the fixture.
  destroyConVarManager();
  clearExpressions();
}

}  // namespace
