// The roof. Writes into the receiver that a fault of the line cut short, told beside the screens.
#include "app/cut_short_writes.h"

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

}  // namespace qm::app
