// A thread of the program's own leaves the signals sent to the process to the main thread: a
// resize that comes while the main thread holds it back must wait for the main thread's key wait,
// which lets it in and wakes by it, rather than be taken by the other thread and never wake the
// wait at all.
#include "shell/threads.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace qm::shell {
namespace {

std::atomic<pthread_t> g_taken_by{};
std::atomic<int> g_taken{0};

extern "C" void on_winch(int) {
  g_taken_by = pthread_self();
  ++g_taken;
}

TEST(ProgramThread, AResizeHeldBackByTheMainThreadWakesItsWaitNotAnotherThread) {
  g_taken = 0;
  struct sigaction winch {};
  winch.sa_handler = on_winch;
  sigemptyset(&winch.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGWINCH, &winch, &old), 0);
  int go[2];
  int done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);

  // The helper sends the resize itself: a process-directed signal that the main thread blocks
  // goes to a thread that does not, and the sender, running, would take it on its way back from
  // kill().
  std::thread helper = start_thread([&go, &done] {
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) return;
    ::kill(::getpid(), SIGWINCH);
    [[maybe_unused]] const ssize_t n = ::write(done[1], &byte, 1);
  });

  sigset_t winch_only;
  sigemptyset(&winch_only);
  sigaddset(&winch_only, SIGWINCH);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &winch_only, &before);
  sigset_t let_in = before;
  sigdelset(&let_in, SIGWINCH);

  char byte = 0;
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  ASSERT_EQ(::read(done[0], &byte, 1), 1);
  EXPECT_EQ(g_taken.load(), 0) << "another thread took the resize";
  // Pending for the main thread, whose wait lets it in and wakes by it.
  const timespec limit{2, 0};
  const int r = ppoll(nullptr, 0, &limit, &let_in);
  const int wait_errno = errno;
  EXPECT_EQ(r, -1) << "the wait slept through the resize";
  EXPECT_EQ(wait_errno, EINTR);
  EXPECT_EQ(g_taken.load(), 1);
  EXPECT_TRUE(pthread_equal(g_taken_by.load(), pthread_self()));

  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  helper.join();
  for (const int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
  sigaction(SIGWINCH, &old, nullptr);
}

TEST(ProgramThread, StartingOneLeavesTheCallersMaskAsItWasAndFaultsUnblockedInIt) {
  sigset_t caller_before;
  pthread_sigmask(SIG_SETMASK, nullptr, &caller_before);
  sigset_t in_thread;
  std::thread t = start_thread([&in_thread] { pthread_sigmask(SIG_SETMASK, nullptr, &in_thread); });
  t.join();
  sigset_t caller_after;
  pthread_sigmask(SIG_SETMASK, nullptr, &caller_after);
  for (int sig = 1; sig < SIGRTMAX; ++sig) {
    EXPECT_EQ(sigismember(&caller_after, sig), sigismember(&caller_before, sig)) << sig;
  }
  for (const int sig : {SIGWINCH, SIGTERM, SIGINT, SIGHUP, SIGTSTP, SIGCONT, SIGURG}) {
    EXPECT_EQ(sigismember(&in_thread, sig), 1) << sig;
  }
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    EXPECT_EQ(sigismember(&in_thread, sig), 0) << sig;
  }
}

}  // namespace
}  // namespace qm::shell
