// Line figures against qm4620-sim through the real tty path (tty port, serial line, real clock):
// how full a long command string keeps the 1200 bit/s line (without and with the serial trace),
// and how fast the monitor's "s" display reads the level. tools/bench runs the short form; --full
// sends the memory preset's size, about 17,700 bytes, which takes some 150 s each way.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>

#include "benchmarks/bench_support.h"
#include "link/command_string.h"
#include "link/serial_line.h"
#include "link/trace.h"
#include "link/tty_port.h"
#include "setup/monitor.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/program.h"
#include "shell/terminal.h"

namespace {

using qm::bench::figure;
using qm::bench::plain_figure;

constexpr int kFullBytes = 17'700;
constexpr int kShortBytes = 3'000;
// One pass: set address 0x20 on the RAM page, then 64 writes (2 + 64 x 2 bytes).
constexpr int kPassWrites = 64;
constexpr int kPassBytes = 2 + 2 * kPassWrites;
constexpr int kDisplayLines = 10;

std::uint8_t pattern(int i) {
  return static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
}

// Keys for the monitor: lines from a script; the running display sees no key until it has shown
// its lines, then one. The times of the first and the stopping poll are noted.
class FollowingTerminal final : public qm::shell::Terminal {
 public:
  FollowingTerminal(qm::shell::Clock& clock, std::string keys, int display_lines)
      : clock_(clock), keys_(keys.begin(), keys.end()), lines_(display_lines) {}
  void show(const qm::shell::Screen&) override {}
  void bell() override {}
  std::optional<int> poll_key() override {
    if (polls_++ == 0) first_poll_s = clock_.now_s();
    if (polls_ <= lines_) return std::nullopt;
    stop_poll_s = clock_.now_s();
    return 'x';
  }
  int wait_key() override {
    if (keys_.empty()) throw std::runtime_error("the monitor asked for more keys");
    const int k = keys_.front();
    keys_.pop_front();
    return k;
  }
  double first_poll_s = 0.0, stop_poll_s = 0.0;

 private:
  qm::shell::Clock& clock_;
  std::deque<char> keys_;
  int lines_;
  int polls_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int bytes = kShortBytes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0) {
      bytes = kFullBytes;
    } else if (std::strncmp(argv[i], "--bytes=", 8) == 0) {
      bytes = std::atoi(argv[i] + 8);
    } else {
      std::fprintf(stderr, "usage: line_rate_bench [--full | --bytes=N]\n");
      return 2;
    }
  }
  const int passes = bytes / kPassBytes > 0 ? bytes / kPassBytes : 1;

  qm::bench::SimHost sim;
  qm::shell::SteadyClock clock;
  FollowingTerminal terminal(clock, "s\rq\r", kDisplayLines);
  qm::shell::Console console(terminal, clock);
  qm::link::SerialLine line(clock, qm::link::tty_port_opener(clock, sim.device(), sim.device()));
  qm::Program p{qm::State{}, console, line};
  line.open(1);
  bool all_met = true;

  // 1. Line utilisation: page, the repeated pass, and one read whose answer says all has arrived;
  // then the same again with the serial trace on, which must not slow the line.
  std::string pass = "a20";
  for (int i = 0; i < kPassWrites; ++i) {
    char w[8];
    std::snprintf(w, sizeof w, ".w%x", pattern(i));
    pass += w;
  }
  const int out_bytes = 1 + passes * kPassBytes + 1;
  std::printf(
      "line utilisation: %d opcode bytes out, one reply back (%s), without and with the "
      "trace\n",
      out_bytes,
      bytes == kFullBytes ? "the memory preset's size" : "short form; --full for 17,700");
  std::fflush(stdout);
  const double line_limit_s = (out_bytes + 1) * qm::link::kByteTime_s;
  auto line_rate = [&] {
    const double t0 = clock.now_s();
    qm::link::send_command(p, "p1");
    qm::link::send_command(p, "loop" + std::to_string(passes));
    qm::link::send_command(p, pass);
    qm::link::send_command(p, "r0");
    const double elapsed = clock.now_s() - t0;
    if (p.state.last_reply < 0) qm::bench::die("the closing read was not answered");
    // The RAM holds the last pass: every byte went over the line unchanged.
    qm::link::send_command(p, "a20");
    for (int i = 0; i < kPassWrites; ++i) {
      qm::link::send_command(p, "r1");
      if (p.state.last_reply != pattern(i))
        qm::bench::die("the receiver's RAM does not hold the string");
    }
    return elapsed;
  };
  {
    const double elapsed = line_rate();
    const double rate = (out_bytes + 1) / elapsed;
    all_met &=
        figure("line rate of a long command string", rate, 1.0 / qm::link::kByteTime_s, "bytes/s",
               100.0 * line_limit_s / elapsed, ">= 98 %", line_limit_s / elapsed >= 0.98);

    char dir[] = "/tmp/qm4620-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) qm::bench::die("mkdtemp");
    const std::string trace_path = std::string(dir) + "/trace";
    std::string why;
    auto trace = qm::link::Trace::open(trace_path, clock, "line_rate_bench", why);
    if (!trace) qm::bench::die("trace: " + why);
    line.set_trace(trace.get());
    const double traced = line_rate();
    line.set_trace(nullptr);
    trace.reset();
    std::remove(trace_path.c_str());
    rmdir(dir);
    const double traced_rate = (out_bytes + 1) / traced;
    const double change = 100.0 * (traced_rate - rate) / rate;
    plain_figure("line rate with the serial trace on", traced_rate, "bytes/s");
    all_met &= plain_figure("its change against the trace off", change, "%", "within 1 %",
                            std::fabs(change) <= 1.0);
  }

  // 2. The monitor's "s" display: one opcode out and one reply back per reading.
  {
    qm::setup::interactive_monitor(p);
    const double elapsed = terminal.stop_poll_s - terminal.first_poll_s;
    const int readings = kDisplayLines * qm::setup::kRunningReadings;
    const double rate = readings / elapsed;
    const double limit = 1.0 / (2 * qm::link::kByteTime_s);
    std::printf("live reading rate: %d readings of the monitor's \"s\" display\n", readings);
    all_met &= figure("level readings of the \"s\" display", rate, limit, "1/s",
                      100.0 * rate / limit, ">= 95 %", rate / limit >= 0.95);
  }
  line.close();
  return all_met ? 0 : 1;
}
