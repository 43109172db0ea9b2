// The bench panel of qm4620-sim as text: its 25 rows for the receiver and the bench as they are,
// and what each key does, with no terminal behind it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/firmware.h"

namespace qm::sim {

// An opcode the receiver took, and when (seconds since local midnight).
struct SeenOpcode {
  std::uint8_t opcode = 0;
  double time_of_day_s = 0.0;
};

// What an opcode does, in the words of the interactive monitor's commands ("set page 2",
// "execute routine 14 (level reading)").
std::string describe_opcode(std::uint8_t opcode);

// What the panel shows besides the receiver itself.
struct PanelView {
  std::string device;
  std::deque<SeenOpcode> opcodes;    // oldest first
  std::string prompt;                // the question and what has been typed; "" when none
  std::string message;               // the answer to the last key
  std::vector<std::string> listing;  // shown in place of the opcodes and keys while not empty
  // --- scpi: the instruments served over SCPI, each with its address ("tcp://127.0.0.1:5025")
  // and its name ("" for the generator of the first tone, "second tone", "counter",
  // "voltmeter"); the generators' last commands that came in, oldest first, each with its time;
  // and what the counter and the voltmeter were last asked and answered ---
  struct Served {
    std::string name;
    std::string address;
  };
  std::vector<Served> scpi;
  std::deque<std::string> scpi_commands;
  struct MeterExchange {
    std::string asked;  // "" before the first question
    std::string answer;
    bool operator==(const MeterExchange&) const = default;
  };
  std::optional<MeterExchange> counter, voltmeter;  // nothing while not served
  // --- end scpi ---
};

inline constexpr int kPanelRows = 25;
inline constexpr int kPanelCols = 80;
inline constexpr std::size_t kPanelOpcodes = 3;

// The panel's 25 rows, each at most 80 characters, for the receiver as it is now.
std::vector<std::string> panel_rows(const Receiver& receiver, const PanelView& view);

// The full list of the panel's keys, for "?".
std::vector<std::string> panel_keys();

// Keys without a character, as the panel's terminal delivers them.
inline constexpr int kPanelUp = 0x101;
inline constexpr int kPanelDown = 0x102;
inline constexpr int kPanelPageUp = 0x103;
inline constexpr int kPanelPageDown = 0x104;
inline constexpr int kPanelEnter = '\r';
inline constexpr int kPanelBackspace = 0x108;
inline constexpr int kPanelEscape = 0x1B;

// What a key asks for while neither a question nor a list is open.
struct PanelAction {
  enum class Kind {
    kNone,          // a key the panel has no use for
    kAskGenerator,  // open the generator's question
    kAskCommand,    // open the bench command's question
    kGeneratorOff,
    kLevel,      // amount: dB up (negative: down)
    kSpinWheel,  // amount: steps
    kVolume,     // amount: steps
    kTuning,     // amount: steps
    kTrimmer,    // trimmer turned by amount
    kButton,     // button: the code routine 15 reports
    kPower,      // off when on, on when off
    kListKeys,
    kQuit,
  };
  Kind kind = Kind::kNone;
  double amount = 0.0;
  std::string_view trimmer;
  std::uint8_t button = 0;

  bool operator==(const PanelAction&) const = default;
};

// The panel's key map: the key's action, apart from the receiver it acts on.
PanelAction panel_action(int key);

// How far a trimmer key turns its trimmer, and how many steps a tuning key turns the control.
inline constexpr double kPanelTrimmerStep = 0.01;
inline constexpr int kPanelTuningStep = 10;

// What the panel's keys do to the receiver and the bench, apart from any terminal.
class PanelControls {
 public:
  PanelControls(Receiver& receiver, std::function<void()> quit)
      : receiver_(receiver), quit_(std::move(quit)) {}

  void key(int ch);
  PanelView& view() { return view_; }
  const PanelView& view() const { return view_; }
  // True when the prompt line is open (the cursor belongs at its end).
  bool asking() const { return asking_ != Asking::kNothing; }

 private:
  void act(const PanelAction& action);
  void answer_prompt();
  void set_generator(const std::string& typed);
  void change_level(double db);

  Receiver& receiver_;
  std::function<void()> quit_;
  PanelView view_;
  enum class Asking { kNothing, kGenerator, kCommand } asking_ = Asking::kNothing;
  std::string typed_;
};

}  // namespace qm::sim
