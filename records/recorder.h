// Records room: the results sink that keeps the service record in the records file. A job is
// written when the logon begins it, a procedure's entry in one transaction when it ends.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/database.h"
#include "records/limits.h"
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
  std::optional<std::string> unit;  // the serial number on the receiver's label
  std::string operator_name;
  bool virtual_receiver = false;
  std::array<std::string, 2> devices;  // the devices of port 1 and port 2
  // What each device is: "serial port", "pseudo-terminal", "in-process"; empty where unknown.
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
  // Called with a line for each write that failed (the roof puts it into the trace).
  using Note = std::function<void(std::string_view)>;

  Recorder(Database& db, RunInfo run, Note note = {}, Now now = utc_now);

  void job_begins(const shell::JobStart& job) noexcept override;
  void procedure_begins(std::string_view title) noexcept override;
  void procedure_ends(const shell::ProcedureResults& entry) noexcept override;

  // The bench's instruments and settings for the jobs that begin after this; the roof's parts
  // call these once they stand, before the first logon.
  void set_instruments(std::vector<Instrument> instruments) noexcept;
  void set_setting(std::string_view name, double value) noexcept;
  void set_limits(LimitTable limits) noexcept;

  // The job written last, once it is in the file.
  std::optional<long long> job_id() const { return job_id_; }
  // How many writes failed in the run, and the first failure's reason.
  int failed_writes() const { return failed_writes_; }
  const std::string& first_failure() const { return first_failure_; }

 private:
  struct Job {
    std::string started;
    std::string uuid;
    shell::JobStart start;
  };

  bool insert_job(std::string& error);
  bool insert_entry(const shell::ProcedureResults& entry, std::string& error);
  void failed(std::string_view what, const std::string& error) noexcept;

  Database& db_;
  RunInfo run_;
  Note note_;
  Now now_;
  std::optional<Job> job_;           // the job that runs, since its logon
  std::optional<long long> job_id_;  // its row, once written
  std::string procedure_started_;
  int failed_writes_ = 0;
  std::string first_failure_;
};

}  // namespace qm::records
