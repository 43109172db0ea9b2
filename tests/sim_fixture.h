// A logged-on program on the virtual clock whose port leads to the virtual receiver: scripted
// keys, the screen model, and the receiver's memory and received bytes to inspect.
#pragma once

#include <string>
#include <vector>

#include "link/serial_line.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/program.h"
#include "shell/terminal_scripted.h"
#include "sim/firmware.h"
#include "sim/sim_port.h"

namespace qm::testing {

struct SimFixture {
  explicit SimFixture(sim::ReceiverSettings settings = {}) : receiver(settings) {
    line.open(1);
    p.state.logged_on = kTrue;
    p.state.extended_memory = to_flag(settings.extended_memory);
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
  std::vector<std::uint8_t> received() const { return receiver.received(); }

  shell::VirtualClock clock;
  shell::ScriptedTerminal terminal{clock};
  shell::Console console{terminal, clock};
  sim::Receiver receiver;
  link::SerialLine line{clock, sim::sim_port_opener(clock, receiver)};
  Program p{State{}, console, line};
};

}  // namespace qm::testing
