// Ctrl-Z on the ncurses terminal: the suspend done by the program itself, not by ncurses.
#pragma once

namespace qm::shell {

// The SIGTSTP handler, installed before ncurses starts so that ncurses leaves the suspend to it.
extern "C" void on_suspend(int);

}  // namespace qm::shell
