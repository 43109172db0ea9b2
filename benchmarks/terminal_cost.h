// The fewest bytes a terminal needs to go from one screen to the next: the changed cells in
// their UTF-8 glyphs, and for each stretch of them a cursor move where writing the unchanged
// cells between would cost more, plus the move to the new screen's cursor.
#pragma once

#include <algorithm>
#include <cstdint>

#include "shell/cp437.h"
#include "shell/screen.h"
#include "shell/utf8.h"

namespace qm::bench {

using qm::shell::Screen;

inline int utf8_length(std::uint8_t glyph) {
  return qm::shell::utf8_length(qm::shell::cp437_to_unicode(glyph));
}

inline int digits(int n) {
  return n >= 10 ? 2 : 1;
}

// ESC [ row ; col H
inline int address_length(int row, int col) {
  return 4 + digits(row) + digits(col);
}

// Cells from..to-1 of a row rewritten as they stand, to move the cursor over them.
inline int rewrite_length(const Screen& screen, int row, int from, int to) {
  int n = 0;
  for (int c = from; c < to; ++c) n += utf8_length(screen.at(row, c));
  return n;
}

// The cheapest move of the terminal's cursor from (row, col) to (r, c): rewriting the cells in
// between on the same row, a carriage return (and a line feed for the next row) and rewriting,
// or a cursor address. col 81 is a cursor behind column 80 (the wrap still pending).
inline int move_length(const Screen& screen, int row, int col, int r, int c) {
  if (row == r && col == c) return 0;
  int best = address_length(r, c);
  if (row == r && col < c) best = std::min(best, rewrite_length(screen, r, col, c));
  if (row == r) best = std::min(best, 1 + rewrite_length(screen, r, 1, c));
  if (row + 1 == r) best = std::min(best, 2 + rewrite_length(screen, r, 1, c));
  return best;
}

inline int cursor_col(const Screen& s) {
  return s.wrap_pending() ? Screen::kCols + 1 : s.col();
}

// True when after is before scrolled up by one row, with text only on the new bottom row.
inline bool scrolled_by_one(const Screen& before, const Screen& after) {
  for (int r = 1; r < Screen::kRows; ++r) {
    if (before.row_text(r + 1) != after.row_text(r)) return false;
  }
  return true;
}

// The fewest bytes that turn the terminal showing `before` (cursor where before's is) into one
// showing `after` with after's cursor. A screen scrolled by one row needs only the line feed at
// the bottom row (and the move there) before the new row's cells.
inline int needed_bytes(const Screen& before, const Screen& after) {
  if (before.row() == Screen::kRows && scrolled_by_one(before, after)) {
    Screen scrolled = before;
    scrolled.newline();
    return 2 + needed_bytes(scrolled, after);
  }
  int bytes = 0;
  int cur_row = before.row(), cur_col = cursor_col(before);
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= Screen::kCols; ++c) {
      if (before.at(r, c) == after.at(r, c)) continue;
      bytes += move_length(after, cur_row, cur_col, r, c) + utf8_length(after.at(r, c));
      cur_row = r;
      cur_col = c + 1;
    }
  }
  return bytes + move_length(after, cur_row, cur_col, after.row(), cursor_col(after));
}

}  // namespace qm::bench
