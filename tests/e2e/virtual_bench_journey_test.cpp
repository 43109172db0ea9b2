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

// The reading the virtual receiver's meter gives for a tone at 7.1 MHz in the measuring state,
// with its IF peaked.
int meter_reading(double level_dbm) {
  return sim::level_reading(sim::AntennaSignal::one_tone(7.1e6, level_dbm),
                            sim::SignalPath{0x28CDBE, 0x10, 1}, sim::Hardware{});
}

// The number in the level bar's field "### " from column col of a row.
std::optional<int> bar_reading(const TermSession& t, int row, int col) {
  const std::string r = t.row(row);
  if (r.size() < static_cast<std::size_t>(col + 2)) return std::nullopt;
  const std::string field = r.substr(static_cast<std::size_t>(col - 1), 3);
  if (field.find_first_not_of(' ') == std::string::npos) return std::nullopt;
  return std::atoi(field.c_str());
}

// The IF alignment and then the S-meter calibration, as the information pages advise, pressing
// only ENTER where the screens ask and when the readings have settled.
TEST(BenchJourney, AnSMeterCalibrationAfterTheIfAlignmentStoresATableThatReadsTrue) {
  TermSession t({QM_BINARY, "--sim", "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  t.enter("5");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();

  // The bench turns L26 until the bar shows the peak.
  t.enter("1");
  ASSERT_TRUE(t.wait_row(17, kEnterPrompt)) << t.dump();
  expect_rows(t, 1, if_alignment_rows());
  const int peak = meter_reading(-90.0);
  ASSERT_TRUE(
      t.wait_until([&](const TermSession& s) { return bar_reading(s, 12, 33) == peak; }, 20.0))
      << "peak " << peak << "\n"
      << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(5, "   *  1)  Align IF System.")) << t.dump();
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();

  // The eight points: ENTER once the meter shows the point's level.
  t.enter("2");
  const int levels[8] = {-113, -103, -93, -83, -73, -63, -43, -23};
  for (int point = 0; point < 8; ++point) {
    SCOPED_TRACE(point);
    const std::vector<std::string> rows = s_meter_point_rows(point);
    ASSERT_TRUE(t.wait_row(5, rows[4])) << t.dump();
    const int want = meter_reading(levels[point]);
    ASSERT_TRUE(t.wait_until([&](const TermSession& s) {
      const std::optional<int> shown = bar_reading(s, 8, 30);
      return shown && std::abs(*shown - want) <= 1;
    })) << "reading "
        << want << "\n"
        << t.dump();
    expect_rows(t, 9, {rows[8], rows[9], rows[10]});
    t.enter("");
  }

  // The marker: the bench turns the generator's level until the error reads zero.
  ASSERT_TRUE(t.wait_row(11, "Press ENTER when error is zero")) << t.dump();
  const std::vector<std::string> marker = s_meter_marker_rows();
  expect_rows(t, 1, {marker[0], marker[1], marker[2], marker[3], marker[4], marker[5]});
  ASSERT_TRUE(t.wait_row(8, marker[7] + "    0+   ----------*----------", 20.0)) << t.dump();
  t.enter("");
  // 10 dB less, then a further 10 dB: ENTER at once, the bench is done before the key is read.
  ASSERT_TRUE(t.wait_row(8, kEnterPrompt)) << t.dump();
  EXPECT_EQ(t.row(5), "Applied signal   :  Reduce level by 10dB");
  t.enter("");
  ASSERT_TRUE(t.wait_row(11, kEnterPrompt)) << t.dump();
  EXPECT_EQ(t.row(8), "Applied signal   :  Reduce level by a further 10dB");
  t.enter("");

  // The editor with the measured table: close to the preset, the references from the marker.
  ASSERT_TRUE(t.wait_row(19, kItemPrompt)) << t.dump();
  measure::Table table{};
  for (int k = 0; k < 10; ++k)
    table[k] = static_cast<std::int16_t>(std::atoi(t.row(5 + k).substr(36).c_str()));
  const measure::Table preset{64, 10, 10, 10, 10, 15, 30, 20, 24, 4};
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(table[k], preset[k], 1) << k << "\n" << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(23, "Restarting receiver ...")) << t.dump();
  ASSERT_TRUE(t.wait_row(6, "   *  2)  Calibrate S-Meter.")) << t.dump();
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();

  // Read back from the receiver: the table stored converts what -40 dBm reads to -40 dBm.
  t.enter("3");
  ASSERT_TRUE(t.wait_row(19, kItemPrompt) && t.row(1) == "VIEW / EDIT CALIBRATION VALUES")
      << t.dump();
  std::vector<int> values(table.begin(), table.end());
  expect_rows(t, 5, cal_editor_rows(values));
  EXPECT_NEAR(measure::level_to_dbm(meter_reading(-40.0), table), -40, 1);
  t.enter("11");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  // Both of its items done.
  EXPECT_EQ(t.row(10), "  **  5)  IF system and S-Meter.");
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
