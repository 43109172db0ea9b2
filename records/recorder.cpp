// Records room: writing jobs and procedure entries.
#include "records/recorder.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>

#include "records/uuid.h"

namespace qm::records {

namespace {

// Rolls back whatever the transaction did unless it was committed.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) {}
  ~Transaction() {
    if (open_) {
      std::string ignored;
      db_.exec("ROLLBACK", ignored);
    }
  }
  bool begin(std::string& error) {
    if (!db_.still_writable(error)) return false;
    return open_ = db_.exec("BEGIN IMMEDIATE", error);
  }
  bool commit(std::string& error) {
    if (!db_.exec("COMMIT", error)) return false;
    open_ = false;
    return true;
  }

 private:
  Database& db_;
  bool open_ = false;
};

}  // namespace

std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

Recorder::Recorder(Database& db, RunInfo run, Note note, Now now)
    : db_(db), run_(std::move(run)), note_(std::move(note)), now_(std::move(now)) {}

void Recorder::job_begins(const shell::JobStart& job) noexcept {
  try {
    job_ = Job{now_(), new_uuid(), job};
    job_id_.reset();
    std::string error;
    Transaction t(db_);
    if (!t.begin(error) || !insert_job(error) || !t.commit(error)) {
      // Tried again with the job's first entry.
      job_id_.reset();
      failed("job", error);
    }
  } catch (...) {
    failed("job", "out of memory");
  }
}

void Recorder::procedure_begins(std::string_view /*title*/) noexcept {
  try {
    procedure_started_ = now_();
  } catch (...) {
    procedure_started_.clear();
  }
}

void Recorder::procedure_ends(const shell::ProcedureResults& entry) noexcept {
  try {
    // A procedure runs only while logged on; without a job there is nothing to file it under.
    if (!job_) return;
    std::string error;
    Transaction t(db_);
    const bool job_was_written = job_id_.has_value();
    if (!t.begin(error) || (!job_id_ && !insert_job(error)) || !insert_entry(entry, error) ||
        !t.commit(error)) {
      if (!job_was_written) job_id_.reset();
      failed("\"" + entry.title + "\"", error);
    }
  } catch (...) {
    failed("entry", "out of memory");
  }
}

void Recorder::set_instruments(std::vector<Instrument> instruments) noexcept {
  try {
    run_.instruments = std::move(instruments);
  } catch (...) {
    failed("instruments", "out of memory");
  }
}

void Recorder::set_setting(std::string_view name, double value) noexcept {
  try {
    for (auto& [n, v] : run_.settings) {
      if (n == name) {
        v = value;
        return;
      }
    }
    run_.settings.emplace_back(std::string(name), value);
  } catch (...) {
    failed("setting", "out of memory");
  }
}

void Recorder::set_limits(LimitTable limits) noexcept {
  run_.limits = std::move(limits);
}

bool Recorder::insert_job(std::string& error) {
  Statement s(db_,
              "INSERT INTO jobs (started, identity, identity_bytes, extended_memory, unit, "
              "operator, device, virtual, program_version, instrument, uuid, bench, device_kind, "
              "instruments, settings, limits) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
  const shell::JobStart& j = job_->start;
  const int port = j.port_number;
  const bool known_port = port == 1 || port == 2;
  const std::string device =
      known_port ? run_.devices[static_cast<std::size_t>(port - 1)] : std::string();
  const std::string device_kind =
      known_port ? run_.device_kinds[static_cast<std::size_t>(port - 1)] : std::string();
  // The first generator's identity also stands where a reader of the first record's shape looks.
  std::optional<std::string> first_generator;
  nlohmann::ordered_json instruments = nlohmann::ordered_json::array();
  for (const Instrument& i : run_.instruments) {
    instruments.push_back({{"role", i.role}, {"identity", i.identity}});
    if (i.role == "generator 1") first_generator = i.identity;
  }
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  for (const auto& [name, value] : run_.settings) settings[name] = value;
  // Invalid UTF-8 from outside is written as U+FFFD rather than refused: the job is kept.
  const auto dump = [](const nlohmann::ordered_json& v) {
    return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  s.bind(1, job_->started)
      .bind(2, shell::glyphs_utf8(j.identity))
      .bind(3, j.identity_bytes)
      .bind(4, j.extended_memory ? 1LL : 0LL)
      .bind_optional(5, run_.unit)
      .bind(6, run_.operator_name)
      .bind(7, device)
      .bind(8, run_.virtual_receiver ? 1LL : 0LL)
      .bind(9, run_.program_version)
      .bind_optional(10, first_generator)
      .bind(11, job_->uuid)
      .bind_optional(12, run_.bench.empty() ? std::nullopt : std::optional(run_.bench))
      .bind_optional(13, device_kind.empty() ? std::nullopt : std::optional(device_kind))
      .bind(14, dump(instruments))
      .bind(15, dump(settings))
      .bind(16, run_.limits.json());
  s.step();
  if (!s.done()) {
    error = db_.last_error();
    return false;
  }
  job_id_ = db_.last_insert_id();
  return true;
}

bool Recorder::insert_entry(const shell::ProcedureResults& entry, std::string& error) {
  // Each figure judged against the limit in force: the program's own, tightened or added to by
  // the workshop's.
  std::vector<Verdict> verdicts;
  std::vector<std::optional<shell::Limit>> in_force;
  for (const shell::Figure& f : entry.figures) {
    in_force.push_back(run_.limits.in_force(f.name, f.limit));
    verdicts.push_back(judge(judged_value(f), in_force.back()));
  }
  nlohmann::ordered_json notes = nlohmann::ordered_json::array();
  for (const std::string& n : entry.notes) notes.push_back(n);
  Statement proc(db_,
                 "INSERT INTO procedures (job_id, title, started, ended, outcome, uuid, reason, "
                 "notes, verdict) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  const std::string ended = now_();
  proc.bind(1, *job_id_)
      .bind(2, shell::glyphs_utf8(entry.title))
      .bind(3, procedure_started_.empty() ? ended : procedure_started_)
      .bind(4, ended)
      .bind(5, shell::outcome_word(entry.outcome))
      .bind(6, new_uuid())
      .bind_optional(7, entry.reason.empty() ? std::nullopt : std::optional(entry.reason))
      .bind(8, notes.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
      .bind(9, verdict_word(procedure_verdict(entry.outcome, verdicts)));
  proc.step();
  if (!proc.done()) {
    error = db_.last_error();
    return false;
  }
  const long long id = db_.last_insert_id();
  Statement value(db_,
                  "INSERT INTO results (procedure_id, position, name, value) "
                  "VALUES (?1, ?2, ?3, ?4)");
  long long position = 0;
  for (const auto& [name, v] : entry.values) {
    value.reset();
    value.bind(1, id).bind(2, position++).bind(3, name).bind(4, v.json());
    value.step();
    if (!value.done()) {
      error = db_.last_error();
      return false;
    }
  }
  Statement figure(db_,
                   "INSERT INTO figures (procedure_id, position, name, unit, found_value, "
                   "found_by, left_value, left_by, low, high, limit_origin, verdict) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  for (std::size_t i = 0; i < entry.figures.size(); ++i) {
    const shell::Figure& f = entry.figures[i];
    const std::optional<shell::Limit>& limit = in_force[i];
    figure.reset();
    figure.bind(1, id)
        .bind(2, static_cast<long long>(i))
        .bind(3, f.name)
        .bind(4, f.unit)
        .bind_optional(5, f.as_found ? std::optional(f.as_found->value) : std::nullopt)
        .bind_optional(6, f.as_found ? std::optional(f.as_found->by) : std::nullopt)
        .bind_optional(7, f.as_left ? std::optional(f.as_left->value) : std::nullopt)
        .bind_optional(8, f.as_left ? std::optional(f.as_left->by) : std::nullopt)
        .bind_optional(9, limit ? limit->low : std::nullopt)
        .bind_optional(10, limit ? limit->high : std::nullopt)
        .bind_optional(11, limit ? std::optional(limit->origin) : std::nullopt)
        .bind(12, verdict_word(verdicts[i]));
    figure.step();
    if (!figure.done()) {
      error = db_.last_error();
      return false;
    }
  }
  return true;
}

void Recorder::failed(std::string_view what, const std::string& error) noexcept {
  try {
    ++failed_writes_;
    if (first_failure_.empty()) first_failure_ = error;
    if (note_) note_("record " + std::string(what) + " not written: " + error);
  } catch (...) {
  }
}

}  // namespace qm::records
