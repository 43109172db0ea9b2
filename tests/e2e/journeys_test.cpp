// Journeys a technician makes through the real program in a real terminal: the main menu and its
// pages, the logon against the virtual receiver, the monitor, a receiver that does not answer and
// an interrupted run.
#include <signal.h>

#include <gtest/gtest.h>

#include "tests/e2e/journeys.h"

namespace qm::e2e {
namespace {

TEST(Journey, MainMenuInformationPagesAndEndProgram) {
  SKIP_WITHOUT_PROGRAM();
  TermSession t({QM_BINARY});
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  expect_rows(t, 1, main_menu_rows(kNotIdentified));

  t.enter("9");
  ASSERT_TRUE(t.wait_row(24, kEnterPrompt)) << t.dump();
  expect_rows(t, 1, information_page_1());
  EXPECT_EQ(t.row(23), "");

  t.enter("");
  ASSERT_TRUE(t.wait_row(20, kEnterPrompt)) << t.dump();
  expect_rows(t, 1, information_page_2());
  EXPECT_EQ(t.row(19), "");

  t.enter("");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  t.enter("3");
  ASSERT_TRUE(t.wait_row(20, kEnterPrompt)) << t.dump();
  EXPECT_EQ(t.row(16), std::string(kItemPrompt) + " 3");
  EXPECT_EQ(t.row(17), "");
  EXPECT_EQ(t.row(18), "Please logon to receiver first.");
  EXPECT_EQ(t.row(19), "");

  t.enter("");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  expect_rows(t, 1, main_menu_rows(kNotIdentified));
  end_program(t);
}

}  // namespace
}  // namespace qm::e2e
