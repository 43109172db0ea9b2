// Records room: writing jobs and procedure entries from the recorder's thread.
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

#include "records/pending_journal.h"
#include "records/uuid.h"
#include "shell/threads.h"

namespace qm::records {

namespace {

using Json = nlohmann::ordered_json;

// Invalid UTF-8 from outside is written as U+FFFD rather than refused: the entry is kept.
std::string dump(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> unless_empty(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional(s);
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
  // Fixed width with leading zeros: the report cuts the date and the minutes out of this text by
  // position.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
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
  // Signals are the main thread's: a resize or an end signal taken here would wake nobody.
  writer_ = shell::start_thread([this] { run_writer(); });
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
    // An empty start makes insert_entry use the end time, and not the start of some procedure
    // before.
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

void Recorder::on_written(std::function<void()> written) {
  const std::lock_guard lock(mutex_);
  written_hook_ = std::move(written);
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
      // A write handed over while the journal is replaced marks it stale again: the mark is
      // taken with the copy of the queue, never cleared after it.
      const std::vector<PendingWrite> waiting(queue_.begin(), queue_.end());
      journal_stale_ = false;
      busy_ = true;
      lock.unlock();
      std::string error;
      const bool ok = rewrite_journal(waiting, error);
      if (!ok) noted("record journal not written: " + error);
      lock.lock();
      busy_ = false;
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
    if (ok) {
      busy_ = false;
      queue_.pop_front();
      written_.insert(w.uuid());
      front_tried_ = false;
      backoff = retry_.first;
      if (journal_in_use_) journal_stale_ = true;
      if (const std::function<void()> hook = written_hook_) {
        busy_ = true;
        lock.unlock();
        hook();
        lock.lock();
        busy_ = false;
      }
    } else {
      if (!front_tried_) {
        // The journal is due before anyone waiting for the writer is let go, and the trace's
        // line is out by then too (busy until it is).
        front_tried_ = true;
        ++failed_writes_;
        if (first_failure_.empty()) first_failure_ = error;
        journal_in_use_ = true;
        journal_stale_ = true;
        const std::string what = w.entry ? "\"" + w.entry->title + "\"" : "job";
        lock.unlock();
        noted("record " + what + " not written yet: " + error + "; kept, and tried again");
        lock.lock();
      }
      busy_ = false;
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

}  // namespace qm::records
