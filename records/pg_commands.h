// Records room: qm4620-records and the workshop's server. init and push are carried out here;
// list, show, export and report with --records=SERVER read a private copy of the server's jobs,
// which the command line is pointed at, so that they run as on a records file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/pg_copy.h"

namespace qm::records {

class WorkshopCommand {
 public:
  // Takes what is the workshop's in the command line (a server in --records, --bench, --to, the
  // commands init and push). The exit status when the command was carried out or refused here;
  // nullopt when the rest is to run on args, which may have been changed to name the copy.
  std::optional<int> take(std::vector<std::string>& args);

  // The lines of the usage text that are the workshop's.
  static const char* usage();

 private:
  ServerCopy copy_;
};

}  // namespace qm::records
