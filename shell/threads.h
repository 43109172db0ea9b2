// Threads of the program's own beside the main thread: a watcher, a generator's worker, a reader
// of a library's messages. Signals sent to the process (a resize, a suspend, an end signal) must
// reach the main thread: its key wait lets a resize in atomically and wakes by it, which a resize
// taken by another thread would not do, and the screen would stay stale until the next key.
#pragma once

#include <signal.h>

#include <thread>
#include <utility>

namespace qm::shell {

// Blocks, in the calling thread and for the life of the scope, every signal that is sent to the
// process rather than raised by a fault of the thread's own; a thread started inside inherits
// that mask.
class AsyncSignalsBlocked {
 public:
  AsyncSignalsBlocked();
  ~AsyncSignalsBlocked();
  AsyncSignalsBlocked(const AsyncSignalsBlocked&) = delete;
  AsyncSignalsBlocked& operator=(const AsyncSignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

// A thread that takes none of the signals sent to the process; faults of its own still reach
// the crash handler.
template <class F>
std::thread start_thread(F&& f) {
  const AsyncSignalsBlocked blocked;
  return std::thread(std::forward<F>(f));
}

}  // namespace qm::shell
