// The road to the bench: what the program may ask of a signal generator on the receiver's antenna
// input, whether it is the virtual receiver's or an instrument on the bench.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::link {

// A generator as it stands: the carrier's frequency and level at the antenna input, and whether
// its RF output is on. Frequency and level are kept while the output is off.
struct GeneratorSetting {
  double frequency_hz = 0.0;
  double level_dbm = -200.0;
  bool output_on = false;
};

// One signal generator. Every call returns at once: a generator that has to travel a cable or a
// network to its instrument queues the setting and applies it in the background.
class Generator {
 public:
  virtual ~Generator() = default;
  virtual void set_frequency(double frequency_hz) = 0;
  // The level the receiver is to see at its antenna input (dBm).
  virtual void set_level(double level_dbm) = 0;
  virtual void set_output(bool on) = 0;
  // What it stands at now: the last setting asked for, or what someone else turned it to.
  virtual GeneratorSetting setting() const = 0;
  // Blocks until what was asked for has reached the instrument (or the instrument has failed),
  // timeout_s at most; true when it has. Only for a prompt that waits for a key anyway: a live
  // loop never waits for a generator.
  virtual bool wait_applied(double timeout_s) {
    (void)timeout_s;
    return true;
  }
  // Why what was last asked for is not given (a setting this generator may not make: its output
  // is off instead), or "" when it is.
  virtual std::string refusal() const { return {}; }
  // "" while the generator follows; once it is lost (an instrument that stopped answering or
  // reported an error), why: it is not spoken to again.
  virtual std::string failure() const { return {}; }
};

// What the bench's hands turn and press on the receiver itself. A real bench leaves all of it to
// the technician: only the virtual receiver lends its trimmers and front panel to the bench.
enum class Trimmer {
  kIfPeak,     // coil L26 of the IF
  kMixerBias,  // trimmer VR1 of the mixer
};

class TrimmerHands {
 public:
  virtual ~TrimmerHands() = default;
  // Turns a trimmer by delta (its whole range is 0 to 1); it stops at either end.
  virtual void turn(Trimmer trimmer, double delta) = 0;
  // Holds a front-panel button down (its key code), and lets it go.
  virtual void press_button(int code) = 0;
  virtual void release_button() = 0;
  virtual void turn_spin_wheel(int steps) = 0;
  virtual void turn_volume(int steps) = 0;
  virtual void turn_tuning(int steps) = 0;
  // An alignment trimmer by the name its screen gives it ("Q45", "TC1", "NVR2"), turned by delta
  // (its range 0 to 1, stopping at either end); false for one these hands cannot reach.
  virtual bool turn_trimmer(std::string_view name, double delta) = 0;
  // The bench instrument on a test point as the bench names it ("TP7", "TP3-TP4", "NTP2",
  // "AUDIO"): its reading in the point's unit (the audio output in dB against the output without
  // the notch), or nothing when there is nothing to read there now.
  virtual std::optional<double> measure(std::string_view point) = 0;
};

}  // namespace qm::link
