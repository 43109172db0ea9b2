// The roof. The figures' names, in the order of the menus.
#include "app/figure_names.h"

namespace qm::app {

namespace {

constexpr records::FigureName kFigureNames[] = {
    // ADJUST LOCAL OSCILLATOR: TP5 on each range's high and low end.
    {"tp5_range1_high_v", "V"},
    {"tp5_range1_low_v", "V"},
    {"tp5_range2_high_v", "V"},
    {"tp5_range2_low_v", "V"},
    {"tp5_range3_high_v", "V"},
    {"tp5_range3_low_v", "V"},
    {"tp5_range4_high_v", "V"},
    {"tp5_range4_low_v", "V"},
    // MIXER BIAS: the products and intercept points as the screen shows them.
    {"imd3_dbm", "dBm"},
    {"imd2_dbm", "dBm"},
    {"ip3_dbm", "dBm"},
    {"ip2_dbm", "dBm"},
    // CHECK ATTENUATOR AND PRE-AMPLIFIER: each setting against the reference.
    {"preamplifier_gain_db", "dB"},
    {"attenuator_step1_db", "dB"},
    {"attenuator_step2_db", "dB"},
    {"attenuator_step3_db", "dB"},
    {"attenuator_step4_db", "dB"},
};

}  // namespace

std::span<const records::FigureName> figure_names() {
  return kFigureNames;
}

}  // namespace qm::app
