// The roof. The names of the figures the record keeps, the one list a limits file is held to.
// It is built from where the figures are named: the test points' table (each point's figure
// beside its screen's window) and the procedures' own figures, which each procedure's header
// names and its results calls use, so that no name here can differ from the one recorded.
#pragma once

#include <span>

#include "records/limits_file.h"

namespace qm::app {

// Each figure once, with its unit: the test points' in their table's order, then the
// procedures' in the order of the menus.
std::span<const records::FigureName> figure_names();

}  // namespace qm::app
