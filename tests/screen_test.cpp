/*
 * Checks the text screen of 25 rows by 80 columns, counted from 1: where the cursor stands after
 * printing, line ends, clamped moves and erasing, and what the rows then hold. Each test drives a
 * fresh Screen and reads it back through row_text, which keeps the blanks, or row_trimmed. The
 * edge cases turn on the pending wrap: a glyph in column 80 leaves the cursor there, and the move
 * to the next row waits for another glyph or a line end.
 */
#include "shell/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::shell {
namespace {

TEST(Screen, ClearBlanksEverythingAndHomesTheCursor) {
  Screen s;
  s.locate(10, 20);
  s.put("xyz");
  s.clear();
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.col(), 1);
  for (int r = 1; r <= Screen::kRows; ++r) EXPECT_EQ(s.row_text(r), std::string(80, ' '));
}

TEST(Screen, LocateIsClampedAndChangesNoCell) {
  Screen s;
  s.put("abc");
  s.locate(0, 99);
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.col(), 80);
  s.locate(30, -4);
  EXPECT_EQ(s.row(), 25);
  EXPECT_EQ(s.col(), 1);
  EXPECT_EQ(s.row_trimmed(1), "abc");
}

TEST(Screen, PrintWithoutLineEndContinuesTheRow) {
  Screen s;
  s.put("Receiver ");
  s.put("type");
  EXPECT_EQ(s.row_trimmed(1), "Receiver type");
  EXPECT_EQ(s.col(), 14);
  s.newline();
  EXPECT_EQ(s.row(), 2);
  EXPECT_EQ(s.col(), 1);
}

TEST(Screen, EightyGlyphsAndALineEndTakeOneRow) {
  Screen s;
  s.put(std::string(80, 'a'));
  EXPECT_TRUE(s.wrap_pending());
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.col(), 80);
  // The line end uses up the pending wrap. If both moved the cursor, a full row would be followed
  // by an empty one.
  s.newline();
  EXPECT_EQ(s.row(), 2);
  EXPECT_EQ(s.col(), 1);
  s.put("b");
  EXPECT_EQ(s.row_trimmed(2), "b");
}

TEST(Screen, TheEightyFirstGlyphStartsTheNextRow) {
  Screen s;
  s.put(std::string(80, 'a') + "bc");
  EXPECT_EQ(s.row_text(1), std::string(80, 'a'));
  EXPECT_EQ(s.row_trimmed(2), "bc");
  EXPECT_EQ(s.row(), 2);
  EXPECT_EQ(s.col(), 3);
}

TEST(Screen, ALineEndOnRow25ScrollsUpOneRow) {
  Screen s;
  for (int r = 1; r <= 25; ++r) {
    s.put("row " + std::to_string(r));
    // Row 25 gets no line end here, or the screen would scroll before row 1 is checked.
    if (r < 25) s.newline();
  }
  EXPECT_EQ(s.row_trimmed(1), "row 1");
  s.newline();
  EXPECT_EQ(s.row(), 25);
  EXPECT_EQ(s.col(), 1);
  EXPECT_EQ(s.row_trimmed(1), "row 2");
  EXPECT_EQ(s.row_trimmed(24), "row 25");
  EXPECT_EQ(s.row_trimmed(25), "");
}

TEST(Screen, FillingRow25ScrollsOnlyWhenTheNextGlyphComes) {
  Screen s;
  s.locate(1, 1);
  s.put("top");
  s.locate(25, 1);
  s.put(std::string(80, 'z'));
  EXPECT_EQ(s.row_trimmed(1), "top");
  s.put("!");
  EXPECT_EQ(s.row_trimmed(1), "");
  EXPECT_EQ(s.row_text(24), std::string(80, 'z'));
  EXPECT_EQ(s.row_trimmed(25), "!");
}

TEST(Screen, EveryByteIsAGlyphNothingIsInterpreted) {
  Screen s;
  const std::string bytes{'\x1b', '[', '2', 'J', '\r', '\n', '\x07', '\xff'};
  s.put(bytes);
  EXPECT_EQ(s.row(), 1);
  // Eight bytes end in column 9, so escape, CR, LF and bell each took one cell.
  EXPECT_EQ(s.col(), 9);
  EXPECT_EQ(s.at(1, 1), 0x1B);
  EXPECT_EQ(s.at(1, 5), '\r');
  EXPECT_EQ(s.at(1, 8), 0xFF);
}

TEST(Screen, EraseBackStepsOverWrapAndRowStart) {
  Screen s;
  s.locate(3, 1);
  s.put(std::string(80, 'a') + "b");
  s.erase_back();  // the b
  EXPECT_EQ(s.row(), 4);
  EXPECT_EQ(s.col(), 1);
  EXPECT_EQ(s.row_trimmed(4), "");
  s.erase_back();  // the 80th a, from the start of row 4
  EXPECT_EQ(s.row(), 3);
  EXPECT_EQ(s.col(), 80);
  EXPECT_EQ(s.row_trimmed(3), std::string(79, 'a'));
  s.erase_back();
  EXPECT_EQ(s.col(), 79);
  EXPECT_EQ(s.row_trimmed(3), std::string(78, 'a'));
  s.put("xy");  // back into column 80 with the wrap pending
  EXPECT_TRUE(s.wrap_pending());
  // With the wrap pending the cursor already stands on the glyph to erase, so it stays in column
  // 80 and only the y goes.
  s.erase_back();
  EXPECT_FALSE(s.wrap_pending());
  EXPECT_EQ(s.col(), 80);
  EXPECT_EQ(s.row_trimmed(3), std::string(78, 'a') + "x");
}

TEST(Screen, EveryChangeMovesTheVersion) {
  Screen s;
  auto v = s.version();
  s.put("a");
  EXPECT_NE(s.version(), v);
  v = s.version();
  s.bell();
  EXPECT_NE(s.version(), v);
  EXPECT_EQ(s.bells(), 1);
}

}  // namespace
}  // namespace qm::shell
