// The roof. The workshop's server as a part of the run (--workshop=SERVER): every entry the
// records file has committed goes on to the server from the sender's own thread, so the screens
// never wait for the network; what cannot go now waits in the file.
#include <memory>
#include <optional>
#include <string>

#include "app/run_part.h"
#include "link/trace.h"
#include "records/database.h"
#include "records/pg_connection.h"
#include "records/pg_schema.h"
#include "records/pg_sender.h"
#include "shell/results.h"

namespace qm::app {

namespace {

std::string entries_text(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

class WorkshopPart final : public RunPart {
 public:
  // Opened after the records file, whose sink it stands in front of. A login the server refuses
  // and a schema this program does not know end the run here; a server away does not.
  bool open(Run& run, std::string& refusal) override {
    const Options& o = run.options;
    shown_ = records::server_shown(o.workshop);
    if (const auto problem = records::server_text_problem(o.workshop)) {
      refusal = "--workshop: the server's address " + *problem;
      return false;
    }
    records::PgConnection::Failure failure;
    std::string why;
    auto session = records::PgConnection::connect(o.workshop, failure, why);
    std::optional<records::ServerState> state;
    if (session) {
      state = records::check_server(*session, why);
      if (!state) {
        refusal = "workshop server " + shown_ + ": " + why;
        return false;
      }
    } else if (failure != records::PgConnection::Failure::kUnreachable) {
      refusal = "workshop server " + shown_ + ": " + why;
      return false;
    }
    link::Trace* trace = run.trace;
    const auto note = [trace](std::string_view line) {
      if (trace) trace->event(line);
    };
    if (!session) note("workshop server away at the start: " + why);
    path_ = o.records.empty() ? records::default_records_path() : o.records;
    if (!sender_.start({path_, o.workshop, 2.0, 30.0, note}, std::move(session), state, why)) {
      refusal = "records file " + path_ + ": " + why;
      return false;
    }
    started_ = true;
    // The sender wakes for each entry once the file has committed it (the record's own thread
    // writes it, after the screen has gone on).
    recorder_ = run.recorder;
    if (recorder_) recorder_->on_written([sender = &sender_] { sender->wake(); });
    return true;
  }

  // What could not reach the server waits in the file: the technician is told how much, and how
  // it goes out.
  std::string close() override {
    if (!started_) return {};
    started_ = false;
    // What the run handed the record goes into the file first, then its last pass to the server;
    // the record's own end (after this) says what could not be written.
    if (recorder_) {
      recorder_->settle(kRecordWait_s);
      recorder_->on_written({});
    }
    const records::WorkshopSender::Summary s = sender_.stop();
    if (s.waiting.jobs == 0 && s.waiting.entries == 0) return {};
    std::string notice = "qm4620: workshop server " + shown_ + ": " +
                         entries_text(s.waiting.entries, "entry", "entries") + " and " +
                         entries_text(s.waiting.jobs, "job", "jobs") + " wait in " + path_ +
                         "; they go out with the next run, or with qm4620-records push";
    if (!s.failure.empty()) notice += " (" + s.failure + ")";
    return notice + "\n";
  }

 private:
  std::string shown_, path_;
  records::WorkshopSender sender_;
  records::Recorder* recorder_ = nullptr;
  static constexpr double kRecordWait_s = 3.0;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<RunPart> workshop_part() {
  return std::make_unique<WorkshopPart>();
}

}  // namespace qm::app
