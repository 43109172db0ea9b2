// Measure room: the attenuator and pre-amplifier check of the RF STAGE CHECK menu.
#pragma once

#include "measure/figure_name.h"
#include "measure/rf_stage.h"

namespace qm {
struct Program;
}

namespace qm::measure {

// The figures the check records: the reference, the pre-amplifier's gain against it, and each
// attenuator setting by its nominal attenuation (steps of 10 dB on a receiver with the 10 dB
// attenuator, else of 20 dB), so that a limits file can judge "attenuator_20db_db" on either
// kind of receiver.
inline constexpr FigureName kAttenuatorCheckFigures[] = {
    kReferenceLevelFigure,        {"preamplifier_gain_db", "dB"}, {"attenuator_10db_db", "dB"},
    {"attenuator_20db_db", "dB"}, {"attenuator_40db_db", "dB"},   {"attenuator_60db_db", "dB"},
    {"attenuator_80db_db", "dB"},
};

// With -40 dBm at 7.1 MHz: the reference straight through, then the pre-amplifier's gain and
// each attenuator step against it, in dB: four steps, or two on a receiver whose option byte
// (the program's copy) has bit 2 set, the 10 dB attenuator. The completion flag stays TRUE only
// when every reading came and the reference was within 5 dB of -40 dBm.
void attenuator_check(Program& p);

}  // namespace qm::measure
