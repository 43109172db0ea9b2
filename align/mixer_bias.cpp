// Align room: the mixer bias, with the intermodulation products and the intercept points.
#include "align/mixer_bias.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>

#include "link/command_string.h"
#include "link/logon.h"
#include "measure/level.h"
#include "shell/procedure_entry.h"
#include "shell/program.h"
#include "shell/screen.h"
#include "shell/screens.h"
#include "shell/terminal.h"
#include "shell/text_format.h"

namespace qm::align {

using link::send_command;

namespace {

constexpr int kSpace = ' ';

// The calibration table's steps that set the base of the two bars.
constexpr int kStepS3 = 1;
constexpr int kStepS5 = 2;
constexpr int kStepS7 = 3;

// Both bars start in column 36 and are blanked on to column 76, so a short one covers a long one.
constexpr std::string_view kBar = "**:****:****:****:****:****:****:****:**";
constexpr int kBarLongest = static_cast<int>(kBar.size());

// After retuning the receiver to a third-order product, and to the sum product.
constexpr double kSettle_s = 0.4;
constexpr double kSettleSum_s = 0.8;

// The digit after "IMD" in the SPACE line: the product the next SPACE selects.
constexpr int kSpaceLineRow = 18;
constexpr int kSpaceLineDigitColumn = 26;

int bar_length(int reading, int base) {
  return std::clamp(reading - base, 1, kBarLongest);
}

std::string bar(int length) {
  std::string text(kBar.substr(0, static_cast<std::size_t>(length)));
  text.append(static_cast<std::size_t>(kBarLongest + 1 - length), ' ');
  return text;
}

// One level reading into `reading`; `meanwhile` runs while its request travels the line. A
// missing one shows the notice where the cursor stands. The rows from there down are blanked
// first: the notice covers only three of them, and its text and prompt would otherwise land on the
// note and the SPACE line and mix with them.
bool read_product(Program& p, int& reading, const std::function<void()>& meanwhile) {
  link::send_command(p, "xe", meanwhile);
  const int r = p.state.last_reply;
  if (r == kNoReply) {
    shell::blank_rows(p.console, p.console.screen().row(), shell::Screen::kRows);
    link::comm_error_notice(p);
    return false;
  }
  reading = r;
  return true;
}

// The figures a pass showed, in dBm.
struct Products {
  int imd3_dbm = 0;
  int imd2_dbm = 0;
  long ip3_dbm = 0;  // as its field shows it, rounded
  int ip2_dbm = 0;
};

// What the screen shows of a pass, as the entry's results; the first full update is also the
// figures as found, and the pass ENTER accepted their figures as left. Memory only: the loop
// keeps its pace.
enum class Shown { kPass, kFirst, kAccepted };
void record_products(Program& p, const Products& shown, Shown which) {
  using shell::ResultValue;
  p.results.set("imd3_dbm", ResultValue::number(shown.imd3_dbm));
  p.results.set("imd2_dbm", ResultValue::number(shown.imd2_dbm));
  p.results.set("ip3_dbm", ResultValue::number(shown.ip3_dbm));
  p.results.set("ip2_dbm", ResultValue::number(shown.ip2_dbm));
  if (which == Shown::kPass) return;
  // In the order of kMixerBiasFigures.
  const double values[] = {static_cast<double>(shown.imd3_dbm), static_cast<double>(shown.imd2_dbm),
                           static_cast<double>(shown.ip3_dbm), static_cast<double>(shown.ip2_dbm)};
  static_assert(sizeof values / sizeof values[0] == std::size(kMixerBiasFigures));
  for (std::size_t i = 0; i < std::size(kMixerBiasFigures); ++i) {
    const measure::FigureName& f = kMixerBiasFigures[i];
    if (which == Shown::kFirst) p.results.found(f.name, f.unit, values[i], "receiver");
    if (which == Shown::kAccepted) p.results.left(f.name, f.unit, values[i], "receiver");
  }
}

// The figures of the readings held, with the working copy of the table.
Products products(const Program& p, const MixerState& s) {
  const measure::Table& t = p.state.working_copy;
  const int imd3_dbm = measure::level_to_dbm(worst_imd3(s), t);
  const int imd2_dbm = measure::level_to_dbm(s.sum, t);
  // Both tones are at 0 dBm: IP3 = (0 - IMD3) / 2, in single precision, so it may end in .5,
  // which the field rounds away from zero (as lround does); IP2 = 0 - IMD2.
  return {imd3_dbm, imd2_dbm, std::lround(static_cast<float>(imd3_dbm) / -2.0f), -imd2_dbm};
}

// Rows 9, 14 and 11, held: the terminal is shown the finished drawing once, not each print of it.
void draw_products(Program& p, const MixerState& s) {
  using shell::format_field;
  shell::Console& c = p.console;
  const shell::Console::Hold hold(c);
  const measure::Table& t = p.state.working_copy;
  const int worst = worst_imd3(s);
  const Products shown = products(p, s);

  // The lower and upper readings in columns 26-29 and 30-33, the bar from column 36.
  c.locate(9, 26);
  c.print_line(format_field("### ", s.lower) + format_field("### ", s.upper) + "  " +
               bar(bar_length(worst, t[measure::kEntryS1] + t[kStepS3] + t[kStepS5])));

  // IP3 as products() has it, before its field rounds it.
  const float ip3_dbm = static_cast<float>(shown.imd3_dbm) / -2.0f;
  c.locate(14, 1);
  c.print_line("Calculated values :  IP3 = " + format_field("+##", ip3_dbm) +
               "dBm      IP2 = " + format_field("+###", shown.ip2_dbm) + "dBm");

  // The sum reading in columns 30-35, its bar from column 36.
  c.locate(11, 30);
  c.print_line(format_field("###   ", s.sum) +
               bar(bar_length(s.sum, t[measure::kEntryS1] + t[kStepS3] + t[kStepS7])));
}

}  // namespace

MixerPass mixer_pass(const MixerState& s) {
  const bool full = s.full_update;
  MixerPass pass;
  pass.tune_lower = full || (s.lower_is_worst && s.retune);
  pass.read_lower = full || (s.lower_is_worst && s.imd3_selected);
  pass.tune_upper = full || (!s.lower_is_worst && s.retune);
  pass.read_upper = full || (!s.lower_is_worst && s.imd3_selected);
  pass.tune_sum = full;
  pass.read_sum = full || !s.imd3_selected;
  return pass;
}

int worst_imd3(const MixerState& s) {
  return s.upper > s.lower ? s.upper : s.lower;
}

MixerState next_mixer_state(const MixerState& s, std::optional<int> key, double now_s) {
  MixerState next = s;
  // Only a full update decides which product is the worst; rapid passes keep re-reading the
  // one it chose even when the other's older value is now the larger.
  if (s.full_update) next.lower_is_worst = !(s.upper > s.lower);
  next.retune = s.full_update;
  if (key == kSpace) {
    next.full_update = true;
    next.imd3_selected = !s.imd3_selected;
  } else {
    next.full_update = now_s - s.full_update_start_s > kFullUpdateAge_s;
  }
  next.retune = next.retune && next.imd3_selected;
  return next;
}

void mixer_bias(Program& p) {
  shell::Console& c = p.console;
  constexpr const char* kTitle = "ADJUST MIXER BIAS";
  const shell::ProcedureOpening opening(p, kTitle);
  c.print_line("Apply two signals    :  11.000MHz AND 11.060MHz each at 0 dBm");
  c.print_line("(adjust VR1 for lowest IM product levels)");
  c.print_line();
  c.print_line();
  c.print_line("Worst case IMD3 level  :");
  c.print_line();
  c.print_line("Sum frequ IMD2 level   :");
  c.print_line();
  c.print_line();
  c.print_line();
  if (!p.state.marks.s_meter) {
    c.print_line("(calculated intercept point values");
    c.print_line(" assume that the S-Meter is calibrated)");
  } else {
    c.print_line();
    c.print_line();
  }
  c.print_line();
  c.print_line("Press SPACE to select IMD3 for rapid update");
  c.print_line("Press ENTER when adjustment is complete");

  // Tuning word high bytes cleared, 0x1D at 1; the measuring state with the front end straight
  // through; then the calibration table.
  send_command(p, "l2.p0.a17.w0.w0.w0.a1d.w1");
  send_command(p, "a2f.w32.w1.w0.w0.w0.w3.w0.w0.x4");
  // A missing table byte is reported on row 18; otherwise the cursor stays where the screen left
  // it, and a reading missing in the first pass is reported there.
  const int row = c.screen().row();
  c.locate(kSpaceLineRow, 1);
  if (!measure::load_calibration_table(p, "p2.a1f4")) return;
  c.locate(row, 1);

  // A pass's readings are drawn while the next pass's first request travels the line, so the
  // terminal, however slow, never holds up the readings; the last ones are drawn before ENTER
  // ends the screen. The SPACE line may have been printed since the pass: the cursor then goes
  // back behind it, where it stood after both, for a notice in the pass that is drawing.
  std::optional<MixerState> undrawn;
  bool space_printed = false;
  const std::function<void()> draw_undrawn = [&] {
    if (!undrawn) return;
    const shell::Console::Hold hold(c);
    const int cursor_row = c.screen().row();
    const int cursor_col = c.screen().col();
    draw_products(p, *undrawn);
    if (space_printed) c.locate(cursor_row, cursor_col);
    undrawn.reset();
    space_printed = false;
  };

  MixerState s;
  bool first_pass = true;
  for (;;) {
    if (s.full_update) s.full_update_start_s = c.clock().now_s();
    const MixerPass pass = mixer_pass(s);
    // The pass before is drawn in this one's first wait: the pause after its first tuning string
    // (which still ends when it would have, counted from the string), or else the travel of its
    // first reading (every pass reads at least one product).
    const auto settle = [&](double pause_s) {
      const double from_s = c.clock().now_s();
      draw_undrawn();
      c.pause(pause_s - (c.clock().now_s() - from_s));
    };
    const auto read = [&](int& reading) { return read_product(p, reading, draw_undrawn); };
    // The first tuning string selects page 0; the other two rely on it.
    if (pass.tune_lower) {
      send_command(p, "l2.p0.a1a.w3e.wdf.w45.x1.xc.l0");
      settle(kSettle_s);
    }
    if (pass.read_lower && !read(s.lower)) return;
    if (pass.tune_upper) {
      send_command(p, "l2.a1a.w3f.we8.w18.x1.xc.l0");
      settle(kSettle_s);
    }
    if (pass.read_upper && !read(s.upper)) return;
    if (pass.tune_sum) {
      send_command(p, "l2.a1a.w7e.wc7.w5d.x1.xc.l0");
      settle(kSettleSum_s);
    }
    if (pass.read_sum && !read(s.sum)) return;
    undrawn = s;
    // Every pass is drawn as it stands, rapid ones with the product not re-read as held: the
    // record keeps the same.
    record_products(p, products(p, s), first_pass ? Shown::kFirst : Shown::kPass);
    first_pass = false;

    const std::optional<int> key = c.key_poll();
    s = next_mixer_state(s, key, c.clock().now_s());
    if (key == kSpace) {
      c.locate(kSpaceLineRow, kSpaceLineDigitColumn);
      c.print_line(s.imd3_selected ? "2" : "3");
      space_printed = true;
    }
    if (key == shell::kKeyEnter) {
      record_products(p, products(p, *undrawn), Shown::kAccepted);
      draw_undrawn();
      return;
    }
  }
}

}  // namespace qm::align
