// Measure room: what the two RF stage checks share: the reference level's limits, the signal
// prompt and the level change lines.
#pragma once

#include <string>
#include <string_view>

namespace qm {
struct Program;
}

namespace qm::measure {

// The 7.1 MHz reference of a -40 dBm generator is taken when it reads -45 to -35 dBm.
bool reference_level_ok(int dbm);

// Below the cursor: the reference is off by more than 5 dB, the ENTER prompt; the check fails.
void reference_level_rejected(Program& p);

// Row 8: "Press ENTER when signal is present ", then the checking text over it and an empty
// line, so the cursor stands on row 10.
void wait_for_signal(Program& p, std::string_view checking);

// A result: its label, the change against the reference in "+##", then "dB".
std::string level_change(std::string_view label, int change_db);

}  // namespace qm::measure
