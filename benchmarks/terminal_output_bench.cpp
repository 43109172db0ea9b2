// Bytes the ncurses terminal writes for one update of a live screen, against the fewest a
// terminal needs for it: the changed cells (in their UTF-8 glyphs) and a cursor address for each
// stretch of them where writing the unchanged cells between would cost more, plus the move to
// the screen's cursor. The terminal runs in a child process on an 80x25 pseudo-terminal with
// TERM=xterm; each update is counted on the far side of the pseudo-terminal.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmarks/bench_support.h"
#include "benchmarks/terminal_cost.h"
#include "shell/screen.h"
#include "shell/terminal_ncurses.h"

namespace {

using qm::bench::needed_bytes;
using qm::shell::Screen;

struct Step {
  std::string name;
  int needed;
};

// The child: the terminal, the screen model and the updates; after each update it says which one
// and what it needs, and waits until the parent has counted.
[[noreturn]] void run_terminal(int report_fd, int ack_fd) {
  setenv("TERM", "xterm", 1);
  setenv("LANG", "C.UTF-8", 1);
  std::vector<Step> steps;
  {
    qm::shell::NcursesTerminal terminal;
    Screen screen;
    auto update = [&](const char* name, const Screen& before) {
      const int needed = needed_bytes(before, screen);
      terminal.show(screen);
      const std::string line = std::string(name) + "|" + std::to_string(needed) + "\n";
      if (write(report_fd, line.data(), line.size()) < 0) _exit(3);
      char ack;
      if (read(ack_fd, &ack, 1) != 1) _exit(3);
    };
    Screen before = screen;
    screen.put("LEVEL READING");
    screen.newline();
    screen.put("=============");
    screen.newline();
    screen.newline();
    screen.put("  Signal level :   5 dBm");
    screen.locate(10, 5);
    for (int i = 0; i < 40; ++i) screen.put("\xB0");
    screen.locate(20, 1);
    screen.put("Press any key to stop");
    update("first draw of a live screen", before);

    before = screen;
    screen.locate(4, 18);
    screen.put(" 12");
    update("live number in place, 2 of 3 cells", before);

    before = screen;
    screen.locate(10, 5);
    for (int i = 0; i < 12; ++i) screen.put("\xDB");
    update("level bar, 12 cells filled", before);

    before = screen;
    screen.locate(10, 5);
    for (int i = 0; i < 12; ++i) screen.put(i < 9 ? "\xDB" : "\xB0");
    update("level bar, 3 cells emptied", before);

    before = screen;
    screen.locate(4, 18);
    screen.put("-40");
    screen.locate(10, 5);
    for (int i = 0; i < 12; ++i) screen.put("\xDB");
    screen.locate(20, 22);
    update("number and bar, cursor back", before);

    // The monitor's running display: "  --->  " then 24 readings, each three cells at the cursor.
    before = screen;
    screen.clear();
    screen.put("QMBUG>s");
    screen.newline();
    update("clear for the monitor", before);
    for (int line = 0; line < 26; ++line) {
      before = screen;
      screen.put("  --->  ");
      update(line < 23 ? "display line start" : "display line start, scrolled", before);
      for (int i = 0; i < 24; ++i) {
        before = screen;
        const char text[4] = {"0123456789ABCDEF"[(line + i) % 16], "0123456789ABCDEF"[i % 16], ' ',
                              0};
        screen.put(text);
        update(line < 23 ? "display reading" : "display reading, scrolled", before);
      }
      before = screen;
      screen.newline();
      update(line < 23 ? "display line end" : "display line end with scroll", before);
    }
  }
  _exit(0);
}

}  // namespace

int main() {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int report[2], ack[2];
  if (pipe(report) != 0 || pipe(ack) != 0) qm::bench::die("pipe");
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) qm::bench::die("forkpty");
  if (pid == 0) {
    close(report[0]);
    close(ack[1]);
    run_terminal(report[1], ack[0]);
  }
  close(report[1]);
  close(ack[0]);

  // Output is taken in all the time; an update's bytes are those that came until the terminal
  // has been quiet for a while after the child reported the update.
  std::string output;
  std::size_t counted = 0;
  std::string pending;
  auto take = [&](int timeout_ms) { return qm::bench::take_output(master, timeout_ms, output); };

  struct Tally {
    std::string name;
    int count = 0;
    long measured = 0, needed = 0;
    long worst_over = -1'000'000;
  };
  std::vector<Tally> tallies;
  for (;;) {
    pollfd pfds[2] = {{master, POLLIN, 0}, {report[0], POLLIN, 0}};
    if (poll(pfds, 2, 5000) <= 0) qm::bench::die("the terminal stopped");
    if (pfds[0].revents & POLLIN) take(0);
    if (!(pfds[1].revents & (POLLIN | POLLHUP))) continue;
    char buf[256];
    const ssize_t n = read(report[0], buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      while (take(30)) {
      }
      const std::string name = line.substr(0, line.find('|'));
      const int needed = std::atoi(line.c_str() + line.find('|') + 1);
      const long measured = static_cast<long>(output.size() - counted);
      counted = output.size();
      auto it = std::find_if(tallies.begin(), tallies.end(),
                             [&](const Tally& t) { return t.name == name; });
      if (it == tallies.end()) it = tallies.insert(tallies.end(), Tally{name});
      ++it->count;
      it->measured += measured;
      it->needed += needed;
      it->worst_over = std::max(it->worst_over, measured - needed);
      if (write(ack[1], "k", 1) != 1) qm::bench::die("ack");
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);

  bool all_met = true;
  std::printf(
      "bytes written per update (mean over the updates of each kind; limit: the fewest "
      "needed)\n");
  for (const Tally& t : tallies) {
    const double measured = static_cast<double>(t.measured) / t.count;
    const double needed = static_cast<double>(t.needed) / t.count;
    const std::string name = t.name + " (x" + std::to_string(t.count) + ")";
    // A screen drawn whole has no goal of its own: its figure is for information.
    const bool first = t.name == "first draw of a live screen" || t.name == "clear for the monitor";
    if (first) {
      qm::bench::figure(name.c_str(), measured, needed, "bytes", 100.0 * measured / needed);
      continue;
    }
    all_met &= qm::bench::figure(name.c_str(), measured, needed, "bytes", 100.0 * measured / needed,
                                 "<= 100 %", t.worst_over <= 0);
  }
  return all_met ? 0 : 1;
}
