// Map loading against the recording game module: the order of the game's calls, which map file
// kind wins, refusals and world failures, the loading screen's texts under an injected clock, and
// the event pump's handling of network packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/keybindsystem.h"
#include "lib/interface/memsystem.h"
#include "lib/interface/networksystem.h"
#include "network/bitmsg.h"
#include "lib/interface/soundsystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/systeminterface.h"
#include "lib/interface/userinterfacesystem.h"
#include "lib/interface/videoplayer.h"
#include "platform/dialog.h"
#include "platform/module.h"
#include "system/commonmanager.h"
#include "system/testgame/testgame.h"
#include "tests/support/nullkeybinds.h"

namespace fs = std::filesystem;

namespace {

// What the worlds and the loading screen did, in order.
std::vector<std::string> s_log;

// The injected clock's current time in milliseconds. fakeNow reads it and fakeSleep advances it,
// so every wait in the common manager ends after a known number of sleeps and no real time passes.
// SetUp starts it at 5000.
uint32_t s_now = 0;
uint32_t fakeNow() {
  return s_now;
}
// Counts fakeSleep calls. The loading screen test expects 64 for each wait of 1,000 ms, and the
// video test expects one per drawn frame.
int s_sleeps = 0;
// Advances the fake clock by exactly the asked amount, so a loop that sleeps and then checks the
// time sees time move by that step and no more.
void fakeSleep(int milliseconds) {
  ++s_sleeps;
  s_now += uint32_t(milliseconds);
}

// What every FakeWorld::load returns; false makes a world fail after it has been created, so the
// loader must delete it. s_worldsAlive counts worlds constructed minus worlds destroyed, and
// TearDown expects zero after unloadMap.
bool s_worldLoads = true;
int s_worldsAlive = 0;

// A spatial system that logs its creation, load and deletion into s_log with its kind, so the
// tests see which factory ran and that each world made is deleted again.
class FakeWorld : public SpatialSystem {
 public:
  explicit FakeWorld(const char* kind) : kind_(kind) {
    ++s_worldsAlive;
    s_log.push_back(std::string("create ") + kind);
  }
  ~FakeWorld() override {
    --s_worldsAlive;
    s_log.push_back("delete " + kind_);
  }
  // Logs the path it was handed; the tests expect "maps/base.bsp", the map's path under media, not
  // the name the caller asked for.
  bool load(const char* path) override {
    s_log.push_back(std::string("load ") + path);
    return s_worldLoads;
  }
  int pointToArea(const float*) override { return 0; }
  std::string kind_;
};
// makeBsp and makeKdt replace the global factories in SetUp; "create bsp" or "create kdt" in the
// log tells which map kind the loader chose.
SpatialSystem* makeBsp() {
  return new FakeWorld("bsp");
}
SpatialSystem* makeKdt() {
  return new FakeWorld("kdt");
}

// Logs every named event except "updateLoading", so the log does not depend on how many progress
// updates a load sends. Floats are truncated to int in the log, which is why the loading flag
// reads "map_loading=1". Redraws are only counted.
class FakeGui : public UserInterface {
 public:
  void namedEvent(const char* name) override {
    if (std::strcmp(name, "updateLoading") != 0)
      s_log.push_back(std::string("event ") + name);
  }
  void redraw(int) override { ++redraws; }
  void setStateString(const char* name, const char* text) override {
    s_log.push_back(std::string(name) + "=" + text);
  }
  void setStateFloat(const char* name, float value) override {
    s_log.push_back(std::string(name) + "=" + std::to_string(int(value)));
  }
  void activate(bool active, int) override { s_log.push_back(active ? "activate" : "deactivate"); }
  const char* handleEvent(const UIInputEvent*, int, bool*) override { return ""; }
  int redraws = 0;
};

// findGui hands out the one gui only when the asked name equals `known`, so a test decides whether
// the map's own loading screen or the common one is found. Every lookup is logged, found or not.
class FakeUi : public UserInterfaceSystem {
 public:
  UserInterface* findGui(const char* name, bool, bool) override {
    s_log.push_back(std::string("find ") + name);
    return known == name ? &gui : nullptr;
  }
  // Logs whether the gui being freed is the one this fake handed out.
  void freeGui(UserInterface* freed) override { s_log.push_back(freed == &gui ? "free gui" : "free other"); }
  void frame(int) override {}
  FakeGui gui;
  std::string known;
};

// Logs only the calls whose order the tests check: mute and unmute, stopping and fading emitters,
// and local sounds with their channel and flags. Every other call does nothing and returns zero,
// false or null.
class FakeSound : public SoundSystem {
 public:
  void update() override {}
  void setMuted(bool muted) override { s_log.push_back(muted ? "mute" : "unmute"); }
  void stopAllSounds() override { s_log.push_back("stop sounds"); }
  void stopAllEmitters() override { s_log.push_back("stop emitters"); }
  void fadeOutAllEmitters() override { s_log.push_back("fade emitters"); }
  int playLocalSound(const char* name, int channel, int flags) override {
    s_log.push_back("play " + std::string(name) + " " + std::to_string(channel) + " " +
                    std::to_string(flags));
    return 0;
  }
  void setBackground(bool) override {}
  void setSoundWindow(void*) override {}
  SoundEmitter* allocSoundEmitter() override { return nullptr; }
  void fadeSoundClass(int, float, float) override {}
  float currentFadeLevel(int) override { return 0.0f; }
  int playLocalShader(SoundShader*, int, int) override { return 0; }
  void stopLocalSound(int channel) override { s_log.push_back("stop local " + std::to_string(channel)); }
  bool fadeLocalSound(float, float, int) override { return false; }
  int localSoundPosition(int) override { return 0; }
  SoundStream* openAnalysisStream(const char*, SoundVisState*) override { return nullptr; }
  bool analyzeStream(SoundStream*, SoundVisState*, int64_t) override { return false; }
  void closeStream(SoundStream*) override {}
  int streamBytesPerSecond(SoundStream*) override { return 0; }
  int streamBytesPerFrame(SoundStream*) override { return 0; }
  void setListener(const Vec3&, const Mat3&, const Vec3&, bool) override {}
};

// Passed to init so the common manager starts only these parts; UI, sound, video, keys and network
// are fakes that the tests install themselves.
constexpr uint32_t kMask = 0x1 | 0x2 | 0x10;  // console variables, commands, files

class MapLoadTest : public ::testing::Test {
 protected:
  // Each test gets its own directory under QUILL_TEST_TMP (or /tmp), named after the test and
  // wiped first, with media/maps ready for addMap. It becomes the working directory, so relative
  // map paths resolve there.
  void SetUp() override {
    const char* base = std::getenv("QUILL_TEST_TMP");
    root_ = fs::path(base ? base : "/tmp") / "mapload" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::create_directories(root_ / "media" / "maps");
    oldCwd_ = fs::current_path();
    fs::current_path(root_);

    // The recording game module is loaded by name. Its control block, game_, records the game's
    // calls and the arguments it was given, and reset clears what an earlier test left behind.
    module_ = platformModuleLoad(QUILL_TEST_GAME_MODULE);
    ASSERT_NE(module_, nullptr);
    auto control =
        reinterpret_cast<TestGameControlFunction>(platformModuleSymbol(module_, kTestGameControlName));
    auto getApi = reinterpret_cast<GetGameAPIFunction>(platformModuleSymbol(module_, kGetGameAPIName));
    ASSERT_TRUE(control && getApi);
    game_ = control();
    game_->reset();

    createMemManager();
    common_ = getCommonManager();
    ASSERT_TRUE(common_->init(nullptr, nullptr, kMask));
    // The clock is installed before anything loads, so every wait and frame goes through fakeNow
    // and fakeSleep.
    FrameClock clock;
    clock.now = fakeNow;
    clock.sleep = fakeSleep;
    common_->setClock(clock);
    // Printed text goes into output_ through capture, so a test can compare a warning word for
    // word.
    g_cmdSystem->setOutput(capture, this);

    GameImports imports = {};
    imports.version = kGameApiVersion;
    GameExports* exports = getApi(&imports);
    ASSERT_TRUE(exports && exports->game);
    g_gameInterface = exports->game;
    // The call record is a C string; emptying its first byte after getApi lets calls() start from
    // nothing in each test.
    game_->calls[0] = '\0';

    // The factories are globals that outlive this fixture; the saved ones are put back in
    // TearDown.
    savedBsp_ = g_bspSpatialFactory;
    savedKdt_ = g_kdSpatialFactory;
    g_bspSpatialFactory = makeBsp;
    g_kdSpatialFactory = makeKdt;
    s_log.clear();
    // A known start, so a test can measure elapsed fake time as s_now - 5000.
    s_now = 5000;
    s_sleeps = 0;
    s_worldLoads = true;
    s_worldsAlive = 0;
  }

  // unloadMap runs first, so any world still loaded is deleted before the count is checked. Then
  // the globals are cleared and restored, and the managers, the module and the working directory
  // are released in reverse order of SetUp.
  void TearDown() override {
    g_uiSystem = nullptr;
    g_soundSystem = nullptr;
    if (common_)
      common_->unloadMap();
    EXPECT_EQ(s_worldsAlive, 0) << "every world made is deleted";
    g_gameInterface = nullptr;
    g_uiSystem = nullptr;
    g_activeGui = nullptr;
    g_soundSystem = nullptr;
    g_bspSpatialFactory = savedBsp_;
    g_kdSpatialFactory = savedKdt_;
    destroyCommonManager();
    destroyMemManager();
    if (module_)
      platformModuleFree(module_);
    fs::current_path(oldCwd_);
    fs::remove_all(root_);
  }

  // Appends each printed text to output_; `user` is the fixture that SetUp passed to setOutput.
  static void capture(void* user, const char* text) { static_cast<MapLoadTest*>(user)->output_ += text; }

  // Writes a placeholder map under media/maps. The fake worlds only log the path, so the file's
  // presence and extension matter, not its text.
  void addMap(const std::string& name) { std::ofstream(root_ / "media" / "maps" / name) << "map\n"; }

  // The game's calls with runs of one name counted: "setPersistentDict*32;loadMap;...".
  std::string calls() const {
    // The record is a series of names, each ending in ';'. For example "a;a;b;" gives "a*2;b;":
    // the second "a" raises run to 2, "b" flushes "a*2;" and starts a new run of 1, and the last
    // flush adds "b;".
    std::string out;
    std::string text = game_->calls;
    std::string previous;
    int run = 0;
    // Writes the pending name once, with "*n" only when it repeated. A run of 0 means nothing is
    // pending, so an empty record gives "".
    auto flush = [&]() {
      if (run)
        out += previous + (run > 1 ? "*" + std::to_string(run) : "") + ";";
    };
    size_t start = 0;
    // Only names closed by a ';' are counted; any text after the last ';' is ignored.
    for (size_t end; (end = text.find(';', start)) != std::string::npos; start = end + 1) {
      std::string name = text.substr(start, end - start);
      if (name == previous) {
        ++run;
        continue;
      }
      flush();
      previous = name;
      run = 1;
    }
    flush();
    return out;
  }

  fs::path root_;
  fs::path oldCwd_;
  void* module_ = nullptr;
  TestGameControl* game_ = nullptr;
  CommonManager* common_ = nullptr;
  SpatialSystemFactory savedBsp_ = nullptr;
  SpatialSystemFactory savedKdt_ = nullptr;
  std::string output_;
  FakeUi ui_;
  FakeSound sound_;
};

// Asking for "base" finds base.bsp. The game gets 32 persistent dictionaries, then the map with
// its arguments padded by a zero, then ten frames of 16 ms whose command steps are all zero.
TEST_F(MapLoadTest, ALoadHandsTheGameItsDictionariesTheMapAndTenZeroedSteps) {
  addMap("base.bsp");
  ASSERT_TRUE(common_->loadMap("base", 1, 2));
  EXPECT_EQ(calls(), "setPersistentDict*32;loadMap;runFrame*10;") << "no map was loaded: no mapUnloaded";
  EXPECT_STREQ(game_->lastMapName, "base.bsp");
  EXPECT_EQ(game_->lastMapArgs[0], 1);
  EXPECT_EQ(game_->lastMapArgs[1], 2);
  EXPECT_EQ(game_->lastMapArgs[2], 0);
  EXPECT_EQ(game_->stepMilliseconds, 16);
  EXPECT_EQ(game_->nonZeroCommandSteps, 0);
  EXPECT_STREQ(g_conVarSystem->getString("g_mapname"), "base.bsp");
  EXPECT_TRUE(common_->hasSpatialSystem());
  EXPECT_EQ(s_log, (std::vector<std::string>{"create bsp", "load maps/base.bsp"}));

  // Loading over it unloads the old world first, and the game hears of it once.
  game_->calls[0] = '\0';
  s_log.clear();
  // Only base.bsp exists, so asking for "base.kdt" still makes a bsp world. The old world is
  // deleted before the new one is created.
  ASSERT_TRUE(common_->loadMap("base.kdt", 0, 0));
  EXPECT_EQ(calls(), "mapUnloaded;setPersistentDict*32;loadMap;runFrame*10;");
  EXPECT_EQ(s_log, (std::vector<std::string>{"delete bsp", "create bsp", "load maps/base.bsp"}));
}

TEST_F(MapLoadTest, TheBspFileWinsOverTheKdTreeFile) {
  struct Case {
    std::vector<std::string> files;
    const char* request;
    const char* kind;  // null: no map
  } cases[] = {
      {{"both.bsp", "both.kdt"}, "both", "create bsp"},
      {{"tree.kdt"}, "tree.bsp", "create kdt"},
      {{"flat.bsp"}, "flat.kdt", "create bsp"},
      {{}, "nowhere", nullptr},
  };
  // Files from earlier cases stay in the maps directory; each case uses its own base name so they
  // do not collide.
  for (const Case& c : cases) {
    for (const std::string& file : c.files)
      addMap(file);
    s_log.clear();
    game_->calls[0] = '\0';
    // The extension asked for does not pick the kind: "tree.bsp" with only tree.kdt on disk makes
    // a kd world, and "flat.kdt" with only flat.bsp makes a bsp world.
    EXPECT_EQ(common_->loadMap(c.request, 0, 0), c.kind != nullptr) << c.request;
    if (c.kind) {
      // The world's "load" entry follows its "create" entry, so the creation is second from the
      // end.
      EXPECT_EQ(s_log.at(s_log.size() - 2), c.kind) << c.request;
    }
    common_->unloadMap();
  }
  // The record was cleared before the last case, so an empty record speaks only for the missing
  // map.
  EXPECT_EQ(calls(), "") << "a missing map touches neither the game nor the world";
}

// Only the common loading.gui is known, so the loading screen is opened from it.
TEST_F(MapLoadTest, ARefusalOrAFailedWorldUnloadsAndReportsFalse) {
  addMap("base.bsp");
  ui_.known = "guis/map/loading.gui";
  g_uiSystem = &ui_;
  g_soundSystem = &sound_;

  game_->refuseLoadMap = true;
  EXPECT_FALSE(common_->loadMap("base", 0, 0));
  EXPECT_EQ(calls(), "setPersistentDict*32;loadMap;mapUnloaded;") << "no steps after a refusal";
  EXPECT_FALSE(common_->hasSpatialSystem());
  EXPECT_EQ(s_worldsAlive, 0);
  // The loading screen still finishes and the sound comes back.
  ASSERT_GE(s_log.size(), 6u);
  // The last six entries: the refused map's world is deleted, then the loading screen closes as it
  // does after a success.
  EXPECT_EQ(std::vector<std::string>(s_log.end() - 6, s_log.end()),
            (std::vector<std::string>{"delete bsp", "fade emitters", "map_loading=1", "event loadingComplete",
                                      "unmute", "free gui"}));
  EXPECT_EQ(g_activeGui, nullptr);

  game_->refuseLoadMap = false;
  game_->calls[0] = '\0';
  // The game accepts again, but the world's own load fails, so the game is never called.
  s_worldLoads = false;
  EXPECT_FALSE(common_->loadMap("base", 0, 0));
  EXPECT_EQ(calls(), "") << "a world that does not load never reaches the game";
  EXPECT_EQ(s_worldsAlive, 0);
}

TEST_F(MapLoadTest, TheLoadingScreenShowsEachStageInOrder) {
  addMap("base.bsp");
  ui_.known = "guis/map/base.gui";
  g_uiSystem = &ui_;
  g_soundSystem = &sound_;
  // The map's own screen, base.gui, is known, so no fallback lookup happens on this first load.
  ASSERT_TRUE(common_->loadMap("base", 0, 0));
  const std::vector<std::string> expected = {
      "fade emitters",  // the unload before the load
      "mute",
      "find guis/map/base.gui",
      "map_loadstatus=loading spatial system",
      "map_loading=0",
      "activate",
      "create bsp",
      "load maps/base.bsp",
      "stop emitters",
      "map_loadstatus=processing entities",
      "map_loadstatus=normalizing physics",
      "map_loadstatus=pre-caching evironment interactions",
      "map_loading=1",
      "event loadingComplete",
      "unmute",
      "free gui",
  };
  // The world was created by mapFileName before the screen opened.
  std::vector<std::string> log = s_log;
  // "create bsp" is taken out of both lists, so the check does not fix where the world's creation
  // falls among the screen entries.
  log.erase(std::remove(log.begin(), log.end(), "create bsp"), log.end());
  std::vector<std::string> want = expected;
  want.erase(std::remove(want.begin(), want.end(), "create bsp"), want.end());
  EXPECT_EQ(log, want);
  EXPECT_GT(ui_.gui.redraws, 0);
  EXPECT_EQ(g_activeGui, nullptr);
  EXPECT_EQ(s_sleeps, 2 * 64) << "two waits of 1,000 ms in 16 ms steps";

  // Without the map's own screen the common one is opened.
  s_log.clear();
  ui_.known = "guis/map/loading.gui";
  ASSERT_TRUE(common_->loadMap("base", 0, 0));
  std::vector<std::string> finds;
  for (const std::string& entry : s_log)
    if (entry.rfind("find ", 0) == 0)
      finds.push_back(entry);
  EXPECT_EQ(finds, (std::vector<std::string>{"find guis/map/base.gui", "find guis/map/loading.gui"}));
}

// With 16 ms sleeps, reaching 1,016 ms takes 64 sleeps (63 give only 1,008 ms, 64 give 1,024). A
// wait of 0 still sleeps once, because 16 ms must pass.
TEST_F(MapLoadTest, WaitLoadingWaitsSixteenMillisecondsLonger) {
  common_->waitLoading(1000);
  EXPECT_GE(s_now - 5000, 1016u);
  EXPECT_EQ(s_sleeps, 64);
  s_sleeps = 0;
  common_->waitLoading(0);
  EXPECT_EQ(s_sleeps, 1);
}

TEST_F(MapLoadTest, AMissingWorldLoadsOnlyWhenAllowed) {
  EXPECT_FALSE(common_->loadMap("nowhere", 0, 0));
  common_->setAllowMissingWorld(true);
  EXPECT_TRUE(common_->loadMap("nowhere", 0, 0));
  EXPECT_STREQ(game_->lastMapName, "");
  EXPECT_STREQ(g_conVarSystem->getString("g_mapname"), "");
  EXPECT_FALSE(common_->hasSpatialSystem());
  game_->calls[0] = '\0';
  common_->unloadMap();
  // A load allowed without a world still counts as loaded, so the unload tells the game.
  EXPECT_EQ(calls(), "mapUnloaded;") << "an allowed empty world counts as a map";
  common_->setAllowMissingWorld(false);
}

TEST_F(MapLoadTest, AKindWithoutAFactoryFailsWithAMessage) {
  addMap("base.bsp");
  addMap("base.kdt");
  // Both files exist, but the bsp file wins. With no bsp factory the load fails with the warning
  // and does not fall back to the kd tree file.
  g_bspSpatialFactory = nullptr;
  output_.clear();
  EXPECT_FALSE(common_->loadMap("base", 0, 0));
  EXPECT_EQ(output_, "WARNING: no spatial system for '.bsp' maps: cannot load 'maps/base.bsp'\n");
  EXPECT_EQ(calls(), "");
}

TEST_F(MapLoadTest, SaveGameDictsCopiesTheGamesDictionaries) {
  // The dictionary is filled first so the test can see saveGameDicts overwrite it with what the
  // game returns.
  common_->persistentDict(3).set("kept", "no");
  common_->saveGameDicts();
  EXPECT_EQ(calls(), "getPersistentDict*32;");
  EXPECT_EQ(common_->persistentDict(3).count(), 0) << "the game had none";
}

// The event pump: a packet too large for the bit message is dropped, the next one still arrives.
class CountingNet : public NetworkSystem {
 public:
  void frame(int) override {}
  const UserCmd* getUserCmds() override { return nullptr; }
  int getTime() override { return 0; }
  bool getPacket(BitMsg&, NetAddress&) override { return false; }
  // Records the message's length in bytes, taken from its write position, and the sender's port.
  void packetEvent(const NetAddress& from, BitMsg& msg) override {
    lengths.push_back(msg.getWriteBit() / 8);
    ports.push_back(from.port);
  }
  std::vector<int> lengths;
  std::vector<int> ports;
};

TEST_F(MapLoadTest, PacketsTooLargeForTheMessageAreDroppedAndFreed) {
  CountingNet net;
  g_networkSystem = &net;
  // The test expects 16385 bytes to be dropped while 16384 arrive whole, and an empty payload
  // still arrives. Each packet carries six bytes ahead of its payload, and the delivered lengths
  // equal the payloads.
  for (int payload : {16385, 16384, 0}) {
    const int length = payload + 6;
    auto* data = new uint8_t[size_t(length)];  // the queue's owner frees it
    std::memset(data, 0, size_t(length));
    data[4] = 0x10;  // port 16, little-endian
    queueSystemEvent(kSystemEventPacket, 0, 0, length, data);
  }
  common_->processEvents();
  g_networkSystem = nullptr;
  EXPECT_EQ(net.lengths, (std::vector<int>{16384, 0}));
  EXPECT_EQ(net.ports, (std::vector<int>{16, 16}));
}

}  // namespace

namespace {

// Keeps the text that reached the dialog, so the test can check that it starts with the message
// and carries stack addresses.
std::string s_boxText;
int answerCancel(void*, const char* text, const char*, PlatformDialogButtons, PlatformDialogAnswer) {
  s_boxText = text;
  return PLATFORM_ANSWER_CANCEL;
}

TEST_F(MapLoadTest, TheAssertBoxCarriesTheCallStackAndMapsTheAnswer) {
  platformSetDialogHook(answerCancel, nullptr);
  // The dialog answers cancel, and assertBox reports that as 2.
  EXPECT_EQ(common_->assertBox("x > 0", "assert"), 2);
  platformSetDialogHook(nullptr, nullptr);
  ASSERT_EQ(s_boxText.rfind("x > 0\n", 0), 0u) << s_boxText;
  EXPECT_NE(s_boxText.find("0x"), std::string::npos) << "frames follow the text: " << s_boxText;
  EXPECT_EQ(std::string(common_->lastPrintedText()).rfind("assert: x > 0\n", 0), 0u);
}

// A video of a number of frames: each draw shows the next.
class FakeVideo : public VideoPlayer {
 public:
  // Logs the name and flags, and returns this object as the handle only while `exists` is true.
  void* open(const char* name, int flags) override {
    s_log.push_back("open " + std::string(name) + " " + std::to_string(flags));
    return exists ? this : nullptr;
  }
  // The video ends after `frames` draws, so a play that cannot be skipped draws exactly five.
  bool isAtEnd(void*) override { return drawn >= frames; }
  void draw(void*, float x, float y, float w, float h, float s0, float t0, float s1, float t1) override {
    ++drawn;
    EXPECT_TRUE(x == 0 && y == 0 && w == 640 && h == 480 && s0 == 0 && t0 == 0 && s1 == 1 && t1 == 1);
  }
  // A null array restores the parameters. Otherwise the first twelve are logged as whole numbers.
  void setExpressionParms(const float* parms) override {
    if (!parms) {
      s_log.push_back("parms restored");
      return;
    }
    std::string text = "parms";
    for (int i = 0; i < 12; ++i)
      text += " " + std::to_string(int(parms[i]));
    s_log.push_back(text);
  }
  void close(void*) override { s_log.push_back("close"); }
  bool exists = true;
  int frames = 5;
  int drawn = 0;
};

// Reports space held from a given poll on.
class SpaceKey : public NullKeyBinds {
 public:
  // Reports key 32 as held from poll number pressAt on; a pressAt of 0 means never.
  void pollInput() override { ++polls; }
  bool isDown(int key) override { return key == 32 && pressAt > 0 && polls >= pressAt; }
  int polls = 0;
  int pressAt = 0;
};

// A tap: the key goes down and up between two looks at the keys (within one pump).
class KeyTap : public NullKeyBinds {
 public:
  // Queues the key's down and up events within a single poll, so isDown never sees the key held;
  // only the queued events can skip the video.
  void pollInput() override {
    if (++polls == tapAt) {
      queueSystemEvent(kSystemEventKey, key, 1, 0, nullptr);
      queueSystemEvent(kSystemEventKey, key, 0, 0, nullptr);
    }
  }
  int key = 32;
  int polls = 0;
  int tapAt = 0;
};

TEST_F(MapLoadTest, AVideoPlaysToItsEndWithItsSound) {
  EXPECT_FALSE(common_->playVideo("video/intro.ovid", nullptr, true)) << "no player: nothing plays";
  FakeVideo video;
  g_videoPlayer = &video;
  g_soundSystem = &sound_;
  SpaceKey keys;
  g_keyBindSystem = &keys;

  // Cannot be skipped: one sleep per frame and no input polls. The sound starts on channel 7 after
  // channel 33 is stopped, and channel 7 is stopped after close.
  EXPECT_TRUE(common_->playVideo("video/intro.ovid", "video/intro.ogg", false));
  EXPECT_EQ(video.drawn, 5);
  EXPECT_EQ(keys.polls, 0) << "a video that cannot be skipped pumps no input";
  EXPECT_EQ(s_sleeps, 5);
  EXPECT_EQ(s_log, (std::vector<std::string>{"open video/intro.ovid 70", "parms 1 1 1 1 0 0 0 0 0 0 0 0",
                                             "stop local 33", "play video/intro.ogg 7 1048", "parms restored",
                                             "close", "stop local 7"}));

  // Skippable: space ends it early.
  s_log.clear();
  video.drawn = 0;
  // Input is polled before each draw: the first poll sees nothing and one frame is drawn, the
  // second poll sees space and play stops.
  keys.pressAt = 2;
  EXPECT_TRUE(common_->playVideo("video/intro.ovid", nullptr, true));
  EXPECT_EQ(keys.polls, 2);
  EXPECT_EQ(video.drawn, 1);

  // A short tap of space or escape skips it too; another key does not.
  for (int key : {32, 27, int('w')}) {
    SCOPED_TRACE(key);
    KeyTap tap;
    tap.key = key;
    tap.tapAt = 2;
    g_keyBindSystem = &tap;
    video.drawn = 0;
    EXPECT_TRUE(common_->playVideo("video/intro.ovid", nullptr, true));
    // Space (32) and escape (27) stop play after one frame; 'w' lets all five frames play.
    EXPECT_EQ(video.drawn, key == 'w' ? 5 : 1);
  }
  g_keyBindSystem = &keys;

  // A name that is no video.
  video.exists = false;
  s_log.clear();
  // Opening fails, so only the open is logged: no parameters, sounds or close follow.
  EXPECT_FALSE(common_->playVideo("video/none.ovid", "x.ogg", true));
  EXPECT_EQ(s_log, (std::vector<std::string>{"open video/none.ovid 70"})) << "nothing else is touched";
  g_keyBindSystem = nullptr;
  g_videoPlayer = nullptr;
}

}  // namespace
