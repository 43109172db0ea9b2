// Screen pieces shared by the menus and procedures.
#include "shell/screens.h"

#include <string>

namespace qm::shell {

void screen_title(Console& c, std::string_view title, int underline_length) {
  c.cls();
  c.print_line(title);
  // Any negative length means the title's own, one "=" per byte, as each byte is one glyph; 0
  // leaves the underline row empty.
  const int n = underline_length < 0 ? static_cast<int>(title.size()) : underline_length;
  c.print_line(std::string(static_cast<std::size_t>(n), '='));
}

void procedure_title(Console& c, std::string_view title) {
  screen_title(c, title);
  c.print_line();
  c.print_line();
}

void marked_item(Console& c, Flag f, std::string_view text) {
  c.print("   ");
  c.print(std::string(1, mark(f)));
  c.print_line(text);
}

std::int16_t read_item(Console& c) {
  return c.input_number("   Enter item number ", true);
}

void receiver_type(Console& c, const State& s) {
  c.print("Receiver type : ");
  c.print_glyphs(s.identity);
}

void please_logon(Console& c) {
  c.print_line();
  c.print_line("Please logon to receiver first.");
  c.enter_prompt();
}

// When first is greater than last nothing is blanked, but the cursor still moves to row first.
void blank_rows(Console& c, int first, int last) {
  for (int r = first; r <= last; ++r) {
    // Placing the cursor anew also drops the wrap that a full row of 80 blanks leaves pending, so
    // blanking row 25 does not scroll the console.
    c.locate(r, 1);
    c.blanks(Screen::kCols);
  }
  c.locate(first, 1);
}

}  // namespace qm::shell
