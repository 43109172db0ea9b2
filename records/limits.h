// Records room: the limits a figure is judged against, and the verdicts. The rules are pure; the
// limits in force are kept with each job, so a record can be judged later exactly as it was then.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/results.h"

namespace qm::records {

enum class Verdict { kPass, kFail, kNotJudged };

// "pass", "fail", "not judged": the words the record keeps.
std::string_view verdict_word(Verdict v);
std::optional<Verdict> verdict_from_word(std::string_view word);

// A value within its limit (either bound included) passes, one outside it fails; without a value
// (not measured) or without a limit nothing is judged. A value that is not a number fails.
Verdict judge(std::optional<double> value, const std::optional<shell::Limit>& limit);

// What a figure's verdict is judged on: the reading as left, or the one reading a figure that was
// never adjusted has (as found only).
std::optional<double> judged_value(const shell::Figure& figure);

// An entry's verdict: fail when it failed or a figure fails, pass when some figure passes and none
// fails, not judged otherwise (interrupted, nothing saved, or nothing with a limit).
Verdict procedure_verdict(shell::Outcome outcome, std::span<const Verdict> figures);
// A job's: fail when an entry fails, pass when some entry passes and none fails.
Verdict job_verdict(std::span<const Verdict> procedures);

// The workshop's limits by figure name (from the limits file). A limit here adds to a figure that
// the program does not judge, or tightens the program's own: the higher low and the lower high
// stand, so a file never widens a screen's window.
class LimitTable {
 public:
  void set(std::string name, shell::Limit limit);
  const std::map<std::string, shell::Limit, std::less<>>& limits() const { return limits_; }
  bool empty() const { return limits_.empty(); }

  // The limit in force for a figure whose own limit is own.
  std::optional<shell::Limit> in_force(std::string_view name,
                                       const std::optional<shell::Limit>& own) const;
  // {"name": {"low": x, "high": y}, ...} (a side without a bound left out): what the job keeps.
  std::string json() const;

 private:
  std::map<std::string, shell::Limit, std::less<>> limits_;
};

}  // namespace qm::records
