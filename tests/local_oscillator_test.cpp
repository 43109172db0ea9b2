// The local oscillator ranges: the menu drawn in place, the strings each range end sends and the
// two lines it leaves on rows 19 and 20.
#include "align/local_oscillator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_bytes.h"
#include "tests/sim_program.h"

namespace qm::align {
namespace {

using testing::command_bytes;
using testing::SimFixture;

constexpr const char* kSetup = "l3.p0.a59.w0.w0.w0.w0";
constexpr const char* kClosing = "a4a.wff.l0.x4";

std::string padded(std::string_view text) {
  std::string row(text);
  row.resize(80, ' ');
  return row;
}

TEST(LocalOscillator, MenuRows) {
  SimFixture f;
  f.run(local_oscillator);
  const std::vector<std::string> rows = {
      "ADJUST LOCAL OSCILLATOR",
      "=======================",
      "",
      "",
      "      1)  Local Osc range 1 high.",
      "      2)  Local Osc range 1 low.",
      "      3)  Local Osc range 2 high.",
      "      4)  Local Osc range 2 low.",
      "      5)  Local Osc range 3 high.",
      "      6)  Local Osc range 3 low.",
      "      7)  Local Osc range 4 high.",
      "      8)  Local Osc range 4 low.",
      "      0)  Return to main menu.",
      "",
      "   Enter item number ?",
  };
  for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(f.row(r + 1), rows[r]) << r + 1;
  EXPECT_TRUE(f.received().empty());
}

struct Choice {
  const char* keys;
  std::vector<std::uint8_t> bytes;
  // Rows 19 and 20 whole: each pair covers the one before it.
  const char* instruction;
  const char* adjustment;
};

TEST(LocalOscillator, EachRangeEndSendsItsStringsAndCoversThePairBefore) {
  const Choice choices[] = {
      {"1\r", command_bytes({kSetup, "w03.w5e.w0c.wb3.xa", "a28.w00.w08.wce.x9"}),
       "Range 1 high           : TP5 Voltage 14.0 to 14.3V", "(adjust L50 / L51)"},
      // The boundary of ranges 1 and 2 is measured on both: one word, two range strings.
      {"1\r2\r3\r",
       command_bytes({kSetup, "w03.w5e.w0c.wb3.xa", "a28.w00.w08.wce.x9", kSetup,
                      "w02.wca.w5a.w0e.xa", "a28.w00.w08.wce.x9", kSetup, "w02.wca.w5a.w0e.xa",
                      "a28.w00.w08.wde.x9"}),
       "Range 2 high           : TP5 Voltage below 15V", "(modify C153 / C161)"},
      {"1\r2\r",
       command_bytes({kSetup, "w03.w5e.w0c.wb3.xa", "a28.w00.w08.wce.x9", kSetup,
                      "w02.wca.w5a.w0e.xa", "a28.w00.w08.wce.x9"}),
       "Range 1 low            : TP5 Voltage above 3V", "(revise previous settings)"},
      {"4\r", command_bytes({kSetup, "w02.w72.w6c.w37.xa", "a28.w00.w08.wde.x9"}),
       "Range 2 low            : TP5 Voltage above 3V", "(revise previous settings)"},
      {"5\r", command_bytes({kSetup, "w02.w72.w6c.w37.xa", "a28.w00.w08.wee.x9"}),
       "Range 3 high           : TP5 Voltage below 15V", "(modify C154 / C162)"},
      {"6\r", command_bytes({kSetup, "w02.w32.wa1.w8c.xa", "a28.w00.w08.wee.x9"}),
       "Range 3 low            : TP5 Voltage above 3V", "(revise previous settings)"},
      {"7\r", command_bytes({kSetup, "w02.w32.wa1.w8c.xa", "a28.w00.w08.wfe.x9"}),
       "Range 4 high           : TP5 Voltage below 15V", "(revise previous settings)"},
      {"8\r", command_bytes({kSetup, "w02.w05.w3a.wd2.xa", "a28.w00.w08.wfe.x9"}),
       "Range 4 low            : TP5 Voltage above 3V", "(revise previous settings)"},
      // Numbers that name no range end leave the screen and the receiver alone.
      {"8\r9\r-1\r", command_bytes({kSetup, "w02.w05.w3a.wd2.xa", "a28.w00.w08.wfe.x9"}),
       "Range 4 low            : TP5 Voltage above 3V", "(revise previous settings)"},
      {"9\r", {}, "", ""},
  };
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.keys);
    SimFixture f;
    f.terminal.type(c.keys);
    f.run(local_oscillator);
    EXPECT_EQ(f.received(), c.bytes);
    EXPECT_EQ(f.row_text(19), padded(c.instruction));
    EXPECT_EQ(f.row_text(20), padded(c.adjustment));
    for (int r : {16, 17, 18, 21}) EXPECT_EQ(f.row(r), "") << r;
    EXPECT_EQ(f.row(15), "   Enter item number ?") << "the last entry is gone";
    EXPECT_EQ(f.row(1), "ADJUST LOCAL OSCILLATOR");
  }
}

TEST(LocalOscillator, TheLongLinesAreFiftyAndTwentySixCharacters) {
  SimFixture f;
  f.terminal.type("1\r");
  f.run(local_oscillator);
  EXPECT_EQ(f.row(19).size(), 50u);
  EXPECT_EQ(f.row(20).size(), 18u);  // "(adjust L50 / L51)" and eight blanks
  SimFixture g;
  g.terminal.type("2\r");
  g.run(local_oscillator);
  EXPECT_EQ(g.row(20).size(), 26u);
}

TEST(LocalOscillator, ZeroClosesAndReturnsWithTheFlagTrue) {
  for (const char* keys : {"0\r", "\r", "3\r0\r"}) {
    SCOPED_TRACE(keys);
    SimFixture f;
    f.terminal.type(keys);
    f.p.state.completion = kFalse;
    local_oscillator(f.p);  // returns: no key is missing
    EXPECT_EQ(f.p.state.completion, kTrue);
    const auto got = f.received();
    const auto closing = command_bytes({kClosing});
    ASSERT_GE(got.size(), closing.size());
    EXPECT_TRUE(std::equal(closing.begin(), closing.end(), got.end() - closing.size()));
    EXPECT_EQ(f.receiver.lock_out_level(), 0);
  }
}

TEST(LocalOscillator, RedoFromStartLeavesTheLinesOnTheirRows) {
  SimFixture f;
  f.terminal.type("1\rabc\r2\r");
  f.run(local_oscillator);
  // Item 2's lines stand on rows 19 and 20, not two rows lower; the next entry is taken on row 15
  // with nothing left of the last one or of its "Redo from start".
  EXPECT_EQ(f.row(19), "Range 1 low            : TP5 Voltage above 3V");
  EXPECT_EQ(f.row(20), "(revise previous settings)");
  for (int r = 16; r <= 18; ++r) EXPECT_EQ(f.row(r), "") << r;
  EXPECT_EQ(f.row(21), "");
  EXPECT_EQ(f.row(15), "   Enter item number ?");
}

}  // namespace
}  // namespace qm::align
