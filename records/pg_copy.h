// Records room: the workshop server's jobs read as a records file is: the jobs a command needs
// are copied from the server into a private file of the record's own schema, and the same
// queries, export and report run on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/database.h"
#include "records/pg_connection.h"
#include "records/query.h"

namespace qm::records {

// Which of the server's jobs are copied.
struct ServerSelection {
  std::optional<std::string> bench;  // the jobs of this bench alone
  // One job (show, report); with the unit's other jobs on every bench when unit_history is set
  // (the report's earlier job may come from another bench).
  std::optional<long long> job;
  bool unit_history = false;
  // Without results and figures the copy is smaller (list reads neither).
  bool with_results = true;
};

// A private folder (mode 0700) with the copy, removed with it.
class ServerCopy {
 public:
  ~ServerCopy();
  // Copies what the selection names from the server; false with the reason.
  bool make(PgConnection& server, const ServerSelection& selection, std::string& error);
  const std::string& path() const { return path_; }
  // How many jobs were copied.
  long long jobs() const { return jobs_; }

 private:
  std::string folder_, path_;
  long long jobs_ = 0;
};

// The jobs for list, counted on the server (a copy of every entry would cost seconds on a
// workshop's years of jobs): the same filter as a file's, and the bench's where given.
bool list_server_jobs(PgConnection& server, const JobFilter& filter,
                      const std::optional<std::string>& bench, std::vector<JobRow>& out,
                      std::string& error);

}  // namespace qm::records
