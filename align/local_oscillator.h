// Align room: the local oscillator ranges, main menu item 3.
#pragma once

namespace qm {
struct Program;
}

namespace qm::align {

// A menu of the eight ends of the four oscillator ranges: each choice tunes the local
// oscillator there and names the TP5 voltage to aim for and the part to adjust; 0 puts the
// receiver back and returns. Reads nothing, so it always ends with the completion flag TRUE.
void local_oscillator(Program& p);

}  // namespace qm::align
