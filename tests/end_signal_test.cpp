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

}  // namespace
}  // namespace qm::shell
