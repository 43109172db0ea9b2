// The roof. Command-line options.
#include "app/command_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qm::app {

namespace {

bool take_value(std::string_view arg, std::string_view name, std::string& out) {
  if (arg.substr(0, name.size()) != name) return false;
  out = std::string(arg.substr(name.size()));
  return true;
}

// A number in decimal (a sign, digits, a point), nothing behind it, within [low, high].
bool take_number(std::string_view arg, std::string_view name, double low, double high, double& out,
                 std::string& error) {
  std::string text;
  if (!take_value(arg, name, text)) return false;
  char* end = nullptr;
  const double v = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v) || v < low || v > high ||
      text.find_first_of("xXpPnN") != std::string::npos) {
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", low, high);
    error = "not a number from " + std::string(range) + " in " + std::string(arg);
    return true;
  }
  out = v;
  return true;
}

// A serial number or a name goes into the record and the report as it is typed: it must say
// something, fit a label's line, and hold no control characters.
std::string label_text_error(std::string_view arg, std::string_view text) {
  const std::string option(arg.substr(0, arg.find('=') + 1));
  if (text.find_first_not_of(' ') == std::string_view::npos) return "missing text in " + option;
  std::size_t characters = 0;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) return "a control character in " + option;
    // A UTF-8 character counts once, however many bytes it takes.
    if ((b & 0xC0) != 0x80) ++characters;
  }
  if (characters > kLabelTextMax) {
    return "more than " + std::to_string(kLabelTextMax) + " characters in " + option;
  }
  return {};
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  bool first_word = true;
  bool generator_limit_given = false;
  for (const std::string& a : args) {
    if (a.rfind("--", 0) != 0) {
      if (!first_word) o.command_line += ' ';
      o.command_line += a;
      first_word = false;
      continue;
    }
    if (take_value(a, "--com1=", o.com1) || take_value(a, "--com2=", o.com2)) {
      const std::string& device = a[5] == '1' ? o.com1 : o.com2;
      if (device.empty()) o.error = "missing device in " + a;
    } else if (take_value(a, "--trace=", o.trace)) {
      if (o.trace.empty()) o.error = "missing file in " + a;
    } else if (take_value(a, "--generator=", o.generator) ||
               take_value(a, "--generator2=", o.generator2)) {
      if ((a[11] == '=' ? o.generator : o.generator2).empty()) o.error = "missing address in " + a;
    } else if (take_number(a, "--generator-offset=", -100, 100, o.generator_offset_db, o.error) ||
               take_number(a, "--generator-max=", -130, 30, o.generator_max_dbm, o.error)) {
      generator_limit_given = true;
    } else if (take_value(a, "--records=", o.records)) {
      if (o.records.empty()) o.error = "missing file in " + a;
    } else if (a == "--no-records") {
      o.no_records = true;
    } else if (std::string unit; take_value(a, "--unit=", unit)) {
      o.error = label_text_error(a, unit);
      o.unit = unit;
    } else if (take_value(a, "--operator=", o.operator_name)) {
      o.error = label_text_error(a, o.operator_name);
    } else if (a == "--sim") {
      o.sim = true;
    } else if (a == "--sim-standard") {
      o.sim = o.sim_standard_edition = true;
    } else if (a == "--sim-manual") {
      o.sim = true;
      o.sim_bench = false;
    } else if (a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else {
      o.error = "unknown option " + a;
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
    } else if (o.no_records && !o.records.empty()) {
      o.error = "--records and --no-records together";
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
         "  --records=FILE  keep the service record in FILE (default\n"
         "                  $XDG_DATA_HOME/qm4620/records.sqlite)\n"
         "  --no-records    keep no service record\n"
         "  --unit=TEXT     the receiver's serial number, from its label, for the record\n"
         "  --operator=NAME the technician, for the record (default: the login name);\n"
         "                  each at most 64 characters, no control characters\n"
         "  --help          show this text\n"
         "  --version       show the program's title and version\n";
}

}  // namespace qm::app
