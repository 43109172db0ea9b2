// The terminal's signal-time state: what a signal handler needs to give the terminal back (or to
// take it up again after a suspend), prepared in advance outside any handler and read there with
// async-signal-safe calls only.
#pragma once

#include <signal.h>
#include <termios.h>

namespace qm::shell {

// What the emergency restore needs, prepared outside any signal handler. The reset text has two
// buffers: a handler always reads a complete one while the other is being rewritten.
extern termios g_saved_termios;
extern volatile sig_atomic_t g_restore_armed;
extern char g_reset[2][256];
extern volatile sig_atomic_t g_reset_len[2];
extern volatile sig_atomic_t g_reset_active;
// The program's own line settings, put back when the program continues after a suspend.
extern termios g_prog_termios;
extern char g_resume[64];
extern volatile sig_atomic_t g_resume_len;
extern volatile sig_atomic_t g_redraw_needed;
extern struct sigaction g_old_tstp;

// The reset text of the active buffer written to the terminal, after a CAN that ends whatever
// escape sequence ncurses may have been writing. Async-signal-safe.
void write_reset();

}  // namespace qm::shell
