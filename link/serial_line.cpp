// The serial line: the one open port to the receiver, reply waits and the logon drain; with a
// trace, every event of the exchange goes to it as well.
#include "link/serial_line.h"

#include <string>

#include "link/trace.h"
#include "shell/fault.h"

namespace qm::link {

namespace {

std::string fault_words(const Fault& f) {
  std::string words = std::string("fault ") + f.what();
  if (!f.where().empty()) words += " (" + f.where() + ")";
  return words;
}

}  // namespace

SerialLine::~SerialLine() {
  try {
    close();
  } catch (...) {
    // The port is going away with the program; there is nobody left to tell.
  }
}

template <class Op>
auto SerialLine::traced(Op op) {
  if (!trace_) return op();
  try {
    return op();
  } catch (const Fault& f) {
    trace_->event(fault_words(f));
    throw;
  }
}

void SerialLine::open(int port_number) {
  close();
  const std::string port_words = "open port " + std::to_string(port_number);
  try {
    port_ = opener_(port_number);
  } catch (const Fault& f) {
    if (trace_) trace_->event(port_words + ": " + fault_words(f));
    throw;
  }
  port_number_ = port_number;
  if (trace_) {
    const std::string name = port_->name();
    trace_->event(name.empty() ? port_words : port_words + " " + name);
  }
}

std::string SerialLine::port_kind() const {
  return port_ ? port_->kind() : std::string();
}

void SerialLine::close() {
  if (!port_) return;
  std::unique_ptr<Port> port = std::move(port_);
  // Written however the closing ends: an end signal may cut its wait short.
  struct Noted {
    Trace* trace;
    int number;
    ~Noted() {
      if (trace) trace->event("close port " + std::to_string(number));
    }
  } noted{trace_, port_number_};
  port->close();
}

Port& SerialLine::port() {
  if (!port_) throw Fault(kBadFileNumber, "serial port not open");
  return *port_;
}

void SerialLine::send(std::uint8_t byte) {
  traced([&] { port().send(byte); });
  if (trace_) trace_->byte(kToReceiver, byte);
}

// A port that is not open has nothing waiting, so the main loop's look at the queue stays quiet
// after a failed opening; the next exchange on it is the fault.
bool SerialLine::byte_waiting() {
  return port_ && traced([&] { return port_->byte_waiting(); });
}

std::uint8_t SerialLine::take_byte() {
  const std::uint8_t b = traced([&] { return port().take_byte(); });
  if (trace_) trace_->byte(kFromReceiver, b);
  return b;
}

void SerialLine::discard_waiting(std::string_view note) {
  Port& p = port();
  while (byte_waiting()) {
    const std::uint8_t b = traced([&] { return p.take_byte(); });
    if (trace_) trace_->byte(kFromReceiver, b, note);
  }
}

void SerialLine::send_request(std::uint8_t byte) {
  discard_waiting("unasked");
  send(byte);
}

// The time-out runs from the call, which is when the opcode byte was handed over, not when it
// left the line. A byte that has arrived is looked at before the clock is: after the program was
// held up (suspended, a loaded machine) the reply that came in time is still its answer. The
// deadline is compared as it was computed, so the wait cannot stall at its last instant through
// rounding.
int SerialLine::wait_reply() {
  Port& p = port();
  const double deadline_s = clock_.now_s() + kReplyTimeout_s;
  for (;;) {
    if (byte_waiting()) return take_byte();
    if (clock_.now_s() >= deadline_s) {
      if (trace_) trace_->event("time-out 2.0 s without a reply");
      return -1;
    }
    traced([&] { return p.wait_byte(deadline_s); });
  }
}

// A receiver that keeps sending keeps this running: it stops only at a pause after which
// nothing is waiting.
void SerialLine::drain() {
  Port& p = port();
  for (;;) {
    clock_.pause(kDrainStep_s);
    if (!byte_waiting()) return;
    const std::uint8_t b = traced([&] { return p.take_byte(); });
    if (trace_) trace_->byte(kFromReceiver, b, "drained");
  }
}

void SerialLine::note_command_string(std::string_view text) {
  if (trace_) trace_->text("command", text);
}

void SerialLine::note_monitor_line(std::string_view text) {
  if (trace_) trace_->text("monitor", text);
}

}  // namespace qm::link
