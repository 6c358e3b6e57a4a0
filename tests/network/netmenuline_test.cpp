// The menu's message line while connecting: a server's words in the line's own colour (no colour
// code or caret survives), laid out on the lines the menu's window holds with the address and
// "Trying again..." kept, cut with "..." where they do not fit, and the room measured on the
// menu's window and font.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/interface/userinterfacesystem.h"
#include "lib/vector.h"
#include "network/netmenuline.h"
#include "support/nullrender.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(NetMenuWords, ServerTextAsTheLineShowsIt) {
  struct Case {
    const char* wire;
    const char* shown;
  };
  const Case cases[] = {
      {"Server is full.\n", "Server is full."},
      {"\"Server is full.\n\"", "Server is full."},   // in quotes, as this engine's server sends it
      {"  Server\tis\r\nfull  ", "Server is full."},  // line breaks and runs of spaces as one space
      {"Server is full. ^0hidden words^7", "Server is full. hidden words."},
      {"^1Red ^^2caret^", "Red caret."},  // a caret before a caret, and a last one, go too
      {"a^\nb", "a b."},                  // a caret at a line's end goes alone
      {"^x^ ^", ""},
      {"bell\x07 and \xff", "bell\\x07 and \\xff."},
      {"Done!", "Done!"},
      {"\"\"", ""},
      {"^7", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(netMenuWords(c.wire), c.shown);
  }
}

TEST(NetMenuServerLine, FitsTheRoomKeepsTheAddressAndSaysItTriesAgain) {
  const std::string address = "127.0.0.1:28050";
  const std::string joining = "Other players from your address are still joining; trying again.";
  std::string longText;
  for (int i = 0; longText.size() < 300; ++i)
    longText += "word" + std::to_string(i) + " ";
  struct Case {
    std::string words;
    MenuLineRoom room;
    std::string shown;  // empty: only the rules below are checked
  };
  const Case cases[] = {
      // What fits is shown whole, on one line when it can be.
      {"Server is full.", {72, 2}, "127.0.0.1:28050 says: Server is full. Trying again..."},
      // The server says it tries again: not said twice. Two lines, broken at a space.
      {joining,
       {72, 2},
       "127.0.0.1:28050 says: Other players from your address are still joining;\ntrying again."},
      {"Server is full; Trying Again soon.",
       {72, 2},
       "127.0.0.1:28050 says: Server is full; Trying Again soon."},
      // Cut where the room ends: the words lose their end, the address and the tail stay.
      {joining, {72, 1}, "127.0.0.1:28050 says: Other players from your address... Trying again..."},
      {longText, {72, 2}, ""},
      {longText, {40, 3}, ""},
      {std::string(300, 'x'), {72, 2}, ""},
      // Rooms too small for the address: as much as fits, never more.
      {joining, {10, 1}, "127.0.0..."},
      {joining, {2, 2}, "12\n.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words + " in " + std::to_string(c.room.columns) + "x" + std::to_string(c.room.lines));
    const std::string line = netMenuServerLine(address.c_str(), c.words, c.room);
    if (!c.shown.empty()) {
      EXPECT_EQ(line, c.shown);
    }
    const std::vector<std::string> lines = linesOf(line);
    EXPECT_LE(lines.size(), size_t(c.room.lines));
    for (const std::string& l : lines)
      EXPECT_LE(l.size(), size_t(c.room.columns)) << l;
    if (c.room.columns < 40)
      continue;
    // Read as one text: a line break stands where a space was.
    std::string lower = line;
    for (char& ch : lower)
      ch = ch == '\n' ? ' ' : char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lower.rfind(address + " says: ", 0), 0u) << line;
    EXPECT_NE(lower.find("trying again"), std::string::npos) << line;
    EXPECT_EQ(lower.find("trying again"), lower.rfind("trying again")) << "said twice: " << line;
    if (line.size() < address.size() + 7 + c.words.size()) {
      EXPECT_TRUE(line.find("... ") != std::string::npos || line.find("...\n") != std::string::npos)
          << "cut without an ellipsis: " << line;
    }
  }
}

TEST(NetMenuServerLine, ALongTextFillsTheLinesBeforeItIsCut) {
  std::string longText;
  for (int i = 0; longText.size() < 300; ++i)
    longText += "word" + std::to_string(i) + " ";
  const std::string line = netMenuServerLine("127.0.0.1:28050", netMenuWords(longText.c_str()), {72, 2});
  const std::vector<std::string> lines = linesOf(line);
  ASSERT_EQ(lines.size(), 2u) << line;
  // Cut at a space, so a line loses at most the word that would not fit.
  EXPECT_GT(lines[0].size(), 72u - 8u) << line;
  EXPECT_GT(lines[1].size(), 72u - 8u) << line;
  EXPECT_NE(lines[1].find("... Trying again..."), std::string::npos) << line;
}

// A fixed-width font of 12 x 25 pixels, as the sample font is, and a menu whose message window
// is the given variables.
class MeasuredRender : public NullRenderSystem {
 public:
  int registerFont(const char* name) override { return std::string(name) == "fonts/wide" ? 1 : -1; }
  int getFontHeight(int font) override { return font == 1 ? 50 : 25; }
  int getTextWidth(int font, const char*, int length) override { return (font == 1 ? 24 : 12) * length; }
};

class MenuWindow : public UserInterface {
 public:
  std::map<std::string, std::string> vars;
  const char* handleEvent(const UIInputEvent*, int, bool*) override { return ""; }
  void namedEvent(const char*) override {}
  void redraw(int) override {}
  void setStateString(const char* name, const char* text) override { vars[name] = text; }
  void setStateFloat(const char*, float) override {}
  const char* getStateString(const char* name) override {
    text_ = vars.count(name) ? vars[name] : "";
    return text_.c_str();
  }
  Vec4* getStateVec4(Vec4* out, const char* name) override {
    std::stringstream in(getStateString(name));
    char comma;
    in >> out->x >> comma >> out->y >> comma >> out->z >> comma >> out->w;
    return out;
  }
  void activate(bool, int) override {}

 private:
  std::string text_;
};

TEST(MenuLineRoom, MeasuredOnTheMenusMessageWindowAndFont) {
  MeasuredRender render;
  MenuWindow menu;
  struct Case {
    const char* what;
    bool renderer;
    std::map<std::string, std::string> window;
    int columns, lines;
  };
  const Case cases[] = {
      // The sample menu's line: 608 units at 0.7 of 12-unit glyphs, 36 units high of 25 at 0.7.
      {"the sample menu", true, {{"rect", "16, 130, 608, 36"}, {"textscale", "0.7"}}, 72, 2},
      {"exactly 20 glyphs", true, {{"rect", "0, 0, 240, 25"}, {"textscale", "1"}}, 20, 1},
      {"a font of its own", true, {{"rect", "0, 0, 480, 100"}, {"font", "fonts/wide"}}, 20, 2},
      {"no message window: the screen in the default font", true, {}, 53, 1},
      {"no renderer: nothing draws", false, {{"rect", "16, 130, 608, 36"}}, 80, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_renderSystem = c.renderer ? &render : nullptr;
    menu.vars.clear();
    for (const auto& [name, value] : c.window)
      menu.vars[std::string(kMenuLineWindow) + "." + name] = value;
    g_activeGui = &menu;
    const MenuLineRoom room = menuLineRoom();
    EXPECT_EQ(room.columns, c.columns);
    EXPECT_EQ(room.lines, c.lines);
  }
  g_activeGui = nullptr;
  g_renderSystem = nullptr;
}

}  // namespace
