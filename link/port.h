// Where the receiver's bytes go: a serial device, or the virtual receiver in the same process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qm::link {

// One open connection to the receiver. Failures of the device are thrown as qm::Fault; a silent
// receiver is never an error here (a wait simply ends without a byte).
class Port {
 public:
  virtual ~Port() = default;
  // Hands one byte to the line. At most 2 bytes wait to go out: while both places are taken the
  // call blocks until one is free, so the program runs at most a few bytes ahead of the line.
  virtual void send(std::uint8_t byte) = 0;
  // True when the receive queue holds a byte, or a line fault is pending (take_byte raises it).
  // Never waits.
  virtual bool byte_waiting() = 0;
  // The oldest received byte. Throws the pending fault instead: "Communication-buffer overflow"
  // after a byte was lost to a full 512-byte queue, "Device I/O error" after a line error or a
  // device that went away. Only called after byte_waiting() said yes.
  virtual std::uint8_t take_byte() = 0;
  // Blocks without using CPU until byte_waiting() would say yes or the program clock reaches
  // deadline_s; returns byte_waiting().
  virtual bool wait_byte(double deadline_s) = 0;
  // Sends what is still queued (giving up after a bounded time on a dead device) and releases
  // the device. Closing twice does nothing.
  virtual void close() = 0;
  // What the port is connected to, for the trace (a device path); empty where there is no name.
  virtual std::string name() const { return {}; }
  // What the device is, for the record: "serial port", "pseudo-terminal", "in-process"; empty
  // where the port cannot say.
  virtual std::string kind() const { return {}; }
};

// Opens port 1 or 2 with the receiver's fixed line settings; throws qm::Fault when it cannot.
using PortOpener = std::function<std::unique_ptr<Port>(int port_number)>;

}  // namespace qm::link
