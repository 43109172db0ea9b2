// The roof. A signal generator under SCPI as a part of the run (--generator, --generator2).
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
    return true;
  }

  // A prepared output-off line to the instrument, where a write still reaches it.
  LastResortStep last_resort() const override { return instruments::output_off_in_emergency; }

  // An instrument that failed during the run was left to the technician; he learns why at the
  // end, once standard error is his terminal's again (while liblxi is in use its messages are
  // taken off it).
  std::string close() override {
    std::string notice;
    if (generator_ && !generator_->failure().empty()) {
      notice = "qm4620: " + option_ + ": " + instruments::printable(generator_->failure(), 400) +
               "; from then on the generator was left to the technician\n";
    }
    generator_.reset();
    return notice;
  }

 private:
  const int index_;
  const std::string option_;
  std::unique_ptr<instruments::ScpiGenerator> generator_;
};

}  // namespace

std::unique_ptr<RunPart> generator_part(int index) {
  return std::make_unique<GeneratorPart>(index);
}

}  // namespace qm::app
