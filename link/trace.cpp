// The serial trace: the file, its lines and their quoting.
#include "link/trace.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace qm::link {

namespace {

// Appends timestamped lines to one descriptor that the trace owns from a successful opening until
// its destructor. The opening checks the file before the first line goes out; bytes, quoted text
// and plain events then all pass through write_line, which stamps and writes them. The first
// failed write is remembered and silences every later line, so callers need not check anything
// until they ask for the failure at the end.
constexpr char kHex[] = "0123456789ABCDEF";

// Where the path names a file, with every symbolic link, "." and ".." resolved as far as the
// path exists and the rest taken as written; empty when the working folder cannot be found.
std::string resolved_place(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal().string() : resolved.string();
}

// The file an open descriptor stands for, as the kernel names it; empty where it cannot say.
std::string opened_place(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

constexpr const char* kKernelPlace =
    "under /proc, /sys or /dev: a place of the kernel's, not of a trace";

}  // namespace

bool kernel_place(std::string_view resolved) {
  for (const std::string_view top : {"/proc", "/sys", "/dev"}) {
    if (resolved.substr(0, top.size()) == top &&
        (resolved.size() == top.size() || resolved[top.size()] == '/')) {
      return true;
    }
  }
  return false;
}

std::string trace_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Plain char may be signed; as unsigned, a byte such as 0xE9 stays 233 and its high half
    // indexes kHex at 14, not below zero.
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7F && ch != '"' && ch != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  out += '"';
  return out;
}

std::unique_ptr<Trace> Trace::open(const std::string& path, shell::Clock& clock,
                                   std::string_view program, std::string& error) {
  // The place is judged before anything is made there, whatever file system holds it (a tmpfs
  // under /dev or /sys/fs/cgroup takes a new file as readily as /tmp).
  if (kernel_place(resolved_place(path))) {
    error = kKernelPlace;
    return nullptr;
  }
  // O_NONBLOCK only so that a FIFO cannot hold the opening up; it is refused just below.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  // A link changed between the look and the opening still cannot lead there.
  if (kernel_place(opened_place(fd))) {
    error = kKernelPlace;
    ::close(fd);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a regular file";
    ::close(fd);
    return nullptr;
  }
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC) {
    error = "a file of the kernel's (proc or sysfs mounted elsewhere), not a place for a trace";
    ::close(fd);
    return nullptr;
  }
  if ((st.st_mode & 077) != 0 && fchmod(fd, st.st_mode & 0700) != 0) {
    error = std::string("readable by others, and its mode cannot be made 0600: ") +
            std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::unique_ptr<Trace> trace(new Trace(fd, clock));
  trace->event("start " + std::string(program));
  return trace;
}

Trace::Trace(int fd, shell::Clock& clock) : fd_(fd), clock_(clock), start_s_(clock.now_s()) {}

Trace::~Trace() {
  ::close(fd_);
}

void Trace::write_line(std::string_view event_text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  char stamp[32];
  const int n = std::snprintf(stamp, sizeof stamp, "%10.3f ", (clock_.now_s() - start_s_) * 1e3);
  std::string line;
  line.reserve(static_cast<std::size_t>(n) + event_text.size() + 1);
  line.append(stamp, static_cast<std::size_t>(n));
  line.append(event_text);
  line += '\n';
  if (failed_errno_ != 0) return;
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t w = ::write(fd_, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failed_errno_ = w < 0 ? errno : ENOSPC;
      return;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  ++lines_;
}

std::string Trace::failure() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (failed_errno_ == 0) return {};
  return "stopped after " + std::to_string(lines_) + " lines: " + std::strerror(failed_errno_);
}

void Trace::byte(std::string_view direction, std::uint8_t value, std::string_view note) {
  char text[64];
  std::size_t n = 0;
  for (const char c : direction) text[n++] = c;
  text[n++] = ' ';
  text[n++] = kHex[value >> 4];
  text[n++] = kHex[value & 0xF];
  // After "-> 51" n is 5, so a note of up to 57 characters fits; a longer one is left out whole.
  if (!note.empty() && note.size() < sizeof text - n - 1) {
    text[n++] = ' ';
    for (const char c : note) text[n++] = c;
  }
  write_line(std::string_view(text, n));
}

void Trace::text(std::string_view kind, std::string_view text) {
  write_line(std::string(kind) + " " + trace_quoted(text));
}

void Trace::event(std::string_view words) {
  write_line(words);
}

}  // namespace qm::link
