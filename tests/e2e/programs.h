// Journeys: programs run without a terminal to their end, and what they leave checked.
#pragma once

#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace qm::e2e {

struct Ran {
  int status = -1;  // the exit status, or -1 when it did not end by exit() in time
  std::string out, err;
};

// Runs a program without a terminal to its end (within the deadline), its standard output and
// error collected; killed at the deadline.
Ran run(const std::vector<std::string>& argv, double timeout_s = 30.0);

std::string read_file(const std::string& path);

// Debian's tidy finds no error in the report at path, and each of its pictures is well-formed XML
// (written into dir to be checked); skipped where tidy is missing.
void expect_valid_report(const std::string& path, const testing::TempDir& dir);

}  // namespace qm::e2e
