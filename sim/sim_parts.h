// The optional parts of a virtual receiver's run (the serial trace, each SCPI server), each
// opened before the pseudo-terminal is set up, attached to the server's loop and named below the
// device's path; and the walk through them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_options.h"

namespace qm {
namespace shell {
class Clock;
}
namespace link {
class Trace;
}
}  // namespace qm

namespace qm::sim {

class PtyServer;
class ScpiServer;
class ScpiMeterInstrument;
struct VirtualInstruments;

// What the parts hand each other and the run: each fills in its own while it opens.
struct SimRun {
  const SimOptions& options;
  shell::Clock& clock;
  Receiver& receiver;
  VirtualInstruments& generators;
  link::Trace* trace = nullptr;
  // The servers of --scpi and --scpi2.
  ScpiServer* scpi[2] = {nullptr, nullptr};
  // The servers of --scpi-counter and --scpi-voltmeter, and the instruments behind them.
  ScpiServer* meter_servers[2] = {nullptr, nullptr};
  ScpiMeterInstrument* meters[2] = {nullptr, nullptr};
};

// Why a part cannot be had, and the exit status that says so.
struct Refusal {
  std::string reason;
  int status;
};

class SimPart {
 public:
  virtual ~SimPart() = default;
  // Takes what the parts before it handed over and hands over its own; a refusal when it cannot
  // be had.
  virtual std::optional<Refusal> open(SimRun& run) = 0;
  // Once the pseudo-terminal's server stands; what cannot be done then throws, and ends the run
  // with status 1.
  virtual void attach(SimRun& run, PtyServer& server);
  // Its line on standard output below the device's path ("" for none).
  virtual std::string address_line() const;
};

// The parts in their order, let go the last first: the trace outlives every part that writes
// into it.
struct SimParts {
  SimParts() = default;
  SimParts(SimParts&&) = default;
  ~SimParts() {
    while (!list.empty()) list.pop_back();
  }
  std::vector<std::unique_ptr<SimPart>> list;
};

// The parts the options ask for, in the order they are opened.
SimParts sim_parts(const SimOptions& options);

std::unique_ptr<SimPart> sim_trace_part();
// The link of --link=PATH to the device.
std::unique_ptr<SimPart> device_link_part();
// The server of --scpi (index 0, the first tone's generator) or --scpi2 (index 1).
std::unique_ptr<SimPart> scpi_part(int index);
// The counter of --scpi-counter (index 0) or the voltmeter of --scpi-voltmeter (index 1).
std::unique_ptr<SimPart> meter_scpi_part(int index);

// Opens the parts in order, up to the first refusal (the parts opened before it are let go with
// the list).
std::optional<Refusal> open_sim_parts(const SimParts& parts, SimRun& run);

}  // namespace qm::sim
