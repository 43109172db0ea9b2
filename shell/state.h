// Program-wide state: one plain struct, one member for each piece of it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qm {

// Flags keep the receiver program's documented form: TRUE is -1, FALSE is 0, combined with & and |.
using Flag = std::int16_t;
inline constexpr Flag kTrue = -1;
inline constexpr Flag kFalse = 0;
inline constexpr Flag to_flag(bool b) {
  return b ? kTrue : kFalse;
}

inline constexpr int kNoReply = -1;

// The fourteen progress marks, one per menu item that earns one.
struct Marks {
  Flag display_test = kFalse;
  Flag memory_preset = kFalse;
  Flag clock_time = kFalse;
  Flag options = kFalse;
  Flag reference_oscillator = kFalse;
  Flag clock_frequency = kFalse;
  Flag local_oscillator = kFalse;
  Flag sync_detector = kFalse;
  Flag if_system = kFalse;
  Flag s_meter = kFalse;
  Flag attenuator = kFalse;
  Flag rf_filter = kFalse;
  Flag mixer = kFalse;
  Flag notch = kFalse;
};

inline constexpr const char* kNotIdentified = "Not Identified";

struct State {
  Flag logged_on = kFalse;
  Flag completion = kFalse;
  Marks marks;
  std::string identity = kNotIdentified;
  Flag extended_memory = kFalse;
  std::int16_t option_byte = 0;
  std::int16_t port_number = 0;
  std::int16_t repeat_count = 1;
  int last_reply = kNoReply;
  std::array<std::int16_t, 10> working_copy{};
  std::int16_t bar_base = 0;
  bool in_fault = false;
  std::int16_t main_choice = 0;
};

// Clears the logged-on flag, all fourteen marks and the option byte; identity and edition stay.
inline void reset_progress_marks(State& s) {
  s.logged_on = kFalse;
  s.marks = Marks{};
  s.option_byte = 0;
}

}  // namespace qm
