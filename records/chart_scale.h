// Records room: the scale and the axes of the report's pictures, as pure rules.
#pragma once

#include <vector>

namespace qm::records {

// An axis over a range of values: its ends widened to whole steps of 1, 2 or 5 times a power of
// ten, and the ticks at every step.
struct Axis {
  double lo = 0, hi = 1, step = 1;
  std::vector<double> ticks;
};

// The axis for values from lo to hi with at most max_ticks ticks (at least 2). An empty range
// (lo == hi) is widened around its value; lo > hi is taken the other way round.
Axis nice_axis(double lo, double hi, int max_ticks);

// Where a value falls between the pixel positions of the axis' ends (first for lo, last for hi;
// last may be smaller, as on an upward y axis). Values outside the axis are held at its ends.
double to_pixels(double value, const Axis& axis, double first, double last);

}  // namespace qm::records
