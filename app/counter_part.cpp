// The roof. The frequency counter of --counter, on TP7 and TP1.
#include "app/meter_part.h"

namespace qm::app {

std::unique_ptr<RunPart> counter_part() {
  return std::make_unique<MeterPart>(instruments::InstrumentKind::kFrequencyCounter, 0, "counter");
}

}  // namespace qm::app
