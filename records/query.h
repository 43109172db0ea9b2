// Records room: reading jobs back out of the records file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/database.h"
#include "records/limits.h"
#include "records/recorder.h"
#include "shell/results.h"

namespace qm::records {

struct ResultRow {
  std::string name;
  std::string json;   // the value as JSON text
  std::string plain;  // a text or number as itself, a list as its JSON text, null as nothing
};

// A figure as the record keeps it: its readings, the limit in force and the verdict on it.
struct FigureRow {
  std::string name, unit;
  std::optional<shell::Reading> as_found, as_left;
  std::optional<shell::Limit> limit;  // the limit in force, with where it came from
  Verdict verdict = Verdict::kNotJudged;
};

struct ProcedureRow {
  long long id = 0;
  std::string uuid, title, started, ended, outcome;
  std::optional<std::string> reason;  // a failure's reason as its screen said it
  std::vector<std::string> notes;
  Verdict verdict = Verdict::kNotJudged;
  std::vector<ResultRow> results;
  std::vector<FigureRow> figures;

  const ResultRow* find(std::string_view name) const;
};

struct JobRow {
  long long id = 0;
  std::string uuid, started, identity, identity_bytes;
  bool extended_memory = false;
  std::optional<std::string> unit;
  std::string operator_name, device;
  std::optional<std::string> device_kind, bench;
  bool virtual_receiver = false;
  std::string program_version;
  std::optional<std::string> instrument;  // the first generator's identity, as version 2 kept it
  std::vector<Instrument> instruments;
  std::vector<std::pair<std::string, double>> settings;
  std::vector<std::pair<std::string, shell::Limit>> limits;  // the limits file's, in force
  int completed = 0, failed = 0, interrupted = 0, nothing_saved = 0;
  // Derived from its entries' verdicts: fail when one fails, pass when one passes and none fails.
  Verdict verdict = Verdict::kNotJudged;
  std::vector<ProcedureRow> procedures;  // filled by load_job and with_procedures only
};

struct JobFilter {
  std::optional<std::string> unit;      // the unit exactly
  std::optional<std::string> identity;  // text the identity holds
  std::optional<std::string> since;     // an ISO 8601 date or time (UTC); jobs from then on
  std::optional<Verdict> verdict;       // the job's verdict
};

// "2026-12-25" or "2026-12-25T09:14" (seconds and a trailing Z optional) as the record's form;
// nullopt for anything else.
std::optional<std::string> since_bound(std::string_view text);

// Hands each job that passes the filter to each, oldest first, one at a time (with its
// procedures and results when asked), until each says false. false with the reason when the file
// cannot be read.
bool for_each_job(const Database& db, const JobFilter& filter, bool with_procedures,
                  const std::function<bool(JobRow&)>& each, std::string& error);

// The jobs that pass the filter, oldest first, with their procedures counted by outcome; with
// their procedures and results too when asked. false with the reason when the file cannot be
// read.
bool find_jobs(const Database& db, const JobFilter& filter, bool with_procedures,
               std::vector<JobRow>& out, std::string& error);

// One job with its procedures and results; nullopt when there is none of that id (or, with
// error set, when the file cannot be read).
std::optional<JobRow> load_job(const Database& db, long long id, std::string& error);

// The last job of the same unit and the same kind (a service of the real receiver, or practice
// on the virtual one) before this one with at least one completed procedure; nullopt when there
// is none (or the job has no unit).
std::optional<JobRow> earlier_job_of_unit(const Database& db, const JobRow& job,
                                          std::string& error);

}  // namespace qm::records
