// The roof. The main loop: pause, drain one unasked-for byte, main menu, dispatch; and the fault
// return.
#include "app/main_loop.h"

#include <cctype>
#include <string>

#include "align/local_oscillator.h"
#include "align/mixer_bias.h"
#include "align/notch_filter.h"
#include "align/sync_detector.h"
#include "app/menu_table.h"
#include "app/menus.h"
#include "link/serial_line.h"
#include "shell/fault.h"
#include "shell/program.h"
#include "shell/screens.h"

namespace qm::app {

using shell::Console;
using shell::mark;
using shell::read_item;
using shell::receiver_type;
using shell::screen_title;

namespace {

// Shows the main menu, reads an item and hands control to the procedure or sub-menu it names, pass
// after pass, until item 10 or a second fault. start_up() has to run first, because the menu and
// the fault return work from the state it sets. A procedure leaves its outcome in s.completion;
// the dispatch copies that into the item's mark, and the next drawing of the menu shows it. A
// Fault thrown during a pass unwinds to main_loop(), which decides whether the run goes on.
constexpr const char* kTitle = "QM - 4620  Test and Alignment.    V3.1";
constexpr const char* kInfoTitle = "QM - 4620  Test and Alignment.";
constexpr int kTitleUnderline = 30;
constexpr double kPassPause_s = 0.2;

// Bits 0 and 1 must both be set: an option byte of 3 or 7 passes, 1 or 2 does not. The menu text
// and the dispatch of item 8 share this test, so they cannot disagree.
bool notch_line_shown(const State& s) {
  return s.extended_memory && (s.option_byte & 3) == 3;
}

// "  ", mark A, mark B, then the item text with its own two leading blanks.
void main_item(Console& c, Flag a, Flag b, std::string_view text) {
  c.print("  ");
  // Braces build a string of the two characters; parentheses would take them as a count and a fill
  // character.
  c.print(std::string{mark(a), mark(b)});
  c.print_line(text);
}

constexpr MenuItem kMainItems[] = {
    {.number = 1, .run = logon_setup_debug_menu, .before_logon = true},
    {.number = 2, .run = adjust_frequencies_menu},
    {.number = 3, .run = align::local_oscillator, .mark = &Marks::local_oscillator},
    {.number = 4, .run = align::sync_detector, .mark = &Marks::sync_detector},
    {.number = 5, .run = adjust_if_smeter_menu},
    {.number = 6, .run = rf_stage_check_menu},
    {.number = 7, .run = align::mixer_bias, .mark = &Marks::mixer},
    // Only while the menu shows the notch line; otherwise 8 names no item.
    {.number = 8, .run = align::notch_filter, .mark = &Marks::notch, .shown = notch_line_shown},
    {.number = 9, .run = information_pages, .before_logon = true},
};

// 10 is End program; every item but the logon sub-menu and the information pages needs a logon.
constexpr Menu kMainMenu{.items = kMainItems, .leave = 10, .logon_guard = true};

enum class Pass { kNext, kEnd };

Pass main_pass(Program& p) {
  Console& c = p.console;
  State& s = p.state;
  c.pause(kPassPause_s);
  if (s.logged_on && p.line.byte_waiting()) {
    p.line.take_byte();
    return Pass::kNext;
  }
  main_menu_screen(p);
  s.main_choice = read_item(c);
  return act_on_item(p, kMainMenu, s.main_choice) ? Pass::kNext : Pass::kEnd;
}

}  // namespace

// The search only rules out empty or blank text, so back() has a character to read. "COM2" gives 2
// and "COM12" also gives 2, while "2 " gives 0 because its last character is a blank.
int port_from_command_line(std::string_view command_line) {
  const std::size_t first = command_line.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  // Upper-casing cannot turn anything into a digit, so only the last character matters.
  const char last = command_line.back();
  return last >= '0' && last <= '9' ? last - '0' : 0;
}

void start_up(Program& p, std::string_view command_line) {
  State& s = p.state;
  s.bar_base = 0;
  s.repeat_count = 1;
  s.identity = kNotIdentified;
  s.extended_memory = kFalse;
  s.option_byte = 0;
  reset_progress_marks(s);
  s.in_fault = false;
  s.port_number = static_cast<std::int16_t>(port_from_command_line(command_line));
}

void main_menu_screen(Program& p) {
  Console& c = p.console;
  const State& s = p.state;
  const Marks& m = s.marks;
  screen_title(c, kTitle, kTitleUnderline);
  c.print_line();
  receiver_type(c, s);
  // Bit 2 is tested apart from the notch bits: with the additional memory, option byte 4 adds only
  // the first suffix, 3 only the second and 7 both.
  if (s.extended_memory && (s.option_byte & 4)) c.print(" (KIVO)");
  if (notch_line_shown(s)) c.print(" + NNB opt.");
  c.print_line();
  c.print_line();
  main_item(c, s.logged_on, m.display_test & m.memory_preset & m.clock_time,
            "  1)  Logon / Setup / Debug.");
  // With two procedures behind an item, the first mark means either is done and the second that
  // both are: the reference oscillator without the clock sets only the first.
  main_item(c, m.reference_oscillator | m.clock_frequency,
            m.reference_oscillator & m.clock_frequency, "  2)  Frequencies.");
  main_item(c, m.local_oscillator, m.local_oscillator, "  3)  Local oscillator.");
  main_item(c, m.sync_detector, m.sync_detector, "  4)  Sync detector.");
  main_item(c, m.if_system | m.s_meter, m.if_system & m.s_meter, "  5)  IF system and S-Meter.");
  main_item(c, m.attenuator | m.rf_filter, m.attenuator & m.rf_filter, "  6)  Check RF stages.");
  main_item(c, m.mixer, m.mixer, "  7)  Mixer.");
  if (notch_line_shown(s)) main_item(c, m.notch, m.notch, "  8)  Notch Filter.");
  // The six blanks match main_item(): two it prints, two marks and the text's own two.
  c.print_line("      9)  Information.");
  c.print_line("      10) End program.");
  c.print_line();
}

// Uses the console alone, so the pages can be read before a logon.
void information_pages(Program& p) {
  Console& c = p.console;
  static constexpr const char* kPage1[] = {
      "",
      "This program is intended as a calibration and alignment aid for the QM-4620",
      "receiver. A calibrated signal generator, frequency meter and digital",
      "voltmeter are required to carry out the alignment process. An oscilloscope",
      "or an RF voltmeter is useful for tuned circuit peaking. Additionally a high",
      "purity two-signal source is needed for the mixer bias adjustment.",
      "",
      "The receiver under alignment should be operated under normal conditions with",
      "a 15V supply and at room temperature. A period of more than 10 minutes",
      "operation is recommended before any adjustments are made.",
      "",
      "Signals for adjustment and calibration are all unmodulated with 50 ohms",
      "source impedance and should be fed into the 50 ohm antenna input, with the",
      "Antenna Select Switch set to the 50 ohm position.",
      "",
      "For complete alignment, the program menus should be worked through in",
      "sequence. If a partial alignment is intended, beware that there are some",
      "inter-dependencies between adjustments. All sections of the program that",
      "over-write calibration data in the receiver's memory allow a get-out before",
      "new data is committed.",
  };
  static constexpr const char* kPage2[] = {
      "",
      "Adjustment accuracy :",
      "",
      "The calibration routines expect external signals to be accurate to within",
      "+/- 500Hz of the specified frequency and within +/- 1dB of level.",
      "",
      "The frequency accuracy of the receiver is dependent on a frequency",
      "measurement of the local oscillator. The meter used for this measurement",
      "should have an inherant accuracy better than +/- 0.1ppm, and the adjustment",
      "accuracy should be better than +/- 30Hz. These limits will ensure that the",
      "receiver is accurate to +/- 0.5ppm.",
      "",
      "The real time clock frequency is set with a period measurement of the 1Hz",
      "divided clock. Typically the period should be set to within +/- 4us of",
      "1 second which will give a clock accuracy of +/- 10 seconds per month (not",
      "allowing for thermal effects).",
  };
  screen_title(c, kInfoTitle, kTitleUnderline);
  for (const char* line : kPage1) c.print_line(line);
  c.enter_prompt();
  screen_title(c, kInfoTitle, kTitleUnderline);
  for (const char* line : kPage2) c.print_line(line);
  c.enter_prompt();
}

int main_loop(Program& p) {
  while (true) {
    try {
      while (main_pass(p) == Pass::kNext) {
      }
      p.line.close();
      return kExitEnd;
    } catch (const Fault& f) {
      // The first fault abandons whatever ran, silently, and keeps every piece of state as it
      // was; a second one ends the run with the fault's text and where it happened.
      if (!p.state.in_fault) {
        p.state.in_fault = true;
        continue;
      }
      std::string line = f.what();
      if (!f.where().empty()) line += " (" + f.where() + ")";
      p.console.print_line();
      p.console.print_line(line);
      if (!f.advice().empty()) p.console.print_line(f.advice());
      p.line.close();
      return kExitFault;
    }
  }
}

}  // namespace qm::app
