// Journeys: test points turned in on qm4620-sim's bench, read off the window title.
#include "tests/e2e/turning_in.h"

#include <cstdio>
#include <cstring>

#include "sim/firmware.h"
#include "sim/test_points.h"

namespace qm::e2e {

std::optional<double> title_reading(const std::string& title, std::string_view point) {
  const std::string key = " " + std::string(point) + " ";
  const std::size_t at = title.find(key);
  if (at == std::string::npos) return std::nullopt;
  double value = 0.0;
  char unit[8] = {};
  if (std::sscanf(title.c_str() + at + key.size(), "%lf %7s", &value, unit) != 2) {
    return std::nullopt;
  }
  const std::string u = unit;
  if (u == "MHz") return value * 1e6;
  if (u == "mV") return value * 1e-3;
  if (u == "V" || u == "s") return value;
  return std::nullopt;
}

::testing::AssertionResult turn_in(TermSession& t, SimHost& sim,
                                   const std::vector<PointToTurn>& points) {
  const auto all = [&](auto&& ok) {
    return t.wait_until([&](const TermSession& s) {
      for (const PointToTurn& p : points) {
        const std::optional<double> v = title_reading(s.title(), p.point);
        if (!v || !ok(p, *v)) return false;
      }
      return true;
    });
  };
  if (!all([](const PointToTurn&, double) { return true; })) {
    return ::testing::AssertionFailure() << "no readings in the title: " << t.title();
  }
  const sim::Hardware as_built;
  for (const PointToTurn& p : points) {
    for (const char* name : p.trimmers) {
      char line[64];
      std::snprintf(line, sizeof line, "trim %s %.2f", name, *sim::trimmer(as_built, name));
      if (!sim.command(line, std::string(name) + " at " + (line + 6 + std::strlen(name)))) {
        return ::testing::AssertionFailure() << "no answer to " << line;
      }
    }
  }
  if (!all([](const PointToTurn& p, double v) { return p.inside(v); })) {
    return ::testing::AssertionFailure() << "not inside after turning: " << t.title();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qm::e2e
