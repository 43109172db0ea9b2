// What the journeys share: the program's screens as the terminal must show them, and the steps
// every journey takes on the way to its own (reaching the main menu, logging on).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/vterm_harness.h"
#include "tests/expected_screens.h"

namespace qm::e2e {

using namespace qm::expected;

// Each row from `first` on reads as given.
void expect_rows(const TermSession& t, int first, const std::vector<std::string>& rows);

// The main menu waiting for an entry, prompt on row 16 (17 with the notch line).
bool wait_main_menu(TermSession& t, int prompt_row = 16);

// The LOGON / SETUP / DEBUG menu waiting for an entry.
bool wait_logon_menu(TermSession& t, bool extended_memory);

// From the main menu: item 1, item 1 (answering the port question with `port` when it is asked)
// and back at LOGON / SETUP / DEBUG with the receiver's identity.
::testing::AssertionResult log_on(TermSession& t, std::string_view identity, bool extended_memory,
                                  std::string_view port = "");

// From LOGON / SETUP / DEBUG: item 6, and the monitor's first prompt on row 4.
::testing::AssertionResult open_monitor(TermSession& t);

// The bench panel of qm4620-sim (--panel) with its whole first frame drawn: the device it names
// to connect to, "" when none came.
std::string panel_device(TermSession& panel);

// From the main menu: ADJUST FREQUENCIES, the reference oscillator, ENTER, back to the main menu.
void reference_oscillator(TermSession& t);

// Ends the program by End program from the main menu (its prompt on prompt_row) and checks it ended
// as it should: exit status 0, the last screen left standing, the terminal in its normal mode.
void end_program(TermSession& t, int prompt_row = 16);

// After the program has ended: the terminal shows the shell's screen and mode again.
void expect_terminal_restored(const TermSession& t);

// The reading the virtual receiver's meter gives for a tone at 7.1 MHz in the measuring state,
// with its IF peaked.
int meter_reading(double level_dbm);

// The number in the level bar's field "### " from column col of a row.
std::optional<int> bar_reading(const TermSession& t, int row, int col);

// The S-meter calibration's eight points, in dBm.
inline constexpr int kSMeterPointLevels[8] = {-113, -103, -93, -83, -73, -63, -43, -23};

// Until the S-meter calibration's point (0 to 7) reads its level on the bar, within a count:
// the reading shown then, or nothing when it never came.
std::optional<int> wait_s_meter_point_reading(TermSession& t, int point);

// From the IF menu's item prompt: the IF alignment, ENTER once the bar shows the peak (the
// virtual bench turns L26 there), back at the IF menu with item 1 marked done.
void align_if_at_peak(TermSession& t);

// From LOGON / SETUP / DEBUG: the IF alignment and then the S-meter calibration, pressing only
// ENTER where the screens ask and when the readings have
// settled, with a bench (virtual or on a generator under SCPI) that follows the screens. Ends at
// the main menu with both items done and the stored table checked: it converts what -40 dBm
// reads back to -40 dBm within 1 dB.
void if_alignment_then_s_meter_calibration(TermSession& t);

// A whole line of the monitor's running display: "  --->  " and 24 readings of two hexadecimal
// digits, one blank after each.
bool is_display_line(const std::string& row);

}  // namespace qm::e2e
