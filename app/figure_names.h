// The roof. The names of the figures the record keeps, the one list a limits file is held to.
// Each room that reports figures adds its own here (a test point's name beside its screen's
// window, a procedure's figure beside the ones it shows).
#pragma once

#include <span>

#include "records/limits_file.h"

namespace qm::app {

std::span<const records::FigureName> figure_names();

}  // namespace qm::app
