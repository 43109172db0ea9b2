// A virtual generator as an instrument on 127.0.0.1 (--scpi, --scpi2), served in the same loop
// as the pseudo-terminal.
#include <string>

#include "shell/fault.h"
#include "sim/pty_server.h"
#include "sim/scpi_server.h"
#include "sim/sim_parts.h"
#include "sim/virtual_instruments.h"

namespace qm::sim {

namespace {

class ScpiPart final : public SimPart {
 public:
  explicit ScpiPart(int index) : index_(index) {}

  // A port in use ends the run with status 1, as a pseudo-terminal that cannot be had does.
  std::optional<Refusal> open(SimRun& run) override {
    const int port = index_ == 0 ? run.options.scpi_port : run.options.scpi2_port;
    VirtualGenerator& generator = index_ == 0 ? run.generators.first : run.generators.second;
    try {
      server_ = std::make_unique<ScpiServer>(generator, port,
                                             index_ == 0 ? "generator" : "generator2", run.trace);
    } catch (const Fault& f) {
      return Refusal{std::string(f.what()) + (f.where().empty() ? "" : " (" + f.where() + ")"), 1};
    }
    run.scpi[index_] = server_.get();
    return std::nullopt;
  }

  void attach(SimRun&, PtyServer& server) override {
    server.watch_also(server_->fd(), [this] { server_->on_readable(); });
  }

  std::string address_line() const override { return server_->address(); }

 private:
  const int index_;
  std::unique_ptr<ScpiServer> server_;
};

}  // namespace

std::unique_ptr<SimPart> scpi_part(int index) {
  return std::make_unique<ScpiPart>(index);
}

}  // namespace qm::sim
