// Ctrl-C, SIGTERM, SIGHUP and SIGQUIT end the run by its normal way out: the signal is only
// noted, and the next wait turns it into an exception that unwinds to the entry point, so every
// resource on the way (the serial device, the terminal) is given back by its own code.
#pragma once

#include <poll.h>
#include <signal.h>

namespace qm::shell {

// Thrown by the first wait that finds an end signal noted; only the entry point catches it. It is
// no std::exception, so that no handler of failures takes it for one.
struct EndSignal {
  int signal;
};

// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT are noted. A second one, while the run is still
// ending by the first, ends the process at once: last_resort (which must use async-signal-safe
// calls only) runs first, the exit status is 128 + the signal's number.
void install_end_signal_handlers(void (*last_resort)() = nullptr);

// The first end signal's number, or 0.
int end_signal();

// Throws EndSignal when an end signal has been noted and no wait has thrown it yet.
void check_end_signal();

// Readable as soon as an end signal is noted, for the waits to watch beside their own
// descriptors; -1 before the handlers are installed and once EndSignal has been thrown (the end
// is under way then, and its own waits must run their course).
int end_signal_fd();

// ppoll on fds (at most 4) and the end signal's descriptor for at most timeout_s (no time-out when
// it is negative), with the signal mask let_in while it waits (when given); then throws EndSignal
// if an end signal came. Otherwise ppoll's result for fds alone (0 when the time ran out, -1 with
// errno when a signal came in or on an error).
int poll_or_end(pollfd* fds, int count, double timeout_s, const sigset_t* let_in = nullptr);

}  // namespace qm::shell
