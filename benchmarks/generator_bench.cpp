// Figures of the generators under SCPI: the live loops of the IF alignment and of the mixer screen
// with the bench following the screen on generators over real sockets, against the same loops
// with nothing attached, side by side in one run, on the real path (the tty port to qm4620-sim on
// its pseudo-terminal, whose --scpi and --scpi2 serve the generators).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "align/if_system.h"
#include "align/mixer_bias.h"
#include "benchmarks/bench_support.h"
#include "follow/following_terminal.h"
#include "follow/screen_follower.h"
#include "instruments/scpi_generator.h"
#include "link/serial_line.h"
#include "link/tty_port.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/program.h"
#include "shell/terminal.h"

namespace {

using qm::bench::figure;
using qm::bench::median;

constexpr int kRounds = 5;  // each: one run without the generators, one with them
constexpr double kIfWindow_s = 4.0;
constexpr double kMixerWindow_s = 6.0;

// One run of a live loop; with the generators, the bench sets them about a second into it, as
// the loop's signal line asks.
double loop_rate(const qm::bench::SimHost& sim, bool with_generators, bool mixer) {
  qm::shell::SteadyClock clock;
  std::unique_ptr<qm::instruments::ScpiGenerator> first, second;
  std::unique_ptr<qm::follow::ScreenFollower> bench;
  if (with_generators) {
    std::string why;
    first = qm::instruments::ScpiGenerator::connect(sim.scpi()[0], {}, "generator", nullptr, why);
    if (first) {
      second =
          qm::instruments::ScpiGenerator::connect(sim.scpi()[1], {}, "generator2", nullptr, why);
    }
    if (!first || !second) qm::bench::die("the generators: " + why);
    bench = std::make_unique<qm::follow::ScreenFollower>(*first, second.get(), nullptr, clock);
  }
  qm::bench::WindowTerminal counting(clock, mixer ? kMixerWindow_s : kIfWindow_s);
  std::optional<qm::follow::FollowingTerminal> watched;
  if (bench) watched.emplace(counting, *bench, clock);
  qm::shell::Console console(watched ? static_cast<qm::shell::Terminal&>(*watched) : counting,
                             clock);
  qm::link::SerialLine line(clock, qm::link::tty_port_opener(clock, sim.device(), sim.device()));
  qm::Program p{qm::State{}, console, line};
  line.open(1);
  if (mixer) {
    qm::align::mixer_bias(p);
  } else {
    qm::align::if_system_alignment(p);
  }
  line.close();
  if (p.state.completion != qm::kTrue) qm::bench::die("the loop did not end by ENTER");
  if (first) {
    const qm::link::GeneratorSetting s = first->setting();
    if (!s.output_on || !first->wait_idle(5.0) || !first->failure().empty()) {
      qm::bench::die("the bench did not set the generator: " + first->failure());
    }
  }
  return counting.rate();
}

bool compare(const qm::bench::SimHost& sim, bool mixer) {
  std::vector<double> off, on;
  for (int i = 0; i < kRounds; ++i) {
    off.push_back(loop_rate(sim, false, mixer));
    on.push_back(loop_rate(sim, true, mixer));
  }
  const double rate_off = median(off), rate_on = median(on);
  const char* what = mixer ? "mixer screen" : "IF alignment";
  std::printf("%s's live loop: %d rounds of %.0f s, median of each\n", what, kRounds,
              mixer ? kMixerWindow_s : kIfWindow_s);
  const std::string name_off =
      std::string(mixer ? "mixer passes" : "IF readings") + ", no generator";
  const std::string name_on =
      std::string(mixer ? "mixer passes" : "IF readings") + ", generators on";
  figure(name_off.c_str(), rate_off, rate_off, "1/s", 100.0);
  return figure(name_on.c_str(), rate_on, rate_off, "1/s", 100.0 * rate_on / rate_off,
                ">= 99.5 % off", rate_on >= 0.995 * rate_off);
}

}  // namespace

int main() {
  qm::bench::SimHost sim({"--scpi=0", "--scpi2=0"});
  if (sim.scpi().size() != 2) qm::bench::die("qm4620-sim named no SCPI addresses");
  bool all_met = compare(sim, false);
  all_met &= compare(sim, true);
  return all_met ? 0 : 1;
}
