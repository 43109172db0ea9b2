// The bench panel of qm4620-sim in a terminal of its own, beside the program that talks to the
// virtual receiver over the panel's pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/journeys.h"
#include "tests/temp_dir.h"

namespace qm::e2e {
namespace {

// The display test's row of a button whose code the receiver has reported: "***" while it is
// reported, the last "*" of it afterwards.
bool button_marked(const TermSession& t, int row, const std::string& label) {
  const std::string shown = t.row(row).substr(0, label.size() + 3);
  return shown == label + "***" || shown == label + "  *";
}

TEST(PanelJourney, ThePanelsGeneratorAndButtonReachTheProgramAndItShowsTheTuningWritten) {
  // The receiver as built, its IF peaked, so that the level reading is the S-meter table's.
  TermSession panel({QM_SIM_BINARY, "--panel", "--aligned"});
  const std::string device = panel_device(panel);
  ASSERT_EQ(device.rfind("/dev/", 0), 0u) << panel.dump();
  EXPECT_EQ(panel.row(1), "QM-4620 VIRTUAL RECEIVER - BENCH PANEL");
  EXPECT_EQ(panel.row(10), "Generator     : off");

  panel.type("g7.1,-40\r");
  ASSERT_TRUE(panel.wait_row(10, "Generator     : 7.10000 MHz at -40.0 dBm")) << panel.dump();

  TermSession t({QM_BINARY, "--com1=" + device, "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  // The logon's last opcode: the eighth identity byte read.
  ASSERT_TRUE(panel.wait_until([](const TermSession& s) {
    return s.row(22).find("71  read byte, address moves on") != std::string::npos;
  })) << panel.dump();

  // The display and controls test: a button pressed on the panel is the one the screen marks.
  t.enter("4");
  ASSERT_TRUE(t.wait_row(18, kEnterPrompt)) << t.dump();
  const std::string rf_if = "               RF-IF  ";
  EXPECT_FALSE(button_marked(t, 12, rf_if)) << t.dump();
  panel.type("5");
  ASSERT_TRUE(panel.wait_until([](const TermSession& s) {
    return s.row(25) == "button 5 (RF-IF) pressed";
  })) << panel.dump();
  ASSERT_TRUE(t.wait_until([&](const TermSession& s) { return button_marked(s, 12, rf_if); }))
      << t.dump();
  EXPECT_FALSE(button_marked(t, 8, "   Buttons :-  Power  ")) << t.dump();
  t.enter("");
  ASSERT_TRUE(wait_logon_menu(t, true)) << t.dump();

  // The RF filter check: 7.1 MHz in its measuring state reads the panel's generator, then the
  // program tunes 29.9 MHz.
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  t.enter("6");
  ASSERT_TRUE(t.wait_row(9, kItemPrompt)) << t.dump();
  t.enter("2");
  ASSERT_TRUE(t.wait_row(8, "Press ENTER when signal is present")) << t.dump();
  ASSERT_TRUE(panel.wait_row(7, "Tuned to      : 7.10000 MHz   (tuning word 28 CD BE)"))
      << panel.dump();
  ASSERT_TRUE(
      panel.wait_row(9, "Level reading : 153             Local osc : 52.10000 MHz, range 3"))
      << panel.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(5, "Apply signal to antenna input  : 29.9MHz at -40dBm")) << t.dump();
  ASSERT_TRUE(panel.wait_row(7, "Tuned to      : 29.90000 MHz   (tuning word AB D5 D1)"))
      << panel.dump();
  // The string's last word is on the panel once the whole string has reached the receiver.
  EXPECT_TRUE(panel.wait_until([](const TermSession& s) {
    return s.row(5) == "Receiver      : on    lock-out 0    option byte 00" &&
           s.row(22).find("80  set lockout 0") != std::string::npos;
  })) << panel.dump();
  // The check to its end, at 29.9 MHz, 500 kHz and 1.7 MHz with the generator left at 7.1 MHz.
  t.enter("");
  ASSERT_TRUE(t.wait_row(5, "Apply signal to antenna input  : 500kHz at -40dBm")) << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(5, "Apply signal to antenna input  : 1.7MHz at -40dBm")) << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(18, kEnterPrompt)) << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(9, kItemPrompt)) << t.dump();
  t.enter("0");
  end_program(t);

  // The keys' list, and the panel ends with q, the terminal as it was.
  panel.type("?");
  ASSERT_TRUE(panel.wait_row(12, "Keys:")) << panel.dump();
  panel.type(" ");
  ASSERT_TRUE(panel.wait_row(19, "Last opcodes received:")) << panel.dump();
  panel.type("q");
  const auto status = panel.wait_exit();
  ASSERT_TRUE(status) << panel.dump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  expect_terminal_restored(panel);
}

// With --link the device has a name known before the panel starts: the program is given it, a
// second receiver is refused that name, and the link goes with the panel.
TEST(PanelJourney, TheLinkNamesTheDeviceBeforeThePanelShowsIt) {
  testing::TempDir dir;
  const std::string link = dir.file("receiver");
  TermSession panel({QM_SIM_BINARY, "--panel", "--link=" + link});
  const std::string device = panel_device(panel);
  ASSERT_EQ(device.rfind("/dev/", 0), 0u) << panel.dump();
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), device);

  TermSession second({QM_SIM_BINARY, "--link=" + link});
  EXPECT_TRUE(second.wait_for("--link=" + link + ": File exists")) << second.dump();
  const auto refused = second.wait_exit();
  ASSERT_TRUE(refused) << second.dump();
  EXPECT_EQ(refused->code, 1);
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), device);

  TermSession t({QM_BINARY, "--com1=" + link, "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  end_program(t);

  panel.type("q");
  ASSERT_TRUE(panel.wait_exit()) << panel.dump();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

}  // namespace
}  // namespace qm::e2e
