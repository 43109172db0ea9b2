// Real bench instruments: the generator's queue of settings, the thread that works it off, the
// error queue after every setting, and the output off on every way out.
#include "instruments/scpi_generator.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "shell/threads.h"

namespace qm::instruments {

namespace {

// The instruments a signal handler may still reach with a write: the descriptor and the line it
// writes, prepared before the descriptor is published.
struct EmergencySlot {
  std::atomic<int> fd{-1};
  std::array<char, 64> line{};
  std::size_t length = 0;
  std::atomic<bool> taken{false};
};
std::array<EmergencySlot, 4> g_emergency;

int take_emergency_slot(int fd, std::string_view off_line) {
  if (fd < 0) return -1;
  for (std::size_t i = 0; i < g_emergency.size(); ++i) {
    EmergencySlot& s = g_emergency[i];
    bool expected = false;
    if (!s.taken.compare_exchange_strong(expected, true)) continue;
    // A line end first ends whatever command the worker may have been writing.
    // Appended, not concatenated: GCC 12's optimiser warns falsely on "\n" + string.
    std::string text;
    text.reserve(off_line.size() + 2);
    text.append(1, '\n').append(off_line).append(1, '\n');
    if (text.size() > s.line.size()) text.resize(s.line.size());
    std::memcpy(s.line.data(), text.data(), text.size());
    s.length = text.size();
    s.fd.store(fd, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void release_emergency_slot(int slot) {
  if (slot < 0) return;
  g_emergency[static_cast<std::size_t>(slot)].fd.store(-1);
  g_emergency[static_cast<std::size_t>(slot)].taken.store(false);
}

}  // namespace

void output_off_in_emergency() {
  for (EmergencySlot& s : g_emergency) {
    const int fd = s.fd.load(std::memory_order_acquire);
    if (fd < 0) continue;
    // A peer that has gone would raise SIGPIPE on a socket: send() without it; a device file
    // is no socket and takes a write.
    const ssize_t n = ::send(fd, s.line.data(), s.length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) {
      [[maybe_unused]] ssize_t w = ::write(fd, s.line.data(), s.length);
    }
  }
  const int saved = saved_standard_error();
  if (saved >= 0) ::dup2(saved, STDERR_FILENO);
}

std::unique_ptr<ScpiGenerator> ScpiGenerator::connect(const std::string& address,
                                                      const Limits& limits, const std::string& name,
                                                      link::Trace* trace, std::string& why) {
  const std::optional<Address> a = parse_address(address, why);
  if (!a) return nullptr;
  // liblxi writes to a socket whose peer may have gone: that must be an error, not the end.
  ::signal(SIGPIPE, SIG_IGN);
  if (trace) trace->text(name + " connect", address);
  std::unique_ptr<Transport> t = open_transport(*a, kAnswerTimeout_s, trace, why);
  if (!t) {
    if (trace) trace->text(name + " failed", why);
    return nullptr;
  }
  return start(std::move(t), limits, name, trace, why);
}

std::unique_ptr<ScpiGenerator> ScpiGenerator::start(std::unique_ptr<Transport> transport,
                                                    const Limits& limits, const std::string& name,
                                                    link::Trace* trace, std::string& why) {
  auto refuse = [&](const std::string& reason) -> std::unique_ptr<ScpiGenerator> {
    why = reason;
    if (trace) trace->text(name + " failed", reason);
    return nullptr;
  };
  const InstrumentNote note = [&](std::string_view what, std::string_view text) {
    if (trace) trace->text(name + " " + std::string(what), text);
  };
  std::string reason;
  std::optional<CleanStart> clean =
      start_clean(*transport, InstrumentKind::kSignalGenerator, kAnswerTimeout_s, note, reason);
  if (!clean) return refuse(reason);
  const ScpiDialect& dialect = *clean->dialect;
  std::string identity = std::move(clean->identity);
  std::unique_ptr<ScpiGenerator> g(
      new ScpiGenerator(std::move(transport), dialect, std::move(identity), limits, name, trace));
  // The output off before anything else: a generator left on from its last user must not reach
  // the receiver at an unknown level.
  if (!g->command(std::string(dialect.output_off))) {
    const std::string reason = g->failure();
    return refuse("its RF output cannot be switched off: " + reason);
  }
  g->worker_ = shell::start_thread([p = g.get()] { p->work(); });
  return g;
}

ScpiGenerator::ScpiGenerator(std::unique_ptr<Transport> transport, const ScpiDialect& dialect,
                             std::string identity, const Limits& limits, std::string name,
                             link::Trace* trace)
    : transport_(std::move(transport)),
      dialect_(dialect),
      identity_(std::move(identity)),
      limits_(limits),
      name_(std::move(name)),
      trace_(trace) {
  emergency_slot_ = take_emergency_slot(transport_->emergency_fd(), dialect_.output_off);
}

ScpiGenerator::~ScpiGenerator() {
  close();
}

bool ScpiGenerator::close() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (transport_) {
    switch_off_at_the_end();
    release_emergency_slot(emergency_slot_);
    emergency_slot_ = -1;
    transport_.reset();
  }
  return !may_be_on_;
}

void ScpiGenerator::switch_off_at_the_end() {
  bool failed;
  {
    std::lock_guard lock(m_);
    failed = !failure_.empty();
  }
  if (!failed) {
    // A failure here goes the way of every failure: fail() tries once more.
    if (command(std::string(dialect_.output_off))) may_be_on_ = false;
    return;
  }
  std::string why;
  if (!confirm_off(why) && may_be_on_) off_failed(why);
}

bool ScpiGenerator::confirm_off(std::string& why) {
  constexpr double kLastTry_s = 0.5;
  note("->", dialect_.output_off);
  if (!transport_->send(dialect_.output_off, kLastTry_s, why)) return false;
  note("->", dialect_.next_error);
  if (!transport_->send(dialect_.next_error, kLastTry_s, why)) return false;
  const std::optional<std::string> answer = transport_->receive(kLastTry_s, why);
  if (!answer) {
    why = "no answer to " + std::string(dialect_.next_error) + " after " +
          std::string(dialect_.output_off) + ": " + why;
    return false;
  }
  note("<-", printable(*answer));
  const std::optional<ScpiError> error = parse_error_answer(*answer);
  if (!error || error->code != 0) {
    why = (error ? error_words(*error) : "an answer that is none: " + printable(*answer)) +
          " after " + std::string(dialect_.output_off);
    return false;
  }
  told_.output_on = false;
  may_be_on_ = false;
  return true;
}

void ScpiGenerator::off_failed(const std::string& why) {
  note("failed", "its RF output may still be on: " + why);
  std::lock_guard lock(m_);
  if (off_failure_.empty()) off_failure_ = why;
}

std::string ScpiGenerator::off_failure() const {
  std::lock_guard lock(m_);
  return off_failure_;
}

void ScpiGenerator::set_frequency(double frequency_hz) {
  const bool allowed = frequency_allowed(frequency_hz);
  {
    std::lock_guard lock(m_);
    wanted_.frequency_hz = frequency_hz;
    frequency_refused_ = !allowed;
    if (!allowed) wanted_.output_on = false;
  }
  if (!allowed) note("refused", "a frequency outside 100 kHz to 30 MHz: output off");
  changed_.notify_one();
}

void ScpiGenerator::set_level(double level_dbm) {
  const bool allowed = level_dbm <= limits_.max_dbm;
  {
    std::lock_guard lock(m_);
    wanted_.level_dbm = level_dbm;
    level_refused_ = !allowed;
    if (!allowed) wanted_.output_on = false;
  }
  if (!allowed) note("refused", refusal());
  changed_.notify_one();
}

void ScpiGenerator::set_output(bool on) {
  {
    std::lock_guard lock(m_);
    wanted_.output_on = on && !frequency_refused_ && !level_refused_;
  }
  changed_.notify_one();
}

std::string ScpiGenerator::refusal() const {
  std::lock_guard lock(m_);
  char text[160];
  if (level_refused_) {
    std::snprintf(text, sizeof text,
                  "%.1f dBm is above --generator-max=%.1f dBm: not sent, the output off",
                  wanted_.level_dbm, limits_.max_dbm);
    return text;
  }
  if (frequency_refused_) {
    std::snprintf(text, sizeof text,
                  "%.0f Hz is outside 100 kHz to 30 MHz: not sent, the output off",
                  wanted_.frequency_hz);
    return text;
  }
  return {};
}

link::GeneratorSetting ScpiGenerator::setting() const {
  std::lock_guard lock(m_);
  return wanted_;
}

bool ScpiGenerator::wait_idle(double timeout_s) {
  std::unique_lock lock(m_);
  return idle_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                        [&] { return !busy_ && (!failure_.empty() || !differs()); });
}

std::string ScpiGenerator::failure() const {
  std::lock_guard lock(m_);
  return failure_;
}

// Called with the lock held; told_ is the worker's, read here by the worker itself or while it
// waits on the lock.
bool ScpiGenerator::differs() const {
  return !setting_steps(told_, wanted_).empty();
}

void ScpiGenerator::work() {
  std::unique_lock lock(m_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || (failure_.empty() && differs()); });
    if (stop_) return;
    // Whatever was asked for meanwhile is in wanted_ already: one setting for all of it.
    const link::GeneratorSetting want = wanted_;
    busy_ = true;
    lock.unlock();
    apply(want);
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
}

bool ScpiGenerator::apply(const link::GeneratorSetting& want) {
  for (const SettingStep step : setting_steps(told_, want)) {
    switch (step) {
      case SettingStep::kOutputOff:
        if (!command(std::string(dialect_.output_off))) return false;
        told_.output_on = false;
        may_be_on_ = false;
        break;
      case SettingStep::kFrequency:
        if (!command(frequency_command(dialect_, want.frequency_hz))) return false;
        told_.frequency_hz = want.frequency_hz;
        break;
      case SettingStep::kLevel:
        if (!command(level_command(dialect_, generator_level(want.level_dbm, limits_))))
          return false;
        told_.level_dbm = want.level_dbm;
        break;
      case SettingStep::kOutputOn:
        may_be_on_ = true;
        if (!command(std::string(dialect_.output_on))) return false;
        told_.output_on = true;
        break;
    }
  }
  return true;
}

bool ScpiGenerator::command(const std::string& line) {
  std::string why;
  note("->", line);
  if (!transport_->send(line, kAnswerTimeout_s, why)) {
    fail(why);
    return false;
  }
  note("->", dialect_.next_error);
  if (!transport_->send(dialect_.next_error, kAnswerTimeout_s, why)) {
    fail(why);
    return false;
  }
  const std::optional<std::string> answer = transport_->receive(kAnswerTimeout_s, why);
  if (!answer) {
    fail("no answer to " + std::string(dialect_.next_error) + " after " + line + ": " + why);
    return false;
  }
  note("<-", *answer);
  const std::optional<ScpiError> error = parse_error_answer(*answer);
  if (!error) {
    fail("an answer to " + std::string(dialect_.next_error) +
         " that is none: " + printable(*answer));
    return false;
  }
  if (error->code != 0) {
    fail(error_words(*error) + " after " + line);
    return false;
  }
  return true;
}

void ScpiGenerator::fail(const std::string& why) {
  note("failed", why);
  // Where the instrument still listens, its output goes off; it is not asked again.
  std::string off_why;
  const bool off = confirm_off(off_why);
  if (!off && may_be_on_) off_failed(off_why);
  std::lock_guard lock(m_);
  if (failure_.empty()) {
    failure_ = why;
    if (!off && may_be_on_) failure_ += "; its RF output may still be on";
  }
}

void ScpiGenerator::note(std::string_view what, std::string_view text) {
  if (trace_) trace_->text(name_ + " " + std::string(what), text);
}

}  // namespace qm::instruments
