// The render manager on llvmpipe: a model entity in a view reads back its material's colour where it
// stands and the clear colour elsewhere; 640 x 480 drawing lands on the matching window pixels; a
// shutdown and init (as "vid_restart" does) keeps the entities drawing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "lib/interface/convarsystem.h"
#include "lib/interface/rendermodelsystem.h"
#include "lib/interface/texmanager.h"
#include "platform/gl.h"
#include "render/backend/renderbackend.h"
#include "render/device/openglshaderinterface.h"
#include "render/device/renderopengl.h"
#include "render/material/expression.h"
#include "render/material/material.h"
#include "render/model/basemodel.h"
#include "render/scene/rendermanager.h"
#include "render/texture/texmgrinfo.h"
#include "system/convarmanager.h"
#include "tests/render/scene/support/managergl.h"
#include "tests/support/capturecmdsystem.h"
#include "tests/support/memoryiosystem.h"

namespace {

using managergl::camera;
using managergl::kHeight;
using managergl::kWidth;
using managergl::near;
using managergl::Rgb;

class SceneGLTest : public managergl::ManagerGLTest {};

const Rgb kRed{255, 0, 0};
const Rgb kGreen{0, 255, 0};
const Rgb kBlue{0, 0, 255};

TEST_F(SceneGLTest, ModelEntityReadsBackItsMaterialWhereItStandsAndSurvivesARestart) {
  BaseModel box;
  box.init("box");
  box.makeDefault();
  RenderEntity entity;
  entity.model = &box;
  entity.customMaterial = material("{\n{\nred 1\ngreen 0\nblue 0\n}\n}\n");
  entity.origin = Vec3(64, 0, 0);
  for (float& p : entity.shaderParms)
    p = 1.0f;
  const int index = manager->addEntityDef(&entity);
  const RenderView view = camera();

  manager->renderScene(&view, 0xb);
  EXPECT_GT(manager->surfacesDrawn(), 0);
  EXPECT_TRUE(near(at(kWidth / 2, kHeight / 2), kRed)) << console.text;
  EXPECT_TRUE(near(at(4, 4), kBlue));
  EXPECT_TRUE(near(at(kWidth - 4, kHeight - 4), kBlue));

  // Moved to the left of the view (+y is left), it shows on the left half only.
  entity.origin = Vec3(64, 40, 0);
  manager->updateEntityDef(index, &entity);
  clearTo(0.0f, 0.0f, 1.0f);
  manager->renderScene(&view, 0xb);
  EXPECT_TRUE(near(at(kWidth / 2 - 80, kHeight / 2), kRed));
  EXPECT_TRUE(near(at(kWidth / 2 + 40, kHeight / 2), kBlue));

  // A view that the entity is suppressed in draws nothing of it.
  entity.suppressInViewId = 7;
  manager->updateEntityDef(index, &entity);
  RenderView other = view;
  other.viewId = 7;
  clearTo(0.0f, 0.0f, 1.0f);
  manager->renderScene(&other, 0xb);
  EXPECT_TRUE(near(at(kWidth / 2 - 80, kHeight / 2), kBlue));
  entity.suppressInViewId = 0;
  manager->updateEntityDef(index, &entity);

  // What "vid_restart" does to the renderer: the entity keeps its slot and draws again.
  manager->shutdown();
  g_texManager->reloadImages();
  ASSERT_TRUE(manager->init());
  clearTo(0.0f, 0.0f, 1.0f);
  manager->renderScene(&view, 0xb);
  EXPECT_TRUE(near(at(kWidth / 2 - 80, kHeight / 2), kRed));
  EXPECT_NE(manager->getRenderEntity(index), nullptr);
}

// Entities sharing one material draw as one run of the back end, each from the vertex buffer its
// draw record took when it was listed. Between frames the buffers change under the same slots: a
// model swapped for one of another layout (a fresh instance; the old geometry and buffer go back to
// be reused), an entity freed and another added in its slot, and a restart that makes every buffer
// again. Each frame shows the geometry that is there now, never what was there before.
TEST_F(SceneGLTest, EntitiesOfOneRunDrawTheirCurrentBuffersAfterTheBuffersChange) {
  models.push_back(std::make_unique<BaseModel>());
  BaseModel* box = models.back().get();
  box->init("box");
  box->makeDefault();
  // A square 8 wide and 16 high, 16 to 32 units above its origin, facing the camera: a strip of 14
  // columns, so its instance needs more vertices than a box's geometry holds (not the box's
  // recycled geometry and buffer, but new ones).
  std::string mesh = "meshVersion 2 numMeshes 1 mesh { shader s numverts 30\n";
  for (int column = 0; column <= 14; ++column) {
    const float y = -4.0f + 8.0f * float(column) / 14.0f;
    mesh += "vert ( 0 " + std::to_string(y) + " 16 ) ( -1 0 0 ) ( 0 0 )\n";
    mesh += "vert ( 0 " + std::to_string(y) + " 32 ) ( -1 0 0 ) ( 0 1 )\n";
  }
  mesh += "numtris 28\n";
  for (int column = 0; column < 14; ++column) {
    const int a = 2 * column;
    mesh += "tri " + std::to_string(a) + " " + std::to_string(a + 2) + " " + std::to_string(a + 3) + "\n";
    mesh += "tri " + std::to_string(a) + " " + std::to_string(a + 3) + " " + std::to_string(a + 1) + "\n";
  }
  mesh += "}\n";
  models.push_back(std::make_unique<BaseModel>());
  BaseModel* square = models.back().get();
  square->init("square");
  square->loadFromText(mesh.c_str());
  ASSERT_EQ(square->numSurfaces(), 1);
  ASSERT_GT(square->getSurface(0)->geometry->numVerts, box->getSurface(0)->geometry->numVerts);
  Material* red = material("twoSided\n{\n{\nred 1\ngreen 0\nblue 0\n}\n}\n");
  auto place = [&](BaseModel* model, float y, float z) {
    RenderEntity e;
    e.model = model;
    e.customMaterial = red;
    e.origin = Vec3(64, y, z);
    for (float& p : e.shaderParms)
      p = 1.0f;
    return e;
  };
  // Columns 30 units left and right of the middle, 2 pixels a unit at the boxes' distance (x 64);
  // rows 24 units above and below it.
  constexpr int kLeft = kWidth / 2 - 60;
  constexpr int kMiddle = kWidth / 2;
  constexpr int kRight = kWidth / 2 + 60;
  constexpr int kUp = kHeight / 2 - 48;
  constexpr int kCentre = kHeight / 2;
  constexpr int kDown = kHeight / 2 + 48;
  const RenderView view = camera();
  RenderEntity left = place(box, 30, 0);
  RenderEntity middle = place(box, 0, 0);
  const int leftIndex = manager->addEntityDef(&left);
  const int middleIndex = manager->addEntityDef(&middle);
  RenderEntity right = place(box, -30, 0);
  manager->addEntityDef(&right);

  struct Probe {
    int x, y;
    Rgb want;
  };
  auto frameShows = [&](const char* step, std::initializer_list<Probe> probes) {
    clearTo(0.0f, 0.0f, 1.0f);
    manager->renderScene(&view, 0xb);
    for (const Probe& p : probes) {
      const Rgb got = at(p.x, p.y);
      EXPECT_TRUE(near(got, p.want)) << step << ": pixel " << p.x << ", " << p.y << " is " << int(got.r)
                                     << " " << int(got.g) << " " << int(got.b) << console.text;
    }
  };
  frameShows(
      "three boxes",
      {{kLeft, kCentre, kRed}, {kMiddle, kCentre, kRed}, {kRight, kCentre, kRed}, {kMiddle, kUp, kBlue}});

  middle.model = square;
  manager->updateEntityDef(middleIndex, &middle);
  frameShows(
      "the middle box swapped for the square above it",
      {{kMiddle, kCentre, kBlue}, {kMiddle, kUp, kRed}, {kLeft, kCentre, kRed}, {kRight, kCentre, kRed}});

  manager->freeEntityDef(leftIndex);
  RenderEntity lower = place(box, 30, -24);
  ASSERT_EQ(manager->addEntityDef(&lower), leftIndex) << "the freed slot is taken again";
  frameShows("the left box freed and another added below it",
             {{kLeft, kCentre, kBlue}, {kLeft, kDown, kRed}, {kMiddle, kUp, kRed}, {kRight, kCentre, kRed}});

  // What "vid_restart" does: every instance and buffer is made again. Other buffers of degenerate
  // vertices take the names the old ones freed, so a copy of an old name would draw nothing.
  manager->shutdown();
  std::vector<DrawVertex> degenerate(64);
  std::vector<VertexBufferHandle*> placeholders;
  for (int i = 0; i < 32; ++i) {
    placeholders.push_back(device->createVertexBuffer());
    device->uploadVertexBuffer(placeholders.back(), degenerate.data(),
                               int(degenerate.size() * sizeof(DrawVertex)), true);
  }
  g_texManager->reloadImages();
  ASSERT_TRUE(manager->init());
  frameShows("after a restart", {{kLeft, kCentre, kBlue},
                                 {kLeft, kDown, kRed},
                                 {kMiddle, kCentre, kBlue},
                                 {kMiddle, kUp, kRed},
                                 {kRight, kCentre, kRed}});
  for (VertexBufferHandle*& buffer : placeholders)
    device->freeVertexBuffer(&buffer);
}

// "reloadARBprograms" loads the programs again and the back end looks its own up again: the
// shadow program, missing when the device started, is used once its file is there.
TEST_F(SceneGLTest, ReloadingTheProgramsRetriesOnesThatFailedBefore) {
  ASSERT_LT(g_renderBackEnd.shadowProgram(), 0) << "no \"glprogs/shadow.vp\" yet";
  io.addFile(
      "glprogs/shadow.vp",
      "!!ARBvp1.0\nPARAM mvp[4] = { state.matrix.mvp };\n"
      "DP4 result.position.x, mvp[0], vertex.position;\nDP4 result.position.y, mvp[1], vertex.position;\n"
      "DP4 result.position.z, mvp[2], vertex.position;\nDP4 result.position.w, mvp[3], vertex.position;\n"
      "END\n");
  console.run("reloadARBprograms");
  const int shadow = g_renderBackEnd.shadowProgram();
  ASSERT_GE(shadow, 0) << console.text;
  const ShaderProgramRecord* record =
      static_cast<OpenGLShaderInterface*>(device->getShaderInterface())->program(shadow);
  ASSERT_NE(record, nullptr);
  EXPECT_GE(record->glId, 0);
  EXPECT_STREQ(record->name, "shadow.vp");
  EXPECT_GE(g_renderBackEnd.unlitProgram(), 0) << "the programs that worked still do";
}

TEST_F(SceneGLTest, FlatDrawingIn640x480UnitsMapsOntoTheWindow) {
  // A quad over the middle half of the virtual screen covers the middle half of the window.
  manager->drawStretchPic(material("{\n{\nred 0\ngreen 1\nblue 0\n}\n}\n"), 160, 120, 320, 240, 0, 0, 1, 1);
  struct Probe {
    int x, y;
    Rgb want;
  };
  const Probe probes[] = {{kWidth / 2, kHeight / 2, kGreen},
                          {kWidth / 4 + 2, kHeight / 4 + 2, kGreen},
                          {kWidth * 3 / 4 - 3, kHeight * 3 / 4 - 3, kGreen},
                          {kWidth / 4 - 3, kHeight / 2, kBlue},
                          {kWidth / 2, kHeight / 4 - 3, kBlue},
                          {kWidth * 3 / 4 + 2, kHeight / 2, kBlue},
                          {kWidth / 2, kHeight * 3 / 4 + 2, kBlue}};
  for (const Probe& p : probes) {
    const Rgb c = at(p.x, p.y);
    EXPECT_TRUE(near(c, p.want)) << p.x << "," << p.y << ": " << c.r << "," << c.g << "," << c.b;
  }

  // The rectangle outline draws in the 2D colour on its border and leaves the inside alone.
  clearTo(0.0f, 0.0f, 1.0f);
  manager->setColor(1, 0, 0, 1);
  manager->drawRectOutline(0, 0, 640, 480, 8);
  EXPECT_TRUE(near(at(1, kHeight / 2), kRed));
  EXPECT_TRUE(near(at(kWidth / 2, 1), kRed));
  EXPECT_TRUE(near(at(kWidth / 2, kHeight / 2), kBlue));
  // The width is 8 pixels whatever the window (centred on x 1 in 640 x 480 units, 0.4 pixels here).
  EXPECT_TRUE(near(at(3, kHeight / 2), kRed));
  EXPECT_TRUE(near(at(kWidth - 4, kHeight / 2), kRed));
  EXPECT_TRUE(near(at(7, kHeight / 2), kBlue));

  // drawTriangles2D refuses indexes outside the vertex block.
  clearTo(0.0f, 0.0f, 1.0f);
  DrawVertex v[3] = {};
  const float xy[3][2] = {{0, 0}, {640, 0}, {0, 480}};
  for (int i = 0; i < 3; i++) {
    v[i].xyz[0] = xy[i][0];
    v[i].xyz[1] = xy[i][1];
    std::memset(v[i].color, 255, 4);
  }
  const int bad[3] = {0, 1, 3};
  Material* green = material("{\n{\nred 0\ngreen 1\nblue 0\n}\n}\n");
  manager->drawTriangles2D(v, bad, 3, 3, green, 1, 0, 0, 640, 480);
  EXPECT_TRUE(near(at(8, 8), kBlue));
  const int good[3] = {0, 2, 1};
  manager->drawTriangles2D(v, good, 3, 3, green, 1, 0, 0, 640, 480);
  EXPECT_TRUE(near(at(8, 8), kGreen));
  EXPECT_TRUE(near(at(kWidth - 8, kHeight - 8), kBlue));

  // "r_showtris" outlines 2D triangles too: white along the long edge (through the centre), the
  // inside left green.
  const Rgb white{255, 255, 255};
  EXPECT_FALSE(near(at(kWidth / 2, kHeight / 2), white));
  g_conVarSystem->setInt("r_showtris", 1);
  clearTo(0.0f, 0.0f, 1.0f);
  manager->drawTriangles2D(v, good, 3, 3, green, 1, 0, 0, 640, 480);
  g_conVarSystem->setInt("r_showtris", 0);
  int outline = 0;
  for (int d = -2; d <= 2; d++)
    outline += near(at(kWidth / 2 + d, kHeight / 2), white, 40) ? 1 : 0;
  EXPECT_GT(outline, 0) << "the edge through the centre is outlined";
  EXPECT_TRUE(near(at(kWidth / 4, kHeight / 4), kGreen));
}

}  // namespace

namespace {

TEST_F(SceneGLTest, PrintQualityScreenshotTilesWholeBandsAndRefusesBadSizes) {
  // 1000 x 300 becomes 2 x 2 tiles of 512 x 256 in a 1024 x 512 picture.
  ASSERT_TRUE(manager->printQualityScreenshot(1000, 300));
  std::string tga;
  for (const auto& [name, text] : io.files)
    if (name.find("screenshots/screen.tga") != std::string::npos)
      tga = text;
  ASSERT_GE(tga.size(), 18u) << "no screenshots/screen.tga written";
  const auto word = [&](int at) { return int(uint8_t(tga[size_t(at)])) | int(uint8_t(tga[size_t(at + 1)])) << 8; };
  EXPECT_EQ(word(12), 1024);
  EXPECT_EQ(word(14), 512);
  EXPECT_EQ(manager->renderWidth(), kWidth) << "render size not reset";

  struct Bad {
    const char* args;
  };
  for (const Bad& b : {Bad{"screenshotPrintQuality 0 300"}, Bad{"screenshotPrintQuality -5 300"},
                       Bad{"screenshotPrintQuality 100 16385"}}) {
    console.text.clear();
    CmdArgs args;
    args.tokenize(b.args);
    ASSERT_TRUE(console.commands.count("screenshotPrintQuality"));
    console.commands["screenshotPrintQuality"].function(args);
    EXPECT_NE(console.text.find("WARNING: screenshotPrintQuality"), std::string::npos) << b.args;
  }
}

}  // namespace
