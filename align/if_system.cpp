// Align room: the IF system alignment.
#include "align/if_system.h"

#include <optional>

#include "link/command_string.h"
#include "measure/level.h"
#include "shell/procedure_entry.h"
#include "shell/program.h"
#include "shell/screens.h"

namespace qm::align {

void if_system_alignment(Program& p) {
  shell::Console& c = p.console;
  constexpr const char* kTitle = "ALIGN IF SYSTEM";
  const shell::ProcedureOpening opening(p, kTitle);
  // 7.1 MHz, and the measuring state; the receiver stays so after ENTER.
  link::send_command(p, "l2.p0.a17.w0.w0.w0.w28.wcd.wbe.w1");
  link::send_command(p, "a30.w1.w0.w0.w0.w3.w0.w0.x4.l0");
  c.print_line("HET tune              : Max 44.5MHz signal at TP2");
  c.print_line("(adjust TC2)");
  c.print_line();
  c.print_line();
  c.print_line();
  c.print_line("Apply signal to antenna input  : 7.1MHz at -90dBm");
  c.print_line();
  c.print_line("IF tune : Max signal strength  :");
  c.print_line("(adjust L26)");
  c.print_line();
  c.print_line();
  c.print_line();
  c.print_line("Press ENTER to continue");
  // One ENTER ends both steps: the reading already runs while the technician tunes TC2.
  const measure::FigureName& level = kIfSystemFigures[0];
  std::optional<int> peak, last;
  const bool entered = measure::live_level_loop(p, 15, [&](int reading) {
    c.locate(12, 33);
    measure::draw_level_bar(p, reading);
    if (!peak || reading > *peak) peak = reading;
    last = reading;
    p.results.found(level.name, level.unit, reading, "receiver");
  });
  if (entered && last) p.results.left(level.name, level.unit, *last, "receiver");
  if (!last) p.results.not_measured(level.name, level.unit);
  p.results.set("peak_reading", shell::ResultValue::number_or_null(peak));
  p.results.set("last_reading", shell::ResultValue::number_or_null(last));
}

}  // namespace qm::align
