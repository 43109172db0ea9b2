// The program's screens as the operator must see them, shared by the procedure tests (on the
// screen model) and the journeys (in a real terminal).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm::expected {

inline constexpr const char* kTitle = "QM - 4620  Test and Alignment.    V3.1";
inline constexpr const char* kNotIdentified = "Not Identified";
// The virtual receiver's identity, with and without the additional memory.
inline constexpr const char* kIdentityB = "QM-4620RV2.4 B";
inline constexpr const char* kIdentityA = "QM-4620RV2.4 A";
// Prompts as they stand before the operator types (the terminal keeps no trailing blank).
inline constexpr const char* kItemPrompt = "   Enter item number ?";
inline constexpr const char* kEnterPrompt = "Press ENTER to continue";
inline constexpr const char* kPortQuestion =
    "     Enter COM port to use for communication with the radio.";
inline constexpr const char* kPortPrompt = "     1 or 2 ?";
inline constexpr const char* kCommError = "Error in receiver communication.";
inline constexpr const char* kMonitorPrompt = "QMBUG>";
inline constexpr const char* kRestarting = "Restarting receiver ...";

// Main menu rows 1 to 16 (prompt included) without the notch line.
inline std::vector<std::string> main_menu_rows(std::string_view identity, bool logged_on = false) {
  return {
      kTitle,
      "==============================",
      "",
      "Receiver type : " + std::string(identity),
      "",
      std::string("  ") + (logged_on ? "*" : " ") + "   1)  Logon / Setup / Debug.",
      "      2)  Frequencies.",
      "      3)  Local oscillator.",
      "      4)  Sync detector.",
      "      5)  IF system and S-Meter.",
      "      6)  Check RF stages.",
      "      7)  Mixer.",
      "      9)  Information.",
      "      10) End program.",
      "",
      kItemPrompt,
  };
}

// LOGON / SETUP / DEBUG rows 1 to the prompt.
inline std::vector<std::string> logon_menu_rows(std::string_view identity, bool logged_on,
                                                bool extended_memory) {
  std::vector<std::string> rows = {
      "LOGON / SETUP / DEBUG",
      "=====================",
      "",
      "Receiver type : " + std::string(identity),
      "",
      std::string("   ") + (logged_on ? "*" : " ") + "  1)  Logon to receiver.",
      "      2)  Preset and Test Memory.",
  };
  if (extended_memory) rows.push_back("      3)  Setup option information.");
  for (const char* r : {"      4)  Test Display and Controls.", "      5)  Set Clock Time.",
                        "      6)  Interactive Monitor / Debugger.",
                        "      0)  Return to Main Menu.", "", kItemPrompt}) {
    rows.push_back(r);
  }
  return rows;
}

inline std::vector<std::string> information_page_1() {
  return {
      "QM - 4620  Test and Alignment.",
      "==============================",
      "",
      "This program is intended as a calibration and alignment aid for the QM-4620",
      "receiver. A calibrated signal generator, frequency meter and digital",
      "voltmeter are required to carry out the alignment process. An oscilloscope",
      "or an RF voltmeter is useful for tuned circuit peaking. Additionally a high",
      "purity two-signal source is needed for the mixer bias adjustment.",
      "",
      "The receiver under alignment should be operated under normal conditions with",
      "a 15V supply and at room temperature. A period of more than 10 minutes",
      "operation is recommended before any adjustments are made.",
      "",
      "Signals for adjustment and calibration are all unmodulated with 50 ohms",
      "source impedance and should be fed into the 50 ohm antenna input, with the",
      "Antenna Select Switch set to the 50 ohm position.",
      "",
      "For complete alignment, the program menus should be worked through in",
      "sequence. If a partial alignment is intended, beware that there are some",
      "inter-dependencies between adjustments. All sections of the program that",
      "over-write calibration data in the receiver's memory allow a get-out before",
      "new data is committed.",
  };
}

inline std::vector<std::string> information_page_2() {
  return {
      "QM - 4620  Test and Alignment.",
      "==============================",
      "",
      "Adjustment accuracy :",
      "",
      "The calibration routines expect external signals to be accurate to within",
      "+/- 500Hz of the specified frequency and within +/- 1dB of level.",
      "",
      "The frequency accuracy of the receiver is dependent on a frequency",
      "measurement of the local oscillator. The meter used for this measurement",
      "should have an inherant accuracy better than +/- 0.1ppm, and the adjustment",
      "accuracy should be better than +/- 30Hz. These limits will ensure that the",
      "receiver is accurate to +/- 0.5ppm.",
      "",
      "The real time clock frequency is set with a period measurement of the 1Hz",
      "divided clock. Typically the period should be set to within +/- 4us of",
      "1 second which will give a clock accuracy of +/- 10 seconds per month (not",
      "allowing for thermal effects).",
  };
}

// RF STAGE CHECK rows 1 to the prompt, with the attenuator and RF-filter marks.
inline std::vector<std::string> rf_stage_menu_rows(bool attenuator, bool rf_filter) {
  return {
      "RF STAGE CHECK",
      "==============",
      "",
      "",
      std::string("   ") + (attenuator ? "*" : " ") + "  1)  Check attenuator and pre-amplifier.",
      std::string("   ") + (rf_filter ? "*" : " ") + "  2)  Check RF filters.",
      "      0)  Return to Main Menu.",
      "",
      kItemPrompt,
  };
}

// The RF filter check's rows 13 to 16 on the virtual receiver, with -40 dBm at each signal line's
// frequency: its 30 MHz low-pass, the low-pass section's own loss, the high-pass section near
// the crossover, and the low-pass section switched in above it.
inline std::vector<std::string> rf_filter_results_sim() {
  return {
      "High frequency level change   :   -2dB",
      "Low frequency level change    :   -1dB",
      "High-pass filter level change :   -2dB",
      "Low-pass filter level change  :   -8dB",
  };
}

// The monitor's "?" text, its six lines.
inline std::vector<std::string> monitor_help_rows() {
  return {
      "    a   set address              x   execute routine",
      "    p   set page                 l   set lockout",
      "    d   display bytes            k   set mask (B)",
      "    m   monitor byte             b   operate button (B)",
      "    s   monitor signal level     q   quit.",
      "    w   write byte",
  };
}

// PRESET AND TEST MEMORY after a passing run: rows 1 to the restart notice.
inline std::vector<std::string> preset_passed_rows(bool extended_memory) {
  std::vector<std::string> rows = {"PRESET AND TEST MEMORY", "======================", "", "",
                                   "Presetting memory " + std::string(14, '.')};
  if (extended_memory) rows.push_back("Additional EEPROM " + std::string(35, '.'));
  rows.push_back("Checking RTC/RAM ....");
  rows.push_back("Checking EEPROM .");
  if (extended_memory) rows.push_back("Checking additional EEPROM ......");
  rows.push_back(kRestarting);
  return rows;
}

// The centre-zero indicator for an error: 21 characters, the star at the error's place on
// -10 to +10.
inline std::string centre_zero(int error) {
  error = error < -10 ? -10 : error > 10 ? 10 : error;
  std::string text(21, '-');
  text[static_cast<std::size_t>(error + 10)] = '*';
  return text;
}

// What the display and controls test shows in rows 8 to 18 during its control cycle.
struct PanelView {
  int button = 0;                        // the code reported now: its line ends in "***"
  std::vector<int> earlier;              // codes reported before: their lines keep the last "*"
  int spin = 0, volume = 0, tuning = 0;  // the places the indicators show
};

inline std::vector<std::string> display_test_rows(const PanelView& v) {
  const struct {
    int code;
    const char* label;
  } buttons[] = {{0x39, "   Buttons :-  Power  "}, {0x38, "               Menu   "},
                 {0x37, "               [*]    "}, {0x36, "               Memory "},
                 {0x35, "               RF-IF  "}, {0x34, "               Filter "},
                 {0x33, "               Fast   "}, {0x32, "               Mode < "},
                 {0x31, "               Mode > "}};
  std::vector<std::string> rows;
  for (const auto& b : buttons) {
    std::string row = b.label;
    bool before = false;
    for (int e : v.earlier) before = before || e == b.code;
    if (b.code == v.button) {
      row += "***";
    } else if (before) {
      row += "  *";
    }
    rows.push_back(row);
  }
  auto reading = [&rows](int index, const char* label, int value) {
    std::string& row = rows[static_cast<std::size_t>(index)];
    row.resize(29, ' ');
    row += label + centre_zero(value);
  };
  reading(0, "Volume     : ", v.volume);
  reading(2, "Spin wheel : ", v.spin);
  reading(4, "Tuning     : ", v.tuning);
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  rows.push_back("");
  rows.push_back("Press ENTER to continue");
  return rows;
}

// ALIGN IF SYSTEM, rows 1 to 17; the level bar stands behind the label of row 12.
inline std::vector<std::string> if_alignment_rows() {
  return {
      "ALIGN IF SYSTEM",
      "===============",
      "",
      "",
      "HET tune              : Max 44.5MHz signal at TP2",
      "(adjust TC2)",
      "",
      "",
      "",
      "Apply signal to antenna input  : 7.1MHz at -90dBm",
      "",
      "IF tune : Max signal strength  :",
      "(adjust L26)",
      "",
      "",
      "",
      "Press ENTER to continue",
  };
}

// CALIBRATE S-METER at calibration point 0 (S1) to 7 (S9+50), rows 1 to 11; the level bar stands
// behind row 8 from column 30.
inline std::vector<std::string> s_meter_point_rows(int point) {
  static const char* const levels[] = {"-113", "-103", " -93", " -83",
                                       " -73", " -63", " -43", " -23"};
  static const char* const names[] = {"1   ", "3   ", "5   ", "7   ",
                                      "9   ", "9+10", "9+30", "9+50"};
  return {
      "CALIBRATE S-METER",
      "=================",
      "",
      "",
      std::string("Apply signal to antenna input  : 7.1MHz at ") + levels[point] + "dBm",
      "",
      "",
      std::string("Meter point S") + names[point] + "    Signal :",
      "",
      "",
      "Press ENTER when signal strength is stable",
  };
}

// CALIBRATE S-METER while the signal is matched to the calibration marker, rows 1 to 11; the
// error and the centre-zero indicator stand behind row 8 from column 29.
inline std::vector<std::string> s_meter_marker_rows() {
  return {
      "CALIBRATE S-METER",
      "=================",
      "",
      "",
      "Apply signal to antenna input  : 7.1MHz",
      "(adjust level for zero error)",
      "",
      "Cal marker level error   :",
      "                                             ^",
      "",
      "Press ENTER when error is zero",
  };
}

// The calibration value editor's list and items, rows 5 to 18, for the ten values shown.
inline std::vector<std::string> cal_editor_rows(const std::vector<int>& values) {
  static const char* const labels[] = {
      "      1)  Cal value for S1 point    ", "      2)  Step advance for S3       ",
      "      3)  Step advance for S5       ", "      4)  Step advance for S7       ",
      "      5)  Step advance for S9       ", "      6)  Step advance for S9+10    ",
      "      7)  Step advance for S9+30    ", "      8)  Step advance for S9+50    ",
      "      9)  Filter cal 20dB ref       ", "     10)  Filter cal 6dB ref        "};
  std::vector<std::string> rows;
  for (std::size_t k = 0; k < 10; ++k) {
    std::string value = std::to_string(values[k]);
    if (value.size() < 3) value.insert(0, 3 - value.size(), ' ');
    rows.push_back(labels[k] + value);
  }
  for (const char* r : {"", "     11)  Exit to menu WITHOUT saving values",
                        "      0)  Update receiver and exit to menu", ""}) {
    rows.push_back(r);
  }
  return rows;
}

// The mixer bias screen above its readings, rows 1 to 8, and the lines below them.
inline std::vector<std::string> mixer_bias_heading() {
  return {
      "ADJUST MIXER BIAS",
      "=================",
      "",
      "",
      "Apply two signals    :  11.000MHz AND 11.060MHz each at 0 dBm",
      "(adjust VR1 for lowest IM product levels)",
      "",
      "",
  };
}
inline constexpr const char* kMixerImd3Label = "Worst case IMD3 level  :";
inline constexpr const char* kMixerImd2Label = "Sum frequ IMD2 level   :";
inline constexpr const char* kMixerSpaceSelectsImd3 = "Press SPACE to select IMD3 for rapid update";
inline constexpr const char* kMixerSpaceSelectsImd2 = "Press SPACE to select IMD2 for rapid update";
inline constexpr const char* kMixerEnterLine = "Press ENTER when adjustment is complete";
// The first 1 to 40 characters of the bars of the mixer screen.
inline std::string mixer_bar(int n) {
  return std::string("**:****:****:****:****:****:****:****:**")
      .substr(0, static_cast<std::size_t>(n));
}

}  // namespace qm::expected
