// Figures of the qm4620 program itself, run on an 80x25 pseudo-terminal against qm4620-sim:
// start-up to the first menu, CPU while idle at a menu and while waiting out reply time-outs,
// terminal output of the monitor's running display, and peak memory.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "benchmarks/bench_support.h"

namespace {

using qm::bench::figure;
using qm::bench::kMenuPrompt;
using qm::bench::log_on;
using qm::bench::median;
using qm::bench::need;
using qm::bench::plain_figure;
using qm::bench::PtyProgram;

// The main loop pauses 0.2 s before it draws the main menu.
constexpr double kFirstMenuPause_s = 0.2;
constexpr double kIdleWindow_s = 10.0;
constexpr int kTimeouts = 4;  // dumps typed ahead, each ending in a 2.0 s time-out
constexpr double kTimeoutWindow_s = 8.0;
// Long enough for the display to reach row 25 and scroll the screen.
constexpr double kDisplayWindow_s = 12.0;

}  // namespace

int main() {
  bool all_met = true;
  qm::bench::SimHost sim;
  const std::vector<std::string> args{QM_BINARY, "--com1=" + sim.device(), "1"};

  // 1. Start-up to the first menu, five times; each run ends by End program.
  {
    std::vector<double> startup_s;
    for (int i = 0; i < 5; ++i) {
      PtyProgram prog(args);
      const auto shown = prog.wait_for(kMenuPrompt);
      need(shown, "the main menu");
      startup_s.push_back(*shown - prog.started_s());
      prog.type("10\r");
      if (!prog.wait_end()) qm::bench::die("End program did not end the program");
    }
    const double med = median(startup_s);
    all_met &= figure("start-up to the first menu, median of 5", med, kFirstMenuPause_s, "s",
                      100.0 * kFirstMenuPause_s / med, "< 0.5 s", med < 0.5);
  }

  // 2. One run through the menus: logon, idle at the menu, the monitor's running display, reply
  //    time-outs of a receiver gone quiet, then End program.
  PtyProgram prog(args);
  log_on(prog, "QM-4620RV2.4 B");
  prog.drain_for(0.5);

  {
    const double cpu0 = qm::bench::process_cpu_s(prog.pid()), t0 = qm::bench::now_s();
    prog.drain_for(kIdleWindow_s);
    const double share =
        100.0 * (qm::bench::process_cpu_s(prog.pid()) - cpu0) / (qm::bench::now_s() - t0);
    all_met &=
        plain_figure("CPU idle at a menu, 10 s, logged on", share, "% core", "< 1 %", share < 1.0);
  }

  std::size_t mark = prog.output().size();
  prog.type("6\r");
  need(prog.wait_for("QMBUG>", mark), "the monitor's prompt");
  prog.drain_for(0.3);
  {
    prog.type("s\r");
    need(prog.wait_for("--->", prog.output().size()), "the running display");
    const std::size_t from = prog.output().size();
    prog.drain_for(kDisplayWindow_s);
    // Whole lines of the display: from the first line start in the window to the last.
    const std::string& out = prog.output();
    const std::size_t first = out.find("--->", from), last = out.rfind("--->");
    const int lines = prog.occurrences("--->", first) - 1;
    if (first == std::string::npos || lines < 2) qm::bench::die("too few display lines");
    const double per_line = static_cast<double>(last - first) / lines;
    mark = prog.output().size();
    prog.type("x");
    need(prog.wait_for("QMBUG>", mark), "the prompt after the running display");
    // A line is 24 readings of three new cells ("3F ", 80 cells with the lead) and a line end.
    const double limit = 80.0 + 2.0;
    // The goal is what ncurses does. It finds a scroll by matching rows that stand on the screen
    // only once; when the rows all read alike (the display of a steady level, once it fills the
    // screen) there is nothing to match, and it clears the bottom row (CR ESC [ J) where the
    // scroll would take LF and CR: two bytes more for each line that scrolls.
    const double goal = limit + 2.0;
    std::printf("running display: %d lines of 24 readings in the window\n", lines);
    all_met &= figure("terminal bytes per line of the \"s\" display", per_line, limit, "bytes",
                      100.0 * per_line / limit, "<= 84 bytes", per_line <= goal);
  }

  {
    sim.freeze();
    prog.drain_for(0.3);
    mark = prog.output().size();
    const double cpu0 = qm::bench::process_cpu_s(prog.pid()), t0 = qm::bench::now_s();
    for (int i = 0; i < kTimeouts; ++i) prog.type("d\r");
    // The dumps' reply waits and drains fill more than the window; only the waits are measured.
    prog.drain_for(kTimeoutWindow_s);
    const double elapsed = qm::bench::now_s() - t0;
    const double share = 100.0 * (qm::bench::process_cpu_s(prog.pid()) - cpu0) / elapsed;
    std::printf("reply time-outs: %d dumps typed ahead against a receiver gone quiet, %.1f s\n",
                kTimeouts, elapsed);
    all_met &= plain_figure("CPU while waiting out reply time-outs", share, "% core", "< 1 %",
                            share < 1.0);
    sim.thaw();
  }

  need(prog.wait_for("QMBUG>", prog.output().size(), 1, 10.0), "the prompt after the dumps");
  prog.drain_for(0.5);
  mark = prog.output().size();
  prog.type("q\r");
  need(prog.wait_for(kMenuPrompt, mark), "the logon menu after the monitor");
  mark = prog.output().size();
  prog.type("0\r");
  need(prog.wait_for(kMenuPrompt, mark), "the main menu at the end");
  prog.type("10\r");
  const auto ru = prog.wait_end();
  if (!ru) qm::bench::die("End program did not end the program");

  // The floor: the same program printing its version and ending.
  PtyProgram version({QM_BINARY, "--version"});
  const auto floor = version.wait_end();
  if (!floor) qm::bench::die("qm4620 --version did not end");
  const double peak_mib = ru->ru_maxrss / 1024.0, floor_mib = floor->ru_maxrss / 1024.0;
  all_met &= figure("peak memory (ru_maxrss) of the run", peak_mib, floor_mib, "MiB",
                    100.0 * peak_mib / floor_mib, "< 16 MiB", peak_mib < 16.0);
  std::printf("(memory limit column: the same program printing --version and ending)\n");
  return all_met ? 0 : 1;
}
