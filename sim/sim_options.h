// The command line of qm4620-sim and the bench commands it takes on its standard input.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/firmware.h"
#include "sim/signal_model.h"
#include "sim/sim_port.h"

namespace qm::sim {

struct SimOptions {
  ReceiverSettings receiver;
  AntennaSignal antenna;
  // The receiver comes in for service, every trimmer off its best; --aligned has each at its
  // best instead, and --mixer-bias sets VR1 either way.
  bool aligned = false;
  std::optional<double> mixer_bias;
  LineOptions line;
  bool panel = false;  // the bench panel on the terminal instead of bench commands on stdin
  bool help = false;
  std::string trace;  // --trace=FILE: the serial trace goes to FILE
  // --link=PATH: a symbolic link to the device at PATH, a name that stays the same from run to
  // run (made only where nothing is yet, removed at the end).
  std::string link;
  // --scpi=PORT, --scpi2=PORT: the generators (the first tone, the second) as raw SCPI sockets on
  // 127.0.0.1; 0 for any free port, -1 for none.
  int scpi_port = -1;
  int scpi2_port = -1;
  // --scpi-counter=PORT, --scpi-voltmeter=PORT: a counter and a voltmeter on the test points,
  // the same way.
  int scpi_counter_port = -1;
  int scpi_voltmeter_port = -1;
};

// The usage text, for --help and after a bad option.
std::string sim_usage();

// The options after the program's name; nullopt and a reason in error for a bad one.
std::optional<SimOptions> parse_sim_options(const std::vector<std::string>& args,
                                            std::string& error);

// Puts the options' signal on the receiver's antenna input and its trimmers where the options
// have them.
void apply_bench(const SimOptions& options, Receiver& receiver);

// One line typed at the virtual bench ("button 5", "spin -3", "signal 7100000,-40", ...): acts
// on the receiver and gives back the text to show. quit is true after "quit".
std::string bench_command(Receiver& receiver, const std::string& line, bool& quit);

}  // namespace qm::sim
