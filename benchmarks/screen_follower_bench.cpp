// Figures of the virtual bench: the live level loop's reading rate with the bench watching the
// screen against the rate without it, measured side by side in one run on the real clock and the
// in-process line of qm4620 --sim; the time the bench takes to look at one frame; and the CPU of
// qm4620-sim --panel while nothing happens.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "align/if_system.h"
#include "benchmarks/bench_support.h"
#include "follow/following_terminal.h"
#include "follow/screen_follower.h"
#include "link/serial_line.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/program.h"
#include "shell/screen.h"
#include "shell/terminal.h"
#include "sim/firmware.h"
#include "sim/sim_port.h"
#include "sim/virtual_instruments.h"
#include "tests/sim_program.h"

namespace {

using qm::bench::figure;
using qm::bench::median;
using qm::bench::plain_figure;

constexpr int kRounds = 5;            // each: one run without the bench, one with it
constexpr int kReadingsPerRun = 150;  // some 2.5 s of line
constexpr int kFramesTimed = 200'000;
constexpr double kPanelIdleWindow_s = 5.0;

// One run of the IF alignment's live level loop, ENTER after the set number of readings. Gives the
// readings per second.
double live_loop_rate(bool with_bench) {
  qm::shell::SteadyClock clock;
  qm::sim::Receiver receiver;
  qm::sim::trimmers_as_found(receiver.hardware());
  qm::sim::VirtualInstruments equipment(receiver);
  qm::follow::ScreenFollower bench(equipment.first, &equipment.second, &equipment.hands, clock);
  qm::bench::CountingTerminal counting(clock, kReadingsPerRun);
  qm::follow::FollowingTerminal watched(counting, bench, clock);
  qm::shell::Terminal& terminal =
      with_bench ? static_cast<qm::shell::Terminal&>(watched) : counting;
  qm::testing::SimProgram sim(clock, terminal, receiver);
  sim.line.open(1);
  qm::align::if_system_alignment(sim.p);
  sim.line.close();
  if (sim.p.state.completion != qm::kTrue) qm::bench::die("the IF alignment did not end by ENTER");
  if (with_bench && receiver.antenna().tones.empty()) {
    qm::bench::die("the bench did not act on the signal line");
  }
  return kReadingsPerRun / (counting.end_s - counting.first_s);
}

}  // namespace

int main() {
  bool all_met = true;

  // 1. The live level loop with and without the bench, run after run.
  {
    std::vector<double> off, on;
    for (int i = 0; i < kRounds; ++i) {
      off.push_back(live_loop_rate(false));
      on.push_back(live_loop_rate(true));
    }
    const double rate_off = median(off), rate_on = median(on);
    const double line_limit = 1.0 / (2 * qm::sim::kByteTime_s);
    std::printf("IF alignment's live level loop: %d rounds of %d readings, median of each\n",
                kRounds, kReadingsPerRun);
    figure("level readings, bench off", rate_off, line_limit, "1/s", 100.0 * rate_off / line_limit,
           "", true);
    all_met &= figure("level readings, bench on", rate_on, rate_off, "1/s",
                      100.0 * rate_on / rate_off, ">= 99 % off", rate_on >= 0.99 * rate_off);
  }

  // 2. The bench's look at one frame of that screen, the level bar changing in every frame.
  {
    qm::shell::SteadyClock clock;
    qm::sim::Receiver receiver;
    qm::sim::VirtualInstruments equipment(receiver);
    qm::follow::ScreenFollower bench(equipment.first, &equipment.second, &equipment.hands, clock);
    qm::shell::Screen screen;
    screen.locate(12, 1);
    screen.put("IF tune : Max signal strength  :");
    const double t0 = qm::bench::now_s();
    for (int i = 0; i < kFramesTimed; ++i) {
      screen.locate(12, 33);
      screen.put(std::to_string(100 + i % 50));
      bench.look(screen);
    }
    const double us = 1e6 * (qm::bench::now_s() - t0) / kFramesTimed;
    const double reading_us = 1e6 * 2 * qm::sim::kByteTime_s;
    all_met &= figure("bench time per changed frame", us, reading_us, "us", 100.0 * us / reading_us,
                      "< 1 % reading", us < 0.01 * reading_us);
  }

  // 3. qm4620-sim --panel with nobody talking to it and no key typed.
  {
    qm::bench::PtyProgram panel({QM_SIM_BINARY, "--panel"});
    if (!panel.wait_for("Connect to")) qm::bench::die("the panel did not show its device");
    panel.drain_for(0.5);
    const double cpu0 = qm::bench::process_cpu_s(panel.pid()), t0 = qm::bench::now_s();
    panel.drain_for(kPanelIdleWindow_s);
    const double share =
        100.0 * (qm::bench::process_cpu_s(panel.pid()) - cpu0) / (qm::bench::now_s() - t0);
    all_met &=
        plain_figure("CPU of the idle bench panel, 5 s", share, "% core", "< 0.1 %", share < 0.1);
    panel.type("q");
    if (!panel.wait_end()) qm::bench::die("q did not end the panel");
  }
  return all_met ? 0 : 1;
}
