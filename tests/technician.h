// A technician at the bench, for the procedure tests with live readings: watches the screen the
// program shows, does something on the virtual receiver when a screen appears (sets the
// generator, switches the receiver off), and types at it: a live loop sees no key for a given
// number of readings and then ENTER, a line input gets its keys at once. All on the virtual
// clock, against the virtual receiver.
#pragma once

#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/serial_line.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/program.h"
#include "shell/screen.h"
#include "shell/terminal.h"
#include "shell/terminal_scripted.h"
#include "sim/firmware.h"
#include "sim/signal_model.h"
#include "sim/sim_port.h"
#include "tests/sim_program.h"

namespace qm::testing {

// One thing the technician does: wait until `row` reads `text` (trailing blanks aside; row 0
// waits for nothing), then `act` once, then let `readings` key polls go by without a key, then
// type `keys` (one key a poll or a line input's key).
struct BenchStep {
  int row = 0;
  std::string text;
  std::function<void()> act;
  int readings = 0;
  std::string keys;
};

class Technician final : public shell::Terminal {
 public:
  // Polls in a row that find nothing to do before the technician gives up (ends the script).
  static constexpr long kPatience = 100'000;

  void then(BenchStep step) { steps_.push_back(std::move(step)); }
  bool done() const { return steps_.empty(); }
  // The screen as each step's keys began, in the order of the steps.
  const std::vector<shell::Screen>& seen() const { return seen_; }
  const shell::Screen& screen() const { return shown_; }
  int bells() const { return bells_; }
  long polls() const { return polls_; }

  // Called with every screen the terminal is shown.
  std::function<void(const shell::Screen&)> on_show;

  void show(const shell::Screen& screen) override {
    shown_ = screen;
    if (on_show) on_show(screen);
    look();
  }
  void bell() override { ++bells_; }
  std::optional<int> poll_key() override {
    ++polls_;
    look();
    if (steps_.empty() || !acted_) return idle();
    BenchStep& s = steps_.front();
    if (s.readings > 0) {
      --s.readings;
      return idle();
    }
    idle_ = 0;
    return next_key();
  }
  int wait_key() override {
    look();
    if (steps_.empty() || !acted_ || steps_.front().readings > 0) throw shell::ScriptEnded();
    return next_key();
  }

 private:
  void look() {
    if (acted_ || steps_.empty()) return;
    BenchStep& s = steps_.front();
    if (s.row != 0 && shown_.row_trimmed(s.row) != s.text) return;
    acted_ = true;
    if (s.act) s.act();
    if (s.keys.empty()) finish();
  }
  std::optional<int> idle() {
    if (++idle_ > kPatience) throw shell::ScriptEnded();
    return std::nullopt;
  }
  int next_key() {
    BenchStep& s = steps_.front();
    if (!keys_started_) {
      keys_started_ = true;
      seen_.push_back(shown_);
    }
    const int key = static_cast<unsigned char>(s.keys.front());
    s.keys.erase(0, 1);
    if (s.keys.empty()) finish();
    return key;
  }
  void finish() {
    if (!keys_started_) seen_.push_back(shown_);
    steps_.pop_front();
    acted_ = false;
    keys_started_ = false;
    look();
  }

  std::deque<BenchStep> steps_;
  std::vector<shell::Screen> seen_;
  shell::Screen shown_;
  bool acted_ = false;
  bool keys_started_ = false;
  long idle_ = 0;
  long polls_ = 0;
  int bells_ = 0;
};

// The technician's parts: the virtual clock, the technician at the keys, the receiver.
struct TechnicianParts {
  shell::VirtualClock clock;
  Technician technician;
  sim::Receiver receiver;
};

// A logged-on program whose console the technician watches and types at, on the virtual clock,
// its port leading to the virtual receiver.
struct BenchFixture : TechnicianParts, SimProgram {
  BenchFixture() : SimProgram(clock, technician, receiver) { log_on(true); }

  // One generator at 7.1 MHz on the antenna input.
  void generator(double level_dbm) {
    receiver.set_antenna(sim::AntennaSignal::one_tone(7.1e6, level_dbm));
  }
  // The generator set so that the receiver's meter reads `reading` at 7.1 MHz.
  void generator_for(int reading) { generator(level_for(reading)); }
  // The level at which the receiver's meter reads `reading`.
  static double level_for(int reading) {
    double lo = -200.0, hi = 30.0;
    for (int i = 0; i < 100; ++i) {
      const double mid = (lo + hi) / 2;
      (sim::s_meter(mid) < reading ? lo : hi) = mid;
    }
    return hi;
  }

  // The screen as the technician last saw it.
  std::string row(int r) const { return technician.screen().row_trimmed(r); }
};

}  // namespace qm::testing
