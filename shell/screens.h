// What every menu and procedure screen repeats: the title with its underline, the item lines
// with their marks, the item prompt and the logon guard.
#pragma once

#include <cstdint>
#include <string_view>

#include "shell/console.h"
#include "shell/state.h"

namespace qm::shell {

// Clears the screen, prints the title and below it a line of "=" (as long as the title, or as
// underline_length says).
void screen_title(Console& c, std::string_view title, int underline_length = -1);

// A procedure's screen: the title and its underline, then two empty lines, so that the
// procedure's own text begins on row 5.
void procedure_title(Console& c, std::string_view title);

// "*" for a flag that is TRUE (any non-zero value), a blank otherwise.
inline char mark(Flag f) {
  return f != 0 ? '*' : ' ';
}

// A sub-menu item line: three blanks, the mark, then the item text (which brings its own two
// leading blanks), so the mark stands in column 4 and the item number in column 7.
void marked_item(Console& c, Flag f, std::string_view text);

// The item number, read with "   Enter item number " and the question suffix.
std::int16_t read_item(Console& c);

// "Receiver type : " and the identity text, drawn as glyphs; the line is left open for notes.
void receiver_type(Console& c, const State& s);

// An empty line, "Please logon to receiver first." and the ENTER prompt.
void please_logon(Console& c);

// Blanks rows first to last (all 80 columns) and leaves the cursor at column 1 of row first.
void blank_rows(Console& c, int first, int last);

}  // namespace qm::shell
