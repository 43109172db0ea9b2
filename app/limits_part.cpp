// The roof. The workshop's limits file, read before the terminal is touched; its limits go with
// every job into the record.
#include <string>
#include <vector>

#include "app/figure_names.h"
#include "app/run_part.h"

namespace qm::app {

namespace {

class LimitsPart final : public RunPart {
 public:
  bool open(Run& run, std::string& refusal) override {
    const bool named = !run.options.limits.empty();
    const std::string path = named ? run.options.limits : records::default_limits_path();
    // Without a home there is no default file, and so no limits.
    if (path.empty()) return true;
    std::string why;
    bool missing = false;
    std::vector<records::FileLimit> limits;
    if (records::read_limits_file(path, figure_names(), limits, why, &missing)) {
      run.limits = records::limit_table(limits);
      return true;
    }
    // A missing default file means no limits of the workshop's; a missing named one is a mistake.
    if (missing && !named) return true;
    refusal = "limits file " + why;
    return false;
  }
};

}  // namespace

std::unique_ptr<RunPart> limits_part() {
  return std::make_unique<LimitsPart>();
}

}  // namespace qm::app
