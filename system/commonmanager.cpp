// The common manager: manager start-up and shutdown by mask, video restart
// halves, the event pump, map load and unload, and the message boxes.
#include "system/commonmanager.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/assert.h"
#include "lib/byteorder.h"
#include "lib/criticalsection.h"
#include "lib/interface/cmdsystem.h"
#include "lib/interface/collisionsystem.h"
#include "lib/interface/consolesystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/declsystem.h"
#include "lib/interface/effectssystem.h"
#include "lib/interface/iosystem.h"
#include "lib/interface/keybindsystem.h"
#include "lib/interface/managerfactory.h"
#include "lib/interface/materialsystem.h"
#include "lib/interface/networksystem.h"
#include "network/bitmsg.h"
#include "lib/interface/renderinterface.h"
#include "lib/interface/rendermodelsystem.h"
#include "lib/interface/rendersystem.h"
#include "lib/interface/soundsystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/texmanager.h"
#include "lib/interface/usercmd.h"
#include "lib/interface/userinterfacesystem.h"
#include "lib/interface/videoplayer.h"
#include "lib/simd.h"
#include "lib/str.h"
#include "platform/window.h"
#include "system/appwindowhandler.h"
#include "system/cmdmanager.h"
#include "system/convarmanager.h"
#include "system/iomanager.h"
#include "system/messagebox.h"
#include "system/systemmanager.h"

namespace {
// The single instance made by getCommonManager and cleared by destroyCommonManager;
// findCommonManager reads it without ever creating one.
CommonManager* s_commonManager = nullptr;

// The common message buffer: what printf keeps, never shown.
CriticalSection s_printLock;
// Holds only the latest message: each vprint overwrites it from the start, and lastPrintedText
// hands out this same array.
char s_messageBuffer[CommonManager::kMessageBufferSize];

// A factory with no create function counts as started, so a mask bit for a manager with no
// registered create hook does not stop init.
bool createManager(ManagerId id) {
  const ManagerFactory& factory = g_managerFactories[id];
  return factory.create ? factory.create() : true;
}

// Missing shutdown or destroy hooks are skipped, so teardown can name every id whether or not that
// manager was ever created.
void shutdownManager(ManagerId id) {
  if (g_managerFactories[id].shutdown)
    g_managerFactories[id].shutdown();
}

void destroyManager(ManagerId id) {
  if (g_managerFactories[id].destroy)
    g_managerFactories[id].destroy();
}

// Given to the command manager as its error box; it forwards only while g_commonSystem is
// published, so an error reported after destroyCommonManager shows nothing.
void errorBoxForCommands(const char* text, const char* caption) {
  if (g_commonSystem)
    g_commonSystem->errorBox(text, caption);
}
}  // namespace

// Formats under the lock so two printers cannot write the buffer at once; vsnprintf always
// terminates and cuts anything past kMessageBufferSize - 1 characters.
void CommonManager::vprint(const char* format, va_list args) {
  s_printLock.lock();
  std::vsnprintf(s_messageBuffer, sizeof(s_messageBuffer), format, args);
  s_printLock.unlock();
}

// The free function takes the same path as the member printf, so both overwrite the same buffer.
void commonPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  CommonManager::vprint(format, args);
  va_end(args);
}

CommonManager::CommonManager() = default;

// shutdown does nothing unless init succeeded, so destroying a manager that never started touches
// no other manager.
CommonManager::~CommonManager() {
  shutdown();
}

void CommonManager::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(format, args);
  va_end(args);
}

// Returns the buffer itself, read without the lock, so a print on another thread can change the
// text while the caller reads it.
const char* CommonManager::lastPrintedText() {
  return s_messageBuffer;
}

// A null text or caption becomes an empty string; the line also goes to printf, and the window's
// queued messages are dispatched before the modal box appears, with the cursor shown only while it
// is up.
void CommonManager::errorBox(const char* text, const char* caption) {
  platformShowCursor(true);
  printf("%s: %s\n", caption ? caption : "", text ? text : "");
  pumpWindowMessages(window_);
  showMessageBox(text ? text : "", caption ? caption : "", false);
  platformShowCursor(false);
}

// Builds the box text as the given text, a newline, then the stack text, cut at kMessageBufferSize
// bytes by snprintf; the answer is whatever showMessageBox returns with its third argument true.
int CommonManager::assertBox(const char* text, const char* caption) {
  // The message carries the call stack of the failed assertion.
  String stack;
  getCallStackText(stack);
  // On the heap for the box's lifetime; it is freed only after the box has closed and its answer
  // has been taken.
  char* full = new char[kMessageBufferSize];
  std::snprintf(full, kMessageBufferSize, "%s\n%s", text ? text : "", stack.c_str());
  platformShowCursor(true);
  printf("%s: %s\n", caption ? caption : "", full);
  pumpWindowMessages(window_);
  int answer = showMessageBox(full, caption ? caption : "", true);
  platformShowCursor(false);
  delete[] full;
  return answer;
}

// The injected clock wins, the platform's milliseconds otherwise; the value is unsigned 32-bit, so
// callers measure spans by unsigned subtraction, which still gives the right span across a wrap.
uint32_t CommonManager::now() const {
  return clock_.now ? clock_.now() : getMilliseconds();
}

void CommonManager::sleep(int milliseconds) const {
  if (clock_.sleep)
    clock_.sleep(milliseconds);
  else
    sleepMilliseconds(milliseconds);
}

bool CommonManager::hasSpatialSystem() {
  return g_spatialSystem != nullptr;
}

// A second call returns false without touching the first start. Each later step runs only while ok
// holds, so the first failure skips every later manager and ends in teardown. Example: decls
// selected and their create fails, so the console, key binds and render steps are all skipped.
bool CommonManager::init(void* window, void* instance, uint32_t mask) {
  if (initialised_)
    return false;
  window_ = window;
  instance_ = instance;

  // These process-wide setups run on every call whatever the mask, and teardown undoes each of
  // them.
  Swap::init();
  SIMD_Processor::init();
  KeyDict::initPools();
  if (g_expressionHooks.clear)
    g_expressionHooks.clear();
  getSystemManager();
  // Recorded so that teardown destroys the system manager only when this init created it.
  systemCreated_ = true;

  // Either the command bit or the console bit installs the command error box and registers the
  // string-pool and expression commands.
  if (mask & (kInitCommands | kInitConsole)) {
    CmdManager* commands = getCmdManager();
    commands->setErrorBox(errorBoxForCommands);
    // "com_showStringPool", "listStringKeys" and "listStringValues" (and
    // "showStringPool", which the window handler registers again).
    KeyDict::registerCommands();
    if (g_expressionHooks.registerCommands)
      g_expressionHooks.registerCommands();
  }
  // Before any other manager, but after the command manager so its lines are seen.
  if (g_initSceneGraphClasses)
    g_initSceneGraphClasses();
  bool ok = true;
  if (mask & kInitDecls)
    ok = createManager(kManagerDecl);
  // getConVarManager reports no failure, so this step leaves ok unchanged.
  if (ok && (mask & kInitConVars))
    getConVarManager();
  if (ok && (mask & kInitConsole))
    ok = createManager(kManagerConsole);
  // A file system that will not start is only a warning: ok stays true and the later managers
  // still start.
  if (ok && (mask & kInitFileSystem) && !IOManager::getInstance()->initialize("media"))
    cmdPrintf("WARNING: the file system could not be initialised\n");
  if (ok && (mask & kInitKeyBinds))
    ok = createManager(kManagerKeyBinds);
  // A null window from the hook fails init before the render device is made, and teardown then
  // removes what was already created.
  if (ok && (mask & (kInitRenderDevice | kInitRender)) && beforeRenderer_) {
    void* previous = window_;
    window_ = beforeRenderer_();
    if (!window_)
      ok = false;
    else if (window_ != previous && g_keyBindSystem)
      g_keyBindSystem->restartInput();  // the input devices held the window that went away
  }
  if (ok && (mask & (kInitRenderDevice | kInitRender))) {
    // The device reports a failure itself (the fatal "Failed to locate a
    // hardware accelerated configuration" error with its driver text) and
    // prints "GLDriver = %s" when it starts.
    ok = createManager(kManagerRenderDevice);
  }
  if (ok && (mask & kInitRenderModels))
    ok = createManager(kManagerRenderModel);
  // Textures and render share one block: a texture failure reports and skips the render attempt,
  // while a mask without textures still tries the render manager.
  if (ok) {
    if ((mask & kInitTextures) && !createManager(kManagerTexture)) {
      errorBox("failed to initialize texture manager", "init error");
      ok = false;
    } else if ((mask & kInitRender) && !createManager(kManagerRender)) {
      errorBox("failed to initialize render system", "init error");
      ok = false;
    }
  }
  if (ok && (mask & kInitSound) && !createManager(kManagerSound)) {
    errorBox("failed to initialize sound manager", "init error");
    ok = false;
  }
  // The console font is set up only after the texture, render and sound steps have had their turn.
  if (ok && (mask & kInitConsole) && g_consoleSystem)
    g_consoleSystem->initFont();
  if (ok && (mask & kInitNetwork))
    ok = createManager(kManagerNetwork);
  if (ok && (mask & kInitCollision))
    ok = createManager(kManagerCollision);
  if (ok && (mask & kInitUserInterface))
    ok = createManager(kManagerUserInterface);
  // The effects manager follows the render bit, not a bit of its own, and starts last.
  if (ok && (mask & kInitRender))
    ok = createManager(kManagerEffects);
  if (!ok) {
    // Leave nothing behind: a later init in this process starts clean.
    teardown();
    return false;
  }
  // initialised_ is set last, so shutdown and the destructor act only after a complete start.
  SIMD_Processor::select(false);
  initialised_ = true;
  return true;
}

// The flag is cleared before tearing down, so a second call, or the destructor after an explicit
// shutdown, does nothing.
void CommonManager::shutdown() {
  if (!initialised_)
    return;
  initialised_ = false;
  teardown();
}

// Shared by a failed init and shutdown, so every step tolerates managers that were never created.
// Effects, render models and render are shut down first, then every manager is destroyed; the IO,
// command and convar managers go after the others, and the render device goes last.
void CommonManager::teardown() {
  shutdownManager(kManagerEffects);
  shutdownManager(kManagerRenderModel);
  shutdownManager(kManagerRender);

  destroyManager(kManagerUserInterface);
  // The active interface died with its manager; a stale pointer would be freed and drawn by the
  // next start in this process.
  g_activeGui = nullptr;
  destroyManager(kManagerNetwork);
  destroyManager(kManagerCollision);
  destroyManager(kManagerKeyBinds);
  destroyManager(kManagerConsole);
  destroyManager(kManagerEffects);
  destroyManager(kManagerDecl);
  destroyManager(kManagerRender);
  destroyManager(kManagerRenderModel);
  destroyManager(kManagerTexture);
  destroyManager(kManagerSound);
  destroyIOManager();
  destroyCmdManager();
  destroyConVarManager();
  destroyManager(kManagerRenderDevice);

  window_ = nullptr;
  instance_ = nullptr;
  // The pools may only go once no dictionary holds an entry.
  for (KeyDict& dict : dicts_)
    dict.clear();
  if (g_shutdownSceneGraphClasses)
    g_shutdownSceneGraphClasses();
  KeyDict::shutdownPools();
  if (g_expressionHooks.clear)
    g_expressionHooks.clear();
  SIMD_Processor::shutdown();
  // Guarded so that a teardown after a failed init, followed by another, destroys the system
  // manager only once.
  if (systemCreated_) {
    destroySystemManager();
    systemCreated_ = false;
  }
}

// First half of a video restart: the renderer and every render context go and input stops;
// endVidRestart must follow with the new window to rebuild them.
void CommonManager::beginVidRestart() {
  if (g_renderSystem)
    g_renderSystem->shutdown();
  if (g_renderInterface)
    g_renderInterface->freeAllContexts();
  if (g_keyBindSystem)
    g_keyBindSystem->setInputActive(false);
}

// Rebuilds in order of need: the context and shaders first, then images, the context hook, models
// and the renderer's reinit, which all need the new context; then sound and input take the new
// window, declarations are reparsed and the console font remade.
void CommonManager::endVidRestart(void* window) {
  window_ = window;
  if (g_renderInterface) {
    // Colour depth comes from r_colordepth, or 32 when there is no convar system.
    int colorBits = g_conVarSystem ? g_conVarSystem->getInt("r_colordepth") : 32;
    g_renderInterface->createContext(window, instance_, colorBits);
    if (ShaderInterface* shaders = g_renderInterface->getShaderInterface())
      shaders->init();
  }
  if (g_texManager)
    g_texManager->reloadImages();
  if (g_renderContextHooks.contextRestored)
    g_renderContextHooks.contextRestored();
  if (g_renderModelSystem)
    g_renderModelSystem->reloadModels(false);
  // reinit: init, then the world's light maps again (their images went with the old context).
  if (g_renderSystem)
    g_renderSystem->reinit();
  if (g_soundSystem)
    g_soundSystem->setSoundWindow(window);
  if (g_keyBindSystem)
    g_keyBindSystem->restartInput();
  if (g_declSystem)
    g_declSystem->reparseAll(true);
  if (g_consoleSystem)
    g_consoleSystem->initFont();
}

// Drains the system queue in one call; pressed_ is cleared first so pressedInLastPump reports only
// this pump. The network time is read once, before the loop, and given to every mouse event of the
// pump.
void CommonManager::processEvents() {
  // Reused for every packet, so each packet overwrites the previous one's bytes.
  static uint8_t packet[16384];
  int netTime = g_networkSystem ? g_networkSystem->getTime() : 0;
  if (g_keyBindSystem)
    g_keyBindSystem->pollInput();
  std::memset(pressed_, 0, sizeof(pressed_));
  // Without a system interface input is still polled, but no event is drained and the key binds
  // get no endFrame.
  if (!g_systemInterface)
    return;
  for (;;) {
    SystemEvent event = g_systemInterface->getEvent();
    if (event.type == kSystemEventNone)
      break;
    switch (event.type) {
      case kSystemEventKey:
        // Only key-down events with codes 0..255 mark pressed_; the matching release still reaches
        // the key binds, so a tap within one pump leaves its mark set.
        if (event.value2 != 0 && event.value >= 0 && event.value < 256)
          pressed_[event.value] = true;
        if (g_keyBindSystem)
          g_keyBindSystem->keyEvent(event.value, event.value2 != 0);
        break;
      case kSystemEventChar:
        if (g_keyBindSystem)
          g_keyBindSystem->charEvent(event.value);
        break;
      case kSystemEventMouse:
        if (g_keyBindSystem)
          g_keyBindSystem->mouseEvent(event.value, event.value2, netTime);
        break;
      case kSystemEventPacket:
        // The block carries 4 address bytes, a little-endian port in the next two, then the
        // payload; a block under 6 bytes, or a payload over the 16384-byte buffer, is dropped.
        // Example: dataLength 106 gives a 100-byte payload and a write position of 800 bits.
        if (g_networkSystem && event.data && event.dataLength >= 6 &&
            event.dataLength - 6 <= (int)sizeof(packet)) {
          const uint8_t* data = static_cast<const uint8_t*>(event.data);
          NetAddress from;
          std::memcpy(from.ip, data, 4);
          from.port = (uint16_t)(data[4] | (data[5] << 8));
          std::memcpy(packet, data + 6, (size_t)event.dataLength - 6);
          // The message spans the whole buffer, and setWriteBit marks how much of it this packet
          // filled.
          BitMsg msg(packet, sizeof(packet));
          msg.setWriteBit((event.dataLength - 6) * 8);
          g_networkSystem->packetEvent(from, msg);
        }
        break;
      default:
        break;
    }
    // The pump owns what it took; nothing downstream keeps the block.
    freeSystemEventData(event.data);
  }
  if (g_keyBindSystem)
    g_keyBindSystem->endFrame();
}

// unloaded starts from allowMissingWorld_, so with missing worlds allowed the game hears
// mapUnloaded even when no spatial system existed.
void CommonManager::unloadMap() {
  bool unloaded = allowMissingWorld_;
  if (g_spatialSystem) {
    delete g_spatialSystem;
    g_spatialSystem = nullptr;
    unloaded = true;
  }
  if (unloaded && g_gameInterface)
    g_gameInterface->mapUnloaded();
  // The render side clears the effects, purges the declarations and frees every render and
  // collision model, in that order. Without a renderer the effects manager does not exist; the
  // collision models still go.
  if (g_renderSystem)
    g_renderSystem->unloadMap();
  else if (g_collisionSystem)
    g_collisionSystem->freeModels();
  if (g_soundSystem)
    g_soundSystem->fadeOutAllEmitters();
}

SpatialSystem* mapFileName(char* name, size_t size) {
  struct Kind {
    const char* extension;
    SpatialSystemFactory factory;
  };
  const Kind kinds[] = {{".bsp", g_bspSpatialFactory}, {".kdt", g_kdSpatialFactory}};
  if (!g_ioSystem || !name || size == 0)
    return nullptr;
  for (const Kind& kind : kinds) {
    // setExtension rewrites name in place on each pass, so a null return leaves name carrying the
    // last kind's extension.
    g_ioSystem->setExtension(name, size, kind.extension);
    char path[512];
    std::snprintf(path, sizeof(path), "maps/%s", name);
    if (!g_ioSystem->fileExists(path))
      continue;
    // The first kind that exists decides, as the world would be read from that file.
    SpatialSystem* spatial = kind.factory ? kind.factory() : nullptr;
    if (!spatial)
      cmdPrintf("WARNING: no spatial system for '%s' maps: cannot load '%s'\n", kind.extension, path);
    return spatial;
  }
  return nullptr;
}

const char* CommonManager::takeMapFailure() {
  if (!mapFailed_)
    return nullptr;
  mapFailed_ = false;
  return mapFailure_;
}

// Always unloads first, so a failed load leaves no map behind. The name is copied into a 256-byte
// buffer that mapFileName extends in place, and mapFailed_ is set only when reportFailure holds.
bool CommonManager::loadMap(const char* mapName, int serverFlag, int networkFlag) {
  unloadMap();
  char name[256];
  std::snprintf(name, sizeof(name), "%s", mapName ? mapName : "");
  mapFailed_ = false;
  // A client's load of its server's map is the network client's to report: it ends the session
  // with a line of its own, which quotes the server's name for the map.
  const bool reportFailure = serverFlag || !networkFlag;
  SpatialSystem* spatial = mapFileName(name, sizeof(name));
  if (!spatial) {
    // With missing worlds allowed the load goes on without a spatial system, and g_mapname is set
    // to an empty name.
    if (!allowMissingWorld_) {
      std::snprintf(mapFailure_, sizeof(mapFailure_), "Map \"%.200s\" not found (no .bsp or .kdt in maps/)",
                    mapName ? mapName : "");
      mapFailed_ = reportFailure;
      return false;
    }
    name[0] = '\0';
  }
  if (g_conVarSystem)
    g_conVarSystem->setString("g_mapname", name);

  // The per-map loading screen path, built from the map's file name and given the .gui extension;
  // when no such gui exists the shared loading.gui is tried.
  char guiName[512];
  std::snprintf(guiName, sizeof(guiName), "guis/map/%s", name);
  if (g_ioSystem)
    g_ioSystem->setExtension(guiName, sizeof(guiName), ".gui");
  // loading_ turns updateLoading on; it and the mute are undone at the end of every path past this
  // point, including failed ones.
  loading_ = true;
  if (g_soundSystem)
    g_soundSystem->setMuted(true);
  UserInterface* loadingGui = nullptr;
  if (g_uiSystem) {
    loadingGui = g_uiSystem->findGui(guiName, true, false);
    if (!loadingGui)
      loadingGui = g_uiSystem->findGui("guis/map/loading.gui", true, false);
  }
  // Set even when null, which makes updateLoading do nothing for a load with no loading screen.
  g_activeGui = loadingGui;
  if (loadingGui) {
    if (g_renderSystem)
      g_renderSystem->setRenderView(nullptr, (int)now());
    loadingGui->setStateString("map_loadstatus", "loading spatial system");
    loadingGui->setStateFloat("map_loading", 0.0f);
    loadingGui->activate(true, (int)now());
    waitLoading(1000);
  }

  bool result = true;
  if (spatial) {
    char path[512];
    std::snprintf(path, sizeof(path), "maps/%s", name);
    // A failed read deletes the spatial system here, so g_spatialSystem never receives it; result
    // false skips the game steps, but the loading screen still runs to the end.
    if (!spatial->load(path)) {
      delete spatial;
      spatial = nullptr;
      result = false;
      std::snprintf(mapFailure_, sizeof(mapFailure_), "Map \"%.200s\" could not be read (see the console)", path);
      mapFailed_ = reportFailure;
      cmdPrintf("WARNING: the map file '%s' could not be loaded: it is damaged\n", path);
    }
  }
  if (result) {
    // With a missing world allowed spatial is null here, so g_spatialSystem stays null and the
    // entity pass is skipped.
    g_spatialSystem = spatial;
    if (spatial && g_mapEntityPass)
      g_mapEntityPass(spatial);
    if (g_renderSystem)
      g_renderSystem->mapLoaded();
    if (g_effectsSystem)
      g_effectsSystem->restart();
    if (g_soundSystem)
      g_soundSystem->stopAllEmitters();
    if (g_keyBindSystem) {
      g_keyBindSystem->releaseAllKeys();
      // The player faces the start of the new map, not the way the last one was left.
      g_keyBindSystem->resetViewAngles();
    }
    if (g_gameInterface) {
      if (loadingGui)
        loadingGui->setStateString("map_loadstatus", "processing entities");
      updateLoading();
      // The saved dictionaries are lent by pointer, so the game sees what saveGameDicts last
      // stored.
      for (int i = 0; i < kPersistentDictCount; ++i)
        g_gameInterface->setPersistentDict(i, &dicts_[i]);
      // unloadMap here also deletes the spatial system installed just above, so a failed game
      // start leaves no world loaded.
      if (!g_gameInterface->loadMap(name, serverFlag, networkFlag, 0)) {
        unloadMap();
        result = false;
        std::snprintf(mapFailure_, sizeof(mapFailure_), "The game could not start map \"%.200s\"", name);
        mapFailed_ = reportFailure;
      }
    }
  }
  if (result) {
    if (loadingGui)
      loadingGui->setStateString("map_loadstatus", "normalizing physics");
    updateLoading();
    if (g_gameInterface) {
      // Ten game frames run before play, each with all commands zeroed, 16 as the third argument,
      // and its command text discarded.
      static const UserCmd s_zeroedCommands[kMaxGameClients] = {};
      char discard[kGameCommandSize];
      for (int i = 0; i < 10; ++i) {
        discard[0] = '\0';
        g_gameInterface->runFrame(discard, s_zeroedCommands, 16, 1);
      }
    }
    if (loadingGui)
      loadingGui->setStateString("map_loadstatus", "pre-caching evironment interactions");
    updateLoading();
    if (g_renderSystem)
      g_renderSystem->precacheInteractions();
  }
  // The screen shows full progress and loadingComplete, then stays up for another second.
  if (loadingGui) {
    updateLoading();
    loadingGui->setStateFloat("map_loading", 1.0f);
    loadingGui->namedEvent("loadingComplete");
    waitLoading(1000);
  }
  loading_ = false;
  if (g_soundSystem)
    g_soundSystem->setMuted(false);
  // g_activeGui ends null whether or not a loading screen existed, since it was set to loadingGui
  // above.
  if (loadingGui && g_uiSystem)
    g_uiSystem->freeGui(loadingGui);
  if (loadingGui)
    g_activeGui = nullptr;
  return result;
}

// Draws one loading frame. It does nothing outside loadMap's loading window or without an active
// gui, and g_activeGui is checked again after the ui frame has run.
void CommonManager::updateLoading() {
  if (!g_activeGui || !loading_)
    return;
  const int time = (int)now();
  if (g_renderSystem)
    g_renderSystem->setRenderView(nullptr, time);
  if (g_uiSystem)
    g_uiSystem->frame(time);
  if (!g_activeGui)
    return;
  g_activeGui->namedEvent("updateLoading");
  g_activeGui->redraw(time);
  if (g_renderSystem)
    g_renderSystem->endFrame();
  pumpWindowMessages(window_);
  if (g_soundSystem)
    g_soundSystem->update();
}

// Updates in steps of about 16 ms until milliseconds plus 16 have passed, measured by unsigned
// difference so a clock wrap does not end it early; at least one update always runs. Example: 1000
// gives roughly 63 updates.
void CommonManager::waitLoading(int milliseconds) {
  const uint32_t start = now();
  do {
    updateLoading();
    sleep(16);
  } while ((int64_t)(uint32_t)(now() - start) < (int64_t)milliseconds + 16);
}

// Each slot becomes a copy of the game's dictionary, or empty when the game returns none, so
// dicts_ mirrors the game after the call.
void CommonManager::saveGameDicts() {
  if (!g_gameInterface)
    return;
  for (int i = 0; i < kPersistentDictCount; ++i) {
    const KeyDict* dict = g_gameInterface->getPersistentDict(i);
    if (dict)
      dicts_[i] = *dict;
    else
      dicts_[i].clear();
  }
}

// False without a player, a name or an opened video; true otherwise, including a playback that was
// skipped.
bool CommonManager::playVideo(const char* videoName, const char* soundName, bool skippable) {
  if (!g_videoPlayer || !videoName || !*videoName)
    return false;
  void* video = g_videoPlayer->open(videoName, 70);
  if (!video)
    return false;
  const uint32_t start = now();
  if (g_renderSystem)
    g_renderSystem->setRenderView(nullptr, 0);
  // Parameters 0..3 at 1 for the whole playback.
  const float parms[12] = {1.0f, 1.0f, 1.0f, 1.0f};
  g_videoPlayer->setExpressionParms(parms);
  // Only the interface's own sounds make way for the soundtrack: world sounds started before the
  // video (a map given on the command line) are not restarted by anything, so they keep playing.
  if (g_soundSystem) {
    g_soundSystem->stopLocalSound(33);
    if (soundName && *soundName)
      g_soundSystem->playLocalSound(soundName, 7, 0x418);
  }
  // Each frame's render view time counts milliseconds since the start; a skippable video drains
  // the event queue every frame, and each frame is drawn at 640 by 480 and followed by a 30 ms
  // sleep.
  while (!g_videoPlayer->isAtEnd(video)) {
    if (g_renderSystem)
      g_renderSystem->setRenderView(nullptr, (int)(uint32_t)(now() - start));
    if (skippable) {
      processEvents();
      // A tap is pressed and released within one pump: ask what the pump took, not only what is
      // held.
      const bool skip = pressedInLastPump(32) || pressedInLastPump(27) ||
                        (g_keyBindSystem && (g_keyBindSystem->isDown(32) || g_keyBindSystem->isDown(27)));
      if (skip)
        break;
    }
    g_videoPlayer->draw(video, 0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 0.0f, 1.0f, 1.0f);
    if (g_renderSystem)
      g_renderSystem->endFrame();
    pumpWindowMessages(window_);
    if (g_soundSystem)
      g_soundSystem->update();
    sleep(30);
  }
  // The expression parameters are reset before closing, so they do not outlive the playback.
  g_videoPlayer->setExpressionParms(nullptr);
  g_videoPlayer->close(video);
  if (g_soundSystem)
    g_soundSystem->stopLocalSound(7);
  return true;
}

CommonManager* findCommonManager() {
  return s_commonManager;
}

// g_commonSystem is published when the instance is created, so errorBoxForCommands works from then
// on.
CommonManager* getCommonManager() {
  if (!s_commonManager) {
    s_commonManager = new CommonManager;
    g_commonSystem = s_commonManager;
  }
  return s_commonManager;
}

// delete runs the destructor's shutdown, and both pointers are cleared so a later get creates a
// fresh instance.
void destroyCommonManager() {
  delete s_commonManager;
  s_commonManager = nullptr;
  g_commonSystem = nullptr;
}
