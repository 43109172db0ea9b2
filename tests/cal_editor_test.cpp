// The calibration value editor and the view/edit procedure, on the virtual receiver.
#include "measure/cal_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/menus.h"
#include "expected_screens.h"
#include "link/receiver_map.h"
#include "program_fixture.h"
#include "shell/screens.h"
#include "tests/sim_program.h"

namespace qm::measure {
namespace {

using testing::SimFixture;

// Entry k belongs to item k + 1 of the list: item 6 is kPreset[5], 15.
constexpr Table kPreset{64, 10, 10, 10, 10, 15, 30, 20, 24, 4};

std::vector<int> values(const Table& t) {
  return {t.begin(), t.end()};
}

// The editor as the S-meter calibration opens it: title on rows 1 and 2, the working copy given.
void run_editor(SimFixture& f, const Table& working_copy, std::string_view keys) {
  f.p.state.working_copy = working_copy;
  // Set beforehand, so that a kFalse after the run can only come from the editor.
  f.p.state.completion = kTrue;
  shell::screen_title(f.console, "CALIBRATE S-METER");
  // From here on received() holds the bytes of the editor alone, which lets the tests compare
  // whole sequences or ask for none.
  f.receiver.clear_received();
  f.terminal.type(keys);
  // The run also ends when the typed keys are used up, so a test can stop at a prompt and look at
  // the screen as it stands there.
  f.run(cal_value_editor);
}

// Peeks into the virtual EEPROM instead of reading over the line, so the check does not lean on
// the commands under test.
std::vector<std::uint8_t> table_bytes(const SimFixture& f) {
  std::vector<std::uint8_t> out;
  for (int k = 0; k < link::kCalibrationEntries; ++k) {
    out.push_back(f.receiver.peek(link::kPageEeprom, link::kCalibrationTable + k));
  }
  return out;
}

TEST(CalEditorRules, WriteWordsAndTheRangeOfAByte) {
  const struct {
    std::int16_t value;
    // The word is "w" and the value in upper-case hex without leading zeros. A negative value goes
    // out as its 16 bits, -1 as wFFFF, which no table byte can hold; hence the range check before
    // a save.
    const char* word;
  } words[] = {{64, "w40"}, {10, "wA"}, {30, "w1E"}, {0, "w0"}, {255, "wFF"}, {-1, "wFFFF"}};
  for (const auto& w : words) EXPECT_EQ(table_write_word(w.value), w.word) << w.value;
  for (const int v : {1, 100, 255}) EXPECT_TRUE(replaces_entry(v)) << v;
  // Typing and saving have different lower bounds. A typed 0 does not replace an entry, but a 0
  // already in the table may be saved: item 9 below is 0 and the notice names only 2 and 5.
  for (const int v : {0, -5, 256, 32767, -32768}) EXPECT_FALSE(replaces_entry(v)) << v;
  EXPECT_EQ(out_of_range_notice(kPreset), "");
  EXPECT_EQ(out_of_range_notice({64, -3, 10, 10, 300, 15, 30, 20, 0, 255}),
            "Not saved, items outside 0 to 255 : 2 5");
  // Every item out of range still fits the 60 columns the editor blanks.
  const Table all_out{-1, -1, -1, -1, -1, -1, -1, -1, -1, 256};
  EXPECT_EQ(out_of_range_notice(all_out),
            "Not saved, items outside 0 to 255 : 1 2 3 4 5 6 7 8 9 10");
  // The text before the numbers takes 36 columns and "1 2 3 4 5 6 7 8 9 10" takes 20, so the
  // longest notice is 56. A longer wording could leave its tail on the row.
  EXPECT_LE(out_of_range_notice(all_out).size(), 60u);
}

TEST(CalEditor, ListAndTheShortNamesInThePrompt) {
  const struct {
    int item;
    const char* prompt;
  } cases[] = {{1, "   New value for S1     ?"},
               {6, "   New value for S9+10  ?"},
               {9, "   New value for 20dB   ?"},
               {10, "   New value for 6dB  ?"}};
  for (const auto& c : cases) {
    SimFixture f;
    run_editor(f, kPreset, std::to_string(c.item) + "\r");
    EXPECT_EQ(f.row(1), "CALIBRATE S-METER");
    const std::vector<std::string> rows = expected::cal_editor_rows(values(kPreset));
    // The list starts on row 5, so item n stands on row n + 4.
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(f.row(static_cast<int>(i) + 5), rows[i]);
    EXPECT_EQ(f.row(19), std::string(expected::kItemPrompt) + " " + std::to_string(c.item));
    EXPECT_EQ(f.row(20), "");
    EXPECT_EQ(f.row(21), c.prompt);
    EXPECT_TRUE(f.received().empty()) << "nothing is sent before item 0";
  }
}

TEST(CalEditor, TypedValuesThatATableByteCannotHoldKeepTheEntry) {
  // Item 6 starts at 15, so 15 afterwards means that the answer was dropped. "2.6" is rounded to
  // 3, not cut to 2, and a bare ENTER keeps the entry.
  const struct {
    const char* typed;
    int entry_after;
  } cases[] = {{"70", 70},  {"1", 1},     {"255", 255},  {"0", 15},  {"-5", 15},
               {"256", 15}, {"1000", 15}, {"32767", 15}, {"2.6", 3}, {"", 15}};
  for (const auto& c : cases) {
    SimFixture f;
    run_editor(f, kPreset, std::string("6\r") + c.typed + "\r");
    EXPECT_EQ(f.p.state.working_copy[5], c.entry_after) << c.typed;
    // The list is drawn again with the value, the answer rows blanked.
    char shown[8];
    std::snprintf(shown, sizeof shown, "%3d", c.entry_after);
    EXPECT_EQ(f.row(10), std::string("      6)  Step advance for S9+10    ") + shown) << c.typed;
    EXPECT_EQ(f.row(19), std::string(expected::kItemPrompt));
    EXPECT_EQ(f.row(21), "");
  }
}

TEST(CalEditor, ItemZeroStoresTheExactBytesAndRestartsTheReceiver) {
  SimFixture f;
  const double t0 = f.clock.now_s();
  run_editor(f, kPreset, "0\r");
  EXPECT_EQ(f.p.state.completion, kTrue);
  EXPECT_EQ(f.row(21), "Saving values in receiver memory ...");
  EXPECT_EQ(f.row(23), "Restarting receiver ...");
  // "l2.p2.a1f4", then "w40", "wA", "wA", "wA", "wA", "wF", "w1E", "w14", "w18", "w4", then
  // routine 0.
  const std::vector<std::uint8_t> want{0x82, 0x52, 0x3F, 0x44, 0x11, 0x34, 0x60, 0x30, 0x6A,
                                       0x30, 0x6A, 0x30, 0x6A, 0x30, 0x6A, 0x30, 0x6F, 0x31,
                                       0x6E, 0x31, 0x64, 0x31, 0x68, 0x30, 0x64, 0x20};
  EXPECT_EQ(f.received(), want);
  EXPECT_EQ(table_bytes(f), (std::vector<std::uint8_t>{64, 10, 10, 10, 10, 15, 30, 20, 24, 4}));
  // The restart includes a wait of at least 2 s, spent on the virtual clock and so free in real
  // time.
  EXPECT_GE(f.clock.now_s() - t0, 2.0);
}

TEST(CalEditor, SavingIsRefusedWhileAnEntryDoesNotFitAByte) {
  SimFixture f;
  // As a calibration whose readings did not rise leaves it.
  const Table measured{64, -3, 10, 10, 300, 15, 30, 20, 24, 4};
  // Read before the editor runs, to show that a refused save leaves the old table whole and not
  // half written.
  const std::vector<std::uint8_t> stored = table_bytes(f);
  run_editor(f, measured, "0\r");
  EXPECT_TRUE(f.received().empty());
  EXPECT_EQ(table_bytes(f), stored);
  EXPECT_EQ(f.p.state.completion, kTrue);
  // Drawn again with the entries as they are, and the reason on row 21.
  const std::vector<std::string> rows = expected::cal_editor_rows(values(measured));
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(f.row(static_cast<int>(i) + 5), rows[i]);
  EXPECT_EQ(f.row(19), expected::kItemPrompt);
  EXPECT_EQ(f.row(21), "Not saved, items outside 0 to 255 : 2 5");

  // Mended one by one: the reason goes with the next choice, comes back with the next refusal.
  SimFixture g;
  run_editor(g, measured, "0\r2\r");
  EXPECT_EQ(g.row(21), "   New value for S3     ?");
  SimFixture h;
  // Item 2 becomes 7 between two refusals, so the second notice has only item 5, still 300, to
  // name.
  run_editor(h, measured, "0\r2\r7\r0\r");
  EXPECT_EQ(h.row(21), "Not saved, items outside 0 to 255 : 5");
  EXPECT_TRUE(h.received().empty());
  // The editor is called directly here: run_editor would put the measured table back and lose the
  // 7 typed for item 2. With item 5 at 12 every entry fits and the same item 0 now writes.
  h.terminal.type("5\r12\r0\r");
  h.run(cal_value_editor);
  EXPECT_EQ(h.row(21), "Saving values in receiver memory ...");
  EXPECT_EQ(table_bytes(h), (std::vector<std::uint8_t>{64, 7, 10, 10, 12, 15, 30, 20, 24, 4}));
}

TEST(CalEditor, ItemElevenLeavesWithoutWritingAndOtherNumbersRedraw) {
  SimFixture f;
  const std::vector<std::uint8_t> stored = table_bytes(f);
  // Item 3 is set to 40, then 12 and -1 are given as item numbers and only bring the list again,
  // and 11 leaves.
  run_editor(f, kPreset, "3\r40\r12\r-1\r11\r");
  EXPECT_EQ(f.p.state.completion, kFalse);
  EXPECT_TRUE(f.received().empty());
  EXPECT_EQ(table_bytes(f), stored);
  // The change stays in the working copy, unwritten.
  EXPECT_EQ(f.p.state.working_copy[2], 40);
  // Had 12 or -1 asked for a value, the 11 would have been taken as that answer and not as the way
  // out.
  EXPECT_EQ(f.terminal.pending(), 0u);
}

TEST(ViewEditCalValues, LoadsTheReceiversTableThenEdits) {
  SimFixture f;
  // Ten different values, so an entry read or shown out of order cannot pass.
  const std::uint8_t table[10] = {70, 11, 9, 10, 12, 14, 31, 19, 25, 5};
  for (int i = 0; i < 10; ++i) f.receiver.poke(2, 0x1F4 + i, table[i]);
  f.receiver.clear_received();
  f.terminal.type("4\r");
  f.run(view_edit_cal_values);
  EXPECT_EQ(f.row(1), "VIEW / EDIT CALIBRATION VALUES");
  EXPECT_EQ(f.row(2), "==============================");
  const std::vector<std::string> rows =
      expected::cal_editor_rows({70, 11, 9, 10, 12, 14, 31, 19, 25, 5});
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(f.row(static_cast<int>(i) + 5), rows[i]);
  EXPECT_EQ(f.row(21), "   New value for S7     ?");
  // "l2.p2.a1f4", ten reads, "l0"; nothing more until item 0.
  std::vector<std::uint8_t> want{0x82, 0x52, 0x3F, 0x44, 0x11};
  // One 0x71 for each entry read; with the five bytes before and the closing one the whole load is
  // 16 bytes.
  want.insert(want.end(), 10, 0x71);
  want.push_back(0x80);
  EXPECT_EQ(f.received(), want);
}

TEST(ViewEditCalValues, MissingReplyEndsBeforeTheEditor) {
  SimFixture f;
  f.receiver.set_powered(false);
  f.p.state.completion = kTrue;
  // The one ENTER answers the prompt after the error. None is left pending, and row 17 stays blank
  // because the editor never opened.
  f.terminal.type("\r");
  f.run(view_edit_cal_values);
  EXPECT_EQ(f.p.state.completion, kFalse);
  EXPECT_EQ(f.row(7), expected::kCommError);
  EXPECT_EQ(f.row(9), expected::kEnterPrompt);
  EXPECT_EQ(f.row(17), "") << "no editor";
  EXPECT_EQ(f.terminal.pending(), 0u);
}

TEST(ViewEditCalValues, TheMenuKeepsItsMarksWhateverTheOutcome) {
  // The first keys leave the editor by 11, which clears the completion flag; the second save by 0,
  // which leaves it true. The two marks start out opposite, so a menu that stored the flag in
  // either of them would fail one of the passes.
  for (const char* keys : {"3\r11\r0\r", "3\r0\r0\r"}) {
    SimFixture f;
    f.p.state.marks.s_meter = kTrue;
    f.p.state.marks.if_system = kFalse;
    f.terminal.type(keys);
    f.run(app::adjust_if_smeter_menu);
    EXPECT_EQ(f.terminal.pending(), 0u) << keys;
    EXPECT_EQ(f.row(1), "ADJUST IF AND S-METER");
    EXPECT_EQ(f.p.state.marks.s_meter, kTrue) << keys;
    EXPECT_EQ(f.p.state.marks.if_system, kFalse) << keys;
  }
}

// A slow receiver answers one read of the table's load 0.3 s after its time-out. The technician
// opens the editor again from the sub-menu and saves: the table shown and written is the
// receiver's own, not shifted by the late byte.
TEST(ViewEditCalValues, ALateReplyNeverShiftsTheTableThatIsSaved) {
  testing::ProgramFixture f;
  f.script.replies = {{11}, {12}, {13, 2.3}};
  for (int v = 11; v <= 20; ++v) f.script.replies.emplace_back(static_cast<std::uint8_t>(v));
  f.line.open(1);
  f.p.state.logged_on = kTrue;
  f.terminal.type("3\r\r");           // the load, its notice
  f.terminal.type_at(5.0, "3\r");     // the technician tries again, the late byte long there
  f.terminal.type_at(5.0, "0\r0\r");  // saves, and leaves the menu
  try {
    app::adjust_if_smeter_menu(f.p);
  } catch (const shell::ScriptEnded&) {
  }
  const Table table{11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  EXPECT_EQ(f.p.state.working_copy, table);
  // The save: "l2.p2.a1f4", ten write words, the restart.
  const std::vector<std::uint8_t> sent = f.port->sent_bytes();
  ASSERT_GE(sent.size(), 26u);
  const std::vector<std::uint8_t> save(sent.end() - 26, sent.end());
  std::vector<std::uint8_t> want{0x82, 0x52, 0x3F, 0x44, 0x11};
  for (const std::int16_t v : table) {
    want.push_back(static_cast<std::uint8_t>(0x30 + (v >> 4)));
    want.push_back(static_cast<std::uint8_t>(0x60 + (v & 0xF)));
  }
  want.push_back(0x20);
  EXPECT_EQ(save, want);
}

}  // namespace
}  // namespace qm::measure
