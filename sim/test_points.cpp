// The virtual receiver's test points: the local oscillator's PLL and reference, the clock, the
// synchronous detector, the HET and the notch filter, each as the trimmers behind it have it.
#include "sim/test_points.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "sim/firmware.h"

namespace qm::sim {

namespace {

// --- The local oscillator -----------------------------------------------------------------------

// A VCO range as built, its trimmers at their best: the control voltage the loop needs at each
// end of it. Between the ends the varactor's frequency is near enough exponential in the voltage.
struct VcoRange {
  double low_hz, low_v, high_hz, high_v;
};
constexpr std::array<VcoRange, 4> kRanges{{
    {62.15e6, 4.5, 75.00e6, 14.15},
    {54.50e6, 4.5, 62.15e6, 12.5},
    {48.95e6, 4.5, 54.50e6, 12.5},
    {45.00e6, 4.5, 48.95e6, 12.5},
}};
// The loop filter's amplifier keeps the loop in lock from 1 V to 17 V; out of lock it sits at a
// rail.
constexpr double kLockLow_v = 1.0;
constexpr double kLockHigh_v = 17.0;
constexpr double kRailLow_v = 0.3;
constexpr double kRailHigh_v = 17.7;
// Fractional change of the tank's inductance (or capacitance) per unit turn of one trimmer.
constexpr double kCoilPerTurn = 0.15;
constexpr double kCapacitorPerTurn = 0.25;
// Without a word of its own the oscillator runs 45 MHz above the tuned frequency.
constexpr double kFirstIf_hz = 45.0e6;

// TCXO Q45: parts per million per unit turn, and the clock crystal's trimmer TC1.
constexpr double kTcxoPpmPerTurn = 10.0;
constexpr double kClockPpmPerTurn = -40.0;  // more capacitance, a slower crystal

// The synchronous detector: its phase detector's output at 90 degrees, and the VCO's
// sensitivity in its centring state.
constexpr double kPhaseDetector_mv = 100.0;
constexpr double kVcoCentre_mv_per_turn = 250.0;
constexpr std::uint32_t kPhaseNullState = 0x08883A;
constexpr std::uint32_t kVcoCentreState = 0x0888BA;

// The HET's filter: its peak level at TP2 and its width in trimmer turns (3 dB at +/-0.1).
constexpr double kHetPeak_mv = 180.0;
constexpr double kHetHalfWidth = 0.1;
constexpr double kHetWindow = 0.95;  // "Max": within half a dB of the peak

// The notch filter. Its first pole sits a little above the frequency set (the parts' tolerance
// the first-pole step takes out); the second pole is moved by Notch VR2 about the first.
constexpr double kPole1Tolerance = 0.004;
constexpr double kPoleWidth_hz = 50.0;
constexpr double kPoleDepth = 0.05;  // 26 dB for one pole alone
constexpr double kPole2PerTurn = 0.08;
constexpr double kNotchTrackingPerTurn_v = 3.0;
constexpr double kNotchTrackingPerHz_v = 0.4 / 500.0;
constexpr int kNotchByte = 0x021;  // 0x0F: the notch in the audio path
// The receiver's own carrier at 0 Hz, heard as a tone at the tuned frequency below this.
constexpr double kAudioBand_hz = 10000.0;
constexpr double kAudioFull_mv = 300.0;  // at volume step 0, one step a dB
constexpr double kAudioNoise_mv = 0.3;
constexpr double kFullyCcw = 0.005;  // at its stop

double tank_factor(double per_turn, double a, double b) {
  // f goes with 1 / sqrt(L C).
  return 1.0 / std::sqrt(1.0 + per_turn * ((a - 0.5) + (b - 0.5)));
}

// The frequency factor of a range's tank: the coils in every range, the capacitors of ranges 2
// and 3 each in their own range and both in range 4.
double range_factor(const Trimmers& t, int range) {
  double f = tank_factor(kCoilPerTurn, t.l50, t.l51);
  if (range == 2 || range == 4) f *= tank_factor(kCapacitorPerTurn, t.c153, t.c161);
  if (range == 3 || range == 4) f *= tank_factor(kCapacitorPerTurn, t.c154, t.c162);
  return f;
}

double vco_voltage(const VcoRange& r, double factor, double hz) {
  return r.low_v +
         (r.high_v - r.low_v) * std::log(hz / (factor * r.low_hz)) / std::log(r.high_hz / r.low_hz);
}

double vco_hz(const VcoRange& r, double factor, double v) {
  return factor * r.low_hz *
         std::exp(std::log(r.high_hz / r.low_hz) * (v - r.low_v) / (r.high_v - r.low_v));
}

int range_for(double hz) {
  for (int k = 0; k < 4; ++k) {
    if (hz >= kRanges[static_cast<std::size_t>(k)].low_hz) return k + 1;
  }
  return 4;
}

// Byte 0x2A of the range selection: 0xCE, 0xDE, 0xEE, 0xFE for ranges 1 to 4; the synchronous
// detector's states leave the range to the frequency.
int range_of_bytes(std::uint32_t range_bytes, double hz) {
  const int code = range_bytes & 0xFF;
  if ((code & 0x0F) == 0x0E && code >= 0xCE) return ((code >> 4) - 0xC) + 1;
  return range_for(hz);
}

double tcxo_ppm(const Trimmers& t) {
  return kTcxoPpmPerTurn * (t.q45 - Trimmers{}.q45);
}

// The window of TP5 at the end of a range the oscillator screen tunes, or nothing.
std::optional<Window> tp5_window(const Oscillator& o) {
  const VcoRange& r = kRanges[static_cast<std::size_t>(o.range - 1)];
  auto near = [&](double hz) { return std::fabs(o.wanted_hz - hz) < 1e3; };
  if (near(r.high_hz)) {
    return o.range == 1 ? Window{14.0, 14.3} : Window{-INFINITY, 15.0};
  }
  if (near(r.low_hz)) return Window{3.0, INFINITY};
  return std::nullopt;
}

// The IF alignment's state, the one screen that names TP2: routine 4 took over, at lock-out level
// 2, the receiver at 7.1 MHz with its measuring byte 0x2F at rest (0xB2; the screens that take
// level readings at 7.1 MHz write 0x32 there) and 0x30-0x36 as that screen writes them.
constexpr std::array<std::uint8_t, 7> kIfAlignmentBytes{0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00};
bool het_tune_state(const Receiver& r) {
  if (r.applied_at_lock_out() != 2 || r.loaded().oscillator_on_word) return false;
  if (r.signal_path().tuning_word != 0x28CDBE || r.peek(kPageWorking, 0x02F) != 0xB2) return false;
  for (std::size_t i = 0; i < kIfAlignmentBytes.size(); ++i) {
    if (r.peek(kPageWorking, kFrontEnd + static_cast<int>(i)) != kIfAlignmentBytes[i]) return false;
  }
  return true;
}

bool notch_in(const Receiver& r) {
  return r.peek(kPageWorking, kNotchByte) == 0x0F;
}

double pole(double tone_hz, double pole_hz) {
  const double x = (tone_hz - pole_hz) / kPoleWidth_hz;
  return std::sqrt((x * x + kPoleDepth * kPoleDepth) / (1.0 + x * x));
}

struct Named {
  std::string_view name;
  double Trimmers::*member;
};
constexpr Named kNamed[] = {
    {"Q45", &Trimmers::q45},        {"TC1", &Trimmers::tc1},   {"L50", &Trimmers::l50},
    {"L51", &Trimmers::l51},        {"C153", &Trimmers::c153}, {"C161", &Trimmers::c161},
    {"C154", &Trimmers::c154},      {"C162", &Trimmers::c162}, {"VR2", &Trimmers::vr2},
    {"VR3", &Trimmers::vr3},        {"TC2", &Trimmers::tc2},   {"NVR1", &Trimmers::notch_vr1},
    {"NVR2", &Trimmers::notch_vr2},
};
constexpr std::string_view kNames[] = {"VR1",  "L26",  "Q45", "TC1", "L50", "L51",  "C153", "C161",
                                       "C154", "C162", "VR2", "VR3", "TC2", "NVR1", "NVR2"};

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

Trimmers Trimmers::as_found() {
  Trimmers t;
  t.q45 = 0.70;
  t.tc1 = 0.30;
  t.l50 = 0.40;
  t.l51 = 0.45;
  t.c153 = 0.80;
  t.c161 = 0.75;
  t.c154 = 0.70;
  t.c162 = 0.75;
  t.vr2 = 0.62;
  t.vr3 = 0.30;
  t.tc2 = 0.30;
  t.notch_vr1 = 0.15;
  t.notch_vr2 = 0.45;
  return t;
}

double* trimmer(Hardware& hw, std::string_view name) {
  if (same_name(name, "VR1")) return &hw.mixer_bias;
  if (same_name(name, "L26")) return &hw.if_peak;
  for (const Named& n : kNamed) {
    if (same_name(name, n.name)) return &(hw.trimmers.*n.member);
  }
  return nullptr;
}

const double* trimmer(const Hardware& hw, std::string_view name) {
  return trimmer(const_cast<Hardware&>(hw), name);
}

std::span<const std::string_view> trimmer_names() {
  return kNames;
}

std::string_view point_name(TestPoint point) {
  switch (point) {
    case TestPoint::kNotchTp2:
      return "Notch TP2";
    case TestPoint::kAudio:
      return "Audio output";
    default:
      return point_code(point);
  }
}

std::string_view point_code(TestPoint point) {
  switch (point) {
    case TestPoint::kTp7:
      return "TP7";
    case TestPoint::kTp1:
      return "TP1";
    case TestPoint::kTp5:
      return "TP5";
    case TestPoint::kTp3Tp4:
      return "TP3-TP4";
    case TestPoint::kTp2:
      return "TP2";
    case TestPoint::kNotchTp2:
      return "NTP2";
    case TestPoint::kAudio:
      return "AUDIO";
  }
  return "";
}

std::optional<TestPoint> point_by_name(std::string_view name) {
  for (TestPoint p : kTestPoints) {
    if (same_name(name, point_code(p))) return p;
  }
  if (same_name(name, "TP3")) return TestPoint::kTp3Tp4;
  return std::nullopt;
}

std::optional<bool> Reading::in_window() const {
  if (!window) return std::nullopt;
  return value && !unlocked && window->holds(*value);
}

Oscillator local_oscillator(const Receiver& receiver) {
  const Loaded& loaded = receiver.loaded();
  Oscillator o{};
  if (loaded.oscillator_on_word) {
    o.wanted_hz = local_oscillator_hz(loaded.local_oscillator_word);
    o.range = range_of_bytes(loaded.range_bytes, o.wanted_hz);
  } else {
    o.wanted_hz = kFirstIf_hz + tuned_frequency_hz(receiver.signal_path().tuning_word);
    o.range = range_for(o.wanted_hz);
  }
  const Trimmers& t = receiver.hardware().trimmers;
  const VcoRange& r = kRanges[static_cast<std::size_t>(o.range - 1)];
  const double factor = range_factor(t, o.range);
  // The loop locks the VCO to the word as the reference counts it: a reference that runs fast
  // pulls the oscillator up with it.
  const double target_hz = o.wanted_hz * (1.0 + tcxo_ppm(t) * 1e-6);
  const double needed_v = o.wanted_hz > 0.0 ? vco_voltage(r, factor, target_hz) : -INFINITY;
  o.locked = needed_v >= kLockLow_v && needed_v <= kLockHigh_v;
  if (o.locked) {
    o.tuning_v = needed_v;
    o.actual_hz = target_hz;
  } else {
    o.tuning_v = needed_v > kLockHigh_v ? kRailHigh_v : kRailLow_v;
    o.actual_hz = vco_hz(r, factor, o.tuning_v);
  }
  return o;
}

Reading read_point(TestPoint point, const Receiver& receiver) {
  const Trimmers& t = receiver.hardware().trimmers;
  Reading rd{point, std::nullopt, "", false, std::nullopt, std::nullopt};
  switch (point) {
    case TestPoint::kTp7: {
      const Oscillator o = local_oscillator(receiver);
      rd.unit = "MHz";
      rd.value = o.actual_hz / 1e6;
      // The reference is set with the oscillator on its word for 75 MHz, range 1.
      if (receiver.loaded().oscillator_on_word && o.range == 1 &&
          std::fabs(o.wanted_hz - 75.0e6) < 1e3) {
        rd.window = Window{75.0 - 30e-6, 75.0 + 30e-6};
      }
      return rd;
    }
    case TestPoint::kTp1: {
      rd.unit = "s";
      // The clock's control byte 0x00 is its test state: the 1 Hz divider's pulses on TP1.
      if (receiver.peek(kPageRam, 0x000) == 0x00) {
        const double ppm = kClockPpmPerTurn * (t.tc1 - Trimmers{}.tc1);
        rd.value = 1.0 / (1.0 + ppm * 1e-6);
        rd.window = Window{1.0 - 4e-6, 1.0 + 4e-6};
      }
      return rd;
    }
    case TestPoint::kTp5: {
      const Oscillator o = local_oscillator(receiver);
      rd.unit = "V";
      rd.value = o.tuning_v;
      rd.unlocked = !o.locked;
      if (receiver.loaded().oscillator_on_word) rd.window = tp5_window(o);
      return rd;
    }
    case TestPoint::kTp3Tp4: {
      rd.unit = "mV";
      // Each state holds from its routine 9 until routine 4 ends the test.
      const std::uint32_t state =
          receiver.loaded().oscillator_on_word ? receiver.loaded().range_bytes : 0;
      if (state == kPhaseNullState) {
        rd.value = kPhaseDetector_mv * std::sin(std::numbers::pi * (t.vr2 - Trimmers{}.vr2));
        rd.window = Window{-10.0, 10.0};
      } else if (state == kVcoCentreState) {
        rd.value = kVcoCentre_mv_per_turn * (t.vr3 - Trimmers{}.vr3);
        rd.window = Window{-30.0, 30.0};
      } else {
        // The detector is idle outside its two alignment states.
        rd.value = 0.0;
      }
      return rd;
    }
    case TestPoint::kTp2: {
      rd.unit = "mV";
      const double off = (t.tc2 - Trimmers{}.tc2) / kHetHalfWidth;
      rd.value = kHetPeak_mv / std::sqrt(1.0 + off * off);
      if (het_tune_state(receiver)) rd.window = Window{kHetPeak_mv * kHetWindow, INFINITY};
      return rd;
    }
    case TestPoint::kNotchTp2: {
      rd.unit = "V";
      const double set_hz = notch_hz(receiver.loaded().notch_word);
      rd.value = 2.5 + kNotchTrackingPerTurn_v * (t.notch_vr1 - Trimmers{}.notch_vr1) +
                 (set_hz > 0.0 ? kNotchTrackingPerHz_v * (set_hz - 2500.0) : 0.0);
      if (notch_in(receiver)) rd.window = Window{2.0, 3.0};
      return rd;
    }
    case TestPoint::kAudio: {
      rd.unit = "mV";
      const double tone_hz = tuned_frequency_hz(receiver.signal_path().tuning_word);
      const int volume = static_cast<std::int8_t>(receiver.peek(kPageWorking, kVolumeCounter));
      const double full_mv =
          tone_hz < kAudioBand_hz ? kAudioFull_mv * std::pow(10.0, volume / 20.0) : 0.0;
      double through = 1.0;
      const bool in = notch_in(receiver) && receiver.loaded().notch_word != 0;
      if (in) {
        const double pole1_hz = notch_hz(receiver.loaded().notch_word) * (1.0 + kPole1Tolerance);
        const double pole2_hz =
            pole1_hz * (1.0 + kPole2PerTurn * (t.notch_vr2 - Trimmers{}.notch_vr2));
        through = pole(tone_hz, pole1_hz) * pole(tone_hz, pole2_hz);
      }
      const double tone_mv = full_mv * through;
      rd.value = std::sqrt(tone_mv * tone_mv + kAudioNoise_mv * kAudioNoise_mv);
      if (full_mv > 0.0) {
        rd.relative_db = 20.0 * std::log10(*rd.value / full_mv);
        // With Notch VR2 fully counter-clockwise only the first pole works: 20 dB down is its
        // minimum; with both poles on the tone, 40 dB.
        if (in) rd.window = Window{0.0, full_mv * (t.notch_vr2 <= kFullyCcw ? 0.1 : 0.01)};
      }
      return rd;
    }
  }
  return rd;
}

std::string reading_text(const Reading& rd) {
  if (rd.unlocked) return "unlocked";
  if (!rd.value) return rd.point == TestPoint::kTp1 ? "no pulses" : "nothing";
  // Digits enough to see a step of the panel's keys on each instrument.
  int decimals = 1;
  switch (rd.point) {
    case TestPoint::kTp7:
    case TestPoint::kTp1:
      decimals = 6;
      break;
    case TestPoint::kTp5:
      decimals = 2;
      break;
    case TestPoint::kNotchTp2:
      decimals = 3;
      break;
    default:
      break;
  }
  char text[48];
  std::snprintf(text, sizeof text, rd.point == TestPoint::kTp3Tp4 ? "%+.*f %.*s" : "%.*f %.*s",
                decimals, *rd.value, static_cast<int>(rd.unit.size()), rd.unit.data());
  return text;
}

}  // namespace qm::sim
