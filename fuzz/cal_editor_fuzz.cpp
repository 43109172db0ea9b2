// The calibration value editor fed typed lines, on a working copy that may hold anything a
// calibration leaves in it: whatever is typed, the receiver's table only ever takes values a byte
// holds, and exactly the working copy's.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "link/receiver_map.h"
#include "measure/cal_editor.h"
#include "shell/screens.h"
#include "shell/terminal_scripted.h"
#include "tests/sim_program.h"

namespace {

using qm::fuzz::require;

// Enough keys for a few dozen typed lines.
constexpr std::size_t kMaxKeys = 600;
constexpr std::size_t kTableBytes = 2 * qm::link::kCalibrationEntries;

using Stored = std::array<std::uint8_t, qm::link::kCalibrationEntries>;

Stored stored_table(const qm::sim::Receiver& receiver) {
  Stored t{};
  for (int k = 0; k < qm::link::kCalibrationEntries; ++k) {
    t[static_cast<std::size_t>(k)] =
        receiver.peek(qm::link::kPageEeprom, qm::link::kCalibrationTable + k);
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first 20 bytes are the working copy (ten 16-bit entries, low byte first), the rest the
  // keys typed at the editor.
  if (size < kTableBytes || size - kTableBytes > kMaxKeys) return 0;
  qm::testing::ScriptedSimProgram sim;
  sim.line.open(1);
  qm::measure::Table& table = sim.p.state.working_copy;
  for (std::size_t k = 0; k < table.size(); ++k) {
    table[k] = static_cast<std::int16_t>(data[2 * k] | data[2 * k + 1] << 8);
  }
  const qm::measure::Table before = table;
  const Stored stored_before = stored_table(sim.receiver);
  sim.p.state.completion = qm::kTrue;
  qm::shell::screen_title(sim.console, "CALIBRATE S-METER");
  sim.receiver.clear_received();
  sim.terminal.type(
      std::string_view(reinterpret_cast<const char*>(data) + kTableBytes, size - kTableBytes));

  bool left = false;
  try {
    qm::measure::cal_value_editor(sim.p);
    left = true;
  } catch (const qm::shell::ScriptEnded&) {
  }

  // A typed value replaces an entry only when a byte holds it.
  for (std::size_t k = 0; k < table.size(); ++k) {
    if (table[k] != before[k]) require(table[k] >= 1 && table[k] <= 255, "a typed value fits");
  }
  // The table's page is selected only to save, and a save writes the working copy whole.
  bool saved = false;
  for (const std::uint8_t b : sim.receiver.received()) saved |= b == 0x52;
  const Stored stored = stored_table(sim.receiver);
  if (saved) {
    require(left, "the editor ends after saving");
    require(sim.p.state.completion == qm::kTrue, "saving leaves the calibration done");
    for (std::size_t k = 0; k < table.size(); ++k) {
      require(table[k] >= 0 && table[k] <= 255, "only entries a byte holds are saved");
      require(stored[k] == table[k], "the receiver holds the working copy");
    }
  } else {
    require(stored == stored_before, "without a save the receiver's table is untouched");
    require(sim.receiver.received().empty(), "the editor sends nothing until it saves");
    if (left) require(sim.p.state.completion == qm::kFalse, "leaving unsaved is not done");
  }
  return 0;
}
