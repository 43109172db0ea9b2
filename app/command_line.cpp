// The roof. Command-line options.
#include "app/command_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "records/pg_connection.h"
#include "shell/label_text.h"
#include "shell/long_options.h"

namespace qm::app {

namespace {

using shell::CommandItem;
using shell::Takes;

enum Option {
  kCom1,
  kCom2,
  kTrace,
  kGenerator,
  kGenerator2,
  kGeneratorOffset,
  kGeneratorMax,
  kCounter,
  kVoltmeter,
  kRecords,
  kNoRecords,
  kLimits,
  kWorkshop,
  kBench,
  kUnit,
  kOperator,
  kSim,
  kSimStandard,
  kSimManual,
  kHelp,
  kVersion,
  kOptionCount,
};

// In the order of the enumeration.
constexpr shell::LongOption kOptions[] = {
    {"com1", Takes::kValue},
    {"com2", Takes::kValue},
    {"trace", Takes::kValue},
    {"generator", Takes::kValue},
    {"generator2", Takes::kValue},
    {"generator-offset", Takes::kValue},
    {"generator-max", Takes::kValue},
    {"counter", Takes::kValue},
    {"voltmeter", Takes::kValue},
    {"records", Takes::kValue},
    {"no-records"},
    {"limits", Takes::kValue},
    {"workshop", Takes::kValue},
    {"bench", Takes::kValue},
    {"unit", Takes::kValue},
    {"operator", Takes::kValue},
    {"sim"},
    {"sim-standard"},
    {"sim-manual"},
    {"help"},
    {"version"},
};
static_assert(std::size(kOptions) == kOptionCount);

// A number in decimal (a sign, digits, a point), nothing behind it, within [low, high].
bool take_number(const CommandItem& item, double low, double high, double& out,
                 std::string& error) {
  const std::string& text = *item.value;
  char* end = nullptr;
  const double v = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v) || v < low || v > high ||
      text.find_first_of("xXpPnN") != std::string::npos) {
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", low, high);
    error = "not a number from " + std::string(range) + " in " + item.text;
    return false;
  }
  out = v;
  return true;
}

// A serial number or a name goes into the record and the report as it is typed: it must say
// something, fit a label's line, and be text that shows as it reads: UTF-8 without controls or
// bidirectional controls (a right-to-left override would turn what follows it around).
std::string label_text_error(std::string_view arg, std::string_view text) {
  const std::string option(arg.substr(0, arg.find('=') + 1));
  if (text.find_first_not_of(' ') == std::string_view::npos) return "missing text in " + option;
  switch (shell::text_fault(text)) {
    case shell::TextFault::kNone:
      break;
    case shell::TextFault::kNotUtf8:
      return "text that is not UTF-8 in " + option;
    case shell::TextFault::kControl:
      return "a control character in " + option;
    case shell::TextFault::kBidiControl:
      return "a bidirectional control character in " + option;
  }
  std::size_t characters = 0;
  for (const char ch : text) {
    // A UTF-8 character counts once, however many bytes it takes.
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++characters;
  }
  if (characters > kLabelTextMax) {
    return "more than " + std::to_string(kLabelTextMax) + " characters in " + option;
  }
  return {};
}

// The value, which must not be empty ("missing what in --option=").
void take_text(const CommandItem& item, const char* what, std::string& out, std::string& error) {
  out = *item.value;
  if (out.empty()) error = std::string("missing ") + what + " in " + item.text;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  bool first_word = true;
  bool generator_limit_given = false;
  // Every word that does not begin with "--" is one of the command line's ("-2" as well).
  for (const CommandItem& item : shell::read_command_line(args, kOptions, true)) {
    if (item.kind == CommandItem::Kind::kWord) {
      if (!first_word) o.command_line += ' ';
      o.command_line += item.text;
      first_word = false;
      continue;
    }
    if (item.kind == CommandItem::Kind::kProblem) {
      o.error = "unknown option " + item.text;
      break;
    }
    switch (static_cast<Option>(item.option)) {
      case kCom1:
        take_text(item, "device", o.com1, o.error);
        break;
      case kCom2:
        take_text(item, "device", o.com2, o.error);
        break;
      case kTrace:
        take_text(item, "file", o.trace, o.error);
        break;
      case kGenerator:
        take_text(item, "address", o.generator, o.error);
        break;
      case kGenerator2:
        take_text(item, "address", o.generator2, o.error);
        break;
      case kGeneratorOffset:
        generator_limit_given = take_number(item, -100, 100, o.generator_offset_db, o.error);
        break;
      case kGeneratorMax:
        generator_limit_given = take_number(item, -130, 30, o.generator_max_dbm, o.error);
        break;
      case kCounter:
        take_text(item, "address", o.counter, o.error);
        break;
      case kVoltmeter:
        take_text(item, "address", o.voltmeter, o.error);
        break;
      case kRecords:
        take_text(item, "file", o.records, o.error);
        // The bench keeps its own file whatever else: the server is a second place, not instead.
        if (o.error.empty() && records::names_server(o.records)) {
          o.error =
              "--records names the bench's own file; the workshop's server goes in "
              "--workshop=SERVER";
        }
        break;
      case kNoRecords:
        o.no_records = true;
        break;
      case kLimits:
        take_text(item, "file", o.limits, o.error);
        break;
      case kWorkshop:
        take_text(item, "server", o.workshop, o.error);
        if (o.error.empty() && !records::names_server(o.workshop)) {
          o.error = "--workshop names a server (postgresql://HOST/DATABASE or service=NAME), not " +
                    o.workshop;
        }
        break;
      case kBench:
        o.error = label_text_error(item.text, *item.value);
        o.bench = *item.value;
        break;
      case kUnit:
        o.unit = shell::unit_spelling(*item.value);
        o.error = label_text_error(item.text, *o.unit);
        break;
      case kOperator:
        o.error = label_text_error(item.text, *item.value);
        o.operator_name = *item.value;
        break;
      case kSim:
        o.sim = true;
        break;
      case kSimStandard:
        o.sim = o.sim_standard_edition = true;
        break;
      case kSimManual:
        o.sim = true;
        o.sim_bench = false;
        break;
      case kHelp:
        o.help = true;
        break;
      case kVersion:
        o.version = true;
        break;
      case kOptionCount:
        break;
    }
    if (!o.error.empty()) break;
  }
  if (o.error.empty()) {
    if (!o.generator2.empty() && o.generator.empty()) {
      o.error = "--generator2 needs --generator";
    } else if (generator_limit_given && o.generator.empty()) {
      o.error = "--generator-offset and --generator-max need --generator";
    } else if (!o.generator.empty() && o.sim) {
      o.error = "--generator is for a real receiver, not the virtual one";
    } else if ((!o.counter.empty() || !o.voltmeter.empty()) && o.sim) {
      o.error = std::string(o.counter.empty() ? "--voltmeter" : "--counter") +
                " is for a real receiver, not the virtual one (its bench has its own)";
    } else if (o.no_records && !o.records.empty()) {
      o.error = "--records and --no-records together";
    } else if (o.no_records && !o.limits.empty()) {
      // The limits are kept and judged only in the record.
      o.error = "--limits and --no-records together";
    } else if (o.no_records && !o.workshop.empty()) {
      o.error =
          "--workshop needs the records file, where every entry is kept first: not with "
          "--no-records";
    }
  }
  return o;
}

const char* usage() {
  return "usage: qm4620 [options] [PORT]\n"
         "\n"
         "Test and alignment of the QM-4620 receiver over a serial line at 1200 bit/s.\n"
         "PORT is 1 or 2 (the last character counts, so COM2 works too); without it the\n"
         "logon asks for the port.\n"
         "\n"
         "  --com1=DEVICE   the device of port 1 (default /dev/ttyS0)\n"
         "  --com2=DEVICE   the device of port 2 (default /dev/ttyS1)\n"
         "  --sim           connect both ports to the built-in virtual receiver, on a\n"
         "                  virtual bench whose generator and trimmers follow the screens\n"
         "  --sim-standard  as --sim, a receiver without the additional memory\n"
         "  --sim-manual    the virtual receiver without the bench: a fixed 7.1 MHz,\n"
         "                  -40 dBm tone on the antenna input (with --sim-standard too)\n"
         "  --trace=FILE    append every byte of the exchange with the receiver to FILE\n"
         "  --generator=ADDRESS   a signal generator under SCPI that follows the screens:\n"
         "                  tcp://HOST[:PORT] (raw socket, port 5025), vxi11://HOST or\n"
         "                  usbtmc:///dev/usbtmcN\n"
         "  --generator2=ADDRESS  a second one, for the mixer screen's second tone\n"
         "  --generator-offset=DB the loss of cables and pads, added to every level set\n"
         "  --generator-max=DBM   the highest level given to the antenna input (default 0)\n"
         "  --counter=ADDRESS     a frequency counter under SCPI on the test points the\n"
         "                  screens name (TP7, TP1), addressed as a generator is\n"
         "  --voltmeter=ADDRESS   a voltmeter under SCPI on the others (TP5, TP3-TP4,\n"
         "                  TP2, Notch TP2, the audio output)\n"
         "  --records=FILE  keep the service record in FILE (default\n"
         "                  $XDG_DATA_HOME/qm4620/records.sqlite)\n"
         "  --no-records    keep no service record\n"
         "  --limits=FILE   the workshop's limits for the record's figures (default\n"
         "                  $XDG_CONFIG_HOME/qm4620/limits.toml, where it exists)\n"
         "  --workshop=SERVER  send every entry on to the workshop's server as well\n"
         "                  (postgresql://HOST/DATABASE or service=NAME; the password in\n"
         "                  ~/.pgpass or the service file, never here)\n"
         "  --bench=NAME    the bench's name in the record (default: the host name)\n"
         "  --unit=TEXT     the receiver's serial number, from its label, for the record\n"
         "                  (in capitals, without outer blanks, inner ones as one)\n"
         "  --operator=NAME the technician, for the record (default: the login name);\n"
         "                  each at most 64 characters of UTF-8, without control or\n"
         "                  bidirectional control characters\n"
         "  --help          show this text\n"
         "  --version       show the program's title and version\n";
}

}  // namespace qm::app
