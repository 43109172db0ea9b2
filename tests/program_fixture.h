// A whole program context on the virtual clock: scripted keys, the screen model, a fake port.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fake_port.h"
#include "link/serial_line.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/program.h"
#include "shell/terminal_scripted.h"

namespace qm::testing {

struct ProgramFixture {
  shell::VirtualClock clock;
  shell::ScriptedTerminal terminal{clock};
  shell::Console console{terminal, clock};
  // The port the line opened last; it stays here after the line closed it.
  FakePort* port = nullptr;
  std::vector<std::unique_ptr<FakePort>> opened_ports;
  int opened = 0;
  int last_port_number = 0;
  const char* open_fault = nullptr;
  link::SerialLine line{clock, [this](int n) -> std::unique_ptr<link::Port> {
                          if (open_fault) throw Fault(open_fault, "/dev/fake");
                          ++opened;
                          last_port_number = n;
                          auto& fresh =
                              opened_ports.emplace_back(std::make_unique<FakePort>(clock));
                          fresh->replies = next->replies;
                          fresh->waiting = next->waiting;
                          port = fresh.get();
                          return std::make_unique<PortHandle>(*fresh);
                        }};
  // The script the next opened port starts with.
  std::unique_ptr<FakePort> next = std::make_unique<FakePort>(clock);
  Program p{State{}, console, line};

  std::string row(int r) const { return console.screen().row_trimmed(r); }
};

}  // namespace qm::testing
