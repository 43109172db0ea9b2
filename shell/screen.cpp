// The 80x25 console model: cells, cursor, scrolling at row 25 and the deferred wrap at column 80.
#include "shell/screen.h"

#include <algorithm>

namespace qm::shell {

void Screen::clear() {
  for (auto& r : cells_) r.fill(' ');
  row_ = 1;
  col_ = 1;
  wrap_pending_ = false;
  ++version_;
}

void Screen::locate(int row, int col) {
  row_ = std::clamp(row, 1, kRows);
  col_ = std::clamp(col, 1, kCols);
  wrap_pending_ = false;
  ++version_;
}

void Screen::put(std::string_view glyphs) {
  for (char c : glyphs) put_glyph(static_cast<std::uint8_t>(c));
  ++version_;
}

void Screen::put_glyph(std::uint8_t g) {
  // The wrap held over from column 80 happens only now, so the 80th glyph on row 25 does not
  // scroll the console until another follows.
  if (wrap_pending_) {
    newline();
  }
  cells_[row_ - 1][col_ - 1] = g;
  if (col_ == kCols) {
    wrap_pending_ = true;
  } else {
    ++col_;
  }
}

void Screen::newline() {
  wrap_pending_ = false;
  col_ = 1;
  if (row_ == kRows) {
    scroll_up();
  } else {
    ++row_;
  }
  ++version_;
}

void Screen::erase_back() {
  if (wrap_pending_) {
    // The cursor still stands on the last glyph, so it stays there and only that cell is blanked.
    wrap_pending_ = false;
  } else if (col_ > 1) {
    --col_;
  } else if (row_ > 1) {
    --row_;
    col_ = kCols;
  } else {
    return;
  }
  cells_[row_ - 1][col_ - 1] = ' ';
  ++version_;
}

void Screen::scroll_up() {
  // The bottom row still holds its old text after the move, hence the fill that follows.
  std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
  cells_.back().fill(' ');
}

std::string Screen::row_text(int row) const {
  const auto& r = cells_[std::clamp(row, 1, kRows) - 1];
  return std::string(r.begin(), r.end());
}

std::string Screen::row_trimmed(int row) const {
  std::string s = row_text(row);
  // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole string goes.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace qm::shell
