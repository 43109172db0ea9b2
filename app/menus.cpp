// The roof. The sub-menus: LOGON / SETUP / DEBUG, ADJUST FREQUENCIES, ADJUST IF AND S-METER, RF
// STAGE CHECK.
#include "app/menus.h"

#include "app/menu_table.h"

#include "align/if_system.h"
#include "align/reference_oscillator.h"
#include "link/logon.h"
#include "measure/attenuator_check.h"
#include "measure/cal_editor.h"
#include "measure/rf_filter_check.h"
#include "measure/s_meter_calibration.h"
#include "setup/clock_time.h"
#include "setup/display_test.h"
#include "setup/memory_preset.h"
#include "setup/monitor.h"
#include "setup/receiver_options.h"
#include "shell/program.h"
#include "shell/screens.h"

namespace qm::app {

using shell::Console;
using shell::marked_item;
using shell::receiver_type;
using shell::screen_title;

namespace {

// Runs the sub-menus that the main menu opens. Each one loops: it draws its screen from the marks
// in State, reads an item, runs the procedure, copies s.completion into the item's mark where it
// has one, and draws again, until 0 returns to the caller. Only the LOGON menu checks for a logon
// itself, since the main menu opens it before one; the others rely on the main loop having refused
// them. A Fault in a procedure leaves the loop at once, before the mark is written.
constexpr const char* kReturnToMain = "      0)  Return to Main Menu.";

}  // namespace

// Only asks; the caller does the clearing. The answer has to equal "1" exactly, so an empty one
// stops.
bool confirm_memory_preset(Program& p) {
  Console& c = p.console;
  c.print_line();
  c.print_line("         ******   WARNING   ******");
  c.print_line();
  c.print_line("  All S-Meter calibration data will be lost");
  c.print_line("  and any memory frequencies overwritten.");
  c.print_line();
  return c.input_text("  Enter 1 to continue (or anthing else to stop) ", true) == "1";
}

namespace {

// Confirming the preset also clears the marks and the option byte that the preset makes stale,
// whether or not it then passes.
bool preset_confirmed(Program& p) {
  if (!confirm_memory_preset(p)) return false;
  State& s = p.state;
  s.marks.options = kFalse;
  s.marks.s_meter = kFalse;
  s.option_byte = 0;
  return true;
}

bool has_extended_memory(const State& s) {
  return s.extended_memory != 0;
}

constexpr MenuItem kLogonSetupDebugItems[] = {
    {.number = 1, .run = link::logon_item, .before_logon = true},
    {.number = 2,
     .run = setup::preset_and_test_memory,
     .mark = &Marks::memory_preset,
     .confirmed = preset_confirmed},
    // Only listed, and only taken, for a receiver with the additional memory.
    {.number = 3,
     .run = setup::setup_receiver_options,
     .mark = &Marks::options,
     .shown = has_extended_memory},
    {.number = 4, .run = setup::test_display_and_controls, .mark = &Marks::display_test},
    {.number = 5, .run = setup::set_clock_time, .mark = &Marks::clock_time},
    {.number = 6, .run = setup::interactive_monitor},
};

constexpr MenuItem kAdjustFrequenciesItems[] = {
    {.number = 1, .run = align::reference_oscillator, .mark = &Marks::reference_oscillator},
    {.number = 2, .run = align::clock_frequency, .mark = &Marks::clock_frequency},
    {.number = 3, .run = setup::set_clock_time, .mark = &Marks::clock_time},
};

constexpr MenuItem kAdjustIfSmeterItems[] = {
    {.number = 1, .run = align::if_system_alignment, .mark = &Marks::if_system},
    {.number = 2, .run = measure::s_meter_calibration, .mark = &Marks::s_meter},
    {.number = 3, .run = measure::view_edit_cal_values},
};

constexpr MenuItem kRfStageCheckItems[] = {
    {.number = 1, .run = measure::attenuator_check, .mark = &Marks::attenuator},
    {.number = 2, .run = measure::rf_filter_check, .mark = &Marks::rf_filter},
};

void draw_logon_setup_debug(Program& p) {
  Console& c = p.console;
  const State& s = p.state;
  screen_title(c, "LOGON / SETUP / DEBUG");
  c.print_line();
  receiver_type(c, s);
  c.print_line();
  c.print_line();
  marked_item(c, s.logged_on, "  1)  Logon to receiver.");
  marked_item(c, s.marks.memory_preset, "  2)  Preset and Test Memory.");
  if (s.extended_memory) marked_item(c, s.marks.options, "  3)  Setup option information.");
  marked_item(c, s.marks.display_test, "  4)  Test Display and Controls.");
  marked_item(c, s.marks.clock_time, "  5)  Set Clock Time.");
  c.print_line("      6)  Interactive Monitor / Debugger.");
  c.print_line(kReturnToMain);
  c.print_line();
}

void draw_adjust_frequencies(Program& p) {
  Console& c = p.console;
  const State& s = p.state;
  screen_title(c, "ADJUST FREQUENCIES");
  c.print_line();
  c.print_line();
  marked_item(c, s.marks.reference_oscillator, "  1)  Adjust Reference Oscillator.");
  marked_item(c, s.marks.clock_frequency, "  2)  Adjust Clock.");
  marked_item(c, s.marks.clock_time, "  3)  Set Clock Time.");
  c.print_line(kReturnToMain);
  c.print_line();
}

void draw_adjust_if_smeter(Program& p) {
  Console& c = p.console;
  const State& s = p.state;
  screen_title(c, "ADJUST IF AND S-METER");
  c.print_line();
  c.print_line();
  marked_item(c, s.marks.if_system, "  1)  Align IF System.");
  marked_item(c, s.marks.s_meter, "  2)  Calibrate S-Meter.");
  c.print_line("      3)  View / Edit S-Meter Cal values.");
  c.print_line(kReturnToMain);
  if (!s.marks.mixer) {
    c.locate(16, 1);
    c.print_line("Note:");
    c.print_line("IF mixer adjustment has not been performed, then");
    c.print_line("ensure that mixer bias pot VR1 is set to mid-position");
  }
  c.locate(10, 1);
}

void draw_rf_stage_check(Program& p) {
  Console& c = p.console;
  const State& s = p.state;
  screen_title(c, "RF STAGE CHECK");
  c.print_line();
  c.print_line();
  marked_item(c, s.marks.attenuator, "  1)  Check attenuator and pre-amplifier.");
  marked_item(c, s.marks.rf_filter, "  2)  Check RF filters.");
  c.print_line(kReturnToMain);
  c.print_line();
}

}  // namespace

// The logon item is open to all; every other number waits for a logon.
void logon_setup_debug_menu(Program& p) {
  run_menu(p, {.items = kLogonSetupDebugItems, .logon_guard = true}, draw_logon_setup_debug);
}

// The main menu admits the other three only while logged on: they need no guard of their own.
void adjust_frequencies_menu(Program& p) {
  run_menu(p, {.items = kAdjustFrequenciesItems}, draw_adjust_frequencies);
}

void adjust_if_smeter_menu(Program& p) {
  run_menu(p, {.items = kAdjustIfSmeterItems}, draw_adjust_if_smeter);
}

void rf_stage_check_menu(Program& p) {
  run_menu(p, {.items = kRfStageCheckItems}, draw_rf_stage_check);
}

}  // namespace qm::app
