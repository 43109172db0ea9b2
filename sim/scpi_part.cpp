// The virtual instruments on 127.0.0.1, served in the same loop as the pseudo-terminal: a
// generator (--scpi, --scpi2), a counter or a voltmeter on the test points (--scpi-counter,
// --scpi-voltmeter).
#include <functional>
#include <memory>
#include <string>

#include "shell/fault.h"
#include "sim/pty_server.h"
#include "sim/scpi_server.h"
#include "sim/sim_parts.h"
#include "sim/virtual_instruments.h"
#include "sim/virtual_meters.h"

namespace qm::sim {

namespace {

// What every served instrument does: its socket watched in the loop, its address told.
class ServedPart : public SimPart {
 public:
  void attach(SimRun&, PtyServer& server) override {
    server.watch_also(server_->fd(), [this] { server_->on_readable(); });
  }

  std::string address_line() const override { return server_->address(); }

 protected:
  // A port in use ends the run with status 1, as a pseudo-terminal that cannot be had does.
  std::optional<Refusal> serve(const std::function<std::unique_ptr<ScpiServer>()>& make) {
    try {
      server_ = make();
    } catch (const Fault& f) {
      return Refusal{std::string(f.what()) + (f.where().empty() ? "" : " (" + f.where() + ")"), 1};
    }
    return std::nullopt;
  }

  std::unique_ptr<ScpiServer> server_;
};

class ScpiPart final : public ServedPart {
 public:
  explicit ScpiPart(int index) : index_(index) {}

  std::optional<Refusal> open(SimRun& run) override {
    const int port = index_ == 0 ? run.options.scpi_port : run.options.scpi2_port;
    VirtualGenerator& generator = index_ == 0 ? run.generators.first : run.generators.second;
    if (auto refused = serve([&] {
          return std::make_unique<ScpiServer>(generator, port,
                                              index_ == 0 ? "generator" : "generator2", run.trace);
        })) {
      return refused;
    }
    run.scpi[index_] = server_.get();
    return std::nullopt;
  }

 private:
  const int index_;
};

class MeterScpiPart final : public ServedPart {
 public:
  explicit MeterScpiPart(int index) : index_(index) {}
  // The server answers for the instrument: it goes first.
  ~MeterScpiPart() override { server_.reset(); }

  std::optional<Refusal> open(SimRun& run) override {
    const bool counter = index_ == 0;
    const int port = counter ? run.options.scpi_counter_port : run.options.scpi_voltmeter_port;
    instrument_ = std::make_unique<ScpiMeterInstrument>(
        run.receiver, counter ? MeterKind::kCounter : MeterKind::kVoltmeter);
    if (auto refused = serve([&] {
          return std::make_unique<ScpiServer>(*instrument_, port, counter ? "counter" : "voltmeter",
                                              run.trace);
        })) {
      return refused;
    }
    run.meter_servers[index_] = server_.get();
    run.meters[index_] = instrument_.get();
    return std::nullopt;
  }

 private:
  const int index_;
  std::unique_ptr<ScpiMeterInstrument> instrument_;
};

}  // namespace

std::unique_ptr<SimPart> scpi_part(int index) {
  return std::make_unique<ScpiPart>(index);
}

std::unique_ptr<SimPart> meter_scpi_part(int index) {
  return std::make_unique<MeterScpiPart>(index);
}

}  // namespace qm::sim
