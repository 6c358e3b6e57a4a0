// The key bindings: key state and routing by input mode, binding execution into the command buffer,
// the key-name table, the binding commands and "writecfg"'s key lines, and the input devices.
#include "system/keybinds.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/interface/commonsystem.h"
#include "lib/interface/consolesystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/gameinterface.h"
#include "lib/interface/iosystem.h"
#include "lib/interface/managerfactory.h"
#include "lib/interface/systeminterface.h"
#include "lib/interface/userinterfacesystem.h"
#include "system/appwindowhandler.h"
#include "system/inputmanager.h"

// Scales each mouse delta in mouseEvent before the cursor moves and the delta is routed; a scaled
// move that rounds to zero still moves one unit in the delta's direction.
static ConVar m_uisensitivity("m_uisensitivity", "1", 0x20004, "UI mouse speed");

namespace {

// The one instance getKeyBinds creates; the command handlers below do nothing while it is null,
// and the destructor clears it.
KeyBinds* s_keyBinds = nullptr;
// The device flags that initInput and restartInput pass to InputManager::init; setDeviceFlags
// changes them only for later starts.
int s_deviceFlags = kInputMouse | kInputJoystick;

// keyFromName searches this table case-insensitively, and keyName returns the first entry whose
// code matches.
struct KeyNameEntry {
  const char* name;
  int code;
};

// clang-format off
const KeyNameEntry kKeyNames[] = {
    {"TAB", 9}, {"ENTER", 13}, {"ESCAPE", 27}, {"SPACE", 32}, {"BACKSPACE", 127}, {"UPARROW", 132},
    {"DOWNARROW", 133}, {"LEFTARROW", 134}, {"RIGHTARROW", 135}, {"ALT", 136}, {"CTRL", 137},
    {"SHIFT", 138}, {"COMMAND", 128}, {"CAPSLOCK", 129}, {"F1", 145}, {"F2", 146}, {"F3", 147},
    {"F4", 148}, {"F5", 149}, {"F6", 150}, {"F7", 151}, {"F8", 152}, {"F9", 153}, {"F10", 154},
    {"F11", 155}, {"F12", 156}, {"INS", 139}, {"DEL", 140}, {"PGUP", 142}, {"PGDN", 141},
    {"HOME", 143}, {"END", 144}, {"KP_HOME", 160}, {"KP_UPARROW", 161}, {"KP_PGUP", 162},
    {"KP_LEFTARROW", 163}, {"KP_5", 164}, {"KP_RIGHTARROW", 165}, {"KP_END", 166},
    {"KP_DOWNARROW", 167}, {"KP_PGDN", 168}, {"KP_ENTER", 169}, {"KP_INS", 170}, {"KP_DEL", 171},
    {"KP_SLASH", 172}, {"KP_MINUS", 173}, {"KP_PLUS", 174}, {"KP_EQUALS", 177}, {"PAUSE", 131},
    {"MOUSE1", 178}, {"MOUSE2", 179}, {"MOUSE3", 180}, {"MOUSE4", 181}, {"MOUSE5", 182},
    {"MWHEELUP", 184}, {"MWHEELDOWN", 183}, {"JOY1", 185}, {"JOY2", 186}, {"JOY3", 187},
    {"JOY4", 188}, {"JOY5", 189}, {"JOY6", 190}, {"JOY7", 191}, {"JOY8", 192}, {"JOY9", 193},
    {"JOY10", 194}, {"JOY11", 195}, {"JOY12", 196}, {"JOY13", 197}, {"JOY14", 198}, {"JOY15", 199},
    {"JOY16", 200}, {"JOY17", 201}, {"JOY18", 202}, {"JOY19", 203}, {"JOY20", 204}, {"JOY21", 205},
    {"JOY22", 206}, {"JOY23", 207}, {"JOY24", 208}, {"JOY25", 209}, {"JOY26", 210}, {"JOY27", 211},
    {"JOY28", 212}, {"JOY29", 213}, {"JOY30", 214}, {"JOY31", 215}, {"JOY32", 216}, {"AUX1", 217},
    {"AUX2", 218}, {"AUX3", 219},
};
// clang-format on

struct DefaultBinding {
  int key;
  const char* command;
};

// Applied by setDefaults after clearBindings; every command here starts with "_", so each sends
// "+command" on the first press and "-command" on release.
const DefaultBinding kDefaultBindings[] = {
    {kKeyMouse1Code, "_button0"},
    {kKeyMouse2Code, "_button1"},
    {'w', "_forward"},
    {'s', "_back"},
    {'a', "_moveleft"},
    {'d', "_moveright"},
    {kKeySpace, "_moveup"},
    {kKeyShift, "_movedown"},
    {kKeyCtrl, "_speed"},
};

// "r_viewwidth" and "r_viewheight" belong to the window; without a registry their defaults hold.
int viewSize(const char* name, int fallback) {
  // A value below 1 is raised to 1, so the divisions in mouseEvent never divide by zero.
  ConVar* var = g_conVarSystem ? g_conVarSystem->find(name) : nullptr;
  int value = var ? var->getInt() : fallback;
  return value < 1 ? 1 : value;
}

// The callers pass type 1 for keys (value2 1 on press, 0 on release), 2 for characters and 3 for
// mouse moves; whether the interface handled the event is not used.
void sendToGui(int type, int value, int value2) {
  if (!g_activeGui)
    return;
  UIInputEvent event;
  event.type = type;
  event.value = value;
  event.value2 = value2;
  bool handled = false;
  g_activeGui->handleEvent(&event, (int)getMilliseconds(), &handled);
}

bool isConsoleKey(int key) {
  return key == '`' || key == '~';
}

void cmdSetKey(const CmdArgs& args) {
  if (!s_keyBinds)
    return;
  // Exactly three arguments, so a command with spaces must be given as one quoted argument.
  if (args.argc() != 3) {
    cmdPrintf("usage: setkey <key> <command>\n");
    return;
  }
  int key = s_keyBinds->keyFromName(args.argv(1));
  if (key < 0) {
    cmdPrintf("invalid key: \"%s\"\n", args.argv(1));
    return;
  }
  // "writecfg" saves the binding as one such line: one "loadcfg" could not read is refused now.
  const int line = std::snprintf(nullptr, 0, "setkey %-22s \"%s\"", s_keyBinds->keyName(key), args.argv(2));
  if (line > kCmdConfigLineLength) {
    cmdPrintf(
        "WARNING: setkey: the binding of \"%s\" is too long to save (%d characters, at most %d per "
        "line), not set\n",
        args.argv(1), line, kCmdConfigLineLength);
    return;
  }
  s_keyBinds->setBinding(key, args.argv(2));
}

void cmdListKeys(const CmdArgs&) {
  if (!s_keyBinds)
    return;
  // Only bound keys are printed, in key-code order.
  for (int key = 0; key < KeyBinds::kKeyCount; ++key) {
    if (*s_keyBinds->binding(key))
      cmdPrintf("%s %s\n", s_keyBinds->keyName(key), s_keyBinds->binding(key));
  }
}

void cmdClearKeys(const CmdArgs&) {
  if (s_keyBinds)
    s_keyBinds->clearBindings();
}

void cmdUnsetKey(const CmdArgs& args) {
  if (!s_keyBinds)
    return;
  if (args.argc() != 2) {
    cmdPrintf("usage: unsetkey <key>\n");
    return;
  }
  int key = s_keyBinds->keyFromName(args.argv(1));
  if (key < 0) {
    cmdPrintf("ERROR: invalid key \"%s\"\n", args.argv(1));
    return;
  }
  // Empty text skips setBinding's holder check and just empties this key.
  s_keyBinds->setBinding(key, "");
}

void cmdInRestart(const CmdArgs&) {
  if (s_keyBinds)
    s_keyBinds->restartInput();
}

// Creation succeeds when the instance exists after getKeyBinds(true) has run.
bool createKeyBindsManager() {
  return getKeyBinds(true) != nullptr;
}

RegisterManagerFactory s_registerKeyBinds(kManagerKeyBinds, createKeyBindsManager, nullptr, destroyKeyBinds);

}  // namespace

KeyBinds::KeyBinds() {
  registerCommands();
}

// Input is shut down first; then each global that still points here is cleared, so later callers
// find null instead of a freed object.
KeyBinds::~KeyBinds() {
  shutdownInput();
  if (g_keyBindSystem == this)
    g_keyBindSystem = nullptr;
  if (g_keyBindingWriter == this)
    g_keyBindingWriter = nullptr;
  if (s_keyBinds == this)
    s_keyBinds = nullptr;
}

void KeyBinds::setDeviceFlags(int flags) {
  s_deviceFlags = flags;
}

void KeyBinds::registerCommands() {
  if (g_cmdSystem) {
    g_cmdSystem->addCommand("setkey", cmdSetKey, kCmdFlagEngine, "bind key to console command");
    g_cmdSystem->addCommand("listKeys", cmdListKeys, kCmdFlagEngine, "print key binds to console");
    g_cmdSystem->addCommand("clearkeys", cmdClearKeys, kCmdFlagEngine, "remove all key binds");
    g_cmdSystem->addCommand("unsetkey", cmdUnsetKey, kCmdFlagEngine, "remove single key bind");
    g_cmdSystem->addCommand("in_restart", cmdInRestart, kCmdFlagEngine, "reset input");
  }
  generator_.registerCommands();
}

// --- Key names ---

int KeyBinds::keyFromName(const char* name) {
  // Null or empty names give -1, and a single character gives its lower-case code ("W" gives 119,
  // the code of 'w').
  if (!name || !*name)
    return -1;
  if (!name[1])
    return (unsigned char)String::toLowerChar(name[0]);
  // Exactly four characters of the form "0x" plus two lower-case hex digits: "0x22" gives 2 * 16 +
  // 2 = 34. Upper-case digits fail here and fall through to the name table.
  if (name[0] == '0' && name[1] == 'x' && name[2] && name[3] && !name[4]) {
    int value = 0;
    bool ok = true;
    for (int i = 2; i < 4; ++i) {
      char c = name[i];
      if (c >= '0' && c <= '9')
        value = value * 16 + (c - '0');
      else if (c >= 'a' && c <= 'f')
        value = value * 16 + (c - 'a' + 10);
      else
        ok = false;
    }
    if (ok)
      return value;
  }
  for (const KeyNameEntry& entry : kKeyNames) {
    if (String::icmp(name, entry.name) == 0)
      return entry.code;
  }
  return -1;
}

const char* KeyBinds::keyName(int key) {
  // A static buffer that the next call overwrites, so a caller that needs two names must copy the
  // first.
  static char buffer[32];
  if (key < 0 || key > 255) {
    std::snprintf(buffer, sizeof(buffer), "<KEY OUT OF RANGE>");
    return buffer;
  }
  // Printable characters other than the double quote and ';' name themselves. Other codes take
  // their table name or a lower-case hex form that keyFromName reads back: 34 gives "0x22", so a
  // saved "setkey" line never holds a bare quote or separator.
  if (key <= 32 || key > 126 || key == '"' || key == ';') {
    for (const KeyNameEntry& entry : kKeyNames) {
      if (entry.code == key) {
        std::snprintf(buffer, sizeof(buffer), "%s", entry.name);
        return buffer;
      }
    }
    std::snprintf(buffer, sizeof(buffer), "0x%02x", key);
    return buffer;
  }
  buffer[0] = (char)key;
  buffer[1] = '\0';
  return buffer;
}

// --- Bindings ---

void KeyBinds::setBinding(int key, const char* text) {
  // Leading whitespace is dropped, so "  _forward" is stored as "_forward".
  if (key < 0 || key >= kKeyCount || !text)
    return;
  while (*text && std::isspace((unsigned char)*text))
    ++text;
  if (*text) {
    // A command keeps at most the keys bound last: two holders give way to the new one.
    int holders = 0;
    for (const Key& k : keys_) {
      if (!k.binding.isEmpty() && k.binding.icmp(text) == 0)
        ++holders;
    }
    // For example, with 'w' and UPARROW both bound to "_forward", binding 'i' to it clears both,
    // and only 'i' keeps it.
    if (holders >= 2) {
      for (Key& k : keys_) {
        if (!k.binding.isEmpty() && k.binding.icmp(text) == 0)
          k.binding = "";
      }
    }
  }
  keys_[key].binding = text;
}

// out must hold 256 bytes. Keys are scanned in code order: with 'w' (119) and UPARROW (132) bound
// to "_forward", out becomes "w or uparrow" and 132 is returned. When only one key matches, out
// holds its name and 0 is returned.
int KeyBinds::keysForCommand(const char* command, char* out) {
  if (out)
    out[0] = '\0';
  if (!command || !out)
    return 0;
  int first = -1;
  for (int key = 0; key < kKeyCount; ++key) {
    if (keys_[key].binding.isEmpty() || keys_[key].binding.icmp(command) != 0)
      continue;
    // The name is copied into a String because keyName's buffer is reused for the next call.
    String name = keyName(key);
    name.toLower();
    if (first < 0) {
      first = key;
      std::snprintf(out, 256, "%s", name.c_str());
      continue;
    }
    String firstName = keyName(first);
    firstName.toLower();
    std::snprintf(out, 256, "%s or %s", firstName.c_str(), name.c_str());
    return key;
  }
  return 0;
}

void KeyBinds::clearBindings() {
  for (Key& key : keys_)
    key.binding = "";
}

void KeyBinds::setDefaults() {
  clearBindings();
  for (const DefaultBinding& binding : kDefaultBindings)
    setBinding(binding.key, binding.command);
}

void KeyBinds::writeBindings(IOFileHandle file) {
  if (!g_ioSystem)
    return;
  bool any = false;
  for (const Key& key : keys_)
    any = any || !key.binding.isEmpty();
  // When no key is bound, not even "clearkeys" is written, so loading that config leaves the
  // bindings already set.
  if (!any)
    return;
  g_ioSystem->printf(file, "clearkeys\n");
  for (int key = 0; key < kKeyCount; ++key) {
    if (!keys_[key].binding.isEmpty())
      g_ioSystem->printf(file, "setkey %-22s \"%s\"\n", keyName(key), keys_[key].binding.c_str());
  }
}

// --- Events ---

bool KeyBinds::isDown(int key) {
  return key >= 0 && key < kKeyCount && (keys_[key].state & kStateDown) != 0;
}

void KeyBinds::keyEvent(int key, bool down) {
  if (key < 0 || key >= kKeyCount)
    return;
  uint32_t& state = keys_[key].state;
  // Kept because the release path overwrites the state but still needs to know whether the key was
  // pressed only once.
  uint32_t previousCount = state & kStateCountMask;
  uint32_t previousHandled = state & kStateHandled;
  if (down) {
    uint32_t handled = state & kStateHandled;
    if (previousCount == 0) {
      handled = 0;
      ++keysDown_;
    }
    // The press count saturates at the 30-bit mask instead of carrying into the handled bit.
    uint32_t count = previousCount < kStateCountMask ? previousCount + 1 : previousCount;
    state = kStateDown | handled | count;
  } else {
    bool wasDown = (state & kStateDown) != 0;
    // A release of a key that was not down still sets the handled bit, so endFrame runs no binding
    // for it.
    state = wasDown ? 0 : kStateHandled;
    if (wasDown && keysDown_ > 0)
      --keysDown_;
  }

  // The console key toggles the console when the console is open or Ctrl, Alt and Shift are held.
  // It then goes nowhere else, and its release does nothing.
  if (isConsoleKey(key) && (consoleOwns() || (isDown(kKeyCtrl) && isDown(kKeyAlt) && isDown(kKeyShift)))) {
    if (down && g_consoleSystem)
      g_consoleSystem->setSliding(true);
    return;
  }

  // A press of Escape goes to the open console or opens the main menu in game mode; when the
  // interface owns input, it falls through to the interface routing below.
  if (key == kKeyEscape && down) {
    if (consoleOwns()) {
      if (g_consoleSystem)
        g_consoleSystem->keyEvent(key);
      return;
    }
    if (gameOwns()) {
      openMainMenu(false);
      return;
    }
  }

  if (!down) {
    // A count of 1 means endFrame has not run since the press, because endFrame raises the count
    // past 1 after running the press.
    if (previousCount == 1) {
      // Pressed and released between two frames: the binding still sees both edges, unless the
      // press was consumed (by the interface).
      state = kStateDown | previousHandled | 1;
      executeBinding(key);
      state = previousHandled;
      executeBinding(key);
    }
    if (gameOwns() && g_gameInterface)
      g_gameInterface->keyEvent(key, false);
    // The interface acts on mouse-button releases (and ignores other ones).
    if (guiOwns())
      sendToGui(1, key, 0);
    return;
  }

  // The interface marks a press as handled, so endFrame will not run its binding; console and game
  // presses leave that to endFrame.
  if (consoleOwns()) {
    if (g_consoleSystem)
      g_consoleSystem->keyEvent(key);
  } else if (guiOwns()) {
    sendToGui(1, key, 1);
    state |= kStateHandled;
  } else if (gameOwns()) {
    if (g_gameInterface)
      g_gameInterface->keyEvent(key, true);
  }
}

void KeyBinds::charEvent(int character) {
  // Console-key characters are dropped so the toggle never types into the console; the game gets
  // no characters.
  if (isConsoleKey(character))
    return;
  if (consoleOwns()) {
    if (g_consoleSystem)
      g_consoleSystem->charEvent(character);
  } else if (guiOwns()) {
    // A non-zero second value is what makes the interface take the character.
    sendToGui(2, character, 1);
  }
}

void KeyBinds::mouseEvent(int dx, int dy, int time) {
  float scale = m_uisensitivity.getFloat();
  int sx = ConVar::floatToInt((float)dx * scale);
  int sy = ConVar::floatToInt((float)dy * scale);
  if (sx == 0)
    sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0);
  if (sy == 0)
    sy = dy > 0 ? 1 : (dy < 0 ? -1 : 0);

  // The cursor lives in a 640 x 480 space: with r_viewwidth 800, a move of 10 units moves it 10 *
  // 640 / 800 = 8. It stops 8 units short of the right and bottom edges.
  cursorX_ += (float)sx * 640.0f / (float)viewSize("r_viewwidth", 800);
  cursorY_ += (float)sy * 480.0f / (float)viewSize("r_viewheight", 600);
  cursorX_ = cursorX_ < 0.0f ? 0.0f : (cursorX_ > 632.0f ? 632.0f : cursorX_);
  cursorY_ = cursorY_ < 0.0f ? 0.0f : (cursorY_ > 472.0f ? 472.0f : cursorY_);

  // Only mode 4 exactly feeds the user-command generator; the console takes no mouse moves.
  if (gameOwns())
    generator_.addMouseDelta(sx, sy);
  if (consoleOwns())
    return;
  if (guiOwns())
    sendToGui(3, sx, sy);
  else if (gameOwns() && g_gameInterface)
    g_gameInterface->mouseEvent(sx, sy, time);
}

void KeyBinds::endFrame() {
  // Bindings run only in game-type modes. The handled bit lets each key run at most once per edge:
  // a first press or a release clears it, and executeBinding sets it again.
  if (consoleOwns() || guiOwns())
    return;
  for (int key = 0; key < kKeyCount; ++key) {
    if (keys_[key].state & kStateHandled)
      continue;
    executeBinding(key);
    uint32_t& state = keys_[key].state;
    // After its first frame down, the count is at least 2, so the key's "+" commands are not sent
    // again and a later release skips the quick-tap replay in keyEvent.
    if ((state & kStateDown) && (state & kStateCountMask) < kStateCountMask)
      ++state;
  }
}

// The binding split at ";": "_" parts (every part of an "@" binding) are press/release commands,
// sent as "+part" on the first press and "-part" on release; other parts run on the press, through
// the command buffer.
void KeyBinds::executeBinding(int key) {
  if (key < 0 || key >= kKeyCount || consoleOwns())
    return;
  uint32_t& state = keys_[key].state;
  if (state & kStateHandled)
    return;
  state |= kStateHandled;
  const String& binding = keys_[key].binding;
  if (binding.isEmpty()) {
    // Only codes 200 and up print this message when unbound.
    if (key >= 200)
      cmdPrintf("%s is unbound, use controls menu to set.\n", keyName(key));
    return;
  }
  if (!g_cmdSystem)
    return;
  bool down = (state & kStateDown) != 0;
  bool firstPress = down && (state & kStateCountMask) == 1;
  // For example, "@jump;fire" sends "+jump" and "+fire" on press, then "-jump" and "-fire" on
  // release. In "_forward;say hi", only the first part is press/release, sent as "+_forward".
  bool everyPartPressRelease = binding[0] == '@';
  int position = 0;
  String part;
  // The loop runs to length inclusive so the last part, which has no ';' after it, is read; empty
  // parts such as the tail of "a;" are skipped.
  while (position <= binding.length()) {
    int end = binding.find(';', position);
    if (end < 0)
      end = binding.length();
    part = binding.mid(position, end - position);
    position = end + 1;
    part.trim();
    if (part.isEmpty())
      continue;
    const char* command = part.c_str();
    if (*command == '@')
      ++command;
    if (!*command)
      continue;
    if (everyPartPressRelease || *command == '_') {
      // Key edges pass console text waiting in the buffer (a "wait", a full buffer).
      if (firstPress)
        g_cmdSystem->appendInput(String::concatCStr("+", command).c_str());
      else if (!down)
        g_cmdSystem->appendInput(String::concatCStr("-", command).c_str());
    } else if (down) {
      g_cmdSystem->appendText(command);
    }
  }
}

void KeyBinds::releaseAllKeys() {
  // Each held key gets a queued key event with value 0. Every state then becomes handled with
  // count 0, so endFrame runs no binding until a new press.
  for (int key = 0; key < kKeyCount; ++key) {
    if (keys_[key].state & kStateDown)
      queueSystemEvent(kSystemEventKey, key, 0, 0, nullptr);
    keys_[key].state = kStateHandled;
  }
  keysDown_ = 0;
  generator_.clear();
  generator_.clearMouse();
}

// --- Devices and the user command ---

void KeyBinds::initInput() {
  InputManager* input = InputManager::getInstance(true);
  void* window = g_commonSystem ? g_commonSystem->windowHandle() : nullptr;
  void* instance = g_commonSystem ? g_commonSystem->instanceHandle() : nullptr;
  // A failed start only warns; the keys are still released and the mode set to 4.
  if (!input->init(window, instance, s_deviceFlags))
    cmdPrintf("WARNING: the input devices could not be started\n");
  releaseAllKeys();
  generator_.resetView();
  mode_ = 4;
}

void KeyBinds::restartInput() {
  InputManager* input = InputManager::getInstance(true);
  input->shutdown();
  void* window = g_commonSystem ? g_commonSystem->windowHandle() : nullptr;
  void* instance = g_commonSystem ? g_commonSystem->instanceHandle() : nullptr;
  // Unlike initInput, the view and the mode are kept.
  if (!input->init(window, instance, s_deviceFlags))
    cmdPrintf("WARNING: the input devices could not be started\n");
  releaseAllKeys();
}

void KeyBinds::shutdownInput() {
  // The manager's shutdown frees the grab and shows the cursor again.
  destroyInputManager();
}

void KeyBinds::pollInput() {
  if (g_inputInterface)
    g_inputInterface->poll(queueSystemEvent, mode_);
}

void KeyBinds::setInputActive(bool active) {
  if (g_inputInterface)
    g_inputInterface->setActive(active);
}

void KeyBinds::getUserCmd(UserCmd* out, int time, int frame) {
  // The cursor position is handed on with every user command.
  generator_.getUserCmd(out, time, frame, cursorX_, cursorY_);
}

KeyBinds* getKeyBinds(bool create) {
  // The globals are published before initInput and setDefaults run, and only on the first call
  // with create set.
  if (!s_keyBinds && create) {
    s_keyBinds = new KeyBinds();
    g_keyBindSystem = s_keyBinds;
    g_keyBindingWriter = s_keyBinds;
    s_keyBinds->initInput();
    s_keyBinds->setDefaults();
  }
  return s_keyBinds;
}

void destroyKeyBinds() {
  // The destructor already clears s_keyBinds when it points here; the assignment also covers a
  // null pointer.
  delete s_keyBinds;
  s_keyBinds = nullptr;
}
