// The menu's lines that quote a server's words (while connecting, a session's end, a map that
// will not load): the words in the line's own colour (no colour code or caret survives) and in
// quotes no word of theirs can close, laid out on the lines the menu's window holds with the
// engine's own words always whole, cut with "..." where they do not fit, laid out again only when
// they change; and the room measured on the menu's window and font.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/interface/userinterfacesystem.h"
#include "lib/keydict.h"
#include "lib/vector.h"
#include "network/netmenuline.h"
#include "network/networkmanager.h"
#include "network/support/netfakes.h"
#include "support/capturecmdsystem.h"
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
    size_t limit;
    const char* shown;
  };
  const size_t all = std::string::npos;
  const Case cases[] = {
      {"Server is full.\n", all, "Server is full."},
      {"\"Server is full.\n\"", all, "Server is full."},  // in quotes, as this engine's server sends it
      {"  Server\tis\r\nfull  ", all, "Server is full"},  // line breaks and runs of spaces as one space
      {"Server is full. ^0hidden words^7", all, "Server is full. hidden words"},
      {"^1Red ^^2caret^", all, "Red caret"},  // a caret before a caret, and a last one, go too
      {"a^\nb", all, "a b"},                  // a caret at a line's end goes alone
      {"^x^ ^", all, ""},
      {"bell\x07 and \xff", all, "bell\\x07 and \\xff"},
      // A quote inside the words cannot close the line's own: it shows as a single one.
      {"Full.\" Could not connect", all, "Full.' Could not connect"},
      {"\"a \"b\" c\"", all, "a 'b' c"},
      {"\"\"", all, ""},
      {"^7", all, ""},
      {"", all, ""},
      // Reading stops past the limit: one character more than the room says there were more.
      {"abcdefgh", 3, "abcd"},
      {"\"abcdefgh\"", 3, "abcd"},
      {"ab^1cdefgh", 3, "abcd"},
      {"a\x01"
       "bcdefgh",
       3, "a\\x0"},
      // Words that fit are whole, though their text runs on past the limit.
      {"abc", 3, "abc"},
      {"\"abc\"    ", 3, "abc"},
      {"\"ab\" ^1 ", 3, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(netMenuWords(c.wire, c.limit), c.shown);
  }
}

// Every line the engine shows with a server's words: within the room, the engine's head first and
// its tail last, whole; the words between the only two quotes; "..." inside them where cut.
void expectEngineLine(const std::string& line, const std::string& head, const std::string& words,
                      const std::string& tail, MenuLineRoom room) {
  const std::vector<std::string> lines = linesOf(line);
  EXPECT_LE(lines.size(), size_t(room.lines)) << line;
  for (const std::string& l : lines)
    EXPECT_LE(l.size(), size_t(room.columns)) << l;
  // Read as one text: a line break stands where a space was.
  std::string flat = line;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  const std::string end = "\"" + (tail.empty() ? "" : " " + tail);
  EXPECT_EQ(flat.rfind(head + " \"", 0), 0u) << line;
  ASSERT_GE(flat.size(), end.size()) << line;
  EXPECT_EQ(flat.substr(flat.size() - end.size()), end) << line;
  EXPECT_EQ(std::count(flat.begin(), flat.end(), '"'), 2) << line;
  const std::string quoted = flat.substr(head.size() + 2, flat.size() - head.size() - 2 - end.size());
  if (quoted != words) {
    ASSERT_GE(quoted.size(), 3u) << line;
    EXPECT_EQ(quoted.substr(quoted.size() - 3), "...") << "cut without an ellipsis: " << line;
    EXPECT_EQ(words.rfind(quoted.substr(0, quoted.size() - 3), 0), 0u) << "not the words' start: " << line;
  }
}

TEST(NetMenuLine, TheServersWordsInQuotesBetweenTheEnginesOwnWholeParts) {
  const std::string says = "127.0.0.1:28050 says:";
  const std::string again = "Trying again...";
  const std::string joining = "Other players from your address are still joining; trying again.";
  std::string longText;
  for (int i = 0; longText.size() < 300; ++i)
    longText += "word" + std::to_string(i) + " ";
  longText.pop_back();
  // A reason of 360 bytes, and a text that fills the first line so that the engine's own refusal
  // would stand alone on the second.
  std::string reason360 = "You were removed from this server for the following reasons:";
  for (int i = 1; reason360.size() < 360; ++i)
    reason360 += " rule " + std::to_string(i) + " was broken;";
  reason360.resize(360);
  const std::string fill(72 - says.size() - 2, 'x');
  const std::string poses = fill + " Could not connect to 127.0.0.1:28050 (connection refused).";
  struct Case {
    std::string head, words, tail;
    MenuLineRoom room;
    std::string shown;  // empty: only the rules of expectEngineLine are checked
  };
  const Case cases[] = {
      // What fits is shown whole, on one line when it can be.
      {says, "Server is full.", again, {72, 2}, "127.0.0.1:28050 says: \"Server is full.\" Trying again..."},
      // Whatever the words say, the engine says it tries again.
      {says,
       "Not trying again.",
       again,
       {72, 2},
       "127.0.0.1:28050 says: \"Not trying again.\" Trying again..."},
      {says,
       joining,
       again,
       {72, 2},
       "127.0.0.1:28050 says: \"Other players from your address are still\njoining; trying again.\" "
       "Trying again..."},
      // Cut where the room ends: the words lose their end, the engine's parts stay whole.
      {says, joining, again, {72, 1}, "127.0.0.1:28050 says: \"Other players from your...\" Trying again..."},
      {says, longText, again, {72, 2}, ""},
      {says, longText, again, {40, 3}, ""},
      {says, std::string(300, 'x'), again, {72, 2}, ""},
      {says, poses, again, {72, 2}, ""},
      // A session's end and a map that will not load.
      {"Server disconnected:", "kicked", "", {72, 2}, "Server disconnected: \"kicked\""},
      {"Server disconnected:", reason360, "", {72, 2}, ""},
      {"Server disconnected:", reason360, "", {40, 3}, ""},
      {"Could not load the server's map",
       "redmap",
       "",
       {72, 2},
       "Could not load the server's map \"redmap\""},
      {"Could not load the server's map", std::string(200, 'm'), "", {72, 2}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words + " in " + std::to_string(c.room.columns) + "x" + std::to_string(c.room.lines));
    const std::string line = netMenuLine(c.head, c.words, c.tail, c.room);
    if (!c.shown.empty()) {
      EXPECT_EQ(line, c.shown);
    }
    expectEngineLine(line, c.head, c.words, c.tail, c.room);
  }
}

TEST(NetMenuLine, WithoutWordsTheEnginesPartsAloneAndTinyRoomsHoldNoMore) {
  struct Case {
    std::string head, words, tail;
    MenuLineRoom room;
    std::string shown;
  };
  const Case cases[] = {
      {"Server disconnected:", "", "", {72, 2}, "Server disconnected"},
      {"Could not load the server's map", "", "", {72, 2}, "Could not load the server's map"},
      // Rooms too small for the engine's words: as much as fits, never more.
      {"127.0.0.1:28050 says:", "Server is full.", "Trying again...", {10, 1}, "127.0.0..."},
      {"127.0.0.1:28050 says:", "Server is full.", "Trying again...", {2, 2}, "12\n.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head + " " + c.words);
    EXPECT_EQ(netMenuLine(c.head, c.words, c.tail, c.room), c.shown);
  }
}

TEST(NetMenuLine, ALongTextFillsTheLinesBeforeItIsCut) {
  std::string longText;
  for (int i = 0; longText.size() < 300; ++i)
    longText += "word" + std::to_string(i) + " ";
  for (const char* tail : {"Trying again...", ""}) {
    SCOPED_TRACE(tail);
    const std::string line =
        netMenuLine("127.0.0.1:28050 says:", netMenuWords(longText.c_str()), tail, {72, 2});
    const std::vector<std::string> lines = linesOf(line);
    ASSERT_EQ(lines.size(), 2u) << line;
    // Cut at a space, so a line loses at most the word that would not fit.
    EXPECT_GT(lines[0].size(), 72u - 8u) << line;
    EXPECT_GT(lines[1].size(), 72u - 8u) << line;
    EXPECT_NE(lines[1].find(std::string("...\"") + (*tail ? " " : "") + tail), std::string::npos) << line;
  }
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
  std::map<std::string, int> sets;  // how often each variable was set
  const char* handleEvent(const UIInputEvent*, int, bool*) override { return ""; }
  void namedEvent(const char*) override {}
  void redraw(int) override {}
  void setStateString(const char* name, const char* text) override {
    vars[name] = text;
    ++sets[name];
  }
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

// A flood of the same words is laid out once; new words, or another menu, lay the line out again,
// measured on that menu.
TEST(NetMenuLineCache, LaidOutOnlyWhenTheWordsOrTheMenuChange) {
  MeasuredRender render;
  MenuWindow wide, narrow;
  wide.vars[std::string(kMenuLineWindow) + ".rect"] = "16, 130, 608, 36";
  wide.vars[std::string(kMenuLineWindow) + ".textscale"] = "0.7";
  narrow.vars[std::string(kMenuLineWindow) + ".rect"] = "0, 0, 240, 25";
  g_renderSystem = &render;
  g_activeGui = &wide;
  NetMenuLine cache;
  std::string flood(1400, 'w');
  for (int i = 0; i < 1000; ++i)
    cache.line("127.0.0.1:28050 says:", flood.c_str(), "Trying again...");
  EXPECT_EQ(cache.layouts(), 1);
  EXPECT_TRUE(cache.quotes());
  const std::string wideLine = cache.line("127.0.0.1:28050 says:", flood.c_str(), "Trying again...");
  EXPECT_EQ(linesOf(wideLine).size(), 2u) << wideLine;
  flood.back() = 'x';  // past what the line shows, but other words all the same
  cache.line("127.0.0.1:28050 says:", flood.c_str(), "Trying again...");
  EXPECT_EQ(cache.layouts(), 2);
  cache.line("127.0.0.1:28050 says:", flood.c_str(), "");
  EXPECT_EQ(cache.layouts(), 3);
  g_activeGui = &narrow;
  const std::string narrowLine = cache.line("127.0.0.1:28050 says:", flood.c_str(), "");
  EXPECT_EQ(cache.layouts(), 4);
  EXPECT_EQ(linesOf(narrowLine).size(), 1u) << narrowLine;
  EXPECT_LE(narrowLine.size(), 20u) << narrowLine;
  // Words that show as nothing: the engine's words alone, and said so.
  EXPECT_EQ(cache.line("Server disconnected:", "^7", ""), "Server disconnected");
  EXPECT_FALSE(cache.quotes());
  g_activeGui = nullptr;
  g_renderSystem = nullptr;
}

// A client asking a server to let it in, under a flood of long "print"s: the same words from its
// server are laid out and put on the menu once, a stranger's not at all, and other words once each.
TEST(NetMenuLineFlood, PrintsAreLaidOutOncePerDistinctText) {
  CaptureCmdSystem cmd;
  FakeConVars vars;
  KeyDict::initPools();
  MeasuredRender render;
  MenuWindow menu;
  menu.vars[std::string(kMenuLineWindow) + ".rect"] = "16, 130, 608, 36";
  menu.vars[std::string(kMenuLineWindow) + ".textscale"] = "0.7";
  g_renderSystem = &render;
  g_activeGui = &menu;
  auto client = makeManager();
  client->networkFlag = true;
  client->clientState = kClientChallenging;
  client->serverAddress = loopback(28050);
  auto print = [&](const NetAddress& from, const std::string& text) {
    std::string packet = "\xff\xff\xff\xffprint\n" + text;
    std::vector<uint8_t> bytes(packet.begin(), packet.end());
    BitMsg msg(bytes.data(), int(bytes.size()));
    msg.setWriteBit(int(bytes.size()) * 8);
    client->packetEvent(from, msg);
  };
  std::string text;
  for (int i = 0; text.size() < 1400; ++i)
    text += "Server is full, rule " + std::to_string(i) + ". ";
  const int layouts = client->menuLine.layouts();
  for (int i = 0; i < 500; ++i)
    print(loopback(28050), text);
  EXPECT_EQ(client->menuLine.layouts() - layouts, 1);
  EXPECT_EQ(menu.sets["map_message"], 1);
  const std::string shown = menu.vars["map_message"];
  EXPECT_EQ(shown.rfind("127.0.0.1:28050 says: \"Server is full, rule 0.", 0), 0u) << shown;
  for (int i = 0; i < 500; ++i)
    print(loopback(28051), text + std::to_string(i));
  EXPECT_EQ(client->menuLine.layouts() - layouts, 1) << "a stranger's words";
  EXPECT_EQ(menu.vars["map_message"], shown);
  for (int i = 0; i < 50; ++i)
    print(loopback(28050), std::to_string(i) + text);
  EXPECT_EQ(client->menuLine.layouts() - layouts, 51);
  EXPECT_EQ(menu.sets["map_message"], 51);
  client.reset();
  g_activeGui = nullptr;
  g_renderSystem = nullptr;
}

}  // namespace
