// The virtual bench: the tones on the antenna input as generators, the trimmers and the front
// panel as the bench's hands.
#include "sim/virtual_instruments.h"

#include <algorithm>

#include "sim/test_points.h"

namespace qm::sim {

namespace {

double clamp_level(double dbm) {
  return std::clamp(dbm, kGeneratorMin_dbm, kGeneratorMax_dbm);
}

}  // namespace

void trimmers_as_found(Hardware& hw) {
  hw.mixer_bias = kMixerBiasAsFound;
  hw.if_peak = kIfPeakAsFound;
  hw.trimmers = Trimmers::as_found();
}

// This generator's tone on the antenna, or none while its output is off.
Tone* VirtualGenerator::tone(AntennaSignal& signal) const {
  auto t = std::find_if(signal.tones.begin(), signal.tones.end(),
                        [this](const Tone& each) { return each.generator == index_; });
  return t == signal.tones.end() ? nullptr : &*t;
}

void VirtualGenerator::set_frequency(double frequency_hz) {
  AntennaSignal signal = receiver_.antenna();
  if (Tone* t = tone(signal)) {
    t->frequency_hz = frequency_hz;
    receiver_.set_antenna(std::move(signal));
  } else {
    off_.frequency_hz = frequency_hz;
  }
}

void VirtualGenerator::set_level(double level_dbm) {
  AntennaSignal signal = receiver_.antenna();
  if (Tone* t = tone(signal)) {
    t->level_dbm = clamp_level(level_dbm);
    receiver_.set_antenna(std::move(signal));
  } else {
    off_.level_dbm = clamp_level(level_dbm);
  }
}

void VirtualGenerator::set_output(bool on) {
  AntennaSignal signal = receiver_.antenna();
  Tone* t = tone(signal);
  if (on == (t != nullptr)) return;
  if (on) {
    // The first generator's tone stays ahead of the second's, as the panel lists them.
    Tone mine = off_;
    mine.generator = index_;
    auto after = std::find_if(signal.tones.begin(), signal.tones.end(),
                              [this](const Tone& other) { return other.generator > index_; });
    signal.tones.insert(after, mine);
  } else {
    off_ = *t;
    signal.tones.erase(signal.tones.begin() + (t - signal.tones.data()));
  }
  receiver_.set_antenna(std::move(signal));
}

link::GeneratorSetting VirtualGenerator::setting() const {
  for (const Tone& t : receiver_.antenna().tones) {
    if (t.generator == index_) return {t.frequency_hz, t.level_dbm, true};
  }
  return {off_.frequency_hz, off_.level_dbm, false};
}

void VirtualHands::turn(link::Trimmer trimmer, double delta) {
  double& position = trimmer == link::Trimmer::kIfPeak ? receiver_.hardware().if_peak
                                                       : receiver_.hardware().mixer_bias;
  position = std::clamp(position + delta, 0.0, 1.0);
}

bool VirtualHands::turn_trimmer(std::string_view name, double delta) {
  double* setting = trimmer(receiver_.hardware(), name);
  if (setting == nullptr) return false;
  *setting = std::clamp(*setting + delta, 0.0, 1.0);
  return true;
}

std::optional<double> VirtualHands::measure(std::string_view point) {
  const std::optional<TestPoint> at = point_by_name(point);
  if (!at) return std::nullopt;
  const Reading reading = read_point(*at, receiver_);
  return *at == TestPoint::kAudio ? reading.relative_db : reading.value;
}

void VirtualHands::press_button(int code) {
  receiver_.press_button(static_cast<std::uint8_t>(code));
}

}  // namespace qm::sim
