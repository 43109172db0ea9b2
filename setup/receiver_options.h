// Setup room: the receiver options screen of LOGON / SETUP / DEBUG item 3.
#pragma once

#include <cstdint>
#include <string>

namespace qm {
struct Program;
}

namespace qm::setup {

// The option byte's bits: 0 and 1 both set for the notch filter / noise blanker, 2 for the
// RF attenuator steps of 10 dB (the "KIVO" edition). Bits 3 to 7 mean nothing.
inline constexpr int kOptionNotch = 0x03;
inline constexpr int kOptionKivo = 0x04;

constexpr bool notch_fitted(int option_byte) {
  return (option_byte & kOptionNotch) == kOptionNotch;
}
constexpr bool kivo_fitted(int option_byte) {
  return (option_byte & kOptionKivo) != 0;
}

// The byte items 1 and 2 write for the byte read: item 1 turns the notch option over (both bits
// together), item 2 the KIVO bit; each keeps the other option and clears bits 3 to 7.
constexpr int toggled_notch(int option_byte) {
  return notch_fitted(option_byte) ? option_byte & kOptionKivo
                                   : (option_byte & kOptionKivo) + kOptionNotch;
}
constexpr int toggled_kivo(int option_byte) {
  return (option_byte & 0x07) ^ kOptionKivo;
}

// The command string that writes the option byte: "p2.a1ff.w" and the value in upper-case
// hexadecimal without leading zeros.
std::string option_write_command(int option_byte);

// Reads the option byte, shows it and changes it until the operator enters 0 (then the receiver
// is restarted) or a read goes unanswered (the communication-error notice; the program's copy of
// the byte keeps its value).
void setup_receiver_options(Program& p);

}  // namespace qm::setup
