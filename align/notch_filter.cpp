// Align room: the notch filter's first and second pole and its tracking phase.
#include "align/notch_filter.h"

#include <algorithm>
#include <cstdio>

#include "link/command_string.h"
#include "shell/procedure_entry.h"
#include "shell/program.h"
#include "shell/screens.h"
#include "shell/terminal.h"

namespace qm::align {

using link::send_command;

namespace {

constexpr const char* kTitle = "ADJUST NOTCH FILTER";

std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

}  // namespace

std::uint16_t notch_word(int frequency_hz) {
  // Exact in integers: no frequency of the range lies near a half.
  return static_cast<std::uint16_t>((frequency_hz * 65536L + 5000) / 10000);
}

std::string notch_string(int frequency_hz) {
  const unsigned word = notch_word(frequency_hz);
  return "ade.w" + hex((word & 0x7F00) / 256) + ".w" + hex(word & 0xFF) + ".x6";
}

int notch_after_key(int frequency_hz, int key) {
  if (key == '+') ++frequency_hz;
  if (key == '-') --frequency_hz;
  return std::clamp(frequency_hz, kNotchLowest_hz, kNotchHighest_hz);
}

void notch_filter(Program& p) {
  shell::Console& c = p.console;
  // The volume is set with the receiver at 2.5 kHz and the notch out.
  const shell::ProcedureOpening opening(p, kTitle);
  c.print_line("Turn Notch VR2 fully CCW.");
  c.print_line();
  c.print_line("Monitor receiver output with APM or voltmeter.");
  c.print_line("Adjust volume control to suitable level now.");
  c.print_line();
  send_command(p, "l2.p0.a1a.w0.w3.wae.w6.a25.k4f.w0.a34.w4.x4.l0");
  c.enter_prompt();

  // First pole: the notch in, its frequency following the keys.
  shell::procedure_title(c, kTitle);
  c.print_line("First notch pole      :  Minimum signal output.");
  c.print_line("(use + and - keys)");
  c.print_line();
  c.print_line();
  c.print_line();
  c.print_line("Press ENTER when adjustment complete.");
  int frequency_hz = kNotchStart_hz;
  send_command(p, "l2.a1a.w0.w3.wae.w6.a21.wf.a25.k4f.w10.x4");
  for (;;) {
    c.locate(8, 1);
    c.print("Notch Frequency =");
    c.print_number(frequency_hz);
    c.print_line("Hz");
    // Every key but ENTER sends the word again, even at a limit.
    send_command(p, notch_string(frequency_hz));
    p.results.set("notch_frequency_hz", shell::ResultValue::number(frequency_hz));
    const int key = c.wait_key();
    if (key == shell::kKeyEnter) break;
    frequency_hz = notch_after_key(frequency_hz, key);
  }

  // Second pole and tracking phase, below the frequency line; the receiver keeps the last word.
  c.print_line();
  c.print_line("Second notch pole     :  Minimum signal output.");
  c.print_line("(adjust Notch VR2)");
  c.print_line();
  c.print_line("Notch tracking phase  :  2.5V +/-0.5V on Notch TP2.");
  c.print_line("(adjust Notch VR1)");
  c.print_line();
  c.enter_prompt();
  send_command(p, "a1a.w28.wcd.wbe.w1.x4.l0");
}

}  // namespace qm::align
