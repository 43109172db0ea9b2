// The output watcher of the ncurses terminal: a thread that, once an end signal has come, lets
// a write to the terminal that no longer moves end into /dev/null.
#include "shell/terminal_output_watch.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "shell/end_signal.h"
#include "shell/terminal_ncurses.h"

namespace qm::shell {

namespace {

constexpr int kStuckOutput_ms = 1000;
constexpr int kWatchStep_ms = 250;

}  // namespace

std::atomic<std::int64_t> g_output_since_ns{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
int g_null_fd = -1;
pthread_t g_main_thread;
struct sigaction g_old_urg {};

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

extern "C" void on_output_unblock(int) {}

void NcursesTerminal::watch_stuck_output() {
  const int noted = end_signal_noted_fd();
  pollfd fds[2] = {{watcher_stop_[0], POLLIN, 0}, {noted, POLLIN, 0}};
  while (::poll(fds, noted >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
  }
  if (fds[0].revents != 0 || noted < 0) return;
  // An end signal has come: from now on a write that stands still for a second is let go.
  for (;;) {
    fds[0].revents = 0;
    const int r = ::poll(fds, 1, kWatchStep_ms);
    if (r > 0) return;
    const std::int64_t since = g_output_since_ns;
    if (since != 0 && monotonic_ns() - since >= std::int64_t{kStuckOutput_ms} * 1000000) {
      if (g_null_fd >= 0) ::dup2(g_null_fd, STDOUT_FILENO);
      pthread_kill(g_main_thread, SIGURG);
      return;
    }
  }
}

}  // namespace qm::shell
