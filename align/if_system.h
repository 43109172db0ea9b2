// Align room: the IF system alignment.
#pragma once

#include "measure/figure_name.h"

namespace qm {
struct Program;
}

namespace qm::align {

// The figure the alignment records: the live level reading as the screen came up (as found) and
// when ENTER took it (as left), in the receiver's level-reading units, for the screen shows no
// dBm.
inline constexpr measure::FigureName kIfSystemFigures[] = {{"if_level_reading", "reading"}};

// Item 1 of ADJUST IF AND S-METER: the receiver at 7.1 MHz, the HET and IF tune instructions,
// and the live level bar until ENTER.
void if_system_alignment(Program& p);

}  // namespace qm::align
