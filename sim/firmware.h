// The virtual receiver's firmware: memory pages, address register, opcodes and routines.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "link/receiver_map.h"
#include "sim/signal_model.h"

namespace qm::sim {

// The opcodes, routines, pages and locations the program works with, and which opcodes answer.
using link::kOpAddressHigh;
using link::kOpButton;
using link::kOpHighNibble;
using link::kOpLockout;
using link::kOpMask;
using link::kOpRead;
using link::kOpRoutine;
using link::kOpSetAddress;
using link::kOpSetPage;
using link::kOpWrite;
using link::kPageEeprom;
using link::kPageExtended1;
using link::kPageExtended2;
using link::kPageIdentity;
using link::kPageRam;
using link::kPageWorking;
using link::kRoutineButton;
using link::kRoutineLevel;
using link::kRoutineRestart;

inline constexpr int kRoutineTune = 1;
inline constexpr int kRoutineApply = 4;
inline constexpr int kRoutineLoadNotch = 6;
inline constexpr int kRoutineLoadRange = 9;
inline constexpr int kRoutineLoadOscillator = 10;
inline constexpr int kRoutineSelectFilter = 12;

inline constexpr int kPages = 16;
inline constexpr int kWorkingSize = 0x100;
inline constexpr int kRamSize = 0x100;
inline constexpr int kEepromSize = 0x200;
inline constexpr int kExtendedSize = 0x1000;
inline constexpr int kIdentitySize = 8;

// Page 0 locations.
using link::kFilterByte;
using link::kFrontEnd;
using link::kLocalOscillatorWord;
using link::kNotchWord;
using link::kTuningWord;
inline constexpr int kRangeBytes = 0x028;  // 0x28-0x2A: range and synchronous detector state
inline constexpr int kSpinWheelCounter = 0x03B;
inline constexpr int kVolumeCounter = 0x03C;
inline constexpr int kTuningCounter = 0x03D;
inline constexpr int kButtonLatch = 0x03E;

// Page 1: the real-time clock registers 0x002-0x007 (seconds .. year modulo 4).
using link::kClockRegisters;

// Page 2: the EEPROM.
using link::kCalibrationTable;
using link::kOptionByte;
inline constexpr std::array<std::uint8_t, 10> kPresetCalibration{0x40, 0x0A, 0x0A, 0x0A, 0x0A,
                                                                 0x0F, 0x1E, 0x14, 0x18, 0x04};

// Front-panel buttons: the codes routine 15 answers.
inline constexpr std::uint8_t kButtonPower = 0x39;
inline constexpr std::uint8_t kButtonModeUp = 0x31;
inline constexpr std::uint8_t kNoButton = 0x00;

using Identity = std::array<std::uint8_t, kIdentitySize>;

// The identity a receiver carries: "QM-4620RV2.4 B" with the additional memory (its eighth byte
// 0x42 says so), "QM-4620RV2.4 A" without.
Identity default_identity(bool extended_memory);

struct ReceiverSettings {
  bool extended_memory = true;        // the edition with the additional memory (pages 3 and 4)
  std::optional<Identity> identity;   // default_identity(extended_memory) when not given
  std::uint8_t option_byte = 0x00;    // the EEPROM's record of the fitted options
  bool attenuator_10db = false;       // hardware: the 10 dB attenuator (two steps)
  double reading_noise_counts = 0.0;  // standard deviation of the noise on level readings
  std::uint32_t noise_seed = 1;
};

// What the oscillator and notch hardware holds: each is loaded from the working page by its
// routine, so bytes written without the routine change nothing yet.
struct Loaded {
  std::uint32_t local_oscillator_word = 0;  // 0x5D-0x60 at routine 10
  std::uint32_t range_bytes = 0;            // 0x28-0x2A at routine 9
  std::uint16_t notch_word = 0;             // 0xDE-0xDF at routine 6, 15 bits
  // Routine 10 puts the oscillator on its word; routines 1 and 4 put it back on the tuned
  // frequency, 45 MHz above it.
  bool oscillator_on_word = false;
};

// The oscillator word counts the 44.545 MHz reference in 2^25 steps: 0x02053AD2 is 45.00 MHz.
double local_oscillator_hz(std::uint32_t word);
// The notch word counts 65536 steps in 10 kHz: 0x4000 is 2500 Hz.
double notch_hz(std::uint16_t word);

class Receiver {
 public:
  explicit Receiver(ReceiverSettings settings = {});

  // One opcode byte from the line; the answer byte for a read and for routines 14 and 15.
  // A receiver that is switched off takes nothing and answers nothing.
  std::optional<std::uint8_t> take(std::uint8_t opcode);

  // Routine 0: the firmware starts afresh. Working page and command state are set up again;
  // RAM, EEPROM and additional EEPROM keep their contents.
  void restart();

  void set_powered(bool on);
  bool powered() const { return powered_; }

  bool extended_memory() const { return settings_.extended_memory; }
  bool has_page(int page) const { return page_size(page) > 0; }
  std::uint8_t peek(int page, int address) const;
  void poke(int page, int address, std::uint8_t value);
  // A memory cell that has failed: from now on it holds value, whatever is written to it.
  void stick_cell(int page, int address, std::uint8_t value);

  int page() const { return page_; }
  int address() const { return address_; }
  int lock_out_level() const { return lock_out_; }
  std::uint8_t mask() const { return mask_; }

  // The bench: the signal on the antenna input and the receiver's hardware.
  void set_antenna(AntennaSignal signal) { antenna_ = std::move(signal); }
  const AntennaSignal& antenna() const { return antenna_; }
  Hardware& hardware() { return hardware_; }
  const Hardware& hardware() const { return hardware_; }
  SignalPath signal_path() const;
  // What routines 10, 9 and 6 loaded last; a restart leaves the hardware as it was.
  const Loaded& loaded() const { return loaded_; }
  // The lock-out level at which routine 4 last took the measuring state over; -1 when it has not
  // since the last restart, or a tuning (routine 1) or the oscillator's range or word (routines 9,
  // 10) came after it.
  int applied_at_lock_out() const { return applied_at_lock_out_; }
  // What routine 14 answers now (with noise, if the settings ask for it).
  std::uint8_t level_reading();

  // The front panel. A pressed button is reported until released; a tapped one until the
  // first button query has reported it. Counters count in steps, 8 bits wrapping.
  void press_button(std::uint8_t code);
  void tap_button(std::uint8_t code);
  void release_button();
  // The button held down now, kNoButton when none.
  std::uint8_t held_button() const { return held_button_; }
  void turn_spin_wheel(int steps) { count(kSpinWheelCounter, steps); }
  void turn_volume(int steps) { count(kVolumeCounter, steps); }
  void turn_tuning(int steps) { count(kTuningCounter, steps); }

  // Every opcode byte the powered receiver has taken, in order.
  const std::vector<std::uint8_t>& received() const { return received_; }
  void clear_received() { received_.clear(); }
  // A long-running receiver (qm4620-sim) keeps no record.
  void set_recording(bool on) { recording_ = on; }

 private:
  int page_size(int page) const;
  std::uint8_t* cell(int page, int address);
  void write(std::uint8_t value);
  std::optional<std::uint8_t> run_routine(int routine);
  // Acts on one opcode; what it yields is sent back only where the receiver answers at all.
  std::optional<std::uint8_t> execute(std::uint8_t opcode);
  std::uint8_t button_code();
  void count(int location, int steps);
  void load_working_page();
  std::uint32_t working_bytes(int address, int count) const;

  ReceiverSettings settings_;
  bool powered_ = true;

  std::array<std::uint8_t, kWorkingSize> working_{};
  std::array<std::uint8_t, kRamSize> ram_{};
  std::array<std::uint8_t, kEepromSize> eeprom_{};
  std::vector<std::uint8_t> extended1_, extended2_;
  Identity identity_{};
  struct StuckCell {
    int page, address;
    std::uint8_t value;
  };
  std::optional<StuckCell> stuck_;

  // Command state.
  int page_ = 0;
  int address_ = 0;
  int high_nibble_ = 0;
  std::uint8_t mask_ = 0xFF;
  int lock_out_ = 0;

  // Front panel.
  std::uint8_t held_button_ = kNoButton;
  bool held_until_reported_ = false;

  AntennaSignal antenna_;
  Hardware hardware_;
  Loaded loaded_;
  int applied_at_lock_out_ = -1;
  std::mt19937 noise_rng_;
  std::vector<std::uint8_t> received_;
  bool recording_ = true;
};

}  // namespace qm::sim
