// Records room. qm4620-records: lists, shows, exports and reports the service record that
// qm4620 keeps.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/database.h"
#include "records/export.h"
#include "records/pg_commands.h"
#include "records/query.h"
#include "records/reading.h"
#include "records/report.h"
#include "shell/long_options.h"

namespace {

using namespace qm::records;

constexpr int kExitOk = 0;
constexpr int kExitNoJob = 1;
// Also returned when the records file cannot be read or the output cannot be written.
constexpr int kExitUsage = 2;

const char* usage() {
  return "usage: qm4620-records [--records=FILE] COMMAND\n"
         "\n"
         "The service record that qm4620 keeps of every job and procedure.\n"
         "\n"
         "  list [FILTER]         one line per job, with its verdict\n"
         "  show JOB              the job with every figure and result, as text\n"
         "  export --format=json|csv [FILTER]\n"
         "                        the jobs on standard output\n"
         "  report JOB [-o FILE]  the service report as one HTML file (standard output\n"
         "                        without -o)\n"
         "\n"
         "  --records=FILE  the records file (default $XDG_DATA_HOME/qm4620/records.sqlite,\n"
         "                  or ~/.local/share/qm4620/records.sqlite)\n"
         "  --unit=X        jobs of the unit with serial number X\n"
         "  --identity=X    jobs of receivers whose identity holds X\n"
         "  --since=DATE    jobs from DATE on (YYYY-MM-DD or YYYY-MM-DDThh:mm, UTC)\n"
         "  --verdict=V     jobs whose verdict is V: pass, fail or not-judged\n"
         "  (FILTER is any of --unit, --identity, --since and --verdict)\n"
         "  --help          show this text\n"
         "  --version       show the program's version\n"
         "\n"
         "Exit status: 0 on success, 1 for an unknown job, 2 for a usage error or a\n"
         "records file that cannot be used.\n";
}

// What parse makes of the arguments. When error is set the other fields may be half filled, so
// main looks at error before anything else.
struct Command {
  std::string records;
  std::string name;  // list, show, export, report
  JobFilter filter;
  std::optional<std::string> format;
  std::optional<long long> job;
  std::optional<std::string> output;
  bool help = false, version = false;
  std::string error;
};

class Output;

// A command's run: its output goes to out (standard output, or the -o file); the exit status.
using Run = int (*)(const Command& c, const Database& db, const std::string& path, Output& out);

enum class Takes { kFilter, kJob, kNothing };

struct CommandEntry {
  const char* name;
  Takes takes;
  Run run;
};

const CommandEntry* command_named(const std::string& name);

bool any_filter_or_format(const Command& c) {
  const JobFilter& f = c.filter;
  return f.unit || f.identity || f.since || f.verdict || c.format;
}

// At most 18 digits, as any such number fits a long long and stoll cannot throw. Signs and blanks
// are refused; leading zeros are fine, so "007" is job 7.
std::optional<long long> job_number(const std::string& text) {
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(text);
}

enum Option {
  kRecords,
  kUnit,
  kIdentity,
  kSince,
  kVerdict,
  kFormat,
  kOutput,
  kHelp,
  kVersion,
  kOptionCount
};

// In the order of the enumeration.
constexpr qm::shell::LongOption kOptions[] = {
    {"records", qm::shell::Takes::kValue},
    {"unit", qm::shell::Takes::kValue},
    {"identity", qm::shell::Takes::kValue},
    {"since", qm::shell::Takes::kValue},
    {"verdict", qm::shell::Takes::kValue},
    {"format", qm::shell::Takes::kValue},
    {"output", qm::shell::Takes::kValue, 'o'},
    {"help"},
    {"version"},
};
static_assert(std::size(kOptions) == kOptionCount);

Command parse(const std::vector<std::string>& args) {
  using qm::shell::CommandItem;
  Command c;
  std::vector<std::string> words;
  for (const CommandItem& item : qm::shell::read_command_line(args, kOptions)) {
    if (item.kind == CommandItem::Kind::kWord) {
      words.push_back(item.text);
      continue;
    }
    if (item.kind == CommandItem::Kind::kProblem) {
      c.error = item.value_missing && item.text == "-o" ? "-o needs a file"
                                                        : "unknown option " + item.text;
      break;
    }
    const std::string v = item.value.value_or("");
    switch (static_cast<Option>(item.option)) {
      case kRecords:
        c.records = v;
        if (c.records.empty()) c.error = "missing file in " + item.text;
        break;
      case kUnit:
        c.filter.unit = v;
        break;
      case kIdentity:
        c.filter.identity = v;
        break;
      case kSince:
        c.filter.since = since_bound(v);
        if (!c.filter.since)
          c.error = "--since takes a date that exists, YYYY-MM-DD or YYYY-MM-DDThh:mm, not " + v;
        break;
      case kVerdict:
        // On the command line the words go without a blank: not-judged.
        c.filter.verdict = verdict_from_word(v == "not-judged" ? "not judged" : v);
        if (!c.filter.verdict || v == "not judged")
          c.error = "--verdict is pass, fail or not-judged, not " + v;
        break;
      case kFormat:
        if (v != "json" && v != "csv") c.error = "--format is json or csv, not " + v;
        c.format = v;
        break;
      case kOutput:
        if (v.empty()) c.error = "missing file for -o";
        c.output = v;
        break;
      case kHelp:
        c.help = true;
        break;
      case kVersion:
        c.version = true;
        break;
      case kOptionCount:
        break;
    }
    if (!c.error.empty()) break;
  }
  if (!c.error.empty() || c.help || c.version) return c;
  if (words.empty()) {
    c.error = "no command";
    return c;
  }
  c.name = words[0];
  const CommandEntry* entry = command_named(c.name);
  if (!entry) {
    c.error = "unknown command " + c.name;
  } else if (entry->takes == Takes::kJob) {
    if (words.size() != 2) {
      c.error = c.name + " takes one job number";
    } else if (!(c.job = job_number(words[1]))) {
      c.error = "not a job number: " + words[1];
    } else if (any_filter_or_format(c)) {
      c.error = c.name + " takes no filter or format";
    }
  } else if (words.size() != 1) {
    c.error = c.name + " takes no other words";
  } else if (entry->takes == Takes::kNothing && any_filter_or_format(c)) {
    c.error = c.name + " takes no filter or format";
  }
  if (c.error.empty() && c.name == "export" && !c.format)
    c.error = "export needs --format=json or --format=csv";
  if (c.error.empty() && c.name != "export" && c.format) c.error = "--format is for export";
  if (c.error.empty() && c.name != "report" && c.output) c.error = "-o is for report";
  return c;
}

int usage_error(const std::string& why) {
  // The words of the command line may hold anything: as text only.
  std::fprintf(stderr, "qm4620-records: %s\n\n%s", terminal_safe(why).c_str(), usage());
  return kExitUsage;
}

int file_error(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "qm4620-records: records file %s: %s\n", terminal_safe(path).c_str(),
               terminal_safe(why).c_str());
  return kExitUsage;
}

// Where a command's text goes, a piece at a time: everything goes out or the command fails (a
// full disk or a closed pipe is not success).
class Output {
 public:
  explicit Output(const std::optional<std::string>& path) : path_(path) {}
  ~Output() {
    if (file_ && file_ != stdout) std::fclose(file_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool write(const std::string& text) {
    if (!file_ && !open()) return false;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) return failed();
    return true;
  }
  // After the last piece: whether all of it went out, with the reason in why when not.
  bool close(std::string& why) {
    if (!file_ && !open()) {
      why = why_;
      return false;
    }
    const bool ok =
        why_.empty() && std::fflush(file_) == 0 && (file_ == stdout || std::fclose(file_) == 0);
    if (file_ != stdout) file_ = nullptr;
    if (!ok && why_.empty()) failed();
    why = why_;
    return ok;
  }

 private:
  bool open() {
    file_ = path_ ? std::fopen(path_->c_str(), "wb") : stdout;
    return file_ || failed();
  }
  bool failed() {
    if (why_.empty())
      why_ = (path_ ? *path_ : std::string("standard output")) + ": " + std::strerror(errno);
    return false;
  }
  std::optional<std::string> path_;
  std::FILE* file_ = nullptr;
  std::string why_;
};

int list(const Command& c, const Database& db, const std::string& path, Output& out) {
  std::string why;
  bool written = out.write(list_heading());
  const bool read = for_each_job(
      db, c.filter, false, [&](JobRow& j) { return written = out.write(list_line(j)); }, why);
  if (!read) return file_error(path, why);
  return kExitOk;
}

int export_jobs(const Command& c, const Database& db, const std::string& path, Output& out) {
  std::string why;
  const bool json = *c.format == "json";
  bool any = false;
  bool written = out.write(json ? export_json_begin() : export_csv_heading());
  const bool read = for_each_job(
      db, c.filter, true,
      [&](JobRow& j) {
        written = out.write(json ? export_json_job(j, !any) : export_csv_rows(j));
        any = true;
        return written;
      },
      why);
  if (!read) return file_error(path, why);
  if (json && written) out.write(export_json_end(any));
  return kExitOk;
}

// The job the command names; nullopt, with the exit status, when it cannot be had.
std::optional<JobRow> named_job(const Command& c, const Database& db, const std::string& path,
                                int& status) {
  std::string why;
  std::optional<JobRow> job = load_job(db, *c.job, why);
  if (!why.empty()) {
    status = file_error(path, why);
  } else if (!job) {
    std::fprintf(stderr, "qm4620-records: no job %lld in %s\n", *c.job,
                 terminal_safe(path).c_str());
    status = kExitNoJob;
  }
  return job;
}

int show(const Command& c, const Database& db, const std::string& path, Output& out) {
  int status = kExitOk;
  const std::optional<JobRow> job = named_job(c, db, path, status);
  if (job) out.write(show_text(*job));
  return status;
}

int report(const Command& c, const Database& db, const std::string& path, Output& out) {
  int status = kExitOk;
  const std::optional<JobRow> job = named_job(c, db, path, status);
  if (!job) return status;
  std::string why;
  const std::optional<JobRow> earlier = earlier_job_of_unit(db, *job, why);
  if (!why.empty()) return file_error(path, why);
  out.write(service_report(*job, earlier ? &*earlier : nullptr));
  return kExitOk;
}

// The commands; a new one is a row here and a function beside the others.
constexpr CommandEntry kCommands[] = {
    {"list", Takes::kFilter, list},
    {"show", Takes::kJob, show},
    {"export", Takes::kFilter, export_jobs},
    {"report", Takes::kJob, report},
};

const CommandEntry* command_named(const std::string& name) {
  for (const CommandEntry& e : kCommands) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The workshop's server: init and push, and the server's jobs copied to be read as a file is.
  WorkshopCommand workshop;
  if (const std::optional<int> status = workshop.take(args)) return *status;
  const Command c = parse(args);
  if (!c.error.empty()) return usage_error(c.error);
  if (c.help) {
    std::printf("%s\n%s", usage(), WorkshopCommand::usage());
    return kExitOk;
  }
  if (c.version) {
    std::printf("qm4620-records %s\n", QM_VERSION);
    return kExitOk;
  }

  const std::string path = c.records.empty() ? default_records_path() : c.records;
  if (path.empty())
    return file_error("", "neither XDG_DATA_HOME nor HOME is set; name one with --records=FILE");
  std::string why;
  const ReadingFile file = open_for_reading(path, why);
  if (!file.db) return file_error(path, why);

  Output out(c.output);
  const int status = command_named(c.name)->run(c, *file.db, path, out);
  if (status == kExitOk && !out.close(why)) {
    std::fprintf(stderr, "qm4620-records: %s\n", terminal_safe(why).c_str());
    return kExitUsage;
  }
  return status;
}
