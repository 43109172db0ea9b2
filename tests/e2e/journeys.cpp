// The program's screens as the journeys expect them, and the common steps of a journey.
#include "tests/e2e/journeys.h"

namespace qm::e2e {

::testing::AssertionResult open_monitor(TermSession& t) {
  t.enter("6");
  if (t.wait_row(4, kMonitorPrompt)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no monitor prompt\n" << t.dump();
}

void expect_rows(const TermSession& t, int first, const std::vector<std::string>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int r = first + static_cast<int>(i);
    EXPECT_EQ(t.row(r), rows[i]) << "row " << r << "\n" << t.dump();
  }
}

bool wait_main_menu(TermSession& t, int prompt_row) {
  return t.wait_row(prompt_row, kItemPrompt) && t.row(1) == kTitle;
}

bool wait_logon_menu(TermSession& t, bool extended_memory) {
  return t.wait_row(extended_memory ? 14 : 13, kItemPrompt) && t.row(1) == "LOGON / SETUP / DEBUG";
}

::testing::AssertionResult log_on(TermSession& t, std::string_view identity, bool extended_memory,
                                  std::string_view port) {
  if (!wait_main_menu(t)) return ::testing::AssertionFailure() << "no main menu\n" << t.dump();
  t.enter("1");
  // Before the logon the menu hides item 3 whatever the receiver.
  if (!wait_logon_menu(t, false)) {
    return ::testing::AssertionFailure() << "no LOGON / SETUP / DEBUG menu\n" << t.dump();
  }
  t.enter("1");
  if (!port.empty()) {
    if (!t.wait_row(16, kPortPrompt)) {
      return ::testing::AssertionFailure() << "no port question\n" << t.dump();
    }
    t.enter(port);
  }
  if (!wait_logon_menu(t, extended_memory) ||
      !t.wait_row(4, "Receiver type : " + std::string(identity))) {
    return ::testing::AssertionFailure() << "not logged on as " << identity << "\n" << t.dump();
  }
  return ::testing::AssertionSuccess();
}

void expect_terminal_restored(const TermSession& t) {
  EXPECT_FALSE(t.altscreen()) << "the program's last screen went with the alternate screen";
  EXPECT_EQ(mode_difference(t.initial_mode(), t.mode()), "");
}

std::string panel_device(TermSession& panel) {
  constexpr std::string_view kConnectTo = "Connect to    : ";
  if (!panel.wait_until([&](const TermSession& s) {
        return s.row(3).rfind(kConnectTo, 0) == 0 && s.row(24).rfind("trimmer key", 0) == 0;
      })) {
    return "";
  }
  return panel.row(3).substr(kConnectTo.size());
}

void end_program(TermSession& t, int prompt_row) {
  ASSERT_TRUE(wait_main_menu(t, prompt_row)) << t.dump();
  const std::vector<std::string> before = [&] {
    std::vector<std::string> rows;
    for (int r = 1; r < prompt_row; ++r) rows.push_back(t.row(r));
    rows.push_back(std::string(kItemPrompt) + " 10");
    return rows;
  }();
  t.enter("10");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.dump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  expect_rows(t, 1, before);
  expect_terminal_restored(t);
}

// A whole line of the running display: "  --->  " and 24 readings of two hexadecimal digits,
// one blank after each (the terminal keeps no trailing blank).
bool is_display_line(const std::string& row) {
  constexpr int kReadings = 24;
  if (row.size() != 8 + kReadings * 3 - 1 || row.compare(0, 8, "  --->  ") != 0) return false;
  for (std::size_t i = 8; i < row.size(); ++i) {
    const bool blank_place = (i - 8) % 3 == 2;
    const char c = row[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (blank_place ? c != ' ' : !hex) return false;
  }
  return true;
}

}  // namespace qm::e2e
