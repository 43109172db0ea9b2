// The journeys' harness itself, against small shell programs: what it reads back must be what a
// terminal would show, and every wait must end.
#include <signal.h>

#include <chrono>

#include <gtest/gtest.h>

#include "tests/e2e/vterm_harness.h"

namespace qm::e2e {
namespace {

// The script passes through two rounds of unescaping: the compiler turns "\\033" into \033, and
// the shell's printf turns that into the ESC byte.
std::vector<std::string> sh(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

TEST(Harness, RowsCursorBellAndExitStatus) {
  TermSession t(sh("printf 'first\\r\\n  second\\a\\033[5;10HX'; exit 3"));
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.dump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 3);
  EXPECT_EQ(t.row(1), "first");
  EXPECT_EQ(t.row(2), "  second");
  // The cursor is sent to column 10 before the X, hence nine blanks ahead of it and the cursor
  // left in column 11.
  EXPECT_EQ(t.row(5), "         X");
  EXPECT_EQ(t.find_row("second"), 2);
  EXPECT_EQ(t.cursor_row(), 5);
  EXPECT_EQ(t.cursor_col(), 11);
  EXPECT_EQ(t.bells(), 1);
  EXPECT_FALSE(t.wait_for("never shown", 5.0)) << "a program that ended shows nothing more";
}

TEST(Harness, AlternateScreenIsSeenAndItsTextVanishesWithIt) {
  // The read holds the script on the alternate screen until ENTER, so the checks in between cannot
  // race its leaving.
  TermSession t(
      sh("printf 'below'; printf '\\033[?1049h\\033[H\\033[2Jalternate'; read x; "
         "printf '\\033[?1049l'"));
  ASSERT_TRUE(t.wait_row(1, "alternate")) << t.dump();
  EXPECT_TRUE(t.altscreen());
  t.enter("");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_FALSE(t.altscreen());
  EXPECT_EQ(t.row(1), "below") << t.dump();
}

TEST(Harness, TerminalQueriesAreAnswered) {
  // A cursor position report, as terminal libraries ask for one.
  TermSession t(
      sh("stty -echo -icanon min 1; printf '\\033[3;4H\\033[6n'; a=$(head -c 6); "
         "stty sane; printf '\\033[10;1H[%s]' \"$(printf %s \"$a\" | tr -d '\\033')\""));
  // The report is six bytes, ESC [ 3 ; 4 R, just what head takes; without its ESC it prints as
  // text between the script's own brackets.
  ASSERT_TRUE(t.wait_row(10, "[[3;4R]")) << t.dump();
}

TEST(Harness, ModeLeftBehindIsReported) {
  TermSession left_raw(sh("stty -echo -icanon; echo done"));
  ASSERT_TRUE(left_raw.wait_exit());
  EXPECT_EQ(mode_difference(left_raw.initial_mode(), left_raw.mode()), "ECHO off ICANON off");

  TermSession restored(sh("stty -echo -icanon; stty echo icanon; echo done"));
  ASSERT_TRUE(restored.wait_exit());
  EXPECT_EQ(mode_difference(restored.initial_mode(), restored.mode()), "");
  // Turning both flags on restores the mode only if the terminal began with them on.
  EXPECT_TRUE(restored.initial_mode().c_lflag & ECHO);
  EXPECT_TRUE(restored.initial_mode().c_lflag & ICANON);
}

TEST(Harness, CtrlCIsTheTerminalsInterrupt) {
  // With exec, sleep replaces the shell under the same pid, so the status seen is that of the
  // process the signal killed.
  TermSession t(sh("echo ready; exec sleep 100"));
  ASSERT_TRUE(t.wait_row(1, "ready"));
  t.type("\x03");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->code, SIGINT);
}

TEST(Harness, WaitsEndAtTheirDeadlineAndChildrenDieWithTheSession) {
  pid_t pid = 0;
  {
    TermSession t(sh("echo started; exec sleep 100"));
    ASSERT_TRUE(t.wait_for("started"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(t.wait_for("never shown", 0.3));
    EXPECT_FALSE(t.wait_exit(0.1));
    // The two waits add up to 0.4 s; the rest is margin for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(t.running());
    pid = t.pid();
  }
  // Signal 0 only asks whether the pid exists. A zombie still does, so the session must reap its
  // child as well as end it.
  EXPECT_NE(::kill(pid, 0), 0) << "the program outlived its session";
}

TEST(Harness, MissingDeviceCannotBeTaken) {
  const std::string path = missing_device_path();
  EXPECT_NE(try_take(path), "");
  EXPECT_NE(HeldDevice(path).error(), "");
}

}  // namespace
}  // namespace qm::e2e
