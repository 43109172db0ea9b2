// IF system alignment: its screen, the live level bar, ENTER and a receiver that stops answering.
#include "align/if_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/menus.h"
#include "expected_screens.h"
#include "program_fixture.h"
#include "technician.h"

namespace qm::align {
namespace {

using testing::BenchFixture;
using testing::BenchStep;

// "l2.p0.a17.w0.w0.w0.w28.wcd.wbe.w1" and "a30.w1.w0.w0.w0.w3.w0.w0.x4.l0".
const std::vector<std::uint8_t> kSetUp{0x82, 0x50, 0x31, 0x47, 0x30, 0x60, 0x30, 0x60, 0x30,
                                       0x60, 0x32, 0x68, 0x3C, 0x6D, 0x3B, 0x6E, 0x30, 0x61,
                                       0x33, 0x40, 0x30, 0x61, 0x30, 0x60, 0x30, 0x60, 0x30,
                                       0x60, 0x30, 0x63, 0x30, 0x60, 0x30, 0x60, 0x24, 0x80};

TEST(IfSystemAlignment, ScreenAndTheLiveBarBehindTheLabelOfRow12) {
  BenchFixture f;
  f.generator(-90);
  // Other keys are dropped; the readings go on until ENTER.
  f.technician.then({17, "Press ENTER to continue", {}, 2, " x"});
  f.technician.then({0, "", [&f] { f.generator(-61); }, 2, "\r"});
  f.run(if_system_alignment);
  ASSERT_TRUE(f.technician.done()) << f.row(12);
  EXPECT_EQ(f.p.state.completion, kTrue);

  const std::vector<std::string> rows = expected::if_alignment_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i != 11) {
      EXPECT_EQ(f.row(static_cast<int>(i) + 1), rows[i]) << "row " << i + 1;
    }
  }
  // -90 dBm reads 88: the window base goes from 0 to 70, the bar is 18 long. At -61 dBm the
  // meter reads 123 and the window moves on to 100.
  const auto& seen = f.technician.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].row_text(12).substr(0, 62), rows[11] + " 88 ***:****:****:****        ");
  EXPECT_EQ(f.technician.screen().row_text(12).substr(0, 62),
            rows[11] + "123 ***:****:****:****:****   ");
  EXPECT_EQ(f.p.state.bar_base, 100);

  // The set-up strings, then one level reading per pass: 2 before the keys, one each for the
  // two dropped keys, 2 more before ENTER.
  std::vector<std::uint8_t> want = kSetUp;
  want.insert(want.end(), 6, 0x2E);
  EXPECT_EQ(f.receiver.received(), want);
  // Left at 7.1 MHz and lock-out level 0: there is no closing string.
  EXPECT_EQ(f.receiver.peek(0, 0x1A), 0x28);
  EXPECT_EQ(f.receiver.peek(0, 0x1C), 0xBE);
  EXPECT_EQ(f.receiver.lock_out_level(), 0);
}

TEST(IfSystemAlignment, EachReadingReachesTheTerminalAsOneFinishedDrawing) {
  BenchFixture f;
  f.generator(-90);
  // Once the readings run, every screen the terminal is shown has its bar whole and the cursor
  // where the bar's line end left it: never the cursor placed at column 33, or half a bar. The
  // technician turns L26 between the readings; the bar's window follows by tens (base 70, 70,
  // 90, 70).
  const double levels[] = {-89, -70, -100, -100};
  std::vector<std::string> bars;
  f.technician.on_show = [&](const shell::Screen& s) {
    if (f.technician.polls() == 0) return;
    const std::string bar = s.row_text(12).substr(32, 30);
    if (bars.empty() && bar == std::string(30, ' ')) {
      // No reading drawn yet: the cursor is still below the instructions.
      EXPECT_EQ(s.row(), 18);
      EXPECT_EQ(s.col(), 1);
      return;
    }
    EXPECT_EQ(s.row(), 13);
    EXPECT_EQ(s.col(), 1);
    if (!bars.empty() && bars.back() == bar) return;
    bars.push_back(bar);
    if (bars.size() <= std::size(levels)) f.generator(levels[bars.size() - 1]);
  };
  // A turn shows in the reading after the one already on its way when the bar was seen.
  f.technician.then({17, "Press ENTER to continue", {}, 8, "\r"});
  f.run(if_system_alignment);
  ASSERT_TRUE(f.technician.done());
  EXPECT_EQ(bars, (std::vector<std::string>{
                      " 88 ***:****:****:****        ", " 89 ***:****:****:****:       ",
                      "110 ***:****:****:****:*      ", " 78 ***:****                  "}));
}

TEST(IfSystemAlignment, EnterTypedBeforeTheFirstReading) {
  BenchFixture f;
  f.technician.then({0, "", {}, 0, "\r"});
  f.run(if_system_alignment);
  ASSERT_TRUE(f.technician.done());
  EXPECT_EQ(f.p.state.completion, kTrue);
  EXPECT_EQ(f.receiver.received(), kSetUp);
  EXPECT_EQ(f.row(12), expected::if_alignment_rows()[11]);
}

TEST(IfSystemAlignment, NoReplyShowsTheNoticeAtRow15AndClearsTheIfMark) {
  testing::ProgramFixture f;
  f.line.open(1);
  f.p.state.logged_on = kTrue;
  f.p.state.marks.if_system = kTrue;
  f.port->replies = {90, std::nullopt};
  // The menu's item, the notice's ENTER once the reply time-out has passed, the menu's 0.
  f.terminal.type("1\r");
  f.terminal.type_at(2.5, "\r0\r");
  try {
    app::adjust_if_smeter_menu(f.p);
  } catch (const shell::ScriptEnded&) {
  }
  EXPECT_EQ(f.terminal.pending(), 0u);
  EXPECT_EQ(f.p.state.marks.if_system, kFalse);
  EXPECT_EQ(f.terminal.bells(), 1);
  // Nothing is sent after the silent reading.
  std::vector<std::uint8_t> want = kSetUp;
  want.insert(want.end(), {0x2E, 0x2E});
  EXPECT_EQ(f.port->sent_bytes(), want);
  EXPECT_EQ(f.row(5), "      1)  Align IF System.");

  // The notice itself, on the procedure's screen.
  testing::ProgramFixture g;
  g.line.open(1);
  g.terminal.type_at(2.5, "\r");
  try {
    if_system_alignment(g.p);
  } catch (const shell::ScriptEnded&) {
  }
  EXPECT_EQ(g.p.state.completion, kFalse);
  EXPECT_EQ(g.row(13), "(adjust L26)");
  for (int r = 15; r <= 18; ++r) EXPECT_EQ(g.row(r), "") << r;
  EXPECT_EQ(g.row(19), expected::kCommError);
  EXPECT_EQ(g.row(21), expected::kEnterPrompt);
}

TEST(IfSystemAlignment, TheMenuStoresTheOutcomeAsTheIfMark) {
  BenchFixture f;
  f.technician.then({10, "   Enter item number ?", {}, 0, "1\r"});
  f.technician.then({17, "Press ENTER to continue", {}, 3, "\r"});
  f.technician.then({10, "   Enter item number ?", {}, 0, "0\r"});
  f.run(app::adjust_if_smeter_menu);
  ASSERT_TRUE(f.technician.done());
  EXPECT_EQ(f.p.state.marks.if_system, kTrue);
  EXPECT_EQ(f.row(5), "   *  1)  Align IF System.");
}

}  // namespace
}  // namespace qm::align
