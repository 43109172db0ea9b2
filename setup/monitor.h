// The interactive monitor: single receiver commands typed by hand, replies shown in hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/command_string.h"

namespace qm {
struct Program;
}

namespace qm::setup {

// What one typed line asks for.
enum class MonitorAction {
  kNothing,       // empty line, unknown or upper-case letter
  kSend,          // a, p, w, k, l, b and x with routines 0 to 13: bytes only, nothing shown
  kRoutineReply,  // x with routine 14 or 15: the byte, then its one reply on a "  --->  " line
  kDump,          // d: 0x71 count times, each reply shown
  kMonitorByte,   // m: 0x70 repeatedly until a key
  kMonitorLevel,  // s: routine 14 repeatedly until a key
  kHelp,          // ?
  kQuit,          // q
};

struct MonitorCommand {
  MonitorAction action = MonitorAction::kNothing;
  link::WordBytes bytes;  // the opcode bytes for kSend and kRoutineReply
  int count = 0;          // the number of reads for kDump
};

// The operand of a typed line: hexadecimal digits from the second character up to the first
// other character (none gives 0). Only bits 0 to 11 take part in any command, so longer operands
// keep their last three digits, as the receiver's own opcodes do.
std::uint16_t monitor_operand(std::string_view line);

// Splits a typed line into command letter (case-sensitive) and operand; one command per line,
// text after the operand is ignored.
MonitorCommand read_monitor_line(std::string_view line);

// A reply byte as exactly two upper-case hexadecimal digits ("07", "3F", "FF").
std::string reply_text(int reply);

// In a dump of count values the line ends after value i (counted from 1) when the dump is longer
// than one line and i closes a group of 16.
bool dump_breaks_after(int i, int count);

inline constexpr const char* kMonitorPrompt = "QMBUG>";
inline constexpr const char* kReplyLead = "  --->  ";
inline constexpr const char* kCommsError = "Comms Error  ";
// Readings per line of the running display ("m", "s"): 8 + 24 x 3 = 80 columns.
inline constexpr int kRunningReadings = 24;
inline constexpr int kDumpValuesPerLine = 16;
inline constexpr int kDumpDefaultCount = 16;

// Runs the command cycle until "q": drain, prompt, one command. Sets no progress mark, leaves the
// completion flag alone and restores nothing in the receiver.
void interactive_monitor(Program& p);

}  // namespace qm::setup
