// Setup room: the receiver options screen. The option byte lives at page 2, 0x1FF; every pass
// reads it afresh, so the screen shows what the receiver holds after a write.
#include "setup/receiver_options.h"

#include <cstdio>

#include "link/command_string.h"
#include "link/logon.h"
#include "shell/procedure_entry.h"
#include "shell/program.h"
#include "shell/screens.h"

namespace qm::setup {

namespace {

constexpr shell::ShortWrite kOptionWrite{
    "the option byte's write",
    "the receiver's option byte may not be what the screen shows; set the options again"};

// "NO " carries a trailing blank, so it covers a "YES" of an earlier pass.
const char* yes_no(bool fitted) {
  return fitted ? "YES" : "NO ";
}

}  // namespace

std::string option_write_command(int option_byte) {
  char text[16];
  std::snprintf(text, sizeof text, "p2.a1ff.w%X", static_cast<unsigned>(option_byte & 0xFF));
  return text;
}

void setup_receiver_options(Program& p) {
  State& s = p.state;
  shell::Console& c = p.console;
  const shell::ProcedureOpening opening(p, "SETUP RECEIVER OPTIONS", shell::Opening::kOwnScreen);
  c.cls();
  bool first_read = true;
  for (;;) {
    // Each pass writes the same rows again from the top-left corner, without clearing.
    c.locate(1, 1);
    c.print_line("SETUP RECEIVER OPTIONS");
    c.print_line("======================");
    c.print_line();
    c.print_line();
    link::send_command(p, "p2.a1ff.r1");
    if (s.last_reply == kNoReply) {
      link::comm_error_notice(p);
      return;
    }
    const int option_byte = s.last_reply;
    s.option_byte = static_cast<std::int16_t>(option_byte);
    if (first_read) p.results.set("option_byte_before", shell::ResultValue::number(option_byte));
    first_read = false;
    p.results.set("option_byte_after", shell::ResultValue::number(option_byte));

    c.print("      1)  Notch / Noise Blanker installed : ");
    c.print_line(yes_no(notch_fitted(option_byte)));
    c.print("      2)  RF attenuator step 10dB (KIVO)  : ");
    c.print_line(yes_no(kivo_fitted(option_byte)));
    c.print_line("      0)  Return to main menu.");
    c.print_line();
    // The entry of the pass before would still stand behind the prompt.
    c.blanks(shell::Screen::kCols);
    c.locate(9, 1);
    const int item = shell::read_item(c);
    c.print_line();
    c.print_line();
    c.print_line();

    int written = -1;
    switch (item) {
      case 0:
        link::receiver_restart(p);
        return;
      case 1:
        written = toggled_notch(option_byte);
        break;
      case 2:
        written = toggled_kivo(option_byte);
        break;
      default:
        break;
    }
    if (written >= 0) {
      link::whole_write(p, kOptionWrite,
                        [&] { link::send_command(p, option_write_command(written)); });
      s.option_byte = static_cast<std::int16_t>(written);
      p.results.set("option_byte_after", shell::ResultValue::number(written));
    }
  }
}

}  // namespace qm::setup
