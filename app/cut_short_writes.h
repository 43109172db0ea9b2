// The roof. Writes into the receiver that a fault of the line cut short: the first fault's return
// to the main menu says nothing on the screen, so the technician learns of them from the trace at
// once and from standard error at the end of the run.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/results.h"

namespace qm::app {

// Stands before the run's results sink (none: no record kept) and lets every call through.
class CutShortWrites final : public shell::ResultsSink {
 public:
  using Note = std::function<void(std::string_view)>;

  // note, when given, gets each notice as it comes (the roof puts it into the trace).
  explicit CutShortWrites(shell::ResultsSink* next, Note note = {}) : next_(next), note_(note) {}

  void job_begins(const shell::JobStart& job) noexcept override;
  void procedure_begins(std::string_view title) noexcept override;
  void procedure_ends(const shell::ProcedureResults& entry) noexcept override;

  // One line "qm4620: ..." for each write cut short in the run, in order; empty for none.
  const std::string& notices() const { return notices_; }

 private:
  shell::ResultsSink* next_;
  Note note_;
  std::string notices_;
};

}  // namespace qm::app
