// Align room: the reference oscillator and the clock frequency adjustments.
#include "align/reference_oscillator.h"

#include "link/command_string.h"
#include "shell/procedure_entry.h"
#include "shell/program.h"
#include "shell/screens.h"

namespace qm::align {

using link::send_command;

void reference_oscillator(Program& p) {
  shell::Console& c = p.console;
  constexpr const char* kTitle = "ADJUST REFERENCE FREQUENCY";
  const shell::ProcedureOpening opening(p, kTitle);
  c.print_line("Local frequency        : 75.00000 MHz at TP7");
  c.print_line("(adjust Q45 TCXO)");
  c.locate(16, 1);
  c.print_line("Note:");
  c.print_line("If the frequency error is more than a few kHz then");
  c.print_line("it is possible that the local osc PLL is unlocked.");
  c.print_line("Adjust L50 / L51 for 14.0 to 14.3V on TP5.");
  // Display bytes cleared, the oscillator word for 75.000 MHz, then range 1.
  send_command(p, "l3.p0.a59.w0.w0.w0.w0");
  send_command(p, "w03.w5e.w0c.wb3.xa");
  send_command(p, "a28.w00.w08.wce.x9");
  // The prompt's empty line only moves the cursor on: row 6 keeps the trimmer, the prompt is on 7.
  c.locate(6, 1);
  c.enter_prompt();
  send_command(p, "a4a.wff.l0.x4");
}

void clock_frequency(Program& p) {
  shell::Console& c = p.console;
  constexpr const char* kTitle = "ADJUST CLOCK FREQUENCY";
  const shell::ProcedureOpening opening(p, kTitle);
  // RAM byte 0 at 0: the clock puts out its 1 Hz divided period at TP1.
  send_command(p, "l3.p1.a0.w0");
  c.print_line("Clock period    : 1.00000 s pulse period at TP1");
  c.print_line("(adjust TC1)");
  c.locate(16, 1);
  c.print_line("Note:");
  c.print_line("Test point and adjustment are on front panel PCB.");
  c.locate(7, 1);
  c.enter_prompt();
  send_command(p, "p1.a0.w4.l0");
}

}  // namespace qm::align
