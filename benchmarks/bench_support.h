// What the benchmarks share: the figure line, the virtual receiver's host on its pseudo-terminal,
// and a program run on an 80x25 pseudo-terminal whose output is collected and whose CPU is read.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/clock.h"
#include "shell/screen.h"
#include "shell/terminal.h"

namespace qm::bench {

inline double now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(2);
}

// A terminal that shows nothing and gives ENTER at the poll after the given number of readings;
// the times of the first and the ending poll are noted.
class CountingTerminal final : public shell::Terminal {
 public:
  CountingTerminal(shell::Clock& clock, int polls) : clock_(clock), polls_(polls) {}
  void show(const shell::Screen&) override {}
  void bell() override {}
  std::optional<int> poll_key() override {
    if (seen_++ == 0) first_s = clock_.now_s();
    if (seen_ <= polls_) return std::nullopt;
    end_s = clock_.now_s();
    return shell::kKeyEnter;
  }
  int wait_key() override { return shell::kKeyEnter; }
  double first_s = 0.0, end_s = 0.0;

 private:
  shell::Clock& clock_;
  int polls_;
  int seen_ = 0;
};

// Shows nothing (the title it is given kept); no key at the loop's polls for the window from the
// first one, then ENTER. The polls in the window are the loop's passes (for the IF alignment, its
// readings).
class WindowTerminal final : public shell::Terminal {
 public:
  WindowTerminal(shell::Clock& clock, double window_s) : clock_(clock), window_s_(window_s) {}
  void show(const shell::Screen&) override {}
  void bell() override {}
  void set_title(std::string_view text) override { title = text; }
  std::optional<int> poll_key() override {
    const double now = clock_.now_s();
    if (polls == 0) first_s = now;
    if (now - first_s < window_s_) {
      ++polls;
      return std::nullopt;
    }
    end_s = now;
    return shell::kKeyEnter;
  }
  int wait_key() override { return shell::kKeyEnter; }
  // Every poll in the window is followed by one pass, the last of them ending at the poll that
  // gives ENTER: polls passes from the first poll to the last.
  double rate() const { return polls / (end_s - first_s); }
  int polls = 0;
  double first_s = 0.0, end_s = 0.0;
  std::string title;

 private:
  shell::Clock& clock_;
  double window_s_;
};

// One figure: what was measured, the physical limit it is held against, their ratio and the goal.
// Returns whether the goal was met.
inline bool figure(const char* name, double measured, double limit, const char* unit,
                   double ratio_pct, const char* goal, bool met) {
  std::printf("%-46s %10.3f %-8s limit %10.3f  ratio %7.2f %%  goal %-12s %s\n", name, measured,
              unit, limit, ratio_pct, goal, met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

// A figure with a limit and no goal, for information: it has no verdict.
inline void figure(const char* name, double measured, double limit, const char* unit,
                   double ratio_pct) {
  std::printf("%-46s %10.3f %-8s limit %10.3f  ratio %7.2f %%\n", name, measured, unit, limit,
              ratio_pct);
  std::fflush(stdout);
}

// A figure that has no physical limit to be held against.
inline bool plain_figure(const char* name, double measured, const char* unit, const char* goal,
                         bool met) {
  std::printf("%-46s %10.3f %-8s %-42s goal %-12s %s\n", name, measured, unit, "", goal,
              met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

// Neither limit nor goal: the figure alone.
inline void plain_figure(const char* name, double measured, const char* unit) {
  std::printf("%-46s %10.3f %s\n", name, measured, unit);
  std::fflush(stdout);
}

// CPU seconds a process has run, all its threads, from the scheduler's nanosecond account
// (/proc/<pid>/task/*/schedstat); the clock-tick figures of /proc/<pid>/stat are too coarse
// for a fraction of a percent.
inline double process_cpu_s(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return -1.0;
  double total_s = 0.0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    FILE* f = std::fopen((tasks + "/" + e->d_name + "/schedstat").c_str(), "r");
    if (!f) continue;
    unsigned long long run_ns = 0;
    if (std::fscanf(f, "%llu", &run_ns) == 1) total_s += static_cast<double>(run_ns) * 1e-9;
    std::fclose(f);
  }
  closedir(dir);
  return total_s;
}

// Appends what a pseudo-terminal's master end holds within timeout_ms to out; false when nothing
// came.
inline bool take_output(int master, int timeout_ms, std::string& out) {
  pollfd pfd{master, POLLIN, 0};
  if (poll(&pfd, 1, timeout_ms) <= 0) return false;
  char buf[4096];
  const ssize_t n = read(master, buf, sizeof buf);
  if (n <= 0) return false;
  out.append(buf, static_cast<std::size_t>(n));
  return true;
}

// qm4620-sim, started with its options; it names its device on the first line of its output.
class SimHost {
 public:
  explicit SimHost(const std::vector<std::string>& options = {}) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) die("pipe");
    pid_ = fork();
    if (pid_ < 0) die("fork");
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDERR_FILENO);
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv{const_cast<char*>(QM_SIM_BINARY)};
      for (const std::string& o : options) argv.push_back(const_cast<char*>(o.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    const double deadline = now_s() + 10.0;
    // The device, then one address for each SCPI server asked for.
    const auto lines_wanted = static_cast<std::size_t>(
        1 + std::count_if(options.begin(), options.end(),
                          [](const std::string& o) { return o.rfind("--scpi", 0) == 0; }));
    while (static_cast<std::size_t>(std::count(line.begin(), line.end(), '\n')) < lines_wanted) {
      pollfd pfd{out[0], POLLIN, 0};
      if (now_s() > deadline || poll(&pfd, 1, 100) < 0) die("qm4620-sim named no device");
      if (pfd.revents == 0) continue;
      char c[256];
      const ssize_t n = read(out[0], c, sizeof c);
      if (n <= 0) die("qm4620-sim ended before naming its device");
      line.append(c, static_cast<std::size_t>(n));
    }
    close(out[0]);
    device_ = line.substr(0, line.find('\n'));
    for (std::size_t at = line.find('\n') + 1; at < line.size();) {
      const std::size_t end = line.find('\n', at);
      scpi_.push_back(line.substr(at, end - at));
      at = end + 1;
    }
  }
  ~SimHost() {
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(stdin_);
  }
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  const std::string& device() const { return device_; }
  // With --scpi=PORT (and --scpi2=PORT): the address of each generator's SCPI socket.
  const std::vector<std::string>& scpi() const { return scpi_; }
  // Frozen, the host keeps its device but answers nothing: a receiver that has gone quiet.
  void freeze() const { kill(pid_, SIGSTOP); }
  void thaw() const { kill(pid_, SIGCONT); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string device_;
  std::vector<std::string> scpi_;
};

// A program on an 80x25 pseudo-terminal, TERM=xterm. Everything it writes is collected.
class PtyProgram {
 public:
  explicit PtyProgram(const std::vector<std::string>& args) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    started_s_ = now_s();
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) die("forkpty");
    if (pid_ == 0) {
      setenv("TERM", "xterm", 1);
      setenv("LANG", "C.UTF-8", 1);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~PtyProgram() {
    if (!ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  pid_t pid() const { return pid_; }
  double started_s() const { return started_s_; }
  const std::string& output() const { return out_; }

  void type(std::string_view keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      die("typing into the program's terminal");
    }
  }

  // Takes in what the program writes for up to timeout_s; true when something came.
  bool pump(double timeout_s) {
    pollfd pfd{master_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(timeout_s * 1000)) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  // Waits until the output from `from` on holds text `count` times; the time it appeared, or
  // nothing when the deadline passed.
  std::optional<double> wait_for(std::string_view text, std::size_t from = 0, int count = 1,
                                 double timeout_s = 15.0) {
    const double deadline = now_s() + timeout_s;
    for (;;) {
      if (occurrences(text, from) >= count) return now_s();
      if (now_s() > deadline) return std::nullopt;
      pump(0.05);
    }
  }

  int occurrences(std::string_view text, std::size_t from = 0) const {
    int n = 0;
    for (std::size_t at = out_.find(text, from); at != std::string::npos;
         at = out_.find(text, at + text.size())) {
      ++n;
    }
    return n;
  }

  // Keeps taking in output for seconds (the program must not stall on a full terminal).
  void drain_for(double seconds) {
    const double until = now_s() + seconds;
    while (now_s() < until) pump(until - now_s());
  }

  // Waits for the end; the child's resource use, or nothing when it did not end in time.
  std::optional<rusage> wait_end(double timeout_s = 10.0) {
    const double deadline = now_s() + timeout_s;
    while (now_s() < deadline) {
      int status = 0;
      rusage ru{};
      const pid_t r = wait4(pid_, &status, WNOHANG, &ru);
      if (r == pid_) {
        ended_ = true;
        return ru;
      }
      pump(0.05);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  double started_s_ = 0.0;
  std::string out_;
};

// The median of the values (of the middle two for an even count).
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The prompt below every menu.
inline constexpr const char* kMenuPrompt = "Enter item number";

// Ends the benchmark when the program did not show what it waited for.
inline void need(const std::optional<double>& t, const char* what) {
  if (!t) die(std::string("the program did not show ") + what);
}

// From the main menu through LOGON / SETUP / DEBUG and its logon, until the logon menu is back
// with the receiver's identity on it; identity is the text the receiver's type is known by.
inline void log_on(PtyProgram& prog, std::string_view identity) {
  need(prog.wait_for(kMenuPrompt), "the main menu");
  std::size_t mark = prog.output().size();
  prog.type("1\r");
  need(prog.wait_for("LOGON / SETUP / DEBUG", mark), "the logon menu");
  mark = prog.output().size();
  prog.type("1\r");
  need(prog.wait_for(identity, mark), "the receiver's identity");
  need(prog.wait_for(kMenuPrompt, mark), "the logon menu after the logon");
}

}  // namespace qm::bench
