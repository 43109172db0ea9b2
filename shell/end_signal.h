// Every signal that would end the process (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, the
// real-time signals, ...) ends the run by its normal way out instead: the signal is only noted,
// and the next wait turns it into an exception that unwinds to the entry point, so every resource
// on the way (the serial device, the terminal) is given back by its own code. SIGPIPE and SIGXFSZ
// are ignored: a write that cannot be made fails with an error where it is made.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>

namespace qm::shell {

// Thrown by the first wait that finds an end signal noted; only the entry point catches it. It is
// no std::exception, so that no handler of failures takes it for one.
struct EndSignal {
  int signal;
  // Set on the way out by a procedure the signal cut short while it wrote into the receiver's
  // memory: what the technician must be told once the terminal is given back.
  const char* notice = nullptr;
};

// From now on every end signal is noted, SIGPIPE and SIGXFSZ are ignored. A second end signal,
// while the run is still ending by the first, ends the process at once: last_resort (which must
// use async-signal-safe calls only) runs first, the exit status is 128 + the signal's number.
// Not while a short write is held back (EndSignalHeldBack): then every further signal waits for
// it as the first does, and the run ends by its normal way out once the write is whole.
void install_end_signal_handlers(void (*last_resort)() = nullptr);

// Whether a signal with this si_code came from another process (kill, sigqueue, tgkill) rather
// than from a fault of this one (si_code > 0: SEGV_MAPERR, BUS_ADRALN, SI_KERNEL, ...) or from
// this process itself (raise, abort). Async-signal-safe.
bool sent_from_outside(int si_code, pid_t sender, pid_t self);
bool sent_from_outside(const siginfo_t& info);

// For the handler of a crash signal (SIGSEGV, SIGBUS, SIGABRT, ...) that another process sent: a
// signal sent is no crash, so it is taken as an end signal, held back and thrown like one.
// Async-signal-safe.
void take_as_end_signal(int sig);

// The first end signal's number, or 0.
int end_signal();

// Forgets the end signal once the run it ended is over, for a host that runs the program again
// in the same process (the soak).
void forget_end_signal();

// Throws EndSignal when an end signal has been noted and no wait has thrown it yet.
void check_end_signal();

// Holds an end signal back while a short write into the receiver's memory goes out whole (a
// command string and the restart that belongs to it, well under a second): inside, the waits run
// their course as if no signal had come, and the first wait after the last such scope throws it.
// A second or third signal waits as well; only SIGKILL ends the write. A write does not begin
// once an end signal has been noted: the outermost scope throws it instead. Scopes nest.
class EndSignalHeldBack {
 public:
  EndSignalHeldBack();
  ~EndSignalHeldBack();
  EndSignalHeldBack(const EndSignalHeldBack&) = delete;
  EndSignalHeldBack& operator=(const EndSignalHeldBack&) = delete;
};

// Readable as soon as an end signal is noted, for the waits to watch beside their own
// descriptors; -1 before the handlers are installed, while an end signal is held back, and once
// EndSignal has been thrown (the end is under way then, and its own waits must run their course).
int end_signal_fd();

// Readable for good once an end signal has been noted, whatever the waits do with it: for a
// watcher beside the program's own thread.
int end_signal_noted_fd();

// ppoll on fds (at most 4) and the end signal's descriptor for at most timeout_s (no time-out when
// it is negative), with the signal mask let_in while it waits (when given); then throws EndSignal
// if an end signal came. Otherwise ppoll's result for fds alone (0 when the time ran out, -1 with
// errno when a signal came in or on an error).
int poll_or_end(pollfd* fds, int count, double timeout_s, const sigset_t* let_in = nullptr);

}  // namespace qm::shell
