// The bench panel of qm4620-sim: its keys and the prompt line, working the bench.
#include <cmath>

#include "sim/panel_text.h"
#include "sim/panel_view.h"
#include "sim/sim_options.h"
#include "sim/test_points.h"
#include "sim/virtual_instruments.h"

namespace qm::sim {

using namespace panel_text;

void PanelControls::key(int ch) {
  if (!view_.listing.empty()) {
    view_.listing.clear();
    view_.message.clear();
    return;
  }
  if (asking_ != Asking::kNothing) {
    if (ch == kPanelEnter) {
      answer_prompt();
      return;
    }
    if (ch == kPanelEscape) {
      asking_ = Asking::kNothing;
      view_.prompt.clear();
      view_.message = "left unchanged";
      return;
    }
    if (ch == kPanelBackspace) {
      if (!typed_.empty()) typed_.pop_back();
    } else if (ch >= 0x20 && ch < 0x7F && typed_.size() < kMaxTyped) {
      typed_ += static_cast<char>(ch);
    }
    view_.prompt = (asking_ == Asking::kGenerator ? kGeneratorQuestion : kCommandQuestion) + typed_;
    return;
  }

  act(panel_action(ch));
}

PanelAction panel_action(int ch) {
  using Kind = PanelAction::Kind;
  const auto by = [](Kind kind, double amount = 0.0) { return PanelAction{kind, amount, {}, 0}; };
  switch (ch) {
    case 'g':
      return by(Kind::kAskGenerator);
    case ':':
      return by(Kind::kAskCommand);
    case 'o':
      return by(Kind::kGeneratorOff);
    case kPanelUp:
      return by(Kind::kLevel, 1.0);
    case kPanelDown:
      return by(Kind::kLevel, -1.0);
    case kPanelPageUp:
      return by(Kind::kLevel, 10.0);
    case kPanelPageDown:
      return by(Kind::kLevel, -10.0);
    case 's':
    case 'S':
      return by(Kind::kSpinWheel, ch == 's' ? -1 : 1);
    case 'v':
    case 'V':
      return by(Kind::kVolume, ch == 'v' ? -1 : 1);
    case 't':
    case 'T':
      return by(Kind::kTuning, ch == 't' ? -kPanelTuningStep : kPanelTuningStep);
    case 'p':
      return by(Kind::kPower);
    case '?':
      return by(Kind::kListKeys);
    case 'q':
      return by(Kind::kQuit);
    default:
      break;
  }
  if (const TrimmerKey* t = trimmer_key(ch)) {
    return {Kind::kTrimmer, ch == t->key ? -kPanelTrimmerStep : kPanelTrimmerStep, t->name, 0};
  }
  if (ch >= '1' && ch <= '9') {
    return {Kind::kButton, 0.0, {}, static_cast<std::uint8_t>(0x30 + (ch - '0'))};
  }
  return by(Kind::kNone);
}

void PanelControls::act(const PanelAction& a) {
  using Kind = PanelAction::Kind;
  const int steps = static_cast<int>(a.amount);
  auto turned = [&](const char* name) {
    view_.message = printf_text("%s turned %+d", name, steps);
  };
  switch (a.kind) {
    case Kind::kAskGenerator:
    case Kind::kAskCommand:
      asking_ = a.kind == Kind::kAskGenerator ? Asking::kGenerator : Asking::kCommand;
      typed_.clear();
      view_.prompt = a.kind == Kind::kAskGenerator ? kGeneratorQuestion : kCommandQuestion;
      return;
    case Kind::kGeneratorOff:
      receiver_.set_antenna(AntennaSignal::off());
      view_.message = "generator off";
      return;
    case Kind::kLevel:
      return change_level(a.amount);
    case Kind::kSpinWheel:
      receiver_.turn_spin_wheel(steps);
      return turned("spin wheel");
    case Kind::kVolume:
      receiver_.turn_volume(steps);
      return turned("volume");
    case Kind::kTuning:
      receiver_.turn_tuning(steps);
      return turned("tuning");
    case Kind::kTrimmer: {
      double& setting = *trimmer(receiver_.hardware(), a.trimmer);
      setting = std::clamp(std::round((setting + a.amount) / kPanelTrimmerStep) * kPanelTrimmerStep,
                           0.0, 1.0);
      view_.message = printf_text("%.*s at %.2f", static_cast<int>(a.trimmer.size()),
                                  a.trimmer.data(), setting);
      return;
    }
    case Kind::kButton:
      receiver_.tap_button(a.button);
      view_.message =
          printf_text("button %c (%s) pressed", a.button - 0x30 + '0', button_name(a.button));
      return;
    case Kind::kPower:
      receiver_.set_powered(!receiver_.powered());
      view_.message = receiver_.powered() ? "receiver switched on" : "receiver switched off";
      return;
    case Kind::kListKeys:
      view_.listing = panel_keys();
      return;
    case Kind::kQuit:
      quit_();
      return;
    case Kind::kNone:
      break;
  }
  view_.message = "? that key does nothing here; ? lists the keys";
}

void PanelControls::change_level(double db) {
  AntennaSignal signal = receiver_.antenna();
  if (signal.tones.empty()) {
    view_.message = "the generator is off (g sets it)";
    return;
  }
  for (Tone& t : signal.tones) {
    t.level_dbm = std::clamp(t.level_dbm + db, kGeneratorMin_dbm, kGeneratorMax_dbm);
  }
  receiver_.set_antenna(signal);
  view_.message = "generator at " + generator_text(signal);
}

void PanelControls::answer_prompt() {
  const Asking asked = asking_;
  asking_ = Asking::kNothing;
  view_.prompt.clear();
  if (asked == Asking::kGenerator) {
    set_generator(typed_);
    return;
  }
  bool quit = false;
  const std::string reply = bench_command(receiver_, typed_, quit);
  if (quit) quit_();
  if (reply.find('\n') != std::string::npos) {
    view_.listing = split(reply, '\n');
    view_.message = "(any key closes this list)";
  } else {
    view_.message = reply;
  }
}

void PanelControls::set_generator(const std::string& typed) {
  if (typed.find_first_not_of(' ') == std::string::npos) {
    receiver_.set_antenna(AntennaSignal::off());
    view_.message = "generator off";
    return;
  }
  std::vector<std::string> parts = split(typed, ',');
  std::vector<double> v(parts.size());
  bool numbers = parts.size() == 2 || parts.size() == 4;
  for (std::size_t i = 0; numbers && i < parts.size(); ++i) numbers = to_number(parts[i], v[i]);
  if (!numbers) {
    view_.message = "? one tone is MHz,dBm, two are MHz,dBm,MHz,dBm";
    return;
  }
  // The bench command checks the ranges.
  std::string command = v.size() == 2 ? printf_text("signal %.3f,%.2f", v[0] * 1e6, v[1])
                                      : printf_text("two-tone %.3f,%.2f,%.3f,%.2f", v[0] * 1e6,
                                                    v[1], v[2] * 1e6, v[3]);
  bool quit = false;
  const std::string reply = bench_command(receiver_, command, quit);
  view_.message = reply.rfind("?", 0) == 0 ? "? frequency 0 to 1000 MHz, level -200 to +30 dBm"
                                           : "generator at " + generator_text(receiver_.antenna());
}

}  // namespace qm::sim
