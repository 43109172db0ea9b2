// The monitor's typed lines: the line reader alone, and the whole command cycle fed key by key
// against the virtual receiver. Each line may send only the bytes its letter and operand call for.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "setup/monitor.h"
#include "shell/console.h"
#include "shell/terminal.h"
#include "shell/terminal_scripted.h"
#include "tests/sim_program.h"

namespace {

using qm::fuzz::require;
using qm::setup::MonitorAction;

constexpr std::size_t kMaxInput = 384;
// Dump reads a run may make; each costs two byte times of virtual line.
constexpr long kMaxReads = 8192;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Want {
  MonitorAction action = MonitorAction::kNothing;
  std::vector<std::uint8_t> bytes;  // what the line sends before any reply is read
  int count = 0;                    // reads of a dump
};

std::uint8_t op(int high, unsigned low) {
  return static_cast<std::uint8_t>(high | (low & 0xF));
}

// The command table of the monitor, from the letter and the operand's low three digits.
Want expect_line(std::string_view line) {
  Want w;
  if (line.empty()) return w;
  unsigned v = 0;
  for (std::size_t i = 1; i < line.size() && hex_digit(line[i]) >= 0; ++i) {
    v = ((v << 4) | static_cast<unsigned>(hex_digit(line[i]))) & 0xFFF;
  }
  const unsigned l = v & 0xF, h = (v >> 4) & 0xF, x = (v >> 8) & 0xF;
  switch (line[0]) {
    case 'a':
      w = {MonitorAction::kSend, {op(0x30, h), op(0x40, l)}, 0};
      if (x) w.bytes.push_back(op(0x10, x));
      break;
    case 'p':
      w = {MonitorAction::kSend, {op(0x50, l)}, 0};
      break;
    case 'w':
      w = {MonitorAction::kSend, {op(0x30, h), op(0x60, l)}, 0};
      break;
    case 'k':
      w = {MonitorAction::kSend, {op(0x30, h), op(0x90, l)}, 0};
      break;
    case 'l':
      w = {MonitorAction::kSend, {op(0x80, l)}, 0};
      break;
    case 'b':
      w = {MonitorAction::kSend, {op(0xA0, l)}, 0};
      break;
    case 'x':
      w = {l >= 14 ? MonitorAction::kRoutineReply : MonitorAction::kSend, {op(0x20, l)}, 0};
      break;
    case 'd':
      w = {MonitorAction::kDump, {}, v == 0 ? 16 : static_cast<int>(v)};
      break;
    case 'm':
      w.action = MonitorAction::kMonitorByte;
      break;
    case 's':
      w.action = MonitorAction::kMonitorLevel;
      break;
    case '?':
      w.action = MonitorAction::kHelp;
      break;
    case 'q':
      w.action = MonitorAction::kQuit;
      break;
    default:
      break;  // upper case, digits, anything else: nothing at all
  }
  return w;
}

void check_reader(std::string_view line, const Want& want) {
  const qm::setup::MonitorCommand got = qm::setup::read_monitor_line(line);
  require(got.action == want.action, "the letter decides the command");
  if (want.action == MonitorAction::kSend || want.action == MonitorAction::kRoutineReply) {
    require(got.bytes.count == static_cast<int>(want.bytes.size()), "the command's byte count");
    for (int i = 0; i < got.bytes.count; ++i) {
      require(got.bytes.bytes[i] == want.bytes[i], "the command's opcode bytes");
    }
  } else {
    require(got.bytes.count == 0, "a command without bytes of its own carries none");
  }
  if (want.action == MonitorAction::kDump) require(got.count == want.count, "the dump's count");
}

// The fourteen progress marks, to set and to check them all.
std::array<qm::Flag*, 14> all_marks(qm::Marks& m) {
  return {&m.display_test,
          &m.memory_preset,
          &m.clock_time,
          &m.options,
          &m.reference_oscillator,
          &m.clock_frequency,
          &m.local_oscillator,
          &m.sync_detector,
          &m.if_system,
          &m.s_meter,
          &m.attenuator,
          &m.rf_filter,
          &m.mixer,
          &m.notch};
}

// What the console's line editor keeps of the keys from `pos` to the next ENTER; false when the
// keys end first.
bool next_line(std::string_view keys, std::size_t& pos, std::string& line) {
  line.clear();
  for (; pos < keys.size(); ++pos) {
    const auto key = static_cast<unsigned char>(keys[pos]);
    if (key == qm::shell::kKeyEnter) {
      ++pos;
      return true;
    }
    if (key == qm::shell::kKeyBackspace) {
      if (!line.empty()) line.pop_back();
    } else if (key >= 32 && key != 127 && line.size() < qm::shell::Console::kMaxLineLength) {
      line += keys[pos];
    }
  }
  return false;
}

}  // namespace

// The input is what the technician types; every line break counts as ENTER.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  std::string keys(reinterpret_cast<const char*>(data), size);
  for (char& c : keys) {
    if (c == '\n') c = '\r';
  }
  keys += "\rq\r";

  // The cycle as the technician's keys drive it: each line's bytes, and a running display that
  // finds the next key already waiting takes it and sends nothing.
  std::vector<std::uint8_t> want;
  bool quits = false;
  long reads = 0;
  std::size_t pos = 0;
  std::string line;
  while (next_line(keys, pos, line)) {
    const Want w = expect_line(line);
    check_reader(line, w);
    if (w.action == MonitorAction::kQuit) {
      quits = true;
      break;
    }
    want.insert(want.end(), w.bytes.begin(), w.bytes.end());
    if (w.action == MonitorAction::kDump) {
      want.insert(want.end(), static_cast<std::size_t>(w.count), std::uint8_t{0x71});
      reads += w.count;
    }
    if (w.action == MonitorAction::kMonitorByte || w.action == MonitorAction::kMonitorLevel) {
      require(pos < keys.size(), "a key always follows a running display here");
      ++pos;
    }
  }
  if (reads > kMaxReads) return 0;

  qm::testing::ScriptedSimProgram s;
  s.line.open(1);
  s.terminal.type(keys);
  // Everything the monitor must leave alone starts set, so that clearing it shows.
  qm::State& state = s.p.state;
  state.completion = qm::kTrue;
  state.logged_on = qm::kTrue;
  for (qm::Flag* mark : all_marks(state.marks)) *mark = qm::kTrue;

  bool returned = false;
  try {
    qm::setup::interactive_monitor(s.p);
    returned = true;
  } catch (const qm::shell::ScriptEnded&) {
  }
  require(returned == quits, "the monitor ends by q and only by q");
  require(s.receiver.received() == want, "the receiver takes exactly the typed commands' bytes");
  require(state.completion == qm::kTrue && state.logged_on == qm::kTrue,
          "the monitor leaves the completion and logged-on flags alone");
  for (const qm::Flag* mark : all_marks(state.marks)) {
    require(*mark == qm::kTrue, "the monitor leaves the progress marks alone");
  }
  return 0;
}
