// End signals, each case in a process of its own (the handlers stay installed for its life): a
// signal wakes a real wait and is thrown once, the end's own waits then run their course, and a
// second signal ends the process through the last resort.
#include "shell/end_signal.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "shell/clock.h"

namespace qm::shell {
namespace {

// Sends sig to this process once the main thread is surely asleep.
std::thread signal_soon(int sig) {
  return std::thread([sig] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(::getpid(), sig);
  });
}

// Exit codes of the child: 0 when every step held, else the number of the step that did not.
int wake_and_end() {
  install_end_signal_handlers();
  SteadyClock clock;
  const double start_s = clock.now_s();
  std::thread sender = signal_soon(SIGTERM);
  int failed = 0;
  try {
    clock.pause(30.0);
    failed = 1;  // slept through the signal
  } catch (const EndSignal& e) {
    if (e.signal != SIGTERM) failed = 2;
  }
  sender.join();
  if (failed == 0 && clock.now_s() - start_s > 10.0) failed = 3;
  if (failed == 0 && end_signal() != SIGTERM) failed = 4;
  if (failed == 0 && end_signal_fd() != -1) failed = 5;
  // The end is under way: its own waits are neither cut short nor thrown again.
  try {
    const double before_s = clock.now_s();
    clock.pause(0.05);
    check_end_signal();
    if (failed == 0 && clock.now_s() - before_s < 0.05) failed = 6;
  } catch (const EndSignal&) {
    if (failed == 0) failed = 7;
  }
  return failed;
}

TEST(EndSignalDeathTest, WakesARealWaitAndIsThrownOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(wake_and_end()), ::testing::ExitedWithCode(0), "");
}

extern "C" void say_last_resort() {
  constexpr char kText[] = "last resort\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kText, sizeof kText - 1);
}

TEST(EndSignalDeathTest, SecondSignalEndsAtOnceThroughTheLastResort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_end_signal_handlers(say_last_resort);
        ::raise(SIGINT);  // noted; nothing waits to act on it
        ::raise(SIGHUP);
        std::exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGHUP), "last resort");
}

// Exit codes of the child, as above. Ctrl-C twice and a SIGTERM after it, all during a short
// write: none of them cuts it short, the first is thrown once the write is over, and the rule for
// a further signal while the run ends stands again.
int signals_during_a_held_write() {
  install_end_signal_handlers(say_last_resort);
  VirtualClock clock;
  int failed = 0;
  try {
    const EndSignalHeldBack whole;
    ::raise(SIGINT);
    ::raise(SIGINT);
    ::raise(SIGTERM);
    clock.pause(0.3);
  } catch (const EndSignal&) {
    failed = 1;  // the write was cut short
  }
  if (failed == 0 && clock.now_s() != 0.3) failed = 2;
  try {
    clock.pause(0.2);
    if (failed == 0) failed = 3;  // never thrown
  } catch (const EndSignal& e) {
    if (failed == 0 && e.signal != SIGINT) failed = 4;
  }
  if (failed != 0) return failed;
  ::raise(SIGHUP);
  return 5;  // still alive
}

TEST(EndSignalDeathTest, FurtherSignalsWaitForAHeldWriteToo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(signals_during_a_held_write()), ::testing::ExitedWithCode(128 + SIGHUP),
              "last resort");
}

// A write does not begin after a signal: its scope throws the signal instead.
TEST(EndSignalDeathTest, NoWriteBeginsOnceASignalIsNoted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_end_signal_handlers();
        ::raise(SIGTERM);
        int code = 1;
        try {
          const EndSignalHeldBack whole;
          code = 2;
        } catch (const EndSignal& e) {
          if (e.signal == SIGTERM) code = 0;
        }
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SentFromOutside, OnlyAFaultOrTheProcessItselfMakesACrash) {
  constexpr pid_t kSelf = 4242;
  const struct {
    const char* what;
    int si_code;
    pid_t sender;
    bool sent;
  } cases[] = {
      {"kill from a shell", SI_USER, 1234, true},
      {"sigqueue", SI_QUEUE, 1234, true},
      {"tgkill from another process", SI_TKILL, 1234, true},
      {"kill of its own", SI_USER, kSelf, false},
      {"abort or raise", SI_TKILL, kSelf, false},
      {"sigqueue of its own", SI_QUEUE, kSelf, false},
      {"timer", SI_TIMER, 0, true},
      {"unmapped address", SEGV_MAPERR, 0, false},
      {"no access", SEGV_ACCERR, 0, false},
      {"unaligned bus access", BUS_ADRALN, 0, false},
      {"integer divide", FPE_INTDIV, 0, false},
      {"kernel", SI_KERNEL, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sent_from_outside(c.si_code, c.sender, kSelf), c.sent) << c.what;
  }
}

// A crash signal taken as an end signal is noted, held back during a write and thrown after it,
// and a second one then still ends the run at once.
TEST(EndSignalDeathTest, ACrashSignalSentIsTakenAsAnEndSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_end_signal_handlers(say_last_resort);
        VirtualClock clock;
        int code = 0;
        try {
          const EndSignalHeldBack whole;
          take_as_end_signal(SIGSEGV);
          clock.pause(0.1);
          take_as_end_signal(SIGBUS);
          clock.pause(0.1);
        } catch (const EndSignal&) {
          code = 1;
        }
        try {
          check_end_signal();
          if (code == 0) code = 2;
        } catch (const EndSignal& e) {
          if (code == 0 && e.signal != SIGSEGV) code = 3;
        }
        if (code != 0) std::exit(code);
        take_as_end_signal(SIGABRT);
        std::exit(4);
      },
      ::testing::ExitedWithCode(128 + SIGABRT), "last resort");
}

}  // namespace
}  // namespace qm::shell
