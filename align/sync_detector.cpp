// Align room: the synchronous detector's phase null and VCO centre.
#include "align/sync_detector.h"

#include "link/command_string.h"
#include "shell/procedure_entry.h"
#include "shell/program.h"
#include "shell/screen.h"
#include "shell/screens.h"

namespace qm::align {

using link::send_command;

void sync_detector(Program& p) {
  shell::Console& c = p.console;
  constexpr const char* kTitle = "ADJUST SYNCHRONOUS DETECTOR";
  const shell::ProcedureOpening opening(p, kTitle);
  // The oscillator at 45.00 MHz with the detector's display bytes, then the phase null state.
  send_command(p, "p0.l2.a59.w09.wfe.w3c.w64.w02.w05.w3a.wd2.xa");
  send_command(p, "a28.w08.w88.w3a.x9");
  c.print_line("Phase null             : Zero volts between TP3 and TP4");
  c.print_line("(adjust VR2) (aim for below +/-10mV)");
  c.print_line();
  c.enter_prompt();

  // Bit 7 of 0x2A: the VCO centre state. Its lines are as long as the phase null's and cover them.
  send_command(p, "a28.w08.w88.wba.x9");
  c.locate(5, 1);
  c.print_line("VCO centre             : Zero volts between TP3 and TP4");
  c.print_line("(adjust VR3) (aim for below +/-30mV)");
  c.print_line("(ensure audio output is at zero beat)");
  // The second prompt stands on row 9 again; what was typed at the first goes with it.
  shell::blank_rows(c, 8, shell::Screen::kRows);
  c.enter_prompt();
  send_command(p, "a4a.wff.l0.x4");
}

}  // namespace qm::align
