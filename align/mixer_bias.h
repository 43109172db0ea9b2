// Align room: the mixer bias and its intermodulation products, main menu item 7.
#pragma once

#include <optional>

#include "measure/figure_name.h"

namespace qm {
struct Program;
}

namespace qm::align {

// The figures the screen shows, in this order: the worst third-order product, the sum product,
// and the intercept points from them; as found the first full update, as left what ENTER
// accepted.
inline constexpr measure::FigureName kMixerBiasFigures[] = {
    {"imd3_dbm", "dBm"},
    {"imd2_dbm", "dBm"},
    {"ip3_dbm", "dBm"},
    {"ip2_dbm", "dBm"},
};

// More than this long after the start of the last full update, the next pass is a full one.
inline constexpr double kFullUpdateAge_s = 10.0;

// What the measuring loop keeps from one pass to the next. The rapid update re-reads one
// selected product: the sum product (IMD2) or the worst third-order product (IMD3).
struct MixerState {
  int lower = 0;  // last reading at 10.940 MHz
  int upper = 0;  // last reading at 11.120 MHz
  int sum = 0;    // last reading at 22.060 MHz
  // The lower product was the larger at the last full update; equal readings count for it.
  bool lower_is_worst = true;
  bool imd3_selected = false;
  // The next pass measures all three products.
  bool full_update = true;
  // The pass before was a full one and IMD3 is selected: the receiver stands at the sum product
  // and must be tuned back to the worst third-order product before it is read.
  bool retune = false;
  double full_update_start_s = 0.0;

  bool operator==(const MixerState&) const = default;
};

// What one pass tunes (tuning string and its pause) and reads ("xe"), in the order lower, upper,
// sum.
struct MixerPass {
  bool tune_lower = false, read_lower = false;
  bool tune_upper = false, read_upper = false;
  bool tune_sum = false, read_sum = false;

  bool operator==(const MixerPass&) const = default;
};

// The pass that the state asks for: everything in a full update; otherwise the selected
// product, the worst third-order one tuned first when the receiver must be retuned.
MixerPass mixer_pass(const MixerState& s);

// The worst third-order reading held: the larger of the two, the lower one on a tie.
int worst_imd3(const MixerState& s);

// The state for the next pass, from this pass's state (with its readings), the key its poll
// took (one per pass) and the time of that poll: a full pass settles which third-order product
// is the worst; SPACE swaps the selection and asks for a full update; otherwise a full update
// comes due more than 10 s after the last one started.
MixerState next_mixer_state(const MixerState& s, std::optional<int> key, double now_s);

// Two 0 dBm tones at 11.000 and 11.060 MHz on the antenna input: the three products, each with
// its bar, and the intercept points from IMD3 and IMD2 in dBm, live until ENTER while VR1 is
// turned. SPACE switches the rapid update between IMD2 and IMD3. Ends with the completion flag
// FALSE when the receiver stops answering.
void mixer_bias(Program& p);

}  // namespace qm::align
