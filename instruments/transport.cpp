// Real bench instruments: a socket of our own for raw SCPI (IPv4 and IPv6), liblxi for VXI-11,
// the usbtmc driver for USB, and the library's messages kept off the terminal.
#include "instruments/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <lxi.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/threads.h"

namespace qm::instruments {

namespace {

std::atomic<int> g_saved_stderr{-1};

using Steady = std::chrono::steady_clock;

Steady::time_point deadline_in(double seconds) {
  return Steady::now() + std::chrono::duration_cast<Steady::duration>(
                             std::chrono::duration<double>(std::max(seconds, 0.0)));
}

int to_ms(double seconds) {
  return static_cast<int>(std::clamp(std::ceil(seconds * 1e3), 1.0, 600e3));
}

std::string_view without_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// liblxi reports its failures on standard error, which during the run is the terminal the
// screen stands on. While a connection of it is open, standard error is a pipe whose lines go to
// the trace; the last of them also explain a failure. One capture serves every connection.
class LibraryMessages {
 public:
  static std::shared_ptr<LibraryMessages> take(link::Trace* trace) {
    static std::mutex m;
    static std::weak_ptr<LibraryMessages> current;
    std::lock_guard lock(m);
    std::shared_ptr<LibraryMessages> c = current.lock();
    if (!c) {
      c = std::shared_ptr<LibraryMessages>(new LibraryMessages(trace));
      current = c;
    }
    return c;
  }
  ~LibraryMessages() {
    if (saved_ >= 0) {
      g_saved_stderr.store(-1);
      ::dup2(saved_, STDERR_FILENO);  // closes the pipe's last writing end: the reader sees EOF
      ::close(saved_);
    }
    if (reader_.joinable()) reader_.join();
    if (read_fd_ >= 0) ::close(read_fd_);
  }
  std::string last() {
    std::lock_guard lock(m_);
    return last_;
  }

 private:
  explicit LibraryMessages(link::Trace* trace) : trace_(trace) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
      if (saved_ >= 0) ::close(saved_);
      saved_ = -1;
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    ::close(fds[1]);
    read_fd_ = fds[0];
    g_saved_stderr.store(saved_);
    reader_ = shell::start_thread([this] { read_lines(); });
  }
  void read_lines() {
    std::string pending;
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(read_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        note(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      if (pending.size() > 4096) {
        note(pending);
        pending.clear();
      }
    }
    if (!pending.empty()) note(pending);
  }
  void note(const std::string& line) {
    if (trace_) trace_->text("instrument library", line);
    std::lock_guard lock(m_);
    last_ = line;
  }

  link::Trace* trace_;
  int saved_ = -1;
  int read_fd_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::string last_;
};

// VXI-11 through liblxi: one whole message each way.
class Vxi11Transport final : public Transport {
 public:
  Vxi11Transport(std::shared_ptr<LibraryMessages> messages, int device)
      : messages_(std::move(messages)), device_(device) {}
  ~Vxi11Transport() override { lxi_disconnect(device_); }

  bool send(std::string_view line, double timeout_s, std::string& why) override {
    std::string message(line);
    message += line_end();
    if (lxi_send(device_, message.data(), static_cast<int>(message.size()), to_ms(timeout_s)) < 0) {
      why = explain("the instrument did not take a command");
      return false;
    }
    return true;
  }

  std::optional<std::string> receive(double timeout_s, std::string& why) override {
    std::vector<char> buf(65536);
    const int n = lxi_receive(device_, buf.data(), static_cast<int>(buf.size()), to_ms(timeout_s));
    if (n < 0) {
      why = explain("no answer within " + std::to_string(to_ms(timeout_s)) + " ms");
      return std::nullopt;
    }
    return std::string(without_line_end(std::string_view(buf.data(), static_cast<std::size_t>(n))));
  }

 private:
  std::string explain(const std::string& what) {
    // What the library said last, where its line has reached the reader by now.
    const std::string said = messages_ ? messages_->last() : std::string();
    return said.empty() ? what : what + " (" + said + ")";
  }

  std::shared_ptr<LibraryMessages> messages_;
  int device_;
};

// A raw SCPI socket of our own, IPv4 or IPv6 alike: lines out, lines in, every wait on poll with
// the time left.
class RawSocketTransport final : public Transport {
 public:
  explicit RawSocketTransport(int fd) : fd_(fd) {}
  ~RawSocketTransport() override { ::close(fd_); }

  bool send(std::string_view line, double timeout_s, std::string& why) override {
    std::string message(line);
    message += line_end();
    const Steady::time_point deadline = deadline_in(timeout_s);
    std::size_t sent = 0;
    while (sent < message.size()) {
      const ssize_t n = ::send(fd_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (n >= 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        why = std::string("the instrument did not take a command: ") + std::strerror(errno);
        return false;
      }
      if (!wait_for(POLLOUT, deadline)) {
        why = "the instrument did not take a command within " + std::to_string(to_ms(timeout_s)) +
              " ms";
        return false;
      }
    }
    return true;
  }

  std::optional<std::string> receive(double timeout_s, std::string& why) override {
    const Steady::time_point deadline = deadline_in(timeout_s);
    for (;;) {
      if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string answer(without_line_end(std::string_view(pending_).substr(0, end + 1)));
        pending_.erase(0, end + 1);
        return answer;
      }
      if (pending_.size() > kLongestAnswer) {
        pending_.clear();
        why = "an answer longer than " + std::to_string(kLongestAnswer) + " bytes";
        return std::nullopt;
      }
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        pending_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {
        why = "no answer: the instrument closed the connection";
        return std::nullopt;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        why = std::string("no answer: ") + std::strerror(errno);
        return std::nullopt;
      }
      if (!wait_for(POLLIN, deadline)) {
        why = "no answer within " + std::to_string(to_ms(timeout_s)) + " ms";
        return std::nullopt;
      }
    }
  }

  int emergency_fd() const override { return fd_; }

 private:
  static constexpr std::size_t kLongestAnswer = 65536;

  // Until the socket is ready for events, or the deadline; false at the deadline.
  bool wait_for(short events, Steady::time_point deadline) const {
    for (;;) {
      const double left_s = std::chrono::duration<double>(deadline - Steady::now()).count();
      if (left_s <= 0) return false;
      pollfd p{fd_, events, 0};
      const int ready = ::poll(&p, 1, to_ms(left_s));
      if (ready > 0) return true;  // an error or hang-up shows in the call that follows
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  int fd_;
  std::string pending_;
};

class UsbtmcTransport final : public Transport {
 public:
  explicit UsbtmcTransport(int fd) : fd_(fd) {}
  ~UsbtmcTransport() override { ::close(fd_); }

  bool send(std::string_view line, double timeout_s, std::string& why) override {
    set_timeout(timeout_s);
    std::string message(line);
    message += line_end();
    // The driver takes a whole message in one write, or fails.
    ssize_t n;
    do {
      n = ::write(fd_, message.data(), message.size());
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(message.size())) {
      why = std::string("the instrument did not take a command: ") +
            (n < 0 ? std::strerror(errno) : "a part only");
      return false;
    }
    return true;
  }

  std::optional<std::string> receive(double timeout_s, std::string& why) override {
    set_timeout(timeout_s);
    std::vector<char> buf(4096);
    ssize_t n;
    do {
      n = ::read(fd_, buf.data(), buf.size());
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      why = n < 0 ? std::string("no answer: ") + std::strerror(errno) : "no answer";
      return std::nullopt;
    }
    return std::string(without_line_end(std::string_view(buf.data(), static_cast<std::size_t>(n))));
  }

  int emergency_fd() const override { return fd_; }

 private:
  // The driver bounds each transfer by its time-out: the read blocks no longer.
  void set_timeout(double timeout_s) {
    const __u32 ms = static_cast<__u32>(to_ms(timeout_s));
    if (ms != timeout_ms_ && ::ioctl(fd_, USBTMC_IOCTL_SET_TIMEOUT, &ms) == 0) timeout_ms_ = ms;
  }

  int fd_;
  __u32 timeout_ms_ = 0;
};

std::unique_ptr<Transport> open_vxi11(const Address& a, double timeout_s, link::Trace* trace,
                                      std::string& why) {
  // liblxi looks a name up itself, without a time-out: it gets the address in numbers.
  const std::optional<std::string> host = numeric_host(a.host, timeout_s, why);
  if (!host) return nullptr;
  if (trace && *host != a.host) trace->text("generator host", a.host + " is " + *host);
  // liblxi's VXI-11 speaks IPv4 only.
  if (host->find(':') != std::string::npos) {
    why = "cannot connect: VXI-11 goes over IPv4 only, and " + a.host +
          " has an IPv6 address only (" + *host + "); an instrument that takes raw SCPI is " +
          "reached as tcp://[" + *host + "]";
    return nullptr;
  }
  static const int initialised = lxi_init();
  if (initialised != LXI_OK) {
    why = "liblxi could not start";
    return nullptr;
  }
  std::shared_ptr<LibraryMessages> messages = LibraryMessages::take(trace);
  const int device = lxi_connect(host->c_str(), 0, "inst0", to_ms(timeout_s), VXI11);
  if (device < 0) {
    const std::string said = messages->last();
    why = "cannot connect" + (said.empty() ? std::string() : " (" + said + ")");
    return nullptr;
  }
  return std::make_unique<Vxi11Transport>(std::move(messages), device);
}

std::unique_ptr<Transport> open_raw_socket(const Address& a, double timeout_s, link::Trace* trace,
                                           std::string& why) {
  const Steady::time_point deadline = deadline_in(timeout_s);
  // A link-local address with its interface is in numbers already; a name is looked up within
  // the time-out.
  std::string host = a.host;
  if (host.find('%') == std::string::npos) {
    const std::optional<std::string> numeric = numeric_host(a.host, timeout_s, why);
    if (!numeric) return nullptr;
    if (trace && *numeric != a.host) trace->text("generator host", a.host + " is " + *numeric);
    host = *numeric;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(a.port);
  if (const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0) {
    why = "cannot connect: not an address: " + host + " (" + ::gai_strerror(status) + ")";
    return nullptr;
  }
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          found->ai_protocol);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      error = ETIMEDOUT;
      for (;;) {
        const double left_s = std::chrono::duration<double>(deadline - Steady::now()).count();
        if (left_s <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, to_ms(left_s));
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0) {
          socklen_t len = sizeof error;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        }
        break;
      }
    }
  }
  ::freeaddrinfo(found);
  if (error != 0) {
    if (fd >= 0) ::close(fd);
    why = std::string("cannot connect: ") + std::strerror(error);
    return nullptr;
  }
  // Each command is a line of its own: no waiting for more to fill a segment.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::make_unique<RawSocketTransport>(fd);
}

std::unique_ptr<Transport> open_usbtmc(const Address& a, std::string& why) {
  if (const std::string refusal = usbtmc_refusal(a.path); !refusal.empty()) {
    why = a.path + ": " + refusal;
    return nullptr;
  }
  const int fd = ::open(a.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = a.path + ": " + std::strerror(errno);
    return nullptr;
  }
  // The device opened is the one looked at, not one put in its place since.
  struct stat before {
  }, opened{};
  const __u32 ms = 2000;
  if (::stat(a.path.c_str(), &before) != 0 || ::fstat(fd, &opened) != 0 ||
      !S_ISCHR(opened.st_mode) || opened.st_rdev != before.st_rdev ||
      ::ioctl(fd, USBTMC_IOCTL_SET_TIMEOUT, &ms) != 0) {
    ::close(fd);
    why = a.path + ": not a USBTMC device";
    return nullptr;
  }
  return std::make_unique<UsbtmcTransport>(fd);
}

}  // namespace

std::optional<std::string> numeric_host(const std::string& host, double timeout_s,
                                        std::string& why) {
  unsigned char bytes[sizeof(in6_addr)];
  if (::inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
      ::inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
    return host;
  }
  // The request lives until the resolver is done with it: one given up on while the resolver
  // still works on it is kept, never freed (the start is refused and the program ends soon).
  struct Lookup {
    std::string name;
    addrinfo hints{};
    gaicb request{};
  };
  auto lookup = std::make_unique<Lookup>();
  lookup->name = host;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->request.ar_name = lookup->name.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* list[] = {&lookup->request};
  if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
    why = "cannot look up " + host;
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  int status = EAI_INPROGRESS;
  for (;;) {
    status = ::gai_error(&lookup->request);
    if (status != EAI_INPROGRESS) break;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const gaicb* waiting[] = {&lookup->request};
    ::gai_suspend(waiting, 1, &wait);  // EINTR and EAI_AGAIN alike: look again
  }
  if (status == EAI_INPROGRESS) {
    const int cancelled = ::gai_cancel(&lookup->request);
    if (cancelled == EAI_ALLDONE && ::gai_error(&lookup->request) == 0) {
      ::freeaddrinfo(lookup->request.ar_result);
    } else if (cancelled == EAI_NOTCANCELED) {
      static std::mutex m;
      static auto* const still_looking = new std::vector<std::unique_ptr<Lookup>>;
      std::lock_guard lock(m);
      still_looking->push_back(std::move(lookup));
    }
    why = "cannot connect: no address for " + host + " within " + std::to_string(to_ms(timeout_s)) +
          " ms";
    return std::nullopt;
  }
  if (status != 0) {
    why = "cannot connect: no address for " + host + " (" + ::gai_strerror(status) + ")";
    return std::nullopt;
  }
  std::optional<std::string> found;
  for (int family : {AF_INET, AF_INET6}) {
    for (const addrinfo* ai = lookup->request.ar_result; ai && !found; ai = ai->ai_next) {
      if (ai->ai_family != family) continue;
      char text[INET6_ADDRSTRLEN] = {};
      const void* where = family == AF_INET
                              ? static_cast<const void*>(
                                    &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr)
                              : static_cast<const void*>(
                                    &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr);
      if (::inet_ntop(family, where, text, sizeof text)) found = text;
    }
  }
  ::freeaddrinfo(lookup->request.ar_result);
  if (!found) why = "cannot connect: no address for " + host;
  return found;
}

std::unique_ptr<Transport> open_transport(const Address& address, double timeout_s,
                                          link::Trace* trace, std::string& why) {
  switch (address.kind) {
    case Address::Kind::kUsbtmc:
      return open_usbtmc(address, why);
    case Address::Kind::kVxi11:
      return open_vxi11(address, timeout_s, trace, why);
    case Address::Kind::kRawSocket:
      break;
  }
  return open_raw_socket(address, timeout_s, trace, why);
}

std::string usbtmc_refusal(const std::string& path, const std::string& sysfs_root) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISCHR(st.st_mode)) return "not a USBTMC device (not a character device)";
  const std::string link = sysfs_root + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                           std::to_string(minor(st.st_rdev)) + "/subsystem";
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "not a USBTMC device (no class in sysfs)";
  const std::string_view to(target, static_cast<std::size_t>(n));
  const std::string_view kind = to.substr(to.rfind('/') + 1);
  if (kind == "usbmisc" || kind == "usbtmc") return {};
  std::string shown;
  for (char c : kind.substr(0, 40)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  return "not a USBTMC device (a device of the class " + shown + ")";
}

int saved_standard_error() {
  return g_saved_stderr.load();
}

}  // namespace qm::instruments
