// The mixer bias screen against qm4620-sim --two-tone through the real tty path (tty port,
// serial line, real clock): how fast the rapid passes with IMD2 selected read the sum product,
// over the passes between two full updates (with nothing drawn, and with the screen drawn by
// ncurses on a terminal), and how long a full pass takes against its floor.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "align/mixer_bias.h"
#include "benchmarks/bench_support.h"
#include "benchmarks/terminal_cost.h"
#include "link/serial_line.h"
#include "link/tty_port.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/program.h"
#include "shell/screen.h"
#include "shell/terminal.h"
#include "shell/terminal_ncurses.h"

namespace {

using qm::bench::figure;

// The floor of a full pass: its three tunings' pauses, and on the line its three tuning strings
// (13, 12 and 12 bytes) and three readings of an opcode out and a reply back. Each pause begins
// when its string's last byte has been handed over, while the 2-byte transmit queue still holds
// two bytes on their way: those six byte times run inside the pauses.
constexpr double kFullPassPauses_s = 0.4 + 0.4 + 0.8;
constexpr int kTuningBytes = 13 + 12 + 12;
constexpr int kFullPassLineBytes = kTuningBytes - 3 * 2 + 3 * 2;
// A pass that waited out more than this was a full one (the pauses alone are 1.6 s).
constexpr double kFullPassAtLeast_s = 1.0;

// No key at the mixer's key polls, whose times it notes, until `full_passes_wanted` full
// passes after the first one are done; then ENTER. The screen goes to `screen`, if there is one.
class FollowingTerminal final : public qm::shell::Terminal {
 public:
  FollowingTerminal(qm::shell::Clock& clock, int full_passes_wanted, qm::shell::Terminal* screen)
      : clock_(clock), wanted_(full_passes_wanted), screen_(screen) {}
  void show(const qm::shell::Screen& s) override {
    if (!screen_) return;
    // A refresh with something new for the terminal: ncurses writes it out.
    if (s.version() != shown_version_) {
      ++updates;
      needed += qm::bench::needed_bytes(shown_, s);
      shown_ = s;
    }
    shown_version_ = s.version();
    screen_->show(s);
  }
  void bell() override {}
  std::optional<int> poll_key() override {
    const double now = clock_.now_s();
    if (!polls_s.empty() && now - polls_s.back() > kFullPassAtLeast_s) ++full_passes_;
    polls_s.push_back(now);
    if (full_passes_ >= wanted_) return qm::shell::kKeyEnter;
    return std::nullopt;
  }
  int wait_key() override { qm::bench::die("the mixer screen asked for a typed line"); }

  // The time of each key poll: the end of each pass.
  std::vector<double> polls_s;
  // The refreshes of the terminal that carried a change of the screen, and the fewest bytes that
  // would have shown their changes.
  long updates = 0;
  long needed = 0;

 private:
  qm::shell::Clock& clock_;
  int wanted_;
  qm::shell::Terminal* screen_;
  int full_passes_ = 0;
  std::uint64_t shown_version_ = ~std::uint64_t{0};
  qm::shell::Screen shown_;
};

// A run of the mixer screen: the times of its key polls, and on a terminal what it was sent.
struct MixerRun {
  std::vector<double> polls_s;
  long updates = 0;  // refreshes that carried a change
  long needed = 0;   // the fewest bytes for their changes
  long bytes = 0;    // bytes the terminal was sent, the first drawing and the end included
};

// The mixer screen against the receiver on `device` until `cycles` full updates after the first;
// the times of its key polls.
MixerRun run_mixer(const std::string& device, int cycles, qm::shell::Terminal* screen) {
  qm::shell::SteadyClock clock;
  FollowingTerminal terminal(clock, cycles, screen);
  qm::shell::Console console(terminal, clock);
  qm::link::SerialLine line(clock, qm::link::tty_port_opener(clock, device, device));
  qm::Program p{qm::State{}, console, line};
  line.open(1);
  qm::align::mixer_bias(p);
  line.close();
  if (p.state.completion != qm::kTrue) qm::bench::die("the mixer screen lost the receiver");
  return {terminal.polls_s, terminal.updates, terminal.needed, 0};
}

// The same with the screen drawn by ncurses on an 80x25 pseudo-terminal (TERM=xterm), in a child
// process whose output is taken in as a terminal would.
MixerRun run_mixer_on_terminal(const std::string& device, int cycles) {
  int results[2];
  if (pipe(results) != 0) qm::bench::die("pipe");
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) qm::bench::die("forkpty");
  if (pid == 0) {
    close(results[0]);
    setenv("TERM", "xterm", 1);
    MixerRun run;
    {
      qm::shell::NcursesTerminal screen;
      run = run_mixer(device, cycles, &screen);
    }
    // The counts first, then the times of the polls.
    std::vector<double> out{static_cast<double>(run.updates), static_cast<double>(run.needed)};
    out.insert(out.end(), run.polls_s.begin(), run.polls_s.end());
    const auto bytes = static_cast<ssize_t>(out.size() * sizeof(double));
    _exit(write(results[1], out.data(), static_cast<std::size_t>(bytes)) == bytes ? 0 : 1);
  }
  long terminal_bytes = 0;
  close(results[1]);
  std::string polls_raw;
  bool open = true;
  while (open) {
    pollfd fds[2] = {{master, POLLIN, 0}, {results[0], POLLIN, 0}};
    if (poll(fds, 2, 30'000) <= 0) qm::bench::die("the mixer screen on the terminal stalled");
    char buf[4096];
    if (fds[0].revents) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) fds[0].fd = -1;
      if (n > 0) terminal_bytes += n;
    }
    if (fds[1].revents) {
      const ssize_t n = read(results[0], buf, sizeof buf);
      if (n > 0) polls_raw.append(buf, static_cast<std::size_t>(n));
      if (n <= 0) open = false;
    }
  }
  // What is still on its way from the pseudo-terminal after the figures came.
  std::string rest;
  while (qm::bench::take_output(master, 200, rest)) {
  }
  terminal_bytes += static_cast<long>(rest.size());
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  close(results[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) qm::bench::die("the terminal run failed");
  std::vector<double> out(polls_raw.size() / sizeof(double));
  std::memcpy(out.data(), polls_raw.data(), out.size() * sizeof(double));
  if (out.size() < 2) qm::bench::die("the terminal run sent no figures");
  return {std::vector<double>(out.begin() + 2, out.end()), static_cast<long>(out[0]),
          static_cast<long>(out[1]), terminal_bytes};
}

struct Passes {
  int rapid = 0, full = 0;
  double rapid_s = 0.0, full_s = 0.0;
};

// Pass k ends at poll k; a gap longer than a rapid pass marks a full pass. The first pass, with
// the table read before it, has no poll before it and is not counted.
Passes passes(const std::vector<double>& t) {
  Passes out;
  for (std::size_t k = 1; k < t.size(); ++k) {
    const double pass_s = t[k] - t[k - 1];
    if (pass_s > kFullPassAtLeast_s) {
      out.full_s += pass_s;
      ++out.full;
    } else {
      out.rapid_s += pass_s;
      ++out.rapid;
    }
  }
  if (out.rapid == 0 || out.full == 0) qm::bench::die("no rapid or no full pass measured");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--cycles=", 9) == 0 && std::atoi(argv[i] + 9) > 0) {
      cycles = std::atoi(argv[i] + 9);
    } else {
      std::fprintf(stderr, "usage: mixer_bench [--cycles=N]\n");
      return 2;
    }
  }

  // The readings carry noise, so the numbers and the bars change as they do while VR1 is turned.
  qm::bench::SimHost sim({"--two-tone", "--reading-noise=1.5,7"});
  bool all_met = true;
  const double limit = 1.0 / (2 * qm::link::kByteTime_s);

  // The rapid passes between two full updates each read the sum product once.
  const double cpu0_s = qm::bench::process_cpu_s(getpid());
  const Passes line_only = passes(run_mixer(sim.device(), cycles, nullptr).polls_s);
  const double cpu_s = qm::bench::process_cpu_s(getpid()) - cpu0_s;
  std::printf("mixer rapid update: %d readings of the sum product between %d full updates\n",
              line_only.rapid, line_only.full + 1);
  const double rate = line_only.rapid / line_only.rapid_s;
  all_met &= figure("mixer rapid readings with IMD2 selected", rate, limit, "1/s",
                    100.0 * rate / limit, ">= 97 %", rate / limit >= 0.97);
  // What the program itself spends on a reading (its passes, the port's system calls); the
  // rest of the gap to the line's pace lies in the pseudo-terminal between it and qm4620-sim.
  const int readings = line_only.rapid + 3 * (line_only.full + 1);
  const double cpu_per_reading_s = cpu_s / readings;
  figure("program CPU per reading", cpu_per_reading_s * 1e3, 1e3 / limit, "ms",
         100.0 * cpu_per_reading_s * limit, "(none)", true);

  const MixerRun on_terminal = run_mixer_on_terminal(sim.device(), cycles);
  const Passes drawn = passes(on_terminal.polls_s);
  std::printf("the same, the screen drawn by ncurses on an 80x25 pseudo-terminal: %d readings\n",
              drawn.rapid);
  const double drawn_rate = drawn.rapid / drawn.rapid_s;
  all_met &= figure("mixer rapid readings, screen on a terminal", drawn_rate, limit, "1/s",
                    100.0 * drawn_rate / limit, ">= 97 %", drawn_rate / limit >= 0.97);
  // Each pass's rows go to the terminal as one update; with the key poll's look at a screen that
  // has not changed since, nothing else. The whole run is counted: the first drawing of the screen,
  // the full passes and the end add a little to the rapid passes' share.
  const int drawn_readings = drawn.rapid + 3 * (drawn.full + 1);
  const int drawn_passes = drawn.rapid + drawn.full + 1;
  const double updates_per_pass = static_cast<double>(on_terminal.updates) / drawn_passes;
  all_met &= figure("terminal updates per mixer pass", updates_per_pass, 1.0, "updates",
                    100.0 * updates_per_pass, "<= 110 %", updates_per_pass <= 1.1);
  // The bytes besides the fewest are cursor moves and erases, as ncurses chooses them.
  const double bytes_per_reading = static_cast<double>(on_terminal.bytes) / drawn_readings;
  const double needed_per_reading = static_cast<double>(on_terminal.needed) / drawn_readings;
  figure("terminal bytes per mixer reading", bytes_per_reading, needed_per_reading, "bytes",
         100.0 * bytes_per_reading / needed_per_reading);

  const double pass_s = line_only.full_s / line_only.full;
  const double floor_s = kFullPassPauses_s + kFullPassLineBytes * qm::link::kByteTime_s;
  std::printf(
      "mixer full pass: 0.4, 0.4 and 0.8 s pauses, %d tuning bytes and 3 readings, %d "
      "byte times outside the pauses\n",
      kTuningBytes, kFullPassLineBytes);
  all_met &= figure("mixer full pass", pass_s, floor_s, "s", 100.0 * pass_s / floor_s, "<= 103 %",
                    pass_s / floor_s <= 1.03);
  return all_met ? 0 : 1;
}
