// The serial line: the one open port to the receiver, reply waits and the logon drain.
#include "link/serial_line.h"

#include "shell/fault.h"

namespace qm::link {

SerialLine::~SerialLine() {
  try {
    close();
  } catch (...) {
    // The port is going away with the program; there is nobody left to tell.
  }
}

void SerialLine::open(int port_number) {
  close();
  port_ = opener_(port_number);
}

void SerialLine::close() {
  if (!port_) return;
  std::unique_ptr<Port> port = std::move(port_);
  port->close();
}

Port& SerialLine::port() {
  if (!port_) throw Fault(kBadFileNumber, "serial port not open");
  return *port_;
}

void SerialLine::send(std::uint8_t byte) {
  port().send(byte);
}

// A port that is not open has nothing waiting, so the main loop's look at the queue stays quiet
// after a failed opening; the next exchange on it is the fault.
bool SerialLine::byte_waiting() {
  return port_ && port_->byte_waiting();
}

std::uint8_t SerialLine::take_byte() {
  return port().take_byte();
}

// The time-out runs from the call, which is when the opcode byte was handed over, not when it
// left the line. The deadline is compared as it was computed, so the wait cannot stall at its
// last instant through rounding.
int SerialLine::wait_reply() {
  Port& p = port();
  const double deadline_s = clock_.now_s() + kReplyTimeout_s;
  for (;;) {
    if (clock_.now_s() >= deadline_s) return -1;
    if (p.byte_waiting()) return p.take_byte();
    p.wait_byte(deadline_s);
  }
}

// A receiver that keeps sending keeps this running: it stops only at a pause after which
// nothing is waiting.
void SerialLine::drain() {
  Port& p = port();
  for (;;) {
    clock_.pause(kDrainStep_s);
    if (!p.byte_waiting()) return;
    p.take_byte();
  }
}

}  // namespace qm::link
