// The S-meter calibration as a technician makes it in a real terminal: the generator set at each
// screen with the virtual receiver's bench commands, the table reviewed and stored in the editor,
// and read back by View / Edit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/journeys.h"

namespace qm::e2e {
namespace {

// The generator at 7.1 MHz, set on the bench; true once the bench has taken it.
bool generator(SimHost& sim, int level_dbm) {
  return sim.command("signal 7100000," + std::to_string(level_dbm), "antenna input set");
}

// Row 8 of a calibration point shows this reading in its level bar.
bool shows_reading(TermSession& t, int point, int reading) {
  char number[8];
  std::snprintf(number, sizeof number, "%3d ", reading);
  const std::string want = s_meter_point_rows(point)[7] + number;
  return t.wait_until(
      [&](const TermSession& s) { return s.row(8).compare(0, want.size(), want) == 0; });
}

TEST(Journey, SMeterCalibrationStoredAndReadBack) {
  // A receiver with its IF peaked, as a technician has it before the meter behind it.
  SimHost sim({"--aligned"});
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  t.enter("5");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  EXPECT_EQ(t.row(1), "ADJUST IF AND S-METER");
  t.enter("2");

  // The eight points: each level as the screen asks, ENTER once the meter shows it.
  const int levels[8] = {-113, -103, -93, -83, -73, -63, -43, -23};
  const int readings[8] = {65, 75, 85, 95, 105, 120, 150, 170};
  for (int point = 0; point < 8; ++point) {
    const std::vector<std::string> rows = s_meter_point_rows(point);
    ASSERT_TRUE(t.wait_row(5, rows[4])) << t.dump();
    ASSERT_TRUE(generator(sim, levels[point]));
    // The reading comes after the whole screen.
    ASSERT_TRUE(shows_reading(t, point, readings[point])) << t.dump();
    expect_rows(t, 1, {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6]});
    expect_rows(t, 9, {rows[8], rows[9], rows[10]});
    t.type("\r");
  }

  // The calibration marker: after "Please wait ...", the external signal matched to it.
  ASSERT_TRUE(t.wait_row(11, "Press ENTER when error is zero")) << t.dump();
  const std::vector<std::string> marker = s_meter_marker_rows();
  expect_rows(t, 1, {marker[0], marker[1], marker[2], marker[3], marker[4], marker[5]});
  expect_rows(t, 9, {marker[8], marker[9], marker[10]});
  ASSERT_TRUE(generator(sim, -80));
  ASSERT_TRUE(t.wait_row(8, marker[7] + "    7-   ---*-----------------")) << t.dump();
  ASSERT_TRUE(generator(sim, -73));
  ASSERT_TRUE(t.wait_row(8, marker[7] + "    0+   ----------*----------")) << t.dump();
  t.type("\r");

  // 10 dB less, then a further 10 dB.
  ASSERT_TRUE(t.wait_row(8, kEnterPrompt)) << t.dump();
  EXPECT_EQ(t.row(5), "Applied signal   :  Reduce level by 10dB");
  ASSERT_TRUE(generator(sim, -83));
  t.type("\r");
  ASSERT_TRUE(t.wait_row(11, kEnterPrompt)) << t.dump();
  EXPECT_EQ(t.row(8), "Applied signal   :  Reduce level by a further 10dB");
  ASSERT_TRUE(generator(sim, -93));
  t.type("\r");

  // The editor with the measured table: the preset's steps, the references as counts.
  const std::vector<int> measured{64, 10, 10, 10, 10, 15, 30, 20, 20, 6};
  ASSERT_TRUE(t.wait_row(19, kItemPrompt)) << t.dump();
  EXPECT_EQ(t.row(1), "CALIBRATE S-METER");
  expect_rows(t, 5, cal_editor_rows(measured));
  t.enter("0");
  ASSERT_TRUE(t.wait_row(23, "Restarting receiver ...")) << t.dump();
  EXPECT_EQ(t.row(21), "Saving values in receiver memory ...");
  ASSERT_TRUE(t.wait_row(6, "   *  2)  Calibrate S-Meter.")) << t.dump();
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();

  // Read back from the receiver.
  t.enter("3");
  ASSERT_TRUE(t.wait_row(19, kItemPrompt) && t.row(1) == "VIEW / EDIT CALIBRATION VALUES")
      << t.dump();
  expect_rows(t, 5, cal_editor_rows(measured));
  t.enter("11");
  ASSERT_TRUE(t.wait_row(1, "ADJUST IF AND S-METER") && t.wait_row(10, kItemPrompt)) << t.dump();
  EXPECT_EQ(t.row(6), "   *  2)  Calibrate S-Meter.");
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  EXPECT_EQ(t.row(10), "  *   5)  IF system and S-Meter.");
  end_program(t);
}

}  // namespace
}  // namespace qm::e2e
