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
#include "shell/results.h"

namespace qm::records {

// What the run knows of every job it begins.
struct RunInfo {
  std::string program_version;
  std::optional<std::string> unit;  // the serial number on the receiver's label
  std::string operator_name;
  bool virtual_receiver = false;
  std::array<std::string, 2> devices;  // the devices of port 1 and port 2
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

  // The bench instrument's identity (its *IDN? answer) for the job that runs and the jobs after
  // it; nullopt for none.
  void set_instrument(std::optional<std::string> identity) noexcept;

  // The job written last, once it is in the file.
  std::optional<long long> job_id() const { return job_id_; }
  // How many writes failed in the run, and the first failure's reason.
  int failed_writes() const { return failed_writes_; }
  const std::string& first_failure() const { return first_failure_; }

 private:
  struct Job {
    std::string started;
    shell::JobStart start;
  };

  bool insert_job(std::string& error);
  bool insert_entry(const shell::ProcedureResults& entry, std::string& error);
  void failed(std::string_view what, const std::string& error) noexcept;

  Database& db_;
  RunInfo run_;
  Note note_;
  Now now_;
  std::optional<std::string> instrument_;
  std::optional<Job> job_;           // the job that runs, since its logon
  std::optional<long long> job_id_;  // its row, once written
  std::string procedure_started_;
  int failed_writes_ = 0;
  std::string first_failure_;
};

}  // namespace qm::records
