// The roof. The figures' names, gathered from the test points' table and the procedures'
// headers.
#include "app/figure_names.h"

#include <algorithm>
#include <vector>

#include "align/if_system.h"
#include "align/mixer_bias.h"
#include "follow/test_points.h"
#include "link/meter.h"
#include "measure/attenuator_check.h"
#include "measure/cal_editor.h"
#include "measure/figure_name.h"
#include "measure/rf_filter_check.h"

namespace qm::app {

namespace {

std::vector<records::FigureName> gather() {
  std::vector<records::FigureName> names;
  // A figure two procedures record (the RF stage checks' reference) is listed once.
  const auto add = [&names](std::string_view name, std::string_view unit) {
    const bool listed =
        std::any_of(names.begin(), names.end(),
                    [name](const records::FigureName& f) { return f.name == name; });
    if (!listed) names.push_back({name, unit});
  };
  for (const follow::TestPointStep& s : follow::test_point_steps()) {
    add(s.figure, link::unit_of(s.quantity));
  }
  const std::span<const measure::FigureName> procedures[] = {
      align::kIfSystemFigures,          measure::kCalibrationTableFigures,
      measure::kAttenuatorCheckFigures, measure::kRfFilterCheckFigures,
      align::kMixerBiasFigures,
  };
  for (std::span<const measure::FigureName> figures : procedures) {
    for (const measure::FigureName& f : figures) add(f.name, f.unit);
  }
  return names;
}

}  // namespace

std::span<const records::FigureName> figure_names() {
  static const std::vector<records::FigureName> names = gather();
  return names;
}

}  // namespace qm::app
