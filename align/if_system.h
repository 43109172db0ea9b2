// Align room: the IF system alignment.
#pragma once

namespace qm {
struct Program;
}

namespace qm::align {

// Item 1 of ADJUST IF AND S-METER: the receiver at 7.1 MHz, the HET and IF tune instructions,
// and the live level bar until ENTER.
void if_system_alignment(Program& p);

}  // namespace qm::align
