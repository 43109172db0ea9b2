// The parts of a virtual receiver's run, and the serial trace as one of them.
#include "sim/sim_parts.h"

#include "link/trace.h"
#include "sim/pty_server.h"

namespace qm::sim {

void SimPart::attach(SimRun&, PtyServer&) {}

std::string SimPart::address_line() const {
  return {};
}

SimParts sim_parts(const SimOptions& options) {
  SimParts parts;
  if (!options.trace.empty()) parts.list.push_back(sim_trace_part());
  if (!options.link.empty()) parts.list.push_back(device_link_part());
  if (options.scpi_port >= 0) parts.list.push_back(scpi_part(0));
  if (options.scpi2_port >= 0) parts.list.push_back(scpi_part(1));
  if (options.scpi_counter_port >= 0) parts.list.push_back(meter_scpi_part(0));
  if (options.scpi_voltmeter_port >= 0) parts.list.push_back(meter_scpi_part(1));
  return parts;
}

std::optional<Refusal> open_sim_parts(const SimParts& parts, SimRun& run) {
  for (const auto& part : parts.list) {
    if (std::optional<Refusal> refusal = part->open(run)) return refusal;
  }
  return std::nullopt;
}

namespace {

// Opened first, so a refusal changes nothing.
class TracePart final : public SimPart {
 public:
  std::optional<Refusal> open(SimRun& run) override {
    std::string why;
    trace_ = link::Trace::open(run.options.trace, run.clock, "qm4620-sim", why);
    if (!trace_) return Refusal{"--trace=" + run.options.trace + ": " + why, 2};
    run.trace = trace_.get();
    return std::nullopt;
  }

  void attach(SimRun&, PtyServer& server) override { server.set_trace(trace_.get()); }

 private:
  std::unique_ptr<link::Trace> trace_;
};

}  // namespace

std::unique_ptr<SimPart> sim_trace_part() {
  return std::make_unique<TracePart>();
}

}  // namespace qm::sim
