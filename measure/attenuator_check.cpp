// Measure room: the attenuator and pre-amplifier check.
#include "measure/attenuator_check.h"

#include <array>
#include <string>

#include "link/command_string.h"
#include "link/logon.h"
#include "measure/level.h"
#include "measure/rf_stage.h"
#include "shell/procedure_entry.h"
#include "shell/program.h"

namespace qm::measure {

namespace {

// The front end's settings in the order they are measured: the byte written to its selection
// (page 0, 0x30) and the result's label. Setting 0, straight through, is the reference.
struct FrontEndSetting {
  char digit;
  const char* label;
};
constexpr std::array<FrontEndSetting, 6> kSettings{{
    {'1', nullptr},
    {'0', "Preamplifier Gain     :   "},
    {'2', "1st step attenuator   :   "},
    {'3', "2nd step attenuator   :   "},
    {'4', "3rd step attenuator   :   "},
    {'5', "4th step attenuator   :   "},
}};

constexpr std::int16_t kOption10dbAttenuator = 0x04;
constexpr double kSettleSeconds = 1.0;

// The receiver with the 10 dB attenuator has two steps, any other four.
int last_setting(std::int16_t option_byte) {
  return (option_byte & kOption10dbAttenuator) != 0 ? 3 : 5;
}

// The figure of setting i (0 the reference, 1 the pre-amplifier, then the attenuator's steps): its
// place in kAttenuatorCheckFigures, by the step's nominal attenuation.
constexpr std::array<std::size_t, 6> kFigureOf20dbSteps{0, 1, 3, 4, 5, 6};
constexpr std::array<std::size_t, 4> kFigureOf10dbSteps{0, 1, 2, 3};
const FigureName& setting_figure(int setting, bool ten_db_steps) {
  const auto i = static_cast<std::size_t>(setting);
  return kAttenuatorCheckFigures[ten_db_steps ? kFigureOf10dbSteps.at(i)
                                              : kFigureOf20dbSteps.at(i)];
}

// Each setting in turn, a second to settle, one reading. Ends early at a missing reply (with the
// notice) or at a reference outside its limits.
void measure_settings(Program& p) {
  shell::Console& c = p.console;
  const int last = last_setting(p.state.option_byte);
  const bool ten_db_steps = (p.state.option_byte & kOption10dbAttenuator) != 0;
  int reference_dbm = 0;
  LevelChanges steps(p, "steps");
  for (int i = 0; i <= last; ++i) {
    const FrontEndSetting& setting = kSettings[static_cast<std::size_t>(i)];
    link::send_command(p, std::string("a30.w") + setting.digit + ".x4");
    c.pause(kSettleSeconds);
    const int reading = take_level_reading(p);
    if (reading == kNoReply) {
      link::comm_error_notice(p);
      return;
    }
    const int dbm = level_to_dbm(reading, p.state.working_copy);
    if (i == 0) {
      record_reference(p, dbm);
      if (!reference_level_ok(dbm)) {
        reference_level_rejected(p);
        return;
      }
      reference_dbm = dbm;
      p.results.set("reference_dbm", shell::ResultValue::number(dbm));
      continue;
    }
    c.print_line(level_change(setting.label, dbm - reference_dbm));
    steps.add(setting.label, dbm - reference_dbm, setting_figure(i, ten_db_steps));
  }
}

}  // namespace

void attenuator_check(Program& p) {
  shell::Console& c = p.console;
  constexpr const char* kTitle = "CHECK ATTENUATOR AND PRE-AMPLIFIER";
  const shell::ProcedureOpening opening(p, kTitle);
  const bool opened = begin_rf_check(p, 18, "Displayed gain values will only be accurate");
  if (!opened) return;
  wait_for_signal(p, "Checking levels ...                      ");
  measure_settings(p);
  // However the measurement ended, the front end goes back straight through and the measuring
  // state ends.
  link::send_command(p, "a2f.wb3.w1.x4");
  c.enter_prompt();
}

}  // namespace qm::measure
