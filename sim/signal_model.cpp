// The virtual receiver's signal path: front end, preselector, mixer, IF filter and S-meter.
#include "sim/signal_model.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qm::sim {

namespace {

constexpr double kMaxLoss_db = 120.0;
constexpr double kLowPassInsertion_db = 1.0;

// Butterworth skirt: 3 dB at the corner, 6 dB per octave and order beyond it.
double butterworth_loss_db(double ratio, int order) {
  if (!(ratio > 0.0)) return 0.0;
  double loss = 10.0 * std::log10(1.0 + std::pow(ratio, 2.0 * order));
  return std::min(loss, kMaxLoss_db);
}

double power_mw(double dbm) {
  return std::pow(10.0, dbm / 10.0);
}

struct Point {
  double dbm;
  double reading;
};

// The S-meter's own curve; between the points it is straight.
constexpr std::array<Point, 8> kResponse{
    {{-113, 65}, {-103, 75}, {-93, 85}, {-83, 95}, {-73, 105}, {-63, 120}, {-43, 150}, {-23, 170}}};
constexpr double kSlopeBelow = 1.0;  // counts per dB below S1
constexpr double kSlopeAbove = 0.5;  // the detector compresses above S9+50

}  // namespace

double tuned_frequency_hz(std::uint32_t tuning_word) {
  return static_cast<double>(tuning_word & 0xFFFFFF) * kTuningStep_hz;
}

double front_end_gain_db(std::uint8_t front_end, const Hardware& hw) {
  if (front_end == 0) return hw.preamp_gain_db;
  if (front_end >= 2 && front_end <= 5) {
    // A selection beyond the last fitted step gives the last step.
    int step = std::min<int>(front_end - 1, std::max(hw.attenuator_steps, 1));
    return -hw.attenuator_step_db * step;
  }
  // 1, and any selection the front end does not know, is the straight path.
  return 0.0;
}

double rf_filter_db(double frequency_hz, std::uint8_t filter_byte) {
  double f = std::fabs(frequency_hz);
  double loss = butterworth_loss_db(f / 32e6, 5);
  if (filter_byte & kFilterHighPass) {
    loss += f > 0.0 ? butterworth_loss_db(kFilterCrossover_hz / f, 5) : kMaxLoss_db;
  }
  if (filter_byte & kFilterLowPass) {
    loss += kLowPassInsertion_db + butterworth_loss_db(f / kFilterCrossover_hz, 5);
  }
  return -std::min(loss, kMaxLoss_db);
}

std::uint8_t select_filter(std::uint8_t filter_byte, double tuned_hz) {
  std::uint8_t bits = tuned_hz < kFilterCrossover_hz ? kFilterLowPass : kFilterHighPass;
  return static_cast<std::uint8_t>((filter_byte & ~(kFilterHighPass | kFilterLowPass)) | bits);
}

double selectivity_db(double offset_hz) {
  // An eight-pole filter, 3 kHz wide at its -3 dB points, 100 dB ultimate rejection.
  return -std::min(butterworth_loss_db(std::fabs(offset_hz) / 1500.0, 4), 100.0);
}

double if_peak_db(double l26) {
  constexpr double kDetuned_db = 20.0;
  double off = (std::clamp(l26, 0.0, 1.0) - kIfPeakBest) / 0.5;
  return -kDetuned_db * off * off;
}

// A high-level mixer, strong enough that the two 0 dBm tones of the mixer screen put their
// products between S5 and S9+20, where that screen's bars stand: at VR1's best the third-order
// products some 10 counts up the bar, VR1 as a receiver comes in for service some 30.
double mixer_ip3_dbm(double mixer_bias) {
  double b = std::clamp(mixer_bias, 0.0, 1.0);
  double off = (b - kMixerBiasBestIp3) / 0.5;
  return 40.0 - 28.0 * off * off;
}

double mixer_ip2_dbm(double mixer_bias) {
  double b = std::clamp(mixer_bias, 0.0, 1.0);
  double off = (b - kMixerBiasBestIp2) / 0.45;
  return 80.0 - 40.0 * off * off;
}

double detector_level_dbm(const AntennaSignal& antenna, const SignalPath& path,
                          const Hardware& hw) {
  double tuned_hz = tuned_frequency_hz(path.tuning_word);
  double gain_db = front_end_gain_db(path.front_end, hw);
  double total_mw = power_mw(hw.noise_floor_dbm);
  auto add = [&](double frequency_hz, double mixer_dbm) {
    total_mw += power_mw(mixer_dbm + selectivity_db(frequency_hz - tuned_hz));
  };

  // Tone levels at the mixer input, behind the front end and the preselector.
  std::vector<Tone> at_mixer;
  for (const Tone& t : antenna.tones) {
    if (!std::isfinite(t.frequency_hz) || !std::isfinite(t.level_dbm)) continue;
    at_mixer.push_back(
        {t.frequency_hz, t.level_dbm + gain_db + rf_filter_db(t.frequency_hz, path.filter_byte)});
  }
  for (const Tone& t : at_mixer) add(t.frequency_hz, t.level_dbm);

  // Intermodulation arises in the mixer, so its products pass only the IF filter.
  double ip3 = mixer_ip3_dbm(hw.mixer_bias);
  double ip2 = mixer_ip2_dbm(hw.mixer_bias);
  for (std::size_t i = 0; i < at_mixer.size(); ++i) {
    for (std::size_t j = 0; j < at_mixer.size(); ++j) {
      if (i == j) continue;
      const Tone& a = at_mixer[i];
      const Tone& b = at_mixer[j];
      add(2.0 * a.frequency_hz - b.frequency_hz, 2.0 * a.level_dbm + b.level_dbm - 2.0 * ip3);
      if (i < j) {
        double im2 = a.level_dbm + b.level_dbm - ip2;
        add(a.frequency_hz + b.frequency_hz, im2);
        add(std::fabs(a.frequency_hz - b.frequency_hz), im2);
      }
    }
  }

  // Tuning word 0 switches the receiver's own marker oscillator in behind the front end.
  if ((path.tuning_word & 0xFFFFFF) == 0) total_mw += power_mw(hw.marker_dbm);
  return 10.0 * std::log10(total_mw) + if_peak_db(hw.if_peak);
}

double s_meter(double detector_dbm) {
  const Point& first = kResponse.front();
  const Point& last = kResponse.back();
  if (detector_dbm <= first.dbm) return first.reading + (detector_dbm - first.dbm) * kSlopeBelow;
  if (detector_dbm >= last.dbm) return last.reading + (detector_dbm - last.dbm) * kSlopeAbove;
  for (std::size_t k = 1; k < kResponse.size(); ++k) {
    const Point& lo = kResponse[k - 1];
    const Point& hi = kResponse[k];
    if (detector_dbm <= hi.dbm) {
      return lo.reading + (detector_dbm - lo.dbm) * (hi.reading - lo.reading) / (hi.dbm - lo.dbm);
    }
  }
  return last.reading;
}

int level_reading(const AntennaSignal& antenna, const SignalPath& path, const Hardware& hw,
                  double noise_counts) {
  double reading = s_meter(detector_level_dbm(antenna, path, hw)) + noise_counts;
  if (!std::isfinite(reading)) return 0;
  return static_cast<int>(std::lround(std::clamp(reading, 0.0, 255.0)));
}

}  // namespace qm::sim
