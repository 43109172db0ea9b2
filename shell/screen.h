// The 80x25 console model: every print lands here first; terminals show it, tests read it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::shell {

class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  Screen() { clear(); }

  // Blanks every cell and puts the cursor at row 1, column 1.
  void clear();
  // Rows and columns count from 1; values outside the console are clamped to it.
  void locate(int row, int col);
  // Each byte is one glyph of the console's code page (437), control codes included: nothing
  // here is interpreted, so text from outside can never act as a control sequence.
  // Writing into column 80 leaves the wrap pending: the next glyph starts the next row, while a
  // line end that follows only moves on once (an 80-character line takes one row, not two).
  void put(std::string_view glyphs);
  // Line end: column 1 of the next row, scrolling the whole console up one row at row 25.
  void newline();
  // Backspace of the line editor: the cursor steps back over the last glyph (to column 80 of
  // the row above when it stands in column 1, or onto a pending-wrap glyph) and blanks it.
  void erase_back();
  // Counts bells; the glyph 7 itself is never stored (Console::print turns it into this).
  void bell() {
    ++bells_;
    ++version_;
  }

  int row() const { return row_; }
  int col() const { return col_; }
  // True after a glyph went into column 80: the cursor still reports column 80.
  bool wrap_pending() const { return wrap_pending_; }
  // Rows and columns must lie on the console.
  std::uint8_t at(int row, int col) const { return cells_[row - 1][col - 1]; }
  // The row's 80 glyph bytes.
  std::string row_text(int row) const;
  // The row with trailing blanks removed (handy in tests).
  std::string row_trimmed(int row) const;
  int bells() const { return bells_; }
  // Changes with every modification, so a terminal can skip redraws of an unchanged model.
  std::uint64_t version() const { return version_; }

 private:
  void put_glyph(std::uint8_t g);
  void scroll_up();

  std::array<std::array<std::uint8_t, kCols>, kRows> cells_{};
  int row_ = 1;
  int col_ = 1;
  bool wrap_pending_ = false;
  int bells_ = 0;
  std::uint64_t version_ = 0;
};

}  // namespace qm::shell
