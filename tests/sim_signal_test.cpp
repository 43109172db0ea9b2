// The virtual receiver's signal path: S-meter, front end, preselector, selectivity, IMD, marker.
#include "sim/signal_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/firmware.h"

namespace qm::sim {
namespace {

constexpr std::uint32_t kWord7100k = 0x28CDBE;

int reading(const AntennaSignal& a, SignalPath path = {}, const Hardware& hw = {}) {
  return level_reading(a, path, hw);
}

TEST(SimSignal, TuningWordSteps) {
  EXPECT_NEAR(tuned_frequency_hz(kWord7100k), 7.1e6, 10.0);
  EXPECT_NEAR(tuned_frequency_hz(0x3EDF45), 10.94e6, 10.0);
  EXPECT_NEAR(tuned_frequency_hz(0x7EC75D), 22.06e6, 10.0);
  EXPECT_NEAR(tuned_frequency_hz(0x0003AE), 2.5e3, 5.0);
}

TEST(SimSignal, ReadingsRiseWithLevelAndMatchThePresetTable) {
  // The preset table's points: S1 reads 65, S3 75, ... S9+50 170.
  const struct {
    double dbm;
    int reading;
  } points[] = {{-113, 65}, {-103, 75}, {-93, 85},  {-83, 95}, {-73, 105},
                {-63, 120}, {-43, 150}, {-40, 153}, {-23, 170}};
  for (const auto& p : points) {
    EXPECT_NEAR(reading(AntennaSignal::one_tone(7.1e6, p.dbm)), p.reading, 1) << p.dbm;
  }
  int last = reading(AntennaSignal::off());
  for (double dbm = -125; dbm <= 20; dbm += 5) {
    int now = reading(AntennaSignal::one_tone(7.1e6, dbm));
    EXPECT_GT(now, last) << dbm;
    last = now;
  }
  EXPECT_LE(last, 255);
}

TEST(SimSignal, FrontEndSelection) {
  const AntennaSignal a = AntennaSignal::one_tone(7.1e6, -40.0);
  auto at = [&](std::uint8_t fe, const Hardware& hw) {
    return reading(a, {kWord7100k, 0x10, fe}, hw);
  };
  Hardware std_hw;
  EXPECT_EQ(at(1, std_hw), 153);
  EXPECT_NEAR(at(0, std_hw), 153 + 12 * 0.75 + 1, 2);  // +12 dB on the S9+30 slope
  int last = at(1, std_hw);
  for (std::uint8_t fe = 2; fe <= 5; ++fe) {
    int now = at(fe, std_hw);
    EXPECT_LT(now, last) << int(fe);
    last = now;
  }
  // -60 dBm reads as S9+10 + 3 dB on the table: 120 + 4.5.
  EXPECT_NEAR(at(2, std_hw), 124, 1);

  ReceiverSettings kivo_settings;
  kivo_settings.attenuator_10db = true;
  Receiver kivo(kivo_settings);
  const Hardware& hw10 = kivo.hardware();
  EXPECT_NEAR(at(2, hw10), 150 - 7 * 1.5, 1);  // -50 dBm
  EXPECT_NEAR(at(3, hw10), 124, 1);            // -60 dBm
}

TEST(SimSignal, SelectivityAroundTheTunedFrequency) {
  const int on = reading(AntennaSignal::one_tone(7.1e6, -60.0));
  const int floor = reading(AntennaSignal::off());
  EXPECT_NEAR(reading(AntennaSignal::one_tone(7.1e6 + 500, -60.0)), on, 1);
  EXPECT_LT(reading(AntennaSignal::one_tone(7.1e6 + 3000, -60.0)), on - 15);
  EXPECT_EQ(reading(AntennaSignal::one_tone(7.2e6, -60.0)), floor);
}

TEST(SimSignal, PreselectorSections) {
  // The receiver picks the section for the tuned frequency.
  EXPECT_EQ(select_filter(0x08, 1.7e6), 0x18);
  EXPECT_EQ(select_filter(0x18, 0.5e6), 0x48);
  const struct {
    double hz;
    std::uint8_t filter;
    double min_db, max_db;
  } cases[] = {
      {7.1e6, 0x10, -0.1, 0.0},  {29.9e6, 0x10, -3.0, -1.0}, {0.5e6, 0x40, -1.5, -0.5},
      {1.7e6, 0x10, -3.0, -1.0}, {1.7e6, 0x50, -10.0, -5.0}, {0.5e6, 0x10, -120, -30},
      {7.1e6, 0x40, -120, -30},
  };
  for (const auto& c : cases) {
    double db = rf_filter_db(c.hz, c.filter);
    EXPECT_GE(db, c.min_db) << c.hz << " " << int(c.filter);
    EXPECT_LE(db, c.max_db) << c.hz << " " << int(c.filter);
  }
}

TEST(SimSignal, CalibrationMarkerAtTuningWordZero) {
  const AntennaSignal a = AntennaSignal::one_tone(7.1e6, -40.0);
  const int marker = reading(a, {0, 0x10, 1});
  EXPECT_EQ(marker, 105);  // -73 dBm, the S9 level
  EXPECT_EQ(reading(AntennaSignal::off(), {0, 0x10, 5}), marker);
}

TEST(SimSignal, IntermodulationDependsOnMixerBias) {
  const AntennaSignal two = AntennaSignal::two_tones(11.000e6, 0.0, 11.060e6, 0.0);
  const SignalPath lower{0x3EDF45, 0x10, 1}, upper{0x3FE818, 0x10, 1}, sum{0x7EC75D, 0x10, 1};
  Hardware best, off_best;
  off_best.mixer_bias = 0.1;

  // At the best bias IP3 is +40 dBm: products at -80 dBm; IP2 +80 dBm: the sum at -80 dBm.
  EXPECT_NEAR(s_meter(detector_level_dbm(two, lower, best)), s_meter(-80.0), 0.5);
  EXPECT_NEAR(s_meter(detector_level_dbm(two, upper, best)), s_meter(-80.0), 0.5);
  best.mixer_bias = kMixerBiasBestIp2;
  EXPECT_NEAR(s_meter(detector_level_dbm(two, sum, best)), s_meter(-80.0), 0.5);
  best.mixer_bias = kMixerBiasBestIp3;
  EXPECT_GT(reading(two, lower, off_best), reading(two, lower, best) + 10);
  EXPECT_GT(reading(two, sum, off_best), reading(two, sum, best));

  // One tone alone makes no product, so the bias does not show; 5 dB more of both tones gives
  // 15 dB more of the third-order product.
  const AntennaSignal one = AntennaSignal::one_tone(11.0e6, 0.0);
  EXPECT_EQ(reading(one, lower, off_best), reading(one, lower, best));
  const AntennaSignal stronger = AntennaSignal::two_tones(11.000e6, 5.0, 11.060e6, 5.0);
  EXPECT_NEAR(detector_level_dbm(stronger, lower, best), -65.0, 0.5);
}

TEST(SimSignal, TheIfPeaksAtL26sBestSettingForSignalAndMarkerAlike) {
  const AntennaSignal a = AntennaSignal::one_tone(7.1e6, -90.0);
  Hardware hw;
  const int peak = reading(a, {}, hw);
  std::vector<int> sweep;
  for (double l26 = 0.0; l26 <= 1.001; l26 += 0.1) {
    hw.if_peak = l26;
    sweep.push_back(reading(a, {}, hw));
  }
  // Rising to the peak in the middle, falling beyond it, the same on both sides.
  EXPECT_EQ(*std::max_element(sweep.begin(), sweep.end()), peak);
  EXPECT_EQ(sweep[5], peak);
  EXPECT_TRUE(std::is_sorted(sweep.begin(), sweep.begin() + 6));
  EXPECT_TRUE(std::is_sorted(sweep.rbegin(), sweep.rbegin() + 6));
  EXPECT_EQ(sweep[3], sweep[7]);
  EXPECT_GT(peak, sweep[3] + 2);
  // The IF comes after the marker's injection point: the marker falls with it.
  hw.if_peak = 0.3;
  EXPECT_NEAR(detector_level_dbm(AntennaSignal::off(), {0, 0x10, 1}, hw),
              hw.marker_dbm + if_peak_db(0.3), 0.1);
  EXPECT_NEAR(if_peak_db(0.3), -3.2, 0.01);
  EXPECT_EQ(if_peak_db(kIfPeakBest), 0.0);
}

TEST(SimSignal, ReadingNoiseIsSeededAndSmall) {
  auto readings = [](std::uint32_t seed) {
    ReceiverSettings settings;
    settings.reading_noise_counts = 1.0;
    settings.noise_seed = seed;
    Receiver rx(settings);
    rx.set_antenna(AntennaSignal::one_tone(7.1e6, -40.0));
    std::vector<int> r;
    for (int i = 0; i < 50; ++i) r.push_back(rx.level_reading());
    return r;
  };
  std::vector<int> a = readings(3);
  EXPECT_EQ(readings(3), a);
  EXPECT_NE(readings(4), a);
  for (int r : a) EXPECT_NEAR(r, 153, 5);
  EXPECT_NE(*std::min_element(a.begin(), a.end()), *std::max_element(a.begin(), a.end()));
}

}  // namespace
}  // namespace qm::sim
