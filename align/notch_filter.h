// Align room: the notch filter, main menu item 8 on receivers with the notch option.
#pragma once

#include <cstdint>
#include <string>

namespace qm {
struct Program;
}

namespace qm::align {

inline constexpr int kNotchStart_hz = 2500;
inline constexpr int kNotchLowest_hz = 2000;
inline constexpr int kNotchHighest_hz = 3000;

// The receiver's notch word for a frequency: the frequency times 65536 / 10000, rounded.
// 2000 Hz gives 0x3333, 2500 Hz 0x4000, 3000 Hz 0x4CCD.
std::uint16_t notch_word(int frequency_hz);

// The command string that loads the notch word for a frequency into 0xDE-0xDF (high byte,
// 15 bits, then low byte, in capital hexadecimal without leading zeros) and runs routine 6:
// 2501 Hz gives "ade.w40.w7.x6".
std::string notch_string(int frequency_hz);

// The notch frequency after a key of the first-pole step: "+" one up, "-" one down, any other
// key no change; held within 2000 to 3000 Hz.
int notch_after_key(int frequency_hz, int key);

// Aligns the notch filter with the receiver at 2.5 kHz: the volume set, the first pole moved
// with + and - for minimum output, then the second pole and the tracking phase by trimmer; ENTER
// retunes to 7.1 MHz. Reads nothing, so it always ends with the completion flag TRUE.
void notch_filter(Program& p);

}  // namespace qm::align
