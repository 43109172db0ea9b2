// Align room: the reference oscillator and the clock frequency, items 1 and 2 of ADJUST
// FREQUENCIES.
#pragma once

namespace qm {
struct Program;
}

namespace qm::align {

// The local oscillator at 75.000 MHz on range 1 for the frequency meter at TP7 while Q45 is
// trimmed; ENTER puts the receiver back. Reads nothing, so it always ends with the completion
// flag TRUE.
void reference_oscillator(Program& p);

// The real-time clock's 1 Hz divided output at TP1 for the period measurement while TC1 is
// trimmed; ENTER puts the clock back to normal running. Always ends with the completion flag TRUE.
void clock_frequency(Program& p);

}  // namespace qm::align
