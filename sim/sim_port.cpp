// The in-process port to the virtual receiver: line timing, receive queue, line troubles.
#include "sim/sim_port.h"

#include <algorithm>
#include <limits>
#include <string>

#include "shell/fault.h"

namespace qm::sim {

namespace {
constexpr const char* kWhere = "virtual receiver";
constexpr double kNever = std::numeric_limits<double>::infinity();
}  // namespace

SimPort::SimPort(shell::Clock& clock, Receiver& receiver, const LineOptions* options)
    : clock_(clock),
      receiver_(receiver),
      options_(options),
      tx_free_s_(clock.now_s()),
      rx_free_s_(clock.now_s()) {
  if (options_) noise_ = LineNoise(options_->noise_rate_per_s, options_->noise_seed, clock.now_s());
}

void SimPort::arrive(std::uint8_t byte) {
  if (cut()) return;
  // A byte that finds the queue full is lost; the next take reports it.
  if (queue_.full()) {
    overflow_ = true;
    return;
  }
  queue_.push(byte);
}

// Everything that has arrived by now goes into the receive queue, in order of arrival.
void SimPort::settle() {
  double now = clock_.now_s();
  for (;;) {
    double reply_s = in_flight_.empty() ? kNever : in_flight_.begin()->first;
    double noise_s = noise_.next_s();
    if (reply_s <= noise_s && reply_s <= now) {
      arrive(in_flight_.begin()->second);
      in_flight_.erase(in_flight_.begin());
    } else if (noise_s < reply_s && noise_s <= now) {
      arrive(noise_.take());
    } else {
      break;
    }
  }
  while (tx_count_ > 0 && tx_ends_[0] <= now) {
    std::copy(tx_ends_.begin() + 1, tx_ends_.end(), tx_ends_.begin());
    --tx_count_;
  }
}

// The line's accounting counts on every wait reaching its deadline (the transmit queue has no
// place for a third byte, and a wait for an answer would never end): a clock that wakes early is
// a fault of the line, not a byte written past the queue's end.
void SimPort::sleep_to(double deadline_s) {
  clock_.sleep_until(deadline_s);
  if (clock_.now_s() < deadline_s) {
    throw Fault(kDeviceIoError, std::string(kWhere) + ": the clock woke before its deadline");
  }
}

double SimPort::next_arrival_s() const {
  double reply_s = in_flight_.empty() ? kNever : in_flight_.begin()->first;
  return std::min(reply_s, noise_.next_s());
}

void SimPort::send(std::uint8_t byte) {
  if (closed_) throw Fault(kBadFileNumber, kWhere);
  if (gone()) throw Fault(kDeviceIoError, kWhere);
  settle();
  if (tx_count_ == kTransmitQueueSize) {
    sleep_to(tx_ends_[0]);
    settle();
  }
  double start_s = std::max(clock_.now_s(), tx_free_s_);
  tx_free_s_ = start_s + kByteTime_s;
  tx_ends_[tx_count_++] = tx_free_s_;
  if (cut()) return;

  if (std::optional<std::uint8_t> answer = receiver_.take(byte)) {
    // The receiver answers once the opcode is in; its answer then takes one byte time.
    double out_s = std::max(tx_free_s_, rx_free_s_);
    rx_free_s_ = out_s + kByteTime_s;
    in_flight_.emplace(rx_free_s_, *answer);
  }
}

// A device that has gone receives nothing more: what came before is still taken, then the queue
// stays quiet and every exchange is the fault, as on a tty that has hung up.
bool SimPort::byte_waiting() {
  if (closed_) return false;
  if (!gone()) settle();
  return !queue_.empty() || overflow_;
}

std::uint8_t SimPort::take_byte() {
  if (closed_) throw Fault(kBadFileNumber, kWhere);
  if (!gone()) settle();
  if (overflow_) {
    overflow_ = false;
    throw Fault(kBufferOverflow, kWhere);
  }
  if (queue_.empty()) {
    throw Fault(kDeviceIoError, std::string(kWhere) + (gone() ? ": gone" : ": nothing received"));
  }
  return queue_.pop();
}

bool SimPort::wait_byte(double deadline_s) {
  for (;;) {
    if (byte_waiting()) return true;
    if (gone()) throw Fault(kDeviceIoError, std::string(kWhere) + ": gone");
    double next_s = closed_ ? kNever : next_arrival_s();
    if (next_s > deadline_s) {
      sleep_to(deadline_s);
      return byte_waiting();
    }
    sleep_to(next_s);
  }
}

void SimPort::close() {
  if (closed_) return;
  // What is still on the line goes out first; a device that has gone takes nothing more.
  if (!gone()) sleep_to(tx_free_s_);
  closed_ = true;
  in_flight_.clear();
}

void SimPort::inject(std::span<const std::uint8_t> bytes) {
  if (closed_) return;
  double now = clock_.now_s();
  for (std::uint8_t b : bytes) in_flight_.emplace(now, b);
  settle();
}

std::size_t SimPort::queued() {
  settle();
  return queue_.size();
}

link::PortOpener sim_port_opener(shell::Clock& clock, Receiver& receiver,
                                 const LineOptions* options) {
  return [&clock, &receiver, options](int port_number) -> std::unique_ptr<link::Port> {
    if (port_number != 1 && port_number != 2) {
      throw Fault(kDeviceUnavailable, "COM" + std::to_string(port_number));
    }
    return std::make_unique<SimPort>(clock, receiver, options);
  };
}

}  // namespace qm::sim
