// The texts of the program's screens that the bench acts on: the one table, and the trimmer
// rows with the instrument each is turned on.
#include "follow/screen_texts.h"

namespace qm::follow {

namespace {

// The alignment screens' instruction rows that name a trimmer.
constexpr std::string_view kReferenceText = "Local frequency        : 75.00000 MHz at TP7";
constexpr std::string_view kClockText = "Clock period    : 1.00000 s pulse period at TP1";
constexpr std::string_view kRange1HighText = "Range 1 high           : TP5 Voltage 14.0 to 14.3V";
constexpr std::string_view kRange2HighText = "Range 2 high           : TP5 Voltage below 15V";
constexpr std::string_view kRange3HighText = "Range 3 high           : TP5 Voltage below 15V";
constexpr std::string_view kPhaseNullText =
    "Phase null             : Zero volts between TP3 and TP4";
constexpr std::string_view kVcoCentreText =
    "VCO centre             : Zero volts between TP3 and TP4";
constexpr std::string_view kHetText = "HET tune              : Max 44.5MHz signal at TP2";
constexpr std::string_view kNotchCcwText = "Turn Notch VR2 fully CCW.";
constexpr std::string_view kSecondPoleText = "Second notch pole     :  Minimum signal output.";
constexpr std::string_view kTrackingText = "Notch tracking phase  :  2.5V +/-0.5V on Notch TP2.";

using T = TrimText;
// Where a window has one end only, the technician aims for the middle of the room the other end
// of the range leaves (the low end of a range must stay above 3 V).
constexpr TrimText kTrimTexts[] = {
    {kReferenceText, "Q45", "TP7", T::kValue, 75.0, 1e-6},
    {kClockText, "TC1", "TP1", T::kValue, 1.0, 1e-6},
    {kRange1HighText, "L50", "TP5", T::kValue, 14.15, 0.01},
    {kRange2HighText, "C153", "TP5", T::kValue, 13.0, 0.01},
    {kRange3HighText, "C154", "TP5", T::kValue, 13.0, 0.01},
    {kPhaseNullText, "VR2", "TP3-TP4", T::kValue, 0.0, 0.1},
    {kVcoCentreText, "VR3", "TP3-TP4", T::kValue, 0.0, 0.1},
    {kHetText, "TC2", "TP2", T::kMost, 0.0, 0.1},
    {kNotchCcwText, "NVR2", "AUDIO", T::kFullyCcw},
    {kSecondPoleText, "NVR2", "AUDIO", T::kLeast, 0.0, 0.1},
    {kTrackingText, "NVR1", "NTP2", T::kValue, 2.5, 0.001},
};

using A = ScreenAsk;
constexpr ScreenText kTexts[] = {
    // S-meter calibration: the eight points at 7.1 MHz ...
    {"Apply signal to antenna input  : 7.1MHz at -113dBm", A::kTone, 7.1e6, -113},
    {"Apply signal to antenna input  : 7.1MHz at -103dBm", A::kTone, 7.1e6, -103},
    {"Apply signal to antenna input  : 7.1MHz at  -93dBm", A::kTone, 7.1e6, -93},
    {"Apply signal to antenna input  : 7.1MHz at  -83dBm", A::kTone, 7.1e6, -83},
    {"Apply signal to antenna input  : 7.1MHz at  -73dBm", A::kTone, 7.1e6, -73},
    {"Apply signal to antenna input  : 7.1MHz at  -63dBm", A::kTone, 7.1e6, -63},
    {"Apply signal to antenna input  : 7.1MHz at  -43dBm", A::kTone, 7.1e6, -43},
    {"Apply signal to antenna input  : 7.1MHz at  -23dBm", A::kTone, 7.1e6, -23},
    // ... the generator matched to the calibration marker, then lowered twice by 10 dB.
    {"Apply signal to antenna input  : 7.1MHz", A::kToneAtSameLevel, 7.1e6},
    {kMarkerLabel, A::kMarkerLevel},
    {"Applied signal   :  Reduce level by 10dB", A::kLevelDown, 0.0, 10},
    {"Applied signal   :  Reduce level by a further 10dB", A::kLevelDown, 0.0, 10},
    // Attenuator and RF filter checks.
    {"Apply signal to antenna input  : 7.1MHz at -40dBm", A::kTone, 7.1e6, -40},
    {"Apply signal to antenna input  : 29.9MHz at -40dBm", A::kTone, 29.9e6, -40},
    {"Apply signal to antenna input  : 500kHz at -40dBm", A::kTone, 500e3, -40},
    {"Apply signal to antenna input  : 1.7MHz at -40dBm", A::kTone, 1.7e6, -40},
    // IF alignment.
    {"Apply signal to antenna input  : 7.1MHz at -90dBm", A::kTone, 7.1e6, -90},
    {kIfLabel, A::kIfPeak},
    // Mixer bias.
    {"Apply two signals    :  11.000MHz AND 11.060MHz each at 0 dBm", A::kTwoTones, 11.000e6, 0,
     11.060e6},
    {kImd3Label, A::kMixerBias},
    {kImd2Label, A::kMixerBias},
    // Display and controls test.
    {kButtonsLabel, A::kFrontPanel},
    // The alignment trimmers, each on its instrument (kTrimTexts).
    {kReferenceText, A::kTrimmer},
    {kClockText, A::kTrimmer},
    {kRange1HighText, A::kTrimmer},
    {kRange2HighText, A::kTrimmer},
    {kRange3HighText, A::kTrimmer},
    {kPhaseNullText, A::kTrimmer},
    {kVcoCentreText, A::kTrimmer},
    {kHetText, A::kTrimmer},
    {kNotchCcwText, A::kTrimmer},
    {kSecondPoleText, A::kTrimmer},
    {kTrackingText, A::kTrimmer},
};

}  // namespace

std::string_view trim_right(std::string_view s) {
  std::size_t end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

std::span<const ScreenText> screen_texts() {
  return kTexts;
}

const ScreenText* match_row(std::string_view row) {
  const std::string_view shown = trim_right(row);
  for (const ScreenText& t : kTexts) {
    if (t.live() ? row.substr(0, t.text.size()) == t.text : shown == trim_right(t.text)) return &t;
  }
  return nullptr;
}

const TrimText* trim_text(const ScreenText& entry) {
  if (entry.ask != ScreenAsk::kTrimmer) return nullptr;
  for (const TrimText& t : kTrimTexts) {
    if (t.text == entry.text) return &t;
  }
  return nullptr;
}

}  // namespace qm::follow
