// The virtual bench's measuring instruments: a frequency counter and a voltmeter on the virtual
// receiver's test points, in the program itself (--sim) or behind a SCPI socket (qm4620-sim
// --scpi-counter, --scpi-voltmeter).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/meter.h"
#include "sim/scpi_server.h"
#include "sim/test_points.h"

namespace qm::sim {

class Receiver;

enum class MeterKind { kCounter, kVoltmeter };

// What the instrument of kind reads of q on a point, in q's SI unit: a counter the frequency or
// the period of the point's signal, a voltmeter its voltage. Nothing where there is nothing to
// read (no pulses on TP1, a counter on a DC point); why says so.
std::optional<double> meter_value(MeterKind kind, link::Quantity q, TestPoint point,
                                  const Receiver& receiver, std::string& why);

// Where the trainee holds the probe for q when no bench command has put it elsewhere: a counter
// on TP7 for a frequency and TP1 for a period; a voltmeter on the DC point (TP3-TP4, Notch TP2,
// TP5) or the AC point (TP2, the audio output) whose window the receiver's present state names,
// else on TP5 or the audio output.
TestPoint probe_point(link::Quantity q, const Receiver& receiver);

// The in-process instrument of --sim: a reading is there when asked, on the point asked for.
class VirtualMeter final : public link::Meter {
 public:
  VirtualMeter(const Receiver& receiver, MeterKind kind) : receiver_(receiver), kind_(kind) {}

  bool reads(link::Quantity q) const override;
  std::uint64_t ask(link::Quantity q, std::string_view point) override;
  std::vector<link::MeterReading> take() override;
  bool busy() const override { return false; }
  std::string failure() const override { return {}; }
  std::string_view by() const override { return "virtual bench"; }
  std::string identity() const override;
  bool at_once() const override { return true; }

 private:
  const Receiver& receiver_;
  MeterKind kind_;
  std::uint64_t asks_ = 0;
  std::vector<link::MeterReading> readings_;
};

// The instrument behind a SCPI socket. It takes *IDN?, *RST, *OPC?, *CLS, :SYSTem:ERRor[:NEXT]?
// and, a counter, :MEASure:FREQuency? and :MEASure:PERiod?, a voltmeter :MEASure:VOLTage[:DC]?
// and :MEASure:VOLTage:AC? (their parameters, an expected value and a resolution, are taken and
// left aside), :CONFigure: with the same, :CONFigure? and :READ?; long or short, any case.
class ScpiMeterInstrument final : public ScpiResponder {
 public:
  ScpiMeterInstrument(const Receiver& receiver, MeterKind kind);

  std::vector<std::string> take_line(std::string_view line) override;
  std::string state() const override;
  // The next reading is answered with text that is no number.
  std::string fail_next() override;

  // The bench command "probe counter|voltmeter POINT|auto": the probe held on POINT, or back
  // where the screen's state names (auto).
  void hold_probe(std::optional<TestPoint> point) { held_ = point; }
  // What it was last asked (the query's header as it came, in glyphs only), on which point, and
  // what it answered; all empty before the first reading.
  struct Exchange {
    std::string asked;   // ":MEAS:FREQ?"
    std::string point;   // "TP7"
    std::string answer;  // "+7.500017900E+07"
    bool operator==(const Exchange&) const = default;
  };
  const Exchange& last() const { return last_; }

 private:
  void unit(std::string_view text, std::vector<std::string>& answers);
  // The answer to asked, a reading of q.
  std::string reading(std::string_view asked, link::Quantity q);
  void error(int code, std::string_view text);

  const Receiver& receiver_;
  MeterKind kind_;
  std::string identity_;
  link::Quantity configured_;
  std::optional<TestPoint> held_;
  ScpiErrorQueue errors_;
  bool garble_next_ = false;
  Exchange last_;
};

}  // namespace qm::sim
