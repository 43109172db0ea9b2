// The virtual receiver's firmware: how it takes opcode bytes and what it answers.
#include "sim/firmware.h"

#include <algorithm>

namespace qm::sim {

double local_oscillator_hz(std::uint32_t word) {
  return static_cast<double>(word) * (44.545e6 / 33554432.0);
}

double notch_hz(std::uint16_t word) {
  return static_cast<double>(word & 0x7FFF) * (10000.0 / 65536.0);
}

Identity default_identity(bool extended_memory) {
  std::uint8_t last = extended_memory ? 0x42 : 0x41;
  return {'4', '6', '2', '0', 'R', '2', '4', last};
}

Receiver::Receiver(ReceiverSettings settings)
    : settings_(settings),
      identity_(settings.identity.value_or(default_identity(settings.extended_memory))),
      noise_rng_(settings.noise_seed) {
  if (settings_.extended_memory) {
    // Additional EEPROM as it leaves the factory: erased.
    extended1_.assign(kExtendedSize, 0xFF);
    extended2_.assign(kExtendedSize, 0xFF);
  }
  if (settings_.attenuator_10db) {
    hardware_.attenuator_step_db = 10.0;
    hardware_.attenuator_steps = 2;
  }

  // RAM: the clock control byte in normal running, the clock at 12:00:00 on 01-01.
  ram_[0x000] = 0x04;
  const std::array<std::uint8_t, 6> clock{0x00, 0x00, 0x12, 0x01, 0x01, 0x00};
  std::copy(clock.begin(), clock.end(), ram_.begin() + kClockRegisters);

  // EEPROM with the content of a memory preset, so a new receiver reads sensible levels.
  for (int a = 0; a < 0x190; a += 4) eeprom_[a + 3] = 0x31;
  std::copy(kPresetCalibration.begin(), kPresetCalibration.end(),
            eeprom_.begin() + kCalibrationTable);
  eeprom_[0x1FE] = 0x14;
  eeprom_[kOptionByte] = settings_.option_byte;

  restart();
}

// What the firmware sets up in its working page when it starts: tuned to 7.1 MHz with the
// preselector for that frequency, front end straight through, counters and button latch clear.
void Receiver::load_working_page() {
  working_.fill(0x00);
  working_[kTuningWord] = 0x28;
  working_[kTuningWord + 1] = 0xCD;
  working_[kTuningWord + 2] = 0xBE;
  working_[0x01D] = 0x01;
  working_[kFilterByte] = select_filter(0x00, tuned_frequency_hz(0x28CDBE));
  working_[0x029] = 0x08;
  working_[0x02A] = 0xCE;
  working_[0x02F] = 0xB2;
  working_[kFrontEnd] = 0x01;
  working_[0x034] = 0x03;
  working_[0x04A] = 0xFF;
}

void Receiver::restart() {
  load_working_page();
  applied_at_lock_out_ = -1;
  page_ = 0;
  address_ = 0;
  high_nibble_ = 0;
  mask_ = 0xFF;
  lock_out_ = 0;
}

void Receiver::set_powered(bool on) {
  if (on && !powered_) restart();
  powered_ = on;
}

int Receiver::page_size(int page) const {
  switch (page) {
    case kPageWorking:
      return kWorkingSize;
    case kPageRam:
      return kRamSize;
    case kPageEeprom:
      return kEepromSize;
    case kPageExtended1:
    case kPageExtended2:
      return settings_.extended_memory ? kExtendedSize : 0;
    case kPageIdentity:
      return kIdentitySize;
    default:
      return 0;
  }
}

std::uint8_t* Receiver::cell(int page, int address) {
  if (address < 0 || address >= page_size(page)) return nullptr;
  switch (page) {
    case kPageWorking:
      return &working_[address];
    case kPageRam:
      return &ram_[address];
    case kPageEeprom:
      return &eeprom_[address];
    case kPageExtended1:
      return &extended1_[address];
    case kPageExtended2:
      return &extended2_[address];
    case kPageIdentity:
      return &identity_[address];
    default:
      return nullptr;
  }
}

std::uint8_t Receiver::peek(int page, int address) const {
  // An address with no memory behind it floats high.
  const std::uint8_t* c = const_cast<Receiver*>(this)->cell(page, address);
  return c ? *c : 0xFF;
}

void Receiver::poke(int page, int address, std::uint8_t value) {
  if (std::uint8_t* c = cell(page, address)) *c = value;
}

void Receiver::stick_cell(int page, int address, std::uint8_t value) {
  stuck_ = StuckCell{page, address, value};
  poke(page, address, value);
}

SignalPath Receiver::signal_path() const {
  SignalPath path;
  path.tuning_word = static_cast<std::uint32_t>(working_[kTuningWord]) << 16 |
                     static_cast<std::uint32_t>(working_[kTuningWord + 1]) << 8 |
                     working_[kTuningWord + 2];
  path.filter_byte = working_[kFilterByte];
  path.front_end = working_[kFrontEnd];
  return path;
}

std::uint8_t Receiver::level_reading() {
  double noise = 0.0;
  if (settings_.reading_noise_counts > 0.0) {
    noise = std::normal_distribution<double>(0.0, settings_.reading_noise_counts)(noise_rng_);
  }
  return static_cast<std::uint8_t>(sim::level_reading(antenna_, signal_path(), hardware_, noise));
}

std::uint32_t Receiver::working_bytes(int address, int count) const {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | working_[address + i];
  return value;
}

void Receiver::press_button(std::uint8_t code) {
  held_button_ = code;
  held_until_reported_ = false;
}

void Receiver::tap_button(std::uint8_t code) {
  held_button_ = code;
  held_until_reported_ = true;
}

void Receiver::release_button() {
  held_button_ = kNoButton;
  held_until_reported_ = false;
}

void Receiver::count(int location, int steps) {
  working_[location] = static_cast<std::uint8_t>(working_[location] + steps);
}

// A button held now wins; otherwise the latch at 0x3E, which the "operate button" opcode sets
// and the program clears before each query, so a button operated from the line is reported.
std::uint8_t Receiver::button_code() {
  if (held_button_ != kNoButton) {
    std::uint8_t code = held_button_;
    if (held_until_reported_) release_button();
    return code;
  }
  return working_[kButtonLatch];
}

// The write goes through the mask set by the opcode before it: bits outside the mask keep their
// value. The mask serves that one write only (the program sets it before each masked write and
// writes plain bytes right after). Identity bytes are in ROM and take no write.
void Receiver::write(std::uint8_t value) {
  if (page_ != kPageIdentity) {
    const bool stuck = stuck_ && stuck_->page == page_ && stuck_->address == address_;
    if (std::uint8_t* c = cell(page_, address_); c && !stuck) {
      *c = static_cast<std::uint8_t>((*c & ~mask_) | (value & mask_));
    }
  }
  mask_ = 0xFF;
  address_ = (address_ + 1) & 0xFFF;
}

// The firmware acts on page-0 settings as soon as they are written. Routine 1 loads the
// synthesiser from the tuning word; routines 9, 10 and 6 load the oscillator range,
// the oscillator word and the notch word, which the model keeps so that they can be read back;
// routine 12, and routine 4 which takes the whole measuring state over, choose the preselector
// for the tuned frequency and note the choice in the filter byte. Routine 13 refreshes the
// display. Only 14 and 15 answer.
std::optional<std::uint8_t> Receiver::run_routine(int routine) {
  switch (routine) {
    case kRoutineRestart:
      restart();
      return std::nullopt;
    case kRoutineTune:
      loaded_.oscillator_on_word = false;
      applied_at_lock_out_ = -1;
      return std::nullopt;
    case kRoutineApply:
    case kRoutineSelectFilter:
      if (routine == kRoutineApply) {
        loaded_.oscillator_on_word = false;
        applied_at_lock_out_ = lock_out_;
      }
      working_[kFilterByte] =
          select_filter(working_[kFilterByte], tuned_frequency_hz(signal_path().tuning_word));
      return std::nullopt;
    case kRoutineLoadNotch:
      loaded_.notch_word = static_cast<std::uint16_t>(working_bytes(kNotchWord, 2) & 0x7FFF);
      return std::nullopt;
    case kRoutineLoadRange:
      loaded_.range_bytes = working_bytes(kRangeBytes, 3);
      applied_at_lock_out_ = -1;
      return std::nullopt;
    case kRoutineLoadOscillator:
      loaded_.local_oscillator_word = working_bytes(kLocalOscillatorWord, 4);
      loaded_.oscillator_on_word = true;
      applied_at_lock_out_ = -1;
      return std::nullopt;
    case kRoutineLevel:
      return level_reading();
    case kRoutineButton:
      return button_code();
    default:
      return std::nullopt;
  }
}

std::optional<std::uint8_t> Receiver::take(std::uint8_t opcode) {
  if (!powered_) return std::nullopt;
  if (recording_) received_.push_back(opcode);
  std::optional<std::uint8_t> answer = execute(opcode);
  if (!link::answers(opcode)) return std::nullopt;
  return answer;
}

std::optional<std::uint8_t> Receiver::execute(std::uint8_t opcode) {
  int n = opcode & 0x0F;
  // The high nibble is used by one set-address, write or mask opcode and then cleared.
  int byte = high_nibble_ * 16 + n;
  switch (opcode & 0xF0) {
    case kOpAddressHigh:
      address_ = (address_ & 0x0FF) | (n << 8);
      break;
    case kOpRoutine:
      return run_routine(n);
    case kOpHighNibble:
      high_nibble_ = n;
      break;
    case kOpSetAddress:
      address_ = byte;
      high_nibble_ = 0;
      break;
    case kOpSetPage:
      page_ = n;
      break;
    case kOpWrite:
      write(static_cast<std::uint8_t>(byte));
      high_nibble_ = 0;
      break;
    case kOpRead: {
      std::uint8_t value = peek(page_, address_);
      // Bit 0 of the operand says whether the address moves on ("r1") or stays ("r0").
      if (n & 1) address_ = (address_ + 1) & 0xFFF;
      return value;
    }
    case kOpLockout:
      // Levels 2 and 3 keep the front panel from changing settings while the program writes
      // them; the model's panel only counts and reports, so the level is just kept.
      lock_out_ = n;
      break;
    case kOpMask:
      mask_ = static_cast<std::uint8_t>(byte);
      high_nibble_ = 0;
      break;
    case kOpButton:
      // Buttons 1 to 9 are those with the codes 0x31 to 0x39; the others do nothing.
      if (n >= 1 && n <= 9) working_[kButtonLatch] = static_cast<std::uint8_t>(0x30 + n);
      break;
    default:
      // 0x00-0x0F and 0xB0-0xFF are no operations of this firmware.
      break;
  }
  return std::nullopt;
}

}  // namespace qm::sim
