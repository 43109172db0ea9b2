// The bench's instruments on the receiver's test points: the table of the steps that name one,
// and how a reading is shown.
#include "follow/test_points.h"

#include <cmath>
#include <cstdio>

#include "follow/screen_texts.h"

namespace qm::follow {

namespace {

using Q = link::Quantity;
constexpr std::optional<double> kNone = std::nullopt;

// The windows as the screens state them: the reference within 30 Hz and the clock's period within
// 4 us (the second information page gives both aims), each range end of the local oscillator as
// its line says, the synchronous detector's "aim for below" and the notch's tracking voltage.
constexpr TestPointStep kSteps[] = {
    // ADJUST REFERENCE FREQUENCY, with its note on the PLL's voltage.
    {"Local frequency        : 75.00000 MHz at TP7", "TP7", Q::kFrequency, "tp7_frequency_hz",
     75.0e6 - 30.0, 75.0e6 + 30.0},
    {"Adjust L50 / L51 for 14.0 to 14.3V on TP5.", "TP5", Q::kDcVolts, "tp5_voltage_v", 14.0, 14.3},
    // ADJUST CLOCK FREQUENCY.
    {"Clock period    : 1.00000 s pulse period at TP1", "TP1", Q::kPeriod, "tp1_period_s",
     1.0 - 4e-6, 1.0 + 4e-6},
    // ADJUST LOCAL OSCILLATOR: each item's instruction line.
    {"Range 1 high           : TP5 Voltage 14.0 to 14.3V", "TP5", Q::kDcVolts, "tp5_range1_high_v",
     14.0, 14.3},
    {"Range 1 low            : TP5 Voltage above 3V", "TP5", Q::kDcVolts, "tp5_range1_low_v", 3.0,
     kNone},
    {"Range 2 high           : TP5 Voltage below 15V", "TP5", Q::kDcVolts, "tp5_range2_high_v",
     kNone, 15.0},
    {"Range 2 low            : TP5 Voltage above 3V", "TP5", Q::kDcVolts, "tp5_range2_low_v", 3.0,
     kNone},
    {"Range 3 high           : TP5 Voltage below 15V", "TP5", Q::kDcVolts, "tp5_range3_high_v",
     kNone, 15.0},
    {"Range 3 low            : TP5 Voltage above 3V", "TP5", Q::kDcVolts, "tp5_range3_low_v", 3.0,
     kNone},
    {"Range 4 high           : TP5 Voltage below 15V", "TP5", Q::kDcVolts, "tp5_range4_high_v",
     kNone, 15.0},
    {"Range 4 low            : TP5 Voltage above 3V", "TP5", Q::kDcVolts, "tp5_range4_low_v", 3.0,
     kNone},
    // ADJUST SYNCHRONOUS DETECTOR: the two steps on the same rows.
    {"Phase null             : Zero volts between TP3 and TP4", "TP3-TP4", Q::kDcVolts,
     "tp3_tp4_phase_null_v", -0.010, 0.010},
    {"VCO centre             : Zero volts between TP3 and TP4", "TP3-TP4", Q::kDcVolts,
     "tp3_tp4_vco_centre_v", -0.030, 0.030},
    // ALIGN IF SYSTEM: the HET's maximum.
    {"HET tune              : Max 44.5MHz signal at TP2", "TP2", Q::kAcVolts, "tp2_het_level_v",
     kNone, kNone},
    // ADJUST NOTCH FILTER: the poles' minima on the audio output, the tracking voltage.
    {"First notch pole      :  Minimum signal output.", "AUDIO", Q::kAcVolts, "audio_first_pole_v",
     kNone, kNone},
    {"Second notch pole     :  Minimum signal output.", "AUDIO", Q::kAcVolts, "audio_second_pole_v",
     kNone, kNone},
    {"Notch tracking phase  :  2.5V +/-0.5V on Notch TP2.", "NTP2", Q::kDcVolts,
     "notch_tp2_voltage_v", 2.0, 3.0},
};

}  // namespace

std::span<const TestPointStep> test_point_steps() {
  return kSteps;
}

const TestPointStep* step_of_row(std::string_view row) {
  const std::string_view shown = trim_right(row);
  if (shown.empty()) return nullptr;
  for (const TestPointStep& s : kSteps) {
    if (shown == s.text) return &s;
  }
  return nullptr;
}

std::string_view instrument_role(int instrument) {
  return instrument == kCounter ? "counter" : "voltmeter";
}

std::string reading_text(std::string_view point, link::Quantity q, double value) {
  char text[64];
  const int n = static_cast<int>(point.size());
  switch (q) {
    case Q::kFrequency:
      std::snprintf(text, sizeof text, "%.*s %.6f MHz", n, point.data(), value / 1e6);
      break;
    case Q::kPeriod:
      std::snprintf(text, sizeof text, "%.*s %.6f s", n, point.data(), value);
      break;
    case Q::kDcVolts:
    case Q::kAcVolts:
      // Millivolts where the screen speaks of them: a null between two points, a small level.
      if (std::fabs(value) < 1.0) {
        std::snprintf(text, sizeof text, q == Q::kDcVolts ? "%.*s %+.1f mV" : "%.*s %.1f mV", n,
                      point.data(), value * 1e3);
      } else {
        std::snprintf(text, sizeof text, "%.*s %.3f V", n, point.data(), value);
      }
      break;
  }
  return text;
}

}  // namespace qm::follow
