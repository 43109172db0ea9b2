// A virtual counter or voltmeter on the test points as an instrument on 127.0.0.1
// (--scpi-counter, --scpi-voltmeter), served in the same loop as the pseudo-terminal.
#include <string>

#include "shell/fault.h"
#include "sim/pty_server.h"
#include "sim/scpi_server.h"
#include "sim/sim_parts.h"
#include "sim/virtual_meters.h"

namespace qm::sim {

namespace {

class MeterScpiPart final : public SimPart {
 public:
  explicit MeterScpiPart(int index) : index_(index) {}

  // A port in use ends the run with status 1, as a pseudo-terminal that cannot be had does.
  std::optional<Refusal> open(SimRun& run) override {
    const bool counter = index_ == 0;
    const int port = counter ? run.options.scpi_counter_port : run.options.scpi_voltmeter_port;
    instrument_ = std::make_unique<ScpiMeterInstrument>(
        run.receiver, counter ? MeterKind::kCounter : MeterKind::kVoltmeter);
    try {
      server_ = std::make_unique<ScpiServer>(*instrument_, port, counter ? "counter" : "voltmeter",
                                             run.trace);
    } catch (const Fault& f) {
      return Refusal{std::string(f.what()) + (f.where().empty() ? "" : " (" + f.where() + ")"), 1};
    }
    run.meter_servers[index_] = server_.get();
    run.meters[index_] = instrument_.get();
    return std::nullopt;
  }

  void attach(SimRun&, PtyServer& server) override {
    server.watch_also(server_->fd(), [this] { server_->on_readable(); });
  }

  std::string address_line() const override { return server_->address(); }

 private:
  const int index_;
  std::unique_ptr<ScpiMeterInstrument> instrument_;
  std::unique_ptr<ScpiServer> server_;
};

}  // namespace

std::unique_ptr<SimPart> meter_scpi_part(int index) {
  return std::make_unique<MeterScpiPart>(index);
}

}  // namespace qm::sim
