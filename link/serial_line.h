// The program's only access to the receiver's port: open, close, send, take, reply wait, drain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "link/port.h"
#include "shell/clock.h"

namespace qm::link {

class Trace;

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
  // What the open port is (Port::kind); empty when none is open.
  std::string port_kind() const;

  // Without an open port sending and taking are the fault "Bad file number"; nothing is waiting.
  void send(std::uint8_t byte);
  bool byte_waiting();
  std::uint8_t take_byte();

  // Hands over a byte that asks the receiver for an answer. Whatever is waiting in the receive
  // queue before it cannot be its answer (a reply that came after its time-out, noise), so it is
  // thrown away first: a late reply never shifts the replies of the requests after it.
  void send_request(std::uint8_t byte);
  // One reply byte within 2.0 s of the call, or -1; a byte already waiting is taken at once, and
  // a byte that has arrived is taken even when the program itself was held up past the deadline.
  int wait_reply();
  // Logon form: pause 0.2 s; stop when nothing is waiting, else discard one byte and repeat.
  void drain();

  shell::Clock& clock() { return clock_; }

  // From now on every byte, opening, closing, time-out and fault goes to trace too (nullptr: no
  // trace). The trace must outlive the line.
  void set_trace(Trace* trace) { trace_ = trace; }
  // The text the next bytes come from, for the trace: a command string, or a line typed at the
  // monitor's prompt.
  void note_command_string(std::string_view text);
  void note_monitor_line(std::string_view text);

 private:
  Port& port();
  // Takes every byte waiting in the receive queue, noted in the trace as note.
  void discard_waiting(std::string_view note);
  // Runs op; a fault it throws goes to the trace on its way up.
  template <class Op>
  auto traced(Op op);

  shell::Clock& clock_;
  PortOpener opener_;
  std::unique_ptr<Port> port_;
  int port_number_ = 0;
  Trace* trace_ = nullptr;
};

}  // namespace qm::link
