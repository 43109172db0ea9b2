// The texts of the program's screens that the bench acts on: the one table, what each row asks
// of the technician, and where the live screens show their readings.
#pragma once

#include <span>
#include <string_view>

namespace qm::follow {

// What a screen row asks of the technician.
enum class ScreenAsk {
  kTone,             // the generator at the frequency and level of the row
  kToneAtSameLevel,  // the generator at the row's frequency, its level left as it is
  kLevelDown,        // the generator's level lowered by level_db
  kTwoTones,         // two generators at frequency_hz and frequency2_hz, each at level_db
  kMarkerLevel,      // live: the generator's level turned until the marker error reads zero
  kIfPeak,           // live: L26 turned for the highest level reading
  kMixerBias,        // live: VR1 turned for the lowest intermodulation products
  kFrontPanel,       // live: every front-panel button pressed, the controls turned
  kTrimmer,          // an alignment trimmer turned on its test point's instrument (below)
};

// One text the bench recognises. Signal lines match a whole row (trailing blanks aside); the
// labels of live screens match the start of their row, with the readings behind them.
struct ScreenText {
  std::string_view text;
  ScreenAsk ask;
  double frequency_hz = 0.0;
  double level_db = 0.0;  // dBm for a tone, dB for kLevelDown
  double frequency2_hz = 0.0;

  bool live() const { return ask >= ScreenAsk::kMarkerLevel; }
};

// Every text the bench acts on, with what it leads to: the one table.
std::span<const ScreenText> screen_texts();

// The entry a screen row (as the screen shows it, from column 1) matches, or nullptr.
const ScreenText* match_row(std::string_view row);

// What an alignment screen's instruction row asks of a trimmer: turned while the technician
// watches the instrument on the point it names, for a value, the most, or the least there, or
// simply turned fully counter-clockwise.
struct TrimText {
  std::string_view text;  // the row, as in the table of texts
  std::string_view trimmer;
  std::string_view point;  // as the bench's hands name it
  enum Aim { kValue, kMost, kLeast, kFullyCcw } aim;
  double target = 0.0;      // kValue: in the point's unit
  double resolution = 1.0;  // what the instrument shows a change of, in its unit
};

// The trimmer row a table text leads to; nullptr for a text of another kind.
const TrimText* trim_text(const ScreenText& entry);

// The labels of the live screens, at the start of their rows.
inline constexpr std::string_view kMarkerLabel = "Cal marker level error   :";
inline constexpr std::string_view kIfLabel = "IF tune : Max signal strength  :";
inline constexpr std::string_view kImd3Label = "Worst case IMD3 level  :";
inline constexpr std::string_view kImd2Label = "Sum frequ IMD2 level   :";
inline constexpr std::string_view kButtonsLabel = "   Buttons :-  Power  ";

// Where the live screens show their readings (row of the label, column from 1, width).
inline constexpr int kMarkerErrorCol = 29;  // "###+"
inline constexpr int kMarkerErrorWidth = 4;
inline constexpr int kIfReadingCol = 33;  // the level bar's "### "
inline constexpr int kLowerImd3Col = 26;
inline constexpr int kUpperImd3Col = 30;
inline constexpr int kImd2Col = 30;
inline constexpr int kReadingWidth = 3;

// The row without its trailing blanks, as rows and the table's texts are compared.
std::string_view trim_right(std::string_view s);

}  // namespace qm::follow
