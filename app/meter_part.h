// The roof. A measuring instrument under SCPI as a part of the run (--counter, --voltmeter).
#pragma once

#include <memory>
#include <string>

#include "app/run_part.h"
#include "instruments/scpi.h"
#include "instruments/scpi_meter.h"

namespace qm::app {

// Connected and started clean before the terminal is touched; refused, with the reason, when it
// cannot be reached, does not answer or is not the kind asked for.
class MeterPart final : public RunPart {
 public:
  MeterPart(instruments::InstrumentKind kind, int index, std::string role)
      : kind_(kind), index_(index), role_(std::move(role)), option_("--" + role_) {}

  bool open(Run& run, std::string& refusal) override {
    const std::string& address = index_ == 0 ? run.options.counter : run.options.voltmeter;
    std::string why;
    meter_ = instruments::ScpiMeter::connect(address, kind_, role_, run.trace, why);
    if (!meter_) {
      refusal =
          option_ + "=" + instruments::printable(address) + ": " + instruments::printable(why, 400);
      return false;
    }
    run.meters[index_] = meter_.get();
    run.instruments.push_back({role_, meter_->identity()});
    return true;
  }

  // An instrument that stopped answering was left to the technician; he learns why at the end
  // (he saw it in the window title at once).
  std::string close() override {
    std::string notice;
    if (meter_ && !meter_->failure().empty()) {
      notice = "qm4620: " + option_ + ": " + instruments::printable(meter_->failure(), 400) +
               "; from then on its readings were the technician's\n";
    }
    meter_.reset();
    return notice;
  }

 private:
  const instruments::InstrumentKind kind_;
  const int index_;
  const std::string role_;
  const std::string option_;
  std::unique_ptr<instruments::ScpiMeter> meter_;
};

}  // namespace qm::app
