// The output watcher of the ncurses terminal.
//
// A terminal that has stopped taking output (a window frozen, a reader stopped) holds a write
// inside ncurses, which retries it for ever, and an end signal would never be acted on. So every
// write is timed, and once an end signal has come a watcher lets a write that has not moved for a
// while end into /dev/null: the run then ends by its normal way out, the terminal's mode put
// back, only the drawing lost that the terminal would not take anyway.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>

namespace qm::shell {

// When the write under way began (CLOCK_MONOTONIC, ns); 0 while none is.
extern std::atomic<std::int64_t> g_output_since_ns;
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
extern int g_null_fd;
extern pthread_t g_main_thread;
extern struct sigaction g_old_urg;

std::int64_t monotonic_ns();

// Around each piece of ncurses' output; not nested.
class OutputTimed {
 public:
  OutputTimed() { g_output_since_ns = monotonic_ns(); }
  ~OutputTimed() { g_output_since_ns = 0; }
  OutputTimed(const OutputTimed&) = delete;
  OutputTimed& operator=(const OutputTimed&) = delete;
};

// The SIGURG handler: only there to cut a blocked write short; the write is then made again,
// into /dev/null.
extern "C" void on_output_unblock(int);

}  // namespace qm::shell
