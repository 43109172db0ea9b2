// The serial trace: one plain-text line per event of the exchange with the receiver, for grep and
// diff.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/clock.h"

namespace qm::link {

// The direction of a byte on the line, the same in the trace of either end: toward the receiver
// or from it.
inline constexpr std::string_view kToReceiver = "->";
inline constexpr std::string_view kFromReceiver = "<-";

// Text from outside (a typed monitor line, a device name) as the trace writes it: in double
// quotes, printable ASCII as it stands, a quote, a backslash and every other byte as \xNN, so a
// line of the trace is always one line of plain text.
std::string trace_quoted(std::string_view text);

// Whether an absolute, resolved path is /proc, /sys or /dev or lies beneath one: the kernel's
// places, never a trace's.
bool kernel_place(std::string_view resolved);

// A trace file held open for appending. Every line starts with the time in milliseconds since the
// trace began, on the program's clock, then the event:
//      12.512 command "pf.a0"
//      12.513 -> F0
//      45.678 <- 51
//    2047.802 time-out 2.0 s without a reply
// Each line is handed to the kernel by one write() of its own, so tail -f shows it at once and a
// crash loses nothing that came before. A write that fails (a full file system, the file size
// limit) stops the trace: the exchange goes on without it, and failure() says why for the end of
// the run.
// The serial line writes from the main thread, each generator from its worker and the instrument
// library's messages from its reader thread: a line is stamped and written under a lock, so lines
// never interleave and stand in the order of their times. No signal handler writes the trace (the
// last resort only switches outputs off and gives the port back), so the lock never meets one.
class Trace {
 public:
  // Opens path for appending (created with mode 0600, never through a symbolic link, not
  // inherited by child processes) and writes the start line naming the program. A path that cannot
  // be opened, that is not a regular file (a terminal or a pipe would mix the trace into
  // something else), that lies under /proc, /sys or /dev once resolved (whatever is mounted
  // there), or on a proc or sysfs mounted elsewhere, gives nullptr and the reason in error. An
  // existing file that others may read is made 0600 (the trace shows what the receiver holds); one
  // whose mode cannot be changed is refused.
  static std::unique_ptr<Trace> open(const std::string& path, shell::Clock& clock,
                                     std::string_view program, std::string& error);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // One byte; note (when given) follows its hex, such as "drained" or "noise".
  void byte(std::string_view direction, std::uint8_t value, std::string_view note = {});
  // The text the next bytes come from: kind is "command" (a command string) or "monitor" (a line
  // typed at the monitor's prompt).
  void text(std::string_view kind, std::string_view text);
  // Any other event (open, close, time-out, fault) as its words.
  void event(std::string_view words);

  // Empty while every line has gone out; otherwise why the trace stopped, and after how many
  // lines.
  std::string failure() const;

 private:
  Trace(int fd, shell::Clock& clock);
  void write_line(std::string_view event_text);

  const int fd_;
  shell::Clock& clock_;
  const double start_s_;
  mutable std::mutex mutex_;
  long lines_ = 0;        // guarded by mutex_
  int failed_errno_ = 0;  // guarded by mutex_
};

}  // namespace qm::link
