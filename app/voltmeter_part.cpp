// The roof. The voltmeter of --voltmeter, on TP5, TP3-TP4, TP2, Notch TP2 and the audio output.
#include "app/meter_part.h"

namespace qm::app {

std::unique_ptr<RunPart> voltmeter_part() {
  return std::make_unique<MeterPart>(instruments::InstrumentKind::kVoltmeter, 1, "voltmeter");
}

}  // namespace qm::app
