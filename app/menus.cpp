// The roof. The sub-menus: LOGON / SETUP / DEBUG, ADJUST FREQUENCIES, ADJUST IF AND S-METER, RF
// STAGE CHECK.
#include "app/menus.h"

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
using shell::please_logon;
using shell::read_item;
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

void logon_setup_debug_menu(Program& p) {
  Console& c = p.console;
  State& s = p.state;
  while (true) {
    screen_title(c, "LOGON / SETUP / DEBUG");
    c.print_line();
    receiver_type(c, s);
    c.print_line();
    c.print_line();
    marked_item(c, s.logged_on, "  1)  Logon to receiver.");
    marked_item(c, s.marks.memory_preset, "  2)  Preset and Test Memory.");
    // Without the additional memory the line is left out and the other items keep their numbers,
    // so the list goes from 2 to 4.
    if (s.extended_memory) marked_item(c, s.marks.options, "  3)  Setup option information.");
    marked_item(c, s.marks.display_test, "  4)  Test Display and Controls.");
    marked_item(c, s.marks.clock_time, "  5)  Set Clock Time.");
    c.print_line("      6)  Interactive Monitor / Debugger.");
    c.print_line(kReturnToMain);
    c.print_line();
    const int item = read_item(c);
    if (item == 0) return;
    if (item == 1) {
      // Drawing again shows what the logon changed; logged_on serves as this item's mark, so
      // completion is not copied.
      link::logon_item(p);
      continue;
    }
    if (!s.logged_on) {
      please_logon(c);
      continue;
    }
    switch (item) {
      case 2:
        if (confirm_memory_preset(p)) {
          // Cleared before the preset starts, because it overwrites what these marks stand for: if
          // a Fault breaks it off, they are already cleared. With option_byte 0 the main menu also
          // drops its notch line.
          s.marks.options = kFalse;
          s.marks.s_meter = kFalse;
          s.option_byte = 0;
          setup::preset_and_test_memory(p);
          s.marks.memory_preset = s.completion;
        }
        break;
      case 3:
        // Only listed, and only taken, for a receiver with the additional memory.
        if (s.extended_memory) {
          setup::setup_receiver_options(p);
          s.marks.options = s.completion;
        }
        break;
      case 4:
        setup::test_display_and_controls(p);
        s.marks.display_test = s.completion;
        break;
      case 5:
        setup::set_clock_time(p);
        s.marks.clock_time = s.completion;
        break;
      case 6:
        // The monitor has no mark, so completion is not copied.
        setup::interactive_monitor(p);
        break;
      default:
        break;
    }
  }
}

void adjust_frequencies_menu(Program& p) {
  Console& c = p.console;
  State& s = p.state;
  while (true) {
    screen_title(c, "ADJUST FREQUENCIES");
    c.print_line();
    c.print_line();
    marked_item(c, s.marks.reference_oscillator, "  1)  Adjust Reference Oscillator.");
    marked_item(c, s.marks.clock_frequency, "  2)  Adjust Clock.");
    marked_item(c, s.marks.clock_time, "  3)  Set Clock Time.");
    c.print_line(kReturnToMain);
    c.print_line();
    const int item = read_item(c);
    if (item == 0) return;
    switch (item) {
      case 1:
        align::reference_oscillator(p);
        s.marks.reference_oscillator = s.completion;
        break;
      case 2:
        align::clock_frequency(p);
        s.marks.clock_frequency = s.completion;
        break;
      case 3:
        // The same procedure and mark as item 5 of the LOGON menu, so setting the time in either
        // place marks both; in the main menu it counts towards item 1, not item 2.
        setup::set_clock_time(p);
        s.marks.clock_time = s.completion;
        break;
      default:
        // Any other number names no item.
        break;
    }
  }
}

void adjust_if_smeter_menu(Program& p) {
  Console& c = p.console;
  State& s = p.state;
  while (true) {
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
    // Moves the cursor back up after the note, so the prompt stands in the same place with or
    // without it.
    c.locate(10, 1);
    const int item = read_item(c);
    if (item == 0) return;
    switch (item) {
      case 1:
        align::if_system_alignment(p);
        s.marks.if_system = s.completion;
        break;
      case 2:
        measure::s_meter_calibration(p);
        s.marks.s_meter = s.completion;
        break;
      case 3:
        // Viewing and editing have no mark of their own, and this menu leaves the calibration mark
        // as it is.
        measure::view_edit_cal_values(p);
        break;
      default:
        break;
    }
  }
}

// The main menu shows its first mark for item 6 when either check is complete and its second when
// both are.
void rf_stage_check_menu(Program& p) {
  Console& c = p.console;
  State& s = p.state;
  while (true) {
    screen_title(c, "RF STAGE CHECK");
    c.print_line();
    c.print_line();
    marked_item(c, s.marks.attenuator, "  1)  Check attenuator and pre-amplifier.");
    marked_item(c, s.marks.rf_filter, "  2)  Check RF filters.");
    c.print_line(kReturnToMain);
    c.print_line();
    const int item = read_item(c);
    if (item == 0) return;
    switch (item) {
      case 1:
        measure::attenuator_check(p);
        s.marks.attenuator = s.completion;
        break;
      case 2:
        measure::rf_filter_check(p);
        s.marks.rf_filter = s.completion;
        break;
      default:
        break;
    }
  }
}

}  // namespace qm::app
