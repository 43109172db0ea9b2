// The bench panel of qm4620-sim: the small pieces of text its rows and its controls share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "sim/signal_model.h"

namespace qm::sim::panel_text {

inline constexpr std::size_t kMaxTyped = 60;

inline constexpr const char* kGeneratorQuestion =
    "Generator MHz,dBm or MHz,dBm,MHz,dBm (empty: off): ";
inline constexpr const char* kCommandQuestion = "Bench command: ";

const char* button_name(std::uint8_t code);

inline std::string printf_text(const char* format, auto... args) {
  char text[160];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

std::string generator_text(const AntennaSignal& signal);

std::vector<std::string> split(const std::string& text, char separator);
bool to_number(std::string text, double& value);

// The panel's key for each trimmer: lower case turns it down, upper case up. VR1 and L26 keep
// the keys they had before the other trimmers came.
struct TrimmerKey {
  char key;
  std::string_view name;
};
inline constexpr TrimmerKey kTrimmerKeys[] = {
    {'m', "VR1"}, {'l', "L26"},  {'x', "Q45"},  {'c', "TC1"},  {'a', "L50"},
    {'b', "L51"}, {'d', "C153"}, {'e', "C161"}, {'f', "C154"}, {'h', "C162"},
    {'n', "VR2"}, {'u', "VR3"},  {'k', "TC2"},  {'y', "NVR1"}, {'z', "NVR2"},
};
inline constexpr std::size_t kTrimmersPerRow[] = {5, 5, 5};

const TrimmerKey* trimmer_key(int ch);

}  // namespace qm::sim::panel_text
