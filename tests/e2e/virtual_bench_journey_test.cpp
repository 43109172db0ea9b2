// Journeys on the virtual bench of qm4620 --sim, where the generator and the trimmers follow the
// screens and the technician only presses ENTER where a screen asks.
#include <gtest/gtest.h>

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

TEST(BenchJourney, TheAttenuatorCheckShowsTheFrontEndsGainAndSteps) {
  TermSession t({QM_BINARY, "--sim", "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  ASSERT_TRUE(open_rf_stage_check(t));
  t.enter("1");
  ASSERT_TRUE(t.wait_row(8, kSignalPrompt)) << t.dump();
  EXPECT_EQ(t.row(5), "Apply signal to antenna input  : 7.1MHz at -40dBm");
  // ENTER at once: the technician has the generator set before the program reads his key.
  t.enter("");
  // A second for the generator, then a second to settle at each of the six settings.
  ASSERT_TRUE(t.wait_row(16, kEnterPrompt, 30.0)) << t.dump();
  EXPECT_EQ(t.row(8), "Checking levels ...");
  expect_rows(t, 10,
              {"Preamplifier Gain     :   +12dB", "1st step attenuator   :   -20dB",
               "2nd step attenuator   :   -40dB", "3rd step attenuator   :   -60dB",
               "4th step attenuator   :   -79dB", ""});
  expect_rows(
      t, 18,
      {"Note:", "Displayed gain values will only be accurate", "if the S-Meter is calibrated."});
  t.enter("");
  ASSERT_TRUE(t.wait_row(9, kItemPrompt)) << t.dump();
  expect_rows(t, 1, rf_stage_menu_rows(true, false));
  t.enter("0");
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
