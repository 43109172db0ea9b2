// The bench's measuring instruments on the test points the screens name: which step each frame
// shows, the readings asked and taken, and what goes into the record, the trace and the title.
#include "follow/point_reader.h"

#include <algorithm>
#include <limits>

#include "link/trace.h"
#include "shell/results.h"
#include "shell/terminal.h"

namespace qm::follow {

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

}  // namespace

PointReader::PointReader(std::array<link::Meter*, 2> meters, const shell::Clock& clock,
                         link::Trace* trace)
    : meters_(meters), clock_(clock), trace_(trace) {}

link::Meter* PointReader::meter_for(const TestPointStep& step) const {
  link::Meter* m = meters_[static_cast<std::size_t>(instrument_for(step.quantity))];
  return m && m->reads(step.quantity) ? m : nullptr;
}

void PointReader::look(const shell::Screen& screen) {
  if (&screen == last_screen_ && screen.version() == last_version_) {
    act();
    return;
  }
  last_screen_ = &screen;
  last_version_ = screen.version();
  std::vector<const TestPointStep*> shown;
  for (int r = 1; r <= shell::Screen::kRows; ++r) {
    // A row that starts blank names no point: most rows are passed over without a copy.
    if (screen.at(r, 1) == ' ' || screen.at(r, 1) == 0) continue;
    const TestPointStep* s = step_of_row(screen.row_text(r));
    if (s && std::find(shown.begin(), shown.end(), s) == shown.end()) shown.push_back(s);
  }
  const bool same = shown.size() == live_.size() &&
                    std::equal(shown.begin(), shown.end(), live_.begin(),
                               [](const TestPointStep* s, const Live& l) { return s == l.step; });
  if (!same) {
    std::vector<Live> kept;
    for (Live& l : live_) {
      if (std::find(shown.begin(), shown.end(), l.step) != shown.end()) {
        kept.push_back(std::move(l));
      } else {
        end(l);
      }
    }
    live_.clear();
    for (const TestPointStep* s : shown) {
      auto k = std::find_if(kept.begin(), kept.end(), [s](const Live& l) { return l.step == s; });
      if (k != kept.end()) {
        live_.push_back(std::move(*k));
      } else {
        begin(s);
      }
    }
    update_title();
  }
  held_ = false;
  act();
}

void PointReader::begin(const TestPointStep* step) {
  live_.push_back({step, next_id_++, kNever, std::nullopt, false});
  if (!results_) return;
  // Named at once: a point no instrument reads stays in the record as not measured.
  results_->not_measured(step->figure, link::unit_of(step->quantity));
  if (step->judged()) results_->limit(step->figure, shell::Limit{step->low, step->high, "screen"});
}

void PointReader::end(const Live& live) {
  if (trace_ && live.last) {
    trace_->text("reading", std::string(live.step->figure) + " left the screen");
  }
}

void PointReader::act() {
  take_readings();
  if (!held_) ask_due(clock_.now_s());
}

void PointReader::waiting() {
  double now = -1.0;
  for (Live& l : live_) {
    if (l.next_ask_s != kNever) continue;
    if (now < 0.0) now = clock_.now_s();
    // The virtual bench's instruments read the model, which is in the step's state the moment
    // its set-up has been sent.
    const link::Meter* m = meter_for(*l.step);
    l.next_ask_s = now + (m && m->at_once() ? 0.0 : kSettle_s);
  }
}

void PointReader::take_readings() {
  bool changed = false;
  for (int i = 0; i < 2; ++i) {
    link::Meter* m = meters_[static_cast<std::size_t>(i)];
    if (!m) continue;
    for (link::MeterReading& r : m->take()) {
      r.at_s = clock_.now_s();
      auto a = std::find_if(asked_.begin(), asked_.end(),
                            [&](const Asked& x) { return x.instrument == i && x.ask == r.ask; });
      if (a == asked_.end()) continue;
      const std::uint64_t step_id = a->step_id;
      asked_.erase(a);
      auto l =
          std::find_if(live_.begin(), live_.end(), [&](const Live& x) { return x.id == step_id; });
      if (l == live_.end()) {
        // Asked for a step that has gone: the probe has moved on.
        if (trace_) trace_->text("reading late", r.point + " " + r.text);
        continue;
      }
      take(*l, r);
      changed = true;
    }
    if (!m->failure().empty() && !failure_told_[static_cast<std::size_t>(i)]) {
      failure_told_[static_cast<std::size_t>(i)] = true;
      if (trace_) trace_->text(std::string(instrument_role(i)) + " lost", m->failure());
      changed = true;
    }
  }
  if (changed) update_title();
}

void PointReader::take(Live& live, const link::MeterReading& reading) {
  const TestPointStep& s = *live.step;
  if (trace_) {
    const std::string shown =
        reading.value ? reading_text(s.point, s.quantity, *reading.value) : reading.point + " none";
    trace_->text("reading",
                 std::string(s.figure) + " " + shown + (reading.value ? "" : ": " + reading.text));
  }
  live.last = reading;
  if (!reading.value) return;
  live.found = true;
  link::Meter* m = meter_for(s);
  if (results_ && m) results_->found(s.figure, link::unit_of(s.quantity), *reading.value, m->by());
}

const PointReader::Live* PointReader::served(int instrument) const {
  const Live* first = nullptr;
  for (const Live& l : live_) {
    if (instrument_for(l.step->quantity) != instrument) continue;
    if (l.step->judged()) return &l;
    if (!first) first = &l;
  }
  return first;
}

void PointReader::ask_due(double now_s) {
  bool at_once = false;
  for (Live& l : live_) {
    link::Meter* m = meter_for(*l.step);
    if (!m || !m->failure().empty() || now_s < l.next_ask_s) continue;
    if (!m->at_once()) {
      // One probe: the step it is held on, and one reading under way at a time.
      if (served(instrument_for(l.step->quantity)) != &l || m->busy()) continue;
    }
    ask(l, now_s);
    at_once = at_once || m->at_once();
  }
  if (at_once) take_readings();
}

void PointReader::ask(Live& live, double now_s) {
  link::Meter* m = meter_for(*live.step);
  const int instrument = instrument_for(live.step->quantity);
  live.next_ask_s = now_s + kPace_s;
  const std::uint64_t n = m->ask(live.step->quantity, live.step->point);
  asked_.push_back({n, instrument, live.id});
  // Asks whose readings never come (an instrument that stopped) are not kept for ever.
  if (asked_.size() > 64) asked_.erase(asked_.begin());
}

void PointReader::key_taken(int key) {
  if (key != shell::kKeyEnter || live_.empty()) return;
  // The virtual bench reads the state the technician accepts; a real instrument's reading under
  // way would come from after it.
  take_readings();
  const double now = clock_.now_s();
  for (Live& l : live_) {
    link::Meter* m = meter_for(*l.step);
    if (m && m->at_once() && m->failure().empty()) ask(l, now);
  }
  take_readings();
  accept();
  held_ = true;
}

void PointReader::accept() {
  if (!results_) return;
  for (const Live& l : live_) {
    const TestPointStep& s = *l.step;
    link::Meter* m = meter_for(s);
    if (!m) continue;
    const std::string unit(link::unit_of(s.quantity));
    if (!m->failure().empty()) {
      results_->note(std::string(s.figure) + ": no reading as left, the " +
                     std::string(instrument_role(instrument_for(s.quantity))) +
                     " stopped answering (" + m->failure() + ")");
      continue;
    }
    if (l.last && l.last->value) {
      results_->left(s.figure, unit, *l.last->value, m->by());
    } else if (l.last) {
      results_->note(std::string(s.figure) + ": no reading as left, the " +
                     std::string(instrument_role(instrument_for(s.quantity))) + " gave none (" +
                     l.last->text + ")");
    }
  }
}

double PointReader::next_due_s() const {
  if (held_) return kNever;
  double due = kNever;
  for (const Live& l : live_) {
    link::Meter* m = meter_for(*l.step);
    if (!m || !m->failure().empty()) continue;
    due = std::min(due, l.next_ask_s);
  }
  return due;
}

void PointReader::update_title() {
  std::string t;
  auto add = [&t](const std::string& part) {
    if (t.find(part) == std::string::npos) t += (t.empty() ? "" : "  ") + part;
  };
  for (const Live& l : live_) {
    const TestPointStep& s = *l.step;
    link::Meter* m = meter_for(s);
    if (!m) continue;
    if (!m->failure().empty()) {
      add(std::string(instrument_role(instrument_for(s.quantity))) + " lost");
    } else if (l.last && l.last->value) {
      add(reading_text(s.point, s.quantity, *l.last->value));
    } else if (l.last) {
      add(std::string(s.point) + " no reading");
    }
  }
  if (t != title_) {
    title_ = std::move(t);
    ++title_version_;
  }
}

}  // namespace qm::follow
