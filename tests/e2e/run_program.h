// A program run to its end beside the journey, its standard output and error collected: the
// record's reader, tidy, Python.
#pragma once

#include <string>
#include <vector>

namespace qm::e2e {

struct Ran {
  int status = -1;  // the exit status, or -1 when it did not end by exit() in time
  std::string out, err;
};

// Runs argv (argv[0] a path) to its end within the deadline; one that overruns it is killed.
Ran run_program(const std::vector<std::string>& argv, double timeout_s = 20.0);

// The whole of a file, "" when it cannot be read.
std::string file_text(const std::string& path);

}  // namespace qm::e2e
