// Measure room: the opening, reference limits, signal prompt and result lines of the RF stage
// checks.
#include "measure/rf_stage.h"

#include "link/command_string.h"
#include "measure/level.h"
#include "shell/program.h"
#include "shell/screens.h"
#include "shell/text_format.h"

namespace qm::measure {

namespace {

constexpr int kExpectedDbm = -40;
constexpr int kToleranceDb = 5;
constexpr int kPromptRow = 8;

}  // namespace

bool begin_rf_check(Program& p, int note_row, std::string_view note_line) {
  shell::Console& c = p.console;
  if (!load_calibration_table(p)) return false;
  c.print_line("Apply signal to antenna input  : 7.1MHz at -40dBm");
  if (!p.state.marks.s_meter) {
    c.locate(note_row, 1);
    c.print_line("Note:");
    c.print_line(note_line);
    c.print_line("if the S-Meter is calibrated.");
  }
  // 7.1 MHz, then the measuring state.
  link::send_command(p, "l2.p0.a17.w0.w0.w0.w28.wcd.wbe.w1");
  link::send_command(p, "a2f.w32.w1.w0.w0.w0.w3.w0.w0.x4.l0");
  return true;
}

bool reference_level_ok(int dbm) {
  return dbm >= kExpectedDbm - kToleranceDb && dbm <= kExpectedDbm + kToleranceDb;
}

void record_reference(Program& p, int dbm) {
  const FigureName& f = kReferenceLevelFigure;
  p.results.found(f.name, f.unit, dbm, "receiver");
  p.results.limit(f.name, {kExpectedDbm - kToleranceDb, kExpectedDbm + kToleranceDb, "check"});
}

void reference_level_rejected(Program& p) {
  constexpr const char* kOutside = "Input outside +/-5dB of expected level.";
  shell::Console& c = p.console;
  p.results.failure_reason(kOutside);
  c.print_line();
  c.print_line(kOutside);
  c.print_line("Check level, frequency, or S-Meter Cal.");
  c.enter_prompt();
  p.state.completion = kFalse;
}

void wait_for_signal(Program& p, std::string_view checking) {
  shell::Console& c = p.console;
  c.locate(kPromptRow, 1);
  c.input_text("Press ENTER when signal is present ", false);
  // The checking text is padded to cover the prompt and a short answer typed behind it.
  c.locate(kPromptRow, 1);
  c.print_line(checking);
  c.print_line();
}

std::string level_change(std::string_view label, int change_db) {
  return std::string(label) + shell::format_field("+##", change_db) + "dB";
}

void LevelChanges::add(std::string_view label, int change_db, const FigureName& figure) {
  const std::size_t end = label.find_last_not_of(" :");
  shown_.push_back({std::string(label.substr(0, end + 1)), change_db});
  p_.results.set(name_, shell::ResultValue::labelled_db(shown_));
  p_.results.found(figure.name, figure.unit, change_db, "receiver");
}

}  // namespace qm::measure
