// A procedure's entry in the service record: begun where the procedure begins, ended (and handed
// to the sink) however it ends.
#include "shell/procedure_entry.h"

#include <exception>

#include "shell/screens.h"

namespace qm::shell {

ProcedureEntry::ProcedureEntry(Program& p, std::string_view title)
    : p_(p), outer_(p.results.current_), exceptions_at_start_(std::uncaught_exceptions()) {
  entry_.title = std::string(title);
  p_.results.current_ = &entry_;
  outer_instead_ = p_.results.outcome_instead_;
  p_.results.outcome_instead_.reset();
  if (p_.results.sink_) p_.results.sink_->procedure_begins(entry_.title);
}

ProcedureEntry::~ProcedureEntry() {
  p_.results.current_ = outer_;
  const std::optional<Outcome> instead = p_.results.outcome_instead_;
  p_.results.outcome_instead_ = outer_instead_;
  if (std::uncaught_exceptions() > exceptions_at_start_) {
    entry_.outcome = Outcome::kInterrupted;
  } else if (instead) {
    entry_.outcome = *instead;
  } else {
    entry_.outcome = p_.state.completion ? Outcome::kCompleted : Outcome::kFailed;
  }
  if (p_.results.sink_) p_.results.sink_->procedure_ends(entry_);
}

ProcedureOpening::ProcedureOpening(Program& p, std::string_view title, Opening screen)
    : entry_(p, title) {
  p.state.completion = kTrue;
  if (screen == Opening::kTitled) procedure_title(p.console, title);
  if (screen == Opening::kTitleOnly) screen_title(p.console, title);
}

}  // namespace qm::shell
