// The bench's instruments on the receiver's test points: which screen row names which point, what
// is read there and the window the row's screen states for it, one row of the table per step of
// a screen; read off the frames the bench sees.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/meter.h"

namespace qm::follow {

struct TestPointStep {
  // The screen row that stands while the step is worked, as it shows it (trailing blanks aside).
  std::string_view text;
  std::string_view point;  // as the bench names it: "TP7", "TP3-TP4", "NTP2", "AUDIO"
  link::Quantity quantity;
  // The figure's name in the record (what a workshop's limits file names).
  std::string_view figure;
  // The window the screen states, both ends inside, in the quantity's unit; neither end for a
  // point turned for its most or least, which is recorded and not judged.
  std::optional<double> low;
  std::optional<double> high;

  bool judged() const { return low.has_value() || high.has_value(); }
};

// Every step that names a point: the one table.
std::span<const TestPointStep> test_point_steps();

// The step a screen row (from column 1) names, or nullptr.
const TestPointStep* step_of_row(std::string_view row);

// The instrument that reads a quantity: 0 the counter, 1 the voltmeter.
inline constexpr int kCounter = 0;
inline constexpr int kVoltmeter = 1;
constexpr int instrument_for(link::Quantity q) {
  return q == link::Quantity::kFrequency || q == link::Quantity::kPeriod ? kCounter : kVoltmeter;
}
// "counter", "voltmeter".
std::string_view instrument_role(int instrument);

// A reading as a technician reads it off the instrument: "TP7 75.000179 MHz", "TP1 1.000004 s",
// "TP5 14.12 V", "TP3-TP4 +3.2 mV".
std::string reading_text(std::string_view point, link::Quantity q, double value);

}  // namespace qm::follow
