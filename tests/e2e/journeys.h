// What the journeys share: the program's screens as the terminal must show them, and the steps
// every journey takes on the way to its own (reaching the main menu, logging on).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/vterm_harness.h"

// The programs are built with the journeys; a build without one of them skips what needs it.
#define SKIP_WITHOUT_PROGRAM() \
  if (std::string_view(QM_BINARY).empty()) GTEST_SKIP() << "qm4620 is not part of this build"
#define SKIP_WITHOUT_SIM()                                                            \
  if (std::string_view(QM_BINARY).empty() || std::string_view(QM_SIM_BINARY).empty()) \
  GTEST_SKIP() << "qm4620 or qm4620-sim is not part of this build"

namespace qm::e2e {

inline constexpr const char* kTitle = "QM - 4620  Test and Alignment.    V3.1";
inline constexpr const char* kNotIdentified = "Not Identified";
// The virtual receiver's identity, with and without the additional memory.
inline constexpr const char* kIdentityB = "QM-4620RV2.4 B";
inline constexpr const char* kIdentityA = "QM-4620RV2.4 A";
// Prompts as they stand before the operator types (the terminal keeps no trailing blank).
inline constexpr const char* kItemPrompt = "   Enter item number ?";
inline constexpr const char* kEnterPrompt = "Press ENTER to continue";
inline constexpr const char* kPortQuestion =
    "     Enter COM port to use for communication with the radio.";
inline constexpr const char* kPortPrompt = "     1 or 2 ?";
inline constexpr const char* kCommError = "Error in receiver communication.";
inline constexpr const char* kMonitorPrompt = "QMBUG>";

// Main menu rows 1 to 16 (prompt included) without the notch line.
std::vector<std::string> main_menu_rows(std::string_view identity, bool logged_on = false);
// LOGON / SETUP / DEBUG rows 1 to the prompt.
std::vector<std::string> logon_menu_rows(std::string_view identity, bool logged_on,
                                         bool extended_memory);
std::vector<std::string> information_page_1();
std::vector<std::string> information_page_2();
// The monitor's "?" text, its six lines.
std::vector<std::string> monitor_help_rows();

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

// Ends the program by End program from the main menu and checks it ended as it should: exit
// status 0, the last screen left standing, the terminal in its normal mode.
void end_program(TermSession& t);

// After the program has ended: the terminal shows the shell's screen and mode again.
void expect_terminal_restored(const TermSession& t);

}  // namespace qm::e2e
