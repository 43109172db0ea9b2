// Setup room: the display and controls test. The receiver's display control byte is page 0,
// 0x059, its display area 0x05A-0x076; the control counters are 0x03B (spin wheel), 0x03C
// (volume) and 0x03D (tuning); routine 15 answers the button pressed after 0x03E was cleared.
#include "setup/display_test.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "link/command_string.h"
#include "link/logon.h"
#include "measure/level.h"
#include "shell/procedure_entry.h"
#include "shell/program.h"
#include "shell/screens.h"
#include "shell/terminal.h"

namespace qm::setup {

namespace {

// Sends a string that ends in a read or the button query; the reply, or nothing after the
// communication-error notice.
bool ask(Program& p, std::string_view command, int& reply) {
  link::send_command(p, command);
  if (p.state.last_reply == kNoReply) {
    link::comm_error_notice(p);
    return false;
  }
  reply = p.state.last_reply;
  return true;
}

// One control reading: its label at its row, column 30, then the centre-zero indicator.
void show_control(shell::Console& c, int row, const char* label, int value) {
  c.locate(row, 30);
  c.print(label);
  measure::draw_centre_zero(c, value);
}

// Rows 8 to 18 of one cycle: the nine buttons, the reported one with "***". The other buttons
// get two blanks, so one reported in an earlier cycle keeps the last "*" of its marker.
void show_buttons(shell::Console& c, int code) {
  c.locate(8, 1);
  for (const ButtonLine& b : kButtonLines) {
    c.print(b.label);
    c.print_line(b.code == code ? "***" : "  ");
  }
  c.print_line();
  c.print_line("Press ENTER to continue");
}

// Where the button's name begins in its line.
constexpr std::size_t kButtonNameColumn = 15;

// What the cycle showed, for the record: the buttons marked, in the order first seen, and the
// controls' last values.
struct ControlsSeen {
  std::vector<int> codes;
  std::vector<std::string> names;
  std::optional<int> spin_wheel, volume, tuning;
};

void note_button(ControlsSeen& seen, int code) {
  if (std::find(seen.codes.begin(), seen.codes.end(), code) != seen.codes.end()) return;
  for (const ButtonLine& b : kButtonLines) {
    if (b.code != code) continue;
    // The label after the "Buttons :-" column, without its blanks.
    std::string name = std::string(b.label).substr(kButtonNameColumn);
    name.erase(name.find_last_not_of(' ') + 1);
    seen.codes.push_back(code);
    seen.names.push_back(name);
  }
}

void record_controls(Program& p, const ControlsSeen& seen) {
  using shell::ResultValue;
  p.results.set("button_codes", ResultValue::numbers(seen.codes));
  p.results.set("buttons", ResultValue::texts(seen.names));
  p.results.set("spin_wheel", ResultValue::number_or_null(seen.spin_wheel));
  p.results.set("volume", ResultValue::number_or_null(seen.volume));
  p.results.set("tuning", ResultValue::number_or_null(seen.tuning));
}

// The live cycle until ENTER; false at the first missing reply.
bool control_cycle(Program& p, ControlsSeen& seen) {
  shell::Console& c = p.console;
  for (;;) {
    if (c.key_poll() == shell::kKeyEnter) return true;
    int reply = 0;
    if (!ask(p, "a3e.w0.xf", reply)) return false;
    show_buttons(c, reply);
    note_button(seen, reply);
    if (!ask(p, "a3b.r1", reply)) return false;
    seen.spin_wheel = signed_counter(reply);
    show_control(c, 10, "Spin wheel : ", *seen.spin_wheel);
    if (!ask(p, "r1", reply)) return false;
    seen.volume = signed_counter(reply);
    show_control(c, 8, "Volume     : ", *seen.volume);
    if (!ask(p, "r1", reply)) return false;
    seen.tuning = tuning_places(signed_counter(reply));
    show_control(c, 12, "Tuning     : ", *seen.tuning);
  }
}

}  // namespace

void test_display_and_controls(Program& p) {
  shell::Console& c = p.console;
  constexpr const char* kTitle = "TEST DISPLAY AND CONTROLS";
  const shell::ProcedureOpening opening(p, kTitle);
  c.print_line("   Receiver display should clear ...");

  // Lock-out level 2, page 0, the blank display, routine 13 to show it.
  link::send_command(p, "l2.p0.a59.w1.w0.xd");
  c.pause(3.0);
  // Every segment: the control byte 0x80 with 28 bytes of 0xFF and a closing 0x00, then 0xC0.
  link::send_command(p, "a59.w80.wff.wff.wff.wff.wff.wff.wff.wff.wff.wff.wff.wff.wff.wff");
  link::send_command(p, "wff.wff.wff.wff.wff.wff.wff.wff.wff.wff.wff.wff.wff.wff.w0.xd");
  link::send_command(p, "a59.wc0.xd");
  c.locate(5, 1);
  c.print_line("   All segments on LCD should be black.");

  link::send_command(p, "a3b.w0.w0.w0");
  ControlsSeen seen;
  control_cycle(p, seen);
  record_controls(p, seen);

  c.locate(19, 1);
  link::receiver_restart(p);
}

}  // namespace qm::setup
