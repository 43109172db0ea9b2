// Records room: init, push and the server's jobs for qm4620-records.
#include "records/pg_commands.h"

#include <cstdio>
#include <memory>

#include "records/database.h"
#include "records/export.h"
#include "records/pg_connection.h"
#include "records/pg_schema.h"
#include "records/pg_sender.h"

namespace qm::records {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNoJob = 1;
constexpr int kExitUsage = 2;

int refused(const std::string& why) {
  std::fprintf(stderr, "qm4620-records: %s\n", why.c_str());
  return kExitUsage;
}

// A session with a server whose schema this program knows; nullptr once the reason is written.
std::unique_ptr<PgConnection> open_server(const std::string& conninfo, const char* option,
                                          bool check, std::optional<ServerState>& state,
                                          int& status) {
  status = kExitUsage;
  if (const auto problem = server_text_problem(conninfo)) {
    refused(std::string(option) + ": the server's address " + *problem);
    return nullptr;
  }
  PgConnection::Failure failure;
  std::string why;
  auto server = PgConnection::connect(conninfo, failure, why);
  if (server && check) state = check_server(*server, why);
  if (!server || (check && !state)) {
    refused("workshop server " + server_shown(conninfo) + ": " + why);
    return nullptr;
  }
  return server;
}

std::optional<long long> job_number(const std::string& text) {
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(text);
}

std::string counted(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

const char* WorkshopCommand::usage() {
  return "The workshop's server (PostgreSQL; the password in ~/.pgpass or the service file):\n"
         "  init --records=SERVER  create or update the server's schema (the workshop's\n"
         "                        administrative role)\n"
         "  push [--records=FILE] --to=SERVER\n"
         "                        send what the records file holds that the server lacks\n"
         "  list, show, export, report with --records=SERVER read the server's jobs of every\n"
         "  bench; --bench=NAME keeps those of one bench (list, export). SERVER is a\n"
         "  postgresql://HOST/DATABASE URI or service=NAME.\n";
}

std::optional<int> WorkshopCommand::take(std::vector<std::string>& args) {
  std::optional<std::string> records, to, bench;
  // list's own options, for the list the server counts.
  JobFilter filter;
  std::vector<std::string> others;
  std::optional<std::size_t> records_at;
  std::vector<std::size_t> drop;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      words.insert(words.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (a.starts_with("--records=")) {
      records = a.substr(10);
      records_at = i;
    } else if (a.starts_with("--to=")) {
      to = a.substr(5);
      drop.push_back(i);
    } else if (a.starts_with("--bench=")) {
      bench = a.substr(8);
      drop.push_back(i);
    } else if (a == "-o") {
      ++i;  // its file
      others.push_back(a);
    } else if (a.starts_with("--unit=")) {
      filter.unit = a.substr(7);
    } else if (a.starts_with("--identity=")) {
      filter.identity = a.substr(11);
    } else if (a.starts_with("--since=")) {
      filter.since = since_bound(a.substr(8));
      if (!filter.since) others.push_back(a);
    } else if (a.starts_with("-")) {
      others.push_back(a);
    } else {
      words.push_back(a);
    }
  }
  const bool server = records && names_server(*records);
  const std::string command = words.empty() ? "" : words.front();
  if (!server && !to && !bench && command != "init" && command != "push") return std::nullopt;

  std::optional<ServerState> state;
  int status = kExitUsage;
  if (command == "init") {
    if (!server) return refused("init names the server in --records=SERVER");
    if (words.size() != 1 || to || bench) return refused("init takes only --records=SERVER");
    auto session = open_server(*records, "--records", false, state, status);
    if (!session) return status;
    std::string why;
    int from = 0;
    if (!init_server(*session, why, &from)) {
      return refused("workshop server " + server_shown(*records) + ": " + why);
    }
    const std::string shown = server_shown(*records);
    if (from == kServerSchemaVersion) {
      std::printf("qm4620-records: %s: the schema is up to date (version %d)\n", shown.c_str(),
                  kServerSchemaVersion);
    } else {
      std::printf("qm4620-records: %s: the schema brought from version %d to %d\n", shown.c_str(),
                  from, kServerSchemaVersion);
    }
    return kExitOk;
  }
  if (command == "push") {
    if (!to || !names_server(*to)) return refused("push names the server in --to=SERVER");
    if (server) return refused("push sends a records file: --records=FILE, the server in --to");
    if (words.size() != 1 || bench) return refused("push takes --records=FILE and --to=SERVER");
    const std::string path = records ? *records : default_records_path();
    if (path.empty()) {
      return refused("neither XDG_DATA_HOME nor HOME is set; name the file with --records=FILE");
    }
    auto session = open_server(*to, "--to", true, state, status);
    if (!session) return status;
    std::string why;
    // Written to only in its own table, workshop_sent, the note of what reached the server.
    const auto file = Database::open(path, Database::Mode::kReadWrite, why);
    if (!file) return refused("records file " + path + ": " + why);
    SendTally sent;
    const bool ok = send_pending(*file, *session, state->workshop_id, sent, why);
    std::printf("qm4620-records: %s and %s sent to %s\n", counted(sent.jobs, "job", "jobs").c_str(),
                counted(sent.entries, "entry", "entries").c_str(), server_shown(*to).c_str());
    if (!ok) return refused("workshop server " + server_shown(*to) + ": " + why);
    return kExitOk;
  }
  if (to) return refused("--to is for push");
  if (!server) return refused("--bench is for the workshop's server: --records=SERVER");

  if (command == "list" && words.size() == 1 && others.empty()) {
    auto session = open_server(*records, "--records", true, state, status);
    if (!session) return status;
    std::vector<JobRow> jobs;
    std::string why;
    if (!list_server_jobs(*session, filter, bench, jobs, why)) {
      return refused("workshop server " + server_shown(*records) + ": " + why);
    }
    const std::string text = list_text(jobs);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      return refused("standard output: cannot be written");
    }
    return kExitOk;
  }
  ServerSelection selection;
  selection.bench = bench;
  selection.with_results = command != "list";
  if (command == "show" || command == "report") {
    if (bench) return refused("--bench is for list and export");
    // The reader's own checks say what is wrong with a missing or bad job number.
    if (words.size() == 2) selection.job = job_number(words[1]);
    if (!selection.job) selection.job = -1;
    selection.unit_history = command == "report";
  }
  auto session = open_server(*records, "--records", true, state, status);
  if (!session) return status;
  std::string why;
  if (!copy_.make(*session, selection, why)) {
    return refused("workshop server " + server_shown(*records) + ": " + why);
  }
  if (selection.job && *selection.job >= 0 && copy_.jobs() == 0) {
    std::fprintf(stderr, "qm4620-records: no job %lld on the workshop server %s\n", *selection.job,
                 server_shown(*records).c_str());
    return kExitNoJob;
  }
  args[*records_at] = "--records=" + copy_.path();
  for (auto i = drop.rbegin(); i != drop.rend(); ++i) {
    args.erase(args.begin() + static_cast<long>(*i));
  }
  return std::nullopt;
}

}  // namespace qm::records
