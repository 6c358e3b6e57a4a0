// The main menu's message line as the network side fills it: how much the line holds, measured on
// the menu's own window and font, and the engine's lines that quote a server's words, made to fit
// it in the line's own colour.
#pragma once

#include <cstddef>
#include <string>

// What the message line holds: `lines` lines of `columns` characters of the font's widest glyph.
struct MenuLineRoom {
  int columns = 80;
  int lines = 1;
};

// The window that shows the menu's "map_message": the engine fits what it puts there to this
// window's rect, textscale and font.
inline constexpr const char* kMenuLineWindow = "mapMessage";

// The room of the open menu's message window. Without a menu that has one, or a font to measure,
// a line of the whole 640-unit screen in the default font, or (nothing draws) 80 columns.
MenuLineRoom menuLineRoom();

// A server's words (bytes from the wire) as the menu line shows them: line breaks and tabs as
// spaces, runs of spaces as one, the quotes a server puts around its text gone and any other
// double quote shown as a single one (the line's own quotes mark where the words end). Colour
// codes are dropped, and so is every other caret, since the font reads one as the start of a
// code: the words cannot recolour what follows them. Other bytes outside printable ASCII are
// escaped as \xNN. Reading stops soon after `limit` characters are made, what the line cannot hold
// is never cleaned: words longer than the limit are then their first limit + 1 characters.
std::string netMenuWords(const char* text, size_t limit = std::string::npos);

// The engine's line around a server's words: `head`, the words in double quotes, then `tail`
// (`127.0.0.1:28050 says: "Server is full." Trying again...`), laid out on the room's lines (at
// spaces, "\n" between lines). The engine's parts are always shown whole: words that do not fit
// are cut, with "..." inside the quotes where they are. Without words the line is the head (less
// a closing ':') and the tail.
std::string netMenuLine(const std::string& head, const std::string& words, const std::string& tail,
                        MenuLineRoom room);

// netMenuLine for the open menu's room, laid out again only when a part or the menu changes: a
// flood of the same words costs a comparison each.
class NetMenuLine {
 public:
  // `serverText` as it came from the wire.
  const std::string& line(const char* head, const char* serverText, const char* tail);
  // Whether the last line's server words showed as anything.
  bool quotes() const { return quotes_; }
  // How often a line was laid out (for the tests).
  int layouts() const { return layouts_; }

 private:
  std::string head_, text_, tail_, line_;
  const void* menu_ = nullptr;
  bool valid_ = false;
  bool quotes_ = false;
  int layouts_ = 0;
};
