// Journeys: a trainee at qm4620-sim's bench turning a screen's test points in, reading them off
// the program's window title as the measuring instruments give them.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/vterm_harness.h"

namespace qm::e2e {

// The reading of a test point in the window title ("qm4620: TP7 75.000179 MHz  TP5 13.570 V"),
// in its SI unit; nothing while the title has none.
std::optional<double> title_reading(const std::string& title, std::string_view point);

// A test point the screen names, the window its reading must end in (a side without a bound is
// open), and the trimmers that bring it in.
struct PointToTurn {
  const char* point;
  std::optional<double> low, high;
  std::vector<const char*> trimmers;
  bool inside(double v) const { return (!low || v >= *low) && (!high || v <= *high); }
};

// Waits for the points' first readings in the title (as found), turns their trimmers to the
// receiver's as-built best with the bench command trim, and waits until the title shows every
// one inside its window, so that ENTER accepts readings taken after the turn.
::testing::AssertionResult turn_in(TermSession& t, SimHost& sim,
                                   const std::vector<PointToTurn>& points);

}  // namespace qm::e2e
