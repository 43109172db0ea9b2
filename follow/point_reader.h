// The bench's measuring instruments on the test points the screens name: a counter and a
// voltmeter asked for readings while a step stands on the screen, each reading into the trace and
// the window title, the first and the last into the record as found and as left.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "follow/test_points.h"
#include "link/meter.h"
#include "shell/clock.h"
#include "shell/screen.h"

namespace qm {
namespace shell {
class Results;
}
namespace link {
class Trace;
}
}  // namespace qm

namespace qm::follow {

class PointReader {
 public:
  // A reading at most this often on each point: an instrument's own pace is slower.
  static constexpr double kPace_s = 0.5;
  // A step's first reading is asked this long after the program first waits for the technician
  // on it: the screen may stand before its set-up strings have gone down the line (the reference
  // screen prints first and sends after), and the receiver retunes after them, as the program's
  // own screens wait 0.4 s after retuning it. The reading as found is then the step's own. The
  // virtual bench's instruments (at_once) read at the first wait.
  static constexpr double kSettle_s = 0.4;

  // meters[kCounter] and meters[kVoltmeter]; either may be missing, and its points are then
  // recorded as not measured.
  PointReader(std::array<link::Meter*, 2> meters, const shell::Clock& clock, link::Trace* trace);

  // Where the figures go: the program context's results (called on the program's thread only).
  void record_into(shell::Results* results) { results_ = results; }

  // One frame of the program's screen, as it is shown.
  void look(const shell::Screen& screen);
  // Takes the readings that came and asks for those that are due.
  void act();
  // The program waits for a key (a prompt, a menu's input, a live loop's poll): the steps on the
  // screen have their set-up sent, and their readings begin kSettle_s from the first such wait.
  void waiting();
  // A key the program took. ENTER accepts what the screen shows: the steps standing get their
  // readings as left, and nothing more is asked until the next frame shows whether they stay.
  void key_taken(int key);
  // When the next reading is to be asked for or looked for; +inf for none.
  double next_due_s() const;

  // The latest reading of each step on the screen ("TP7 75.000179 MHz  TP5 14.120 V"), or what
  // became of an instrument ("counter lost"); empty with no step on the screen.
  const std::string& title() const { return title_; }
  std::uint64_t title_version() const { return title_version_; }

 private:
  struct Live {
    const TestPointStep* step;
    std::uint64_t id;
    double next_ask_s;                       // +inf until the program first waits on the step
    std::optional<link::MeterReading> last;  // the latest reading, with a value or without
    bool found = false;
  };
  struct Asked {
    std::uint64_t ask;
    int instrument;
    std::uint64_t step_id;
  };
  void begin(const TestPointStep* step);
  void end(const Live& live);
  void take_readings();
  void ask_due(double now_s);
  // The step a real instrument's one probe serves among those on the screen: the first judged
  // one, else the first.
  const Live* served(int instrument) const;
  void ask(Live& live, double now_s);
  void take(Live& live, const link::MeterReading& reading);
  // The steps' readings as left, as ENTER accepts them.
  void accept();
  void update_title();
  link::Meter* meter_for(const TestPointStep& step) const;

  std::array<link::Meter*, 2> meters_;
  const shell::Clock& clock_;
  link::Trace* trace_;
  shell::Results* results_ = nullptr;

  const shell::Screen* last_screen_ = nullptr;
  std::uint64_t last_version_ = 0;
  std::vector<Live> live_;  // in the order of their rows
  std::uint64_t next_id_ = 1;
  std::vector<Asked> asked_;
  bool held_ = false;  // after ENTER, until the next frame
  std::array<bool, 2> failure_told_{};

  std::string title_;
  std::uint64_t title_version_ = 0;
};

}  // namespace qm::follow
