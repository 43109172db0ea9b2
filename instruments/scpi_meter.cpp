// Real bench instruments: the counter's and the voltmeter's thread, one reading at a time, each
// answer a number in its unit or said why not.
#include "instruments/scpi_meter.h"

#include <signal.h>

#include <chrono>
#include <cmath>

#include "shell/threads.h"

namespace qm::instruments {

namespace {

// SCPI's not-a-number (9.91E37) and an overload (9.9E37) stand where an instrument has no reading.
constexpr double kNoReading = 9.9e37;

}  // namespace

std::unique_ptr<ScpiMeter> ScpiMeter::connect(const std::string& address, InstrumentKind kind,
                                              const std::string& role, link::Trace* trace,
                                              std::string& why) {
  const std::optional<Address> a = parse_address(address, why);
  if (!a) return nullptr;
  // liblxi writes to a socket whose peer may have gone: that must be an error, not the end.
  ::signal(SIGPIPE, SIG_IGN);
  if (trace) trace->text(role + " connect", address);
  std::unique_ptr<Transport> t = open_transport(*a, kAnswerTimeout_s, trace, why);
  if (!t) {
    if (trace) trace->text(role + " failed", why);
    return nullptr;
  }
  return start(std::move(t), kind, role, trace, why);
}

std::unique_ptr<ScpiMeter> ScpiMeter::start(std::unique_ptr<Transport> transport,
                                            InstrumentKind kind, const std::string& role,
                                            link::Trace* trace, std::string& why,
                                            std::span<const ScpiDialect> table) {
  const InstrumentNote note = [&](std::string_view what, std::string_view text) {
    if (trace) trace->text(role + " " + std::string(what), text);
  };
  std::optional<CleanStart> clean =
      start_clean(*transport, kind, kAnswerTimeout_s, note, why, table);
  if (!clean) {
    if (trace) trace->text(role + " failed", why);
    return nullptr;
  }
  std::unique_ptr<ScpiMeter> m(new ScpiMeter(std::move(transport), *clean->dialect,
                                             std::move(clean->identity), role, trace));
  m->worker_ = shell::start_thread([p = m.get()] { p->work(); });
  return m;
}

ScpiMeter::ScpiMeter(std::unique_ptr<Transport> transport, const ScpiDialect& dialect,
                     std::string identity, std::string role, link::Trace* trace)
    : transport_(std::move(transport)),
      dialect_(dialect),
      identity_(std::move(identity)),
      role_(std::move(role)),
      trace_(trace) {}

ScpiMeter::~ScpiMeter() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool ScpiMeter::reads(link::Quantity q) const {
  return !dialect_.reading(q).query.empty();
}

std::uint64_t ScpiMeter::ask(link::Quantity q, std::string_view point) {
  std::uint64_t n;
  {
    std::lock_guard lock(m_);
    n = ++asks_;
    if (!failure_.empty()) return n;
    wanted_ = Wanted{n, q, std::string(point)};
  }
  changed_.notify_one();
  return n;
}

std::vector<link::MeterReading> ScpiMeter::take() {
  std::vector<link::MeterReading> taken;
  std::lock_guard lock(m_);
  taken.swap(readings_);
  return taken;
}

bool ScpiMeter::busy() const {
  std::lock_guard lock(m_);
  return failure_.empty() && (working_ || wanted_.has_value());
}

std::string ScpiMeter::failure() const {
  std::lock_guard lock(m_);
  return failure_;
}

bool ScpiMeter::wait_idle(double timeout_s) {
  std::unique_lock lock(m_);
  return idle_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                        [&] { return !working_ && !wanted_; });
}

void ScpiMeter::work() {
  std::unique_lock lock(m_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || wanted_.has_value(); });
    if (stop_) return;
    const Wanted w = *wanted_;
    wanted_.reset();
    working_ = true;
    lock.unlock();
    link::MeterReading r = read(w);
    lock.lock();
    working_ = false;
    readings_.push_back(std::move(r));
    // Readings nobody takes (the screen has no step now) are not kept for ever.
    if (readings_.size() > 64) readings_.erase(readings_.begin());
    if (!failure_.empty()) wanted_.reset();
    idle_.notify_all();
  }
}

link::MeterReading ScpiMeter::read(const Wanted& w) {
  link::MeterReading r;
  r.ask = w.ask;
  r.quantity = w.quantity;
  r.point = w.point;
  const ScpiDialect::ReadingForm& form = dialect_.reading(w.quantity);
  auto lost = [&](const std::string& why) {
    note("failed", why);
    r.text = why;
    std::lock_guard lock(m_);
    if (failure_.empty()) failure_ = why;
    return r;
  };
  std::string why;
  if (!form.configure.empty() && configured_ != w.quantity) {
    note("->", form.configure);
    if (!transport_->send(form.configure, kAnswerTimeout_s, why)) {
      return lost("it did not take " + std::string(form.configure) + ": " + why);
    }
    configured_ = w.quantity;
  }
  note("->", form.query);
  if (!transport_->send(form.query, kAnswerTimeout_s, why)) {
    return lost("no answer to " + std::string(form.query) + ": " + why);
  }
  const std::optional<std::string> answer = transport_->receive(kReadingTimeout_s, why);
  if (!answer) return lost("no answer to " + std::string(form.query) + ": " + why);
  note("<-", printable(*answer));
  const std::optional<double> v = parse_number_answer(*answer);
  if (!v) {
    r.text =
        "an answer to " + std::string(form.query) + " that is no number: " + printable(*answer);
  } else if (std::fabs(*v) >= kNoReading) {
    r.text = "no reading (" + printable(*answer) + ": an overload, or nothing to measure)";
  } else {
    r.value = *v;
    r.text = printable(*answer);
  }
  return r;
}

void ScpiMeter::note(std::string_view what, std::string_view text) {
  if (trace_) trace_->text(role_ + " " + std::string(what), text);
}

}  // namespace qm::instruments
