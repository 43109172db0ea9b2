// Align room: the local oscillator ranges, one menu item for each end of each range.
#include "align/local_oscillator.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "link/command_string.h"
#include "shell/procedure_entry.h"
#include "shell/program.h"
#include "shell/screens.h"

namespace qm::align {

using link::send_command;

namespace {

// The oscillator word (0x5D-0x60, then routine 10) of each range end; the low end of one range
// and the high end of the next share one.
constexpr const char* k75_00MHz = "w03.w5e.w0c.wb3.xa";
constexpr const char* k62_15MHz = "w02.wca.w5a.w0e.xa";
constexpr const char* k54_50MHz = "w02.w72.w6c.w37.xa";
constexpr const char* k48_95MHz = "w02.w32.wa1.w8c.xa";
constexpr const char* k45_00MHz = "w02.w05.w3a.wd2.xa";

// The range selection (0x28-0x2A, then routine 9).
constexpr const char* kRange1 = "a28.w00.w08.wce.x9";
constexpr const char* kRange2 = "a28.w00.w08.wde.x9";
constexpr const char* kRange3 = "a28.w00.w08.wee.x9";
constexpr const char* kRange4 = "a28.w00.w08.wfe.x9";

struct RangeEnd {
  const char* menu_line;
  const char* word;
  const char* range;
  // 50 and 26 characters, so each pair covers the pair shown before it.
  const char* instruction;
  const char* adjustment;
};

constexpr std::array<RangeEnd, 8> kRangeEnds{{
    {"      1)  Local Osc range 1 high.", k75_00MHz, kRange1,
     "Range 1 high           : TP5 Voltage 14.0 to 14.3V", "(adjust L50 / L51)        "},
    {"      2)  Local Osc range 1 low.", k62_15MHz, kRange1,
     "Range 1 low            : TP5 Voltage above 3V     ", "(revise previous settings)"},
    {"      3)  Local Osc range 2 high.", k62_15MHz, kRange2,
     "Range 2 high           : TP5 Voltage below 15V    ", "(modify C153 / C161)      "},
    {"      4)  Local Osc range 2 low.", k54_50MHz, kRange2,
     "Range 2 low            : TP5 Voltage above 3V     ", "(revise previous settings)"},
    {"      5)  Local Osc range 3 high.", k54_50MHz, kRange3,
     "Range 3 high           : TP5 Voltage below 15V    ", "(modify C154 / C162)      "},
    {"      6)  Local Osc range 3 low.", k48_95MHz, kRange3,
     "Range 3 low            : TP5 Voltage above 3V     ", "(revise previous settings)"},
    {"      7)  Local Osc range 4 high.", k48_95MHz, kRange4,
     "Range 4 high           : TP5 Voltage below 15V    ", "(revise previous settings)"},
    {"      8)  Local Osc range 4 low.", k45_00MHz, kRange4,
     "Range 4 low            : TP5 Voltage above 3V     ", "(revise previous settings)"},
}};

// "Range 1 high": the instruction's words before its colon.
std::string range_end_name(const RangeEnd& end) {
  std::string name(end.instruction, std::string_view(end.instruction).find(':'));
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

constexpr int kPromptRow = 15;
constexpr int kInstructionRow = 19;

}  // namespace

void local_oscillator(Program& p) {
  shell::Console& c = p.console;
  const shell::ProcedureOpening opening(p, "ADJUST LOCAL OSCILLATOR", shell::Opening::kOwnScreen);
  // The range ends chosen, in order, as the record keeps them.
  std::vector<std::string> chosen;
  // Cleared once: the last range end's lines stay on rows 19 and 20 while the next is chosen.
  c.cls();
  for (;;) {
    c.locate(1, 1);
    c.print_line("ADJUST LOCAL OSCILLATOR");
    c.print_line("=======================");
    c.print_line();
    c.print_line();
    for (const RangeEnd& end : kRangeEnds) c.print_line(end.menu_line);
    c.print_line("      0)  Return to main menu.");
    c.print_line();
    // The last entry, and any "Redo from start" below it, must not stand beside the new one.
    shell::blank_rows(c, kPromptRow, kInstructionRow - 1);
    const int choice = shell::read_item(c);
    // Rows 16 to 18 stay empty; the lines go to rows 19 and 20 even after a "Redo from start".
    c.locate(kInstructionRow, 1);
    if (choice == 0) {
      send_command(p, "a4a.wff.l0.x4");
      return;
    }
    if (choice < 1 || choice > static_cast<int>(kRangeEnds.size())) continue;
    const RangeEnd& end = kRangeEnds[static_cast<std::size_t>(choice - 1)];
    send_command(p, "l3.p0.a59.w0.w0.w0.w0");
    send_command(p, end.word);
    send_command(p, end.range);
    c.print_line(end.instruction);
    c.print_line(end.adjustment);
    chosen.push_back(range_end_name(end));
    p.results.set("items", shell::ResultValue::texts(chosen));
  }
}

}  // namespace qm::align
