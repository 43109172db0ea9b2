// The roof. The service record of a run: which file, who and what, opened before the terminal is
// touched.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "records/database.h"
#include "records/recorder.h"

namespace qm::app {

// The technician when --operator is not given: the login name, else the user's name in the
// password database, else "unknown".
std::string login_name();
// The machine's host name: the bench's name unless the workshop gives another ("" if unknown).
std::string host_name();

struct RecordFile {
  std::string path;  // empty with --no-records
  std::unique_ptr<records::Database> db;
};

// Opens the file the options name (the default one with its folders, mode 0700, made where
// missing). False, with the reason in error, when it cannot be used.
bool open_record_file(const Options& options, RecordFile& out, std::string& error);

// What the record keeps of the run for each job.
records::RunInfo run_info(const Options& options, std::string_view program_version);

}  // namespace qm::app
