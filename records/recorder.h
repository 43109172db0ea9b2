// Records room: the results sink that keeps the service record in the records file. A job is
// taken when the logon begins it, a procedure's entry when it ends; a thread of the recorder's own
// writes each in one transaction, so no screen ever waits for the file.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "records/database.h"
#include "records/limits.h"
#include "records/pending_journal.h"
#include "shell/results.h"

namespace qm::records {

// A measuring or signal instrument of the bench, by its role ("generator 1", "generator 2",
// "counter", "voltmeter") and its identity (its *IDN? answer, cleaned for the record).
struct Instrument {
  std::string role;
  std::string identity;
  bool operator==(const Instrument&) const = default;
};

// What the run knows of every job it begins.
struct RunInfo {
  std::string program_version;
  // The serial number on the label of the receiver logged on first; a later logon whose identity
  // bytes differ is another receiver, whose job has no unit.
  std::optional<std::string> unit;
  std::string operator_name;
  bool virtual_receiver = false;
  std::array<std::string, 2> devices;  // the devices of port 1 and port 2
  // What each device is: "serial port", "pseudo-terminal", "in-process"; empty where unknown. The
  // port opened at the logon says it better (shell::JobStart::device_kind) where it can.
  std::array<std::string, 2> device_kinds;
  // The bench's name (the host name unless the workshop names it); empty where unknown.
  std::string bench;
  std::vector<Instrument> instruments;
  // Settings in force that bear on the figures: "cable_offset_db", "level_limit_dbm".
  std::vector<std::pair<std::string, double>> settings;
  // The workshop's limits (the limits file's), kept with every job.
  LimitTable limits;
};

// The time now as the record keeps it: ISO 8601 in UTC, to the second ("2026-12-25T09:14:02Z").
std::string utc_now();

class Recorder final : public shell::ResultsSink {
 public:
  using Now = std::function<std::string()>;
  // Called with a line for the trace: a write that failed, a job without the unit. From the
  // recorder's thread as well as the caller's.
  using Note = std::function<void(std::string_view)>;

  // How long the thread waits before it tries a write that failed again: first retry_first, each
  // time twice as long, at most retry_longest.
  struct Retry {
    std::chrono::milliseconds first{250};
    std::chrono::milliseconds longest{4000};
  };

  // Takes in the journal beside the file, when there is one, ahead of this run's entries.
  Recorder(Database& db, RunInfo run, Note note = {}, Now now = utc_now);
  Recorder(Database& db, RunInfo run, Note note, Now now, Retry retry);
  // finish(kEndWait_s) unless finish() was called.
  ~Recorder() override;
  static constexpr double kEndWait_s = 5.0;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // These only hand the rows to the recorder's thread.
  void job_begins(const shell::JobStart& job) noexcept override;
  void procedure_begins(std::string_view title) noexcept override;
  void procedure_ends(const shell::ProcedureResults& entry) noexcept override;

  // The bench's instruments and settings for the jobs that begin after this; the roof's parts
  // call these once they stand, before the first logon.
  void set_instruments(std::vector<Instrument> instruments) noexcept;
  void set_setting(std::string_view name, double value) noexcept;
  void set_limits(LimitTable limits) noexcept;
  // Called from the recorder's thread after each write the file has committed (the workshop's
  // sender wakes for it); none by default.
  void on_written(std::function<void()> written);

  // Blocks until every write handed over so far was tried at least once (and is written, or
  // waits for its retry), or timeout_s has passed; true when nothing waits to be written.
  bool settle(double timeout_s);

  // What the end of the run found.
  struct Finish {
    int waiting = 0;            // entries (and jobs alone) not in the file, kept in the journal
    std::string journal;        // the journal's path, where they wait
    int lost = 0;               // not in the file and not in the journal either
    std::string why;            // the first failure's reason
    std::string journal_error;  // why the journal could not be written, where it could not
  };
  // Waits up to timeout_s for what waits to be written (a write that failed is tried again at
  // once), then stops the thread and keeps what is left in the journal. Once only; later calls
  // give the same.
  Finish finish(double timeout_s);

  // The job written last, once it is in the file.
  std::optional<long long> job_id() const;
  // How many writes failed at their first try in the run (each is tried again), and the first
  // failure's reason.
  int failed_writes() const;
  std::string first_failure() const;
  // What waits to be written now.
  int waiting() const;

 private:
  bool write(const PendingWrite& w, std::string& error);
  std::optional<long long> job_row(const JobWrite& job, std::string& error);
  bool insert_entry(long long job_id, const EntryWrite& entry, std::string& error);
  void run_writer();
  // The journal as it must stand now: this recorder's waiting writes, beside the lines of other
  // programs sharing the file; removed when nothing is left. Without the lock held.
  bool rewrite_journal(const std::vector<PendingWrite>& waiting, std::string& error);
  void take_in_journal();
  void enqueue(PendingWrite w) noexcept;
  void noted(std::string_view line) noexcept;

  Database& db_;
  RunInfo run_;
  Note note_;
  Now now_;
  Retry retry_;
  std::string journal_;

  // The caller's side.
  std::optional<JobWrite> job_;                      // the job that runs, since its logon
  std::optional<std::string> first_identity_bytes_;  // of the receiver the unit belongs to
  std::string procedure_started_;

  // Shared with the thread, under mutex_.
  mutable std::mutex mutex_;
  std::function<void()> written_hook_;  // under mutex_
  std::condition_variable wake_;        // work, a retry due, or the end
  std::condition_variable settled_;     // a write tried
  std::deque<PendingWrite> queue_;
  bool front_tried_ = false;  // the front failed and waits for its retry
  bool stop_ = false;
  bool journal_stale_ = false;  // the journal does not stand as the queue does
  bool journal_in_use_ = false;
  std::optional<long long> job_id_;
  std::string last_job_uuid_;
  int failed_writes_ = 0;
  std::string first_failure_;
  std::vector<std::string> unreadable_;  // journal lines that are no write, kept as they were
  std::set<std::string> written_;        // the writes of this run now in the file, by identity
  bool busy_ = false;                    // a write is being tried
  bool retry_at_once_ = false;           // the end of the run: the retry that waits, tried now
  std::optional<Finish> finished_;

  std::thread writer_;
};

}  // namespace qm::records
