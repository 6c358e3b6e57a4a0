// The command system and the saved configuration through the engine's own start-up, over the
// staged sample content:
//  - a game module built to the published slot table reaches list and printf by slot;
//  - "writecfg" hands the key section to the key bindings (their writeBindings): the bytes
//    of a configuration with bound keys stay as they were, and no bound key writes no section;
//  - "-guionly" (no game module, so the game's variables are never declared) reads a saved
//    configuration without calling the game's settings damage, and a save keeps them.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/gameinterface.h"
#include "lib/interface/iosystem.h"
#include "tests/support/engineinprocess.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ConfigEngineTest : public enginetest::InProcessEngineTest {
 protected:
};

// The engine's command system called the way a game module built to the published table calls it:
// the entry of table slot 6 (printf) and slot 5 (list) of the object's vtable, the destructor's
// two Itanium entries standing for the table's slot 0.
TEST_F(ConfigEngineTest, AModuleBuiltToThePublishedSlotTableReachesListAndPrintf) {
  startEngine("");
  if (IsSkipped() || HasFatalFailure())
    return;
  frames(2);
  void* const* vtable = *reinterpret_cast<void* const* const*>(g_cmdSystem);
  using PrintfSlot = void (*)(CmdSystem*, const char*, ...);
  reinterpret_cast<PrintfSlot>(vtable[6 + 1])(g_cmdSystem, "module printf through slot %d\n", 6);
  EXPECT_EQ(consoleLines("module printf through slot 6"), 1);
  using ListSlot = void (*)(CmdSystem*, const CmdArgs&);
  CmdArgs args;
  args.addWord("listCommands");
  args.addWord("writecf");
  reinterpret_cast<ListSlot>(vtable[5 + 1])(g_cmdSystem, args);
  EXPECT_EQ(consoleLines("saves the current user settings to file"), 1) << "the listing of \"writecfg\"";
}

TEST_F(ConfigEngineTest, WritecfgWritesTheKeyBindingsSectionThroughTheKeyBindings) {
  makeGameFolder("config_keys");
  startEngine("fs_game config_keys");
  if (IsSkipped() || HasFatalFailure())
    return;
  frames(2);
  run("setkey w _forward; setkey F1 \"say hello\"; writecfg keys_check.cfg\n");
  const std::string path =
      g_ioSystem->buildOSPath(g_conVarSystem->getString("fs_basepath"), nullptr, "keys_check.cfg");
  const std::string written = readFile(path);
  std::remove(path.c_str());
  // The format every saved default.cfg has: the header, "clearkeys", then one line per bound key.
  ASSERT_EQ(written.compare(0, 18, "// KEYS\nclearkeys\n"), 0) << written;
  EXPECT_NE(written.find("\nsetkey w                      \"_forward\"\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\nsetkey F1                     \"say hello\"\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("clearkeys", 10), std::string::npos) << "one \"clearkeys\"";

  // No key bound: the key bindings write nothing, and "writecfg" writes no "clearkeys" of its own.
  run("clearkeys; writecfg keys_check.cfg\n");
  const std::string empty = readFile(path);
  std::remove(path.c_str());
  EXPECT_EQ(empty.compare(0, 29, "// KEYS\n\n// SYSTEM VARIABLES\n"), 0) << empty;
}

// "-guionly" runs the interface without the game module: the game's saved settings name variables
// nobody declares. They are not reported as a cut or damaged file, and saving keeps them.
TEST_F(ConfigEngineTest, GuiOnlyKeepsTheGamesSavedSettingsQuietly) {
  makeGameFolder("config_guionly");
  std::ofstream("config_guionly/default.cfg") << "// KEYS\n"
                                                 "clearkeys\n"
                                                 "setkey w                      \"_forward\"\n"
                                                 "\n// SYSTEM VARIABLES\n"
                                                 "g_demoEffects            \"0\"\n"
                                                 "m_sensitivity            \"7\"\n";
  startEngine("-guionly guis/mainmenu.gui fs_game config_guionly");
  if (IsSkipped() || HasFatalFailure())
    return;
  frames(2);
  EXPECT_EQ(g_gameInterface, nullptr) << "no game module";
  EXPECT_EQ(g_conVarSystem->find("g_demoEffects"), nullptr);
  EXPECT_EQ(consoleLines("cut or damaged"), 0);
  EXPECT_EQ(consoleLines("not found"), 0);
  EXPECT_EQ(g_conVarSystem->getInt("m_sensitivity"), 7) << "the engine's own settings are read";

  run("writecfg\n");
  const std::string saved = readFile("config_guionly/default.cfg");
  EXPECT_NE(saved.find("g_demoEffects            \"0\"\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("m_sensitivity            \"7\"\n"), std::string::npos) << saved;
}

}  // namespace
