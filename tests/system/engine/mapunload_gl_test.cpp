// A map unload through the running engine over the staged sample content: the
// effects are cleared, the declarations purged, every render model and the collision models
// freed. What the map loaded goes with it ("listModels" holds nothing right after "disconnect",
// and the menu's scene brings back only its own models), what stays in use after the unload (the
// main menu, its fonts and the tube its render window shows) is looked up or parsed again, a
// material refused at the first load and mended on disk loads at the next, and a stage program
// mended on disk comes back with "reloadARBprograms". Under AddressSanitizer a pointer kept to a
// freed model or declaration fails the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/consolesystem.h"
#include "lib/interface/declsystem.h"
#include "lib/interface/gameinterface.h"
#include "lib/interface/renderinterface.h"
#include "lib/interface/rendermodelsystem.h"
#include "lib/interface/rendersystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/systeminterface.h"
#include "lib/interface/userinterfacesystem.h"
#include "render/device/openglshaderinterface.h"
#include "render/material/material.h"
#include "render/model/rendermodelmanager.h"
#include "tests/support/engineinprocess.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kGameFolder = "unloadtest_fsgame";
constexpr const char* kCommandLine = "fs_game unloadtest_fsgame";
constexpr const char* kHaze = "textures/samples/heatHaze";

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// `text` with `with` in place of the first `what`.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
  const size_t at = text.find(what);
  if (at != std::string::npos)
    text.replace(at, what.size(), with);
  return text;
}

std::set<std::string> listedModels() {
  std::set<std::string> names;
  RenderModelManager* models = static_cast<RenderModelManager*>(g_renderModelSystem);
  for (int i = 0; models && i < models->numModels(); i++)
    if (RenderModel* model = models->modelAt(i); model && !model->isDefaultModel() && model->isLoaded())
      names.insert(model->name());
  return names;
}

const MaterialStage* firstStage(const char* name) {
  Material* material = findMaterial(name, false);
  return material ? material->getStage(0) : nullptr;
}

class MapUnloadEngineTest : public enginetest::InProcessEngineTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(makeGameFolder(kGameFolder)); }
  void start() {
    startEngine(kCommandLine);
    if (IsSkipped() || HasFatalFailure())
      return;
    frames(3);
  }

  // One frame as the engine draws it with the main menu open: the game's scene, then the menu.
  enginetest::Screen menuFrame() {
    frames(1);
    EXPECT_NE(g_activeGui, nullptr) << "the main menu is open";
    return drawnFrame(false);
  }
  // The same with the console drawn over it.
  enginetest::Screen consoleFrame() { return drawnFrame(true); }
  enginetest::Screen drawnFrame(bool console) {
    const int time = int(getMilliseconds());
    g_renderSystem->clearScreen();
    if (g_gameInterface)
      g_gameInterface->draw(0);
    if (g_activeGui) {
      g_renderSystem->setRenderView(nullptr, time);
      g_activeGui->redraw(time);
    }
    if (console)
      g_consoleSystem->draw();
    const enginetest::Screen s = readScreen();
    g_renderSystem->endFrame();
    return s;
  }
  // One frame of an interface alone over a cleared screen.
  enginetest::Screen guiFrame(UserInterface* gui) {
    const int time = int(getMilliseconds());
    g_renderSystem->clearScreen();
    g_renderSystem->setRenderView(nullptr, time);
    gui->redraw(time);
    const enginetest::Screen s = readScreen();
    g_renderSystem->endFrame();
    return s;
  }
  // Pixels of the title text ("QUILLMERE", warm yellow over the black sky) and of the tube beside
  // the panel (the render window at 480, 170, 140 x 290 over the same sky).
  static int titlePixels(const enginetest::Screen& s) {
    int n = 0;
    for (float y = 44.0f; y < 96.0f; y += 1.0f)
      for (float x = 160.0f; x < 480.0f; x += 1.0f) {
        const uint8_t* p = s.at(x, y);
        n += p[0] > 120 && p[1] > 90 && p[2] < p[0] - 40;
      }
    return n;
  }
  // The mean red of the floor under the lower part of the menu's dark panel (180, 170, 280 x 290,
  // drawn with the interface's white material tinted 0.04, 0.06, 0.10 at 0.85), between its
  // buttons: the bright floor (red about 200) shows only faintly through it.
  static double floorThroughPanel(const enginetest::Screen& s) {
    double sum = 0.0;
    int n = 0;
    for (float y = 440.0f; y < 456.0f; y += 1.0f)
      for (float x = 190.0f; x < 450.0f; x += 1.0f, n++)
        sum += s.at(x, y)[0];
    return sum / n;
  }
  static int tubePixels(const enginetest::Screen& s) {
    int n = 0;
    for (float y = 175.0f; y < 300.0f; y += 1.0f)
      for (float x = 485.0f; x < 615.0f; x += 1.0f)
        n += s.sum(x, y) > 60;
    return n;
  }
};

TEST_F(MapUnloadEngineTest, TheUnloadFreesEveryModelAndTheMenuLoadsOnlyItsOwnAgain) {
  ASSERT_NO_FATAL_FAILURE(start());
  if (IsSkipped())
    return;
  // The main menu with its tube, before any map: the interface's render window holds the model.
  frames(20);
  const enginetest::Screen before = menuFrame();
  ASSERT_GT(titlePixels(before), 200) << "the menu's title";
  ASSERT_LT(floorThroughPanel(before), 90.0) << "the menu's panel darkens the floor behind it";
  ASSERT_GT(tubePixels(before), 200) << "the tube in the menu's render window";
  // An interface that stays loaded across maps (as the sample game keeps its map panel's): a
  // second copy of the menu, whose render window found the tube before the unload. (The menu that
  // "disconnect" opens is found among the loaded interfaces: it may be this one.)
  UserInterface* kept = g_uiSystem->findGui("guis/mainmenu.gui", true, true);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(kept, g_activeGui);
  kept->activate(true, int(getMilliseconds()));
  const int keptTube = tubePixels(guiFrame(kept));
  ASSERT_GT(keptTube, 200) << "the tube in the kept interface";

  run("map demo\n");
  ASSERT_NE(g_spatialSystem, nullptr);
  frames(10);
  const std::set<std::string> inMap = listedModels();
  for (const char* name : {"models/haze.mesh", "models/lamp.mesh", "_area0"})
    EXPECT_TRUE(inMap.count(name)) << name << " is loaded with the map";

  // Right after the unload nothing is listed: the map's models, the world's and the game's went
  // with it (the default model too, which the next model makes again).
  run("disconnect\n");
  ASSERT_EQ(g_spatialSystem, nullptr);
  EXPECT_TRUE(listedModels().empty()) << "left after the unload: " << *listedModels().begin();
  EXPECT_EQ(static_cast<RenderModelManager*>(g_renderModelSystem)->numModels(), 0);
  run("listModels\n");
  EXPECT_GE(consoleLines("0.00 Kbytes used in 0 models"), 1);

  // The menu's scene loads its own models again; the map's stay out.
  frames(20);
  const std::set<std::string> inMenu = listedModels();
  EXPECT_TRUE(inMenu.count("models/crate.mesh")) << "the menu's scene";
  for (const char* name : {"models/haze.mesh", "models/lamp.mesh", "_area0"})
    EXPECT_FALSE(inMenu.count(name)) << name << " stayed loaded after the map went";

  // The menu draws as before: its purged materials and fonts are parsed again, and its render
  // window finds the tube again (the model it found first was freed with the rest).
  const enginetest::Screen after = menuFrame();
  EXPECT_GT(titlePixels(after), titlePixels(before) / 2) << "the menu's title after the unload";
  EXPECT_LT(floorThroughPanel(after), 90.0) << "the menu's panel after the unload";
  // (The tube swings: how much of the window it covers changes from frame to frame.)
  EXPECT_GT(tubePixels(after), tubePixels(before) / 4) << "the tube after the unload";
  // The console's background (a purged material, looked up again with the console's font) darkens
  // the title under it.
  Console* console = Console::getInstance(false);
  ASSERT_NE(console, nullptr);
  console->setSliding(true);
  for (int i = 0; i < 200 && console->height() < 120.0f; i++)
    frames(1);
  ASSERT_TRUE(console->isOpen());
  EXPECT_LT(titlePixels(consoleFrame()), titlePixels(after) / 4) << "the console's background";
  console->setSliding(true);
  for (int i = 0; i < 200 && console->isOpen(); i++)
    frames(1);
  // The kept interface's window looks its model up again rather than drawing the freed one.
  EXPECT_GT(tubePixels(guiFrame(kept)), keptTube / 4) << "the kept interface's tube after the unload";
  if (kept != g_activeGui)
    g_uiSystem->freeGui(kept);

  // A second load finds everything again, and unloads as cleanly.
  run("map demo\n");
  ASSERT_NE(g_spatialSystem, nullptr);
  frames(10);
  EXPECT_TRUE(listedModels().count("models/haze.mesh"));
  run("disconnect\n");
  EXPECT_TRUE(listedModels().empty());
  frames(10);
}

TEST_F(MapUnloadEngineTest, AMaterialRefusedAtTheFirstLoadAndMendedLoadsAtTheNext) {
  // The heat-haze panel's material, found first in the game folder, refused there: the map's
  // panel draws the default look.
  const std::string original = readText("media/materials/postprocess.mtx");
  ASSERT_NE(original.find("material textures/samples/heatHaze"), std::string::npos);
  const std::string file = std::string(kGameFolder) + "/materials/postprocess.mtx";
  writeText(file, replaced(original, "\ttranslucent\n", "\ttranslucent\n\tfrobnicate 1 2\n"));
  ASSERT_NO_FATAL_FAILURE(start());
  if (IsSkipped())
    return;
  run("map demo\n");
  ASSERT_NE(g_spatialSystem, nullptr);
  frames(3);
  ASSERT_NE(findMaterial(kHaze, false), nullptr);
  EXPECT_EQ(findMaterial(kHaze, false)->getState(), kDeclDefaulted) << "refused at the first load";

  // Mended on disk while the map runs; the next load parses the mended text.
  writeText(file, original);
  run("disconnect\n");
  frames(3);
  run("map demo\n");
  ASSERT_NE(g_spatialSystem, nullptr);
  frames(3);
  Material* haze = findMaterial(kHaze, false);
  ASSERT_NE(haze, nullptr);
  EXPECT_EQ(haze->getState(), kDeclParsed) << "the mended material loads at the second load";
  const MaterialStage* stage = haze->getStage(0);
  ASSERT_NE(stage, nullptr);
  ASSERT_NE(stage->programs, nullptr) << "the mended stage with its programs";
  EXPECT_GE(stage->programs->fragmentProgram, 0);
}

TEST_F(MapUnloadEngineTest, AStageProgramMendedOnDiskComesBackWithReloadARBprograms) {
  // The heat-haze panel's programs, found first in the game folder, broken there: the stage keeps
  // its place with no program.
  const std::string original = readText("media/glprogs/heatHaze.vfp");
  ASSERT_NE(original.find("!!ARBfp1.0"), std::string::npos);
  const std::string file = std::string(kGameFolder) + "/glprogs/heatHaze.vfp";
  writeText(file, replaced(replaced(original, "!!ARBvp1.0", "!!ARBvp1.0\nNOSUCHOP;"), "!!ARBfp1.0",
                           "!!ARBfp1.0\nNOSUCHOP;"));
  ASSERT_NO_FATAL_FAILURE(start());
  if (IsSkipped())
    return;
  run("map demo\n");
  ASSERT_NE(g_spatialSystem, nullptr);
  frames(3);
  const MaterialStage* broken = firstStage(kHaze);
  ASSERT_NE(broken, nullptr);
  ASSERT_NE(broken->programs, nullptr);
  EXPECT_EQ(broken->programs->vertexProgram, -1) << "the broken program did not load";
  EXPECT_EQ(broken->programs->fragmentProgram, -1);

  // Mended on disk: "reloadARBprograms" loads it, and the stage asks for it again.
  writeText(file, original);
  run("reloadARBprograms\n");
  frames(2);
  const MaterialStage* mended = firstStage(kHaze);
  ASSERT_NE(mended, nullptr);
  ASSERT_NE(mended->programs, nullptr);
  auto* shaders = static_cast<OpenGLShaderInterface*>(g_renderInterface->getShaderInterface());
  ASSERT_NE(shaders, nullptr);
  for (int index : {mended->programs->vertexProgram, mended->programs->fragmentProgram}) {
    ASSERT_GE(index, 0) << "the mended program is the stage's again";
    ASSERT_NE(shaders->program(index), nullptr);
    EXPECT_GE(shaders->program(index)->glId, 0);
  }
}

}  // namespace
