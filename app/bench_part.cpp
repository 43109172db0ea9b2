// The roof. The bench's choice as a part of the run: the virtual receiver on its virtual bench,
// the real generators following the screens, or neither.
#include <memory>
#include <string>

#include "app/run_part.h"
#include "follow/screen_follower.h"
#include "link/tty_port.h"
#include "sim/sim_port.h"
#include "sim/virtual_instruments.h"

namespace qm::app {

namespace {

class BenchPart final : public RunPart {
 public:
  // Opened after the generators, whose bench it may be; nothing here can be refused.
  bool open(Run& run, std::string&) override {
    const Options& o = run.options;
    if (o.sim) {
      sim::ReceiverSettings settings;
      settings.extended_memory = !o.sim_standard_edition;
      receiver_ = std::make_unique<sim::Receiver>(settings);
      if (o.sim_bench) {
        // The generator stays off until a screen asks for a signal; the trimmers are as a
        // receiver in for service has them.
        sim::trimmers_as_found(receiver_->hardware());
        instruments_ = std::make_unique<sim::VirtualInstruments>(*receiver_);
        follower_ = std::make_unique<follow::ScreenFollower>(
            instruments_->first, &instruments_->second, &instruments_->hands, run.clock);
        // The bench's counter and voltmeter read the test points the screens name.
        for (link::Meter* m : {static_cast<link::Meter*>(&instruments_->counter),
                               static_cast<link::Meter*>(&instruments_->voltmeter)}) {
          run.meters[m == &instruments_->counter ? 0 : 1] = m;
          run.instruments.push_back(
              {m == &instruments_->counter ? "counter" : "voltmeter", m->identity()});
        }
      } else {
        // A fixed generator on the antenna input: 7.1 MHz at -40 dBm, the calibration point.
        receiver_->set_antenna(sim::AntennaSignal::one_tone(7.1e6, -40.0));
      }
      run.opener = sim::sim_port_opener(run.clock, *receiver_);
    } else {
      run.opener = link::tty_port_opener(run.clock, o.com1, o.com2);
      // On a real bench the bench's hands are the technician's.
      if (run.generators[0]) {
        follower_ = std::make_unique<follow::ScreenFollower>(*run.generators[0], run.generators[1],
                                                             nullptr, run.clock);
      }
    }
    run.follower = follower_.get();
    return true;
  }

  // Let go before the generators it drives.
  std::string close() override {
    follower_.reset();
    instruments_.reset();
    receiver_.reset();
    return {};
  }

 private:
  std::unique_ptr<sim::Receiver> receiver_;
  std::unique_ptr<sim::VirtualInstruments> instruments_;
  std::unique_ptr<follow::ScreenFollower> follower_;
};

}  // namespace

std::unique_ptr<RunPart> bench_part() {
  return std::make_unique<BenchPart>();
}

}  // namespace qm::app
