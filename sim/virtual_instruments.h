// The virtual bench: the generators on the virtual receiver's antenna input and the hands that
// turn its trimmers and press its front panel, for the bench that follows the screen.
#pragma once

#include "link/generator.h"
#include "sim/firmware.h"
#include "sim/signal_model.h"
#include "sim/virtual_meters.h"

namespace qm::sim {

// The bench's generator range.
inline constexpr double kGeneratorMin_dbm = -130.0;
inline constexpr double kGeneratorMax_dbm = 13.0;

// The trimmers of a receiver that comes onto the bench for service: VR1 off its best, L26 off
// its peak and the other alignment screens' trimmers off theirs, so each screen has something to
// show.
inline constexpr double kMixerBiasAsFound = 0.25;
inline constexpr double kIfPeakAsFound = 0.3;
void trimmers_as_found(Hardware& hw);

// One of the two tones on the antenna input (0: the first, 1: the mixer screen's second). It
// reads the antenna as it stands, so a tone set at the panel or by a bench command counts; a
// frequency or level set while the output is off waits for the output to come on.
class VirtualGenerator final : public link::Generator {
 public:
  VirtualGenerator(Receiver& receiver, unsigned index) : receiver_(receiver), index_(index) {}

  void set_frequency(double frequency_hz) override;
  void set_level(double level_dbm) override;
  void set_output(bool on) override;
  link::GeneratorSetting setting() const override;

 private:
  Tone* tone(AntennaSignal& signal) const;

  Receiver& receiver_;
  unsigned index_;
  // What the tone comes back with when switched on again.
  Tone off_{7.1e6, -40.0};
};

class VirtualHands final : public link::TrimmerHands {
 public:
  explicit VirtualHands(Receiver& receiver) : receiver_(receiver) {}

  void turn(link::Trimmer trimmer, double delta) override;
  void press_button(int code) override;
  void release_button() override { receiver_.release_button(); }
  void turn_spin_wheel(int steps) override { receiver_.turn_spin_wheel(steps); }
  void turn_volume(int steps) override { receiver_.turn_volume(steps); }
  void turn_tuning(int steps) override { receiver_.turn_tuning(steps); }
  bool turn_trimmer(std::string_view name, double delta) override;
  std::optional<double> measure(std::string_view point) override;

 private:
  Receiver& receiver_;
};

// Everything the virtual receiver lends the bench.
struct VirtualInstruments {
  explicit VirtualInstruments(Receiver& receiver)
      : first(receiver, 0),
        second(receiver, 1),
        hands(receiver),
        counter(receiver, MeterKind::kCounter),
        voltmeter(receiver, MeterKind::kVoltmeter) {}
  VirtualGenerator first;
  VirtualGenerator second;
  VirtualHands hands;
  // The counter and the voltmeter on the test points.
  VirtualMeter counter;
  VirtualMeter voltmeter;
};

}  // namespace qm::sim
