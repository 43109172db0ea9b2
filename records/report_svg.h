// Records room: the report's pictures as SVG text, apart from the page around them. Their scale
// and axes are chart_scale's pure rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::records {

// Text for HTML and SVG alike: &, <, >, " and ' as entities.
std::string html_escaped(std::string_view text);

// A value with a fixed number of decimals; "-0" shows as "0".
std::string fixed(double v, int decimals = 0);

// The level reading each of the eight calibration points stands at by a table of ten entries
// (entry 0 the S1 reading less 1, entries 1 to 7 the steps from the point before); nullopt for a
// table of another size.
std::optional<std::vector<double>> curve_readings(const std::vector<double>& table);

// The S-meter's conversion: the readings of the points by the table before and after, and the
// eight points as measured (ignored unless there are eight); "" when there is none of them. With
// the unit's earlier job, its table as calibrated then stands beside today's, in grey, under the
// label given.
std::string s_meter_curve(const std::optional<std::vector<double>>& before,
                          const std::optional<std::vector<double>>& after,
                          std::optional<std::vector<double>> points,
                          const std::optional<std::vector<double>>& earlier = std::nullopt,
                          const std::string& earlier_label = {});

struct LabelledValue {
  std::string label;
  double value = 0;
};

// Horizontal bars from zero, one per labelled change; the earlier job's beside each where it has
// the same label. "" for no change.
std::string level_bars(const std::vector<LabelledValue>& today,
                       const std::optional<std::vector<LabelledValue>>& earlier,
                       const std::string& title);

}  // namespace qm::records
