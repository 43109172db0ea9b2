// The soak's faults: of the line (the receiver gone silent, noise, bursts past the receive
// queue, the device unplugged and back), let in at random times through the ports the program
// opens, and the soak's own SIGTERM at a byte of the editor's save.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "link/port.h"
#include "shell/clock.h"
#include "sim/firmware.h"
#include "sim/sim_port.h"
#include "soak/dice.h"
#include "soak/soak.h"

namespace qm::soak {

// What a check needs to know of the line: it counts every start and end of a silent line or a
// gone device, and whether the open port has a cut line or a device that has gone.
struct LineState {
  long epoch = 0;
  bool troubled = false;
};

class SoakPort;

class Faults {
 public:
  // Off (enabled false), the line always works.
  Faults(Dice& dice, shell::Clock& clock, Report& report, bool enabled);

  // Lets the faults that are due by now begin or end.
  void tick();
  // A port for the program: a fault for a port number other than 1 or 2 or an unplugged
  // device, else the receiver's port with the faults' hands on its line.
  std::unique_ptr<link::Port> open_port(int port_number, sim::Receiver& receiver);
  LineState line_state() const { return {line_epoch_, line_troubled()}; }
  // The faults that have ended since the last call: each one survived once a key is taken.
  long take_ended() {
    const long n = faults_ended_;
    faults_ended_ = 0;
    return n;
  }

  // SIGTERM after the given number of bytes more handed to the line.
  void arm_signal(int bytes) { signal_countdown_ = bytes; }
  void disarm_signal() { signal_countdown_ = 0; }
  // The soak's own signal has gone out (not one the user sent), and not been handled yet.
  bool signal_raised() const { return signal_raised_; }
  void signal_handled() {
    signal_raised_ = false;
    signal_countdown_ = 0;
  }

  // The hooks of SoakPort.
  void opened(SoakPort* port) { ports_.push_back(port); }
  void closed(SoakPort* port) { std::erase(ports_, port); }
  void byte_sent();

 private:
  void start_fault();
  void end_fault();
  bool line_troubled() const;

  Dice& dice_;
  shell::Clock& clock_;
  Report& report_;
  bool enabled_;
  std::vector<SoakPort*> ports_;
  bool gone_ = false;
  bool fault_active_ = false;
  FaultKind active_kind_ = FaultKind::kSilent;
  double fault_until_s_ = 0.0;
  double next_fault_s_ = 0.0;
  long line_epoch_ = 0;
  long faults_ended_ = 0;  // ended, and not yet followed by a key
  // Bytes of the save still to go before the soak's own SIGTERM; 0 for none. The soak knows its
  // own signal from one the user sent it (which ends the soak).
  int signal_countdown_ = 0;
  bool signal_raised_ = false;
};

// The in-process port with the soak's hands on the line: each call first lets due faults begin
// or end, then goes to the virtual receiver's port.
class SoakPort final : public link::Port {
 public:
  SoakPort(Faults& faults, shell::Clock& clock, sim::Receiver& receiver)
      : faults_(faults), sim_(clock, receiver, &options) {
    faults_.opened(this);
  }
  ~SoakPort() override { faults_.closed(this); }
  SoakPort(const SoakPort&) = delete;
  SoakPort& operator=(const SoakPort&) = delete;

  void send(std::uint8_t byte) override {
    faults_.tick();
    sim_.send(byte);
    faults_.byte_sent();
  }
  bool byte_waiting() override {
    faults_.tick();
    return sim_.byte_waiting();
  }
  std::uint8_t take_byte() override {
    faults_.tick();
    return sim_.take_byte();
  }
  bool wait_byte(double deadline_s) override {
    faults_.tick();
    return sim_.wait_byte(deadline_s);
  }
  void close() override { sim_.close(); }
  std::string name() const override { return sim_.name(); }

  void inject(const std::vector<std::uint8_t>& bytes) { sim_.inject(bytes); }

  sim::LineOptions options;  // before sim_, which reads it from its first call on

 private:
  Faults& faults_;
  sim::SimPort sim_;
};

}  // namespace qm::soak
