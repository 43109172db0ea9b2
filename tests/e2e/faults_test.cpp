// Faults of a real serial device as the technician meets them: the first one brings back the main
// menu without a word, the second ends the run with its text and a terminal in working order.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/journeys.h"

namespace qm::e2e {
namespace {

// The run ended by a second fault: its text begins a line, the terminal is restored.
void expect_ended_by_fault(TermSession& t, std::string_view text) {
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.dump();
  EXPECT_TRUE(status->exited) << "killed by signal " << status->code;
  const int r = t.find_row(text);
  ASSERT_NE(r, 0) << t.dump();
  EXPECT_EQ(t.row(r).rfind(text, 0), 0u) << "the fault's text begins its line\n" << t.dump();
  expect_terminal_restored(t);
}

// Main menu item 1, then its item 1: a logon attempt from the main menu.
void try_logon(TermSession& t) {
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  t.enter("1");
  ASSERT_TRUE(wait_logon_menu(t, false)) << t.dump();
  t.enter("1");
}

// A port that cannot be had fails each logon: the first time the main menu comes back as it was,
// the second time the run ends with the reason.
TEST(Fault, DeviceMissingTwiceEndsWithDeviceUnavailable) {
  TermSession t({QM_BINARY, "--com1=" + missing_device_path(), "1"});
  try_logon(t);
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  expect_rows(t, 1, main_menu_rows(kNotIdentified));
  EXPECT_EQ(t.bells(), 0);
  try_logon(t);
  expect_ended_by_fault(t, "Device unavailable");
}

// The program's own terminal named as the receiver's port, by the controlling terminal's name or
// by standard input's: refused before a setting is changed, so the screen and Ctrl-C stay
// whole, and the second attempt ends the run with the reason.
TEST(Fault, OwnTerminalIsNotTakenForTheReceiversPort) {
  for (const char* device : {"/dev/tty", "/proc/self/fd/0"}) {
    SCOPED_TRACE(device);
    TermSession t({QM_BINARY, std::string("--com1=") + device, "1"});
    try_logon(t);
    ASSERT_TRUE(wait_main_menu(t)) << t.dump();
    expect_rows(t, 1, main_menu_rows(kNotIdentified));
    // Neither the line's speed nor its raw mode reached the terminal: Ctrl-C is still a signal.
    const termios mode = t.mode();
    EXPECT_EQ(cfgetospeed(&mode), cfgetospeed(&t.initial_mode()));
    EXPECT_NE(mode.c_lflag & ISIG, 0u);
    try_logon(t);
    expect_ended_by_fault(t, "Device is the program's own terminal");
  }
}

TEST(Fault, PortHeldByAnotherProgramIsNotTaken) {
  SimHost sim;
  const HeldDevice held(sim.device());
  ASSERT_EQ(held.error(), "");
  const termios before = held.mode();
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
  try_logon(t);
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  expect_rows(t, 1, main_menu_rows(kNotIdentified));
  // Nothing went to the receiver (it would have answered by now), and the line is as it was.
  EXPECT_EQ(held.bytes_waiting(), 0);
  const termios after = held.mode();
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  try_logon(t);
  expect_ended_by_fault(t, "Device held by another program");
  EXPECT_EQ(held.bytes_waiting(), 0);
}

// The receiver's device goes away under a logged-on program: the next exchange on it is a line
// error.
TEST(Fault, DeviceVanishingWhileLoggedOnIsDeviceIoError) {
  SimHost sim;
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  ASSERT_TRUE(open_monitor(t));
  ASSERT_TRUE(sim.stop());

  t.enter("d");
  const bool menu_back = wait_main_menu(t);
  ASSERT_TRUE(menu_back) << "the first fault brings back the main menu\n" << t.dump();
  expect_rows(t, 1, main_menu_rows(kIdentityB, true));
  t.enter("1");
  ASSERT_TRUE(wait_logon_menu(t, true)) << t.dump();
  ASSERT_TRUE(open_monitor(t));
  t.enter("d");
  expect_ended_by_fault(t, "Device I/O error");
}

// Bytes the receiver sends unasked while the program waits for the operator are drained before
// the next screen, one per pause of 0.2 s, by the main loop and by the monitor alike; none of
// them is taken for the answer to a later read.
TEST(Fault, UnaskedBytesAreDrainedNotReadAsReplies) {
  using Clock = std::chrono::steady_clock;
  const std::string noise("\x71\x42\x00", 3);
  ScriptedReceiver rx("12345678");
  TermSession t({QM_BINARY, "--com1=" + rx.device(), "1"});
  ASSERT_TRUE(log_on(t, "QM-12345V6.7 8", false));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();

  // Main loop: three bytes cost three more pauses before the menu comes back.
  rx.send_unasked(noise);
  t.enter("9");
  ASSERT_TRUE(t.wait_row(24, kEnterPrompt)) << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(20, kEnterPrompt)) << t.dump();
  auto start = Clock::now();
  t.enter("");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(800));

  // Monitor: the drain before its prompt.
  t.enter("1");
  ASSERT_TRUE(wait_logon_menu(t, false)) << t.dump();
  ASSERT_TRUE(open_monitor(t));
  rx.send_unasked(noise);
  start = Clock::now();
  t.enter("");
  ASSERT_TRUE(t.wait_row(5, kMonitorPrompt)) << t.dump();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(800));
  t.enter("a0");
  ASSERT_TRUE(t.wait_row(6, kMonitorPrompt)) << t.dump();
  t.enter("d8");
  ASSERT_TRUE(t.wait_row(8, kMonitorPrompt)) << t.dump();
  EXPECT_EQ(t.row(7), "  --->  31 32 33 34 35 36 37 38");
  t.enter("q");
  ASSERT_TRUE(wait_logon_menu(t, false)) << t.dump();
  t.enter("0");
  end_program(t);

  const std::string identity_reads(8, '\x71');
  EXPECT_EQ(rx.received(), "\x2F\x2F\x5F\x30\x40" + identity_reads + "\x30\x40" + identity_reads)
      << "the logon's bytes, then the monitor's, and nothing for the noise";
}

// More than the 512 bytes the receive queue holds, unread: the next look at the queue is a fault.
// The run is already in its fault state (a first logon found the port held), so the overflow
// ends it with its text.
TEST(Fault, BurstBeyondTheReceiveQueueIsCommunicationBufferOverflow) {
  ScriptedReceiver rx("12345678");
  TermSession t({QM_BINARY, "--com1=" + rx.device(), "1"});
  {
    const HeldDevice held(rx.device());
    ASSERT_EQ(held.error(), "");
    try_logon(t);
    ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  }
  ASSERT_TRUE(log_on(t, "QM-12345V6.7 8", false));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  rx.send_unasked(std::string(600, '\x55'));
  t.enter("");
  expect_ended_by_fault(t, "Communication-buffer overflow");
}

// A monotonic clock the system will not sleep on: libfaketime with the monotonic clock left
// alone makes every clock_nanosleep on it EINVAL. Every pause is a fault then: the first brings
// back the main loop, the second ends the run with the system's reason, by the program's own way
// out (no crash, the terminal in its normal mode).
TEST(Fault, AClockThatCannotSleepEndsTheRunWithTheReason) {
  constexpr const char* kFaketime = "/usr/bin/faketime";
  if (::access(kFaketime, X_OK) != 0) GTEST_SKIP() << "faketime is not installed (tools/deps)";
  // libfaketime is preloaded: AddressSanitizer, in a sanitizer build, must not insist on being
  // the first library.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options = std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                   (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
  TermSession t({"/usr/bin/env", "FAKETIME_DONT_FAKE_MONOTONIC=1", asan_options, kFaketime,
                 "2026-01-01 10:00:00", QM_BINARY, "--sim", "--no-records", "1"});
  // Were a pause cut short instead, the main menu would stand: the logon is what crashed then.
  if (t.wait_row(16, kItemPrompt, 3.0)) {
    t.enter("1");
    ASSERT_TRUE(wait_logon_menu(t, false)) << t.dump();
    t.enter("1");
  }
  expect_ended_by_fault(t, "Invalid argument");
  EXPECT_EQ(t.find_row("Segmentation"), 0) << t.dump();
}

}  // namespace
}  // namespace qm::e2e

namespace qm::e2e {
namespace {

// Identity bytes are the receiver's, not the program's: control bytes among them are drawn as
// their glyphs and reach the terminal as nothing else (an ESC would start a control sequence).
TEST(Fault, ControlBytesInTheIdentityAreDrawnAsGlyphs) {
  ScriptedReceiver rx(
      std::string("1\x1b\x07\x0d"
                  "5678",
                  8));
  TermSession t({QM_BINARY, "--com1=" + rx.device(), "1"});
  // ESC, BEL and CR as code page 437 shows them: a left arrow, a bullet and a musical note;
  // the BEL rings nothing.
  ASSERT_TRUE(log_on(t, "QM-1\u2190\u2022\u266a5V6.7 8", false));
  EXPECT_EQ(t.bells(), 0);
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  EXPECT_EQ(t.row(4), "Receiver type : QM-1\u2190\u2022\u266a5V6.7 8");
  end_program(t);
}

}  // namespace
}  // namespace qm::e2e
