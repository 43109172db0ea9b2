// A procedure's entry in the service record: begun where the procedure begins, handed to the
// sink where it ends, however it ends.
#pragma once

#include <optional>
#include <string_view>

#include "shell/program.h"
#include "shell/results.h"

namespace qm::shell {

// Lives for the whole of a procedure. Its end is "completed" when the completion flag is TRUE,
// "failed" when it is FALSE, and "interrupted" when an exception (a fault, an end signal) is
// passing through; results set in between (Results::set) belong to it.
class ProcedureEntry {
 public:
  ProcedureEntry(Program& p, std::string_view title);
  ~ProcedureEntry();
  ProcedureEntry(const ProcedureEntry&) = delete;
  ProcedureEntry& operator=(const ProcedureEntry&) = delete;

 private:
  Program& p_;
  ProcedureResults entry_;
  ProcedureResults* outer_;
  std::optional<Outcome> outer_instead_;
  int exceptions_at_start_;
};

// How a procedure's screen opens.
enum class Opening {
  kTitled,     // cleared, the title with its underline and two empty lines: the text from row 5
  kTitleOnly,  // cleared, the title with its underline: the text from row 3
  kOwnScreen,  // the procedure draws its screen itself, titled in place or not at all
};

// What every procedure does first: its entry in the record begun (it lasts as long as this
// does), the completion flag TRUE, and the screen opened with the title.
class ProcedureOpening {
 public:
  ProcedureOpening(Program& p, std::string_view title, Opening screen = Opening::kTitled);

 private:
  ProcedureEntry entry_;
};

}  // namespace qm::shell
