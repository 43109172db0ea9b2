// Journeys: programs run without a terminal to their end, and what they leave checked.
#include "tests/e2e/programs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace qm::e2e {

Ran run(const std::vector<std::string>& argv, double timeout_s) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Ran r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (const pollfd& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  if (open_fds > 0) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (open_fds == 0 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void expect_valid_report(const std::string& path, const testing::TempDir& dir) {
  if (::access("/usr/bin/tidy", X_OK) != 0) {
    GTEST_SKIP() << "tidy is not installed (tools/deps installs it)";
  }
  const Ran html = run({"/usr/bin/tidy", "-errors", "-quiet", path});
  EXPECT_EQ(html.status, 0) << html.err;  // neither an error nor a warning
  EXPECT_EQ(html.err.find("Error:"), std::string::npos) << html.err;
  const std::string text = read_file(path);
  int n = 0;
  for (std::size_t at = text.find("<svg"); at != std::string::npos;
       at = text.find("<svg", at + 1)) {
    const std::size_t end = text.find("</svg>", at);
    ASSERT_NE(end, std::string::npos);
    const std::string svg = dir.file("picture" + std::to_string(n++) + ".svg");
    std::ofstream(svg) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       << text.substr(at, end + 6 - at);
    const Ran xml = run({"/usr/bin/tidy", "-xml", "-errors", "-quiet", svg});
    EXPECT_EQ(xml.status, 0) << svg << "\n" << xml.err;
  }
}

}  // namespace qm::e2e
