// The virtual bench's counter and voltmeter: what each reads on the test points, in the program
// and behind a SCPI socket.
#include "sim/virtual_meters.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "sim/firmware.h"

namespace qm::sim {

namespace {

using Q = link::Quantity;

// SCPI's answer for a reading that is not there (IEEE 488.2's not-a-number).
constexpr const char* kNotANumber = "9.91E+37";

bool counted(TestPoint p) {
  return p == TestPoint::kTp7 || p == TestPoint::kTp1;
}

// The point's reading in SI units: the test points give MHz and mV where a screen speaks of them.
std::optional<double> si(const Reading& r) {
  if (!r.value) return std::nullopt;
  if (r.unit == "MHz") return *r.value * 1e6;
  if (r.unit == "mV") return *r.value * 1e-3;
  return *r.value;
}

std::string upper(std::string_view s) {
  return scpi_upper(s);
}

std::string_view trim(std::string_view s) {
  return scpi_trim(s);
}

bool is(std::string_view word, std::string_view mnemonic) {
  return scpi_mnemonic_matches(word, mnemonic);
}

// The quantity a header's words after MEASure or CONFigure name: FREQuency, PERiod,
// VOLTage[:DC], VOLTage:AC.
std::optional<Q> quantity_of(const std::vector<std::string>& w, std::size_t from) {
  const std::size_t n = w.size() - from;
  if (n == 1 && is(w[from], "FREQuency")) return Q::kFrequency;
  if (n == 1 && is(w[from], "PERiod")) return Q::kPeriod;
  if (n >= 1 && n <= 2 && is(w[from], "VOLTage")) {
    if (n == 1 || w[from + 1] == "DC") return Q::kDcVolts;
    if (w[from + 1] == "AC") return Q::kAcVolts;
  }
  return std::nullopt;
}

std::string_view conf_word(Q q) {
  switch (q) {
    case Q::kFrequency:
      return "\"FREQ\"";
    case Q::kPeriod:
      return "\"PER\"";
    case Q::kDcVolts:
      return "\"VOLT\"";
    case Q::kAcVolts:
      return "\"VOLT:AC\"";
  }
  return "\"\"";
}

}  // namespace

std::optional<double> meter_value(MeterKind kind, link::Quantity q, TestPoint point,
                                  const Receiver& receiver, std::string& why) {
  const bool counter = kind == MeterKind::kCounter;
  if (counter != (q == Q::kFrequency || q == Q::kPeriod)) {
    why = counter ? "a counter reads no volts" : "a voltmeter counts nothing";
    return std::nullopt;
  }
  const Reading r = read_point(point, receiver);
  if (counter) {
    if (!counted(point)) {
      why = "nothing to count on " + std::string(point_name(point));
      return std::nullopt;
    }
    const std::optional<double> v = si(r);
    if (!v || *v <= 0.0) {
      why = point == TestPoint::kTp1 ? "no pulses" : "no signal";
      return std::nullopt;
    }
    // TP7 is counted as a frequency, TP1 as a period; either gives the other.
    const bool as_given = (point == TestPoint::kTp7) == (q == Q::kFrequency);
    return as_given ? *v : 1.0 / *v;
  }
  if (counted(point)) {
    why = "no voltage to read on " + std::string(point_name(point));
    return std::nullopt;
  }
  // A DC voltmeter on an AC point, or the other way round, reads next to nothing.
  const bool ac_point = point == TestPoint::kTp2 || point == TestPoint::kAudio;
  if (ac_point != (q == Q::kAcVolts)) return 0.0;
  return si(r);
}

TestPoint probe_point(link::Quantity q, const Receiver& receiver) {
  auto named = [&](TestPoint p) { return read_point(p, receiver).window.has_value(); };
  switch (q) {
    case Q::kFrequency:
      return TestPoint::kTp7;
    case Q::kPeriod:
      return TestPoint::kTp1;
    case Q::kDcVolts:
      for (TestPoint p : {TestPoint::kTp3Tp4, TestPoint::kNotchTp2, TestPoint::kTp5}) {
        if (named(p)) return p;
      }
      return TestPoint::kTp5;
    case Q::kAcVolts:
      return named(TestPoint::kTp2) ? TestPoint::kTp2 : TestPoint::kAudio;
  }
  return TestPoint::kTp5;
}

// --- the in-process instrument ---

bool VirtualMeter::reads(link::Quantity q) const {
  return (kind_ == MeterKind::kCounter) == (q == Q::kFrequency || q == Q::kPeriod);
}

std::uint64_t VirtualMeter::ask(link::Quantity q, std::string_view point) {
  link::MeterReading r;
  r.ask = ++asks_;
  r.quantity = q;
  r.point = std::string(point);
  if (const std::optional<TestPoint> at = point_by_name(point)) {
    r.value = meter_value(kind_, q, *at, receiver_, r.text);
  } else {
    r.text = "no test point " + r.point;
  }
  readings_.push_back(std::move(r));
  return asks_;
}

std::vector<link::MeterReading> VirtualMeter::take() {
  std::vector<link::MeterReading> taken;
  taken.swap(readings_);
  return taken;
}

std::string VirtualMeter::identity() const {
  return kind_ == MeterKind::kCounter ? "QM4620-SIM,VIRTUAL FREQUENCY COUNTER,0,counter,3.1"
                                      : "QM4620-SIM,VIRTUAL DIGITAL MULTIMETER,0,voltmeter,3.1";
}

// --- the instrument behind a socket ---

ScpiMeterInstrument::ScpiMeterInstrument(const Receiver& receiver, MeterKind kind)
    : receiver_(receiver),
      kind_(kind),
      identity_(VirtualMeter(receiver, kind).identity()),
      configured_(kind == MeterKind::kCounter ? Q::kFrequency : Q::kDcVolts) {}

std::string ScpiMeterInstrument::state() const {
  return std::string(held_ ? "probe on " + std::string(point_name(*held_))
                           : "probe where the screen names") +
         (last_.asked.empty() ? ""
                              : ", last " + last_.asked + " " + last_.point + " " + last_.answer);
}

std::string ScpiMeterInstrument::fail_next() {
  garble_next_ = true;
  return "scpi the next reading is no number";
}

std::vector<std::string> ScpiMeterInstrument::take_line(std::string_view line) {
  return scpi_units(line, [this](std::string_view u, std::vector<std::string>& a) { unit(u, a); });
}

void ScpiMeterInstrument::error(int code, std::string_view text) {
  errors_.add(code, text);
}

std::string ScpiMeterInstrument::reading(std::string_view asked, link::Quantity q) {
  const TestPoint at = held_ ? *held_ : probe_point(q, receiver_);
  std::string why;
  const std::optional<double> v = meter_value(kind_, q, at, receiver_, why);
  std::string answer = kNotANumber;
  if (garble_next_) {
    garble_next_ = false;
    answer = "#OVLD?";
  } else if (v) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.9E", *v);
    answer = text;
  }
  last_ = {scpi_shown(asked), std::string(point_name(at)), answer};
  return answer;
}

void ScpiMeterInstrument::unit(std::string_view text, std::vector<std::string>& answers) {
  if (text.empty()) return;
  std::size_t gap = 0;
  while (gap < text.size() && !std::isspace(static_cast<unsigned char>(text[gap]))) ++gap;
  std::string header = upper(text.substr(0, gap));
  const std::string_view params = trim(text.substr(gap));
  const bool query = !header.empty() && header.back() == '?';
  if (query) header.pop_back();

  if (!header.empty() && header[0] == '*') {
    if (!params.empty()) return error(-108, "Parameter not allowed");
    if (header == "*IDN" && query) return answers.push_back(identity_);
    if (header == "*OPC" && query) return answers.push_back("1");
    if (header == "*CLS" && !query) return errors_.clear();
    if ((header == "*RST" || header == "*OPC") && !query) return;
    return error(-113, "Undefined header");
  }

  std::vector<std::string> w;
  std::string_view h = header;
  if (h.starts_with(':')) h.remove_prefix(1);
  for (;;) {
    const std::size_t colon = h.find(':');
    w.emplace_back(h.substr(0, colon));
    if (colon == std::string_view::npos) break;
    h.remove_prefix(colon + 1);
  }
  for (const std::string& word : w) {
    if (word.empty()) return error(-102, "Syntax error");
  }
  const std::string_view asked = text.substr(0, gap);

  if (is(w[0], "SYSTem") && w.size() >= 2 && is(w[1], "ERRor") &&
      (w.size() == 2 || (w.size() == 3 && is(w[2], "NEXT")))) {
    if (!query) return error(-113, "Undefined header");
    answers.push_back(errors_.next());
    return;
  }
  if (w.size() == 1 && is(w[0], "READ") && query) {
    return answers.push_back(reading(asked, configured_));
  }
  if (w.size() == 1 && is(w[0], "CONFigure") && query) {
    return answers.push_back(std::string(conf_word(configured_)));
  }
  const bool measure = is(w[0], "MEASure");
  if ((measure || is(w[0], "CONFigure")) && w.size() >= 2) {
    const std::optional<Q> q = quantity_of(w, 1);
    if (!q) return error(-113, "Undefined header");
    const bool counter_q = *q == Q::kFrequency || *q == Q::kPeriod;
    if (counter_q != (kind_ == MeterKind::kCounter)) return error(-113, "Undefined header");
    if (measure != query) return error(-113, "Undefined header");
    configured_ = *q;
    if (!measure) return;
    return answers.push_back(reading(asked, *q));
  }
  error(-113, "Undefined header");
}

}  // namespace qm::sim
