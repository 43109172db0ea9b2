// A results sink that only collects what the procedures hand it, for the tests of what the
// service record would keep.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/program.h"
#include "shell/results.h"

namespace qm::testing {

struct CollectingSink final : shell::ResultsSink {
  explicit CollectingSink(Program& p) { p.results.attach(this); }

  void job_begins(const shell::JobStart& job) noexcept override { jobs.push_back(job); }
  void procedure_begins(std::string_view title) noexcept override { begun.emplace_back(title); }
  void procedure_ends(const shell::ProcedureResults& entry) noexcept override {
    entries.push_back(entry);
  }

  // The one entry the test expects; an empty one (and a failure) otherwise.
  const shell::ProcedureResults& only() const {
    static const shell::ProcedureResults none;
    EXPECT_EQ(entries.size(), 1u);
    return entries.size() == 1 ? entries.front() : none;
  }
  // A value of the one entry as its JSON text, "(missing)" when it was not set.
  std::string json(std::string_view name) const {
    const shell::ResultValue* v = only().find(name);
    return v ? v->json() : "(missing)";
  }

  std::vector<shell::JobStart> jobs;
  std::vector<std::string> begun;
  std::vector<shell::ProcedureResults> entries;
};

}  // namespace qm::testing
