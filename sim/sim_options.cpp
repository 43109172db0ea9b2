// The command line of qm4620-sim and its bench commands.
#include "sim/sim_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "shell/long_options.h"
#include "sim/test_points.h"
#include "sim/virtual_instruments.h"

namespace qm::sim {

namespace {

// Accepts the text only if all of it is one finite number. strtod stops at the first character it
// can't use, so "1.5x" leaves end short of the text's end and fails, and "inf" or "nan" fails
// isfinite. Except for empty text, value is overwritten even when the answer is false, so callers
// must not use it then.
bool parse_double(const std::string& text, double& value) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but doesn't clear it on success, so an old error left here
  // would refuse a good number.
  errno = 0;
  value = std::strtod(begin, &end);
  return errno == 0 && end == begin + text.size() && std::isfinite(value);
}

// Base 0 lets the prefix choose the base: "0x1F" is 31, but "010" is octal and gives 8. As in
// parse_double, trailing characters or an overflow refuse the text.
bool parse_long(const std::string& text, long& value) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtol(begin, &end, 0);
  return errno == 0 && end == begin + text.size();
}

// "a,b,c" into numbers; false unless there are between min_count and max_count of them.
bool parse_list(const std::string& text, std::vector<double>& values, std::size_t min_count,
                std::size_t max_count) {
  values.clear();
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    double v = 0.0;
    // For the last number comma is npos, and the huge count that results makes substr run to the
    // end of the text. An empty item is refused by parse_double, so "1,,2" and "1," both fail.
    if (!parse_double(text.substr(start, comma - start), v)) return false;
    values.push_back(v);
    // Checked inside the loop so that an overlong list stops at the first number too many.
    if (values.size() > max_count) return false;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return values.size() >= min_count;
}

// Limits for every tone typed by the user, on the command line or at the bench: above 0 Hz up to 1
// GHz, and -200 to 30 dBm.
bool valid_tone(double frequency_hz, double level_dbm) {
  return frequency_hz > 0.0 && frequency_hz <= 1e9 && level_dbm >= -200.0 && level_dbm <= 30.0;
}

bool parse_tones(const std::string& text, std::size_t tones, AntennaSignal& signal) {
  std::vector<double> v;
  if (!parse_list(text, v, 2 * tones, 2 * tones)) return false;
  signal.tones.clear();
  for (std::size_t i = 0; i < tones; ++i) {
    if (!valid_tone(v[2 * i], v[2 * i + 1])) return false;
    // The position in the list becomes the generator number: 0 for the first tone, 1 for the
    // second.
    signal.tones.push_back({v[2 * i], v[2 * i + 1], static_cast<unsigned>(i)});
  }
  return true;
}

// RATE[,SEED]
bool parse_rate_seed(const std::string& text, double& rate, std::uint32_t& seed) {
  std::vector<double> v;
  // The seed is optional; without one the caller's seed stays as it was.
  if (!parse_list(text, v, 1, 2) || v[0] < 0.0 || v[0] > 1000.0) return false;
  rate = v[0];
  if (v.size() == 2) {
    // The seed arrives as a double, which holds each whole number up to 2^32 - 1 exactly. Refusing
    // fractions and values outside that range first keeps the cast below exact and defined.
    if (v[1] < 0.0 || v[1] > 4294967295.0 || v[1] != std::floor(v[1])) return false;
    seed = static_cast<std::uint32_t>(v[1]);
  }
  return true;
}

// Text from the bench's input, shown back: printable characters only.
std::string printable(const std::string& text) {
  std::string shown;
  for (char c : text) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  return shown;
}

std::string trimmer_list() {
  std::string list;
  for (std::string_view n : trimmer_names()) {
    if (!list.empty()) list += ' ';
    list += n;
  }
  return list;
}

}  // namespace

std::string sim_usage() {
  return "Usage: qm4620-sim [options]\n"
         "Puts a virtual QM-4620 receiver on a pseudo-terminal and prints its device path.\n"
         "  --edition=extended|standard  with or without the additional memory (default extended)\n"
         "  --no-extended-memory         the same as --edition=standard\n"
         "  --option-byte=N              the receiver's option byte, 0 to 255 (default 0);\n"
         "                               bit 2 also fits the 10 dB attenuator\n"
         "  --signal=FREQ_HZ,LEVEL_DBM   one generator on the antenna input\n"
         "  --two-tone=F1,L1,F2,L2       two generators (Hz, dBm)\n"
         "  --two-tone                   the mixer test: 0 dBm at 11.000 and 11.060 MHz\n"
         "  --aligned                    every trimmer at its best, as the receiver left the\n"
         "                               factory (default: in for service, each one off it)\n"
         "  --mixer-bias=X               trimmer VR1 from 0 to 1 (0.5 is its best)\n"
         "  --noise=RATE[,SEED]          unasked-for bytes per second on the line\n"
         "  --reading-noise=SD[,SEED]    noise on the level readings, in counts\n"
         "  --panel                      the bench panel in this terminal: the receiver's state,\n"
         "                               the generator, buttons, controls and trimmers on keys\n"
         "  --trace=FILE                 append every byte of the exchange to FILE\n"
         "  --link=PATH                  a symbolic link to the device at PATH (where nothing\n"
         "                               is yet), removed at the end\n"
         "  --scpi=PORT                  the generator as a raw SCPI socket on 127.0.0.1:PORT\n"
         "                               (0: any free port); its address follows the device\n"
         "  --scpi2=PORT                 the second tone's generator, the same way\n"
         "  --scpi-counter=PORT          a frequency counter on the test points, the same way\n"
         "  --scpi-voltmeter=PORT        a voltmeter on the test points, the same way\n"
         "  --help                       this text\n"
         "Without --panel, type help on the standard input for the bench commands.\n";
}

namespace {

using shell::Takes;

enum Option {
  kHelp,
  kPanel,
  kEdition,
  kNoExtendedMemory,
  kOptionByte,
  kSignal,
  kTwoTone,
  kAligned,
  kMixerBias,
  kNoise,
  kReadingNoise,
  kTrace,
  kLink,
  kScpi,
  kScpi2,
  kScpiCounter,
  kScpiVoltmeter,
  kOptionCount,
};

// In the order of the enumeration.
constexpr shell::LongOption kOptions[] = {
    {"help", Takes::kNothing, 'h'},    {"panel"},
    {"edition", Takes::kValue},        {"no-extended-memory"},
    {"option-byte", Takes::kValue},    {"signal", Takes::kValue},
    {"two-tone", Takes::kMaybeValue},  {"aligned"},
    {"mixer-bias", Takes::kValue},     {"noise", Takes::kValue},
    {"reading-noise", Takes::kValue},  {"trace", Takes::kValue},
    {"link", Takes::kValue},           {"scpi", Takes::kValue},
    {"scpi2", Takes::kValue},          {"scpi-counter", Takes::kValue},
    {"scpi-voltmeter", Takes::kValue},
};
static_assert(std::size(kOptions) == kOptionCount);

// Whether the option's value is good, and what it sets.
bool take(SimOptions& o, Option option, const std::optional<std::string>& given) {
  const std::string value = given.value_or("");
  long n = 0;
  switch (option) {
    case kHelp:
      o.help = true;
      return true;
    case kPanel:
      o.panel = true;
      return true;
    case kEdition:
      if (value != "extended" && value != "standard") return false;
      o.receiver.extended_memory = value == "extended";
      return true;
    case kNoExtendedMemory:
      o.receiver.extended_memory = false;
      return true;
    case kOptionByte:
      if (!parse_long(value, n) || n < 0 || n > 255) return false;
      o.receiver.option_byte = static_cast<std::uint8_t>(n);
      o.receiver.attenuator_10db = (n & 0x04) != 0;
      return true;
    case kSignal:
      return parse_tones(value, 1, o.antenna);
    case kTwoTone:
      if (!given) {
        o.antenna = AntennaSignal::mixer_two_tone();
        return true;
      }
      return parse_tones(value, 2, o.antenna);
    case kAligned:
      o.aligned = true;
      return true;
    case kMixerBias: {
      double bias = 0.0;
      if (!parse_double(value, bias) || bias < 0.0 || bias > 1.0) return false;
      o.mixer_bias = bias;
      return true;
    }
    case kNoise:
      return parse_rate_seed(value, o.line.noise_rate_per_s, o.line.noise_seed);
    case kReadingNoise:
      return parse_rate_seed(value, o.receiver.reading_noise_counts, o.receiver.noise_seed);
    case kTrace:
      o.trace = value;
      return !value.empty();
    case kLink:
      o.link = value;
      return !value.empty();
    case kScpi:
    case kScpi2:
    case kScpiCounter:
    case kScpiVoltmeter:
      if (!parse_long(value, n) || n < 0 || n > 65535) return false;
      (option == kScpi          ? o.scpi_port
       : option == kScpi2       ? o.scpi2_port
       : option == kScpiCounter ? o.scpi_counter_port
                                : o.scpi_voltmeter_port) = static_cast<int>(n);
      return true;
    case kOptionCount:
      break;
  }
  return false;
}

}  // namespace

std::optional<SimOptions> parse_sim_options(const std::vector<std::string>& args,
                                            std::string& error) {
  SimOptions o;
  for (const shell::CommandItem& item : shell::read_command_line(args, kOptions)) {
    // The virtual receiver takes no words.
    if (item.kind != shell::CommandItem::Kind::kOption ||
        !take(o, static_cast<Option>(item.option), item.value)) {
      error = "bad option: " + item.text;
      return std::nullopt;
    }
  }
  return o;
}

void apply_bench(const SimOptions& options, Receiver& receiver) {
  receiver.set_antenna(options.antenna);
  Hardware& hw = receiver.hardware();
  if (options.aligned) {
    const Hardware as_built;
    hw.mixer_bias = as_built.mixer_bias;
    hw.if_peak = as_built.if_peak;
    hw.trimmers = as_built.trimmers;
  } else {
    // The receiver on the bench has come in for service: every trimmer the screens name, VR1 and
    // L26 among them, is off its best, for the technician to find.
    trimmers_as_found(hw);
  }
  if (options.mixer_bias) hw.mixer_bias = *options.mixer_bias;
}

// Carries out one line and returns the text to show: "" for nothing to say, a leading '?' for a
// refusal. quit is only ever set to true here, so the caller must start it at false. Words split
// at white space, so a tone list must be typed without blanks: "signal 7.1e6, -73" counts as too
// many words.
std::string bench_command(Receiver& receiver, const std::string& line, bool& quit) {
  std::istringstream in(line);
  std::string word, arg, extra, more;
  in >> word >> arg >> extra >> more;
  if (word.empty()) return "";
  // Handled before the word count check below because trim alone takes two arguments.
  if (word == "trim" && more.empty()) {
    double setting = 0.0;
    // Points into the receiver's own hardware, so the new value is parsed into setting and written
    // through t only once it has passed the range check.
    double* t = trimmer(receiver.hardware(), arg);
    if (!t) return "? no trimmer " + printable(arg) + "; the names are " + trimmer_list();
    if (!parse_double(extra, setting) || setting < 0.0 || setting > 1.0) {
      return "? trim " + printable(arg) + " X takes X from 0 to 1";
    }
    *t = setting;
    std::string name = printable(arg);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name + " at " + extra;
  }
  if (!extra.empty()) return "? too many words; type help";

  long n = 0;
  // Tried for every command; those that take no whole number ignore the result.
  bool has_number = parse_long(arg, n);
  if ((word == "button" || word == "hold") && has_number && n >= 1 && n <= 9) {
    // The button code is the ASCII digit of its number: button 3 gives 0x33.
    auto code = static_cast<std::uint8_t>(0x30 + n);
    if (word == "button") {
      receiver.tap_button(code);
    } else {
      receiver.press_button(code);
    }
    return "button " + std::to_string(n) + (word == "hold" ? " held" : " pressed");
  }
  if (word == "release" && arg.empty()) {
    receiver.release_button();
    return "buttons released";
  }
  // The limits are checked on the long, before it is narrowed to int.
  if ((word == "spin" || word == "volume" || word == "tune") && has_number && n >= -1000 &&
      n <= 1000) {
    int steps = static_cast<int>(n);
    if (word == "spin") receiver.turn_spin_wheel(steps);
    if (word == "volume") receiver.turn_volume(steps);
    if (word == "tune") receiver.turn_tuning(steps);
    return word + " turned " + std::to_string(steps);
  }
  AntennaSignal signal;
  if (word == "two-tone" && arg.empty()) {
    receiver.set_antenna(AntennaSignal::mixer_two_tone());
    return "antenna input set";
  }
  // signal reaches the receiver only after a full parse; a malformed list falls through to the
  // last reply instead and leaves the antenna as it was.
  if ((word == "signal" && parse_tones(arg, 1, signal)) ||
      (word == "two-tone" && parse_tones(arg, 2, signal))) {
    receiver.set_antenna(signal);
    return "antenna input set";
  }
  if (word == "off" && arg.empty()) {
    receiver.set_antenna(AntennaSignal::off());
    return "antenna input off";
  }
  double setting = 0.0;
  if ((word == "bias" || word == "l26") && parse_double(arg, setting) && setting >= 0.0 &&
      setting <= 1.0) {
    (word == "bias" ? receiver.hardware().mixer_bias : receiver.hardware().if_peak) = setting;
    return (word == "bias" ? "mixer bias " : "L26 at ") + arg;
  }
  if (word == "measure" && !arg.empty()) {
    std::optional<TestPoint> point = point_by_name(arg);
    if (!point) return "? no test point " + printable(arg) + "; TP7 TP1 TP5 TP3-TP4 TP2 NTP2 AUDIO";
    return std::string(point_code(*point)) + " " + reading_text(read_point(*point, receiver));
  }
  if (word == "power" && (arg == "on" || arg == "off")) {
    receiver.set_powered(arg == "on");
    return "power " + arg;
  }
  if (word == "status" && arg.empty()) {
    // The frequency and the reading both come from this one copy of the path, so they belong
    // together. No noise_counts are passed, so the reading is the bare meter response: with
    // default hardware, no generator and a nonzero tuning word, the -127 dBm noise floor gives 65
    // - 14 = 51.
    SignalPath path = receiver.signal_path();
    char text[160];
    std::snprintf(text, sizeof text,
                  "tuned %.0f Hz, filter byte %02X, front end %u, lock-out %d, reading %d%s",
                  tuned_frequency_hz(path.tuning_word), path.filter_byte, path.front_end,
                  receiver.lock_out_level(),
                  level_reading(receiver.antenna(), path, receiver.hardware()),
                  receiver.powered() ? "" : ", switched off");
    return text;
  }
  if (word == "quit" && arg.empty()) {
    // The caller acts on the flag after the line is done; the empty reply means nothing is
    // printed.
    quit = true;
    return "";
  }
  if (word == "help" && arg.empty()) {
    return "bench commands:\n"
           "  button N      press and let go front-panel button N (1 Mode >, ... 9 Power)\n"
           "  hold N        hold button N down;  release  lets go\n"
           "  spin N        turn the spin wheel N steps (negative: back);  volume N, tune N\n"
           "  signal F,L    one generator at F Hz, L dBm;  two-tone F1,L1,F2,L2;  off\n"
           "  two-tone      the mixer test: 0 dBm at 11.000 and 11.060 MHz\n"
           "  trim NAME X   trimmer NAME to X, 0 to 1: Q45 TC1 L50 L51 C153 C161 C154 C162\n"
           "                VR2 VR3 TC2 NVR1 NVR2, and VR1 L26 (also set by bias X, l26 X)\n"
           "  measure P     the instrument on TP7 TP1 TP5 TP3-TP4 TP2 NTP2 (Notch TP2) AUDIO\n"
           "  power on|off  switch the receiver;  status  what it is tuned to and reads\n"
           "  quit          stop the virtual receiver";
  }
  // Also the answer to a known command whose argument failed its check, such as "button 12" or
  // "bias 2", since those checks are part of the conditions above.
  return "? " + printable(line) + " (type help)";
}

}  // namespace qm::sim
