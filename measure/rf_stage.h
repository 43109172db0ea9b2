// Measure room: what the two RF stage checks share: their opening, the reference level's limits,
// the signal prompt and the level change lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "measure/figure_name.h"
#include "shell/results.h"

namespace qm {
struct Program;
}

namespace qm::measure {

// What both checks open with, below their title: the calibration table loaded, the 7.1 MHz signal
// asked for, the note from note_row on while the S-meter is not calibrated (its middle line is the
// check's own), and the receiver tuned to 7.1 MHz in its measuring state. False when the table
// did not load (the notice has been shown).
bool begin_rf_check(Program& p, int note_row, std::string_view note_line);

// The 7.1 MHz reference of a -40 dBm generator is taken when it reads -45 to -35 dBm.
bool reference_level_ok(int dbm);

// The 7.1 MHz reference, which both checks record.
inline constexpr FigureName kReferenceLevelFigure{"reference_level_dbm", "dBm"};

// The reference as the record's figure kReferenceLevelFigure, judged by the check's own window.
void record_reference(Program& p, int dbm);

// Below the cursor: the reference is off by more than 5 dB, the ENTER prompt; the check fails,
// for the reason its first line gives.
void reference_level_rejected(Program& p);

// Row 8: "Press ENTER when signal is present ", then the checking text over it and an empty
// line, so the cursor stands on row 10.
void wait_for_signal(Program& p, std::string_view checking);

// A result: its label, the change against the reference in "+##", then "dB".
std::string level_change(std::string_view label, int change_db);

// The level changes shown so far, kept under `name` in the record with each label as the screen
// shows it, less its trailing blanks and colon; each is also the figure `figure` (in dB).
class LevelChanges {
 public:
  LevelChanges(Program& p, std::string_view name) : p_(p), name_(name) {}
  void add(std::string_view label, int change_db, const FigureName& figure);

 private:
  Program& p_;
  std::string_view name_;
  std::vector<shell::ResultValue::LabelledDb> shown_;
};

}  // namespace qm::measure
