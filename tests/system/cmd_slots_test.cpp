// The command system's virtual slots in their published order: a game module built to that table
// calls list, printf, error and vprintf by slot, so an operation added since (appendInput) must
// stand after them. Read through the Itanium C++ ABI the engine is built with: a pointer to a
// virtual member function holds 1 + the byte offset of its vtable entry, and a virtual destructor
// takes two entries (complete and deleting) where the table counts one slot 0.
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

// The table's slot of an entry: the destructor's two entries are its slot 0.
template <typename Member>
int tableSlot(Member member) {
  return vtableEntry(member) - 1;
}

TEST(CmdSlotsTest, TheInterfaceKeepsThePublishedSlotOrder) {
  EXPECT_EQ(tableSlot(&CmdSystem::addCommand), 1);
  EXPECT_EQ(tableSlot(&CmdSystem::removeCommands), 2);
  EXPECT_EQ(tableSlot(&CmdSystem::executeText), 3);
  EXPECT_EQ(tableSlot(&CmdSystem::appendText), 4);
  EXPECT_EQ(tableSlot(&CmdSystem::list), 5);
  EXPECT_EQ(tableSlot(&CmdSystem::printf), 6);
  EXPECT_EQ(tableSlot(&CmdSystem::error), 7);
  EXPECT_EQ(tableSlot(&CmdSystem::vprintf), 8);
  // What was added since comes after the table.
  EXPECT_GT(tableSlot(&CmdSystem::appendInput), 8);
  EXPECT_GT(tableSlot(&CmdSystem::findCommand), 8);
  EXPECT_GT(tableSlot(&CmdSystem::setOutput), 8);
}

std::string g_output;
void capture(void*, const char* text) {
  g_output += text;
}

// What a module built to the table does: it takes the entry of table slot 5 or 6 from the object's
// vtable and calls it with the object. The engine's manager answers as list and printf.
TEST(CmdSlotsTest, AModuleCallingByTableSlotReachesTheOperation) {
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
