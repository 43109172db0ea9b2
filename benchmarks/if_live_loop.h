// What two benchmarks share: the IF alignment's live reading on the virtual receiver, a job begun,
// its results handed to a sink (none: nothing kept), ended by ENTER after the given readings.
#pragma once

#include "align/if_system.h"
#include "benchmarks/bench_support.h"
#include "shell/clock.h"
#include "shell/results.h"
#include "sim/firmware.h"
#include "tests/sim_program.h"

namespace qm::bench {

// The readings per second.
inline double if_live_loop_rate(shell::ResultsSink* sink, int readings) {
  shell::SteadyClock clock;
  sim::Receiver receiver;
  CountingTerminal counting(clock, readings);
  testing::SimProgram program(clock, counting, receiver);
  program.p.results.attach(sink);
  program.p.results.job_begins({"QM-4620RV2.4 B", "34363230523234", true, 1});
  program.line.open(1);
  align::if_system_alignment(program.p);
  program.line.close();
  if (program.p.state.completion != kTrue) die("the IF alignment did not end by ENTER");
  return readings / (counting.end_s - counting.first_s);
}

}  // namespace qm::bench
