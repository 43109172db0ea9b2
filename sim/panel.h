// The bench panel of qm4620-sim: the virtual receiver's state and the bench's controls on a
// screen of their own, drawn with ncurses in the terminal qm4620-sim runs in.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/firmware.h"
#include "sim/pty_server.h"
#include "sim/scpi_server.h"

struct screen;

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
  // --- scpi: the generators' SCPI addresses ("" for none) and the last commands that came in,
  // oldest first, each with its time ---
  std::string scpi;
  std::deque<std::string> scpi_commands;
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
  void answer_prompt();
  void set_generator(const std::string& typed);
  void change_level(double db);

  Receiver& receiver_;
  std::function<void()> quit_;
  PanelView view_;
  enum class Asking { kNothing, kGenerator, kCommand } asking_ = Asking::kNothing;
  std::string typed_;
};

// The panel on the terminal: keys from stdin, the rows drawn cell by cell where they changed.
class Panel {
 public:
  // Takes over the terminal on stdin and stdout; throws std::runtime_error when it cannot.
  Panel(Receiver& receiver, PtyServer& server);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Keys are waiting on stdin: taken, or kEnded when the terminal has gone (the server is then
  // stopped).
  PtyServer::Input on_input();
  // Before the server waits: draws when something changed, at most kFramesPerSecond times a
  // second; gives the time it wants to run again.
  double on_wait(double now_s);
  // Shows the SCPI servers' addresses and the commands that come in (nullptr for none).
  void show_scpi(ScpiServer* first, ScpiServer* second);

  static constexpr double kFramesPerSecond = 25.0;

 private:
  void draw();
  void take_scpi_commands();

  ScpiServer* scpi_[2] = {nullptr, nullptr};

  Receiver& receiver_;
  PtyServer& server_;
  PanelControls controls_;
  ::screen* term_ = nullptr;
  bool dirty_ = true;
  bool redraw_all_ = true;
  double last_draw_s_ = -1e9;
  std::vector<std::string> shown_;
  int idle_reads_ = 0;
};

}  // namespace qm::sim
