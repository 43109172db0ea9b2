// The roof. The program's command line: options, and the text the port number is read from.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qm::app {

// The most characters (of UTF-8) a --unit or --operator text may have: a label's line, and a
// cell of the report.
inline constexpr std::size_t kLabelTextMax = 64;

struct Options {
  std::string com1 = "/dev/ttyS0";
  std::string com2 = "/dev/ttyS1";
  bool sim = false;
  bool sim_standard_edition = false;  // the virtual receiver without the additional memory
  bool sim_bench = true;              // the virtual bench follows the screens (off: a fixed tone)
  bool help = false;
  bool version = false;
  // --trace=FILE: the serial trace goes to FILE; empty for none.
  std::string trace;
  // --generator=ADDRESS and --generator2=ADDRESS: signal generators under SCPI that follow the
  // screens (the second for the mixer screen's second tone); empty for none.
  std::string generator;
  std::string generator2;
  // --generator-offset=DB: the loss between generator and antenna input, added to every level.
  double generator_offset_db = 0.0;
  // --generator-max=DBM: the highest level the antenna input is given.
  double generator_max_dbm = 0.0;
  // --counter=ADDRESS and --voltmeter=ADDRESS: a frequency counter and a voltmeter under SCPI on
  // the receiver's test points; empty for none.
  std::string counter;
  std::string voltmeter;
  // --records=FILE: the records file; empty for the default one. --no-records keeps none.
  std::string records;
  bool no_records = false;
  // --limits=FILE: the workshop's limits file; empty for the default one (none where it is
  // missing).
  std::string limits;
  // --workshop=SERVER: the workshop's server (a postgresql:// URI or service=NAME) that every
  // entry goes to after the records file; empty for none. --bench=NAME: the bench's name in each
  // job (empty: the host name), at most kLabelTextMax characters.
  std::string workshop;
  std::string bench;
  // --unit=TEXT, the receiver's serial number from its label, in its one spelling
  // (shell::unit_spelling); --operator=NAME, the technician (empty: the login name). Each at most
  // kLabelTextMax characters of UTF-8, without controls or bidirectional controls.
  std::optional<std::string> unit;
  std::string operator_name;
  // The words that are not options, joined with one blank.
  std::string command_line;
  // Set when the command line cannot be used; says why.
  std::string error;
};

Options parse_options(const std::vector<std::string>& args);

const char* usage();

}  // namespace qm::app
