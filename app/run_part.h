// The roof. The optional parts of a run (the serial trace, the service record, each generator,
// the bench's choice), each with the same four moments, and the walk main() takes through them.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "link/generator.h"
#include "link/meter.h"
#include "link/port.h"
#include "records/limits_file.h"
#include "records/recorder.h"

namespace qm {
struct Program;
namespace shell {
class Clock;
class ResultsSink;
}  // namespace shell
namespace link {
class Trace;
}
namespace follow {
class ScreenFollower;
}
}  // namespace qm

namespace qm::app {

// What the parts hand each other and the run: each fills in its own while it opens, and the
// ones after it (and the run) take it from here.
struct Run {
  const Options& options;
  shell::Clock& clock;
  std::string_view program_version{};
  link::Trace* trace = nullptr;
  // The generators under SCPI, the first tone's and the second's.
  link::Generator* generators[2] = {nullptr, nullptr};
  // The bench's instruments by role with their answers to *IDN?, and the settings in force that
  // bear on the figures (the cable offset, the level limit), for the service record's jobs.
  std::vector<records::Instrument> instruments{};
  std::vector<std::pair<std::string, double>> settings{};
  // The workshop's limits file's limits, for the record (none without a file).
  records::LimitTable limits{};
  // Where the serial line opens its ports: the machine's ttys or the virtual receiver.
  link::PortOpener opener{};
  // Where the procedures' results go: the sinks the parts put one before the other (none: nothing
  // kept, nothing told).
  shell::ResultsSink* results = nullptr;
  // The records file's writer, when the run keeps a record.
  records::Recorder* recorder = nullptr;
  // The bench that follows the screens, when there is one.
  follow::ScreenFollower* follower = nullptr;
  // The measuring instruments on the test points: the counter's and the voltmeter's (follow's
  // kCounter, kVoltmeter), instruments under SCPI or the virtual bench's.
  link::Meter* meters[2] = {nullptr, nullptr};
};

// One optional part of a run.
class RunPart {
 public:
  virtual ~RunPart() = default;
  // Before the terminal is touched: takes what the parts before it handed over and hands over
  // its own. False, with the line for standard error (after "qm4620: "), when it cannot be had.
  virtual bool open(Run& run, std::string& refusal) = 0;
  // Once the run's program context stands.
  virtual void attach(Run& run, Program& p);
  // The part's step of the last resort, async-signal-safe; none by default.
  using LastResortStep = void (*)();
  virtual LastResortStep last_resort() const;
  // At the end of the run: lets go of what it holds, and gives back what the technician must be
  // told once standard error is the terminal again ("" for nothing).
  virtual std::string close();
  // After close(): true when something the part held may have been left unsafe (an instrument's
  // RF output that could not be switched off); the run's exit status says so.
  virtual bool left_unsafe() const;
};

// The exit status of a run that may have left an instrument's RF output on, whatever the run's
// own status would have been.
inline constexpr int kExitOutputMayBeOn = 3;

using RunParts = std::vector<std::unique_ptr<RunPart>>;

// The parts the options ask for, in the order they are opened.
RunParts run_parts(const Options& options);

// Each part of its own file.
// The limits file of --limits, else the default one where it exists.
std::unique_ptr<RunPart> limits_part();
std::unique_ptr<RunPart> trace_part();
std::unique_ptr<RunPart> record_part();
// The workshop's server behind the records file (--workshop).
std::unique_ptr<RunPart> workshop_part();
// Writes into the receiver cut short by a fault of the line: told in the trace and at the end.
std::unique_ptr<RunPart> cut_short_part();
// The generator of --generator (index 0) or --generator2 (index 1).
std::unique_ptr<RunPart> generator_part(int index);
// The virtual bench, the real generators' bench, or none.
std::unique_ptr<RunPart> bench_part();
// The frequency counter of --counter, the voltmeter of --voltmeter.
std::unique_ptr<RunPart> counter_part();
std::unique_ptr<RunPart> voltmeter_part();

// Opens the parts in order. When one is refused, those opened before it are let go again (last
// first, their notices dropped) and its refusal is given back.
bool open_parts(std::span<const std::unique_ptr<RunPart>> parts, Run& run, std::string& refusal);
void attach_parts(std::span<const std::unique_ptr<RunPart>> parts, Run& run, Program& p);
// Lets the parts go, the last opened first; their notices in the parts' order. left_unsafe, when
// given, says whether any of them left something unsafe.
std::string close_parts(std::span<const std::unique_ptr<RunPart>> parts,
                        bool* left_unsafe = nullptr);

// What must be put back when the normal way out cannot be taken (a crash, a second signal while
// the run ends): one ordered list of async-signal-safe steps, each taken once. It is the one
// piece of the roof a signal handler reaches.
void add_last_resort_step(RunPart::LastResortStep step);
// The parts' steps in their order, then the serial devices, then the terminal's.
void prepare_last_resort(std::span<const std::unique_ptr<RunPart>> parts,
                         RunPart::LastResortStep terminal);
// Takes the steps, in order.
void last_resort();

}  // namespace qm::app
