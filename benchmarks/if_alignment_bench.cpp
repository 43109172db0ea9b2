// The IF alignment's live level bar on the real path: the procedure against qm4620-sim on its
// pseudo-terminal (tty port, serial line, real clock) and drawn by the ncurses terminal on an
// 80x25 pseudo-terminal with TERM=xterm. The figures: how many level readings a second the live
// level loop takes, against the 60 a second the 1200 bit/s line allows (one opcode out, one reply
// back), and what the terminal is sent per reading: the cells written against the cells that
// changed, and the bytes against the fewest that would show them. The signal carries noise, so the
// number and the bar change as they do while L26 is turned.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "align/if_system.h"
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

using qm::bench::die;
using qm::bench::figure;

// Ten seconds of the line.
constexpr int kReadings = 600;

void send_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
}

void await_ack(int fd) {
  char ack;
  if (read(fd, &ack, 1) != 1) _exit(3);
}

// The ncurses terminal with a count of the cells each update changes and of the bytes it needs at
// the fewest. The first key poll (the screen drawn, no reading yet) starts the count, the poll
// after kReadings readings ends it with ENTER; at both the parent takes in the terminal's output
// before the run goes on.
class CountingTerminal final : public qm::shell::Terminal {
 public:
  CountingTerminal(qm::shell::Terminal& inner, qm::shell::Clock& clock, int report_fd, int ack_fd)
      : inner_(inner), clock_(clock), report_fd_(report_fd), ack_fd_(ack_fd) {}

  void show(const qm::shell::Screen& screen) override {
    if (counting_) {
      needed_ += qm::bench::needed_bytes(last_, screen);
      for (int r = 1; r <= qm::shell::Screen::kRows; ++r) {
        for (int c = 1; c <= qm::shell::Screen::kCols; ++c)
          changed_ += last_.at(r, c) != screen.at(r, c);
      }
    }
    last_ = screen;
    inner_.show(screen);
  }
  void bell() override { inner_.bell(); }
  std::optional<int> poll_key() override {
    ++polls_;
    if (polls_ == 1) {
      send_line(report_fd_, "start");
      await_ack(ack_fd_);
      counting_ = true;
      start_s_ = clock_.now_s();
      return std::nullopt;
    }
    if (polls_ <= kReadings) return std::nullopt;
    const double elapsed_s = clock_.now_s() - start_s_;
    counting_ = false;
    char line[128];
    std::snprintf(line, sizeof line, "end %d %.6f %ld %ld", kReadings, elapsed_s, needed_,
                  changed_);
    send_line(report_fd_, line);
    await_ack(ack_fd_);
    return qm::shell::kKeyEnter;
  }
  int wait_key() override {
    // Only the communication-error notice waits for a key here.
    send_line(report_fd_, "silent");
    _exit(4);
  }

 private:
  qm::shell::Terminal& inner_;
  qm::shell::Clock& clock_;
  int report_fd_, ack_fd_;
  qm::shell::Screen last_;
  bool counting_ = false;
  long needed_ = 0;
  long changed_ = 0;
  int polls_ = 0;
  double start_s_ = 0.0;
};

// The cells a stretch of terminal output writes: its characters outside control sequences, each
// UTF-8 sequence one.
long cells_written(std::string_view out) {
  long cells = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      // ESC [ parameters final, or ESC and one character.
      if (i + 1 < out.size() && out[i + 1] == '[') {
        i += 2;
        while (i < out.size() && (static_cast<unsigned char>(out[i]) < 0x40 ||
                                  static_cast<unsigned char>(out[i]) > 0x7E)) {
          ++i;
        }
      } else {
        ++i;
      }
      continue;
    }
    if (b < 0x20 || b == 0x7F || (b & 0xC0) == 0x80) continue;
    ++cells;
  }
  return cells;
}

[[noreturn]] void run_program(const std::string& device, int report_fd, int ack_fd) {
  setenv("TERM", "xterm", 1);
  setenv("LANG", "C.UTF-8", 1);
  {
    qm::shell::SteadyClock clock;
    qm::shell::NcursesTerminal ncurses;
    CountingTerminal terminal(ncurses, clock, report_fd, ack_fd);
    qm::shell::Console console(terminal, clock);
    qm::link::SerialLine line(clock, qm::link::tty_port_opener(clock, device, device));
    qm::Program p{qm::State{}, console, line};
    line.open(1);
    qm::align::if_system_alignment(p);
    line.close();
  }
  _exit(0);
}

}  // namespace

int main() {
  qm::bench::SimHost sim({"--signal=7100000,-90", "--reading-noise=1.5,7"});
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int report[2], ack[2];
  if (pipe(report) != 0 || pipe(ack) != 0) die("pipe");
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) die("forkpty");
  if (pid == 0) {
    close(report[0]);
    close(ack[1]);
    run_program(sim.device(), report[1], ack[0]);
  }
  close(report[1]);
  close(ack[0]);

  // The terminal's output is taken in all the time; at a report it is taken until it has been
  // quiet for a while, so the count stands between the two reports.
  std::string output;
  auto take = [&](int timeout_ms) { return qm::bench::take_output(master, timeout_ms, output); };
  std::size_t at_start = 0;
  std::string pending;
  int readings = 0;
  double elapsed_s = 0.0;
  long needed = 0, changed = 0;
  long bytes = -1;
  long written = 0;
  while (bytes < 0) {
    pollfd pfds[2] = {{master, POLLIN, 0}, {report[0], POLLIN, 0}};
    if (poll(pfds, 2, 20'000) <= 0) die("the program stopped");
    if (pfds[0].revents & POLLIN) take(0);
    if (!(pfds[1].revents & (POLLIN | POLLHUP))) continue;
    char buf[256];
    const ssize_t n = read(report[0], buf, sizeof buf);
    if (n <= 0) die("the program ended before its readings");
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line == "silent") die("the virtual receiver did not answer a level reading");
      while (take(50)) {
      }
      if (line == "start") {
        at_start = output.size();
      } else if (std::sscanf(line.c_str(), "end %d %lf %ld %ld", &readings, &elapsed_s, &needed,
                             &changed) == 4) {
        bytes = static_cast<long>(output.size() - at_start);
        written = cells_written(std::string_view(output).substr(at_start));
      } else {
        die("an unknown report: " + line);
      }
      if (write(ack[1], "k", 1) != 1) die("ack");
    }
  }
  // The rest of the run (ENTER, the terminal given back) is not counted.
  while (take(200)) {
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("the program did not end cleanly");

  bool all_met = true;
  const double rate = readings / elapsed_s;
  const double limit = 1.0 / (2 * qm::link::kByteTime_s);
  std::printf("IF alignment: %d readings of the live level bar in %.2f s\n", readings, elapsed_s);
  all_met &= figure("level readings of the IF alignment's bar", rate, limit, "1/s",
                    100.0 * rate / limit, ">= 97 %", rate / limit >= 0.97);
  const double written_per_reading = static_cast<double>(written) / readings;
  const double changed_per_reading = static_cast<double>(changed) / readings;
  all_met &= figure("cells written per reading of the IF bar", written_per_reading,
                    changed_per_reading, "cells", 100.0 * written_per_reading / changed_per_reading,
                    "<= 100 %", written <= changed);
  // The bytes besides the cells are cursor moves and erases, as ncurses chooses them.
  const double per_reading = static_cast<double>(bytes) / readings;
  const double needed_per_reading = static_cast<double>(needed) / readings;
  figure("terminal bytes per reading of the IF bar", per_reading, needed_per_reading, "bytes",
         100.0 * per_reading / needed_per_reading);
  return all_met ? 0 : 1;
}
