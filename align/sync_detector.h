// Align room: the synchronous detector, main menu item 4.
#pragma once

namespace qm {
struct Program;
}

namespace qm::align {

// Two steps read as a DC voltage between TP3 and TP4: the phase null (VR2), then the VCO centre
// (VR3), each until ENTER; then the receiver is put back. Reads nothing, so it always ends with
// the completion flag TRUE.
void sync_detector(Program& p);

}  // namespace qm::align
