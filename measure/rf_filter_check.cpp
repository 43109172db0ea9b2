// Measure room: the RF filter check.
#include "measure/rf_filter_check.h"

#include <array>
#include <cstdio>

#include "link/command_string.h"
#include "link/logon.h"
#include "measure/level.h"
#include "measure/rf_stage.h"
#include "shell/procedure_entry.h"
#include "shell/program.h"

namespace qm::measure {

namespace {

// One measurement against the 7.1 MHz reference: the generator's frequency on row 5, the
// string that retunes the receiver (its tuning word, then routines 1 and 12 to load the
// synthesiser and choose the filter), and where the result stands. The last step has neither:
// the receiver stays at 1.7 MHz and the low-pass section is switched in through the filter byte.
struct FilterStep {
  const char* signal_line;
  const char* tune;
  int row;
  const char* label;
  FigureName figure;  // the record's figure of the change
};
// The 500 kHz and 1.7 MHz lines end in a blank so each covers the 50 characters of the one
// before. The 1.7 MHz string keeps lock-out level 2 for the filter byte written after it.
constexpr std::array<FilterStep, 4> kSteps{{
    {"Apply signal to antenna input  : 29.9MHz at -40dBm", "l2.p0.a1a.wab.wd5.wd1.x1.xc.l0", 13,
     "High frequency level change   :  ", kRfFilterCheckFigures[1]},
    {"Apply signal to antenna input  : 500kHz at -40dBm ", "l2.p0.a1a.w2.wdf.w9e.x1.xc.l0", 14,
     "Low frequency level change    :  ", kRfFilterCheckFigures[2]},
    {"Apply signal to antenna input  : 1.7MHz at -40dBm ", "l2.p0.a1a.w9.wc5.w16.x1.xc", 15,
     "High-pass filter level change :  ", kRfFilterCheckFigures[3]},
    {nullptr, nullptr, 16, "Low-pass filter level change  :  ", kRfFilterCheckFigures[4]},
}};

constexpr int kLowPassBit = 0x40;
constexpr double kFilterSettleSeconds = 0.8;
constexpr const char* kChecking = "Checking level ...                      ";

// The step's reading, or kNoReply.
int step_reading(Program& p, const FilterStep& step) {
  if (step.tune) {
    link::send_command(p, step.tune);
    wait_for_signal(p, kChecking);
    return take_level_reading(p);
  }
  // The filter byte, read without moving the address on, is written back in the same place.
  link::send_command(p, "a28.r0");
  if (p.state.last_reply == kNoReply) return kNoReply;
  const int filter_byte = p.state.last_reply;
  link::send_command(p, filter_write_back(filter_byte));
  p.results.set("filter_byte_written", shell::ResultValue::number(filter_byte | kLowPassBit));
  p.console.pause(kFilterSettleSeconds);
  return take_level_reading(p);
}

}  // namespace

std::string filter_write_back(int filter_byte) {
  char text[16];
  std::snprintf(text, sizeof text, "w%X.x9", static_cast<unsigned>(filter_byte | kLowPassBit));
  return text;
}

void rf_filter_check(Program& p) {
  shell::Console& c = p.console;
  constexpr const char* kTitle = "CHECK RF FILTERS";
  const shell::ProcedureOpening opening(p, kTitle);
  if (!begin_rf_check(p, 20, "Displayed level values will only be accurate")) {
    return;
  }
  wait_for_signal(p, kChecking);
  const int reference = take_level_reading(p);
  if (reference == kNoReply) {
    link::comm_error_notice(p);
    return;
  }
  const int reference_dbm = level_to_dbm(reference, p.state.working_copy);
  record_reference(p, reference_dbm);
  if (!reference_level_ok(reference_dbm)) {
    reference_level_rejected(p);
    return;
  }
  p.results.set("reference_dbm", shell::ResultValue::number(reference_dbm));
  LevelChanges filters(p, "filters");

  for (const FilterStep& step : kSteps) {
    if (step.signal_line) {
      c.locate(5, 1);
      c.print_line(step.signal_line);
    }
    const int reading = step_reading(p, step);
    // A failed step leaves the receiver as that step set it: no closing string.
    if (reading == kNoReply) {
      link::comm_error_notice(p);
      return;
    }
    const int change_db = level_to_dbm(reading, p.state.working_copy) - reference_dbm;
    c.locate(step.row, 1);
    c.print_line(level_change(step.label, change_db));
    filters.add(step.label, change_db, step.figure);
  }

  // The measuring state ends; the receiver stays tuned to the last step.
  link::send_command(p, "a2f.wb2.w1.a4a.wff.x4.l0");
  c.enter_prompt();
}

}  // namespace qm::measure
