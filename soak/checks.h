// The soak's checks: what it holds the program to. Each check gives the failure it found, in
// words for the report, or nothing; the loop ends the run on one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "shell/screen.h"
#include "sim/firmware.h"
#include "soak/faults.h"
#include "soak/soak.h"

namespace qm::soak {

using Failure = std::optional<std::string>;

class Checks {
 public:
  Checks(const Options& options, Report& report) : options_(options), report_(report) {}

  // A hang: the clock reaches deadline_s while a key typed at key_due_s still waits.
  Failure time_passes(double deadline_s, double key_due_s) const;
  // A hang that does not move the clock: a live loop polls for a key again and again at the same
  // instant. polled is told of each poll before the key is due, key_taken of each key taken.
  Failure polled(double now_s);
  void key_taken() { polls_standing_still_ = 0; }

  // The identity the receiver sent stands on the screen byte for byte: a byte that acted on the
  // terminal (the bell, say) instead of being drawn would leave a gap or a shift here.
  Failure identity(const shell::Screen& s, const std::string& id);

  // A screen shown: when the editor's save line comes up, the values it lists are the ones to
  // land in the receiver.
  Failure shown(const shell::Screen& screen, const sim::Receiver& receiver, LineState line);
  // The save the editor showed, held against what the receiver holds (skipped after a fault of
  // the line at the save or since).
  Failure editor_save(const sim::Receiver& receiver, LineState line);
  // SIGTERM is due at a byte of a save of `shown`: afterwards the receiver must hold the table as
  // it was, or as the editor showed it, never some of each.
  void expect_signalled_save(const std::array<int, 10>& shown, const sim::Receiver& receiver,
                             LineState line);
  Failure signalled_save(const sim::Receiver& receiver, LineState line);

  // Heap in use, sampled at the start of each run; at the end, whether it grew.
  void sample_heap();
  Failure heap();

 private:
  const Options& options_;
  Report& report_;

  double last_poll_s_ = -1.0;
  long polls_standing_still_ = 0;

  // The identity texts the program has held lately: a screen may still show the one before.
  std::deque<std::string> recent_identities_;

  // The editor's save waiting to be checked.
  bool saving_shown_ = false;
  std::optional<std::array<int, 10>> saved_values_;
  long saved_epoch_ = 0;
  bool saved_on_good_line_ = false;
  // A mask set at the monitor stays in force in the receiver until a write uses it, and the
  // save's string sets none: the first entry's write goes through it.
  std::uint8_t saved_mask_ = 0xFF;
  int saved_first_held_ = 0;

  // The save a SIGTERM cut into.
  std::array<int, 10> signalled_old_{};
  std::array<int, 10> signalled_new_{};
  long signalled_epoch_ = 0;
  bool signalled_on_good_line_ = false;

  std::vector<std::size_t> heap_samples_;
};

}  // namespace qm::soak
