// The scripted terminal: keys on the virtual clock, the last shown screen kept for the tests.
#include "shell/terminal_scripted.h"

namespace qm::shell {

void ScriptedTerminal::type_at(double t_s, std::string_view keys) {
  for (char c : keys) keys_.push_back({t_s, static_cast<unsigned char>(c)});
}

void ScriptedTerminal::show(const Screen& screen) {
  ++shows_;
  // The same object at an unchanged version is not copied again, though the call still counts in
  // shows_.
  if (&screen == last_source_ && screen.version() == shown_.version()) return;
  shown_ = screen;
  last_source_ = &screen;
}

std::optional<int> ScriptedTerminal::poll_key() {
  // Only the front key is checked: keys queued for 5 s and then 2 s both wait until 5 s.
  if (!keys_.empty() && keys_.front().at_s <= clock_.now_s()) {
    const int code = keys_.front().code;
    keys_.pop_front();
    empty_polls_ = 0;
    return code;
  }
  if (empty_polls_ == 0) empty_since_s_ = clock_.now_s();
  if (++empty_polls_ >= kMaxEmptyPolls) {
    // If a key is queued and the clock has moved since the first empty poll, that key can still
    // come due, so counting starts over.
    if (keys_.empty() || clock_.now_s() == empty_since_s_) throw ScriptEnded();
    empty_polls_ = 0;
  }
  return std::nullopt;
}

int ScriptedTerminal::wait_key() {
  if (keys_.empty()) throw ScriptEnded();
  clock_.sleep_until(keys_.front().at_s);
  const int code = keys_.front().code;
  keys_.pop_front();
  // Ends the run of empty polls, so the next empty poll_key notes a fresh start time.
  empty_polls_ = 0;
  return code;
}

std::optional<int> ScriptedTerminal::wait_key_for(double timeout_s) {
  if (keys_.empty()) throw ScriptEnded();
  const double deadline_s = clock_.now_s() + timeout_s;
  if (keys_.front().at_s > deadline_s) {
    clock_.sleep_until(deadline_s);
    return std::nullopt;
  }
  return wait_key();
}

}  // namespace qm::shell
