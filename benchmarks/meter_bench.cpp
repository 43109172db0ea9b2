// Figures of the measuring instruments under SCPI: the IF alignment's live loop with the counter
// and the voltmeter attached over real sockets (the voltmeter reading TP2 on the instrument's own
// thread), against the same loop with nothing attached, side by side in one run, on the real path
// (the tty port to qm4620-sim on its pseudo-terminal, whose --scpi-counter and --scpi-voltmeter
// serve the instruments).
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "align/if_system.h"
#include "benchmarks/bench_support.h"
#include "follow/point_reader.h"
#include "follow/reading_terminal.h"
#include "instruments/scpi.h"
#include "instruments/scpi_meter.h"
#include "link/serial_line.h"
#include "link/tty_port.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/program.h"
#include "shell/terminal.h"

namespace {

using qm::bench::figure;
using qm::bench::median;

constexpr int kRounds = 5;  // each: one run without the instruments, one with them
constexpr double kWindow_s = 4.0;

// One run of the live loop; with the instruments, the voltmeter reads TP2 twice a second.
double loop_rate(const qm::bench::SimHost& sim, bool with_meters) {
  qm::shell::SteadyClock clock;
  std::unique_ptr<qm::instruments::ScpiMeter> counter, voltmeter;
  std::optional<qm::follow::PointReader> reader;
  qm::bench::WindowTerminal counting(clock, kWindow_s);
  std::optional<qm::follow::ReadingTerminal> reading;
  if (with_meters) {
    std::string why;
    counter = qm::instruments::ScpiMeter::connect(
        sim.scpi()[0], qm::instruments::InstrumentKind::kFrequencyCounter, "counter", nullptr, why);
    if (counter) {
      voltmeter = qm::instruments::ScpiMeter::connect(
          sim.scpi()[1], qm::instruments::InstrumentKind::kVoltmeter, "voltmeter", nullptr, why);
    }
    if (!counter || !voltmeter) qm::bench::die("the instruments: " + why);
    reader.emplace(std::array<qm::link::Meter*, 2>{counter.get(), voltmeter.get()}, clock, nullptr);
    reading.emplace(counting, *reader, clock);
  }
  qm::shell::Console console(reading ? static_cast<qm::shell::Terminal&>(*reading) : counting,
                             clock);
  qm::link::SerialLine line(clock, qm::link::tty_port_opener(clock, sim.device(), sim.device()));
  qm::Program p{qm::State{}, console, line};
  line.open(1);
  qm::align::if_system_alignment(p);
  line.close();
  if (p.state.completion != qm::kTrue) qm::bench::die("the loop did not end by ENTER");
  if (with_meters && counting.title.find("TP2 ") == std::string::npos) {
    qm::bench::die("the voltmeter read nothing on TP2: " + counting.title);
  }
  return counting.rate();
}

}  // namespace

int main() {
  qm::bench::SimHost sim({"--scpi-counter=0", "--scpi-voltmeter=0"});
  if (sim.scpi().size() != 2) qm::bench::die("qm4620-sim named no SCPI addresses");
  std::vector<double> off, on;
  for (int i = 0; i < kRounds; ++i) {
    off.push_back(loop_rate(sim, false));
    on.push_back(loop_rate(sim, true));
  }
  const double rate_off = median(off), rate_on = median(on);
  std::printf("IF alignment's live loop: %d rounds of %.0f s, median of each\n", kRounds,
              kWindow_s);
  figure("IF readings, no instrument", rate_off, rate_off, "1/s", 100.0);
  const bool met = figure("IF readings, counter and voltmeter on", rate_on, rate_off, "1/s",
                          100.0 * rate_on / rate_off, ">= 99.5 % off", rate_on >= 0.995 * rate_off);
  return met ? 0 : 1;
}
