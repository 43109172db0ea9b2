// The memory preset and test, whole, by qm4620 on an 80x25 pseudo-terminal against qm4620-sim:
// its wall time against the line's minimum for the bytes it sends and receives (10 bits a byte
// at 1200 bit/s) and the 2.0 s of the receiver restart, and the program's CPU meanwhile, beside
// the CPU a bare loop of one sleep and one write a byte costs at the same pace on this machine.
// The short form presets a receiver without the additional memory (some 1,900 bytes, 18 s);
// --full one with it (some 18,300 bytes, two and a half minutes).
#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/bench_support.h"
#include "link/serial_line.h"
#include "link/tty_port.h"
#include "setup/memory_preset.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/program.h"
#include "shell/terminal_scripted.h"
#include "sim/firmware.h"
#include "sim/sim_port.h"
#include "tests/sim_program.h"

namespace {

using qm::bench::figure;
using qm::bench::kMenuPrompt;
using qm::bench::log_on;
using qm::bench::need;
using qm::bench::plain_figure;
using qm::bench::PtyProgram;

constexpr double kRestart_s = 2.0;
constexpr double kFloorRun_s = 8.0;

struct LineCount {
  std::size_t out = 0;  // opcode bytes to the receiver
  std::size_t in = 0;   // reply bytes back
};

// The bytes of one passing run, counted on the virtual receiver in process.
LineCount count_line_bytes(bool extended_memory) {
  qm::sim::ReceiverSettings settings;
  settings.extended_memory = extended_memory;
  qm::testing::ScriptedSimProgram sim(settings);
  sim.line.open(1);
  sim.p.state.extended_memory = qm::to_flag(extended_memory);
  qm::setup::preset_and_test_memory(sim.p);
  if (!sim.p.state.completion) qm::bench::die("the preset failed on the virtual receiver");
  const auto& sent = sim.receiver.received();
  return {sent.size(), static_cast<std::size_t>(std::count(sent.begin(), sent.end(), 0x71))};
}

// The floor under the CPU figure: a loop that does nothing but what the 2-byte transmit queue
// asks for each byte (a sleep to the moment a place is free, then a write of one byte) at the
// given pace, to a pseudo-terminal whose far end a thread drains. Its share of a core.
double sleep_and_write_floor(double bytes_per_s, double seconds) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) qm::bench::die("pty");
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (slave < 0) qm::bench::die("pty slave");
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  std::thread reader([master] {
    char buf[256];
    while (read(master, buf, sizeof buf) > 0) {
    }
  });
  auto thread_cpu_s = [] {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    auto tv = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return tv(ru.ru_utime) + tv(ru.ru_stime);
  };
  const double byte_s = 1.0 / bytes_per_s;
  const double cpu0 = thread_cpu_s();
  const double t0 = qm::bench::now_s();
  double next = t0;
  for (int i = 0; i < static_cast<int>(seconds * bytes_per_s); ++i) {
    next += byte_s;
    timespec ts{static_cast<time_t>(next), static_cast<long>((next - std::floor(next)) * 1e9)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    const unsigned char b = 0x60;
    if (write(slave, &b, 1) != 1) qm::bench::die("pty write");
  }
  const double share = 100.0 * (thread_cpu_s() - cpu0) / (qm::bench::now_s() - t0);
  close(slave);
  close(master);
  reader.join();
  return share;
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0) {
      full = true;
    } else {
      std::fprintf(stderr, "usage: preset_bench [--full]\n");
      return 2;
    }
  }

  const LineCount bytes = count_line_bytes(full);
  const double minimum_s =
      static_cast<double>(bytes.out + bytes.in) * qm::link::kByteTime_s + kRestart_s;
  std::printf("memory preset and test (%s): %zu bytes out, %zu back, line minimum %.2f s\n",
              full ? "with the additional memory" : "standard edition; --full for the additional",
              bytes.out, bytes.in, minimum_s);
  std::fflush(stdout);

  qm::bench::SimHost sim({full ? "--edition=extended" : "--edition=standard"});
  PtyProgram prog({QM_BINARY, "--com1=" + sim.device(), "1"});
  log_on(prog, "QM-4620RV2.4");
  std::size_t mark = prog.output().size();
  prog.type("2\r");
  need(prog.wait_for("Enter 1 to continue", mark), "the preset warning");
  prog.drain_for(0.3);

  mark = prog.output().size();
  const double cpu0 = qm::bench::process_cpu_s(prog.pid());
  const double t0 = qm::bench::now_s();
  prog.type("1\r");
  need(prog.wait_for("Restarting receiver", mark, 1, minimum_s * 2 + 30.0), "the restart");
  const auto menu = prog.wait_for(kMenuPrompt, mark, 1, 10.0);
  need(menu, "the logon menu after the preset");
  const double elapsed_s = *menu - t0;
  const double cpu_s = qm::bench::process_cpu_s(prog.pid()) - cpu0;
  const std::string run = prog.output().substr(mark);
  if (run.find("Error in data") != std::string::npos) qm::bench::die("the preset test failed");

  bool all_met = true;
  all_met &= figure("memory preset and test, whole (line's minimum)", elapsed_s, minimum_s, "s",
                    100.0 * minimum_s / elapsed_s, ">= 98 %", minimum_s / elapsed_s >= 0.98);
  const double share = 100.0 * cpu_s / elapsed_s;
  all_met &=
      plain_figure("CPU during the memory preset and test", share, "% core", "< 1 %", share < 1.0);
  const double floor_share =
      sleep_and_write_floor(static_cast<double>(bytes.out) / elapsed_s, kFloorRun_s);
  plain_figure("floor: one sleep, one write a byte, same pace", floor_share, "% core");
  figure("CPU of the preset and test against the floor", share, floor_share, "% core",
         100.0 * share / floor_share);

  mark = prog.output().size();
  prog.type("0\r");
  need(prog.wait_for(kMenuPrompt, mark), "the main menu");
  prog.type("10\r");
  if (!prog.wait_end()) qm::bench::die("End program did not end the program");
  return all_met ? 0 : 1;
}
