// The roof. The records file of a run and what the run tells it.
#include "app/record_file.h"

#include <pwd.h>
#include <unistd.h>

#include "app/run_part.h"
#include "link/trace.h"

namespace qm::app {

std::string login_name() {
  char name[256];
  if (getlogin_r(name, sizeof name) == 0 && name[0] != '\0') return name;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && pw->pw_name[0] != '\0') {
    return pw->pw_name;
  }
  return "unknown";
}

std::string host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

bool open_record_file(const Options& options, RecordFile& out, std::string& error) {
  out = {};
  if (options.no_records) return true;
  out.path = options.records;
  if (out.path.empty()) {
    out.path = records::default_records_path();
    if (out.path.empty()) {
      error =
          "no place for the records file (neither XDG_DATA_HOME nor HOME is set); name one "
          "with --records=FILE or keep none with --no-records";
      return false;
    }
    if (!records::make_private_folders(out.path, error)) return false;
  }
  out.db = records::Database::open(out.path, records::Database::Mode::kReadWrite, error);
  return out.db != nullptr;
}

records::RunInfo run_info(const Options& options, std::string_view program_version) {
  records::RunInfo run;
  run.program_version = std::string(program_version);
  run.unit = options.unit;
  run.operator_name = options.operator_name.empty() ? login_name() : options.operator_name;
  run.virtual_receiver = options.sim;
  run.bench = options.bench.empty() ? host_name() : options.bench;
  if (options.sim) {
    run.devices = {"virtual receiver", "virtual receiver"};
    run.device_kinds = {"in-process", "in-process"};
  } else {
    run.devices = {options.com1, options.com2};
  }
  return run;
}

namespace {

// The records file, opened before the terminal is touched like the trace; the procedures'
// results go into it.
class RecordPart final : public RunPart {
 public:
  bool open(Run& run, std::string& refusal) override {
    std::string why;
    if (!open_record_file(run.options, file_, why)) {
      refusal = "records file " + file_.path + ": " + why;
      return false;
    }
    link::Trace* note_to = run.trace;
    recorder_ = std::make_unique<records::Recorder>(
        *file_.db, run_info(run.options, run.program_version), [note_to](std::string_view line) {
          if (note_to) note_to->event(line);
        });
    run.results = recorder_.get();
    return true;
  }

  void attach(Run& run, Program&) override {
    recorder_->set_instruments(run.instruments);
    for (const auto& [name, value] : run.settings) recorder_->set_setting(name, value);
  }

  // Writes that failed during the run.
  std::string close() override {
    std::string notice;
    if (recorder_ && recorder_->failed_writes() > 0) {
      const int n = recorder_->failed_writes();
      notice = "qm4620: records file " + file_.path + ": " + std::to_string(n) + " entr" +
               (n == 1 ? "y" : "ies") + " not written: " + recorder_->first_failure() + "\n";
    }
    recorder_.reset();
    file_ = {};
    return notice;
  }

 private:
  RecordFile file_;
  std::unique_ptr<records::Recorder> recorder_;
};

}  // namespace

std::unique_ptr<RunPart> record_part() {
  return std::make_unique<RecordPart>();
}

}  // namespace qm::app
