// The sample interfaces of the demo content: the main menu's buttons (hover, click, the commands
// they queue) and the loading screen's bar, read from the source tree.
#include <fstream>
#include <sstream>
#include <string>

#include "tests/ui/uitest.h"
#include "ui/uikinds.h"

namespace {

// Reads a whole file from the QUILL_DEMO_MEDIA directory into a string. If the file cannot be
// opened, nothing is streamed and the result is empty, which SetUp's ASSERT_FALSE turns into a
// failure naming the file.
std::string readMedia(const char* name) {
  std::ifstream in(std::string(QUILL_DEMO_MEDIA) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Puts the shipped demo scripts and interfaces into the test's in-memory io before each test, so
// findGui parses the real content instead of inline text.
class UIContentTest : public UITest {
 protected:
  void SetUp() override {
    UITest::SetUp();
    // Every test below uses these files. A test that also needs guis/panel.gui adds it itself.
    const char* files[] = {"script/ui/ui_common.lua", "script/ui/loading.lua", "guis/mainmenu.gui",
                           "guis/map/loading.gui", "guis/credits.txt"};
    for (const char* file : files) {
      const std::string text = readMedia(file);
      // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs
      // against a missing file.
      ASSERT_FALSE(text.empty()) << file;
      io.addFile(file, text);
    }
  }
};

// Reads a window variable as a UIVarValue. The text pointer is null because only the value is
// wanted, and callers pick a component such as .z or .w.
UIVarValue valueOf(UIWindow* window, const char* name) {
  UIVarValue value;
  window->getVarText(name, &value, nullptr);
  return value;
}

}  // namespace

TEST_F(UIContentTest, TheMainMenuHoversAndStartsTheMap) {
  UserInterfaceLocal* menu = manager->findGui("guis/mainmenu.gui", true, false);
  ASSERT_NE(menu, nullptr) << cmd.output;
  // Script errors are collected in cmd.errors, so an empty string means ui_common.lua and the
  // menu's own scripts loaded without failing.
  EXPECT_EQ(cmd.errors, "") << "the scripts run without errors";
  EXPECT_EQ(cmd.output.find("ParseError"), std::string::npos) << cmd.output;
  menu->activate(true, 0);
  // The first frame lets the activation's time handlers run, so the colour read below is the
  // button's settled idle state.
  manager->frame(1000);
  UIWindow* start = menu->getDesktop()->findChild("start");
  ASSERT_NE(start, nullptr);
  // Baseline for the hover check: the third component of the start button's backcolor before the
  // pointer reaches it.
  const float idle = valueOf(start, "backcolor").z;

  menu->mouseMove(300, 220);
  ASSERT_EQ(menu->getFocusWindow(), start);
  // The hover change needs frames to advance: 200 ms after the first frame, the third component
  // must have risen by more than 0.2.
  manager->frame(1200);
  EXPECT_GT(valueOf(start, "backcolor").z, idle + 0.2f) << "hovering brightens the button";

  // The press and release events differ only in their third field. Both are sent, and the click
  // acts on the window the last mouseMove focused.
  UIInputEvent press{1, kUIKeyMouse1, 1, 0, 0};
  UIInputEvent release{1, kUIKeyMouse1, 0, 0, 0};
  bool handled = false;
  menu->handleEvent(&press, 0, &handled);
  menu->handleEvent(&release, 0, &handled);
  EXPECT_TRUE(handled);
  // The click only queues "map demo". It reaches cmd.executed when a frame runs the queue, so the
  // frame must come before the check.
  manager->frame(1300);
  ASSERT_EQ(cmd.executed.size(), 1u);
  EXPECT_EQ(cmd.executed[0], "map demo");

  menu->mouseMove(300, 290);
  EXPECT_STREQ(menu->getFocusWindow()->getName(), "quit");
  menu->handleEvent(&press, 0, &handled);
  menu->handleEvent(&release, 0, &handled);
  // The second click queues "quit" behind the first command, so executed holds both, in click
  // order.
  manager->frame(1400);
  ASSERT_EQ(cmd.executed.size(), 2u);
  EXPECT_EQ(cmd.executed[1], "quit");
  EXPECT_EQ(cmd.errors, "");
}

TEST_F(UIContentTest, TheLoadingBarFollowsTheStatusAndTheFraction) {
  UserInterfaceLocal* loading = manager->findGui("guis/map/loading.gui", true, false);
  ASSERT_NE(loading, nullptr) << cmd.output;
  // The bar's inner "fill" window is the one whose rect the script resizes. Its width is the
  // rect's third component, z.
  UIWindow* fill = loading->getDesktop()->findChild("bar")->findChild("fill");
  ASSERT_NE(fill, nullptr);
  // The state is set before activation, so the first updateLoading already sees a status and a
  // zero fraction.
  loading->setStateString("map_loadstatus", "loading spatial system");
  loading->setStateFloat("map_loading", 0.0f);
  loading->activate(true, 0);
  int now = 100;
  // Each step moves the clock on 50 ms, runs a frame, then posts updateLoading. Ten steps
  // therefore cover 500 ms.
  auto step = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      now += 50;
      manager->frame(now);
      loading->namedEvent("updateLoading");
    }
  };
  // map_loading is still 0 here, so the width of about 60 comes from the status text alone.
  step(10);
  const float first = valueOf(fill, "rect").z;
  EXPECT_NEAR(first, 60.0f, 0.5f) << "15 % of 400";
  loading->setStateString("map_loadstatus", "normalizing physics");
  step(10);
  // A new status with the same zero fraction moves the bar to 280, which is 70 % of 400.
  EXPECT_NEAR(valueOf(fill, "rect").z, 280.0f, 0.5f);
  loading->setStateFloat("map_loading", 1.0f);
  loading->namedEvent("loadingComplete");
  step(10);
  // A fraction of 1 plus loadingComplete fills the whole 400.
  EXPECT_NEAR(valueOf(fill, "rect").z, 400.0f, 0.5f);
  // The status label's text is bound to the expression "desktop.map_loadstatus" rather than
  // holding a copy of the status.
  EXPECT_STREQ(loading->getStateString("status.text"), "desktop.map_loadstatus");
  EXPECT_EQ(cmd.errors, "");
}

TEST_F(UIContentTest, TheSettingsAndCreditsScreensOpenAndClose) {
  UserInterfaceLocal* menu = manager->findGui("guis/mainmenu.gui", true, false);
  ASSERT_NE(menu, nullptr) << cmd.output;
  menu->activate(true, 0);
  UIWindow* desktop = menu->getDesktop();
  UIWindow* settings = desktop->findChild("settings");
  UIWindow* credits = desktop->findChild("credits");
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(credits, nullptr);
  UIInputEvent press{1, kUIKeyMouse1, 1, 0, 0};
  UIInputEvent release{1, kUIKeyMouse1, 0, 0, 0};
  bool handled = false;
  // Each click goes to whatever window the move just focused, so the coordinates alone choose the
  // button.
  auto clickAt = [&](float x, float y) {
    menu->mouseMove(x, y);
    menu->handleEvent(&press, 0, &handled);
    menu->handleEvent(&release, 0, &handled);
  };

  // This spot opens the settings screen, which the test sees as its "visible" variable becoming
  // true.
  clickAt(320, 360);
  EXPECT_TRUE(settings->getBoolVar("visible", false));
  // The screen's windows are of their kinds, over the buttons it hides.
  menu->mouseMove(430, 165);
  ASSERT_NE(menu->getFocusWindow(), nullptr);
  // The casts check that the .gui keywords built these windows as the specialised classes, not as
  // plain UIWindow.
  EXPECT_NE(dynamic_cast<UIBindDef*>(menu->getFocusWindow()), nullptr);
  EXPECT_NE(dynamic_cast<UIComboDef*>(settings->findChild("lighting")), nullptr);
  menu->mouseMove(320, 220);
  EXPECT_NE(menu->getFocusWindow(), desktop->findChild("start")) << "the screen covers the menu";
  // "Save and close" saves the settings and closes the screen.
  clickAt(320, 430);
  // Like any queued command, writecfg runs only at the next frame. Meanwhile the screen's visible
  // flag is already false.
  manager->frame(100);
  ASSERT_EQ(cmd.executed.size(), 1u);
  EXPECT_EQ(cmd.executed[0], "writecfg");
  EXPECT_FALSE(settings->getBoolVar("visible", true));

  // Once settings are closed, the menu buttons take clicks again, and this spot opens the credits.
  clickAt(320, 420);
  EXPECT_TRUE(credits->getBoolVar("visible", false));
  UIDialogDef* scroll = dynamic_cast<UIDialogDef*>(credits->findChild("scroll"));
  ASSERT_NE(scroll, nullptr);
  scroll->update();
  EXPECT_GT(scroll->numLines(), 10) << "guis/credits.txt is read";
  EXPECT_EQ(scroll->line(0)->text, "QUILLMERE");
  // The same spot that closed the settings closes the credits too.
  clickAt(320, 430);
  EXPECT_FALSE(credits->getBoolVar("visible", true));
  EXPECT_EQ(cmd.errors, "");
  EXPECT_EQ(cmd.output.find("ParseError"), std::string::npos) << cmd.output;
}

TEST_F(UIContentTest, TheMenuFadesInShowsItsHintsAndTheKeysWorkItsScreens) {
  // Added for this test only, because SetUp does not load panel.gui.
  io.addFile("guis/panel.gui", readMedia("guis/panel.gui"));
  UserInterfaceLocal* menu = manager->findGui("guis/mainmenu.gui", true, false);
  ASSERT_NE(menu, nullptr) << cmd.output;
  UIWindow* desktop = menu->getDesktop();
  UIWindow* start = desktop->findChild("start");
  UIWindow* hint = desktop->findChild("hint");
  ASSERT_NE(hint, nullptr);
  // Opening posts "intro": the buttons fade in and the hint's clock starts.
  menu->activate(true, 0);
  manager->frame(1000);
  // At 1200, 200 ms after the first frame, the alpha is part of the way up.
  manager->frame(1200);
  EXPECT_GT(valueOf(start, "backcolor").w, 0.0f);
  EXPECT_LT(valueOf(start, "backcolor").w, 0.85f) << "half-way through the fade";
  manager->frame(1500);
  // By 1500 the fade has finished at exactly 0.9.
  EXPECT_FLOAT_EQ(valueOf(start, "backcolor").w, 0.9f);
  std::string text;
  hint->getVarText("text", nullptr, &text);
  EXPECT_EQ(text, "") << "no hint before three seconds";
  // Two frames pass the three-second mark, so the first hint shows with full alpha.
  manager->frame(4100);
  manager->frame(5000);
  hint->getVarText("text", nullptr, &text);
  EXPECT_EQ(text, "Click Start to load the sample map");
  EXPECT_FLOAT_EQ(valueOf(hint, "forecolor").w, 1.0f);
  manager->frame(10100);
  hint->getVarText("text", nullptr, &text);
  EXPECT_EQ(text, "Escape saves and closes the settings, and closes the credits");
  // The hints come round again, and a second opening starts them from the beginning.
  manager->frame(16100);
  manager->frame(16200);
  hint->getVarText("text", nullptr, &text);
  EXPECT_EQ(text, "Click Start to load the sample map");
  menu->activate(false, 0);
  // Deactivating and activating again restarts "intro". The hint's alpha is back at 0 and its fade
  // no longer runs.
  menu->activate(true, 0);
  manager->frame(16300);
  manager->frame(16400);
  EXPECT_FLOAT_EQ(valueOf(hint, "forecolor").w, 0.0f) << "hidden again, its fade stopped";
  manager->frame(19500);
  // About three seconds after the second opening, the hint is fully visible again.
  manager->frame(20500);
  EXPECT_FLOAT_EQ(valueOf(hint, "forecolor").w, 1.0f);

  UIInputEvent press{1, kUIKeyMouse1, 1, 0, 0};
  UIInputEvent release{1, kUIKeyMouse1, 0, 0, 0};
  bool handled = false;
  auto clickAt = [&](float x, float y) {
    menu->mouseMove(x, y);
    menu->handleEvent(&press, 0, &handled);
    menu->handleEvent(&release, 0, &handled);
  };
  // Sends only a key-down, with no release, to the window under the last pointer move.
  auto keyAt = [&](int key) {
    UIInputEvent down{1, key, 1, 0, 0};
    menu->handleEvent(&down, 0, &handled);
  };
  // Settings show the screen size from the console variables (none here); Escape saves and closes
  // them, as "Save and close" does.
  UIWindow* settings = desktop->findChild("settings");
  clickAt(320, 360);
  ASSERT_TRUE(settings->getBoolVar("visible", false));
  settings->findChild("screenSize")->getVarText("text", nullptr, &text);
  // The test defines no console variables, so both dimensions show as "?".
  EXPECT_EQ(text, "screen ? x ?");
  menu->mouseMove(300, 100);
  // Key 27 is Escape. The pointer was moved over the screen first, so the key reaches it.
  keyAt(27);
  EXPECT_FALSE(settings->getBoolVar("visible", true)) << "Escape over the screen closes it";
  EXPECT_TRUE(cmd.executed.empty());
  manager->frame(20600);
  EXPECT_EQ(cmd.executed, std::vector<std::string>{"writecfg"}) << "and saves what the screen changed";
  // Cleared so that commands from later steps are counted from zero.
  cmd.executed.clear();

  // Credits: "+" scrolls faster, "-" slower, Tab starts the text again; Escape closes them.
  UIWindow* credits = desktop->findChild("credits");
  UIDialogDef* scroll = dynamic_cast<UIDialogDef*>(credits->findChild("scroll"));
  ASSERT_NE(scroll, nullptr);
  clickAt(320, 420);
  ASSERT_TRUE(credits->getBoolVar("visible", false));
  menu->mouseMove(300, 200);
  // The keys act on the focused window, so the pointer must rest on the scroll dialog.
  ASSERT_EQ(menu->getFocusWindow(), scroll);
  keyAt('+');
  EXPECT_FLOAT_EQ(valueOf(scroll, "autoscroll").x, 36.0f);
  keyAt('-');
  keyAt('-');
  // One '+' gives 36, then two '-' give 16, so each '-' here takes off 10 (36 → 26 → 16).
  EXPECT_FLOAT_EQ(valueOf(scroll, "autoscroll").x, 16.0f);
  // update() consumes any pending reload first, so the flag being true afterwards can only come
  // from Tab, key 9.
  scroll->update();
  keyAt(9);
  EXPECT_TRUE(scroll->getBoolVar("update", false)) << "Tab reloads the text, which scrolls from the top";
  keyAt(27);
  EXPECT_FALSE(credits->getBoolVar("visible", true));
  EXPECT_EQ(cmd.errors, "");
}

// Opened over a running map (the engine sets "map_running"), the menu's first hint says how to get
// back to the game; opened again without one, it says how to start.
TEST_F(UIContentTest, OverARunningMapTheHintSaysEscapeReturnsToTheGame) {
  io.addFile("guis/panel.gui", readMedia("guis/panel.gui"));
  UserInterfaceLocal* menu = manager->findGui("guis/mainmenu.gui", true, false);
  ASSERT_NE(menu, nullptr) << cmd.output;
  UIWindow* hint = menu->getDesktop()->findChild("hint");
  ASSERT_NE(hint, nullptr);
  std::string text;
  // Set before activation, so the opening's hint script already sees the map as running.
  menu->setStateString("map_running", "1");
  menu->activate(true, 0);
  manager->frame(1000);
  manager->frame(4100);
  hint->getVarText("text", nullptr, &text);
  EXPECT_EQ(text, "Press Escape to return to the game; Start loads the map again");
  menu->activate(false, 0);
  // Cleared between the two openings. The second opening's first hint, about three seconds later
  // at 7300, goes back to the start text.
  menu->setStateString("map_running", "0");
  menu->activate(true, 0);
  manager->frame(4200);
  manager->frame(7300);
  hint->getVarText("text", nullptr, &text);
  EXPECT_EQ(text, "Click Start to load the sample map");
  EXPECT_EQ(cmd.errors, "");
}

TEST_F(UIContentTest, TheMapPanelCountsItsTriggersAndKeepsItsClock) {
  io.addFile("guis/panel.gui", readMedia("guis/panel.gui"));
  UserInterfaceLocal* panel = manager->findGui("guis/panel.gui", true, false);
  ASSERT_NE(panel, nullptr) << cmd.output;
  panel->activate(true, 0);
  // Activation alone sets menugui, before any frame has run.
  EXPECT_TRUE(panel->getStateBool("menugui")) << "the mouse finds its windows once it is active";
  manager->frame(100);
  // The clock text starts at zero on the first frame. Each later check runs two frames just past
  // the next whole second.
  EXPECT_STREQ(panel->getStateString("clock.text"), "up 0 s");
  manager->frame(1150);
  manager->frame(1200);
  EXPECT_STREQ(panel->getStateString("clock.text"), "up 1 s");
  manager->frame(2250);
  manager->frame(2300);
  EXPECT_STREQ(panel->getStateString("clock.text"), "up 2 s");
  panel->mouseMove(320, 240);
  EXPECT_STREQ(panel->getFocusWindow()->getName(), "middle");
  // Each trigger raises the count by one, so two give "pressed 2".
  panel->trigger();
  panel->trigger();
  EXPECT_STREQ(panel->getStateString("count.text"), "pressed 2");
  EXPECT_EQ(cmd.errors, "");
}
