// Setup room: the memory preset and test. Every command string and every expected byte comes
// from the memory data; the screen shows one dot per item sent and per period of values read.
#include "setup/memory_preset.h"

#include "link/command_string.h"
#include "link/logon.h"
#include "setup/memory_data.h"
#include "shell/end_signal.h"
#include "shell/fault.h"
#include "shell/procedure_entry.h"
#include "shell/program.h"
#include "shell/screens.h"
#include "shell/text_format.h"

namespace qm::setup {

namespace {

constexpr int kRamDotPeriod = 32;
#define QM_PRESET_CONSEQUENCE \
  "the receiver's memory is incomplete; run Preset and Test Memory again"
// Cut short by an end signal, and by a fault of the line.
constexpr const char* kPresetCutShort = "the memory preset was cut short: " QM_PRESET_CONSEQUENCE;
constexpr shell::ShortWrite kPresetWrite{"the memory preset", QM_PRESET_CONSEQUENCE};
#undef QM_PRESET_CONSEQUENCE
constexpr int kEepromDotPeriod = 16;

// Sends the items of one preset section up to its end marker, a dot after each. Nothing is read,
// so nothing here can fail.
void preset_section(Program& p, MemoryDataReader& data) {
  for (std::string_view item = data.text(); item != kEndMarker; item = data.text()) {
    link::send_command(p, item);
    p.console.print(".");
  }
}

// One block of the check list: its count, its command string, then each expected value against
// a read of the receiver's memory. A difference (a missing reply always differs) ends every
// comparison: false, with the error line shown and the completion flag FALSE.
bool compare_block(Program& p, MemoryDataReader& data, int dot_period) {
  shell::Console& c = p.console;
  const int n = data.number();
  link::send_command(p, data.text());
  for (int i = 1; i <= n; ++i) {
    if (i % dot_period == 0) c.print(".");
    const int expected = data.number();
    link::send_command(p, "r1");
    if (p.state.last_reply != expected) {
      c.print_line();
      c.print("Error in data after");
      c.print_number(i);
      c.print_line("bytes.");
      p.results.set("error_after_bytes", shell::ResultValue::number(i));
      p.results.failure_reason("Error in data after" + shell::plain_number(i) + "bytes.");
      c.enter_prompt();
      p.state.completion = kFalse;
      return false;
    }
  }
  return true;
}

// A section of blocks: the number of blocks, then each block until one fails.
bool compare_section(Program& p, MemoryDataReader& data, int dot_period) {
  const int blocks = data.number();
  for (int b = 0; b < blocks; ++b) {
    if (!compare_block(p, data, dot_period)) return false;
  }
  return true;
}

}  // namespace

void preset_and_test_memory(Program& p) {
  State& s = p.state;
  shell::Console& c = p.console;
  constexpr const char* kTitle = "PRESET AND TEST MEMORY";
  const shell::ProcedureOpening opening(p, kTitle);

  MemoryDataReader preset(preset_list());
  // Minutes of writing cannot wait for a signal: the run ends, and the technician is told.
  try {
    c.print("Presetting memory ");
    preset_section(p, preset);
    if (s.extended_memory) {
      c.print_line();
      c.print("Additional EEPROM ");
      preset_section(p, preset);
    }
  } catch (shell::EndSignal& e) {
    e.notice = kPresetCutShort;
    throw;
  } catch (const Fault& f) {
    p.results.write_cut_short(kPresetWrite, f);
    throw;
  }

  MemoryDataReader check(check_list());
  c.print_line();
  c.print("Checking RTC/RAM ");
  compare_block(p, check, kRamDotPeriod);
  if (s.completion) {
    c.print_line();
    c.print("Checking EEPROM ");
    compare_section(p, check, kEepromDotPeriod);
  }
  if (s.extended_memory && s.completion) {
    c.print_line();
    c.print("Checking additional EEPROM ");
    compare_section(p, check, kEepromDotPeriod);
  }
  if (s.completion) p.results.set("error_after_bytes", shell::ResultValue::null());

  link::receiver_restart(p);
}

}  // namespace qm::setup
