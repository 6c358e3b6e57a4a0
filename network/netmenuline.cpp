// The main menu's message line as the network side fills it: its room, measured on the menu's own
// window and font, and a server's words laid out to fit it in the line's own colour.
#include "network/netmenuline.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/interface/rendersystem.h"
#include "lib/interface/userinterfacesystem.h"
#include "lib/vector.h"

namespace {

constexpr const char* kTryingAgain = " Trying again...";
constexpr const char* kCut = "...";

// `text`'s words on lines of `columns` characters: broken at spaces, a word longer than a line
// broken where the line ends.
std::vector<std::string> wrapLines(const std::string& text, size_t columns) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos)
      end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    while (!word.empty()) {
      if (line.empty() && word.size() > columns) {
        lines.push_back(word.substr(0, columns));
        word.erase(0, columns);
      } else if (line.empty() || line.size() + 1 + word.size() <= columns) {
        line += line.empty() ? "" : " ";
        line += word;
        word.clear();
      } else {
        lines.push_back(line);
        line.clear();
      }
    }
  }
  if (!line.empty())
    lines.push_back(line);
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += (text.empty() ? "" : "\n") + line;
  return text;
}

bool saysTryingAgain(const std::string& words) {
  static const std::string phrase = "trying again";
  return std::search(words.begin(), words.end(), phrase.begin(), phrase.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }) != words.end();
}

// head + words + " Trying again...", on the room's lines; words that do not fit are cut with
// "...", and the tail is left out while the words shown say it.
std::string fitLine(const std::string& head, const std::string& words, MenuLineRoom room) {
  const size_t columns = size_t(std::max(room.columns, 1));
  const size_t lines = size_t(std::max(room.lines, 1));
  auto tail = [](const std::string& shown) {
    return std::string(saysTryingAgain(shown) ? "" : kTryingAgain);
  };
  std::vector<std::string> laid = wrapLines(head + words + tail(words), columns);
  if (laid.size() <= lines)
    return joinLines(laid);
  // The most of the words that fits with "..." after them (never more than the room holds). A
  // word is cut in two only when its start lies more than a quarter line back.
  for (size_t n = std::min(words.size(), columns * lines);; --n) {
    std::string kept = words.substr(0, n);
    if (n < words.size() && words[n] != ' ') {
      const size_t space = kept.rfind(' ');
      if (space != std::string::npos && n - space <= columns / 4)
        kept.resize(space);
    }
    while (!kept.empty() && std::strchr(" ,;:.", kept.back()))
      kept.pop_back();
    kept += kCut;
    laid = wrapLines(head + kept + tail(kept), columns);
    if (laid.size() <= lines)
      return joinLines(laid);
    if (n == 0)
      break;
  }
  // Not even the head and the tail fit: as much of them as the lines hold, cut with "...".
  laid = wrapLines(head + kCut + tail(""), columns);
  if (laid.size() > lines) {
    laid.resize(lines);
    std::string& last = laid.back();
    const size_t cut = std::strlen(kCut);
    last.resize(std::min(last.size(), columns > cut ? columns - cut : 0));
    last = (last + kCut).substr(0, columns);
  }
  return joinLines(laid);
}

}  // namespace

MenuLineRoom menuLineRoom() {
  MenuLineRoom room;
  if (!g_renderSystem)
    return room;
  // Without a message window of its own, the menu's line is taken for the whole screen in the
  // default font.
  float width = 640.0f, height = 0.0f, scale = 1.0f;
  int font = 0;
  const std::string window = std::string(kMenuLineWindow) + ".";
  if (g_activeGui && *g_activeGui->getStateString((window + "rect").c_str())) {
    Vec4 rect;
    g_activeGui->getStateVec4(&rect, (window + "rect").c_str());
    width = rect.z;
    height = rect.w;
    const std::string textScale = g_activeGui->getStateString((window + "textscale").c_str());
    if (!textScale.empty())
      scale = float(std::strtod(textScale.c_str(), nullptr));
    const std::string fontName = g_activeGui->getStateString((window + "font").c_str());
    if (!fontName.empty())
      font = std::max(g_renderSystem->registerFont(fontName.c_str()), 0);
  }
  // Every character of a server's words as shown is printable ASCII: a line of the widest glyph
  // holds any of them.
  int widest = 0;
  for (char c = ' '; c < 0x7f; ++c)
    widest = c == '^' ? widest : std::max(widest, g_renderSystem->getTextWidth(font, &c, 1));
  if (widest <= 0 || !(scale > 0.0f) || !(width > 0.0f))
    return room;
  // A hair over, so that a line that holds exactly n characters is not taken for n - 1.
  constexpr float kRounding = 1e-3f;
  room.columns = std::max(1, int(width / (float(widest) * scale) + kRounding));
  const int fontHeight = g_renderSystem->getFontHeight(font);
  room.lines = fontHeight > 0 && height > 0.0f
                   ? std::max(1, int(height / (float(fontHeight) * scale) + kRounding))
                   : 1;
  return room;
}

std::string netMenuWords(const char* text) {
  std::string words;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text ? text : ""); *c; ++c) {
    if (*c == '^') {
      // A code is the caret and the character after it, as the font reads them; a caret before
      // another, or before a line's end, goes alone.
      if (c[1] && c[1] != '^' && c[1] != '\n' && c[1] != '\r')
        ++c;
      continue;
    }
    if (*c == '\n' || *c == '\r' || *c == '\t' || *c == ' ') {
      if (!words.empty() && words.back() != ' ')
        words += ' ';
    } else if (*c < 0x20 || *c >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", *c);
      words += escaped;
    } else {
      words += char(*c);
    }
  }
  auto trim = [&words] {
    while (!words.empty() && words.back() == ' ')
      words.pop_back();
    while (!words.empty() && words.front() == ' ')
      words.erase(0, 1);
  };
  trim();
  if (!words.empty() && words.front() == '"') {
    words.erase(0, 1);
    if (!words.empty() && words.back() == '"')
      words.pop_back();
    trim();
  }
  if (!words.empty() && !std::strchr(".!?", words.back()))
    words += '.';
  return words;
}

std::string netMenuServerLine(const char* address, const std::string& words, MenuLineRoom room) {
  return fitLine(std::string(address ? address : "") + " says: ", words, room);
}
