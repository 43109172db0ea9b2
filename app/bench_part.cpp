// The roof. The bench's choice as a part of the run: the virtual receiver on its virtual bench,
// the real generators following the screens, or neither.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_part.h"
#include "follow/screen_follower.h"
#include "link/tty_port.h"
#include "shell/program.h"
#include "shell/results.h"
#include "sim/sim_port.h"
#include "sim/virtual_instruments.h"

namespace qm::app {

namespace {

// Stands before the run's other sinks: where no procedure runs (the outermost one has ended, a
// logon begins a job), the bench switches every output off before the record hears of it, and
// what the ended entry must say of a generator lost on the way goes into it.
class OutputsOffBetweenProcedures final : public shell::ResultsSink {
 public:
  OutputsOffBetweenProcedures(follow::ScreenFollower& bench, shell::ResultsSink* next)
      : bench_(bench), next_(next) {}

  void job_begins(const shell::JobStart& job) noexcept override {
    try {
      bench_.outputs_off();
    } catch (...) {
      // Out of memory: the generator's own way out still switches it off at the end.
    }
    if (next_) next_->job_begins(job);
  }
  void procedure_begins(std::string_view title) noexcept override {
    ++depth_;
    if (next_) next_->procedure_begins(title);
  }
  void procedure_ends(const shell::ProcedureResults& entry) noexcept override {
    if (depth_ > 0) --depth_;
    if (depth_ == 0) {
      try {
        std::vector<std::string> notes = bench_.outputs_off();
        if (!notes.empty()) {
          shell::ProcedureResults said = entry;
          said.notes.insert(said.notes.end(), notes.begin(), notes.end());
          if (next_) next_->procedure_ends(said);
          return;
        }
      } catch (...) {
        // Out of memory: the entry as it is.
      }
    }
    if (next_) next_->procedure_ends(entry);
  }

 private:
  follow::ScreenFollower& bench_;
  shell::ResultsSink* next_;
  int depth_ = 0;
};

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
    if (follower_) {
      outputs_off_ = std::make_unique<OutputsOffBetweenProcedures>(*follower_, run.results);
      run.results = outputs_off_.get();
    }
    return true;
  }

  // What the bench does not give is said in the entry that runs.
  void attach(Run&, Program& p) override {
    if (follower_) follower_->note_to([&p](const std::string& text) { p.results.note(text); });
  }

  // Let go before the generators it drives.
  std::string close() override {
    outputs_off_.reset();
    follower_.reset();
    instruments_.reset();
    receiver_.reset();
    return {};
  }

 private:
  std::unique_ptr<sim::Receiver> receiver_;
  std::unique_ptr<sim::VirtualInstruments> instruments_;
  std::unique_ptr<follow::ScreenFollower> follower_;
  std::unique_ptr<OutputsOffBetweenProcedures> outputs_off_;
};

}  // namespace

std::unique_ptr<RunPart> bench_part() {
  return std::make_unique<BenchPart>();
}

}  // namespace qm::app
