// The bench panel of qm4620-sim as text: the receiver's state in rows, and the keys that work the
// bench.
#include "sim/panel_view.h"

#include "sim/panel_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sim/signal_model.h"
#include "sim/sim_options.h"
#include "sim/test_points.h"
#include "sim/virtual_instruments.h"

namespace qm::sim {

namespace panel_text {

const char* button_name(std::uint8_t code) {
  switch (code) {
    case 0x39:
      return "Power";
    case 0x38:
      return "Menu";
    case 0x37:
      return "[*]";
    case 0x36:
      return "Memory";
    case 0x35:
      return "RF-IF";
    case 0x34:
      return "Filter";
    case 0x33:
      return "Fast";
    case 0x32:
      return "Mode <";
    case 0x31:
      return "Mode >";
    default:
      return "none";
  }
}

std::string generator_text(const AntennaSignal& signal) {
  if (signal.tones.empty()) return "off";
  std::string text;
  for (const Tone& t : signal.tones) {
    if (!text.empty()) text += " + ";
    text += printf_text("%.5f MHz at %.1f dBm", t.frequency_hz / 1e6, t.level_dbm);
  }
  return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool to_number(std::string text, double& value) {
  text.erase(0, text.find_first_not_of(' '));
  text.erase(text.find_last_not_of(' ') + 1);
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

const TrimmerKey* trimmer_key(int ch) {
  const int lower = ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch;
  for (const TrimmerKey& t : kTrimmerKeys) {
    if (t.key == lower) return &t;
  }
  return nullptr;
}

}  // namespace panel_text

namespace {

using namespace panel_text;

const char* front_end_name(std::uint8_t front_end) {
  switch (front_end) {
    case 0:
      return "pre-amplifier on";
    case 1:
      return "straight through";
    case 2:
      return "attenuator step 1";
    case 3:
      return "attenuator step 2";
    case 4:
      return "attenuator step 3";
    case 5:
      return "attenuator step 4";
    default:
      return "straight through (unknown setting)";
  }
}

std::string filter_sections(std::uint8_t filter_byte) {
  const bool high = (filter_byte & kFilterHighPass) != 0;
  const bool low = (filter_byte & kFilterLowPass) != 0;
  if (high && low) return "high-pass, low-pass";
  if (high) return "high-pass";
  if (low) return "low-pass";
  return "no section";
}

std::string clock_text(double time_of_day_s) {
  const long ms = std::lround(std::fmod(std::max(time_of_day_s, 0.0), 86400.0) * 1000.0);
  return printf_text("%02ld:%02ld:%02ld.%03ld", ms / 3600000 % 24, ms / 60000 % 60, ms / 1000 % 60,
                     ms % 1000);
}

int counter(const Receiver& r, int location) {
  return static_cast<std::int8_t>(r.peek(kPageWorking, location));
}

// One instrument: what it is on, the reading, and whether it is in the window its screen names.
std::string instrument_cell(std::string_view label, const Reading& reading) {
  const std::optional<bool> in = reading.in_window();
  return printf_text("%-15.*s %-14s %-3s", static_cast<int>(label.size()), label.data(),
                     reading_text(reading).c_str(),
                     !in   ? "-"
                     : *in ? "ok"
                           : "OUT");
}

// The served instruments' addresses in full where they fit the row, else the host and road once
// and each one's port.
std::string scpi_row(const std::vector<PanelView::Served>& served) {
  const auto joined = [&](bool ports_only, std::size_t prefix) {
    std::string text;
    for (const PanelView::Served& s : served) {
      if (!text.empty()) text += "  ";
      if (!s.name.empty()) text += s.name + " ";
      text += ports_only ? s.address.substr(prefix) : s.address;
    }
    return text;
  };
  std::string row = "SCPI          : " + joined(false, 0);
  const std::string& first = served.front().address;
  const std::size_t colon = first.rfind(':');
  const std::string host = first.substr(0, colon == std::string::npos ? 0 : colon + 1);
  const bool one_host = !host.empty() && std::all_of(served.begin(), served.end(), [&](auto& s) {
    return s.address.starts_with(host);
  });
  if (row.size() <= kPanelCols || !one_host) return row;
  return "SCPI " + host.substr(0, host.size() - 1) + " : " + joined(true, host.size());
}

// The counter's and the voltmeter's last question and answer on one row. Where both do not fit,
// the longer question gives way (cut, and marked with "~"): the answers stay whole.
std::string meters_row(const PanelView& view) {
  struct Part {
    const char* name;
    std::string asked;
    std::string answer;
  };
  std::vector<Part> parts;
  for (const auto& [name, m] :
       {std::pair{"counter", &view.counter}, {"voltmeter", &view.voltmeter}}) {
    if (!*m) continue;
    if ((*m)->asked.empty()) {
      parts.push_back({name, "", "nothing asked yet"});
    } else {
      parts.push_back({name, (*m)->asked, (*m)->answer});
    }
  }
  std::size_t fixed = 0, asked = 0;
  for (const Part& p : parts) {
    fixed += std::string_view(p.name).size() + 1 + p.answer.size() + (p.asked.empty() ? 0 : 1);
    asked += p.asked.size();
  }
  fixed += 2 * (parts.size() - 1);
  if (fixed + asked > kPanelCols && fixed < kPanelCols) {
    std::size_t room = kPanelCols - fixed;
    // The shorter question keeps what it can of its half, the longer one the rest.
    std::vector<Part*> by_length;
    for (Part& p : parts) by_length.push_back(&p);
    std::sort(by_length.begin(), by_length.end(),
              [](const Part* a, const Part* b) { return a->asked.size() < b->asked.size(); });
    for (std::size_t i = 0; i < by_length.size(); ++i) {
      std::string& q = by_length[i]->asked;
      const std::size_t keep = i + 1 == by_length.size() ? room : std::min(q.size(), room / 2);
      if (q.size() > keep) q = keep == 0 ? "" : q.substr(0, keep - 1) + "~";
      room -= std::min(room, q.size());
    }
  }
  std::string row;
  for (const Part& p : parts) {
    if (!row.empty()) row += "  ";
    row += std::string(p.name) + " " + (p.asked.empty() ? "" : p.asked + " ") + p.answer;
  }
  return row;
}

}  // namespace

std::string describe_opcode(std::uint8_t opcode) {
  const int n = opcode & 0x0F;
  switch (opcode & 0xF0) {
    case kOpAddressHigh:
      return printf_text("set address bits 8-11 %X", n);
    case kOpRoutine:
      return printf_text("execute routine %d%s", n,
                         n == kRoutineRestart  ? " (restart)"
                         : n == kRoutineLevel  ? " (level reading)"
                         : n == kRoutineButton ? " (button query)"
                                               : "");
    case kOpHighNibble:
      return printf_text("high nibble %X", n);
    case kOpSetAddress:
      return printf_text("set address %X", n);
    case kOpSetPage:
      return printf_text("set page %d", n);
    case kOpWrite:
      return printf_text("write byte %X", n);
    case kOpRead:
      return (n & 1) != 0 ? "read byte, address moves on" : "read byte";
    case kOpLockout:
      return printf_text("set lockout %d", n);
    case kOpMask:
      return printf_text("set mask %X", n);
    case kOpButton:
      return printf_text("operate button %d", n);
    default:
      return "no operation";
  }
}

std::vector<std::string> panel_keys() {
  return {
      "Keys:",
      "  g        the generator: one tone MHz,dBm or two MHz,dBm,MHz,dBm;  o  off",
      "  Up Down  generator level +1 / -1 dB;  PgUp PgDn  +10 / -10 dB",
      "  1 to 9   press front-panel button 1 (Mode >) ... 8 (Menu), 9 (Power)",
      "  s S      spin wheel a step down / up;  v V  volume control down / up",
      "  t T      tuning control ten steps down / up",
      "  m M      trimmer VR1 (mixer bias) -0.01 / +0.01;  l L  coil L26 (IF peak)",
      "  x c a b d e f h n u k y z, with Shift: the trimmers the panel shows beside",
      "           them (Q45 TC1 L50 L51 C153 C161 C154 C162 VR2 VR3 TC2 NVR1 NVR2)",
      "  p        switch the receiver off / on",
      "  :        a bench command as on standard input without --panel (help)",
      "  q        quit;  any key closes this list",
  };
}

std::vector<std::string> panel_rows(const Receiver& r, const PanelView& view) {
  const SignalPath path = r.signal_path();
  const Hardware& hw = r.hardware();
  std::string identity;
  for (int a = 0; a < kIdentitySize; ++a) {
    const std::uint8_t b = r.peek(kPageIdentity, a);
    identity += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
  }

  std::vector<std::string> rows(kPanelRows);
  rows[0] = "QM-4620 VIRTUAL RECEIVER - BENCH PANEL";
  rows[1] = std::string(rows[0].size(), '=');
  rows[2] = "Connect to    : " + view.device;
  rows[4] =
      printf_text("Receiver      : %-5s lock-out %d    option byte %02X",
                  r.powered() ? "on" : "off", r.lock_out_level(), r.peek(kPageEeprom, kOptionByte));
  rows[5] = "Identity      : " + identity +
            (r.extended_memory() ? ", with the additional memory" : ", without additional memory");
  rows[6] = printf_text("Tuned to      : %.5f MHz   (tuning word %02X %02X %02X)",
                        tuned_frequency_hz(path.tuning_word) / 1e6, path.tuning_word >> 16 & 0xFF,
                        path.tuning_word >> 8 & 0xFF, path.tuning_word & 0xFF);
  rows[7] = printf_text("Front end     : %u %-20s filter byte %02X (%s)", path.front_end,
                        front_end_name(path.front_end), path.filter_byte,
                        filter_sections(path.filter_byte).c_str());
  const Oscillator lo = local_oscillator(r);
  rows[8] = printf_text("Level reading : %-16dLocal osc : %.5f MHz, range %d%s",
                        level_reading(r.antenna(), path, hw), lo.wanted_hz / 1e6, lo.range,
                        lo.locked ? "" : ", unlocked");
  rows[9] = "Generator     : " + generator_text(r.antenna());
  rows[10] = printf_text("Controls      : spin wheel %d    volume %d    tuning %d    button %s",
                         counter(r, kSpinWheelCounter), counter(r, kVolumeCounter),
                         counter(r, kTuningCounter), button_name(r.held_button()));

  constexpr std::size_t kListRow = 11;
  if (!view.listing.empty()) {
    for (std::size_t i = 0; i < view.listing.size() && kListRow + i < kPanelRows - 1; ++i) {
      rows[kListRow + i] = view.listing[i];
    }
  } else {
    // The instruments on the test points, two a row.
    auto cell = [&](std::string_view label, TestPoint point) {
      return instrument_cell(label, read_point(point, r));
    };
    rows[11] = cell("TP7 counter", TestPoint::kTp7) + "    " + cell("TP1 counter", TestPoint::kTp1);
    rows[12] =
        cell("TP5 voltmeter", TestPoint::kTp5) + "    " + cell("TP3-TP4 volts", TestPoint::kTp3Tp4);
    rows[13] = cell("TP2 HET level", TestPoint::kTp2) + "    " +
               cell("Notch TP2 volts", TestPoint::kNotchTp2);
    const Reading audio = read_point(TestPoint::kAudio, r);
    rows[14] = cell("Audio output", TestPoint::kAudio) + "    " +
               printf_text("%-14s", audio.relative_db
                                        ? printf_text("notch %+.1f dB", *audio.relative_db).c_str()
                                        : "no tone") +
               "   ok/OUT: screen's window";

    // The trimmers with their keys.
    std::size_t k = 0;
    for (std::size_t row = 0; row < std::size(kTrimmersPerRow); ++row) {
      std::string text = row == 0 ? "Trimmers      :" : std::string(15, ' ');
      for (std::size_t n = 0; n < kTrimmersPerRow[row] && k < std::size(kTrimmerKeys); ++n, ++k) {
        const TrimmerKey& t = kTrimmerKeys[k];
        text += printf_text("%s%c %.*s %.2f", n == 0 ? " " : "  ", t.key,
                            static_cast<int>(t.name.size()), t.name.data(), *trimmer(hw, t.name));
      }
      rows[15 + row] = text;
    }

    // With a counter or a voltmeter served, their row stands in place of the oldest opcode's.
    const bool meters = view.counter || view.voltmeter;
    const std::size_t shown = meters ? kPanelOpcodes - 1 : kPanelOpcodes;
    rows[18] = "Last opcodes received:";
    std::size_t row = 19;
    for (std::size_t i = view.opcodes.size() > shown ? view.opcodes.size() - shown : 0;
         i < view.opcodes.size(); ++i) {
      const SeenOpcode& o = view.opcodes[i];
      rows[row++] = printf_text("  %s  %02X  %s", clock_text(o.time_of_day_s).c_str(), o.opcode,
                                describe_opcode(o.opcode).c_str());
    }
    // --- scpi: the instruments' addresses, the generators' last commands beside the opcodes,
    // and the meters' last question and answer ---
    if (!view.scpi.empty()) rows[3] = scpi_row(view.scpi);
    if (meters) rows[19 + shown] = meters_row(view);
    const bool generators = std::any_of(view.scpi.begin(), view.scpi.end(), [](auto& s) {
      return s.name.empty() || s.name == "second tone";
    });
    if (generators) {
      constexpr std::size_t kScpiCol = 50;
      const auto beside = [&](std::size_t at, const std::string& text) {
        std::string& line = rows[at];
        if (line.size() > kScpiCol - 1) line.resize(kScpiCol - 1);
        line.resize(kScpiCol, ' ');
        line += text.substr(0, kPanelCols - kScpiCol);
      };
      beside(18, "Last SCPI commands received:");
      const std::size_t first =
          view.scpi_commands.size() > shown ? view.scpi_commands.size() - shown : 0;
      for (std::size_t i = first; i < view.scpi_commands.size(); ++i) {
        beside(19 + i - first, "  " + view.scpi_commands[i]);
      }
    }
    // --- end scpi ---
    rows[22] = "g generator  o off  Up/Down PgUp/PgDn level  1-9 button  s/S v/V t/T controls";
    rows[23] = "trimmer key -0.01, Shift +0.01   p power  : bench command  ? keys  q quit";
  }
  rows[24] = view.prompt.empty() ? view.message : view.prompt;
  for (std::string& row : rows) {
    if (row.size() > kPanelCols) row.resize(kPanelCols);
    row.erase(row.find_last_not_of(' ') + 1);
    // Nothing but glyphs reaches the terminal, whatever came from outside.
    for (char& c : row) {
      if (c < 0x20 || c > 0x7E) c = '.';
    }
  }
  return rows;
}

}  // namespace qm::sim
