// A port for tests: records every byte sent with its time, delivers bytes at set virtual times
// and answers the answering opcodes from a script.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "link/port.h"
#include "link/receiver_map.h"
#include "shell/clock.h"
#include "shell/fault.h"

namespace qm::testing {

class FakePort final : public link::Port {
 public:
  // The receiver's answer to one answering opcode: a byte that arrives delay_s after the opcode
  // was handed over, or silence.
  struct Reply {
    Reply(std::uint8_t b, double delay = 0.0) : byte(b), delay_s(delay) {}
    Reply(std::nullopt_t) {}
    std::optional<std::uint8_t> byte;
    double delay_s = 0.0;
  };
  struct Sent {
    std::uint8_t byte;
    double at_s;
  };

  explicit FakePort(shell::Clock& clock) : clock_(clock) {}

  // One reply per answering opcode, in order; once they are used up the receiver is silent.
  std::deque<Reply> replies;
  std::vector<Sent> sent;
  // Set to make every later send and take a device fault.
  const char* fail_with = nullptr;
  // Set to make the send of that index (counted from 0) and everything after it the fault
  // "Device I/O error", as a line lost in the middle of a write.
  std::optional<std::size_t> lost_at_send;
  int closes = 0;
  int waits = 0;
  // The program is held up this long in its next wait (suspended with Ctrl-Z, a loaded machine):
  // the clock jumps on, whatever arrived meanwhile.
  double stall_s = 0.0;

  // A byte that reaches the receive queue at at_s (unasked for, or left over).
  void arrive(double at_s, std::uint8_t byte) {
    const auto later = std::upper_bound(arrivals_.begin(), arrivals_.end(), at_s,
                                        [](double t, const Arrival& a) { return t < a.at_s; });
    arrivals_.insert(later, {at_s, byte});
  }
  // Bytes not yet taken, arrived or still on their way.
  std::size_t queued() const { return arrivals_.size(); }

  void send(std::uint8_t byte) override {
    if (lost_at_send && sent.size() >= *lost_at_send) fail_with = kDeviceIoError;
    check();
    sent.push_back({byte, clock_.now_s()});
    if (!link::answers(byte) || replies.empty()) return;
    const Reply r = replies.front();
    replies.pop_front();
    if (r.byte) arrive(clock_.now_s() + r.delay_s, *r.byte);
  }
  bool byte_waiting() override {
    return fail_with != nullptr || (!arrivals_.empty() && arrivals_.front().at_s <= clock_.now_s());
  }
  std::uint8_t take_byte() override {
    check();
    if (!byte_waiting()) {
      ADD_FAILURE() << "take_byte without a waiting byte";
      return 0;
    }
    const std::uint8_t b = arrivals_.front().byte;
    arrivals_.pop_front();
    return b;
  }
  bool wait_byte(double deadline_s) override {
    ++waits;
    if (stall_s > 0.0) {
      clock_.sleep_until(clock_.now_s() + std::exchange(stall_s, 0.0));
    } else if (!byte_waiting()) {
      const double next_s = arrivals_.empty() ? deadline_s : arrivals_.front().at_s;
      clock_.sleep_until(std::min(next_s, deadline_s));
    }
    return byte_waiting();
  }
  void close() override { ++closes; }

  std::vector<std::uint8_t> sent_bytes() const {
    std::vector<std::uint8_t> out;
    for (const Sent& s : sent) out.push_back(s.byte);
    return out;
  }

 private:
  struct Arrival {
    double at_s;
    std::uint8_t byte;
  };
  void check() const {
    if (fail_with) throw Fault(fail_with, "fake device");
  }

  shell::Clock& clock_;
  std::deque<Arrival> arrivals_;
};

// Hands a test's FakePort to the line, which destroys what it opened on close, while the test
// keeps the port itself to inspect afterwards.
class PortHandle final : public link::Port {
 public:
  explicit PortHandle(FakePort& port) : port_(port) {}
  void send(std::uint8_t byte) override { port_.send(byte); }
  bool byte_waiting() override { return port_.byte_waiting(); }
  std::uint8_t take_byte() override { return port_.take_byte(); }
  bool wait_byte(double deadline_s) override { return port_.wait_byte(deadline_s); }
  void close() override { port_.close(); }

 private:
  FakePort& port_;
};

}  // namespace qm::testing
