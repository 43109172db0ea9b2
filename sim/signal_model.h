// The virtual receiver's signal path: what its S-meter reads for the signal on the antenna input.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/test_points.h"

namespace qm::sim {

// The synthesiser counts a 44.545 MHz reference in 2^24 steps: 0x28CDBE is 7.1 MHz.
inline constexpr double kTuningStep_hz = 44.545e6 / 16777216.0;

// One unmodulated generator on the 50 ohm antenna input. generator says whose tone it is (0: the
// first generator, 1: the mixer screen's second), so each keeps its own tone whichever of them is
// switched on or off first.
struct Tone {
  double frequency_hz = 0.0;
  double level_dbm = -200.0;
  unsigned generator = 0;
};

// The bench on the antenna input: no generator (off), one tone, or two tones.
struct AntennaSignal {
  std::vector<Tone> tones;

  static AntennaSignal off() { return {}; }
  static AntennaSignal one_tone(double frequency_hz, double level_dbm) {
    return {{{frequency_hz, level_dbm}}};
  }
  static AntennaSignal two_tones(double f1_hz, double level1_dbm, double f2_hz, double level2_dbm) {
    return {{{f1_hz, level1_dbm, 0}, {f2_hz, level2_dbm, 1}}};
  }
  // The two-signal source of the mixer bias adjustment: 0 dBm each at 11.000 and 11.060 MHz.
  static AntennaSignal mixer_two_tone() { return two_tones(11.000e6, 0.0, 11.060e6, 0.0); }
};

// What the receiver is built with and trimmed to: nothing on the serial line reaches these.
struct Hardware {
  double preamp_gain_db = 12.0;
  double attenuator_step_db = 20.0;  // 10 on the edition with the 10 dB attenuator option
  int attenuator_steps = 4;          // the 10 dB attenuator has 2
  double mixer_bias = 0.5;           // trimmer VR1, 0.0 (one end) to 1.0 (other end)
  double if_peak = 0.5;              // coil L26 of the IF, 0.0 to 1.0, peaked at kIfPeakBest
  double noise_floor_dbm = -127.0;   // the receiver's own noise in the IF bandwidth
  // The calibration marker, injected behind the front end, at the S9 level: 20 dB below it the
  // meter still rises one count per dB, so the filter references measured from it come out as
  // counts for 20 dB and for 6 dB.
  double marker_dbm = -73.0;
  // The trimmers of the alignment screens, behind the test points.
  Trimmers trimmers;
};

// The page-0 bytes that set up the signal path.
struct SignalPath {
  std::uint32_t tuning_word = 0x28CDBE;  // 0x1A-0x1C
  std::uint8_t filter_byte = 0x10;       // 0x28
  std::uint8_t front_end = 0x01;         // 0x30
};

// Filter byte bits: the preselector sections in the antenna path, which cross over at 1.6 MHz.
// Each has its 3 dB corner there, so a section switched in on the wrong side of the crossover
// takes a few dB off a signal near it and far more off one further away.
inline constexpr std::uint8_t kFilterHighPass = 0x10;  // high-pass, used above 1.6 MHz
inline constexpr std::uint8_t kFilterLowPass = 0x40;   // low-pass, used below 1.6 MHz
inline constexpr double kFilterCrossover_hz = 1.6e6;

double tuned_frequency_hz(std::uint32_t tuning_word);

// Gain of the front end for the selection byte at 0x30: 0 pre-amplifier on, 1 straight through,
// 2 to 5 the attenuator steps one to four.
double front_end_gain_db(std::uint8_t front_end, const Hardware& hw);

// Loss (a value <= 0) of the preselector at a frequency, for the sections the filter byte selects
// (the low-pass section with 1 dB of its own in its pass band), plus the 30 MHz low-pass that is
// always in the path and takes about 2 dB at the top of the range.
double rf_filter_db(double frequency_hz, std::uint8_t filter_byte);

// The filter byte after the receiver has chosen the preselector for a tuned frequency.
std::uint8_t select_filter(std::uint8_t filter_byte, double tuned_hz);

// Loss (<= 0) of the IF selectivity for a signal offset_hz from the tuned frequency.
double selectivity_db(double offset_hz);

// Gain (<= 0) of the IF for the setting of its coil L26: 0 at the peak, falling off on both
// sides (some 3 dB at 0.3 or 0.7, 20 dB at the ends).
inline constexpr double kIfPeakBest = 0.5;
double if_peak_db(double l26);

// The mixer's intercept points, best with VR1 near the middle: IP3 +40 dBm at 0.5, IP2 +80 dBm
// at 0.45, falling off on both sides.
inline constexpr double kMixerBiasBestIp3 = 0.5;
inline constexpr double kMixerBiasBestIp2 = 0.45;
double mixer_ip3_dbm(double mixer_bias);
double mixer_ip2_dbm(double mixer_bias);

// Total power at the level detector, in dBm referred to the mixer input (equal to the antenna
// level with the front end straight through): tones, their intermodulation products, the
// calibration marker at tuning word 0 and the receiver's own noise, all through the IF as L26
// has it.
double detector_level_dbm(const AntennaSignal& antenna, const SignalPath& path, const Hardware& hw);

// The S-meter's response: rises monotonically with the detector level. Its shape is that of a
// receiver that matches the preset calibration table (65 at -113 dBm, 153 at -40 dBm).
double s_meter(double detector_dbm);

// The level reading routine 14 answers: the response plus noise_counts, rounded, 0 to 255.
int level_reading(const AntennaSignal& antenna, const SignalPath& path, const Hardware& hw,
                  double noise_counts = 0.0);

}  // namespace qm::sim
