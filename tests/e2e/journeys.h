// What the journeys share: the program's screens as the terminal must show them, and the steps
// every journey takes on the way to its own (reaching the main menu, logging on).
#pragma once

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

// Ends the program by End program from the main menu (its prompt on prompt_row) and checks it ended
// as it should: exit status 0, the last screen left standing, the terminal in its normal mode.
void end_program(TermSession& t, int prompt_row = 16);

// After the program has ended: the terminal shows the shell's screen and mode again.
void expect_terminal_restored(const TermSession& t);

// A whole line of the monitor's running display: "  --->  " and 24 readings of two hexadecimal
// digits, one blank after each.
bool is_display_line(const std::string& row);

}  // namespace qm::e2e
