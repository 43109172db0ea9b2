// Measure room: the attenuator and pre-amplifier check of the RF STAGE CHECK menu.
#pragma once

namespace qm {
struct Program;
}

namespace qm::measure {

// With -40 dBm at 7.1 MHz: the reference straight through, then the pre-amplifier's gain and
// each attenuator step against it, in dB: four steps, or two on a receiver whose option byte
// (the program's copy) has bit 2 set, the 10 dB attenuator. The completion flag stays TRUE only
// when every reading came and the reference was within 5 dB of -40 dBm.
void attenuator_check(Program& p);

}  // namespace qm::measure
