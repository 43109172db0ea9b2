// Records room: the queries behind list, show, export and report.
#include "records/query.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include <nlohmann/json.hpp>

namespace qm::records {

namespace {

constexpr const char* kJobColumns =
    "j.id, j.started, j.identity, j.identity_bytes, j.extended_memory, j.unit, j.operator, "
    "j.device, j.virtual, j.program_version, j.instrument, "
    "count(CASE WHEN p.outcome = 'completed' THEN 1 END), "
    "count(CASE WHEN p.outcome = 'failed' THEN 1 END), "
    "count(CASE WHEN p.outcome = 'interrupted' THEN 1 END), "
    "count(CASE WHEN p.outcome = 'nothing saved' THEN 1 END), "
    "count(CASE WHEN p.verdict = 'pass' THEN 1 END), "
    "count(CASE WHEN p.verdict = 'fail' THEN 1 END), "
    "j.uuid, j.bench, j.device_kind, j.instruments, j.settings, j.limits";

// The JSON the record keeps of a job, as a document; a discarded one when it is none.
nlohmann::json parsed(const std::string& text) {
  return nlohmann::json::parse(text, nullptr, false);
}

std::optional<double> number_in(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::string text_in(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

JobRow job_of(const Statement& s) {
  JobRow j;
  j.id = s.number(0);
  j.started = s.text(1);
  j.identity = s.text(2);
  j.identity_bytes = s.text(3);
  j.extended_memory = s.number(4) != 0;
  j.unit = s.optional_text(5);
  j.operator_name = s.text(6);
  j.device = s.text(7);
  j.virtual_receiver = s.number(8) != 0;
  j.program_version = s.text(9);
  j.instrument = s.optional_text(10);
  j.completed = static_cast<int>(s.number(11));
  j.failed = static_cast<int>(s.number(12));
  j.interrupted = static_cast<int>(s.number(13));
  j.nothing_saved = static_cast<int>(s.number(14));
  j.verdict = s.number(16) > 0   ? Verdict::kFail
              : s.number(15) > 0 ? Verdict::kPass
                                 : Verdict::kNotJudged;
  j.uuid = s.text(17);
  j.bench = s.optional_text(18);
  j.device_kind = s.optional_text(19);
  // Anything but the shapes the record writes is passed over rather than taken for something.
  const nlohmann::json instruments = parsed(s.text(20));
  if (instruments.is_array()) {
    for (const nlohmann::json& i : instruments) {
      if (i.is_object()) j.instruments.push_back({text_in(i, "role"), text_in(i, "identity")});
    }
  }
  const nlohmann::json settings = parsed(s.text(21));
  if (settings.is_object()) {
    for (const auto& [name, value] : settings.items()) {
      if (value.is_number()) j.settings.emplace_back(name, value.get<double>());
    }
  }
  const nlohmann::json limits = parsed(s.text(22));
  if (limits.is_object()) {
    for (const auto& [name, bounds] : limits.items()) {
      if (!bounds.is_object()) continue;
      j.limits.emplace_back(
          name, shell::Limit{number_in(bounds, "low"), number_in(bounds, "high"), "limits file"});
    }
  }
  return j;
}

// The procedures of a batch of jobs with their results and figures, by three prepared statements
// of one reader: a batch at a time, so that what is held in memory is one batch whatever the file
// holds, and the statements run once a batch rather than once a job. The jobs are given in the
// order of their ids; each statement gives its rows in the same order.
class ProcedureReader {
 public:
  static constexpr std::size_t kBatch = 256;

  explicit ProcedureReader(const Database& db)
      : db_(db),
        procedures_(db,
                    "SELECT id, job_id, title, started, ended, outcome, uuid, reason, notes, "
                    "verdict FROM procedures WHERE job_id IN (SELECT value FROM json_each(?1)) "
                    "ORDER BY job_id, id"),
        results_(db,
                 "SELECT r.procedure_id, r.name, r.value, CASE json_type(r.value) WHEN 'true' "
                 "THEN 'true' WHEN 'false' THEN 'false' ELSE json_extract(r.value, '$') END "
                 "FROM procedures p JOIN results r ON r.procedure_id = p.id WHERE p.job_id IN "
                 "(SELECT value FROM json_each(?1)) ORDER BY p.job_id, r.procedure_id, "
                 "r.position"),
        figures_(db,
                 "SELECT f.procedure_id, f.name, f.unit, f.found_value, f.found_by, f.left_value, "
                 "f.left_by, f.low, f.high, f.limit_origin, f.verdict FROM procedures p JOIN "
                 "figures f ON f.procedure_id = p.id WHERE p.job_id IN (SELECT value FROM "
                 "json_each(?1)) ORDER BY p.job_id, f.procedure_id, f.position") {}

  bool fill(std::vector<JobRow>& jobs, std::string& error) {
    if (jobs.empty()) return true;
    if (!procedures_.ok() || !results_.ok() || !figures_.ok()) {
      error = db_.last_error();
      return false;
    }
    std::string ids = "[";
    for (const JobRow& j : jobs) {
      if (ids.size() > 1) ids += ',';
      ids += std::to_string(j.id);
    }
    ids += "]";
    // Where each procedure went, in the order the statements give them.
    std::vector<ProcedureRow*> order;
    procedures_.reset();
    procedures_.bind(1, std::string_view(ids));
    auto job = jobs.begin();
    while (procedures_.step()) {
      const long long job_id = procedures_.number(1);
      while (job != jobs.end() && job->id != job_id) ++job;
      if (job == jobs.end()) continue;
      ProcedureRow& p = job->procedures.emplace_back();
      p.id = procedures_.number(0);
      p.title = procedures_.text(2);
      p.started = procedures_.text(3);
      p.ended = procedures_.text(4);
      p.outcome = procedures_.text(5);
      p.uuid = procedures_.text(6);
      p.reason = procedures_.optional_text(7);
      const std::string notes = procedures_.text(8);
      if (notes != "[]") {
        const nlohmann::json list = parsed(notes);
        if (list.is_array()) {
          for (const nlohmann::json& n : list) {
            if (n.is_string()) p.notes.push_back(n.get<std::string>());
          }
        }
      }
      p.verdict = verdict_from_word(procedures_.text(9)).value_or(Verdict::kNotJudged);
    }
    if (!procedures_.done()) {
      error = db_.last_error();
      return false;
    }
    for (JobRow& j : jobs) {
      for (ProcedureRow& p : j.procedures) order.push_back(&p);
    }
    auto at = order.begin();
    const auto next = [&](long long procedure_id) -> ProcedureRow* {
      while (at != order.end() && (*at)->id != procedure_id) ++at;
      return at == order.end() ? nullptr : *at;
    };
    results_.reset();
    results_.bind(1, std::string_view(ids));
    while (results_.step()) {
      if (ProcedureRow* p = next(results_.number(0)))
        p->results.push_back({results_.text(1), results_.text(2), results_.text(3)});
    }
    if (!results_.done()) {
      error = db_.last_error();
      return false;
    }
    at = order.begin();
    figures_.reset();
    figures_.bind(1, std::string_view(ids));
    while (figures_.step()) {
      ProcedureRow* p = next(figures_.number(0));
      if (!p) continue;
      FigureRow f;
      f.name = figures_.text(1);
      f.unit = figures_.text(2);
      if (!figures_.is_null(3)) f.as_found = shell::Reading{figures_.real(3), figures_.text(4)};
      if (!figures_.is_null(5)) f.as_left = shell::Reading{figures_.real(5), figures_.text(6)};
      if (!figures_.is_null(7) || !figures_.is_null(8)) {
        f.limit =
            shell::Limit{figures_.optional_real(7), figures_.optional_real(8), figures_.text(9)};
      }
      f.verdict = verdict_from_word(figures_.text(10)).value_or(Verdict::kNotJudged);
      p->figures.push_back(std::move(f));
    }
    if (!figures_.done()) {
      error = db_.last_error();
      return false;
    }
    return true;
  }

 private:
  const Database& db_;
  Statement procedures_, results_, figures_;
};

bool digits(std::string_view t, std::size_t at, std::size_t n) {
  if (t.size() < at + n) return false;
  return std::all_of(t.begin() + at, t.begin() + at + n,
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The number the n digits at `at` spell (checked by digits() first).
int number_at(std::string_view t, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
  return v;
}

// The Gregorian calendar's: February has 29 days in a year divisible by 4, except in a century
// not divisible by 400.
int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// The pointer leads into results and holds only while that list is unchanged; nullptr when no
// result has exactly this name.
const ResultRow* ProcedureRow::find(std::string_view name) const {
  const auto it = std::find_if(results.begin(), results.end(),
                               [&](const ResultRow& r) { return r.name == name; });
  return it == results.end() ? nullptr : &*it;
}

std::optional<std::string> since_bound(std::string_view t) {
  if (!t.empty() && t.back() == 'Z') t.remove_suffix(1);
  const bool date = t.size() >= 10 && digits(t, 0, 4) && t[4] == '-' && digits(t, 5, 2) &&
                    t[7] == '-' && digits(t, 8, 2);
  if (!date) return std::nullopt;
  const int year = number_at(t, 0, 4), month = number_at(t, 5, 2), day = number_at(t, 8, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
    return std::nullopt;
  if (t.size() == 10) return std::string(t);
  const bool minutes = t.size() >= 16 && (t[10] == 'T' || t[10] == ' ') && digits(t, 11, 2) &&
                       t[13] == ':' && digits(t, 14, 2) && number_at(t, 11, 2) < 24 &&
                       number_at(t, 14, 2) < 60;
  if (!minutes) return std::nullopt;
  std::string out = std::string(t.substr(0, 10)) + "T" + std::string(t.substr(11, 5));
  if (t.size() == 16) return out;
  if (t.size() == 19 && t[16] == ':' && digits(t, 17, 2) && number_at(t, 17, 2) < 60)
    return out + std::string(t.substr(16));
  return std::nullopt;
}

bool for_each_job(const Database& db, const JobFilter& filter, bool with_procedures,
                  const std::function<bool(JobRow&)>& each, std::string& error) {
  // Only the conditions given go into the statement, so that SQLite can take the jobs by an
  // index (of the unit, of the start time) rather than reading every job to test it; the values
  // go in only as bound parameters. The unit and the time are asked of the jobs' indices in a
  // list of ids of their own: left beside the grouping by id, SQLite would rather read every
  // job in the order of its id than take a range of the start times.
  std::vector<std::string> values;
  const auto condition = [&](std::string& to, const char* sql,
                             const std::optional<std::string>& value) {
    if (!value) return;
    values.push_back(*value);
    std::string text = sql;
    text.insert(text.find('?') + 1, std::to_string(values.size()));
    to += (to.empty() ? "" : " AND ") + text;
  };
  std::string narrowed, where;
  condition(narrowed, "unit = ?", filter.unit);
  condition(narrowed, "started >= ?", filter.since);
  if (!narrowed.empty()) where = "j.id IN (SELECT id FROM jobs WHERE " + narrowed + ")";
  condition(where, "instr(j.identity, ?) > 0", filter.identity);
  if (!where.empty()) where = " WHERE " + where;
  // A job's verdict is its entries'. Alone, the entries of a verdict are found by their index;
  // beside a unit or a time, which the jobs' indices narrow first, each job's own entries are
  // looked at by the index of a job's entries.
  if (filter.verdict) {
    const bool narrowed = filter.unit || filter.since;
    const auto some = [narrowed](const char* verdicts) {
      return narrowed ? std::string(
                            "EXISTS (SELECT 1 FROM procedures v WHERE v.job_id = j.id AND "
                            "v.verdict IN (") +
                            verdicts + "))"
                      : std::string("j.id IN (SELECT job_id FROM procedures WHERE verdict IN (") +
                            verdicts + "))";
    };
    where += where.empty() ? " WHERE " : " AND ";
    if (*filter.verdict == Verdict::kFail) {
      where += some("'fail'");
    } else if (*filter.verdict == Verdict::kPass) {
      where += some("'pass'") + " AND NOT " + some("'fail'");
    } else {
      where += "NOT " + some("'pass', 'fail'");
    }
  }
  const std::string sql = std::string("SELECT ") + kJobColumns +
                          " FROM jobs j LEFT JOIN procedures p ON p.job_id = j.id" + where +
                          " GROUP BY j.id ORDER BY j.id";
  Statement s(db, sql);
  if (!s.ok()) {
    error = db.last_error();
    return false;
  }
  for (std::size_t i = 0; i < values.size(); ++i)
    s.bind(static_cast<int>(i + 1), std::string_view(values[i]));
  std::optional<ProcedureReader> procedures;
  if (with_procedures) procedures.emplace(db);
  std::vector<JobRow> batch;
  bool stopped = false;  // each said false
  // The batch with its procedures to each, one job at a time; false when it cannot be read.
  const auto hand_on = [&] {
    if (procedures && !procedures->fill(batch, error)) return false;
    for (JobRow& job : batch) {
      if (!each(job)) {
        stopped = true;
        break;
      }
    }
    batch.clear();
    return true;
  };
  while (!stopped && s.step()) {
    batch.push_back(job_of(s));
    if ((!procedures || batch.size() == ProcedureReader::kBatch) && !hand_on()) return false;
  }
  if (stopped) return true;
  if (!s.done()) {
    error = db.last_error();
    return false;
  }
  return hand_on();
}

bool find_jobs(const Database& db, const JobFilter& filter, bool with_procedures,
               std::vector<JobRow>& out, std::string& error) {
  out.clear();
  return for_each_job(
      db, filter, with_procedures,
      [&out](JobRow& j) {
        out.push_back(std::move(j));
        return true;
      },
      error);
}

std::optional<JobRow> load_job(const Database& db, long long id, std::string& error) {
  Statement s(db, std::string("SELECT ") + kJobColumns +
                      " FROM jobs j LEFT JOIN procedures p ON p.job_id = j.id WHERE j.id = ?1 "
                      "GROUP BY j.id");
  s.bind(1, id);
  if (!s.step()) {
    if (!s.done()) error = db.last_error();
    return std::nullopt;
  }
  std::vector<JobRow> one{job_of(s)};
  ProcedureReader procedures(db);
  if (!procedures.fill(one, error)) return std::nullopt;
  return std::move(one.front());
}

std::optional<JobRow> earlier_job_of_unit(const Database& db, const JobRow& job,
                                          std::string& error) {
  if (!job.unit) return std::nullopt;
  // The last earlier job of the unit with at least one completed procedure: a logon alone has
  // nothing to compare. A service stands beside a service and practice beside practice: a
  // trainee's figures on the virtual receiver say nothing of the unit. Earlier is by the time the
  // job began: a workshop's server numbers jobs as they arrive, and a bench's old file may be
  // pushed long after.
  Statement s(db,
              "SELECT j.id FROM jobs j WHERE j.unit = ?1 AND j.virtual = ?3 AND "
              "(j.started < ?4 OR (j.started = ?4 AND j.id < ?2)) AND "
              "EXISTS (SELECT 1 FROM procedures p WHERE p.job_id = j.id AND p.outcome = "
              "'completed') ORDER BY j.started DESC, j.id DESC LIMIT 1");
  s.bind(1, std::string_view(*job.unit))
      .bind(2, job.id)
      .bind(3, job.virtual_receiver ? 1LL : 0LL)
      .bind(4, std::string_view(job.started));
  if (!s.step()) {
    if (!s.done()) error = db.last_error();
    return std::nullopt;
  }
  return load_job(db, s.number(0), error);
}

}  // namespace qm::records
