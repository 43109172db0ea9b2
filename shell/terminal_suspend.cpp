// Ctrl-Z on the ncurses terminal: the terminal handed back to the shell for the stop, and taken
// up again when the program continues.
#include "shell/terminal_suspend.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "shell/terminal_signal_state.h"

namespace qm::shell {

// Ctrl-Z. ncurses' own handler would switch to the alternate screen on the way back, so the
// suspend is done here: the terminal as the shell had it, the stop, then the program's settings
// again and a full redraw at the next chance. Only async-signal-safe calls.
extern "C" void on_suspend(int) {
  const int saved_errno = errno;
  if (g_restore_armed) {
    write_reset();
    tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved_termios);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine {};
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t tstp, old_mask;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, &old_mask);
  raise(SIGTSTP);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  if (g_restore_armed) {
    tcsetattr(STDIN_FILENO, TCSADRAIN, &g_prog_termios);
    ssize_t ignored = ::write(STDOUT_FILENO, g_resume, static_cast<std::size_t>(g_resume_len));
    (void)ignored;
    g_redraw_needed = 1;
  }
  errno = saved_errno;
}

}  // namespace qm::shell
