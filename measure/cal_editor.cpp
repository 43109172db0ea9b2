// Measure room: the calibration value editor and the view/edit procedure.
#include "measure/cal_editor.h"

#include <array>
#include <cstdio>

#include "link/command_string.h"
#include "link/logon.h"
#include "shell/procedure_entry.h"
#include "shell/program.h"
#include "shell/screens.h"

namespace qm::measure {

namespace {

// One label per table entry, in the table's order, so the item number shown is the entry's index
// plus 1.
constexpr std::array<const char*, 10> kLabels{
    "      1)  Cal value for S1 point    ", "      2)  Step advance for S3       ",
    "      3)  Step advance for S5       ", "      4)  Step advance for S7       ",
    "      5)  Step advance for S9       ", "      6)  Step advance for S9+10    ",
    "      7)  Step advance for S9+30    ", "      8)  Step advance for S9+50    ",
    "      9)  Filter cal 20dB ref       ", "     10)  Filter cal 6dB ref        "};

// Five characters per entry; the last name is the short one.
constexpr std::string_view kShortNames = "S1   S3   S5   S7   S9   S9+10S9+30S9+5020dB 6dB";
constexpr std::size_t kShortNameLength = 5;

constexpr shell::ShortWrite kTableSave{"the calibration table's save",
                                       "the receiver's table may be half written; save it again"};

constexpr int kItemSave = 0;
constexpr int kItemLeave = 11;
constexpr int kPromptRow = 19;
constexpr int kAnswerRow = 21;
constexpr int kBlankWidth = 60;

// The table recorded is the working copy as it stands, so after item 11 it includes edits that
// were never sent.
void record_table_after(Program& p, bool saved) {
  p.results.set("table_after", shell::ResultValue::numbers(p.state.working_copy));
  p.results.set("saved", shell::ResultValue::boolean(saved));
}

// Written whole: the receiver's table as the job knows it from now on, and the figures as left.
void table_saved(Program& p) {
  record_table_after(p, true);
  p.results.table_written(p.state.working_copy);
  for (std::size_t k = 0; k < std::size(kCalibrationTableFigures); ++k) {
    const FigureName& f = kCalibrationTableFigures[k];
    p.results.left(f.name, f.unit, p.state.working_copy[k], "screen");
  }
}

void blank_answer_row(shell::Console& c) {
  c.locate(kAnswerRow, 1);
  c.blanks(kBlankWidth);
  c.locate(kAnswerRow, 1);
}

}  // namespace

// Entry 5 starts at character 25 and gives "S9+10"; entry 9 starts at 45, where substr stops at
// the end of the text and gives "6dB". Valid entries are 0 to 9.
std::string_view entry_short_name(int entry) {
  return kShortNames.substr(static_cast<std::size_t>(entry) * kShortNameLength, kShortNameLength);
}

std::string table_write_word(std::int16_t value) {
  char word[8];
  // Going through 16 bits first keeps a negative value to four digits (-1 gives "wFFFF"), so the
  // word fits the buffer.
  std::snprintf(word, sizeof word, "w%X", static_cast<unsigned>(static_cast<std::uint16_t>(value)));
  return word;
}

// Items are numbered as on the screen: bad entries 0 and 9 are listed as " 1 10".
std::string out_of_range_notice(const Table& table) {
  std::string items;
  for (std::size_t k = 0; k < table.size(); ++k) {
    if (table[k] < 0 || table[k] > 255) {
      items += ' ';
      items += std::to_string(k + 1);
    }
  }
  if (items.empty()) return {};
  return "Not saved, items outside 0 to 255 :" + items;
}

void cal_value_editor(Program& p) {
  shell::Console& c = p.console;
  Table& table = p.state.working_copy;
  // A refused save is explained on the answer row of the next pass, until the next choice.
  std::string refused;
  for (;;) {
    c.locate(kPromptRow, 1);
    c.print_line(std::string(kBlankWidth, ' '));
    c.print_line();
    c.print_line(std::string(kBlankWidth, ' '));
    c.locate(5, 1);
    for (std::size_t k = 0; k < table.size(); ++k) {
      c.print(kLabels[k]);
      c.print_field("###", table[k]);
      c.print_line();
    }
    c.print_line();
    c.print_line("     11)  Exit to menu WITHOUT saving values");
    c.print_line("      0)  Update receiver and exit to menu");
    c.print_line();
    if (!refused.empty()) {
      c.locate(kAnswerRow, 1);
      c.print(refused);
      c.locate(kPromptRow, 1);
    }
    const int item = shell::read_item(c);
    c.print_line();
    const bool notice_shown = !refused.empty();
    refused.clear();

    if (item == kItemSave) {
      // A byte cannot hold these: they would reach the receiver as their low 8 bits.
      refused = out_of_range_notice(table);
      if (!refused.empty()) continue;
      // The table goes out whole, old or new, never half of each; it counts as saved only once
      // its last byte and the restart have gone to the line.
      record_table_after(p, false);
      link::write_then_restart(
          p, kTableSave,
          [&] {
            c.print_line("Saving values in receiver memory ...");
            link::send_command(p, "l2.p2.a1f4");
            for (const std::int16_t entry : table) link::send_command(p, table_write_word(entry));
          },
          [&] { table_saved(p); });
      return;
    }
    if (item == kItemLeave) {
      record_table_after(p, false);
      // The flag says the calibration is not done; the record says nothing went wrong either.
      p.state.completion = kFalse;
      p.results.outcome_instead(shell::Outcome::kNothingSaved);
      return;
    }
    if (item >= 1 && item <= static_cast<int>(table.size())) {
      if (notice_shown) blank_answer_row(c);
      const auto k = static_cast<std::size_t>(item - 1);
      c.print("   New value for ");
      c.print(entry_short_name(static_cast<int>(k)));
      const int value = c.input_number("  ", true);
      if (replaces_entry(value)) table[k] = static_cast<std::int16_t>(value);
    }
  }
}

void record_table_before(Program& p) {
  const auto& loaded = p.results.last_loaded_table();
  p.results.set("table_before",
                loaded ? shell::ResultValue::numbers(*loaded) : shell::ResultValue::null());
  for (std::size_t k = 0; k < std::size(kCalibrationTableFigures); ++k) {
    const FigureName& f = kCalibrationTableFigures[k];
    if (loaded) {
      p.results.found(f.name, f.unit, (*loaded)[k], "receiver");
    } else {
      p.results.not_measured(f.name, f.unit);
    }
  }
}

void view_edit_cal_values(Program& p) {
  constexpr const char* kTitle = "VIEW / EDIT CALIBRATION VALUES";
  const shell::ProcedureOpening opening(p, kTitle, shell::Opening::kTitleOnly);
  if (!load_calibration_table(p, "l2.p2.a1f4")) return;
  record_table_before(p);
  link::send_command(p, "l0");
  cal_value_editor(p);
}

}  // namespace qm::measure
