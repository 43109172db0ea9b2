// The receiver's serial device: a POSIX tty at 1200 bit/s 8N1, held exclusively, paced to the line.
#pragma once

#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/port.h"
#include "shell/clock.h"

namespace qm::link {

// Fault texts of the device beyond the common ones of shell/fault.h.
inline constexpr const char* kPortHeld = "Device held by another program";
inline constexpr const char* kNotSerialDevice = "Not a serial device";
// The terminal the program itself runs on: its settings are the screen's, never the line's.
inline constexpr const char* kOwnTerminal = "Device is the program's own terminal";
inline constexpr const char* kBadFileName = "Bad file name";  // settings the port cannot take

inline constexpr int kLineBitRate = 1200;
// One start bit, 8 data bits, 1 stop bit.
inline constexpr double kByteTime_s = 10.0 / kLineBitRate;
inline constexpr std::size_t kReceiveQueueBytes = 512;
inline constexpr int kTransmitQueueBytes = 2;
// How long closing waits for queued bytes to leave, and sending for a line that stopped moving.
inline constexpr double kTransmitGiveUp_s = 1.0;

// The receiver's line: 1200 bit/s, 8N1, no flow control, raw bytes, line errors marked in-band.
termios receiver_line_settings();

// The line below "Permission denied" for a device the user may not open: the group to be in
// where the device's group may read and write it, otherwise the device's owner and mode as they
// stand (no group would help then).
std::string access_advice(const std::string& device, unsigned mode, const std::string& owner,
                          const std::string& group, const std::string& user);

// Puts every device a TtyPort holds back into its own settings and latency mode and clears
// exclusive use, with async-signal-safe calls only: the last resort of a crash or of a second end
// signal.
void release_ports_in_emergency();

// A fixed-size first-in first-out queue of bytes; a push into a full ring is refused.
template <std::size_t N>
class ByteRing {
  static_assert(N > 0, "a ring holds at least one byte");

 public:
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == N; }
  std::size_t size() const { return count_; }
  bool push(std::uint8_t b) {
    if (full()) return false;
    bytes_[(head_ + count_) % N] = b;
    ++count_;
    return true;
  }
  // Only on a ring that is not empty.
  std::uint8_t pop() {
    const std::uint8_t b = bytes_[head_];
    head_ = (head_ + 1) % N;
    --count_;
    return b;
  }
  void clear() { head_ = count_ = 0; }

 private:
  std::array<std::uint8_t, N> bytes_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// Undoes the driver's in-band marking of line errors (termios PARMRK with INPCK): a data byte 255
// arrives doubled as "\377\377", a byte with a framing or parity error as "\377\0" and the byte, a
// break as "\377\0\0". Anything else after "\377" cannot come from the driver and counts as a line
// error too.
class LineMarkDecoder {
 public:
  enum class Kind { kNothing, kByte, kLineError };
  struct Result {
    Kind kind = Kind::kNothing;
    std::uint8_t byte = 0;
    bool operator==(const Result&) const = default;
  };
  Result feed(std::uint8_t raw);

 private:
  enum class Step { kData, kAfterMark, kAfterMarkZero };
  Step step_ = Step::kData;
};

// The tty held open for the receiver. The receive queue is a 512-byte ring filled on demand: every
// byte_waiting, take_byte and wait_byte first moves everything the kernel holds into the ring, so
// the ring plus the kernel's buffer are the unread bytes, and when they exceed 512 the newest ones
// are lost and the next take is "Communication-buffer overflow". Sending accounts the line's time
// (8.33 ms a byte) on the clock and blocks until at most 2 bytes are ahead of it.
class TtyPort final : public Port {
 public:
  // Opens and sets up the device, with the driver's low-latency mode where it has one; throws
  // qm::Fault (where() names the device) when it cannot, and then leaves the device as it found
  // it. A device the user may not open gives advice() naming the group to be in.
  TtyPort(shell::Clock& clock, std::string device);
  // The same with other line settings; the receiver's port has receiver_line_settings(). Tests
  // ask for settings a pseudo-terminal refuses, to see a failed opening leave the device alone.
  TtyPort(shell::Clock& clock, std::string device, const termios& settings);
  ~TtyPort() override;
  TtyPort(const TtyPort&) = delete;
  TtyPort& operator=(const TtyPort&) = delete;

  void send(std::uint8_t byte) override;
  bool byte_waiting() override;
  std::uint8_t take_byte() override;
  bool wait_byte(double deadline_s) override;
  // Gives the device back as it was found: its settings and latency mode, exclusive use cleared,
  // lock released.
  void close() override;

  std::string name() const override;
  // "pseudo-terminal" when the device is one (by its device number, whatever its path is called:
  // a practice receiver, or a real one behind a bridge, never a cable to a receiver on the
  // bench), else "serial port".
  std::string kind() const override;
  const std::string& device() const { return device_; }
  // True when the opening switched the driver's low-latency mode on (see the README).
  bool low_latency() const { return low_latency_set_; }

 private:
  enum class Pending { kNone, kOverflow, kLineError };

  void check_open() const;
  void pull();
  void read_error_counters();
  // A device that has gone holds nothing more: the queue then only says what came before it went,
  // so the main loop's look at the queue stays quiet and the next exchange is the fault.
  bool ready() const { return pending_ != Pending::kNone || !ring_.empty(); }
  [[noreturn]] void device_gone(const std::string& what);
  void drain_output();

  shell::Clock& clock_;
  std::string device_;
  int fd_ = -1;
  termios saved_{};          // the device's settings as the port found them
  int emergency_slot_ = -1;  // where release_ports_in_emergency finds the device
  ByteRing<kReceiveQueueBytes> ring_;
  LineMarkDecoder decoder_;
  Pending pending_ = Pending::kNone;
  bool gone_ = false;
  std::string gone_what_;
  double line_free_at_s_ = 0.0;       // when the bytes handed over so far have left the line
  bool driver_counts_output_ = true;  // TIOCOUTQ tells what the driver still holds
  bool low_latency_set_ = false;      // switched on by the opening, so switched off on closing
  bool pseudo_terminal_ = false;
  bool has_counters_ = false;
  long overruns_ = 0;      // hardware overruns seen so far
  long buf_overruns_ = 0;  // bytes the driver itself had no room for
};

// Whether a device number is a pseudo-terminal's: either end of a Unix98 pair (the slaves of
// /dev/pts, the multiplexer /dev/ptmx) or of a legacy BSD pair.
bool is_pseudo_terminal_device(unsigned major_number, unsigned minor_number);

// Port 1 is com1_device, port 2 com2_device.
PortOpener tty_port_opener(shell::Clock& clock, std::string com1_device, std::string com2_device);

}  // namespace qm::link
