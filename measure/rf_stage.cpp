// Measure room: the reference limits, signal prompt and result lines of the RF stage checks.
#include "measure/rf_stage.h"

#include "shell/program.h"
#include "shell/text_format.h"

namespace qm::measure {

namespace {

constexpr int kExpectedDbm = -40;
constexpr int kToleranceDb = 5;
constexpr int kPromptRow = 8;

}  // namespace

bool reference_level_ok(int dbm) {
  return dbm >= kExpectedDbm - kToleranceDb && dbm <= kExpectedDbm + kToleranceDb;
}

void reference_level_rejected(Program& p) {
  shell::Console& c = p.console;
  c.print_line();
  c.print_line("Input outside +/-5dB of expected level.");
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

}  // namespace qm::measure
