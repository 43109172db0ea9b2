// The program's screens as the journeys expect them, and the common steps of a journey.
#include "tests/e2e/journeys.h"

#include <cstdlib>

#include "measure/level.h"
#include "sim/signal_model.h"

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

void reference_oscillator(TermSession& t) {
  t.enter("2");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  t.enter("1");
  ASSERT_TRUE(t.wait_row(1, "ADJUST REFERENCE FREQUENCY") && t.wait_row(7, kEnterPrompt))
      << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(5, "   *  1)  Adjust Reference Oscillator.") &&
              t.wait_row(10, kItemPrompt))
      << t.dump();
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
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

int meter_reading(double level_dbm) {
  return sim::level_reading(sim::AntennaSignal::one_tone(7.1e6, level_dbm),
                            sim::SignalPath{0x28CDBE, 0x10, 1}, sim::Hardware{});
}

std::optional<int> bar_reading(const TermSession& t, int row, int col) {
  const std::string r = t.row(row);
  if (r.size() < static_cast<std::size_t>(col + 2)) return std::nullopt;
  const std::string field = r.substr(static_cast<std::size_t>(col - 1), 3);
  if (field.find_first_not_of(' ') == std::string::npos) return std::nullopt;
  return std::atoi(field.c_str());
}

std::optional<int> wait_s_meter_point_reading(TermSession& t, int point) {
  const int want = meter_reading(kSMeterPointLevels[point]);
  std::optional<int> shown;
  if (!t.wait_until([&](const TermSession& s) {
        shown = bar_reading(s, 8, 30);
        return shown && std::abs(*shown - want) <= 1;
      })) {
    return std::nullopt;
  }
  return shown;
}

void align_if_at_peak(TermSession& t) {
  // On a real bench (and on qm4620-sim, whose L26 is peaked) the technician has it there.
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
}

void if_alignment_then_s_meter_calibration(TermSession& t) {
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  t.enter("5");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();

  ASSERT_NO_FATAL_FAILURE(align_if_at_peak(t));

  // The eight points: ENTER once the meter shows the point's level.
  t.enter("2");
  for (int point = 0; point < 8; ++point) {
    SCOPED_TRACE(point);
    const std::vector<std::string> rows = s_meter_point_rows(point);
    ASSERT_TRUE(t.wait_row(5, rows[4])) << t.dump();
    ASSERT_TRUE(wait_s_meter_point_reading(t, point)) << t.dump();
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
