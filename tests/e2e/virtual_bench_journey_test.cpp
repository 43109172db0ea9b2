// Journeys on the virtual bench of qm4620 --sim, where the generator and the trimmers follow the
// screens and the technician only presses ENTER where a screen asks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "measure/level.h"
#include "sim/signal_model.h"
#include "tests/e2e/journeys.h"

namespace qm::e2e {
namespace {

constexpr const char* kSignalPrompt = "Press ENTER when signal is present";

// From the main menu to RF STAGE CHECK.
::testing::AssertionResult open_rf_stage_check(TermSession& t) {
  t.enter("6");
  if (!t.wait_row(9, kItemPrompt)) return ::testing::AssertionFailure() << t.dump();
  return ::testing::AssertionSuccess();
}

// The check on the bench: ENTER at once, since the technician has the generator set before the
// program reads his key; the results, then the final prompt and the sub-menu with the mark.
void attenuator_check(TermSession& t, const std::vector<std::string>& results) {
  t.enter("1");
  ASSERT_TRUE(t.wait_row(8, kSignalPrompt)) << t.dump();
  EXPECT_EQ(t.row(5), "Apply signal to antenna input  : 7.1MHz at -40dBm");
  t.enter("");
  // A second for the generator, then a second to settle at each setting.
  const int prompt_row = 10 + static_cast<int>(results.size()) + 1;
  ASSERT_TRUE(t.wait_row(prompt_row, kEnterPrompt, 30.0)) << t.dump();
  EXPECT_EQ(t.row(8), "Checking levels ...");
  expect_rows(t, 10, results);
  expect_rows(
      t, 18,
      {"Note:", "Displayed gain values will only be accurate", "if the S-Meter is calibrated."});
  t.enter("");
  ASSERT_TRUE(t.wait_row(9, kItemPrompt)) << t.dump();
  expect_rows(t, 1, rf_stage_menu_rows(true, false));
}

TEST(BenchJourney, TheAttenuatorCheckShowsTheGainAndTheStepsOfTheOptionByte) {
  TermSession t({QM_BINARY, "--sim", "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  ASSERT_TRUE(open_rf_stage_check(t));
  attenuator_check(t, {"Preamplifier Gain     :   +12dB", "1st step attenuator   :   -20dB",
                       "2nd step attenuator   :   -40dB", "3rd step attenuator   :   -60dB",
                       "4th step attenuator   :   -79dB"});

  // With the 10 dB attenuator recorded in the option byte the check measures two steps.
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  t.enter("1");
  ASSERT_TRUE(wait_logon_menu(t, true)) << t.dump();
  t.enter("3");
  ASSERT_TRUE(t.wait_row(9, kItemPrompt)) << t.dump();
  t.enter("2");
  ASSERT_TRUE(t.wait_row(6, "      2)  RF attenuator step 10dB (KIVO)  : YES")) << t.dump();
  t.enter("0");
  ASSERT_TRUE(wait_logon_menu(t, true)) << t.dump();
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  ASSERT_TRUE(open_rf_stage_check(t));
  attenuator_check(t, {"Preamplifier Gain     :   +12dB", "1st step attenuator   :   -20dB",
                       "2nd step attenuator   :   -40dB"});
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  EXPECT_EQ(t.row(4), "Receiver type : QM-4620RV2.4 B (KIVO)");
  EXPECT_EQ(t.row(11), "  *   6)  Check RF stages.");
  end_program(t);
}

// The IF alignment and then the S-meter calibration, as the information pages advise, pressing
// only ENTER where the screens ask and when the readings have settled.
TEST(BenchJourney, AnSMeterCalibrationAfterTheIfAlignmentStoresATableThatReadsTrue) {
  TermSession t({QM_BINARY, "--sim", "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  ASSERT_NO_FATAL_FAILURE(if_alignment_then_s_meter_calibration(t));
  end_program(t);
}

// Without the bench the fixed tone stays on 7.1 MHz: the RF filter check's other frequencies
// find nothing there, and the 29.9 MHz line shows the fall to the receiver's own noise.
TEST(BenchJourney, SimManualKeepsTheFixedTone) {
  TermSession t({QM_BINARY, "--sim-manual", "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  ASSERT_TRUE(open_rf_stage_check(t));
  t.enter("2");
  ASSERT_TRUE(t.wait_row(8, kSignalPrompt)) << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_until([](const TermSession& s) {
    return s.row(5) == "Apply signal to antenna input  : 29.9MHz at -40dBm" &&
           s.row(8) == kSignalPrompt;
  })) << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(5, "Apply signal to antenna input  : 500kHz at -40dBm")) << t.dump();
  const std::string high = t.row(13);
  ASSERT_EQ(high.substr(0, 33), "High frequency level change   :  ") << t.dump();
  EXPECT_LT(std::stoi(high.substr(33)), -40) << high;
}

}  // namespace
}  // namespace qm::e2e
