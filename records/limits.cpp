// Records room: the verdict rules and the merge of the workshop's limits with the program's own.
#include "records/limits.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace qm::records {

std::string_view verdict_word(Verdict v) {
  switch (v) {
    case Verdict::kPass:
      return "pass";
    case Verdict::kFail:
      return "fail";
    case Verdict::kNotJudged:
      return "not judged";
  }
  return "not judged";
}

std::optional<Verdict> verdict_from_word(std::string_view word) {
  for (const Verdict v : {Verdict::kPass, Verdict::kFail, Verdict::kNotJudged}) {
    if (verdict_word(v) == word) return v;
  }
  return std::nullopt;
}

Verdict judge(std::optional<double> value, const std::optional<shell::Limit>& limit) {
  if (!value || !limit || (!limit->low && !limit->high)) return Verdict::kNotJudged;
  if (std::isnan(*value)) return Verdict::kFail;
  if (limit->low && *value < *limit->low) return Verdict::kFail;
  if (limit->high && *value > *limit->high) return Verdict::kFail;
  return Verdict::kPass;
}

std::optional<double> judged_value(const shell::Figure& figure) {
  if (figure.as_left) return figure.as_left->value;
  if (figure.as_found) return figure.as_found->value;
  return std::nullopt;
}

Verdict procedure_verdict(shell::Outcome outcome, std::span<const Verdict> figures) {
  if (outcome == shell::Outcome::kFailed) return Verdict::kFail;
  if (outcome == shell::Outcome::kInterrupted) return Verdict::kNotJudged;
  return job_verdict(figures);
}

Verdict job_verdict(std::span<const Verdict> verdicts) {
  if (std::find(verdicts.begin(), verdicts.end(), Verdict::kFail) != verdicts.end()) {
    return Verdict::kFail;
  }
  if (std::find(verdicts.begin(), verdicts.end(), Verdict::kPass) != verdicts.end()) {
    return Verdict::kPass;
  }
  return Verdict::kNotJudged;
}

void LimitTable::set(std::string name, shell::Limit limit) {
  limits_.insert_or_assign(std::move(name), std::move(limit));
}

std::optional<shell::Limit> LimitTable::in_force(std::string_view name,
                                                 const std::optional<shell::Limit>& own) const {
  const auto it = limits_.find(name);
  if (it == limits_.end()) return own;
  if (!own) return it->second;
  shell::Limit merged = *own;
  const shell::Limit& file = it->second;
  bool tightened = false;
  if (file.low && (!merged.low || *file.low > *merged.low)) {
    merged.low = file.low;
    tightened = true;
  }
  if (file.high && (!merged.high || *file.high < *merged.high)) {
    merged.high = file.high;
    tightened = true;
  }
  if (tightened) merged.origin = own->origin + " and " + file.origin;
  return merged;
}

std::string LimitTable::json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, limit] : limits_) {
    nlohmann::ordered_json one = nlohmann::ordered_json::object();
    if (limit.low) one["low"] = *limit.low;
    if (limit.high) one["high"] = *limit.high;
    out[name] = one;
  }
  return out.dump();
}

}  // namespace qm::records
