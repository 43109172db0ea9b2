// The walk through a run's parts: opened in order, a refusal letting go of those before it, let
// go last first with their notices in order, and the last resort's one list.
#include <gtest/gtest.h>

#include <string>

#include "app/run_part.h"
#include "program_fixture.h"
#include "shell/clock.h"

namespace qm::app {
namespace {

// What the little parts did, in order.
std::string events;

class LittlePart final : public RunPart {
 public:
  LittlePart(char name, bool refused, std::string notice, LastResortStep step = nullptr)
      : name_(name), refused_(refused), notice_(std::move(notice)), step_(step) {}

  bool open(app::Run& run, std::string& refusal) override {
    events += std::string("open ") + name_ + " ";
    if (refused_) {
      refusal = std::string(1, name_) + ": refused";
      return false;
    }
    // What an earlier part handed over, for a later one to see.
    if (run.instruments.empty()) run.instruments.push_back({"generator 1", std::string(1, name_)});
    return true;
  }
  void attach(app::Run& run, Program&) override {
    events += std::string("attach ") + name_ + " after " +
              (run.instruments.empty() ? "?" : run.instruments[0].identity) + " ";
  }
  LastResortStep last_resort() const override { return step_; }
  std::string close() override {
    events += std::string("close ") + name_ + " ";
    return notice_;
  }

 private:
  char name_;
  bool refused_;
  std::string notice_;
  LastResortStep step_;
};

RunParts three(int refused) {
  RunParts parts;
  for (int i = 0; i < 3; ++i) {
    const char name = static_cast<char>('a' + i);
    parts.push_back(std::make_unique<LittlePart>(name, i == refused, name + std::string("!\n")));
  }
  return parts;
}

TEST(RunParts, ARefusalLetsGoOfThePartsBeforeItAndOpensNoneAfter) {
  const struct {
    int refused;
    const char* events;
    const char* refusal;
  } cases[] = {
      {0, "open a ", "a: refused"},
      {1, "open a open b close a ", "b: refused"},
      {2, "open a open b open c close b close a ", "c: refused"},
  };
  for (const auto& c : cases) {
    const Options options;
    shell::VirtualClock clock;
    app::Run run{.options = options, .clock = clock};
    const RunParts parts = three(c.refused);
    events.clear();
    std::string refusal;
    EXPECT_FALSE(open_parts(parts, run, refusal));
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(refusal, c.refusal);
  }
}

TEST(RunParts, AttachedInOrderAndLetGoLastFirstWithTheNoticesInOrder) {
  const Options options;
  shell::VirtualClock clock;
  app::Run run{.options = options, .clock = clock};
  const RunParts parts = three(-1);
  events.clear();
  std::string refusal;
  ASSERT_TRUE(open_parts(parts, run, refusal));
  testing::ProgramFixture f;
  attach_parts(parts, run, f.p);
  const std::string notices = close_parts(parts);
  EXPECT_EQ(events,
            "open a open b open c attach a after a attach b after a attach c after a "
            "close c close b close a ");
  EXPECT_EQ(notices, "a!\nb!\nc!\n");
}

std::string steps_taken;
void step_one() {
  steps_taken += "one ";
}
void step_two() {
  steps_taken += "two ";
}
void terminal_step() {
  steps_taken += "terminal ";
}

TEST(RunParts, TheLastResortTakesEachPartsStepOnceInOrderAndTheTerminalLast) {
  RunParts parts;
  parts.push_back(std::make_unique<LittlePart>('a', false, "", step_two));
  parts.push_back(std::make_unique<LittlePart>('b', false, ""));
  // Two generators share the one step that switches every instrument's output off.
  parts.push_back(std::make_unique<LittlePart>('c', false, "", step_one));
  parts.push_back(std::make_unique<LittlePart>('d', false, "", step_one));
  prepare_last_resort(parts, terminal_step);
  steps_taken.clear();
  last_resort();
  EXPECT_EQ(steps_taken, "two one terminal ");
}

}  // namespace
}  // namespace qm::app
