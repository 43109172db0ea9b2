// A whole program context on the virtual clock: scripted keys, the screen model, fake ports.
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
  // What every port the line opens starts with.
  struct Script {
    std::deque<FakePort::Reply> replies;
    std::vector<std::uint8_t> waiting;  // already in the receive queue when it opens
  };

  shell::VirtualClock clock;
  shell::ScriptedTerminal terminal{clock};
  shell::Console console{terminal, clock};
  Script script;
  // Set to make opening a port this fault.
  const char* open_fault = nullptr;
  // The ports opened so far, by port number and in order; they stay here after the line closed
  // them. `port` is the last one.
  std::vector<int> opened;
  std::vector<std::unique_ptr<FakePort>> ports;
  FakePort* port = nullptr;
  link::SerialLine line{clock, [this](int n) -> std::unique_ptr<link::Port> {
                          if (open_fault) throw Fault(open_fault, "/dev/fake");
                          opened.push_back(n);
                          port = ports.emplace_back(std::make_unique<FakePort>(clock)).get();
                          port->replies = script.replies;
                          for (std::uint8_t b : script.waiting) port->arrive(clock.now_s(), b);
                          return std::make_unique<PortHandle>(*port);
                        }};
  Program p{State{}, console, line};

  std::string row(int r) const { return console.screen().row_trimmed(r); }
};

}  // namespace qm::testing
