// The application shell: start-up, window and display modes, the window
// procedure, the game module's load and unload, and the frame driver.
#include "system/appwindowhandler.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/collisionsystem.h"
#include "lib/interface/consolesystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/declsystem.h"
#include "lib/interface/effectssystem.h"
#include "lib/interface/iosystem.h"
#include "lib/interface/keybindsystem.h"
#include "lib/interface/memsystem.h"
#include "lib/interface/networksystem.h"
#include "lib/interface/renderinterface.h"
#include "lib/interface/rendermodelsystem.h"
#include "lib/interface/rendersystem.h"
#include "lib/interface/soundsystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/systeminterface.h"
#include "lib/interface/userinterfacesystem.h"
#include "lib/keydict.h"
#include "lib/str.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/gl.h"
#include "platform/module.h"
#include "system/cmdmanager.h"
#include "system/commandline.h"
#include "system/commonmanager.h"
#include "system/displaymodes.h"
#include "system/iomanager.h"
#include "system/keymap.h"
#include "system/messagebox.h"

namespace {
// Console variables by name: the registry's copy when it exists, else the
// declaration (so the shell also runs with a mask that leaves the registry out).
ConVar* findVar(const char* name) {
  // With a registry present its answer is returned as is, null included, and the declaration list
  // is never walked; the walk only serves runs whose mask left the registry out.
  if (g_conVarSystem)
    return g_conVarSystem->find(name);
  // Names match case-insensitively and the first declaration in list order wins, so a name
  // declared twice reads the earlier one.
  for (ConVar* var = ConVar::firstDeclaration(); var; var = var->nextDeclaration()) {
    if (String::icmp(var->getName(), name) == 0)
      return var;
  }
  return nullptr;
}

// Each reader returns its fallback for an unknown name: varInt("r_mode", 0) gives 0 with neither
// registry nor declaration, so mode choice still has an index to work from.
int varInt(const char* name, int fallback) {
  ConVar* var = findVar(name);
  return var ? var->getInt() : fallback;
}

float varFloat(const char* name, float fallback) {
  ConVar* var = findVar(name);
  return var ? var->getFloat() : fallback;
}

// An unknown name gives an empty literal, never null, so callers can hand the result straight to
// path building.
const char* varString(const char* name) {
  ConVar* var = findVar(name);
  return var ? var->getString() : "";
}

// Writes to an unknown name are dropped silently; before the registry exists they land on the
// declaration, when one is found.
void setVarInt(const char* name, int value) {
  if (ConVar* var = findVar(name))
    var->setInt(value);
}

void setVarString(const char* name, const char* text) {
  if (ConVar* var = findVar(name))
    var->setString(text);
}

// Every key is released so a key held while focus or the window changed is not left stuck down.
void keyRelease() {
  if (g_keyBindSystem)
    g_keyBindSystem->releaseAllKeys();
}

// Only the stop flag is set: the frame in progress still finishes, and frame() reports false at
// its end.
void cmdQuit(const CmdArgs&) {
  if (g_appWindowHandler)
    g_appWindowHandler->requestStop();
}

void cmdVidRestart(const CmdArgs&) {
  if (!g_appWindowHandler)
    return;
  // The window is destroyed and made again from the current "r_mode" and "r_fullscreen"; input is
  // switched off and on afterwards, whether or not the new window was made.
  g_appWindowHandler->recreateWindow();
  if (g_keyBindSystem) {
    g_keyBindSystem->setInputActive(false);
    g_keyBindSystem->setInputActive(true);
  }
}

// Rows are numbered by position in the handler's mode list, the same index publishModeVariables
// writes into "r_mode".
void cmdListVideoModes(const CmdArgs&) {
  if (!g_appWindowHandler)
    return;
  commonPrintf("%-6s | %-6s | %-6s | %-6s\n", "mode #", "width", "height", "depth");
  const std::vector<PlatformDisplayMode>& modes = g_appWindowHandler->displayModes();
  for (size_t i = 0; i < modes.size(); ++i)
    commonPrintf("%-6d | %-6d | %-6d | %-6d\n", (int)i, modes[i].width, modes[i].height,
                 modes[i].bitsPerPixel);
}

// The default clock and sleep; setClock replaces both, so tests can pace frames without the wall
// clock.
uint32_t defaultNow() {
  return getMilliseconds();
}
void defaultSleep(int milliseconds) {
  sleepMilliseconds(milliseconds);
}

// Remembers whether the banner was printed, so it appears once for each switch from off to on.
bool s_devConsoleAttached = false;
// The interface openMainMenu opened last (compared, never used): Escape leaves only the main menu
// for the game, not a death or victory screen.
const UserInterface* s_mainMenu = nullptr;
}  // namespace

// Runs before start-up and on each main-loop pass: "con_devconsole" going 0 to 1 prints the
// banner, 1 to 0 only forgets it, and 0 then 1 again prints it a second time; while on, the echo
// is flushed on every pass.
void applyDevConsole() {
  bool wanted = varInt("con_devconsole", 0) != 0;
  if (wanted && !s_devConsoleAttached) {
    s_devConsoleAttached = true;
    std::fputs("-- DEV CONSOLE --\n", stdout);
    std::fflush(stdout);
  } else if (!wanted && s_devConsoleAttached) {
    s_devConsoleAttached = false;
  }
  if (wanted) {
    if (CmdManager* commands = findCmdManager())
      commands->flushEcho();
  }
}

// Example: 'a;b "c;d"' runs "a", then 'b "c;d"' whole, because a ";" inside quotes does not end a
// statement; a newline or carriage return ends one even inside quotes.
void executeCommandLine(const char* commandLine) {
  if (!g_cmdSystem || !commandLine)
    return;
  std::string statement;
  bool quoted = false;
  for (const char* p = commandLine;; ++p) {
    // The terminating null also counts as an end, so a last statement without a trailing ";" is
    // still run before the loop stops.
    const bool end = *p == '\0' || *p == '\n' || *p == '\r' || (*p == ';' && !quoted);
    if (!end) {
      if (*p == '"')
        quoted = !quoted;
      statement += *p;
      continue;
    }
    // Blank statements are skipped: "a; ;;b" runs only "a" and "b".
    if (statement.find_first_not_of(" \t") != std::string::npos) {
      // The buffer takes the text after a ";" and needs its terminator.
      if (statement.size() + 2 >= CmdManager::kBufferSize) {
        std::fprintf(stderr,
                     "ERROR: a command-line statement of %d characters is longer than the %d the "
                     "command buffer holds, skipped: %.40s...\n",
                     (int)statement.size(), (int)CmdManager::kBufferSize - 2, statement.c_str());
      } else {
        g_cmdSystem->executeText(statement.c_str());
      }
    }
    // Quote state resets at each statement end, so an unbalanced quote affects only its own
    // statement.
    statement.clear();
    quoted = false;
    if (*p == '\0')
      break;
  }
}

// ---------------------------------------------------------------------------
// WindowHandler

WindowHandler::WindowHandler() = default;

// The derived destructor has already called destroy; this call runs again for a handler used
// without the derived class.
WindowHandler::~WindowHandler() {
  destroy();
}

// Only the pointers are kept, not copies: what they point at must still exist when
// enumDisplayModes next runs.
void WindowHandler::setModeSource(const std::vector<PlatformDisplayMode>* modes,
                                  const PlatformDisplayMode* desktop) {
  modeSource_ = modes;
  desktopSource_ = desktop;
}

bool WindowHandler::createWindowAndCommon(void* instance, uint32_t mask) {
  // A second call after a successful one is refused; destroy clears the flag and allows another.
  if (flags_ & kFlagCreated)
    return false;
  instance_ = instance;
  // Video start-up is remembered, so a retry after a later failure does not start it twice.
  if (!videoStarted_) {
    if (!platformVideoInit())
      return false;
    videoStarted_ = true;
  }
  if (!enumDisplayModes())
    return false;
  // The first-creation flag is set only around this call and cleared on both paths, so only this
  // first window is forced windowed and later windows follow "r_fullscreen".
  setFlag(kFlagFirstCreation, true);
  if (!createAppWindow()) {
    setFlag(kFlagFirstCreation, false);
    return false;
  }
  setFlag(kFlagFirstCreation, false);
  CommonManager* common = getCommonManager();
  configLoaded_ = false;
  // The callback is installed only for the duration of init and removed right after it, so no
  // later call reaches this handler through it.
  common->setBeforeRenderer([this] { return prepareRendererWindow(); });
  const bool started = common->init(window_, instance_, mask);
  common->setBeforeRenderer(nullptr);
  // On failure only the common manager is undone; the window and the started video stay for
  // destroy to release.
  if (!started) {
    destroyCommonManager();
    return false;
  }
  // The first window is made before the variable registry exists: its
  // choices are written again now that they can be kept.
  publishModeVariables();
  if (g_cmdSystem) {
    g_cmdSystem->addCommand("vid_restart", cmdVidRestart, kCmdFlagEngine | kCmdFlagVideo,
                            "restart rendering engine");
    g_cmdSystem->addCommand("listVideoModes", cmdListVideoModes, kCmdFlagEngine | kCmdFlagVideo,
                            "list all valid video modes");
  }
  // "showStringPool" (with "listStringKeys" and "listStringValues", which
  // the common manager has registered already: ignored as duplicates).
  KeyDict::registerCommands();
  // Marked created only after every step succeeded, so a failed attempt can be retried.
  setFlag(kFlagCreated, true);
  return true;
}

bool WindowHandler::enumDisplayModes() {
  PlatformDisplayMode desktop;
  bool haveDesktop;
  if (desktopSource_) {
    desktop = *desktopSource_;
    haveDesktop = true;
  } else {
    // Only the platform path fills the device name; with a supplied desktop mode it stays as it
    // was.
    haveDesktop = platformDesktopMode(&desktop, deviceName_, sizeof(deviceName_));
  }
  if (!haveDesktop) {
    commonPrintf("Failed to extract desktop video information\n");
    showMessageBox("Failed to extract desktop video information...\n", "ERROR: Enum Video Modes", false);
    return false;
  }
  desktop_ = desktop;
  modes_.clear();
  // Both sources go through the same filter against the desktop mode, so tests see the same
  // selection the platform would get.
  if (modeSource_) {
    modes_ = filterDisplayModes(modeSource_->data(), (int)modeSource_->size(), desktop);
  } else {
    PlatformDisplayMode driverModes[512];
    // At most 512 driver modes are read; a count of zero or less leaves the list empty, which
    // fails below.
    int count = platformDisplayModes(driverModes, 512);
    if (count > 0)
      modes_ = filterDisplayModes(driverModes, count, desktop);
  }
  commonPrintf("Num Modes Using: %d\n", (int)modes_.size());
  commonPrintf("Device Name: %s\n", deviceName_);
  commonPrintf("Monitor Frequency: %d\n", desktop.refreshRate);
  for (const PlatformDisplayMode& mode : modes_) {
    commonPrintf("dmPelsWidth: %d\n", mode.width);
    commonPrintf("dmPelsHeight: %d\n", mode.height);
    commonPrintf("dmBitsPerPel: %d\n", mode.bitsPerPixel);
  }
  // An empty list fails the start here, so later code may index the list without checking it.
  if (modes_.empty()) {
    commonPrintf("ERROR: Failed to enumerate for valid video modes (min = 640x480x32bit)\n");
    const char* text = "Failed to enumerate for valid video modes...\nMinimum Requirement: 640x480 32bit";
    showMessageBox(text, "ERROR: Enum Video Modes", false);
    return false;
  }
  return true;
}

bool WindowHandler::createAppWindow() {
  if (modes_.empty())
    return false;
  // The index comes from "r_mode" through chooseDisplayMode and is published at once, so the
  // variables name the mode actually used.
  modeIndex_ = chooseDisplayMode(modes_, varInt("r_mode", 0));
  publishModeVariables();
  const PlatformDisplayMode& chosen = modes_[(size_t)modeIndex_];

  bool first = (flags_ & kFlagFirstCreation) != 0;
  // The first window is always windowed, whatever "r_fullscreen" says. Example: with
  // "r_fullscreen" at 1 the first window is windowed; a later vid_restart finds want 1 against
  // flag 0, restores the desktop and sets the flag.
  bool wantFull = varInt("r_fullscreen", 0) != 0 && !first;
  // The desktop is restored before the full-screen state changes, and on first creation, but not
  // when only the mode changes within the same state.
  if (first || wantFull != ((flags_ & kFlagFullScreen) != 0)) {
    if (window_)
      platformWindowRestoreDesktop(window_);
    setFlag(kFlagFullScreen, wantFull);
  }
  bool full = (flags_ & kFlagFullScreen) != 0;

  // The framebuffer configuration is chosen when the window is made.
  platformGLSetAttributes(chosen.bitsPerPixel);
  window_ = platformWindowCreate(windowText_[0] ? windowText_ : "Quillmere, LLC", chosen.width, chosen.height,
                                 full);
  if (!window_)
    return false;
  // In full screen the display switches to the chosen mode; in a window the desktop values are
  // passed, and setDisplayMode returns true without a change because the flag is off.
  if (full)
    return setDisplayMode(chosen.width, chosen.height, chosen.bitsPerPixel);
  return setDisplayMode(desktop_.width, desktop_.height, desktop_.bitsPerPixel);
}

void* WindowHandler::prepareRendererWindow() {
  // The first window was made before the variable registry existed: its mode is written again
  // now that it can be kept, or the renderer would size itself by the declared defaults.
  publishModeVariables();
  // The configuration is read here, not after the game's init: settings that shape the window
  // and the renderer would otherwise need a second build of every GL program and target. The
  // game's variables do not exist yet: their lines wait for init (runHeldConfigLines). A missing
  // file is left to init too, which writes a fresh one only once the game has started.
  CmdManager* commands = findCmdManager();
  // The file is read here only when the command manager is the registered command system and
  // "default.cfg" exists; otherwise configLoaded_ stays false and init reads it later.
  if (commands && g_cmdSystem == commands && g_ioSystem && g_ioSystem->nameExists("default.cfg")) {
    // Holding is switched on only for this one load, so lines meant for not yet declared variables
    // are kept instead of rejected.
    commands->holdUnknownConfigLines(true);
    commands->executeText("loadcfg default.cfg");
    commands->holdUnknownConfigLines(false);
    configLoaded_ = true;
  }
  // The first-creation flag was cleared before common init began, so a window remade here follows
  // "r_fullscreen" and "r_mode" as the configuration left them.
  if (windowMatchesVariables())
    return window_;
  if (window_) {
    platformWindowDestroy(window_);
    window_ = nullptr;
  }
  // Null tells the caller the window could not be made again; the old window is already gone by
  // then.
  if (!createAppWindow())
    return nullptr;
  return window_;
}

bool WindowHandler::windowMatchesVariables() const {
  // With no modes there is nothing to compare, so the window counts as matching and no restart is
  // queued.
  if (modes_.empty())
    return true;
  const bool full = (flags_ & kFlagFullScreen) != 0;
  return chooseDisplayMode(modes_, varInt("r_mode", 0)) == modeIndex_ && full == (varInt("r_fullscreen", 0) != 0);
}

void WindowHandler::publishModeVariables() {
  if (modes_.empty())
    return;
  // The index actually chosen is written back, so an "r_mode" value that chooseDisplayMode
  // replaced does not stay in the variable.
  setVarInt("r_mode", modeIndex_);
  char modeList[4096];
  buildModeListText(modes_, modeList, sizeof(modeList));
  setVarString("r_modelist", modeList);
  const PlatformDisplayMode& chosen = modes_[(size_t)modeIndex_];
  setVarInt("r_viewwidth", chosen.width);
  setVarInt("r_viewheight", chosen.height);
  setVarInt("r_colordepth", chosen.bitsPerPixel);
}

bool WindowHandler::setDisplayMode(int width, int height, int bitsPerPixel) {
  // Windowed, the display is never touched and the call always succeeds.
  if (!(flags_ & kFlagFullScreen))
    return true;
  return platformWindowSetDisplayMode(window_, width, height, bitsPerPixel);
}

bool WindowHandler::recreateWindow() {
  // The common system is told before the window goes and after the new one exists; on failure it
  // receives a null window.
  if (g_commonSystem)
    g_commonSystem->beginVidRestart();
  if (window_) {
    platformWindowDestroy(window_);
    window_ = nullptr;
  }
  bool ok = createAppWindow();
  if (ok)
    showWindow();
  if (g_commonSystem)
    g_commonSystem->endVidRestart(window_);
  return ok;
}

void WindowHandler::pumpMessages() {
  for (;;) {
    PlatformEvent event;
    bool got = platformPollEvent(&event);
    // While inactive each poll sleeps 20 ms, even when an event was read, so a background window
    // does not spin.
    if (flags_ & kFlagInactive)
      platformSleepMilliseconds(20);
    if (!got)
      break;
    // Events without a window are dropped before the quit check, so a quit event without a window
    // is ignored.
    if (!event.hasWindow)
      continue;
    if (event.type == kPlatformEventQuit) {
      // The process was asked to end (a signal, the session closing):
      // stop as "quit" does rather than ignore it.
      requestStop();
      break;
    }
    handleEvent(event);
  }
}

void WindowHandler::handleEvent(const PlatformEvent& event) {
  switch (event.type) {
    // Returns before the hooks run, as do the fullscreen key below and nothing else.
    case kPlatformEventClose:
      // Closing the window ends the run the way "quit" does.
      requestStop();
      return;
    case kPlatformEventSize:
      // Sizes are clamped to at least 1: a 0 by 0 size event writes 1 and 1.
      setVarInt("r_viewwidth", event.value > 1 ? event.value : 1);
      setVarInt("r_viewheight", event.value2 > 1 ? event.value2 : 1);
      break;
    case kPlatformEventActivate:
      // Focus changes after a stop request are ignored, so sound and input are not switched back
      // on during shutdown.
      if (!(flags_ & kFlagStop)) {
        bool inactive = event.value == 0;
        setFlag(kFlagInactive, inactive);
        if (g_soundSystem)
          g_soundSystem->setBackground(inactive);
        if (g_keyBindSystem)
          g_keyBindSystem->setInputActive(!inactive);
        keyRelease();
      }
      break;
    case kPlatformEventKeyDown:
      // This key, with the system flag and no second value, toggles "r_fullscreen" and queues
      // "vid_restart", and is never passed to the game's key events.
      if (event.system && event.value == 0x1C && !event.value2) {
        setVarInt("r_fullscreen", varInt("r_fullscreen", 0) ? 0 : 1);
        if (g_cmdSystem)
          g_cmdSystem->appendText("vid_restart");
        keyRelease();
        return;
      }
      queueSystemEvent(kSystemEventKey, mapWin32Key(event.value, event.value2 != 0), 1, 0, nullptr);
      break;
    case kPlatformEventKeyUp:
      queueSystemEvent(kSystemEventKey, mapWin32Key(event.value, event.value2 != 0), 0, 0, nullptr);
      break;
    case kPlatformEventCharacter:
      queueSystemEvent(kSystemEventChar, event.value, 0, 0, nullptr);
      break;
    case kPlatformEventMouseWheel:
      // Each wheel notch becomes a press and a release of one key: positive values give 184,
      // negative ones 183, and zero sends nothing.
      if (event.value != 0) {
        int key = event.value > 0 ? 184 : 183;
        queueSystemEvent(kSystemEventKey, key, 1, 0, nullptr);
        queueSystemEvent(kSystemEventKey, key, 0, 0, nullptr);
      }
      break;
    default:
      break;
  }
  // The hooks see every event that reached the end of the table, after the engine's own handling.
  for (MessageHook hook : hooks_)
    hook(event);
}

void WindowHandler::addMessageHook(MessageHook hook) {
  // A hook already present is not added again, so each hook runs at most once per event.
  for (MessageHook existing : hooks_) {
    if (existing == hook)
      return;
  }
  hooks_.push_back(hook);
}

void WindowHandler::setWindowText(const char* text) {
  // A null text becomes empty, and longer titles are cut to fit the 256-byte buffer.
  std::snprintf(windowText_, sizeof(windowText_), "%s", text ? text : "");
  platformWindowSetTitle(window_, windowText_);
}

void WindowHandler::showWindow() {
  platformWindowShow(window_);
}

void WindowHandler::destroy() {
  // The managers go first, while the window they may use still exists; video shuts down last.
  destroyCommonManager();
  if (window_) {
    platformWindowRestoreDesktop(window_);
    platformWindowDestroy(window_);
    window_ = nullptr;
  }
  hooks_.clear();
  modes_.clear();
  // Clearing all flags also clears the created flag and the stop request, so createWindowAndCommon
  // may run again.
  flags_ = 0;
  if (videoStarted_) {
    platformVideoShutdown();
    videoStarted_ = false;
  }
}

void pumpWindowMessages(void* window) {
  // Message boxes and loading screens: the same table, no inactive sleep.
  if (!window)
    return;
  PlatformEvent event;
  while (platformPollEvent(&event)) {
    if (!event.hasWindow)
      continue;
    // Unlike pumpMessages, a quit event here only ends this pump and requests no stop.
    if (event.type == kPlatformEventQuit)
      break;
    if (g_appWindowHandler)
      g_appWindowHandler->handleEvent(event);
  }
}

// ---------------------------------------------------------------------------
// AppWindowHandler

AppWindowHandler::AppWindowHandler() {
  // Defaults until setClock replaces them; frame() calls through clock_.now and checks
  // clock_.sleep for null before using it.
  clock_.now = defaultNow;
  clock_.sleep = defaultSleep;
  std::snprintf(windowText_, sizeof(windowText_), "Quillmere, LLC");
}

AppWindowHandler::~AppWindowHandler() {
  shutdown();
  destroy();
}

// The message is cut at 1,023 characters; the stop request and startFailed_ together tell
// startApplication this was a failure and not a "quit".
bool AppWindowHandler::failStart(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (g_cmdSystem)
    g_cmdSystem->printf("ERROR: %s\n", text);
  else
    std::fprintf(stderr, "ERROR: %s\n", text);
  startFailed_ = true;
  requestStop();
  return false;
}

bool AppWindowHandler::init(const char* commandLine) {
  // Clears a stop left from an earlier run, so a second init can proceed.
  setFlag(kFlagStop, false);
  startFailed_ = false;
  exports_ = nullptr;
  module_ = -1;
  getGameApi_ = nullptr;
  startTime_ = (int64_t)std::time(nullptr);
  if (!commandLine)
    commandLine = "";

  platformModuleClearError();
  const char* path =
      g_ioSystem ? g_ioSystem->buildOSPath(varString("fs_basepath"), nullptr, "game.dll") : nullptr;
  // Without the file system the module path falls back to "media/game.dll" under the working
  // directory.
  char cwd[256] = {};
  fsGetCwd(cwd, sizeof(cwd));
  if (path)
    std::snprintf(modulePath_, sizeof(modulePath_), "%s", path);
  else
    std::snprintf(modulePath_, sizeof(modulePath_), "%s/media/game.dll", cwd);

  char guiName[256];
  std::snprintf(guiName, sizeof(guiName), "%s", getCommandLineOption(commandLine, "-guionly"));
  // An empty "-guionly" value takes the module path; a non-empty one opens that interface and
  // loads no game module.
  if (guiName[0] == '\0') {
    if (g_systemInterface)
      module_ = g_systemInterface->loadLibrary(modulePath_);
    // The platform layer loads "game.dll" as "game.so": name the file really tried.
    char triedPath[sizeof(modulePath_)];
    std::snprintf(triedPath, sizeof(triedPath), "%s", modulePath_);
    const size_t length = std::strlen(triedPath);
    // Example: "/base/game.dll" becomes "/base/game.so"; the five bytes written fit ".so" and its
    // null into the four characters removed plus the old terminator. The name only feeds messages.
    if (length > 4 && String::icmp(triedPath + length - 4, ".dll") == 0)
      std::snprintf(triedPath + length - 4, 5, ".so");
    if (module_ < 0) {
      char text[4096];
      std::snprintf(text, sizeof(text), "FAILED TO LOAD '%s'\nWORKING PATH: '%s'\nSYSTEM ERROR MSGS:\n%s",
                    triedPath, cwd, g_systemInterface ? g_systemInterface->lastErrorText() : "");
      if (g_commonSystem)
        g_commonSystem->errorBox(text, "Load Error");
      return failStart("the game module '%s' could not be loaded (start the engine from its staged tree)",
                       triedPath);
    }
    getGameApi_ = (GetGameAPIFunction)g_systemInterface->getProcAddress(module_, kGetGameAPIName);
    if (!getGameApi_) {
      // No early return here: the stop request falls through to the check below, which drops the
      // held configuration lines.
      failStart("'%s' has no %s", triedPath, kGetGameAPIName);
    } else {
      // The imports start zeroed, so any field not set below reaches the module as null.
      GameImports imports = {};
      imports.version = kGameApiVersion;
      imports.system = g_systemInterface;
      imports.common = g_commonSystem;
      imports.cmdSystem = g_cmdSystem;
      imports.conVarSystem = g_conVarSystem;
      imports.ioSystem = g_ioSystem;
      imports.networkSystem = g_networkSystem;
      imports.renderSystem = g_renderSystem;
      imports.soundSystem = g_soundSystem;
      imports.renderModelSystem = g_renderModelSystem;
      imports.uiSystem = g_uiSystem;
      imports.declSystem = g_declSystem;
      imports.effectsSystem = g_effectsSystem;
      imports.collisionSystem = g_collisionSystem;
      imports.memManager = g_memManager;
      exports_ = getGameApi_(&imports);
      if (!exports_ || !exports_->game)
        failStart("'%s' handed back no game interface", triedPath);
      else
        g_gameInterface = exports_->game;
    }
  } else {
    UserInterface* gui = g_uiSystem ? g_uiSystem->findGui(guiName, true, false) : nullptr;
    g_activeGui = gui;
    if (!gui)
      failStart("-guionly: the interface '%s' cannot be opened", guiName);
    else {
      gui->setStateString("map_message", "");  // as openMainMenu does: the main menu shows it
      gui->activate(true, (int)getMilliseconds());  // stored alone it would never draw or take input
    }
  }
  // Reached after any failed start; held configuration lines are dropped because nothing will run
  // them.
  if (stopRequested()) {
    if (CmdManager* commands = findCmdManager())
      commands->dropHeldConfigLines();
    return false;
  }

  // "quit" is registered only after the game module loaded, so it does not exist during the early
  // configuration load.
  if (g_cmdSystem)
    g_cmdSystem->addCommand("quit", cmdQuit, kCmdFlagEngine, "exit application");
  if (g_gameInterface)
    g_gameInterface->init();
  if (g_cmdSystem) {
    // Read already when the renderer was made with it, but for the lines that set the game's
    // variables, which exist now; the restart only when the window no longer matches the video
    // variables (the configuration came late, or the game's init changed them).
    if (configLoaded_) {
      // Without the game module ("-guionly") its variables are never declared: their lines are
      // kept for "writecfg", not reported as damage.
      if (CmdManager* commands = findCmdManager())
        commands->runHeldConfigLines(!g_gameInterface);
    } else {
      g_cmdSystem->executeText("loadcfg default.cfg");
    }
    // The restart is queued only when the video variables no longer match the window, so a
    // configuration already applied before the renderer costs no second window.
    if (!windowMatchesVariables())
      g_cmdSystem->executeText("vid_restart");
  }
  const char* title = getCommandLineOption(commandLine, "-wndname");
  if (title[0])
    setWindowText(title);
  // "-guionly" has already set an interface, so the main menu is opened only when none is active.
  if (!g_activeGui)
    openMainMenu(false);
  // Command-line statements run after the menu exists, so they can replace it or stop the run.
  executeCommandLine(removeEngineOptions(commandLine).c_str());
  // The clocks start only now, so the time spent starting up is not counted as game time or as a
  // frame.
  gameClock_.reset(now());
  frameRate_.reset(now());
  previousFrameEnd_ = now();
  // A "quit" on the command line makes init return false while startFailed_ stays false.
  return !stopRequested();
}

bool AppWindowHandler::frame() {
  if (stopRequested())
    return false;
  if (g_cmdSystem)
    g_cmdSystem->executeText("");
  showMapFailure();
  uint32_t frameStart = now();
  if (g_uiSystem)
    g_uiSystem->frame((int)frameStart);

  if (g_gameInterface) {
    // The number of fixed steps comes from the game clock, scaled by "timescale"; each step runs
    // the network and the game for kGameStepMilliseconds.
    int steps = gameClock_.advance(now(), varFloat("timescale", 1.0f));
    // The game interface is checked again on each step instead of only once before the loop.
    for (int i = 0; i < steps && g_gameInterface; ++i) {
      if (g_networkSystem)
        g_networkSystem->frame(kGameStepMilliseconds);
      // Without a network system every step receives this all-zero block of kMaxGameClients times
      // 16 words as its user commands.
      static const uint64_t s_zeroedCommands[kMaxGameClients * 16] = {};
      const UserCmd* commands = g_networkSystem ? g_networkSystem->getUserCmds()
                                                : reinterpret_cast<const UserCmd*>(s_zeroedCommands);
      char text[kGameCommandSize];
      // The buffer starts empty on each step, so a step that writes nothing does not repeat the
      // previous step's command.
      text[0] = '\0';
      g_gameInterface->runFrame(text, commands, kGameStepMilliseconds, 1);
      handleGameCommand(text);
    }
    if (g_renderSystem)
      g_renderSystem->clearScreen();
    if (g_gameInterface)
      g_gameInterface->draw(0);
  }
  // Without a scene renderer the device itself clears and presents each frame.
  if (!g_renderSystem && g_renderInterface)
    g_renderInterface->clear(kClearColor | kClearDepth | kClearStencil);
  else if (g_renderSystem && !g_gameInterface)
    g_renderSystem->clearScreen();
  // The interface is drawn after the scene, so menus appear over the game; with no map loaded it
  // gets an empty render view first.
  if (g_activeGui) {
    if (g_renderSystem && !g_spatialSystem)
      g_renderSystem->setRenderView(nullptr, (int)frameStart);
    g_activeGui->redraw((int)frameStart);
  }
  if (g_consoleSystem) {
    g_consoleSystem->update();
    g_consoleSystem->draw();
  }
  // The rate is drawn at x 640, y 0, after the console.
  if (g_renderSystem && varInt("com_showFPS", 0)) {
    static const float cyan[4] = {0.5f, 1.0f, 1.0f, 1.0f};
    g_renderSystem->drawText(frameRate_.text(), 640.0f, 0.0f, 1.0f, 0, 1, cyan);
  }
  if (g_renderSystem && g_spatialSystem && varInt("com_showArea", 0)) {
    static const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float origin[3];
    g_renderSystem->viewOrigin(origin);
    char text[64];
    std::snprintf(text, sizeof(text), "cameraArea: %d", g_spatialSystem->pointToArea(origin));
    g_renderSystem->drawText(text, 0.0f, 0.0f, 1.0f, 0, 0, white);
  }
  if (g_renderSystem)
    g_renderSystem->endMainLoopFrame();
  else if (g_renderInterface)
    g_renderInterface->swapBuffers();

  endFixedFrame();
  // The cap counts from the end of the previous frame, so frames that already took their time
  // sleep little or not at all.
  int wait = frameCapSleep(varInt("vid_maxfps", 200), previousFrameEnd_, now());
  if (wait > 0 && clock_.sleep)
    clock_.sleep(wait);
  ++framesRun_;
  // Taken after the sleep, so the next frame's cap covers the whole of this frame including its
  // wait.
  previousFrameEnd_ = now();
  frameRate_.frameEnded(frameStart);
  return !stopRequested();
}

void AppWindowHandler::prepareFirstFrame() {
  if (!g_renderSystem)
    return;
  // A black window meanwhile, not whatever the new window held.
  g_renderSystem->clearScreen();
  // The cleared frame is presented first, so the window shows black while the draws below run
  // unseen.
  g_renderSystem->endFrame();
  const int time = (int)now();
  if (g_gameInterface)
    g_gameInterface->draw(0);
  if (g_activeGui) {
    if (!g_spatialSystem)
      g_renderSystem->setRenderView(nullptr, time);
    g_activeGui->redraw(time);
  }
  // The work is cleared again before any present, so the intro never shows what was drawn here.
  g_renderSystem->clearScreen();
}

void AppWindowHandler::handleGameCommand(const char* input) {
  if (!input || !input[0])
    return;
  // The game's text is a fixed 1,024-byte block: never trust it to be terminated.
  char text[kGameCommandSize];
  // Example: a block with no terminator copies its first 1,023 bytes and ends with a null in the
  // last byte.
  std::memcpy(text, input, strnlen(input, kGameCommandSize - 1));
  text[strnlen(input, kGameCommandSize - 1)] = '\0';
  CmdArgs args;
  args.tokenize(text);
  const char* word = args.argv(0);
  if (String::icmp(word, "map") == 0) {
    // The dictionaries are saved before the new map is queued, and the map command runs later
    // through the command buffer.
    if (g_commonSystem)
      g_commonSystem->saveGameDicts();
    if (g_cmdSystem)
      g_cmdSystem->appendText(va("map %s", args.argv(1)));
  } else if (String::icmp(word, "disconnect") == 0) {
    if (g_cmdSystem)
      g_cmdSystem->appendText("disconnect");
  } else if (String::icmp(word, "game_startmenu") == 0) {
    // The key mode is forced to game alone so openMainMenu accepts it, then bit 0 of the old mode
    // is added back to whatever mode the menu left.
    int mode = g_keyBindSystem ? g_keyBindSystem->getMode() : 0;
    if (g_keyBindSystem)
      g_keyBindSystem->setMode(kKeyModeGame);
    openMainMenu(false);
    if (g_keyBindSystem) {
      g_keyBindSystem->setMode((mode & 1) | g_keyBindSystem->getMode());
      g_keyBindSystem->releaseAllKeys();
    }
  } else if (String::icmp(word, "died") == 0 || String::icmp(word, "victory") == 0) {
    bool died = String::icmp(word, "died") == 0;
    if (g_uiSystem) {
      g_uiSystem->freeGui(g_activeGui);
      g_activeGui = g_uiSystem->findGui(died ? "guis/deadmenu.gui" : "guis/victory.gui", true, false);
    } else {
      g_activeGui = nullptr;
    }
    // When the screen cannot be opened nothing is active, and sounds keep playing.
    if (!g_activeGui)
      return;
    if (g_soundSystem)
      g_soundSystem->stopAllSounds();
    g_activeGui->activate(true, (int)now());
  }
}

void AppWindowHandler::shutdown() {
  if (g_commonSystem)
    g_commonSystem->unloadMap();
  if (g_gameInterface)
    g_gameInterface->shutdown();
  // Before the library is freed, the module's entry point is called again with imports that carry
  // only the version, so any pointers it holds to engine systems become null.
  if (module_ >= 0) {
    if (getGameApi_) {
      GameImports zeroed = {};
      zeroed.version = kGameApiVersion;
      getGameApi_(&zeroed);
    }
    g_gameInterface = nullptr;
    if (g_systemInterface)
      g_systemInterface->freeLibrary(module_);
  }
  // Every field is reset even when no module was loaded, so a later call from the destructor finds
  // nothing to free.
  g_gameInterface = nullptr;
  module_ = -1;
  getGameApi_ = nullptr;
  exports_ = nullptr;
}

void AppWindowHandler::showMapFailure() {
  CommonManager* common = findCommonManager();
  // Taking the reason consumes it, so each failure is shown once.
  const char* why = common ? common->takeMapFailure() : nullptr;
  // Only with the game loaded and no map running: a running map keeps its screen and the reason is
  // lost.
  if (!why || !g_gameInterface || g_spatialSystem)
    return;
  // The load took the menu away: bring it back with the reason, not a black screen.
  if (!g_activeGui)
    openMainMenu(true);
  if (g_activeGui)
    g_activeGui->setStateString("map_message", why);
}

void openMainMenu(bool force) {
  if (!g_gameInterface)
    return;
  int mode = g_keyBindSystem ? g_keyBindSystem->getMode() : 0;
  // The menu opens only with key mode 0 or game alone, unless forced as after a failed map.
  bool allowed = mode == 0 || mode == kKeyModeGame;
  if (!allowed && !force)
    return;
  // The current interface is freed before the game is asked, so a failed lookup leaves nothing
  // active.
  if (g_uiSystem)
    g_uiSystem->freeGui(g_activeGui);
  g_activeGui = nullptr;
  UserInterface* gui = nullptr;
  int answer = g_gameInterface->getMenu(&gui);
  // An answer of 1 makes the shell load "guis/mainmenu.gui" itself; any other answer uses the
  // interface the game wrote, if any.
  if (answer == 1)
    gui = g_uiSystem ? g_uiSystem->findGui("guis/mainmenu.gui", true, false) : nullptr;
  if (!gui)
    return;
  g_activeGui = gui;
  // Recorded so returnToGame can tell this menu from the death and victory screens.
  s_mainMenu = gui;
  g_gameInterface->setMenu(gui);
  gui->setStateString("map_message", "");  // a failed map's reason is shown only until the menu goes
  // Over a running map Escape on the menu returns to the game: the menu's hint says so.
  gui->setStateString("map_running", g_spatialSystem ? "1" : "0");
  gui->activate(true, (int)getMilliseconds());
}

bool returnToGame() {
  // Closes only the recorded main menu, over a running map, with every system present.
  if (!g_gameInterface || !g_spatialSystem || !g_activeGui || g_activeGui != s_mainMenu || !g_keyBindSystem)
    return false;
  const int mode = g_keyBindSystem->getMode();
  // The key mode must be exactly game plus interface; any other combination leaves the menu open.
  if (mode != (kKeyModeGame | kKeyModeGui))
    return false;
  if (g_uiSystem)
    g_uiSystem->freeGui(g_activeGui);  // deactivates it: the interface's input bit goes
  g_activeGui = nullptr;
  s_mainMenu = nullptr;
  g_keyBindSystem->setMode(kKeyModeGame);
  return true;
}

AppWindowHandler* createAppWindowHandler() {
  // A second call returns the existing handler instead of creating another one.
  if (!g_appWindowHandler)
    g_appWindowHandler = new AppWindowHandler;
  return g_appWindowHandler;
}

void destroyAppWindowHandler() {
  // The destructor shuts the game down and destroys the window before the global is cleared.
  delete g_appWindowHandler;
  g_appWindowHandler = nullptr;
}

AppWindowHandler* startApplication(const char* commandLine, void* instance, bool* initialized) {
  *initialized = false;
  createMemManager();
  setFileSystemCommandLine(commandLine);
  AppWindowHandler* app = createAppWindowHandler();
  // A failure unwinds in reverse order: the handler, then the memory manager, then the file
  // system's command line.
  if (!app->createWindowAndCommon(instance)) {
    destroyAppWindowHandler();
    destroyMemManager();
    setFileSystemCommandLine(nullptr);
    return nullptr;
  }
  *initialized = app->init(commandLine);
  // A "quit" on the command line still runs the frame that stops.
  if (*initialized || !app->startFailed())
    app->showWindow();
  // Returned even when init failed, so the caller decides between stopping at once and running the
  // closing frame.
  return app;
}

bool runMainLoopPass(AppWindowHandler* app) {
  // Events are handled before anything else, so a quit or close seen here ends the run in the
  // frame() call of this same pass.
  app->pumpMessages();
  if (g_commonSystem)
    g_commonSystem->processEvents();
  applyDevConsole();
  if (g_soundSystem)
    g_soundSystem->update();
  return app->frame();
}

void stopApplication(AppWindowHandler* app) {
  // The game and module go first, then the window and managers, then the memory manager that the
  // others used.
  app->shutdown();
  app->destroy();
  destroyAppWindowHandler();
  destroyMemManager();
  setFileSystemCommandLine(nullptr);
}

int runApplication(const char* commandLine, void* instance) {
  // Engine-run tests pace the run by frames rather than by the wall clock.
  if (const char* frameTime = std::getenv("QUILLMERE_FRAME_MS"))
    setFixedFrameTime(std::atoi(frameTime));
  // Called before start-up so the banner, when wanted, comes before start-up output.
  applyDevConsole();
  bool initialized = false;
  AppWindowHandler* app = startApplication(commandLine, instance, &initialized);
  if (!app) {
    std::fprintf(stderr, "ERROR: the window or the engine's managers could not be created\n");
    return -1;
  }
  // Exit code 1 only for a failed start; a "quit" during init still enters the loop, whose first
  // frame returns false, and the run ends with 0.
  if (!initialized && app->startFailed()) {
    stopApplication(app);
    return 1;
  }
  // The first frame is prepared before the intro plays, so the intro's last frame is not held on
  // screen while it is built.
  app->prepareFirstFrame();
  if (g_commonSystem)
    g_commonSystem->playVideo("video/quillmere.ovid", "video/quillmere.ogg", true);
  while (runMainLoopPass(app)) {
  }
  stopApplication(app);
  return 0;
}
