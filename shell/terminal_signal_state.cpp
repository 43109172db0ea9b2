// The terminal's signal-time state and the emergency restore that reads it.
#include "shell/terminal_signal_state.h"

#include <unistd.h>

#include <cstddef>

#include "shell/terminal_ncurses.h"
#include "shell/terminal_output_watch.h"

namespace qm::shell {

// What the emergency restore needs, prepared outside any signal handler. The reset text has two
// buffers: a handler always reads a complete one while the other is being rewritten.
termios g_saved_termios{};
volatile sig_atomic_t g_restore_armed = 0;
char g_reset[2][256];
volatile sig_atomic_t g_reset_len[2] = {0, 0};
volatile sig_atomic_t g_reset_active = 0;
// The program's own line settings, put back when the program continues after a suspend.
termios g_prog_termios{};
char g_resume[64];
volatile sig_atomic_t g_resume_len = 0;
volatile sig_atomic_t g_redraw_needed = 0;
struct sigaction g_old_tstp {};

void write_reset() {
  g_output_since_ns = monotonic_ns();
  // CAN first: it ends an escape sequence that ncurses may have been writing.
  const char cancel = 0x18;
  ssize_t ignored = ::write(STDOUT_FILENO, &cancel, 1);
  const int i = g_reset_active;
  ignored = ::write(STDOUT_FILENO, g_reset[i], static_cast<std::size_t>(g_reset_len[i]));
  (void)ignored;
}

void ncurses_emergency_restore() {
  if (!g_restore_armed) return;
  g_restore_armed = 0;
  write_reset();
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
}

}  // namespace qm::shell
