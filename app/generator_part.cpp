// The roof. A signal generator under SCPI as a part of the run (--generator, --generator2).
#include <algorithm>
#include <string>

#include "app/run_part.h"
#include "instruments/scpi.h"
#include "instruments/scpi_generator.h"

namespace qm::app {

namespace {

// Connected before the terminal is touched. It switches its RF output off when it is let go, so
// the end of the run leaves it off whatever way the run ended.
class GeneratorPart final : public RunPart {
 public:
  explicit GeneratorPart(int index)
      : index_(index), option_(index == 0 ? "--generator" : "--generator2") {}

  bool open(Run& run, std::string& refusal) override {
    const Options& o = run.options;
    const std::string& address = index_ == 0 ? o.generator : o.generator2;
    const instruments::Limits limits{o.generator_offset_db, o.generator_max_dbm};
    std::string why;
    generator_ =
        instruments::ScpiGenerator::connect(address, limits, option_.substr(2), run.trace, why);
    if (!generator_) {
      refusal =
          option_ + "=" + instruments::printable(address) + ": " + instruments::printable(why, 400);
      return false;
    }
    run.generators[index_] = generator_.get();
    run.instruments.push_back(
        {index_ == 0 ? "generator 1" : "generator 2", generator_->identity()});
    // What stands between the generators and the receiver: the same for both, kept once.
    if (std::none_of(run.settings.begin(), run.settings.end(),
                     [](const auto& s) { return s.first == "cable_offset_db"; })) {
      run.settings.emplace_back("cable_offset_db", o.generator_offset_db);
      run.settings.emplace_back("level_limit_dbm", o.generator_max_dbm);
    }
    return true;
  }

  // A prepared output-off line to the instrument, where a write still reaches it.
  LastResortStep last_resort() const override { return instruments::output_off_in_emergency; }

  // An instrument that failed during the run was left to the technician; he learns why at the
  // end, once standard error is his terminal's again (while liblxi is in use its messages are
  // taken off it).
  // An output that could not be switched off, during the run or at its end, is said too, and
  // makes the run's exit status kExitOutputMayBeOn.
  std::string close() override {
    if (!generator_) return {};
    const bool off = generator_->close();
    std::string notice;
    if (!generator_->failure().empty()) {
      notice = "qm4620: " + option_ + ": " + instruments::printable(generator_->failure(), 400) +
               "; from then on the generator was left to the technician\n";
    }
    if (const std::string why = generator_->off_failure(); !why.empty()) {
      notice += "qm4620: " + option_ + ": its RF output could not be switched off (" +
                instruments::printable(why, 400) + ")" +
                (off ? "" : "; it may still be on: switch it off at the instrument") + "\n";
      left_unsafe_ = true;
    }
    generator_.reset();
    return notice;
  }
  bool left_unsafe() const override { return left_unsafe_; }

 private:
  const int index_;
  const std::string option_;
  std::unique_ptr<instruments::ScpiGenerator> generator_;
  bool left_unsafe_ = false;
};

}  // namespace

std::unique_ptr<RunPart> generator_part(int index) {
  return std::make_unique<GeneratorPart>(index);
}

}  // namespace qm::app
