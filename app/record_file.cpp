// The roof. The records file of a run and what the run tells it.
#include "app/record_file.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/run_part.h"
#include "link/trace.h"
#include "shell/label_text.h"

namespace qm::app {

// Opens the records file the options ask for and gathers what the record says about the run;
// main() passes both to the recorder, and login_name() supplies the operator when the options name
// none.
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

namespace {

// Why a file or folder cannot be written, or empty when it can. The write bits count, not only
// access(): root may write anything, and the record's writes during the run are refused without
// them all the same.
std::string cannot_write(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (::access(path.c_str(), W_OK) != 0) {
    return errno == EROFS ? "on a read-only file system" : "no write permission";
  }
  if ((st.st_mode & 0222) == 0) return "no write permission";
  return {};
}

// The file, where it is there as a file of its own (a symbolic link is refused when it is opened),
// and its folder, where SQLite makes its -wal, -shm and -journal and takes them away again: why
// one of them cannot be written, or empty.
std::string unwritable_place(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (const std::string why = cannot_write(path); !why.empty()) {
      return "cannot be written (" + why + ")";
    }
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  struct stat folder_st {};
  if (::stat(folder.c_str(), &folder_st) != 0) return {};  // the opening says why
  if (const std::string why = cannot_write(folder); !why.empty()) {
    return "its folder " + folder + " cannot be written (" + why +
           "), and SQLite keeps its journal there";
  }
  return {};
}

}  // namespace

bool prove_writable(records::Database& db, const std::string& path, std::string& error) {
  error = unwritable_place(path);
  if (!error.empty()) return false;
  // The proof: a write transaction that changes the file, rolled back. It takes the write lock
  // and opens the journal, as every write of the run will.
  std::string why;
  if (!db.exec("BEGIN IMMEDIATE", why)) {
    error = "cannot be written (" + why + ")";
    return false;
  }
  const bool wrote = db.exec("CREATE TABLE qm4620_write_check (x)", why);
  std::string ignored;
  db.exec("ROLLBACK", ignored);
  if (!wrote) {
    error = "cannot be written (" + why + ")";
    return false;
  }
  return true;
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
  // Said in the words of what stands in the way, before SQLite would say it in its own (or take
  // the file and lose every write).
  error = unwritable_place(out.path);
  if (!error.empty()) return false;
  out.db = records::Database::open(out.path, records::Database::Mode::kReadWrite, error);
  if (!out.db) return false;
  if (!prove_writable(*out.db, out.path, error)) {
    out.db.reset();
    return false;
  }
  return true;
}

records::RunInfo run_info(const Options& options, std::string_view program_version) {
  records::RunInfo run;
  run.program_version = std::string(program_version);
  run.unit = options.unit;
  run.operator_name =
      options.operator_name.empty() ? shell::record_text(login_name()) : options.operator_name;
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

// How long the end of the run waits for entries still on their way to the file.
constexpr double kRecordWait_s = 3.0;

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
    records::RunInfo info = run_info(run.options, run.program_version);
    // The limits part, opened before, hands over the workshop's limits.
    info.limits = run.limits;
    recorder_ = std::make_unique<records::Recorder>(*file_.db, std::move(info),
                                                    [note_to](std::string_view line) {
                                                      if (note_to) note_to->event(line);
                                                    });
    run.results = recorder_.get();
    run.recorder = recorder_.get();
    return true;
  }

  void attach(Run& run, Program&) override {
    // The instruments' answers are their own bytes: cleaned before the record takes them.
    std::vector<records::Instrument> instruments = run.instruments;
    for (records::Instrument& i : instruments) i.identity = shell::record_text(i.identity);
    recorder_->set_instruments(std::move(instruments));
    for (const auto& [name, value] : run.settings) recorder_->set_setting(name, value);
  }

  // What could not be written during the run, after a bounded wait for the recorder's thread.
  std::string close() override {
    std::string notice;
    if (recorder_) {
      const records::Recorder::Finish end = recorder_->finish(kRecordWait_s);
      const auto entries = [](int n) {
        return std::to_string(n) + (n == 1 ? " entry waits" : " entries wait");
      };
      if (end.waiting > 0) {
        notice += "qm4620: records file " + file_.path + ": " + entries(end.waiting) + " in " +
                  end.journal + " (" + end.why + "); written at the next start\n";
      }
      if (end.lost > 0) {
        notice += "qm4620: records file " + file_.path + ": " + std::to_string(end.lost) +
                  (end.lost == 1 ? " entry" : " entries") + " not written: " + end.why +
                  "; nor kept: " + end.journal_error + "\n";
      }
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
