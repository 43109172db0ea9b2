// Figures of the serial line against their goals: CPU while waiting out a reply, pause overshoot,
// reply delivery delay. Runs against a pseudo-terminal peer in real time.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/bench_support.h"
#include "link/serial_line.h"
#include "link/tty_port.h"
#include "shell/clock.h"

namespace {

using qm::bench::median;
using qm::bench::plain_figure;
using qm::link::SerialLine;
using qm::shell::SteadyClock;

double cpu_s() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto tv = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return tv(ru.ru_utime) + tv(ru.ru_stime);
}

double maximum(const std::vector<double>& v) {
  return *std::max_element(v.begin(), v.end());
}

struct Peer {
  int master = -1;
  std::string slave;
  Peer() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      std::perror("pseudo-terminal");
      std::exit(1);
    }
    slave = ptsname(master);
  }
  ~Peer() { close(master); }
};

}  // namespace

int main() {
  SteadyClock clock;
  Peer peer;
  SerialLine line(clock, qm::link::tty_port_opener(clock, peer.slave, peer.slave));
  line.open(1);
  bool all_met = true;

  // 1. A silent receiver: the 2.0 s reply time-out should cost next to no CPU.
  {
    const double wall0 = clock.now_s(), cpu0 = cpu_s();
    const int reply = line.wait_reply();
    const double wall = clock.now_s() - wall0, cpu = cpu_s() - cpu0;
    const double share = 100.0 * cpu / wall;
    std::printf("reply time-out on a silent line: reply %d after %.4f s\n", reply, wall);
    if (reply != -1) all_met = false;  // nothing was sent to answer
    all_met &=
        plain_figure("CPU while waiting out the 2.0 s time-out", share, "%", "< 1 %", share < 1.0);
  }

  // 2. The 0.2 s pause of the drains, on the real clock.
  {
    std::vector<double> over_ms;
    for (int i = 0; i < 15; ++i) {
      const double t0 = clock.now_s();
      clock.pause(qm::link::kDrainStep_s);
      over_ms.push_back((clock.now_s() - t0 - qm::link::kDrainStep_s) * 1e3);
    }
    const double med = median(over_ms);
    all_met &= plain_figure("0.2 s pause overshoot, median of 15", med, "ms", "< 2 ms", med < 2.0);
    plain_figure("0.2 s pause overshoot, worst of 15", maximum(over_ms), "ms");
  }

  // 3. A reply byte written by the peer, to its delivery by the reply wait.
  {
    constexpr int kRounds = 100;
    std::atomic<double> written_at_s{0.0};
    std::binary_semaphore go{0};
    std::thread writer([&] {
      for (int i = 0; i < kRounds; ++i) {
        go.acquire();
        clock.pause(0.003 + 0.001 * (i % 5));  // the reply wait is surely blocked by now
        const unsigned char b = static_cast<unsigned char>(i);
        written_at_s = clock.now_s();
        if (write(peer.master, &b, 1) != 1) std::perror("peer write");
      }
    });
    std::vector<double> delay_ms;
    int wrong = 0;
    for (int i = 0; i < kRounds; ++i) {
      go.release();
      const int reply = line.wait_reply();
      const double delivered_s = clock.now_s();
      if (reply != (i & 0xFF)) {
        std::printf("round %d: reply %d, not %d\n", i, reply, i & 0xFF);
        ++wrong;
      }
      delay_ms.push_back((delivered_s - written_at_s.load()) * 1e3);
    }
    writer.join();
    const double med = median(delay_ms);
    all_met &=
        plain_figure("reply arrival to delivery, median of 100", med, "ms", "< 1 ms", med < 1.0);
    plain_figure("reply arrival to delivery, worst of 100", maximum(delay_ms), "ms");
    // A wrong reply is a broken line, whatever the timing says.
    if (wrong > 0) {
      std::printf("%d of %d replies were wrong\n", wrong, kRounds);
      all_met = false;
    }
  }

  line.close();
  return all_met ? 0 : 1;
}
