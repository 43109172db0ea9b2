// The in-process port to the virtual receiver, with the timing of a 1200 bit/s line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "link/port.h"
#include "shell/clock.h"
#include "sim/firmware.h"
#include "sim/line_noise.h"

namespace qm::sim {

// One byte is 10 bit times (start, 8 data, stop) at 1200 bit/s.
inline constexpr double kByteTime_s = 10.0 / 1200.0;
inline constexpr std::size_t kReceiveQueueSize = 512;
inline constexpr std::size_t kTransmitQueueSize = 2;

// Troubles of the line, set by a test; a port reads them at every call.
struct LineOptions {
  double noise_rate_per_s = 0.0;  // unasked-for bytes arriving on the receive line
  std::uint32_t noise_seed = 1;
  // The device has gone: nothing more arrives, and once the bytes that came before are taken,
  // every send, take and wait is the fault "Device I/O error" (the queue looks empty).
  bool device_gone = false;
  // The cable is out: bytes sent are lost on the way, and nothing arrives (answers on their way
  // and noise included) until it is back.
  bool line_cut = false;
};

// The receive queue: a fixed ring of 512 bytes.
class ReceiveQueue {
 public:
  static_assert(kReceiveQueueSize > 0);
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == kReceiveQueueSize; }
  std::size_t size() const { return size_; }
  void push(std::uint8_t byte) {
    bytes_[(head_ + size_) % kReceiveQueueSize] = byte;
    ++size_;
  }
  std::uint8_t pop() {
    std::uint8_t byte = bytes_[head_];
    head_ = (head_ + 1) % kReceiveQueueSize;
    --size_;
    return byte;
  }

 private:
  std::array<std::uint8_t, kReceiveQueueSize> bytes_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// Accounts the line on the program's clock: a byte sent occupies the line for kByteTime_s after
// the bytes before it; at most 2 bytes are unfinished, so send() sleeps on the clock while both
// places are taken; an answer leaves the receiver when its opcode has fully arrived and is in the
// receive queue kByteTime_s later. The receiver takes each byte as it is handed over, so its
// memory shows a string's effect as soon as the string has been sent; only the timing of its
// answers depends on the line, and nothing the program sees differs from a real line.
class SimPort final : public link::Port {
 public:
  SimPort(shell::Clock& clock, Receiver& receiver, const LineOptions* options = nullptr);

  void send(std::uint8_t byte) override;
  bool byte_waiting() override;
  std::uint8_t take_byte() override;
  bool wait_byte(double deadline_s) override;
  void close() override;
  std::string name() const override { return "(virtual receiver)"; }
  std::string kind() const override { return "in-process"; }

  // Bytes nobody asked for, arriving now.
  void inject(std::span<const std::uint8_t> bytes);
  // Bytes in the receive queue now.
  std::size_t queued();

 private:
  void settle();
  void sleep_to(double deadline_s);
  double next_arrival_s() const;
  void arrive(std::uint8_t byte);
  bool gone() const { return options_ && options_->device_gone; }
  bool cut() const { return options_ && options_->line_cut; }

  shell::Clock& clock_;
  Receiver& receiver_;
  const LineOptions* options_;
  bool closed_ = false;

  // Ends of the bytes not yet fully on the line, oldest first.
  std::array<double, kTransmitQueueSize> tx_ends_{};
  std::size_t tx_count_ = 0;
  double tx_free_s_;
  double rx_free_s_;

  std::multimap<double, std::uint8_t> in_flight_;  // arrival time -> byte
  LineNoise noise_;
  ReceiveQueue queue_;
  bool overflow_ = false;
};

// Opens port 1 or 2: both reach the same receiver. Other numbers are "Device unavailable".
link::PortOpener sim_port_opener(shell::Clock& clock, Receiver& receiver,
                                 const LineOptions* options = nullptr);

}  // namespace qm::sim
