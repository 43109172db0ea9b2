// End signals: noted by the handler, woken up on by the waits, thrown once.
#include "shell/end_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>

namespace qm::shell {

namespace {

// Every signal whose default action ends the process, but for those that a crash raises (they
// have a handler of their own at the entry point) and the two ignored below. The real-time
// signals are added at run time.
constexpr std::array<int, 13> kEndSignals = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                             SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                             SIGPWR,  SIGPOLL, SIGSTKFLT};
// A write to a closed pipe or past the file size limit fails with EPIPE or EFBIG instead.
constexpr std::array<int, 2> kIgnoredSignals = {SIGPIPE, SIGXFSZ};

volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_thrown = 0;
volatile sig_atomic_t g_held_back = 0;
sigset_t g_end_signals;
// The self-pipe: the handler writes one byte and nobody ever reads it, so the read end stays
// readable for every wait that comes after the signal.
int g_wake_read = -1;
volatile sig_atomic_t g_wake_write = -1;
void (*volatile g_last_resort)() = nullptr;

extern "C" void on_end_signal(int sig) {
  const int saved_errno = errno;
  if (g_signal != 0) {
    // The write under way goes out whole first; the first signal then ends the run.
    if (g_held_back != 0) {
      errno = saved_errno;
      return;
    }
    if (g_last_resort != nullptr) g_last_resort();
    _exit(128 + sig);
  }
  g_signal = sig;
  if (g_wake_write >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(g_wake_write, &byte, 1);
  }
  errno = saved_errno;
}

timespec to_timespec(double seconds) {
  if (!(seconds > 0.0)) return timespec{0, 0};
  if (seconds > 1e9) seconds = 1e9;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(std::ceil((seconds - static_cast<double>(ts.tv_sec)) * 1e9));
  if (ts.tv_nsec >= 1000000000L) {
    ++ts.tv_sec;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

sigset_t end_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndSignals) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

}  // namespace

void install_end_signal_handlers(void (*last_resort)()) {
  g_last_resort = last_resort;
  if (g_wake_read < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      g_wake_read = fds[0];
      g_wake_write = fds[1];
    }
  }
  g_end_signals = end_signals();
  struct sigaction sa {};
  sa.sa_handler = on_end_signal;
  // Interrupted reads and writes carry on; the waits never block without the self-pipe anyway.
  sa.sa_flags = SA_RESTART;
  sa.sa_mask = g_end_signals;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&g_end_signals, sig) == 1) sigaction(sig, &sa, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int sig : kIgnoredSignals) sigaction(sig, &ignore, nullptr);
  // A signal blocked by whoever started the program would never be noted.
  sigprocmask(SIG_UNBLOCK, &g_end_signals, nullptr);
}

bool sent_from_outside(int si_code, pid_t sender, pid_t self) {
  if (si_code > 0) return false;
  // Only these carry the sender; a raise or an abort of this process's own is its own crash.
  const bool has_sender = si_code == SI_USER || si_code == SI_QUEUE || si_code == SI_TKILL;
  return !has_sender || sender != self;
}

bool sent_from_outside(const siginfo_t& info) {
  return sent_from_outside(info.si_code, info.si_pid, getpid());
}

void take_as_end_signal(int sig) {
  on_end_signal(sig);
}

EndSignalHeldBack::EndSignalHeldBack() {
  check_end_signal();
  g_held_back = g_held_back + 1;
}

EndSignalHeldBack::~EndSignalHeldBack() {
  g_held_back = g_held_back - 1;
}

int end_signal() {
  return g_signal;
}

void forget_end_signal() {
  char drain[64];
  while (g_wake_read >= 0 && ::read(g_wake_read, drain, sizeof drain) > 0) {
  }
  g_thrown = 0;
  g_signal = 0;
}

void check_end_signal() {
  if (g_signal != 0 && g_thrown == 0 && g_held_back == 0) {
    g_thrown = 1;
    throw EndSignal{g_signal};
  }
}

int end_signal_fd() {
  return (g_thrown != 0 || g_held_back != 0) ? -1 : g_wake_read;
}

int end_signal_noted_fd() {
  return g_wake_read;
}

int poll_or_end(pollfd* fds, int count, double timeout_s, const sigset_t* let_in) {
  constexpr int kMaxFds = 4;
  check_end_signal();
  std::array<pollfd, kMaxFds + 1> all{};
  const int n = count < kMaxFds ? count : kMaxFds;
  for (int i = 0; i < n; ++i) all[i] = fds[i];
  all[n] = pollfd{end_signal_fd(), POLLIN, 0};
  const timespec timeout = to_timespec(timeout_s);
  const int r =
      ppoll(all.data(), static_cast<nfds_t>(n + 1), timeout_s < 0.0 ? nullptr : &timeout, let_in);
  const int saved_errno = errno;
  check_end_signal();
  for (int i = 0; i < n; ++i) fds[i].revents = all[i].revents;
  errno = saved_errno;
  if (r <= 0) return r;
  return r - (all[n].revents != 0 ? 1 : 0);
}

}  // namespace qm::shell
