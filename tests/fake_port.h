// A port for tests: records every byte sent with its time, answers from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "link/port.h"
#include "link/receiver_map.h"
#include "shell/clock.h"
#include "shell/fault.h"

namespace qm::testing {

class FakePort final : public link::Port {
 public:
  struct Sent {
    std::uint8_t byte;
    double at_s;
  };

  explicit FakePort(shell::Clock& clock) : clock_(clock) {}

  // Replies handed out in order, one per answering opcode; nullopt (or an empty script) means
  // the receiver stays silent for that opcode.
  std::deque<std::optional<std::uint8_t>> replies;
  // Bytes already waiting in the receive queue (left over or unasked for).
  std::deque<std::uint8_t> waiting;
  std::vector<Sent> sent;
  // Set to make the next send or take a device fault.
  const char* fail_with = nullptr;
  bool closed = false;

  void send(std::uint8_t byte) override {
    check();
    sent.push_back({byte, clock_.now_s()});
    if (link::answers(byte) && !replies.empty()) {
      if (const auto r = replies.front()) waiting.push_back(*r);
      replies.pop_front();
    }
  }
  bool byte_waiting() override { return fail_with != nullptr || !waiting.empty(); }
  std::uint8_t take_byte() override {
    check();
    const std::uint8_t b = waiting.front();
    waiting.pop_front();
    return b;
  }
  bool wait_byte(double deadline_s) override {
    if (!byte_waiting()) clock_.sleep_until(deadline_s);
    return byte_waiting();
  }
  void close() override { closed = true; }

  std::vector<std::uint8_t> sent_bytes() const {
    std::vector<std::uint8_t> out;
    for (const Sent& s : sent) out.push_back(s.byte);
    return out;
  }

 private:
  void check() {
    if (fail_with) throw Fault(fail_with, "fake device");
  }
  shell::Clock& clock_;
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
