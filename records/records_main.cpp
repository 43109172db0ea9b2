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
#include "records/report.h"
#include "shell/long_options.h"

namespace {

using namespace qm::records;

constexpr int kExitOk = 0;
constexpr int kExitNoJob = 1;
constexpr int kExitUsage = 2;

const char* usage() {
  return "usage: qm4620-records [--records=FILE] COMMAND\n"
         "\n"
         "The service record that qm4620 keeps of every job and procedure.\n"
         "\n"
         "  list [--unit=X] [--identity=X] [--since=DATE]\n"
         "                        one line per job\n"
         "  show JOB              the job with every result, as text\n"
         "  export --format=json|csv [--unit=X] [--identity=X] [--since=DATE]\n"
         "                        the jobs on standard output\n"
         "  report JOB [-o FILE]  the service report as one HTML file (standard output\n"
         "                        without -o)\n"
         "\n"
         "  --records=FILE  the records file (default $XDG_DATA_HOME/qm4620/records.sqlite,\n"
         "                  or ~/.local/share/qm4620/records.sqlite)\n"
         "  --unit=X        jobs of the unit with serial number X\n"
         "  --identity=X    jobs of receivers whose identity holds X\n"
         "  --since=DATE    jobs from DATE on (YYYY-MM-DD or YYYY-MM-DDThh:mm, UTC)\n"
         "  --help          show this text\n"
         "  --version       show the program's version\n"
         "\n"
         "Exit status: 0 on success, 1 for an unknown job, 2 for a usage error or a\n"
         "records file that cannot be used.\n";
}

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

std::optional<long long> job_number(const std::string& text) {
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(text);
}

enum Option { kRecords, kUnit, kIdentity, kSince, kFormat, kOutput, kHelp, kVersion, kOptionCount };

// In the order of the enumeration.
constexpr qm::shell::LongOption kOptions[] = {
    {"records", qm::shell::Takes::kValue},
    {"unit", qm::shell::Takes::kValue},
    {"identity", qm::shell::Takes::kValue},
    {"since", qm::shell::Takes::kValue},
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
        if (!c.filter.since) c.error = "--since takes YYYY-MM-DD or YYYY-MM-DDThh:mm, not " + v;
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
  const bool takes_job = c.name == "show" || c.name == "report";
  const bool takes_filter = c.name == "list" || c.name == "export";
  if (!takes_job && !takes_filter) {
    c.error = "unknown command " + c.name;
  } else if (takes_job) {
    if (words.size() != 2) {
      c.error = c.name + " takes one job number";
    } else if (!(c.job = job_number(words[1]))) {
      c.error = "not a job number: " + words[1];
    } else if (c.filter.unit || c.filter.identity || c.filter.since || c.format) {
      c.error = c.name + " takes no filter or format";
    }
  } else if (words.size() != 1) {
    c.error = c.name + " takes no other words";
  }
  if (c.error.empty() && c.name == "export" && !c.format)
    c.error = "export needs --format=json or --format=csv";
  if (c.error.empty() && c.name != "export" && c.format) c.error = "--format is for export";
  if (c.error.empty() && c.name != "report" && c.output) c.error = "-o is for report";
  return c;
}

int usage_error(const std::string& why) {
  std::fprintf(stderr, "qm4620-records: %s\n\n%s", why.c_str(), usage());
  return kExitUsage;
}

int file_error(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "qm4620-records: records file %s: %s\n", path.c_str(), why.c_str());
  return kExitUsage;
}

// Everything goes out or the command fails: a full disk or a closed pipe is not success.
bool write_out(const std::string& text, const std::optional<std::string>& path, std::string& why) {
  if (!path) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      why = std::string("standard output: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    why = *path + ": " + std::strerror(errno);
    return false;
  }
  return true;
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
  const auto db = Database::open(path, Database::Mode::kReadOnly, why);
  if (!db) return file_error(path, why);

  std::string text;
  if (c.name == "list" || c.name == "export") {
    std::vector<JobRow> jobs;
    if (!find_jobs(*db, c.filter, c.name == "export", jobs, why)) return file_error(path, why);
    if (c.name == "list")
      text = list_text(jobs);
    else
      text = *c.format == "json" ? export_json(jobs) : export_csv(jobs);
  } else {
    const std::optional<JobRow> job = load_job(*db, *c.job, why);
    if (!why.empty()) return file_error(path, why);
    if (!job) {
      std::fprintf(stderr, "qm4620-records: no job %lld in %s\n", *c.job, path.c_str());
      return kExitNoJob;
    }
    if (c.name == "show") {
      text = show_text(*job);
    } else {
      const std::optional<JobRow> earlier = earlier_job_of_unit(*db, *job, why);
      if (!why.empty()) return file_error(path, why);
      text = service_report(*job, earlier ? &*earlier : nullptr);
    }
  }
  if (!write_out(text, c.output, why)) {
    std::fprintf(stderr, "qm4620-records: %s\n", why.c_str());
    return kExitUsage;
  }
  return kExitOk;
}
