// The bench that follows the screen: how it reads the live screens, and what it does with the
// generators, the trimmers and the front panel.
#include "follow/screen_follower.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace qm::follow {

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();
// A signal line that names no level finds the generator off: it is switched on at mid scale.
constexpr double kUnnamedLevel_dbm = -40.0;

// A search that has not settled after this many turns is given up.
constexpr int kMostTurns = 100;

link::GeneratorSetting on_at(double frequency_hz, double level_dbm) {
  return {frequency_hz, level_dbm, true};
}

link::GeneratorSetting switched_off(link::GeneratorSetting s) {
  s.output_on = false;
  return s;
}

// One generator brought from what it stands at to what is wanted: only what differs is set, the
// output switched off before anything else and on after everything else.
void bring_to(link::Generator& g, const link::GeneratorSetting& wanted) {
  const link::GeneratorSetting now = g.setting();
  if (!wanted.output_on) {
    if (now.output_on) g.set_output(false);
    return;
  }
  if (now.frequency_hz != wanted.frequency_hz) g.set_frequency(wanted.frequency_hz);
  if (now.level_dbm != wanted.level_dbm) g.set_level(wanted.level_dbm);
  if (!now.output_on) g.set_output(true);
}

// The display test as a technician works through it: each button held a moment and let go,
// from Power down to Mode >, then each control turned a few steps.
struct PanelMove {
  enum Kind { kPress, kRelease, kSpin, kVolume, kTuning } kind;
  int amount;
};
constexpr PanelMove kPanelMoves[] = {
    {PanelMove::kPress, 0x39}, {PanelMove::kRelease, 0},  {PanelMove::kPress, 0x38},
    {PanelMove::kRelease, 0},  {PanelMove::kPress, 0x37}, {PanelMove::kRelease, 0},
    {PanelMove::kPress, 0x36}, {PanelMove::kRelease, 0},  {PanelMove::kPress, 0x35},
    {PanelMove::kRelease, 0},  {PanelMove::kPress, 0x34}, {PanelMove::kRelease, 0},
    {PanelMove::kPress, 0x33}, {PanelMove::kRelease, 0},  {PanelMove::kPress, 0x32},
    {PanelMove::kRelease, 0},  {PanelMove::kPress, 0x31}, {PanelMove::kRelease, 0},
    {PanelMove::kSpin, 2},     {PanelMove::kSpin, 2},     {PanelMove::kSpin, -1},
    {PanelMove::kVolume, 3},   {PanelMove::kVolume, 3},   {PanelMove::kVolume, -2},
    {PanelMove::kTuning, 20},  {PanelMove::kTuning, 20},  {PanelMove::kTuning, -15},
};

}  // namespace

GeneratorSettings generators_after(const ScreenText& entry, const GeneratorSettings& now) {
  switch (entry.ask) {
    case ScreenAsk::kTone:
      return {on_at(entry.frequency_hz, entry.level_db), switched_off(now[1])};
    case ScreenAsk::kToneAtSameLevel: {
      const double level = now[0].output_on ? now[0].level_dbm : kUnnamedLevel_dbm;
      return {on_at(entry.frequency_hz, level), switched_off(now[1])};
    }
    case ScreenAsk::kLevelDown: {
      GeneratorSettings lowered = now;
      for (link::GeneratorSetting& g : lowered) {
        if (g.output_on) g.level_dbm -= entry.level_db;
      }
      return lowered;
    }
    case ScreenAsk::kTwoTones:
      return {on_at(entry.frequency_hz, entry.level_db),
              on_at(entry.frequency2_hz, entry.level_db)};
    default:
      return now;
  }
}

std::optional<int> read_field(std::string_view row, int col, int width) {
  if (col < 1 || width < 1 || static_cast<std::size_t>(col - 1) >= row.size()) return std::nullopt;
  std::string_view f =
      row.substr(static_cast<std::size_t>(col - 1), static_cast<std::size_t>(width));
  std::size_t first = f.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  f = trim_right(f.substr(first));
  int sign = 1;
  if (f.front() == '-') {
    sign = -1;
    f.remove_prefix(1);
  } else if (f.back() == '-' || f.back() == '+') {
    sign = f.back() == '-' ? -1 : 1;
    f.remove_suffix(1);
  }
  if (f.empty()) return std::nullopt;
  int value = 0;
  for (char c : f) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return sign * value;
}

double PeakSearch::next(int value) {
  if (settled_) return 0.0;
  if (last_ && value <= *last_) {
    direction_ = -direction_;
    turn_ /= 2.0;
    if (turn_ < smallest_) {
      settled_ = true;
      return 0.0;
    }
  }
  last_ = value;
  return direction_ * turn_;
}

double LevelKnob::next(int error) {
  if (error == 0) return 0.0;
  constexpr double kFinest_db = 0.1;
  const int sign = error > 0 ? 1 : -1;
  const int size = std::abs(error);
  const double coarse_db = size >= 20 ? 5.0 : size >= 10 ? 2.0 : size >= 3 ? 1.0 : 0.5;
  // Past the zero: back, with half the turn that went too far, and never coarser after that.
  if (last_sign_ != 0 && sign != last_sign_) fine_db_ = std::max(last_turn_db_ / 2.0, kFinest_db);
  const double turn_db = fine_db_ > 0.0 ? std::min(fine_db_, coarse_db) : coarse_db;
  last_sign_ = sign;
  last_turn_db_ = turn_db;
  // A reading above the marker wants less signal.
  return -sign * turn_db;
}

int trim_score(const TrimText& t, std::optional<double> value) {
  if (!value) return std::numeric_limits<int>::min() / 2;
  const double steps = *value / t.resolution;
  switch (t.aim) {
    case TrimText::kValue:
      return -static_cast<int>(
          std::lround(std::min(std::fabs(*value - t.target) / t.resolution, 1e8)));
    case TrimText::kMost:
      return static_cast<int>(std::lround(std::clamp(steps, -1e8, 1e8)));
    case TrimText::kLeast:
      return -static_cast<int>(std::lround(std::clamp(steps, -1e8, 1e8)));
    case TrimText::kFullyCcw:
      break;
  }
  return 0;
}

ScreenFollower::ScreenFollower(link::Generator& generator, link::Generator* second,
                               link::TrimmerHands* hands, const shell::Clock& clock)
    : generator_(generator), second_(second), hands_(hands), clock_(clock) {
  for (std::string& r : rows_) r.assign(shell::Screen::kCols, ' ');
}

void ScreenFollower::look(const shell::Screen& screen) {
  if (looked_ && &screen == last_screen_ && screen.version() == last_version_) {
    act();
    return;
  }
  last_screen_ = &screen;
  last_version_ = screen.version();
  looked_ = true;
  const double now = clock_.now_s();

  const std::array<const ScreenText*, shell::Screen::kRows> before = matched_;
  for (int r = 0; r < shell::Screen::kRows; ++r) {
    std::string& text = rows_[static_cast<std::size_t>(r)];
    bool changed = false;
    for (int c = 0; c < shell::Screen::kCols; ++c) {
      const char g = static_cast<char>(screen.at(r + 1, c + 1));
      if (text[static_cast<std::size_t>(c)] != g) {
        text[static_cast<std::size_t>(c)] = g;
        changed = true;
      }
    }
    if (changed) matched_[static_cast<std::size_t>(r)] = match_row(text);
  }

  // A signal line counts when it comes into view: one that stays, or moves with a scroll, has
  // been acted on.
  const ScreenText* live = nullptr;
  for (const ScreenText* m : matched_) {
    if (!m || m->ask == ScreenAsk::kTrimmer) continue;
    if (m->live()) {
      if (!live) live = m;
      continue;
    }
    if (std::find(before.begin(), before.end(), m) == before.end()) {
      pending_.push_back({now + kHumanDelay_s, m});
    }
  }
  if (!live) {
    live_ = nullptr;
  } else if (!live_ || live->ask != live_->ask) {
    start_live(live, now);
  }
  look_trimmers(now);
  act();
}

void ScreenFollower::look_trimmers(double now_s) {
  std::vector<const TrimText*> shown;
  for (const ScreenText* m : matched_) {
    if (const TrimText* t = m ? trim_text(*m) : nullptr) shown.push_back(t);
  }
  const bool same = shown.size() == trims_.size() &&
                    std::equal(shown.begin(), shown.end(), trims_.begin(),
                               [](const TrimText* t, const Trimming& w) { return t == w.text; });
  if (same) return;
  trims_.clear();
  for (const TrimText* t : shown) trims_.push_back({t});
  next_trim_s_ = now_s + kHumanDelay_s;
}

void ScreenFollower::start_live(const ScreenText* entry, double now_s) {
  live_ = entry;
  next_turn_s_ = now_s + kHumanDelay_s;
  level_knob_ = LevelKnob();
  if_search_ = PeakSearch(0.1, 0.01);
  mixer_search_ = PeakSearch(0.1, 0.01);
  panel_move_ = 0;
}

double ScreenFollower::next_due_s() const {
  const double due = pending_.empty() ? kNever : pending_.front().due_s;
  const bool trimming =
      std::any_of(trims_.begin(), trims_.end(), [](const Trimming& w) { return !w.done; });
  return trimming ? std::min(due, next_trim_s_) : due;
}

void ScreenFollower::act() {
  look_at_generators();
  const double now = clock_.now_s();
  while (!pending_.empty() && pending_.front().due_s <= now) {
    const GeneratorSettings now = {generator_.setting(),
                                   second_ ? second_->setting() : link::GeneratorSetting{}};
    apply(generators_after(*pending_.front().entry, now));
    pending_.erase(pending_.begin());
  }
  if (live_ && now >= next_turn_s_) live_step(now);
  if (!trims_.empty() && now >= next_trim_s_) {
    trim_step();
    next_trim_s_ = now + kTrimmerPace_s;
  }
}

// One turn of the first trimmer on the screen that is not yet where its row asks. Without hands
// (a real bench) the trimmers are the technician's.
void ScreenFollower::trim_step() {
  auto w = std::find_if(trims_.begin(), trims_.end(), [](const Trimming& t) { return !t.done; });
  if (w == trims_.end()) return;
  const TrimText& t = *w->text;
  if (!hands_) {
    w->done = true;
    return;
  }
  if (t.aim == TrimText::kFullyCcw) {
    hands_->turn_trimmer(t.trimmer, -1.0);
    w->done = true;
    return;
  }
  const int score = trim_score(t, hands_->measure(t.point));
  if (!hands_->turn_trimmer(t.trimmer, w->search.next(score))) {
    w->done = true;
    return;
  }
  w->done = w->search.settled() || ++w->turns >= kMostTurns;
}

bool ScreenFollower::wait_applied(double timeout_s) {
  const bool applied =
      generator_.wait_applied(timeout_s) && (!second_ || second_->wait_applied(timeout_s));
  look_at_generators();
  return applied;
}

void ScreenFollower::apply(const GeneratorSettings& wanted) {
  for (int i = 0; i < 2; ++i) {
    link::Generator* g = generator(i);
    if (!g) continue;
    bring_to(*g, wanted[static_cast<std::size_t>(i)]);
    say_what_was_not_given(i, wanted[static_cast<std::size_t>(i)]);
  }
}

void ScreenFollower::look_at_generators() {
  for (int i = 0; i < 2; ++i) {
    link::Generator* g = generator(i);
    std::string& lost = lost_[static_cast<std::size_t>(i)];
    if (!g || !lost.empty()) continue;
    lost = g->failure();
    if (lost.empty()) continue;
    const std::string who = "generator " + std::to_string(i + 1);
    lost_to_tell_.push_back(who + " lost: " + lost);
    note(who + " lost: " + lost + "; from then on its signals were left to the technician");
  }
}

void ScreenFollower::say_what_was_not_given(int index, const link::GeneratorSetting& wanted) {
  if (!wanted.output_on) return;
  const std::string who = "generator " + std::to_string(index + 1);
  if (const std::string& lost = lost_[static_cast<std::size_t>(index)]; !lost.empty()) {
    note(who + " lost earlier (" + lost + "): its signals were left to the technician");
    return;
  }
  if (const std::string why = generator(index)->refusal(); !why.empty()) {
    note(who + ": " + why + "; that step was left to the technician");
  }
}

void ScreenFollower::note(const std::string& text) {
  if (std::find(noted_.begin(), noted_.end(), text) != noted_.end()) return;
  noted_.push_back(text);
  if (note_) note_(text);
}

std::optional<std::string> ScreenFollower::take_lost() {
  look_at_generators();
  if (lost_to_tell_.empty()) return std::nullopt;
  std::string lost = std::move(lost_to_tell_.front());
  lost_to_tell_.pop_front();
  return lost;
}

std::vector<std::string> ScreenFollower::outputs_off() {
  pending_.clear();
  live_ = nullptr;
  for (int i = 0; i < 2; ++i) {
    if (link::Generator* g = generator(i)) bring_to(*g, link::GeneratorSetting{});
  }
  generator_.wait_applied(kApplyWait_s);
  if (second_) second_->wait_applied(kApplyWait_s);
  // A generator lost on the way off belongs to the entry that has ended, which the record holds
  // in its hand already: what it must say is given back instead.
  std::vector<std::string> notes;
  Note say = std::exchange(note_, [&notes](const std::string& text) { notes.push_back(text); });
  look_at_generators();
  note_ = std::move(say);
  noted_.clear();
  return notes;
}

void ScreenFollower::live_step(double now_s) {
  switch (live_->ask) {
    case ScreenAsk::kMarkerLevel:
      marker_step();
      next_turn_s_ = now_s + kKnobPace_s;
      break;
    case ScreenAsk::kIfPeak:
      if_step();
      next_turn_s_ = now_s + kTrimmerPace_s;
      break;
    case ScreenAsk::kMixerBias:
      mixer_step();
      next_turn_s_ = now_s + kMixerPace_s;
      break;
    case ScreenAsk::kFrontPanel:
      panel_step();
      next_turn_s_ = now_s + kPanelPace_s;
      break;
    default:
      break;
  }
}

int ScreenFollower::row_of(std::string_view label) const {
  for (int r = 0; r < shell::Screen::kRows; ++r) {
    const ScreenText* m = matched_[static_cast<std::size_t>(r)];
    if (m && m->text == label) return r;
  }
  return -1;
}

void ScreenFollower::set_level_by(double delta_db) {
  if (delta_db == 0.0) return;
  for (int i = 0; i < 2; ++i) {
    link::Generator* g = generator(i);
    if (!g) continue;
    link::GeneratorSetting now = g->setting();
    if (!now.output_on) continue;
    now.level_dbm += delta_db;
    g->set_level(now.level_dbm);
    say_what_was_not_given(i, now);
  }
}

void ScreenFollower::marker_step() {
  const int r = row_of(kMarkerLabel);
  if (r < 0) return;
  if (std::optional<int> error =
          read_field(rows_[static_cast<std::size_t>(r)], kMarkerErrorCol, kMarkerErrorWidth)) {
    set_level_by(level_knob_.next(*error));
  }
}

void ScreenFollower::if_step() {
  const int r = row_of(kIfLabel);
  if (r < 0) return;
  if (std::optional<int> reading =
          read_field(rows_[static_cast<std::size_t>(r)], kIfReadingCol, kReadingWidth)) {
    if (hands_) hands_->turn(link::Trimmer::kIfPeak, if_search_.next(*reading));
  }
}

void ScreenFollower::mixer_step() {
  const int r3 = row_of(kImd3Label);
  const int r2 = row_of(kImd2Label);
  if (r3 < 0 || r2 < 0) return;
  const std::string& imd3 = rows_[static_cast<std::size_t>(r3)];
  std::optional<int> lower = read_field(imd3, kLowerImd3Col, kReadingWidth);
  std::optional<int> upper = read_field(imd3, kUpperImd3Col, kReadingWidth);
  std::optional<int> sum = read_field(rows_[static_cast<std::size_t>(r2)], kImd2Col, kReadingWidth);
  if (!lower || !upper || !sum) return;
  // The products in counts, the worse third-order one and the sum product together: lower is
  // better, so the search climbs their negative.
  const int products = std::max(*lower, *upper) + *sum;
  if (hands_) hands_->turn(link::Trimmer::kMixerBias, mixer_search_.next(-products));
}

void ScreenFollower::panel_step() {
  if (!hands_ || panel_move_ >= std::size(kPanelMoves)) return;
  const PanelMove& m = kPanelMoves[panel_move_++];
  switch (m.kind) {
    case PanelMove::kPress:
      hands_->press_button(m.amount);
      break;
    case PanelMove::kRelease:
      hands_->release_button();
      break;
    case PanelMove::kSpin:
      hands_->turn_spin_wheel(m.amount);
      break;
    case PanelMove::kVolume:
      hands_->turn_volume(m.amount);
      break;
    case PanelMove::kTuning:
      hands_->turn_tuning(m.amount);
      break;
  }
}

}  // namespace qm::follow
