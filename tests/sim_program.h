// A program on the virtual receiver, for the tests, the fuzz targets and the benchmarks alike:
// the console on a terminal, a serial line whose ports lead to the receiver, and the program
// context, with the parts most of them want (the virtual clock, scripted keys, a receiver of its
// own) at hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/serial_line.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/program.h"
#include "shell/terminal.h"
#include "shell/terminal_scripted.h"
#include "sim/firmware.h"
#include "sim/sim_port.h"

namespace qm::testing {

// The clock, the terminal and the receiver are the caller's, since each builds them its own way
// (scripted keys, a technician, a bench watching the screen, a steady clock for a benchmark).
// Every port the line opens goes through line_options, which a test may change to cut the cable
// or take the device away.
struct SimProgram {
  SimProgram(shell::Clock& clock, shell::Terminal& terminal, sim::Receiver& receiver)
      : console(terminal, clock),
        line(clock, sim::sim_port_opener(clock, receiver, &line_options)) {}
  SimProgram(const SimProgram&) = delete;
  SimProgram& operator=(const SimProgram&) = delete;

  // As after a logon: port 1 open, the logged-on flag set, the memory the receiver said it has.
  void log_on(bool extended_memory) {
    line.open(1);
    p.state.logged_on = kTrue;
    p.state.extended_memory = to_flag(extended_memory);
  }

  // Runs a procedure until it returns or the key script ends.
  template <typename F>
  void run(F&& procedure) {
    try {
      procedure(p);
    } catch (const shell::ScriptEnded&) {
    }
  }

  std::string row(int r) const { return console.screen().row_trimmed(r); }
  std::string row_text(int r) const { return console.screen().row_text(r); }

  sim::LineOptions line_options;  // before line, whose ports read it from their first call on
  shell::Console console;
  link::SerialLine line;
  Program p{State{}, console, line};
};

// The usual parts: the virtual clock, scripted keys and a receiver of its own.
struct ScriptedParts {
  explicit ScriptedParts(const sim::ReceiverSettings& settings) : receiver(settings) {}
  shell::VirtualClock clock;
  shell::ScriptedTerminal terminal{clock};
  sim::Receiver receiver;
};

// A program with scripted keys on the virtual clock, its own receiver at the end of the line;
// the port is not open yet.
struct ScriptedSimProgram : ScriptedParts, SimProgram {
  explicit ScriptedSimProgram(const sim::ReceiverSettings& settings = {})
      : ScriptedParts(settings), SimProgram(clock, terminal, receiver) {}

  std::vector<std::uint8_t> received() const { return receiver.received(); }
};

// The same, logged on: what a procedure finds when a menu runs it.
struct SimFixture : ScriptedSimProgram {
  explicit SimFixture(const sim::ReceiverSettings& settings = {}) : ScriptedSimProgram(settings) {
    log_on(settings.extended_memory);
  }
};

}  // namespace qm::testing
