// The roof. The records file of a run and what the run tells it.
#include "app/record_file.h"

#include <pwd.h>
#include <unistd.h>

namespace qm::app {

// Opens the records file the options ask for and gathers what the record says about the run;
// main() passes both to the recorder, and login_name() supplies the operator when the options name
// none.
std::string login_name() {
  char name[256];
  if (getlogin_r(name, sizeof name) == 0 && name[0] != '\0') return name;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && pw->pw_name[0] != '\0') {
    return pw->pw_name;
  }
  return "unknown";
}

bool open_record_file(const Options& options, RecordFile& out, std::string& error) {
  out = {};
  // Success with db still null: the caller has to test db before it records.
  if (options.no_records) return true;
  out.path = options.records;
  if (out.path.empty()) {
    out.path = records::default_records_path();
    if (out.path.empty()) {
      error =
          "no place for the records file (neither XDG_DATA_HOME nor HOME is set); name one "
          "with --records=FILE or keep none with --no-records";
      return false;
    }
    // Reached for the default path alone; folders of a path given with --records are not made
    // here.
    if (!records::make_private_folders(out.path, error)) return false;
  }
  out.db = records::Database::open(out.path, records::Database::Mode::kReadWrite, error);
  return out.db != nullptr;
}

records::RunInfo run_info(const Options& options, std::string_view program_version) {
  records::RunInfo run;
  run.program_version = std::string(program_version);
  run.unit = options.unit;
  run.operator_name = options.operator_name.empty() ? login_name() : options.operator_name;
  run.virtual_receiver = options.sim;
  if (options.sim) {
    run.devices = {"virtual receiver", "virtual receiver"};
  } else {
    run.devices = {options.com1, options.com2};
  }
  return run;
}

}  // namespace qm::app
