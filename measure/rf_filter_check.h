// Measure room: the RF filter check of the RF STAGE CHECK menu.
#pragma once

#include <string>

#include "measure/figure_name.h"
#include "measure/rf_stage.h"

namespace qm {
struct Program;
}

namespace qm::measure {

// The figures the check records: the reference, then each step's change against it, in the
// order measured.
inline constexpr FigureName kRfFilterCheckFigures[] = {
    kReferenceLevelFigure,
    {"high_frequency_change_db", "dB"},
    {"low_frequency_change_db", "dB"},
    {"high_pass_change_db", "dB"},
    {"low_pass_change_db", "dB"},
};

// The command string that writes the filter byte back with bit 6 (the low-pass section) set and
// lets the receiver switch its filters over: "w", the byte in upper-case hexadecimal, ".x9".
std::string filter_write_back(int filter_byte);

// A -40 dBm reference at 7.1 MHz, then the same level at 29.9 MHz, 500 kHz and 1.7 MHz, and at
// 1.7 MHz again with the low-pass section switched in, each shown as its change in dB against
// the reference. A missing reply or a reference more than 5 dB off -40 dBm ends the check at
// once, with the receiver left as it was then.
void rf_filter_check(Program& p);

}  // namespace qm::measure
