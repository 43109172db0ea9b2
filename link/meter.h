// The road to the bench's measuring instruments: a frequency counter and a voltmeter on the
// receiver's test points, whether the virtual receiver's or instruments on the bench.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::link {

// What an instrument reads on a test point, each in its SI unit.
enum class Quantity { kFrequency, kPeriod, kDcVolts, kAcVolts };

constexpr std::string_view unit_of(Quantity q) {
  switch (q) {
    case Quantity::kFrequency:
      return "Hz";
    case Quantity::kPeriod:
      return "s";
    case Quantity::kDcVolts:
    case Quantity::kAcVolts:
      return "V";
  }
  return "";
}

// One reading as it came in.
struct MeterReading {
  std::uint64_t ask = 0;  // the number of the ask it answers
  Quantity quantity = Quantity::kFrequency;
  std::string point;
  // In unit_of(quantity); nothing when the instrument gave no number (no answer within its time,
  // an answer that is not a number, an overload or nothing to measure).
  std::optional<double> value;
  // Without a value, why; with one, the answer as the instrument gave it (for the trace).
  std::string text;
  double at_s = 0.0;  // when it came, on the program's clock
};

// One measuring instrument. Every call returns at once: an instrument that has to travel a
// network or a cable to its answer takes the ask into a thread of its own and hands the reading
// over when it has come.
class Meter {
 public:
  virtual ~Meter() = default;
  virtual bool reads(Quantity q) const = 0;
  // Asks for one reading of q at point ("TP7", "TP3-TP4", "NTP2", "AUDIO": the bench's names of
  // the points; a real instrument reads wherever the technician holds its probe). Gives the ask's
  // number. An ask made while a reading is under way waits for it; a later one takes its place.
  virtual std::uint64_t ask(Quantity q, std::string_view point) = 0;
  // The readings that came in since the last take, oldest first.
  virtual std::vector<MeterReading> take() = 0;
  // Whether a reading asked for is still to come.
  virtual bool busy() const = 0;
  // Empty while the instrument answers; once it has stopped answering, why (it is asked nothing
  // more, and its readings are the technician's from then on).
  virtual std::string failure() const = 0;
  // What measured a reading, as the record names it: "counter", "voltmeter", "virtual bench".
  virtual std::string_view by() const = 0;
  // Its identity for the record (an instrument's *IDN? answer).
  virtual std::string identity() const = 0;
  // The virtual bench's instruments read at once and on every point together (a probe on each,
  // as its panel shows them); a real one has one probe, held where the screen names.
  virtual bool at_once() const { return false; }
};

}  // namespace qm::link
