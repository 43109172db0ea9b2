/*
 * Drives a Console with scripted keys and compares what it returns with what it draws. Keys are
 * queued on the terminal before the call that takes them, and waiting for later ones moves the
 * shared virtual clock instead of real time. Checks read either the console's own screen or the
 * terminal's copy, which is brought up to date before a wait or a key poll. A wait that the script
 * can no longer satisfy ends in ScriptEnded.
 */
#include "shell/console.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/terminal_scripted.h"

namespace qm::shell {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  // Declared first because members are built in this order, and the terminal and console are both
  // constructed from the clock.
  VirtualClock clock;
  ScriptedTerminal term{clock};
  Console con{term, clock};

  std::string row(int r) const { return con.screen().row_trimmed(r); }
  std::string shown(int r) const { return term.screen().row_trimmed(r); }
};

// On an unfinished row an empty print_line only ends it, so "next" lands on row 2; on a fresh row
// it leaves that row blank, here row 3.
TEST_F(ConsoleTest, TheEmptyLineAfterAPrintWithoutLineEndOnlyEndsThatLine) {
  con.cls();
  con.print("Apply signal");
  con.print_line();
  con.print_line("next");
  con.print_line();
  con.print_line("after an empty row");
  EXPECT_EQ(row(1), "Apply signal");
  EXPECT_EQ(row(2), "next");
  EXPECT_EQ(row(3), "");
  EXPECT_EQ(row(4), "after an empty row");
}

TEST_F(ConsoleTest, NumbersFieldsAndBlanksContinueTheRow) {
  con.print("A");
  con.print_number(5);
  con.print_number(-12);
  con.blanks(3);
  con.print_field("+##", -7);
  con.print_field("###", 1000);
  con.print("|");
  // A number takes a sign place before it and a blank after it: " 5 ", then "-12 ". The field +##
  // pads -7 to three columns, and 1000 overflows ### and is printed whole behind a percent sign.
  EXPECT_EQ(row(1), "A 5 -12     -7%1000|");
}

TEST_F(ConsoleTest, TheBellCharacterRingsAndTakesNoColumn) {
  con.print("a\ab\a");
  EXPECT_EQ(row(1), "ab");
  EXPECT_EQ(term.bells(), 2);
  EXPECT_EQ(con.screen().bells(), 2);
  con.print_line("\a");
  EXPECT_EQ(con.screen().row(), 2);
  EXPECT_EQ(term.bells(), 3);
}

TEST_F(ConsoleTest, MenuInputTakesTheNumberAndEchoesIt) {
  con.cls();
  term.type(" 4 \r");
  EXPECT_EQ(con.input_number("   Enter item number ", true), 4);
  // The true argument adds "? " to the prompt; the typed blanks are echoed although the number
  // ignores them.
  EXPECT_EQ(row(1), "   Enter item number ?  4");
  EXPECT_EQ(con.screen().row(), 2);
  EXPECT_EQ(con.screen().col(), 1);
  EXPECT_EQ(shown(1), row(1));
}

TEST_F(ConsoleTest, BadNumbersAreTypedAgainBelow) {
  con.cls();
  // 40000 is beyond the signed 16-bit range and gets an extra Overflow row, while 2.6 is accepted
  // and rounded to 3.
  term.type("abc\r40000\r2.6\r");
  EXPECT_EQ(con.input_number("   Enter item number ", true), 3);
  EXPECT_EQ(row(1), "   Enter item number ? abc");
  EXPECT_EQ(row(2), "Redo from start");
  EXPECT_EQ(row(3), "   Enter item number ? 40000");
  EXPECT_EQ(row(4), "Overflow");
  EXPECT_EQ(row(5), "Redo from start");
  EXPECT_EQ(row(6), "   Enter item number ? 2.6");
  EXPECT_EQ(con.screen().row(), 7);
}

TEST_F(ConsoleTest, TypedLinesByTheNumericInput) {
  const struct {
    const char* typed;
    // Backspace on an empty line does nothing, and the control characters after the 9 add nothing
    // to the line.
    int value;
  } cases[] = {{"\r", 0},       {"&H5\r", 5},   {" 4 \r", 4},
               {"12\b3\r", 13}, {"\b\b7\r", 7}, {"9\x1b\x01\r", 9}};
  for (const auto& c : cases) {
    term.type(c.typed);
    EXPECT_EQ(con.input_number("N", false), c.value) << c.typed;
  }
}

TEST_F(ConsoleTest, BackspaceRemovesTheEchoToo) {
  con.cls();
  term.type("1234\b\b5\r");
  EXPECT_EQ(con.input_number("? ", false), 125);
  EXPECT_EQ(row(1), "? 125");
}

TEST_F(ConsoleTest, KeysWithoutACharacterAreNotPartOfTheLine) {
  term.type("1");
  term.press(kKeySpecial + 3);
  term.type("2\r");
  EXPECT_EQ(con.input_number("", false), 12);
  EXPECT_EQ(row(1), "12");
}

TEST_F(ConsoleTest, AnOverlongLineStopsAtTheLimit) {
  term.type(std::string(300, 'x') + "\r");
  // The 45 keys past the limit are dropped, but ENTER still ends the line.
  const std::string line = con.input_raw("");
  EXPECT_EQ(line.size(), Console::kMaxLineLength);
  EXPECT_EQ(con.screen().row(), 5);  // 255 glyphs fill three rows and part of the fourth
}

TEST_F(ConsoleTest, EnterPromptStandsBelowAndRejectsACommaOnly) {
  con.cls();
  con.print("Done");
  // The comma makes the first line fail; the second is accepted whatever it says, and both are
  // used up.
  term.type("x,y\rany text\r");
  con.enter_prompt();
  EXPECT_EQ(row(1), "Done");
  EXPECT_EQ(row(2), "Press ENTER to continue x,y");
  EXPECT_EQ(row(3), "Redo from start");
  EXPECT_EQ(row(4), "Press ENTER to continue any text");
  EXPECT_EQ(term.pending(), 0u);
}

// The prompt first ends the current row, so after a finished line that step leaves row 2 blank.
TEST_F(ConsoleTest, EnterPromptAfterACompleteLineLeavesAnEmptyRow) {
  con.cls();
  con.print_line("Done");
  term.type("\r");
  con.enter_prompt();
  EXPECT_EQ(row(2), "");
  EXPECT_EQ(row(3), "Press ENTER to continue");
}

TEST_F(ConsoleTest, TextInputTrimsAndHonoursQuotes) {
  term.type("  1  \r\"a, b\"\r");
  EXPECT_EQ(con.input_text("Sure ", true), "1");
  EXPECT_EQ(con.input_text("Sure ", true), "a, b");
  // Trimming affects only the returned text; the echo keeps the two leading blanks.
  EXPECT_EQ(row(1), "Sure ?   1");
}

TEST_F(ConsoleTest, RawInputKeepsTheLineAsTyped) {
  con.cls();
  term.type(" a1, p2 \r");
  EXPECT_EQ(con.input_raw("QMBUG>"), " a1, p2 ");
  EXPECT_EQ(row(1), "QMBUG> a1, p2");
  EXPECT_EQ(con.screen().row(), 2);
}

TEST_F(ConsoleTest, KeyPollTakesWaitingKeysInOrderWithoutEcho) {
  con.cls();
  term.type("+\r");
  term.press(kKeySpecial + 2);
  EXPECT_EQ(con.key_poll(), '+');
  EXPECT_EQ(con.key_poll(), kKeyEnter);
  const auto special = con.key_poll();
  ASSERT_TRUE(special.has_value());
  EXPECT_GE(*special, kKeySpecial);
  EXPECT_FALSE(con.key_poll().has_value());
  EXPECT_EQ(row(1), "");
}

TEST_F(ConsoleTest, KeysTypedLaterArriveOnTheClock) {
  term.type_at(1.0, "\r");
  EXPECT_FALSE(con.key_poll().has_value());
  con.pause(0.8);
  EXPECT_FALSE(con.key_poll().has_value());
  // The pauses add up to 1.0 s, exactly when the key is due.
  con.pause(0.2);
  EXPECT_EQ(con.key_poll(), kKeyEnter);
}

TEST_F(ConsoleTest, PausesTakeTheirTimeOnTheClock) {
  con.pause(0.2);
  EXPECT_DOUBLE_EQ(clock.now_s(), 0.2);
  con.pause(3.0);
  EXPECT_DOUBLE_EQ(clock.now_s(), 3.2);
}

TEST_F(ConsoleTest, TheTerminalSeesTheScreenBeforeEveryWait) {
  con.cls();
  con.print("waiting");
  con.pause(0.2);
  EXPECT_EQ(shown(1), "waiting");
  con.locate(5, 1);
  con.print("polled");
  con.key_poll();
  EXPECT_EQ(shown(5), "polled");
}

TEST_F(ConsoleTest, LineInputWaitsOnTheClockForLateKeys) {
  term.type_at(2.5, "7\r");
  EXPECT_EQ(con.input_number("", false), 7);
  // The wait ends at the moment the keys arrive, with no extra time.
  EXPECT_DOUBLE_EQ(clock.now_s(), 2.5);
}

TEST_F(ConsoleTest, AnEndedScriptEndsTheWait) {
  // Without ENTER the line never completes, so the wait must throw instead of hanging.
  term.type("12");
  EXPECT_THROW(con.input_number("", false), ScriptEnded);
}

TEST_F(ConsoleTest, ALiveLoopWithoutKeysEndsTheScript) {
  // Polling does not block, so only the terminal's exception can end this loop.
  EXPECT_THROW(for (;;) con.key_poll(), ScriptEnded);
}

}  // namespace
}  // namespace qm::shell
