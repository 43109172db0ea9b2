// Measure room: the S-meter calibration.
#include "measure/s_meter_calibration.h"

#include <cmath>
#include <string>
#include <vector>

#include "link/command_string.h"
#include "link/logon.h"
#include "measure/cal_editor.h"
#include "shell/procedure_entry.h"
#include "shell/program.h"
#include "shell/screens.h"

namespace qm::measure {

namespace {

// Cut into fields of 3 and 4 characters, one per point.
constexpr std::string_view kLevelFields = "-11-10 -9 -8 -7 -6 -4 -2";
constexpr std::string_view kPointFields = "1   3   5   7   9   9+109+309+50";
constexpr int kPoints = 8;

// 0.7 as a single-precision number, the factor of the 6 dB reference.
constexpr double kSixDbFactor = static_cast<double>(0.7f);

constexpr const char* kTitle = "CALIBRATE S-METER";

void title(shell::Console& c) {
  shell::screen_title(c, kTitle);
}

// A level reading; a missing one shows the communication-error notice where the cursor stands.
int reading_or_notice(Program& p) {
  const int reading = take_level_reading(p);
  if (reading == kNoReply) link::comm_error_notice(p);
  return reading;
}

}  // namespace

std::string_view point_level_text(int point) {
  return kLevelFields.substr(static_cast<std::size_t>(point) * 3, 3);
}

std::string_view point_name_text(int point) {
  return kPointFields.substr(static_cast<std::size_t>(point) * 4, 4);
}

Table readings_to_table(Table t) {
  // Downwards, so each step takes the raw reading of the point below it.
  for (std::size_t k = kPoints - 1; k >= 1; --k) t[k] = static_cast<std::int16_t>(t[k] - t[k - 1]);
  t[kEntryS1] = static_cast<std::int16_t>(t[kEntryS1] - 1);
  return t;
}

std::int16_t matched_marker(std::int16_t marker, std::optional<int> last_error) {
  return static_cast<std::int16_t>(marker + last_error.value_or(0));
}

std::int16_t filter_6db_ref(int fall) {
  return static_cast<std::int16_t>(std::floor(fall * kSixDbFactor - kSixDbFactor));
}

void s_meter_calibration(Program& p) {
  shell::Console& c = p.console;
  Table& table = p.state.working_copy;
  const shell::ProcedureOpening opening(p, kTitle);
  record_table_before(p);
  // 7.1 MHz, and the measuring state.
  link::send_command(p, "l2.p0.a17.w0.w0.w0.w28.wcd.wbe.w1");
  link::send_command(p, "a2f.w32.w1.w0.w0.w0.w3.w0.w0.x4.l0");

  for (int point = 0; point < kPoints; ++point) {
    c.locate(5, 1);
    c.print_line("Apply signal to antenna input  : 7.1MHz at " +
                 std::string(point_level_text(point)) + "3dBm");
    c.print_line();
    c.print_line();
    c.print_line("Meter point S" + std::string(point_name_text(point)) + "    Signal :");
    c.print_line();
    c.print_line();
    c.print_line("Press ENTER when signal strength is stable");
    // ENTER keeps the last reading shown; before any reading the entry keeps what it held.
    const bool entered = live_level_loop(p, 11, [&](int reading) {
      table[static_cast<std::size_t>(point)] = static_cast<std::int16_t>(reading);
      c.locate(8, 30);
      draw_level_bar(p, reading);
    });
    if (!entered) return;
  }
  p.results.set("point_readings", shell::ResultValue::numbers(
                                      std::vector<int>(table.begin(), table.begin() + kPoints)));
  table = readings_to_table(table);

  // The calibration marker: the receiver's own signal at tuning word 0.
  title(c);
  c.print_line();
  c.print_line();
  c.print_line("Please wait ...");
  link::send_command(p, "l2.p0.a1a.w0.w0.w0.x1");
  c.pause(2.0);
  const int marker_reading = reading_or_notice(p);
  if (marker_reading == kNoReply) return;
  auto marker = static_cast<std::int16_t>(marker_reading);
  link::send_command(p, "p0.a1a.w28.wcd.wbe.x1.l0");

  // The technician matches the external signal to the marker.
  c.locate(5, 1);
  c.print_line("Apply signal to antenna input  : 7.1MHz");
  c.print_line("(adjust level for zero error)");
  c.print_line();
  c.print_line("Cal marker level error   :");
  c.print_line(std::string(45, ' ') + "^");
  c.print_line();
  c.print_line("Press ENTER when error is zero");
  std::optional<int> last_error;
  const bool matched = live_level_loop(p, std::nullopt, [&](int reading) {
    c.locate(8, 29);
    const int error = reading - marker;
    c.print_field("###+   ", error);
    last_error = draw_centre_zero(c, error);
  });
  if (!matched) return;
  marker = matched_marker(marker, last_error);

  title(c);
  c.print_line();
  c.print_line();
  c.print_line("Applied signal   :  Reduce level by 10dB");
  c.print_line();
  c.enter_prompt();
  const int less_10db = reading_or_notice(p);
  if (less_10db == kNoReply) return;
  table[kEntry6dbRef] = filter_6db_ref(marker - less_10db);

  c.locate(8, 1);
  c.print_line("Applied signal   :  Reduce level by a further 10dB");
  c.print_line();
  c.enter_prompt();
  const int less_20db = reading_or_notice(p);
  if (less_20db == kNoReply) return;
  table[kEntry20dbRef] = static_cast<std::int16_t>(marker - less_20db);
  link::send_command(p, "p0.a2f.wb2.x4");

  title(c);
  cal_value_editor(p);
}

}  // namespace qm::measure
