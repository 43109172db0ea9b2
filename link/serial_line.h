// The program's only access to the receiver's port: open, close, send, take, reply wait, drain.
#pragma once

#include <cstdint>
#include <memory>

#include "link/port.h"
#include "shell/clock.h"

namespace qm::link {

inline constexpr double kReplyTimeout_s = 2.0;
inline constexpr double kDrainStep_s = 0.2;

class SerialLine {
 public:
  SerialLine(shell::Clock& clock, PortOpener opener) : clock_(clock), opener_(std::move(opener)) {}
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Closes the port if open, then opens port 1 or 2 (faults propagate).
  void open(int port_number);
  void close();
  bool is_open() const { return port_ != nullptr; }

  // Without an open port sending and taking are the fault "Bad file number"; nothing is waiting.
  void send(std::uint8_t byte);
  bool byte_waiting();
  std::uint8_t take_byte();

  // One reply byte within 2.0 s of the call, or -1; a byte already waiting is taken at once.
  int wait_reply();
  // Logon form: pause 0.2 s; stop when nothing is waiting, else discard one byte and repeat.
  void drain();

  shell::Clock& clock() { return clock_; }

 private:
  Port& port();

  shell::Clock& clock_;
  PortOpener opener_;
  std::unique_ptr<Port> port_;
};

}  // namespace qm::link
