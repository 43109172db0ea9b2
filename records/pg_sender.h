// Records room: what a bench's file holds that the workshop's server lacks, sent there: in one
// pass (qm4620-records push) or from a thread of its own while qm4620 runs, never from a live
// loop or a wait of the screens.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "records/database.h"
#include "records/pg_connection.h"
#include "records/pg_schema.h"

namespace qm::records {

// Jobs and their entries (procedures, with their results and figures).
struct SendTally {
  long long jobs = 0, entries = 0;
};

// The bench's file keeps its own note of what has reached which workshop: the table
// workshop_sent (workshop, uuid), made here where it is missing. A row is noted only once the
// server has committed it; a row sent again (its note lost to a kill between the two commits) is
// kept once by the server, which ignores a uuid it has.
bool prepare_sent_table(Database& local, std::string& error);

// One pass: every job and entry not noted as sent to this workshop goes to the server, a batch at
// a time, each batch one transaction on the server and then one in the file noting it. false with
// the reason when the server or the file fails; what went out before stays sent and noted.
bool send_pending(Database& local, PgConnection& server, const std::string& workshop_id,
                  SendTally& sent, std::string& error);

// What has not reached the workshop (any workshop, where it is not known yet).
bool count_pending(Database& local, const std::string& workshop_id, SendTally& waiting,
                   std::string& error);

// The thread that sends a running bench's entries. It begins with the session the run opened
// (or none, the server being away), sends whatever waits in the file, then waits until it is
// woken by a new entry; a server away is tried again a while later, sooner at first.
class WorkshopSender {
 public:
  using Note = std::function<void(std::string_view)>;
  struct Settings {
    std::string records_path;
    std::string conninfo;
    double retry_first_s = 2.0;
    double retry_most_s = 30.0;
    Note note;  // a line for the trace when the server goes away or comes back (any thread)
  };
  struct Summary {
    SendTally sent, waiting;
    std::string failure;  // why the last attempt failed, where it did
  };

  // false, with the reason, when the file cannot be opened for the thread.
  bool start(Settings settings, std::unique_ptr<PgConnection> session,
             std::optional<ServerState> state, std::string& error);
  // A new entry is in the file. Cheap, never blocks on the server.
  void wake() noexcept;
  // A last pass for what came since, then the thread ends; what was sent and what waits.
  Summary stop();
  ~WorkshopSender();

 private:
  void run();
  bool pass();

  Settings settings_;
  std::unique_ptr<Database> local_;
  std::unique_ptr<PgConnection> session_;
  std::optional<ServerState> state_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false, stopping_ = false, away_noted_ = false;
  SendTally sent_;
  std::string failure_;
  std::thread thread_;
};

}  // namespace qm::records
