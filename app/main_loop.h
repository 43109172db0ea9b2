// The roof. Start-up, the main loop with its main menu and information pages, and the fault return.
#pragma once

#include <string_view>

namespace qm {
struct Program;
}

namespace qm::app {

// The port number from the command line text: leading blanks dropped, letters in upper case,
// the last character read as a digit; anything else (and an empty line) is 0.
int port_from_command_line(std::string_view command_line);

// Sets the program-wide state for a fresh run.
void start_up(Program& p, std::string_view command_line);

// Exit status of a run: 0 after End program, 1 when a second fault ended it.
inline constexpr int kExitEnd = 0;
inline constexpr int kExitFault = 1;

// Runs the main loop until End program or a second fault; returns the exit status. The port is
// closed on the way out; the last screen is left as it is.
int main_loop(Program& p);

void main_menu_screen(Program& p);
void information_pages(Program& p);

}  // namespace qm::app
