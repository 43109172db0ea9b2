// The roof. Writes into the receiver that a fault of the line cut short, told beside the screens.
#include "app/cut_short_writes.h"

#include <memory>

#include "app/run_part.h"
#include "link/trace.h"

namespace qm::app {

void CutShortWrites::job_begins(const shell::JobStart& job) noexcept {
  if (next_) next_->job_begins(job);
}

void CutShortWrites::procedure_begins(std::string_view title) noexcept {
  if (next_) next_->procedure_begins(title);
}

void CutShortWrites::procedure_ends(const shell::ProcedureResults& entry) noexcept {
  if (!entry.cut_short.empty()) {
    try {
      notices_ += "qm4620: " + entry.cut_short + "\n";
      if (note_) note_(entry.cut_short);
    } catch (...) {
      // Out of memory: the record below still says it.
    }
  }
  if (next_) next_->procedure_ends(entry);
}

namespace {

// Stands before the record (when one is kept), so that every procedure's end passes it.
class CutShortPart final : public RunPart {
 public:
  bool open(Run& run, std::string&) override {
    writes_ =
        std::make_unique<CutShortWrites>(run.results, [note_to = run.trace](std::string_view line) {
          if (note_to) note_to->event(line);
        });
    run.results = writes_.get();
    return true;
  }

  std::string close() override {
    std::string notices = writes_ ? writes_->notices() : std::string();
    writes_.reset();
    return notices;
  }

 private:
  std::unique_ptr<CutShortWrites> writes_;
};

}  // namespace

std::unique_ptr<RunPart> cut_short_part() {
  return std::make_unique<CutShortPart>();
}

}  // namespace qm::app
