// The virtual receiver's test points and the trimmers behind them: what a counter, a voltmeter or
// a level meter on each point reads for the state the program set and the trimmers as they stand.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::sim {

class Receiver;
struct Hardware;

// The trimmers the alignment screens name, each from 0.0 (one end, fully counter-clockwise) to
// 1.0 (the other). A receiver as built has them at their best; one that comes in for service
// (as_found) has every one of them off it. VR1 and L26 are kept in Hardware with the signal
// path they belong to.
struct Trimmers {
  double q45 = 0.46;  // the reference TCXO: its frequency, a few ppm either way
  double tc1 = 0.55;  // the clock crystal's trimmer capacitor
  double l50 = 0.50;  // the local oscillator's coils, in every range
  double l51 = 0.50;
  double c153 = 0.50;  // the capacitors switched in for ranges 2 and 4
  double c161 = 0.50;
  double c154 = 0.50;  // the capacitors switched in for ranges 3 and 4
  double c162 = 0.50;
  double vr2 = 0.48;        // synchronous detector phase
  double vr3 = 0.53;        // synchronous detector VCO centre
  double tc2 = 0.57;        // the 44.5 MHz HET filter
  double notch_vr1 = 0.44;  // notch tracking phase
  double notch_vr2 = 0.61;  // second notch pole

  static Trimmers as_found();
};

// A trimmer by the name its screen gives it ("Q45", "TC1", "L50", "C153", "VR2", "TC2", "NVR1"
// for Notch VR1, and VR1, L26), in any case; nullptr for a name the receiver has no trimmer by.
double* trimmer(Hardware& hw, std::string_view name);
const double* trimmer(const Hardware& hw, std::string_view name);
// Every trimmer name, in the order of the screens.
std::span<const std::string_view> trimmer_names();

enum class TestPoint {
  kTp7,       // local oscillator frequency (counter)
  kTp1,       // the clock's pulse period (counter)
  kTp5,       // the local oscillator's tuning voltage (voltmeter)
  kTp3Tp4,    // the synchronous detector's DC voltage between TP3 and TP4 (voltmeter)
  kTp2,       // the 44.5 MHz HET signal (RF voltmeter)
  kNotchTp2,  // the notch filter's tracking voltage (voltmeter)
  kAudio,     // the receiver's audio output (audio level meter)
};
inline constexpr TestPoint kTestPoints[] = {
    TestPoint::kTp7, TestPoint::kTp1,      TestPoint::kTp5,  TestPoint::kTp3Tp4,
    TestPoint::kTp2, TestPoint::kNotchTp2, TestPoint::kAudio};

// "TP7", "TP3-TP4", "Notch TP2", "Audio output": the point as the panel labels it.
std::string_view point_name(TestPoint point);
// The one word a bench command gives it: "TP7", "TP3-TP4", "NTP2", "AUDIO".
std::string_view point_code(TestPoint point);
// The point a bench command names by its code, in any case; "TP3" is TP3-TP4 too.
std::optional<TestPoint> point_by_name(std::string_view name);

// The window a screen names for a reading, in the reading's unit, both ends inside.
struct Window {
  double low;
  double high;
  bool holds(double v) const { return v >= low && v <= high; }
};

struct Reading {
  TestPoint point;
  // In the point's unit: MHz, s, V, mV; nothing when the point shows nothing to measure (no
  // clock pulses outside the clock's test state).
  std::optional<double> value;
  std::string_view unit;
  bool unlocked = false;  // TP5: the PLL out of lock, the voltage at a rail of the loop filter
  // The window the screen for this state of the receiver names; nothing in other states.
  std::optional<Window> window;
  // The audio output: its level against the output without the notch, in dB.
  std::optional<double> relative_db;

  // In the window, out of it, or nothing when no window applies now.
  std::optional<bool> in_window() const;
};

Reading read_point(TestPoint point, const Receiver& receiver);

// The reading as an instrument shows it: "75.000150 MHz", "13.57 V", "unlocked", "no pulses".
std::string reading_text(const Reading& reading);

// The local oscillator: the frequency the PLL is asked for and the range it runs on (1 to 4).
struct Oscillator {
  double wanted_hz;
  int range;
  double tuning_v;  // the loop's control voltage (at a rail when unlocked)
  bool locked;
  double actual_hz;  // with the reference's error when locked, the VCO's own otherwise
};
Oscillator local_oscillator(const Receiver& receiver);

}  // namespace qm::sim
