// The roof. The serial trace as a part of the run (--trace=FILE).
#include <string>

#include "app/run_part.h"
#include "link/serial_line.h"
#include "link/trace.h"
#include "shell/program.h"

namespace qm::app {

namespace {

class TracePart final : public RunPart {
 public:
  // Opened first, so a refusal leaves everything as it was; let go last, after every part that
  // writes into it.
  bool open(Run& run, std::string& refusal) override {
    path_ = run.options.trace;
    std::string why;
    trace_ = link::Trace::open(path_, run.clock, "qm4620 " + std::string(run.program_version), why);
    if (!trace_) {
      refusal = "--trace=" + path_ + ": " + why;
      return false;
    }
    run.trace = trace_.get();
    return true;
  }

  void attach(Run&, Program& p) override { p.line.set_trace(trace_.get()); }

  // A write that failed stopped the trace; the run went on without it.
  std::string close() override {
    std::string notice;
    if (trace_ && !trace_->failure().empty()) {
      notice = "qm4620: --trace=" + path_ + ": " + trace_->failure() + "\n";
    }
    trace_.reset();
    return notice;
  }

 private:
  std::string path_;
  std::unique_ptr<link::Trace> trace_;
};

}  // namespace

std::unique_ptr<RunPart> trace_part() {
  return std::make_unique<TracePart>();
}

}  // namespace qm::app
