// The main menu's message line as the network side fills it: its room, measured on the menu's own
// window and font, and the engine's lines that quote a server's words, laid out to fit it in the
// line's own colour.
#include "network/netmenuline.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/interface/rendersystem.h"
#include "lib/interface/userinterfacesystem.h"
#include "lib/vector.h"

namespace {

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

// The first `n` characters of the words, as a cut shows them: a word is cut in two only when its
// start lies more than a quarter line back, never inside an escape, and no space or punctuation
// is left before the "...".
std::string cutWords(const std::string& words, size_t n, size_t columns) {
  std::string kept = words.substr(0, n);
  if (n < words.size() && words[n] != ' ') {
    const size_t space = kept.rfind(' ');
    if (space != std::string::npos && n - space <= columns / 4)
      kept.resize(space);
  }
  const size_t escape = kept.rfind('\\');
  if (escape != std::string::npos && kept.size() - escape < 4)
    kept.resize(escape);
  while (!kept.empty() && std::strchr(" ,;:.", kept.back()))
    kept.pop_back();
  return kept + kCut;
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

std::string netMenuWords(const char* text, size_t limit) {
  std::string words;
  bool whole = true;
  bool quoted = false;  // the text came in quotes, as a server puts them around it
  // Past the limit, the few characters a whole text may lose at its end (a space, its closing
  // quote, a space) are read too, so that what is kept is the start of the whole words.
  const size_t enough = limit < std::string::npos - 4 ? limit + 3 : std::string::npos;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text ? text : ""); *c; ++c) {
    if (words.size() > enough) {
      whole = false;
      break;
    }
    if (*c == '^') {
      // A code is the caret and the character after it, as the font reads them; a caret before
      // another, or before a line's end, goes alone.
      if (c[1] && c[1] != '^' && c[1] != '\n' && c[1] != '\r')
        ++c;
      continue;
    }
    if (*c == '"' && words.empty() && !quoted) {
      quoted = true;
    } else if (*c == '\n' || *c == '\r' || *c == '\t' || *c == ' ') {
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
  if (whole) {
    while (!words.empty() && words.back() == ' ')
      words.pop_back();
    if (quoted && !words.empty() && words.back() == '"')
      words.pop_back();
    while (!words.empty() && words.back() == ' ')
      words.pop_back();
  }
  // Words longer than the limit are their first limit + 1 characters: one more says there is more.
  if (words.size() > limit)
    words.resize(limit + 1);
  std::replace(words.begin(), words.end(), '"', '\'');
  return words;
}

std::string netMenuLine(const std::string& head, const std::string& words, const std::string& tail,
                        MenuLineRoom room) {
  const size_t columns = size_t(std::max(room.columns, 1));
  const size_t lines = size_t(std::max(room.lines, 1));
  const std::string after = tail.empty() ? "" : " " + tail;
  if (words.empty()) {
    std::string own = head;
    if (!own.empty() && own.back() == ':')
      own.pop_back();
    std::vector<std::string> laid = wrapLines(own + after, columns);
    laid.resize(std::min(laid.size(), lines));
    return joinLines(laid);
  }
  auto lay = [&](const std::string& shown) {
    return wrapLines(head + " \"" + shown + "\"" + after, columns);
  };
  std::vector<std::string> laid = lay(words);
  if (laid.size() <= lines)
    return joinLines(laid);
  // The most of the words that fits with "..." after them. The more of them a cut keeps, the more
  // lines it takes: the longest that fits is found by halving between a cut that fits and one that
  // does not, so a long text costs a few layouts, not one per character.
  size_t fits = 0, tooLong = std::min(words.size(), columns * lines + 1);
  laid = lay(cutWords(words, 0, columns));
  if (laid.size() <= lines) {
    while (tooLong - fits > 1) {
      const size_t n = fits + (tooLong - fits) / 2;
      if (lay(cutWords(words, n, columns)).size() <= lines)
        fits = n;
      else
        tooLong = n;
    }
    return joinLines(lay(cutWords(words, fits, columns)));
  }
  // Not even the engine's own words fit: as much of them as the lines hold, cut with "...".
  laid.resize(lines);
  std::string& last = laid.back();
  const size_t cut = std::strlen(kCut);
  last.resize(std::min(last.size(), columns > cut ? columns - cut : 0));
  last = (last + kCut).substr(0, columns);
  return joinLines(laid);
}

const std::string& NetMenuLine::line(const char* head, const char* serverText, const char* tail) {
  head = head ? head : "";
  serverText = serverText ? serverText : "";
  tail = tail ? tail : "";
  // The room is the open menu's: another menu, or none, is another line.
  const void* menu = g_activeGui;
  if (valid_ && menu == menu_ && head_ == head && text_ == serverText && tail_ == tail)
    return line_;
  head_ = head;
  text_ = serverText;
  tail_ = tail;
  menu_ = menu;
  valid_ = true;
  ++layouts_;
  const MenuLineRoom room = menuLineRoom();
  // Words past what the room holds are never shown: they are not cleaned either.
  const size_t holds = size_t(std::max(room.columns, 1)) * size_t(std::max(room.lines, 1));
  const std::string words = netMenuWords(serverText, holds);
  quotes_ = !words.empty();
  line_ = netMenuLine(head_, words, tail_, room);
  return line_;
}
