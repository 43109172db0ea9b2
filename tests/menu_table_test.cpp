// The one way every menu acts on the number typed, on a little menu of its own.
#include "app/menu_table.h"

#include <gtest/gtest.h>

#include <string>

#include "program_fixture.h"

namespace qm::app {
namespace {

using testing::ProgramFixture;

// What ran, in order, so a case can say which items were taken.
std::string ran;

void open_item(Program&) {
  ran += "open ";
}
void passing(Program& p) {
  ran += "passing ";
  p.state.completion = kTrue;
}
void failing(Program& p) {
  ran += "failing ";
  p.state.completion = kFalse;
}
bool only_extended(const State& s) {
  return s.extended_memory != 0;
}
bool asked(Program& p) {
  ran += "asked ";
  return p.state.option_byte == 1;
}

constexpr MenuItem kItems[] = {
    {.number = 1, .run = open_item, .before_logon = true},
    {.number = 2, .run = passing, .mark = &Marks::mixer},
    {.number = 3, .run = failing, .mark = &Marks::mixer},
    {.number = 4, .run = passing, .mark = &Marks::notch, .shown = only_extended},
    {.number = 5, .run = passing, .mark = &Marks::notch, .confirmed = asked},
    {.number = 6, .run = passing},
};

TEST(MenuTable, WhatANumberDoes) {
  const struct {
    int number;
    bool guarded;
    Flag logged_on;
    Flag extended;
    int answer;  // what asked() reads: 1 says yes
    bool stays;
    const char* ran;
    Flag mixer;  // each case starts with the mixer mark TRUE and the notch mark FALSE
    Flag notch;
    bool please_logon;
  } cases[] = {
      {0, true, kTrue, kFalse, 0, false, "", kTrue, kFalse, false},
      {0, false, kFalse, kFalse, 0, false, "", kTrue, kFalse, false},
      {1, true, kFalse, kFalse, 0, true, "open ", kTrue, kFalse, false},
      {2, true, kFalse, kFalse, 0, true, "", kTrue, kFalse, true},
      {2, false, kFalse, kFalse, 0, true, "passing ", kTrue, kFalse, false},
      // The copy overwrites: a failed run takes away the mark an earlier one earned.
      {3, true, kTrue, kFalse, 0, true, "failing ", kFalse, kFalse, false},
      {4, true, kTrue, kFalse, 0, true, "", kTrue, kFalse, false},
      {4, true, kTrue, kTrue, 0, true, "passing ", kTrue, kTrue, false},
      // The guard comes before a hidden item, and before a number that names nothing.
      {4, true, kFalse, kFalse, 0, true, "", kTrue, kFalse, true},
      {9, true, kFalse, kFalse, 0, true, "", kTrue, kFalse, true},
      {-1, true, kTrue, kFalse, 0, true, "", kTrue, kFalse, false},
      {5, true, kTrue, kFalse, 0, true, "asked ", kTrue, kFalse, false},
      {5, true, kTrue, kFalse, 1, true, "asked passing ", kTrue, kTrue, false},
      {6, true, kTrue, kFalse, 0, true, "passing ", kTrue, kFalse, false},
  };
  for (const auto& c : cases) {
    ProgramFixture f;
    State& s = f.p.state;
    s.logged_on = c.logged_on;
    s.extended_memory = c.extended;
    s.option_byte = static_cast<std::int16_t>(c.answer);
    s.marks.mixer = kTrue;
    ran.clear();
    const Menu menu{.items = kItems, .leave = 0, .logon_guard = c.guarded};
    const bool stays = [&] {
      try {
        return act_on_item(f.p, menu, c.number);
      } catch (const shell::ScriptEnded&) {
        return true;  // the guard's ENTER prompt, with no key left to take
      }
    }();
    SCOPED_TRACE(::testing::Message() << "number " << c.number << (c.guarded ? " guarded" : ""));
    EXPECT_EQ(stays, c.stays);
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(s.marks.mixer, c.mixer);
    EXPECT_EQ(s.marks.notch, c.notch);
    EXPECT_EQ(f.row(2) == "Please logon to receiver first.", c.please_logon);
  }
}

}  // namespace
}  // namespace qm::app
