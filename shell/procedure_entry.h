// A procedure's entry in the service record: begun where the procedure begins, handed to the
// sink where it ends, however it ends.
#pragma once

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
  int exceptions_at_start_;
};

}  // namespace qm::shell
