// The bench that follows the screen: a technician's generator (and, on the virtual receiver, his
// hands) led only by what the program's screen shows, as a technician is led by reading it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "follow/screen_texts.h"
#include "link/generator.h"
#include "shell/clock.h"
#include "shell/screen.h"

namespace qm::follow {

// The bench's two generators: the first, and the second tone's (the mixer screen's).
using GeneratorSettings = std::array<link::GeneratorSetting, 2>;

// The generators after a signal line's ask, from the generators as they are. A level lowered
// while a generator is off leaves it off; a line of one tone switches the second one off.
GeneratorSettings generators_after(const ScreenText& entry, const GeneratorSettings& now);

// The number in a field of width characters from column col (from 1) of a row: blanks around
// it, a "-" in front or a sign behind ("###+"). Nothing when the field holds no number.
std::optional<int> read_field(std::string_view row, int col, int width);

// A trimmer peaked the way a technician does it: turned on in one direction while the reading
// gets better, back by half the turn when it gets worse or stays, until the turn is too small
// to matter. Higher values are better.
class PeakSearch {
 public:
  PeakSearch(double first_turn, double smallest_turn)
      : turn_(first_turn), smallest_(smallest_turn) {}
  // The turn to make after seeing value; 0 once settled.
  double next(int value);
  bool settled() const { return settled_; }

 private:
  double turn_;
  double smallest_;
  int direction_ = 1;
  std::optional<int> last_;
  bool settled_ = false;
};

// The level knob of the generator, turned against the marker error the screen shows: up to 5 dB
// a turn while the error is large, finer as it shrinks and each time it changes its sign, until
// it reads zero.
class LevelKnob {
 public:
  // The change of level (dB) for the error now shown; 0 at zero error.
  double next(int error);

 private:
  int last_sign_ = 0;
  double last_turn_db_ = 0.0;
  double fine_db_ = 0.0;  // 0 until the first overshoot
};

// How good a reading is for an aim, in steps of the instrument: higher is better; nothing to
// read is worst.
int trim_score(const TrimText& t, std::optional<double> value);

class ScreenFollower {
 public:
  // A technician takes about this long to act on what a screen asks.
  static constexpr double kHumanDelay_s = 1.0;
  // Between two turns of a knob or trimmer, time for the screen to show the effect.
  static constexpr double kKnobPace_s = 0.2;
  static constexpr double kTrimmerPace_s = 0.3;
  static constexpr double kMixerPace_s = 0.6;
  static constexpr double kPanelPace_s = 0.5;

  // The second generator (the mixer screen's second tone) and the hands are optional: without
  // them those are left to the technician.
  ScreenFollower(link::Generator& generator, link::Generator* second, link::TrimmerHands* hands,
                 const shell::Clock& clock);

  // One frame of the program's screen, seen as it is shown.
  void look(const shell::Screen& screen);
  // Does what is due by now.
  void act();
  // When the next change of a generator or of an alignment trimmer is due that needs no further
  // look; +inf for none.
  double next_due_s() const;
  // Until the generators have what the bench asked of them, timeout_s at most for each (an
  // instrument takes a little time for it, the virtual one none); true when they have.
  bool wait_applied(double timeout_s);
  static constexpr double kApplyWait_s = 5.0;

  // What the record is to say of the procedure that runs (UTF-8), once each: a step left to the
  // technician because a generator may not give it or is lost. None: nothing said.
  using Note = std::function<void(const std::string&)>;
  void note_to(Note note) { note_ = std::move(note); }
  // A generator lost since the last call and why ("generator 1 lost: ..."), once each, for the
  // technician to be told at once; nothing when none.
  std::optional<std::string> take_lost();
  // Where no procedure runs any more (the outermost one has ended, a job begins): every output
  // off and nothing the last screen asked for still due, as a technician switches his generator
  // off when the screen that wanted its signal has gone. Waits until the generators have it
  // (kApplyWait_s at most); gives back what the entry that ended must say of a generator lost on
  // the way.
  std::vector<std::string> outputs_off();

 private:
  struct Pending {
    double due_s;
    const ScreenText* entry;
  };
  void start_live(const ScreenText* entry, double now_s);
  void live_step(double now_s);
  void marker_step();
  void if_step();
  void mixer_step();
  void panel_step();
  // The alignment trimmers of the screen, one after the other from the top.
  void look_trimmers(double now_s);
  void trim_step();
  int row_of(std::string_view label) const;
  void set_level_by(double delta_db);

  void apply(const GeneratorSettings& wanted);
  // The generators as they may be: one lost is told (take_lost) and said in the record.
  void look_at_generators();
  // After a generator was asked for wanted: a setting it refused, or a generator lost, said.
  void say_what_was_not_given(int index, const link::GeneratorSetting& wanted);
  void note(const std::string& text);
  link::Generator* generator(int index) const { return index == 0 ? &generator_ : second_; }

  link::Generator& generator_;
  link::Generator* second_;
  link::TrimmerHands* hands_;
  const shell::Clock& clock_;

  // The last frame looked at, and what each of its rows matched.
  const shell::Screen* last_screen_ = nullptr;
  std::uint64_t last_version_ = 0;
  bool looked_ = false;
  std::array<std::string, shell::Screen::kRows> rows_;
  std::array<const ScreenText*, shell::Screen::kRows> matched_{};

  std::vector<Pending> pending_;

  // The live screen being worked on.
  const ScreenText* live_ = nullptr;
  double next_turn_s_ = 0.0;
  LevelKnob level_knob_;
  PeakSearch if_search_{0.1, 0.01};
  PeakSearch mixer_search_{0.1, 0.01};
  std::size_t panel_move_ = 0;

  // The trimmer rows on the screen, in row order, and the search on each.
  struct Trimming {
    const TrimText* text;
    PeakSearch search{0.1, 0.005};
    int turns = 0;
    bool done = false;
  };
  std::vector<Trimming> trims_;
  double next_trim_s_ = 0.0;

  Note note_;
  std::vector<std::string> noted_;   // in the entry that runs
  std::array<std::string, 2> lost_;  // why each generator was lost, "" while it follows
  std::deque<std::string> lost_to_tell_;
};

}  // namespace qm::follow
