// The command system's virtual slots in Part 2.107's order: a game module built to the Part's
// table calls list, printf, error and vprintf by slot, so an operation no Part lists (appendInput)
// must stand after them. Read through the Itanium C++ ABI the engine is built with: a pointer to a
// virtual member function holds 1 + the byte offset of its vtable entry, and a virtual destructor
// takes two entries (complete and deleting) where the Part's table counts one slot 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "lib/interface/cmdsystem.h"
#include "system/cmdmanager.h"
#include "system/convarmanager.h"

namespace {

template <typename Member>
int vtableEntry(Member member) {
  static_assert(sizeof(Member) == 2 * sizeof(uintptr_t), "an Itanium pointer to member function");
  uintptr_t raw = 0;
  std::memcpy(&raw, &member, sizeof(raw));
  EXPECT_EQ(raw & 1u, 1u) << "a virtual member";
  return int((raw - 1) / sizeof(void*));
}

// The Part's slot of an entry: the destructor's two entries are its slot 0.
template <typename Member>
int partSlot(Member member) {
  return vtableEntry(member) - 1;
}

TEST(CmdSlotsTest, TheInterfaceKeepsThePartsSlotOrder) {
  EXPECT_EQ(partSlot(&CmdSystem::addCommand), 1);
  EXPECT_EQ(partSlot(&CmdSystem::removeCommands), 2);
  EXPECT_EQ(partSlot(&CmdSystem::executeText), 3);
  EXPECT_EQ(partSlot(&CmdSystem::appendText), 4);
  EXPECT_EQ(partSlot(&CmdSystem::list), 5);
  EXPECT_EQ(partSlot(&CmdSystem::printf), 6);
  EXPECT_EQ(partSlot(&CmdSystem::error), 7);
  EXPECT_EQ(partSlot(&CmdSystem::vprintf), 8);
  // What the Parts do not list comes after the table.
  EXPECT_GT(partSlot(&CmdSystem::appendInput), 8);
  EXPECT_GT(partSlot(&CmdSystem::findCommand), 8);
  EXPECT_GT(partSlot(&CmdSystem::setOutput), 8);
}

std::string g_output;
void capture(void*, const char* text) {
  g_output += text;
}

// What a module built to the table does: it takes the entry of Part slot 5 or 6 from the object's
// vtable and calls it with the object. The engine's manager answers as list and printf.
TEST(CmdSlotsTest, AModuleCallingByPartSlotReachesTheOperation) {
  CmdManager* manager = getCmdManager();
  getConVarManager();
  g_output.clear();
  manager->setOutput(capture, nullptr);
  CmdSystem* system = manager;
  void* const* vtable = *reinterpret_cast<void* const* const*>(system);

  using PrintfSlot = void (*)(CmdSystem*, const char*, ...);
  reinterpret_cast<PrintfSlot>(vtable[6 + 1])(system, "slot %d says %s\n", 6, "hello");
  EXPECT_NE(g_output.find("slot 6 says hello"), std::string::npos) << g_output;

  g_output.clear();
  using ListSlot = void (*)(CmdSystem*, const CmdArgs&);
  CmdArgs args;
  args.addWord("listCommands");
  args.addWord("writecfg");
  reinterpret_cast<ListSlot>(vtable[5 + 1])(system, args);
  EXPECT_NE(g_output.find("Commands:"), std::string::npos) << g_output;
  EXPECT_NE(g_output.find("writecfg"), std::string::npos) << g_output;

  manager->setOutput(nullptr, nullptr);
  destroyConVarManager();
  destroyCmdManager();
}

}  // namespace
