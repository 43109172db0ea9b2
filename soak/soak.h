// The soak: the whole program, run after run, in process on the virtual clock against the virtual
// receiver, with seeded random keys and faults of the line, watched for hangs, heap growth, a
// calibration table that does not land as shown and receiver bytes that reach the terminal other
// than as glyphs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/screen.h"

namespace qm {
struct Program;
}

namespace qm::soak {

struct Options {
  std::uint64_t seed = 1;
  // The soak ends at whichever comes first; a test bounds it by keys, never by the machine's speed.
  double wall_seconds = 20.0;
  long max_keys = -1;  // -1: no bound
  // A key that waits longer than this on the virtual clock for the program to take it is a hang.
  double hang_bound_s = 900.0;
  bool faults = true;  // off for a test that needs a line that always works
  // Now and then SIGTERM at a byte of the editor's save, where the end signals' handlers are
  // installed (the table must still land whole).
  bool signals = true;
  // One run of the program; by default start-up and the main loop. A test hands in a faulty one
  // to see the soak catch it.
  std::function<int(Program&)> program;
};

enum class FaultKind { kSilent, kNoise, kBurst, kGone };
inline constexpr int kFaultKinds = 4;
const char* fault_name(FaultKind kind);

// Heap in use at the start of each run, when only the receiver and the soak itself are alive.
struct HeapVerdict {
  bool grew = false;
  std::size_t samples = 0;
  std::size_t early_max = 0;  // the highest of the first third
  std::size_t late_min = 0;   // the lowest of the last third
};

// A heap grows when even the lowest sample of the last third stands above the highest of the
// first third by more than slack; with fewer than 9 samples there is no verdict.
HeapVerdict heap_verdict(const std::vector<std::size_t>& samples, std::size_t slack);

struct Report {
  bool passed = true;
  std::string failure;  // what failed, when it did
  std::string screen;   // the screen at the end (at the failure)
  std::vector<std::string> last_keys;
  double virtual_s = 0.0;
  long keys = 0;
  long runs = 0;
  long runs_ended = 0;      // by End program
  long runs_by_fault = 0;   // by a second fault
  long runs_by_signal = 0;  // by SIGTERM in the middle of an editor's save
  long logons = 0;          // openings of the port
  long procedures = 0;      // screens entered from a menu
  std::map<std::string, long> by_title;
  std::array<long, kFaultKinds> faults{};
  long faults_survived = 0;  // faults after which the program took a key again
  long editor_saves_checked = 0;
  long editor_saves_skipped = 0;  // a fault came between the save and the check
  double longest_key_wait_s = 0.0;
  HeapVerdict heap;
};

Report run_soak(const Options& options);

// The item numbers a menu screen offers: every row that, after blanks and progress marks, starts
// with a number and ")".
std::vector<int> menu_items(const shell::Screen& screen);

// The ten values the calibration value editor shows on rows 5 to 14, when it is on the screen.
std::optional<std::array<int, 10>> editor_values(const shell::Screen& screen);

// The screen as text, one numbered row a line, bytes outside printable ASCII as '?'.
std::string screen_text(const shell::Screen& screen);

}  // namespace qm::soak
