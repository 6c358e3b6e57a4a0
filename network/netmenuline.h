// The main menu's message line as the network side fills it: how much the line holds, measured on
// the menu's own window and font, and a server's words made to fit it in the line's own colour.
#pragma once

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
// spaces, runs of spaces as one, the quotes a server puts around its text gone, ended as a
// sentence. Colour codes are dropped, and so is every other caret, since the font reads one as
// the start of a code: the words cannot recolour what follows them. Other bytes outside printable
// ASCII are escaped as \xNN.
std::string netMenuWords(const char* text);

// "<address> says: <words> Trying again..." laid out on the room's lines (at spaces, "\n" between
// lines). Words that do not fit are cut, with "..." where they are; "Trying again..." is left out
// while the words shown say so themselves.
std::string netMenuServerLine(const char* address, const std::string& words, MenuLineRoom room);
