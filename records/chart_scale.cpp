// Records room: the scale and the axes of the report's pictures.
#include "records/chart_scale.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qm::records {

// Chooses round steps for an axis from a range of values and maps values linearly onto pixels
// along it. to_pixels divides by the length of the axis, so its lo and hi must differ.
Axis nice_axis(double lo, double hi, int max_ticks) {
  if (lo > hi) std::swap(lo, hi);
  if (lo == hi) {
    const double half = lo == 0 ? 1.0 : std::abs(lo) * 0.1;
    lo -= half;
    hi += half;
  }
  max_ticks = std::max(max_ticks, 2);
  const double rough = (hi - lo) / (max_ticks - 1);
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  Axis a;
  // The first step that fits wins: for 0 to 7 with 5 ticks, rough is 1.75 and power 1; step 1
  // needs 8 ticks, step 2 gives 0 to 8 with 5.
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    a.step = m * power;
    a.lo = std::floor(lo / a.step + 1e-9) * a.step;
    a.hi = std::ceil(hi / a.step - 1e-9) * a.step;
    if (std::lround((a.hi - a.lo) / a.step) + 1 <= max_ticks) break;
  }
  const long n = std::lround((a.hi - a.lo) / a.step);
  for (long i = 0; i <= n; ++i) {
    double t = a.lo + static_cast<double>(i) * a.step;
    if (std::abs(t) < a.step * 1e-9) t = 0.0;  // no "-0"
    a.ticks.push_back(t);
  }
  return a;
}

double to_pixels(double value, const Axis& axis, double first, double last) {
  const double v = std::clamp(value, axis.lo, axis.hi);
  return first + (v - axis.lo) / (axis.hi - axis.lo) * (last - first);
}

}  // namespace qm::records
