// The interactive monitor of the LOGON / SETUP / DEBUG menu: the technician's direct line to the
// receiver, one command per typed line.
#include "setup/monitor.h"

#include "link/receiver_map.h"
#include "link/serial_line.h"
#include "shell/program.h"

namespace qm::setup {

namespace {

constexpr std::uint8_t kReadAdvance = link::kOpRead + 1;  // reads and moves the address on
constexpr std::uint8_t kReadStay = link::kOpRead + 0;     // reads and keeps the address
constexpr std::uint8_t kReadLevel = link::kOpRoutine + link::kRoutineLevel;
constexpr int kDumpIndent = 8;  // so the next values stand under the first of the line above

// Every reply read also leaves the program-wide last reply.
int read_reply(Program& p) {
  p.state.last_reply = p.line.wait_reply();
  return p.state.last_reply;
}

void routine_reply(Program& p, const link::WordBytes& wb) {
  shell::Console& c = p.console;
  link::send_word(p.line, wb);
  c.print(kReplyLead);
  const int reply = read_reply(p);
  if (reply == kNoReply) {
    c.print(kCommsError);
  } else {
    c.print(reply_text(reply));
    c.print(" ");
  }
  c.print_line();
}

void dump(Program& p, int count) {
  shell::Console& c = p.console;
  c.print(kReplyLead);
  for (int i = 1; i <= count; ++i) {
    p.line.send_request(kReadAdvance);
    const int reply = read_reply(p);
    if (reply == kNoReply) {
      c.print(kCommsError);
      break;
    }
    c.print(reply_text(reply));
    c.print(" ");
    if (dump_breaks_after(i, count)) {
      c.print_line();
      c.blanks(kDumpIndent);
    }
  }
  c.print_line();
}

// Lines of 24 readings until a key is pressed (polled before each line) or a reply is missing;
// after a missing reply the line stays open and the next prompt follows on it.
void running_display(Program& p, std::uint8_t opcode) {
  shell::Console& c = p.console;
  while (true) {
    if (c.key_poll()) return;
    c.print(kReplyLead);
    for (int i = 0; i < kRunningReadings; ++i) {
      p.line.send_request(opcode);
      const int reply = read_reply(p);
      if (reply == kNoReply) {
        c.print(kCommsError);
        return;
      }
      c.print(reply_text(reply));
      c.print(" ");
    }
    c.print_line();
  }
}

void help(Program& p) {
  shell::Console& c = p.console;
  c.print_line("    a   set address              x   execute routine");
  c.print_line("    p   set page                 l   set lockout");
  c.print_line("    d   display bytes            k   set mask (B)");
  c.print_line("    m   monitor byte             b   operate button (B)");
  c.print_line("    s   monitor signal level     q   quit.");
  c.print_line("    w   write byte");
  c.print_line();
}

}  // namespace

std::uint16_t monitor_operand(std::string_view line) {
  return static_cast<std::uint16_t>(link::word_operand(line) & 0xFFF);
}

MonitorCommand read_monitor_line(std::string_view line) {
  MonitorCommand cmd;
  if (line.empty()) return cmd;
  const std::uint16_t v = monitor_operand(line);
  switch (line[0]) {
    case 'a':
    case 'p':
    case 'w':
    case 'k':
    case 'l':
    case 'b':
      cmd.action = MonitorAction::kSend;
      cmd.bytes = link::encode_word(line);
      break;
    case 'x':
      cmd.action =
          (v & 0xF) >= link::kRoutineLevel ? MonitorAction::kRoutineReply : MonitorAction::kSend;
      cmd.bytes = link::encode_word(line);
      break;
    case 'd':
      cmd.action = MonitorAction::kDump;
      cmd.count = v == 0 ? kDumpDefaultCount : v;
      break;
    case 'm':
      cmd.action = MonitorAction::kMonitorByte;
      break;
    case 's':
      cmd.action = MonitorAction::kMonitorLevel;
      break;
    case '?':
      cmd.action = MonitorAction::kHelp;
      break;
    case 'q':
      cmd.action = MonitorAction::kQuit;
      break;
    default:
      break;
  }
  return cmd;
}

std::string reply_text(int reply) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const unsigned b = static_cast<unsigned>(reply) & 0xFF;
  return std::string{kDigits[b >> 4], kDigits[b & 0xF]};
}

bool dump_breaks_after(int i, int count) {
  return count > kDumpValuesPerLine && i % kDumpValuesPerLine == 0;
}

void interactive_monitor(Program& p) {
  shell::Console& c = p.console;
  c.cls();
  c.print_line("R E R E Z Monitor     (Type ? for help)");
  c.print_line("=================");
  c.print_line();
  while (true) {
    // Late bytes (a reply after its time-out) go before the prompt, never onto the screen.
    p.line.drain();
    const std::string typed = c.input_raw(kMonitorPrompt);
    if (!typed.empty()) p.line.note_monitor_line(typed);
    const MonitorCommand cmd = read_monitor_line(typed);
    switch (cmd.action) {
      case MonitorAction::kNothing:
        break;
      case MonitorAction::kSend:
        link::send_word(p.line, cmd.bytes);
        break;
      case MonitorAction::kRoutineReply:
        routine_reply(p, cmd.bytes);
        break;
      case MonitorAction::kDump:
        dump(p, cmd.count);
        break;
      case MonitorAction::kMonitorByte:
        running_display(p, kReadStay);
        break;
      case MonitorAction::kMonitorLevel:
        running_display(p, kReadLevel);
        break;
      case MonitorAction::kHelp:
        help(p);
        break;
      case MonitorAction::kQuit:
        return;
    }
  }
}

}  // namespace qm::setup
