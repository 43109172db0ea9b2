// The alignment procedures as a trainee works them on qm4620-sim's bench panel: each screen's
// trimmer turned with bench commands typed at the panel until the panel's instrument on the
// screen's test point reads inside the window, then the procedure finished with ENTER and its
// mark on the menu.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/journeys.h"

namespace qm::e2e {
namespace {

// One step of a walk: keys for the program, then the row it waits for; on an adjustment step the
// panel's instrument (by its label) and the trimmer to turn until its mark reads "ok" (no trimmer:
// the reading is there already, from the steps before).
struct Step {
  std::string keys;
  int row;
  std::string text;
  std::string instrument = "";
  std::string trimmer = "";
  // The mark before the trimmer is turned: "OUT" as the receiver came in, unless a step before
  // has changed that.
  std::string before = "OUT";
  // What the panel shows of the receiver's state once the step's strings have reached it, where
  // the mark alone cannot tell (the same mark on the step before).
  std::string panel_state = "";
};

struct Walk {
  const char* name;
  std::vector<std::string> sim_options;
  std::vector<Step> steps;  // from LOGON / SETUP / DEBUG after the logon to the main menu
  int main_prompt_row = 16;
};

std::ostream& operator<<(std::ostream& os, const Walk& w) {
  return os << w.name;
}

const std::vector<Walk>& walks() {
  static const std::vector<Walk> all = {
      {"ReferenceOscillator",
       {},
       {{"0\r", 16, kItemPrompt},
        {"2\r", 1, "ADJUST FREQUENCIES"},
        {"1\r", 5, "Local frequency        : 75.00000 MHz at TP7", "TP7 counter", "Q45"},
        {"\r", 5, "   *  1)  Adjust Reference Oscillator."},
        {"0\r", 7, "  *   2)  Frequencies."}}},
      {"Clock",
       {},
       {{"0\r", 16, kItemPrompt},
        {"2\r", 1, "ADJUST FREQUENCIES"},
        {"2\r", 5, "Clock period    : 1.00000 s pulse period at TP1", "TP1 counter", "TC1"},
        {"\r", 6, "   *  2)  Adjust Clock."},
        {"0\r", 7, "  *   2)  Frequencies."}}},
      {"LocalOscillator",
       {},
       {{"0\r", 16, kItemPrompt},
        {"3\r", 1, "ADJUST LOCAL OSCILLATOR"},
        {"1\r", 19, "Range 1 high           : TP5 Voltage 14.0 to 14.3V", "TP5 voltmeter", "L50"},
        {"3\r", 19, "Range 2 high           : TP5 Voltage below 15V", "TP5 voltmeter", "C153"},
        {"5\r", 19, "Range 3 high           : TP5 Voltage below 15V", "TP5 voltmeter", "C154"},
        // Range 4 has no trimmer of its own; the three before bring it into its window.
        {"7\r", 19, "Range 4 high           : TP5 Voltage below 15V", "TP5 voltmeter", "", "",
         "Local osc : 48.95000 MHz, range 4"},
        {"8\r", 19, "Range 4 low            : TP5 Voltage above 3V", "TP5 voltmeter", "", "",
         "Local osc : 45.00000 MHz, range 4"},
        {"0\r", 8, "  **  3)  Local oscillator."}}},
      {"SyncDetector",
       {},
       {{"0\r", 16, kItemPrompt},
        {"4\r", 5, "Phase null             : Zero volts between TP3 and TP4", "TP3-TP4 volts",
         "VR2"},
        {"\r", 5, "VCO centre             : Zero volts between TP3 and TP4", "TP3-TP4 volts",
         "VR3"},
        {"\r", 9, "  **  4)  Sync detector."}}},
      {"HetTune",
       {},
       {{"0\r", 16, kItemPrompt},
        {"5\r", 1, "ADJUST IF AND S-METER"},
        {"1\r", 5, "HET tune              : Max 44.5MHz signal at TP2", "TP2 HET level", "TC2"},
        {"\r", 5, "   *  1)  Align IF System."},
        {"0\r", 10, "  *   5)  IF system and S-Meter."}}},
      {"NotchFilter",
       {"--option-byte=3"},
       {// The program learns of the notch from the options screen.
        {"3\r", 1, "SETUP RECEIVER OPTIONS"},
        {"0\r", 1, "LOGON / SETUP / DEBUG"},
        {"0\r", 17, kItemPrompt},
        {"8\r", 5, "Turn Notch VR2 fully CCW.", "", ""},
        {"\r", 5, "First notch pole      :  Minimum signal output."},
        // The first pole is the program's: "-" down to the least output.
        {"----------", 8, "Notch Frequency = 2490 Hz", "Audio output"},
        // With Notch VR2 still fully counter-clockwise the output is at the first pole's least,
        // which is in the first pole's window; VR2 turned brings in the second.
        {"\r", 10, "Second notch pole     :  Minimum signal output.", "Audio output", "NVR2", "ok"},
        {"", 13, "Notch tracking phase  :  2.5V +/-0.5V on Notch TP2.", "Notch TP2 volts", "NVR1"},
        {"\r", 13, "  **  8)  Notch Filter."}},
       17},
  };
  return all;
}

// The mark of an instrument on the panel ("ok", "OUT", "-"), "" while the panel does not show it.
std::string instrument_mark(const TermSession& panel, const std::string& label) {
  constexpr std::size_t kMarkCol = 31;  // after the label's 15 columns and the reading's 14
  for (int r = 12; r <= 15; ++r) {
    const std::string row = panel.row(r);
    const std::size_t at = row.find(label);
    if (at == std::string::npos || row.size() < at + kMarkCol + 1) continue;
    const std::string mark = row.substr(at + kMarkCol, 3);
    return mark.substr(0, mark.find(' '));
  }
  return "";
}

// Types a bench command at the panel and waits for its answer on the last row.
bool bench_command(TermSession& panel, const std::string& command, const std::string& answer) {
  panel.type(":" + command + "\r");
  return panel.wait_row(25, answer);
}

class AlignmentJourney : public ::testing::TestWithParam<Walk> {};

TEST_P(AlignmentJourney, EachTrimmerTurnedOnThePanelUntilItsReadingIsInTheWindow) {
  const Walk& walk = GetParam();
  std::vector<std::string> sim_argv = {QM_SIM_BINARY, "--panel"};
  sim_argv.insert(sim_argv.end(), walk.sim_options.begin(), walk.sim_options.end());
  TermSession panel(sim_argv);
  const std::string device = panel_device(panel);
  ASSERT_EQ(device.rfind("/dev/", 0), 0u) << panel.dump();

  TermSession t({QM_BINARY, "--com1=" + device, "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));

  for (const Step& step : walk.steps) {
    SCOPED_TRACE(step.text);
    t.type(step.keys);
    ASSERT_TRUE(t.wait_row(step.row, step.text)) << t.dump();
    if (step.text == "Turn Notch VR2 fully CCW.") {
      ASSERT_TRUE(bench_command(panel, "trim NVR2 0", "NVR2 at 0")) << panel.dump();
    }
    if (!step.panel_state.empty()) {
      ASSERT_TRUE(panel.wait_for(step.panel_state)) << panel.dump();
    }
    if (step.instrument.empty()) continue;
    // The receiver is in the step's state once the instrument shows the window: out of it for a
    // trimmer still as the receiver came in, inside for one turned on an earlier step.
    const std::string before = step.trimmer.empty() ? "ok" : step.before;
    ASSERT_TRUE(panel.wait_until([&](const TermSession& s) {
      return instrument_mark(s, step.instrument) == before;
    })) << panel.dump();
    if (step.trimmer.empty()) continue;
    // The trainee's way: a sweep of it in
    // steps narrower than any window, then back to the middle of where the reading was in it
    // (a window with one end leaves room for the other end of the range).
    auto turn = [&](double x) {
      char setting[8];
      std::snprintf(setting, sizeof setting, "%.2f", x);
      return bench_command(panel, "trim " + step.trimmer + " " + setting,
                           step.trimmer + " at " + setting);
    };
    constexpr int kSteps = 20;
    int best_first = -1, best_length = 0, first = -1;
    for (int k = 0; k <= kSteps + 1; ++k) {
      bool in = false;
      if (k <= kSteps) {
        ASSERT_TRUE(turn(k / static_cast<double>(kSteps))) << panel.dump();
        in = instrument_mark(panel, step.instrument) == "ok";
      }
      if (in && first < 0) first = k;
      if (!in && first >= 0) {
        if (k - first > best_length) best_first = first, best_length = k - first;
        first = -1;
      }
    }
    ASSERT_GT(best_length, 0) << "never in the window\n" << panel.dump();
    ASSERT_TRUE(turn((best_first + (best_length - 1) / 2.0) / kSteps)) << panel.dump();
    EXPECT_EQ(instrument_mark(panel, step.instrument), "ok") << panel.dump();
  }
  end_program(t, walk.main_prompt_row);
}

INSTANTIATE_TEST_SUITE_P(Procedures, AlignmentJourney, ::testing::ValuesIn(walks()),
                         [](const ::testing::TestParamInfo<Walk>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qm::e2e
