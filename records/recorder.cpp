// Records room: writing jobs and procedure entries from the recorder's thread, and the journal of
// those that wait for the file.
#include "records/recorder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>

#include "records/uuid.h"

namespace qm::records {

namespace {

using Json = nlohmann::ordered_json;

// Invalid UTF-8 from outside is written as U+FFFD rather than refused: the entry is kept.
std::string dump(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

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

template <typename T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

template <typename T>
std::optional<T> optional_from(const Json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->template get<T>();
}

Json job_json(const JobWrite& r) {
  return {{"uuid", r.uuid},
          {"started", r.started},
          {"identity", r.identity},
          {"identity_bytes", r.identity_bytes},
          {"extended_memory", r.extended_memory},
          {"unit", optional_json(r.unit)},
          {"operator", r.operator_name},
          {"device", r.device},
          {"device_kind", optional_json(r.device_kind)},
          {"virtual", r.is_virtual},
          {"program_version", r.program_version},
          {"instrument", optional_json(r.instrument)},
          {"bench", optional_json(r.bench)},
          {"instruments", r.instruments},
          {"settings", r.settings},
          {"limits", r.limits}};
}

JobWrite job_from(const Json& j) {
  JobWrite r;
  r.uuid = j.at("uuid").get<std::string>();
  r.started = j.at("started").get<std::string>();
  r.identity = j.at("identity").get<std::string>();
  r.identity_bytes = j.at("identity_bytes").get<std::string>();
  r.extended_memory = j.at("extended_memory").get<bool>();
  r.unit = optional_from<std::string>(j, "unit");
  r.operator_name = j.at("operator").get<std::string>();
  r.device = j.at("device").get<std::string>();
  r.device_kind = optional_from<std::string>(j, "device_kind");
  r.is_virtual = j.at("virtual").get<bool>();
  r.program_version = j.at("program_version").get<std::string>();
  r.instrument = optional_from<std::string>(j, "instrument");
  r.bench = optional_from<std::string>(j, "bench");
  r.instruments = j.at("instruments").get<std::string>();
  r.settings = j.at("settings").get<std::string>();
  r.limits = j.at("limits").get<std::string>();
  return r;
}

Json entry_json(const EntryWrite& e) {
  Json values = Json::array();
  for (const auto& [name, value] : e.values) values.push_back({name, value});
  Json figures = Json::array();
  for (const FigureWrite& f : e.figures) {
    figures.push_back({{"name", f.name},
                       {"unit", f.unit},
                       {"found_value", optional_json(f.found_value)},
                       {"found_by", optional_json(f.found_by)},
                       {"left_value", optional_json(f.left_value)},
                       {"left_by", optional_json(f.left_by)},
                       {"low", optional_json(f.low)},
                       {"high", optional_json(f.high)},
                       {"limit_origin", optional_json(f.limit_origin)},
                       {"verdict", f.verdict}});
  }
  return {{"uuid", e.uuid},    {"title", e.title},     {"started", e.started},
          {"ended", e.ended},  {"outcome", e.outcome}, {"reason", optional_json(e.reason)},
          {"notes", e.notes},  {"verdict", e.verdict}, {"values", values},
          {"figures", figures}};
}

EntryWrite entry_from(const Json& j) {
  EntryWrite e;
  e.uuid = j.at("uuid").get<std::string>();
  e.title = j.at("title").get<std::string>();
  e.started = j.at("started").get<std::string>();
  e.ended = j.at("ended").get<std::string>();
  e.outcome = j.at("outcome").get<std::string>();
  e.reason = optional_from<std::string>(j, "reason");
  e.notes = j.at("notes").get<std::string>();
  e.verdict = j.at("verdict").get<std::string>();
  for (const Json& v : j.at("values")) {
    e.values.emplace_back(v.at(0).get<std::string>(), v.at(1).get<std::string>());
  }
  for (const Json& f : j.at("figures")) {
    FigureWrite r;
    r.name = f.at("name").get<std::string>();
    r.unit = f.at("unit").get<std::string>();
    r.found_value = optional_from<double>(f, "found_value");
    r.found_by = optional_from<std::string>(f, "found_by");
    r.left_value = optional_from<double>(f, "left_value");
    r.left_by = optional_from<std::string>(f, "left_by");
    r.low = optional_from<double>(f, "low");
    r.high = optional_from<double>(f, "high");
    r.limit_origin = optional_from<std::string>(f, "limit_origin");
    r.verdict = f.at("verdict").get<std::string>();
    e.figures.push_back(std::move(r));
  }
  return e;
}

std::optional<std::string> unless_empty(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional(s);
}

// The folder of a path, held locked while the journal is read or replaced: two programs sharing
// one records file share its journal too.
class FolderLock {
 public:
  explicit FolderLock(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// The journal's lines; none when there is no journal. False, with the reason, when it cannot be
// read.
bool read_lines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// Replaces the journal whole (a new file renamed over it, so a crash leaves the old one or the
// new one), mode 0600; removes it when there are no lines.
bool write_lines(const std::string& path, const std::vector<std::string>& lines,
                 std::string& error) {
  if (lines.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  const std::string temporary = path + ".new";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0600);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = temporary + ": " + std::strerror(n < 0 ? errno : EIO);
      ::close(fd);
      ::unlink(temporary.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = temporary + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::string entries_word(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " entry" : " entries");
}

}  // namespace

std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string journal_path(const std::string& records_path) {
  return records_path + ".pending";
}

std::string journal_line(const PendingWrite& w) {
  Json j = {{"job", job_json(w.job)}};
  if (w.entry) j["entry"] = entry_json(*w.entry);
  return dump(j);
}

std::optional<PendingWrite> from_journal_line(std::string_view line) {
  try {
    const Json j = Json::parse(line);
    PendingWrite w;
    w.job = job_from(j.at("job"));
    if (const auto it = j.find("entry"); it != j.end() && !it->is_null()) {
      w.entry = entry_from(*it);
    }
    return w;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Recorder::Recorder(Database& db, RunInfo run, Note note, Now now)
    : Recorder(db, std::move(run), std::move(note), std::move(now), Retry{}) {}

Recorder::Recorder(Database& db, RunInfo run, Note note, Now now, Retry retry)
    : db_(db),
      run_(std::move(run)),
      note_(std::move(note)),
      now_(std::move(now)),
      retry_(retry),
      journal_(journal_path(db.path())) {
  take_in_journal();
  writer_ = std::thread([this] { run_writer(); });
}

Recorder::~Recorder() {
  finish(kEndWait_s);
}

void Recorder::take_in_journal() {
  std::vector<std::string> lines;
  std::string error;
  {
    const FolderLock lock(journal_);
    if (!read_lines(journal_, lines, error)) {
      noted("record journal not read: " + error);
      return;
    }
  }
  if (lines.empty()) return;
  for (const std::string& line : lines) {
    if (std::optional<PendingWrite> w = from_journal_line(line)) {
      queue_.push_back(std::move(*w));
    } else {
      unreadable_.push_back(line);
    }
  }
  journal_in_use_ = true;
  noted("record: " + entries_word(queue_.size()) + " taken in from " + journal_ +
        (unreadable_.empty() ? std::string()
                             : "; " + std::to_string(unreadable_.size()) +
                                   " lines there are no entry and stay in it"));
}

void Recorder::noted(std::string_view line) noexcept {
  try {
    if (note_) note_(line);
  } catch (...) {
  }
}

void Recorder::enqueue(PendingWrite w) noexcept {
  try {
    {
      const std::lock_guard lock(mutex_);
      if (finished_) {
        // After the end of the run nothing takes it any more.
        ++finished_->lost;
        return;
      }
      queue_.push_back(std::move(w));
      if (journal_in_use_) journal_stale_ = true;
    }
    wake_.notify_all();
  } catch (...) {
    const std::lock_guard lock(mutex_);
    ++failed_writes_;
    if (first_failure_.empty()) first_failure_ = "out of memory";
  }
}

void Recorder::job_begins(const shell::JobStart& job) noexcept {
  try {
    JobWrite r;
    r.uuid = new_uuid();
    r.started = now_();
    r.identity = shell::glyphs_utf8(job.identity);
    r.identity_bytes = job.identity_bytes;
    r.extended_memory = job.extended_memory;
    // The unit on the label was given for the receiver logged on first: another receiver (other
    // identity bytes) is not that unit. The same identity logged on again is taken for it.
    if (run_.unit) {
      if (!first_identity_bytes_) first_identity_bytes_ = job.identity_bytes;
      if (*first_identity_bytes_ == job.identity_bytes) {
        r.unit = run_.unit;
      } else {
        noted("record: the job of " + r.identity + " (identity bytes " + job.identity_bytes +
              ") has no unit: --unit=" + *run_.unit + " is the receiver's logged on first (" +
              *first_identity_bytes_ + ")");
      }
    }
    r.operator_name = run_.operator_name;
    const int port = job.port_number;
    const bool known_port = port == 1 || port == 2;
    if (known_port) r.device = run_.devices[static_cast<std::size_t>(port - 1)];
    std::string kind = job.device_kind;
    if (kind.empty() && known_port) kind = run_.device_kinds[static_cast<std::size_t>(port - 1)];
    r.device_kind = unless_empty(kind);
    // A receiver on a pseudo-terminal is practice: the virtual one, or a real one behind a bridge
    // that nothing here can vouch for.
    r.is_virtual = run_.virtual_receiver || kind == "pseudo-terminal" || kind == "in-process";
    r.program_version = run_.program_version;
    // The first generator's identity also stands where a reader of the first record's shape looks.
    Json instruments = Json::array();
    for (const Instrument& i : run_.instruments) {
      instruments.push_back({{"role", i.role}, {"identity", i.identity}});
      if (i.role == "generator 1") r.instrument = i.identity;
    }
    Json settings = Json::object();
    for (const auto& [name, value] : run_.settings) settings[name] = value;
    r.bench = unless_empty(run_.bench);
    r.instruments = dump(instruments);
    r.settings = dump(settings);
    r.limits = run_.limits.json();
    job_ = r;
    {
      const std::lock_guard lock(mutex_);
      last_job_uuid_ = r.uuid;
      job_id_.reset();
    }
    enqueue(PendingWrite{std::move(r), std::nullopt});
  } catch (...) {
    const std::lock_guard lock(mutex_);
    ++failed_writes_;
    if (first_failure_.empty()) first_failure_ = "out of memory";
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
    EntryWrite e;
    e.uuid = new_uuid();
    e.title = shell::glyphs_utf8(entry.title);
    e.ended = now_();
    e.started = procedure_started_.empty() ? e.ended : procedure_started_;
    e.outcome = std::string(shell::outcome_word(entry.outcome));
    e.reason = unless_empty(entry.reason);
    Json notes = Json::array();
    for (const std::string& n : entry.notes) notes.push_back(n);
    e.notes = dump(notes);
    // Each figure judged against the limit in force: the program's own, tightened or added to by
    // the workshop's.
    std::vector<Verdict> verdicts;
    for (const shell::Figure& f : entry.figures) {
      const std::optional<shell::Limit> limit = run_.limits.in_force(f.name, f.limit);
      verdicts.push_back(judge(judged_value(f), limit));
      FigureWrite r;
      r.name = f.name;
      r.unit = f.unit;
      if (f.as_found) {
        r.found_value = f.as_found->value;
        r.found_by = f.as_found->by;
      }
      if (f.as_left) {
        r.left_value = f.as_left->value;
        r.left_by = f.as_left->by;
      }
      if (limit) {
        r.low = limit->low;
        r.high = limit->high;
        r.limit_origin = limit->origin;
      }
      r.verdict = std::string(verdict_word(verdicts.back()));
      e.figures.push_back(std::move(r));
    }
    e.verdict = std::string(verdict_word(procedure_verdict(entry.outcome, verdicts)));
    for (const auto& [name, v] : entry.values) e.values.emplace_back(name, v.json());
    enqueue(PendingWrite{*job_, std::move(e)});
  } catch (...) {
    const std::lock_guard lock(mutex_);
    ++failed_writes_;
    if (first_failure_.empty()) first_failure_ = "out of memory";
  }
}

void Recorder::set_instruments(std::vector<Instrument> instruments) noexcept {
  run_.instruments = std::move(instruments);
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
  }
}

void Recorder::set_limits(LimitTable limits) noexcept {
  run_.limits = std::move(limits);
}

std::optional<long long> Recorder::job_id() const {
  const std::lock_guard lock(mutex_);
  return job_id_;
}

int Recorder::failed_writes() const {
  const std::lock_guard lock(mutex_);
  return failed_writes_;
}

std::string Recorder::first_failure() const {
  const std::lock_guard lock(mutex_);
  return first_failure_;
}

int Recorder::waiting() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(queue_.size());
}

bool Recorder::settle(double timeout_s) {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout_s));
  settled_.wait_until(lock, deadline, [&] {
    return finished_ || (!busy_ && !journal_stale_ && (queue_.empty() || front_tried_));
  });
  return queue_.empty();
}

Recorder::Finish Recorder::finish(double timeout_s) {
  {
    std::unique_lock lock(mutex_);
    if (finished_) return *finished_;
    retry_at_once_ = true;
  }
  wake_.notify_all();
  {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeout_s));
    // The one retry at once is taken before the wait may end.
    settled_.wait_until(lock, deadline, [&] {
      return !busy_ && !journal_stale_ && !retry_at_once_ && (queue_.empty() || front_tried_);
    });
    settled_.wait_until(lock, deadline,
                        [&] { return !busy_ && !journal_stale_ && queue_.empty(); });
    stop_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();

  // The thread has ended: what is left is this one's alone.
  Finish f;
  f.why = first_failure_;
  f.waiting = static_cast<int>(queue_.size());
  if (journal_in_use_ || !queue_.empty()) {
    const std::vector<PendingWrite> waiting(queue_.begin(), queue_.end());
    std::string error;
    if (!rewrite_journal(waiting, error)) {
      f.lost = f.waiting;
      f.waiting = 0;
      f.journal_error = error;
    }
  }
  if (f.waiting > 0) f.journal = journal_;
  const std::lock_guard lock(mutex_);
  finished_ = f;
  settled_.notify_all();
  return f;
}

void Recorder::run_writer() {
  std::unique_lock lock(mutex_);
  auto backoff = retry_.first;
  std::chrono::steady_clock::time_point retry_at{};
  for (;;) {
    if (stop_) return;
    if (journal_stale_) {
      // Every write that waits is in the journal before the next wait: a crash keeps it too.
      const std::vector<PendingWrite> waiting(queue_.begin(), queue_.end());
      busy_ = true;
      lock.unlock();
      std::string error;
      const bool ok = rewrite_journal(waiting, error);
      if (!ok) noted("record journal not written: " + error);
      lock.lock();
      busy_ = false;
      journal_stale_ = false;
      if (ok && waiting.empty() && queue_.empty() && unreadable_.empty()) {
        journal_in_use_ = false;
      }
      settled_.notify_all();
      continue;
    }
    if (queue_.empty()) {
      retry_at_once_ = false;
      settled_.notify_all();
      wake_.wait(lock);
      continue;
    }
    if (front_tried_) {
      if (retry_at_once_) {
        retry_at_once_ = false;
        retry_at = std::chrono::steady_clock::now();
      }
      if (std::chrono::steady_clock::now() < retry_at) {
        settled_.notify_all();
        wake_.wait_until(lock, retry_at);
        continue;
      }
    }
    retry_at_once_ = false;
    const PendingWrite w = queue_.front();
    busy_ = true;
    lock.unlock();
    std::string error;
    const bool ok = write(w, error);
    lock.lock();
    busy_ = false;
    if (ok) {
      queue_.pop_front();
      written_.insert(w.uuid());
      front_tried_ = false;
      backoff = retry_.first;
      if (journal_in_use_) journal_stale_ = true;
    } else {
      if (!front_tried_) {
        front_tried_ = true;
        ++failed_writes_;
        if (first_failure_.empty()) first_failure_ = error;
        const std::string what = w.entry ? "\"" + w.entry->title + "\"" : "job";
        lock.unlock();
        noted("record " + what + " not written yet: " + error + "; kept, and tried again");
        lock.lock();
        journal_in_use_ = true;
        journal_stale_ = true;
      }
      retry_at = std::chrono::steady_clock::now() + backoff;
      backoff = std::min(backoff * 2, retry_.longest);
    }
    settled_.notify_all();
  }
}

bool Recorder::rewrite_journal(const std::vector<PendingWrite>& waiting, std::string& error) {
  std::set<std::string> own;
  for (const PendingWrite& w : waiting) own.insert(w.uuid());
  const FolderLock lock(journal_);
  std::vector<std::string> lines;
  if (!read_lines(journal_, lines, error)) return false;
  // Lines of another program sharing the file stay as they are; this one's, as the queue is.
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    const std::optional<PendingWrite> w = from_journal_line(line);
    if (!w) continue;  // the unreadable ones are kept below, once
    if (own.contains(w->uuid()) || written_.contains(w->uuid())) continue;
    kept.push_back(line);
  }
  for (const PendingWrite& w : waiting) kept.push_back(journal_line(w));
  for (const std::string& line : unreadable_) kept.push_back(line);
  return write_lines(journal_, kept, error);
}

std::optional<long long> Recorder::job_row(const JobWrite& j, std::string& error) {
  {
    Statement find(db_, "SELECT id FROM jobs WHERE uuid = ?1");
    find.bind(1, j.uuid);
    if (find.step()) return find.number(0);
    if (!find.done()) {
      error = db_.last_error();
      return std::nullopt;
    }
  }
  Statement s(db_,
              "INSERT INTO jobs (started, identity, identity_bytes, extended_memory, unit, "
              "operator, device, virtual, program_version, instrument, uuid, bench, device_kind, "
              "instruments, settings, limits) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
  s.bind(1, j.started)
      .bind(2, j.identity)
      .bind(3, j.identity_bytes)
      .bind(4, j.extended_memory ? 1LL : 0LL)
      .bind_optional(5, j.unit)
      .bind(6, j.operator_name)
      .bind(7, j.device)
      .bind(8, j.is_virtual ? 1LL : 0LL)
      .bind(9, j.program_version)
      .bind_optional(10, j.instrument)
      .bind(11, j.uuid)
      .bind_optional(12, j.bench)
      .bind_optional(13, j.device_kind)
      .bind(14, j.instruments)
      .bind(15, j.settings)
      .bind(16, j.limits);
  s.step();
  if (!s.done()) {
    error = db_.last_error();
    return std::nullopt;
  }
  return db_.last_insert_id();
}

bool Recorder::write(const PendingWrite& w, std::string& error) {
  Transaction t(db_);
  if (!t.begin(error)) return false;
  const std::optional<long long> job_id = job_row(w.job, error);
  if (!job_id) return false;
  if (w.entry) {
    // A retry after a commit whose answer was lost, or an entry taken in from the journal twice,
    // is in the file already.
    Statement find(db_, "SELECT 1 FROM procedures WHERE uuid = ?1");
    find.bind(1, w.entry->uuid);
    const bool there = find.step();
    if (!there && !find.done()) {
      error = db_.last_error();
      return false;
    }
    if (!there && !insert_entry(*job_id, *w.entry, error)) return false;
  }
  if (!t.commit(error)) return false;
  const std::lock_guard lock(mutex_);
  if (w.job.uuid == last_job_uuid_) job_id_ = job_id;
  return true;
}

bool Recorder::insert_entry(long long job_id, const EntryWrite& e, std::string& error) {
  Statement proc(db_,
                 "INSERT INTO procedures (job_id, title, started, ended, outcome, uuid, reason, "
                 "notes, verdict) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  proc.bind(1, job_id)
      .bind(2, e.title)
      .bind(3, e.started)
      .bind(4, e.ended)
      .bind(5, e.outcome)
      .bind(6, e.uuid)
      .bind_optional(7, e.reason)
      .bind(8, e.notes)
      .bind(9, e.verdict);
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
  for (const auto& [name, v] : e.values) {
    value.reset();
    value.bind(1, id).bind(2, position++).bind(3, name).bind(4, v);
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
  for (std::size_t i = 0; i < e.figures.size(); ++i) {
    const FigureWrite& f = e.figures[i];
    figure.reset();
    figure.bind(1, id)
        .bind(2, static_cast<long long>(i))
        .bind(3, f.name)
        .bind(4, f.unit)
        .bind_optional(5, f.found_value)
        .bind_optional(6, f.found_by)
        .bind_optional(7, f.left_value)
        .bind_optional(8, f.left_by)
        .bind_optional(9, f.low)
        .bind_optional(10, f.high)
        .bind_optional(11, f.limit_origin)
        .bind(12, f.verdict);
    figure.step();
    if (!figure.done()) {
      error = db_.last_error();
      return false;
    }
  }
  return true;
}

}  // namespace qm::records
