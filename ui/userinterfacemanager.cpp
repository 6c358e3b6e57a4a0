// The user-interface manager and its start-up registration.
#include "ui/userinterfacemanager.h"

#include <cstring>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/gameinterface.h"
#include "lib/interface/iosystem.h"
#include "lib/interface/managerfactory.h"
#include "lib/interface/soundsystem.h"
#include "lib/str.h"
#include "platform/clock.h"
#include "render/material/material.h"
#include "ui/uiwindow.h"
#include "ui/userinterfacelocal.h"

// root_ belongs to no gui and has its variables emptied. findWindow and findWindowById start from
// it when no root is passed, and setRootVar writes into it.
UserInterfaceManager::UserInterfaceManager() {
  cursor_ = findMaterial("guis/assets/guicursor_arrow", true);
  white_ = findMaterial("guiWhite", true);
  root_ = new UIWindow(nullptr);
  root_->clearVars();
  root_->setName("gui");
}

// The root tree is destroyed first. Guis are then freed from the back: freeGui erases each one
// from guis_, so the loop ends once the vector is empty and no remaining entry has to shift.
UserInterfaceManager::~UserInterfaceManager() {
  UIWindow::destroyTree(root_);
  root_ = nullptr;
  while (!guis_.empty())
    freeGui(guis_.back());
  rateFuncs_.reset();
}

// The "active" state is read before reload because reload clears the desktop and its state
// dictionary with it. activate then restores that state on the new desktop. With all false, only
// guis whose "active" is nonzero are reloaded.
void UserInterfaceManager::reloadGuis(bool all) {
  for (size_t i = 0; i < guis_.size(); ++i) {
    UserInterfaceLocal* gui = guis_[i];
    const bool active = gui->getStateBool("active");
    if (all || active) {
      gui->reload();
      gui->activate(active, 0);
    }
  }
}

// The file is opened only to learn its length. Any length not above zero counts as absent, and an
// empty file also prints a warning, so findGui never loads such a file.
bool UserInterfaceManager::guiFileExists(const char* name) {
  if (!g_ioSystem || !name)
    return false;
  IOFileHandle file = 0;
  const int length = g_ioSystem->openFileRead(name, &file);
  if (file)
    g_ioSystem->closeFile(file);
  if (length == 0)
    cmdPrintf("WARNING: interface '%s' is empty\n", name);
  return length > 0;
}

// The gui is listed in guis_ at once and stays owned by the manager until freeGui removes and
// deletes it.
UserInterfaceLocal* UserInterfaceManager::allocGui() {
  UserInterfaceLocal* gui = new UserInterfaceLocal();
  guis_.push_back(gui);
  return gui;
}

void UserInterfaceManager::freeGui(UserInterface* gui) {
  if (!gui)
    return;
  gui->activate(false, 0);
  // Console text the gui queued that no frame has run yet (a menu that saves its settings as it
  // goes, from its "onDeactivate") needs no gui: it goes to the command buffer, to run in the
  // next frame. What it queued for the game dies with it.
  if (UIProgram* program = gui->getProgram()) {
    for (const UICommand& command : program->getCommands())
      if (!command.gui && command.text[0] && g_cmdSystem)
        g_cmdSystem->appendText(command.text);
    program->clearCommands();
  }
  // It is removed from the list before deletion so that frame and the key functions never reach a
  // freed gui.
  for (size_t i = 0; i < guis_.size(); ++i) {
    if (guis_[i] == gui) {
      guis_.erase(guis_.begin() + long(i));
      break;
    }
  }
  // Commands of this gui that a running frame still holds would reach the game with a deleted
  // gui: drop them.
  for (std::vector<UICommand>* list : running_) {
    for (UICommand& command : *list) {
      if (command.gui == gui) {
        command.gui = nullptr;
        command.text[0] = '\0';
      }
    }
  }
  // g_activeGui must not be left pointing at the deleted object.
  if (g_activeGui == gui)
    g_activeGui = nullptr;
  delete gui;
}

// Names match case-insensitively. forceNew skips the search, so a second gui of the same file can
// exist. A failed load frees the new gui, so guis_ never keeps one that returned false from load.
// Example: a name with no match and create false returns null without touching the disk.
UserInterfaceLocal* UserInterfaceManager::findGui(const char* name, bool create, bool forceNew) {
  if (!name)
    return nullptr;
  if (!forceNew) {
    for (UserInterfaceLocal* gui : guis_)
      if (String::icmp(gui->getName(), name) == 0)
        return gui;
  }
  if (!create || !guiFileExists(name))
    return nullptr;
  UserInterfaceLocal* gui = allocGui();
  if (!gui->load(name, true)) {
    freeGui(gui);
    return nullptr;
  }
  return gui;
}

UIWindow* UserInterfaceManager::findWindowById(int id, UIWindow* root) {
  UIWindow* start = root ? root : root_;
  return start ? start->findById(id) : nullptr;
}

UIWindow* UserInterfaceManager::findWindow(const char* path, UIWindow* root) {
  UIWindow* start = root ? root : root_;
  return start ? start->findByPath(path) : nullptr;
}

void UserInterfaceManager::setRootVar(const char* name, const char* text) {
  if (root_)
    root_->setVarText(name, text);
}

// A negative time means the platform clock in milliseconds.
void UserInterfaceManager::frame(int time) {
  if (time < 0)
    time = int(platformMilliseconds());
  rateFuncs_.update(time);
  std::vector<UICommand> commands;
  commands.reserve(16);
  // Every gui's queue is moved into one local list and cleared before any command runs. Commands
  // queued while these run wait for the next frame.
  for (size_t i = 0; i < guis_.size(); ++i) {
    UserInterfaceLocal* gui = guis_[i];
    if (!gui->getDesktop())
      continue;
    gui->getDesktop()->updateTime(time);
    gui->refreshFocus();
    std::vector<UICommand>& queued = gui->getProgram()->getCommands();
    commands.insert(commands.end(), queued.begin(), queued.end());
    gui->getProgram()->clearCommands();
  }
  // While the commands run, the list is reachable through running_, so a freeGui called from
  // inside a command blanks that gui's entries here.
  running_.push_back(&commands);
  for (size_t i = 0; i < commands.size(); ++i) {
    // The copy keeps this command's gui and text unchanged while it runs, even if freeGui blanks
    // the entry in the list.
    const UICommand command = commands[i];
    if (!command.text[0])
      continue;
    if (command.gui) {
      if (g_gameInterface)
        g_gameInterface->guiEvent(command.gui, command.text);
    } else if (g_cmdSystem) {
      g_cmdSystem->executeText(command.text);
    }
  }
  running_.pop_back();
  // The active gui is dropped once its "active" state reads zero.
  if (g_activeGui && !g_activeGui->getStateBool("active"))
    g_activeGui = nullptr;
}

// Every gui whose desktop is active and that has a focus window gets the key, not just the first.
// The two functions below follow the same rule.
void UserInterfaceManager::keyToActiveGuis(int key) {
  for (size_t i = 0; i < guis_.size(); ++i) {
    UserInterfaceLocal* gui = guis_[i];
    if (gui->getDesktop() && gui->getDesktop()->getBoolVar("active", false) && gui->getFocusWindow())
      gui->getFocusWindow()->onKey(key);
  }
}

void UserInterfaceManager::actionReleaseToActiveGuis(int key) {
  for (size_t i = 0; i < guis_.size(); ++i) {
    UserInterfaceLocal* gui = guis_[i];
    if (gui->getDesktop() && gui->getDesktop()->getBoolVar("active", false) && gui->getFocusWindow())
      gui->getFocusWindow()->onActionRelease(key);
  }
}

void UserInterfaceManager::actionToActiveGuis(int key) {
  for (size_t i = 0; i < guis_.size(); ++i) {
    UserInterfaceLocal* gui = guis_[i];
    if (gui->getDesktop() && gui->getDesktop()->getBoolVar("active", false) && gui->getFocusWindow())
      gui->getFocusWindow()->onAction(key);
  }
}

// Created on first call and then reused. g_uiSystem points at the same object.
UserInterfaceManager* getUserInterfaceManager() {
  if (!g_userInterfaceManager) {
    g_uiEditMode = false;
    g_userInterfaceManager = new UserInterfaceManager();
    g_uiSystem = g_userInterfaceManager;
  }
  return g_userInterfaceManager;
}

// Both globals are cleared so a later getUserInterfaceManager builds a fresh manager.
void destroyUserInterfaceManager() {
  UserInterfaceManager* manager = g_userInterfaceManager;
  if (!manager)
    return;
  delete manager;
  g_userInterfaceManager = nullptr;
  g_uiSystem = nullptr;
}

// Only records of kind 2 with a non-empty sound name are played, and only when a sound system
// exists.
void playUiSound(const UISoundRecord* record) {
  if (record && record->kind == 2 && record->sound && record->sound[0] && g_soundSystem)
    g_soundSystem->playLocalSound(record->sound, 0, 0);
}

namespace {

// Succeeds whenever a manager exists, whether or not this call created it.
bool createManager() {
  return getUserInterfaceManager() != nullptr;
}

// Built during static initialisation, registering the create and destroy functions under
// kManagerUserInterface.
RegisterManagerFactory s_register(kManagerUserInterface, createManager, nullptr, destroyUserInterfaceManager);

}  // namespace
