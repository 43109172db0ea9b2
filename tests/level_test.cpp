// Level reading: the conversion, the level bar, the centre-zero indicator, the table load and the
// live level loop.
#include "measure/level.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_fixture.h"
#include "tests/sim_program.h"

namespace qm::measure {
namespace {

constexpr Table kPreset{64, 10, 10, 10, 10, 15, 30, 20, 24, 4};

TEST(LevelToDbm, PresetTable) {
  const struct {
    int reading, dbm;
  } cases[] = {{65, -113},
               {64, -114},
               {70, -108},
               {75, -103},
               {105, -73},
               {115, -66},
               {120, -63},
               {130, -56},
               {0, -178},
               {169, -24},
               {170, -23},
               {255, -23},
               // each point of the table is reached exactly when its whole step has passed
               {85, -93},
               {95, -83},
               {150, -43}};
  for (const auto& c : cases) EXPECT_EQ(level_to_dbm(c.reading, kPreset), c.dbm) << c.reading;
}

TEST(LevelToDbm, HalvesRoundUp) {
  Table t = kPreset;
  t[1] = 4;
  EXPECT_EQ(level_to_dbm(66, t), -110);  // 2.5 up to 3
  EXPECT_EQ(level_to_dbm(64, t), -115);  // -2.5 up to -2
  EXPECT_EQ(level_to_dbm(63, t), -118);  // -5
}

TEST(LevelToDbm, FirstStepOfZeroBelowTheS1Point) {
  Table t = kPreset;
  t[1] = 0;
  EXPECT_EQ(level_to_dbm(64, t), -113);
  EXPECT_EQ(level_to_dbm(0, t), -113);
  // At the S1 point the empty step is passed: the next one scales.
  EXPECT_EQ(level_to_dbm(65, t), -103);
  EXPECT_EQ(level_to_dbm(70, t), -98);
}

TEST(LevelBar, WindowMovesByTensAndIsKept) {
  const struct {
    int reading;
    int bar_length;
    std::int16_t base_after;
  } steps[] = {{0, 10, -10},  {100, 20, 80}, {95, 15, 80},       {85, 15, 70},
               {104, 24, 80}, {105, 15, 90}, {255, 25 - 10, 240}};
  const std::string full = "***:****:****:****:****:**";
  std::int16_t base = 0;
  for (const auto& s : steps) {
    const LevelBar bar = level_bar(s.reading, base);
    char number[8];
    std::snprintf(number, sizeof number, "%3d ", s.reading);
    const auto n = static_cast<std::size_t>(s.bar_length);
    EXPECT_EQ(bar.text, number + full.substr(0, n) + std::string(26 - n, ' ')) << s.reading;
    EXPECT_EQ(bar.base, s.base_after) << s.reading;
    base = bar.base;
  }
}

TEST(CentreZero, StarAndLimitedError) {
  const struct {
    int error, star_column, limited;
  } cases[] = {{0, 11, 0}, {-10, 1, -10}, {10, 21, 10}, {15, 21, 10}, {-3, 8, -3}, {-42, 1, -10}};
  for (const auto& c : cases) {
    const CentreZero cz = centre_zero(c.error);
    std::string want(21, '-');
    want[static_cast<std::size_t>(c.star_column - 1)] = '*';
    EXPECT_EQ(cz.text, want) << c.error;
    EXPECT_EQ(cz.limited, c.limited) << c.error;
  }
}

TEST(CalibrationTable, LoadsTheReceiversTableIntoTheWorkingCopy) {
  testing::SimFixture f;
  const std::uint8_t table[10] = {70, 11, 9, 10, 12, 14, 31, 19, 25, 5};
  for (int i = 0; i < 10; ++i) f.receiver.poke(2, 0x1F4 + i, table[i]);
  f.receiver.clear_received();
  EXPECT_TRUE(load_calibration_table(f.p));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(f.p.state.working_copy[i], table[i]) << i;
  // p2, a1f4 (high nibble 0xF, low nibble 4, bits 8 to 11 = 1), then r1 ten times.
  std::vector<std::uint8_t> want{0x52, 0x3F, 0x44, 0x11};
  want.insert(want.end(), 10, 0x71);
  EXPECT_EQ(f.received(), want);
}

TEST(CalibrationTable, MissingReplyStopsTheLoadWithTheNotice) {
  testing::ProgramFixture f;
  f.line.open(1);
  f.p.state.working_copy = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (std::uint8_t b : {100, 101, 102}) f.script.replies.push_back(b);
  f.port->replies = f.script.replies;
  f.p.state.completion = kTrue;
  f.terminal.type("\r");
  EXPECT_FALSE(load_calibration_table(f.p));
  EXPECT_EQ(f.p.state.completion, kFalse);
  const Table want{100, 101, 102, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(f.p.state.working_copy, want);
  // p2.a1f4 and four reads: the load stops at the first silent one.
  EXPECT_EQ(f.port->sent.size(), 4u + 4u);
  bool notice = false;
  for (int r = 1; r <= 25; ++r) notice |= f.row(r) == "Error in receiver communication.";
  EXPECT_TRUE(notice);
}

TEST(LiveLevelLoop, KeysAreDroppedUntilEnterAndEachReadingIsDrawn) {
  testing::ProgramFixture f;
  f.line.open(1);
  for (std::uint8_t b : {50, 60, 70, 80, 90}) f.port->replies.push_back(b);
  // SPACE is taken by the first poll, "x" after the second reading is drawn, ENTER after the
  // third. A reading is drawn while the next one is on its way, so the one in flight when ENTER
  // came is still taken, and drawn before the loop ends.
  f.terminal.type(" ");
  std::vector<int> drawn;
  std::vector<std::size_t> sent_when_drawn;
  EXPECT_TRUE(live_level_loop(f.p, 15, [&](int r) {
    drawn.push_back(r);
    sent_when_drawn.push_back(f.port->sent.size());
    if (drawn.size() == 2) f.terminal.type("x");
    if (drawn.size() == 3) f.terminal.type("\r");
  }));
  EXPECT_EQ(drawn, (std::vector<int>{50, 60, 70, 80}));
  // One "xe" per reading, nothing else; each drawing happens once the next "xe" has gone out,
  // the last one after ENTER.
  EXPECT_EQ(f.port->sent.size(), 4u);
  EXPECT_EQ(sent_when_drawn, (std::vector<std::size_t>{2, 3, 4, 4}));
}

TEST(LiveLevelLoop, EnterBeforeTheFirstReadingSendsNothing) {
  testing::ProgramFixture f;
  f.line.open(1);
  f.terminal.type("\r");
  EXPECT_TRUE(live_level_loop(f.p, 15, [](int) { FAIL(); }));
  EXPECT_TRUE(f.port->sent.empty());
}

TEST(LiveLevelLoop, MissingReplyShowsTheNoticeAtTheRowGiven) {
  for (const std::optional<int> row : {std::optional<int>(15), std::optional<int>()}) {
    testing::ProgramFixture f;
    f.line.open(1);
    f.console.locate(8, 1);
    f.terminal.type_at(2.5, "\r");  // for the notice's ENTER prompt
    f.p.state.completion = kTrue;
    EXPECT_FALSE(live_level_loop(f.p, row, [](int) { FAIL(); }));
    EXPECT_EQ(f.p.state.completion, kFalse);
    // Three rows of blanks from the notice's start, then the bell and the text below them.
    const int first = row ? *row : 8;
    EXPECT_EQ(f.row(first + 4), "Error in receiver communication.");
    EXPECT_EQ(f.terminal.bells(), 1);
  }
}

}  // namespace
}  // namespace qm::measure
