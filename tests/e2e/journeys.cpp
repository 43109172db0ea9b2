// The program's screens as the journeys expect them, and the common steps of a journey.
#include "tests/e2e/journeys.h"

namespace qm::e2e {

std::vector<std::string> main_menu_rows(std::string_view identity, bool logged_on) {
  return {
      kTitle,
      "==============================",
      "",
      "Receiver type : " + std::string(identity),
      "",
      std::string("  ") + (logged_on ? "*" : " ") + "   1)  Logon / Setup / Debug.",
      "      2)  Frequencies.",
      "      3)  Local oscillator.",
      "      4)  Sync detector.",
      "      5)  IF system and S-Meter.",
      "      6)  Check RF stages.",
      "      7)  Mixer.",
      "      9)  Information.",
      "      10) End program.",
      "",
      kItemPrompt,
  };
}

std::vector<std::string> logon_menu_rows(std::string_view identity, bool logged_on,
                                         bool extended_memory) {
  std::vector<std::string> rows = {
      "LOGON / SETUP / DEBUG",
      "=====================",
      "",
      "Receiver type : " + std::string(identity),
      "",
      std::string("   ") + (logged_on ? "*" : " ") + "  1)  Logon to receiver.",
      "      2)  Preset and Test Memory.",
  };
  if (extended_memory) rows.push_back("      3)  Setup option information.");
  for (const char* r : {"      4)  Test Display and Controls.", "      5)  Set Clock Time.",
                        "      6)  Interactive Monitor / Debugger.",
                        "      0)  Return to Main Menu.", "", kItemPrompt}) {
    rows.push_back(r);
  }
  return rows;
}

std::vector<std::string> information_page_1() {
  return {
      "QM - 4620  Test and Alignment.",
      "==============================",
      "",
      "This program is intended as a calibration and alignment aid for the QM-4620",
      "receiver. A calibrated signal generator, frequency meter and digital",
      "voltmeter are required to carry out the alignment process. An oscilloscope",
      "or an RF voltmeter is useful for tuned circuit peaking. Additionally a high",
      "purity two-signal source is needed for the mixer bias adjustment.",
      "",
      "The receiver under alignment should be operated under normal conditions with",
      "a 15V supply and at room temperature. A period of more than 10 minutes",
      "operation is recommended before any adjustments are made.",
      "",
      "Signals for adjustment and calibration are all unmodulated with 50 ohms",
      "source impedance and should be fed into the 50 ohm antenna input, with the",
      "Antenna Select Switch set to the 50 ohm position.",
      "",
      "For complete alignment, the program menus should be worked through in",
      "sequence. If a partial alignment is intended, beware that there are some",
      "inter-dependencies between adjustments. All sections of the program that",
      "over-write calibration data in the receiver's memory allow a get-out before",
      "new data is committed.",
  };
}

std::vector<std::string> information_page_2() {
  return {
      "QM - 4620  Test and Alignment.",
      "==============================",
      "",
      "Adjustment accuracy :",
      "",
      "The calibration routines expect external signals to be accurate to within",
      "+/- 500Hz of the specified frequency and within +/- 1dB of level.",
      "",
      "The frequency accuracy of the receiver is dependent on a frequency",
      "measurement of the local oscillator. The meter used for this measurement",
      "should have an inherant accuracy better than +/- 0.1ppm, and the adjustment",
      "accuracy should be better than +/- 30Hz. These limits will ensure that the",
      "receiver is accurate to +/- 0.5ppm.",
      "",
      "The real time clock frequency is set with a period measurement of the 1Hz",
      "divided clock. Typically the period should be set to within +/- 4us of",
      "1 second which will give a clock accuracy of +/- 10 seconds per month (not",
      "allowing for thermal effects).",
  };
}

std::vector<std::string> monitor_help_rows() {
  return {
      "    a   set address              x   execute routine",
      "    p   set page                 l   set lockout",
      "    d   display bytes            k   set mask (B)",
      "    m   monitor byte             b   operate button (B)",
      "    s   monitor signal level     q   quit.",
      "    w   write byte",
  };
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

void end_program(TermSession& t) {
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  const std::vector<std::string> before = [&] {
    std::vector<std::string> rows;
    for (int r = 1; r <= 15; ++r) rows.push_back(t.row(r));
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

}  // namespace qm::e2e
