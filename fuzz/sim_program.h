// A whole program on the virtual clock, its port open to the virtual receiver, its keys scripted.
#pragma once

#include "link/serial_line.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/program.h"
#include "shell/terminal_scripted.h"
#include "sim/firmware.h"
#include "sim/sim_port.h"

namespace qm::fuzz {

struct SimProgram {
  SimProgram() { line.open(1); }

  shell::VirtualClock clock;
  shell::ScriptedTerminal terminal{clock};
  shell::Console console{terminal, clock};
  sim::Receiver receiver;
  link::SerialLine line{clock, sim::sim_port_opener(clock, receiver)};
  Program p{State{}, console, line};
};

}  // namespace qm::fuzz
