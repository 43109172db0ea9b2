// The virtual receiver's generators as bench instruments: the SCPI they take, and the socket.
#include "sim/scpi_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "shell/fault.h"

namespace qm::sim {

namespace {

constexpr std::size_t kMaxClients = 4;
// Bounds only the unfinished tail kept between reads, as complete lines are taken out before the
// check.
constexpr std::size_t kMaxLine = 4096;

std::string upper(std::string_view s) {
  return scpi_upper(s);
}

std::string_view trim(std::string_view s) {
  return scpi_trim(s);
}

// One node of a header: its mnemonic in the SCPI way (the short form in capitals, the long form
// the whole word), a second one it may be instead, whether it may be left out, and whether it
// takes the suffix 1 (SOURce1, OUTPut1).
struct Node {
  std::string_view mnemonic;
  std::string_view instead = {};
  bool optional = false;
  bool suffix = false;
};

bool mnemonic_matches(std::string_view word, std::string_view mnemonic) {
  return scpi_mnemonic_matches(word, mnemonic);
}

bool node_matches(std::string word, const Node& n) {
  // Only the suffix 1 is cut off: SOUR1 is taken as SOUR, while SOUR2 stays whole and fails to
  // match. The size test keeps a bare "1" from becoming an empty word.
  if (n.suffix && word.size() > 1 && word.back() == '1') word.pop_back();
  return mnemonic_matches(word, n.mnemonic) || mnemonic_matches(word, n.instead);
}

// Matches words from i on against nodes from j on, by recursion: first the node is used for the
// word, then, if that fails and the node is optional, it is left out. POW against kPower skips
// SOURce, matches POWer and skips the last three nodes, so both lists end together.
bool header_matches(const std::vector<std::string>& words, std::size_t i,
                    const std::vector<Node>& nodes, std::size_t j) {
  if (j == nodes.size()) return i == words.size();
  if (i < words.size() && node_matches(words[i], nodes[j]) &&
      header_matches(words, i + 1, nodes, j + 1)) {
    return true;
  }
  return nodes[j].optional && header_matches(words, i, nodes, j + 1);
}

// Accepts FREQ, FREQ:CW, FREQ:FIX and SOUR1:FREQUENCY:FIXED alike.
const std::vector<Node> kFrequency = {
    {"SOURce", {}, true, true}, {"FREQuency"}, {"CW", "FIXed", true}};
const std::vector<Node> kPower = {{"SOURce", {}, true, true},
                                  {"POWer"},
                                  {"LEVel", {}, true},
                                  {"IMMediate", {}, true},
                                  {"AMPLitude", {}, true}};
const std::vector<Node> kOutput = {{"OUTPut", {}, false, true}, {"STATe", {}, true}};
const std::vector<Node> kError = {{"SYSTem"}, {"ERRor"}, {"NEXT", {}, true}};

// A decimal number and its unit, the unit in capitals ("" for none).
bool number_and_unit(std::string_view text, double& value, std::string& unit) {
  // strtod needs a terminated string, which a view into the line does not give.
  const std::string s(text);
  // strtod would also read words such as INF and NAN, so the text has to begin like a number.
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+' ||
                     s[0] == '.')) {
    return false;
  }
  char* end = nullptr;
  value = std::strtod(s.c_str(), &end);
  // Refuses a lone sign, where nothing was read, and a number such as 1e999 that overflows to
  // infinity.
  if (end == s.c_str() || !std::isfinite(value)) return false;
  unit = upper(trim(std::string_view(end)));
  // A remainder that is not all letters is a malformed number, not an unknown unit: "10 20" fails
  // here, while "10 XYZ" passes and is left for the caller to refuse.
  for (char c : unit) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string number_text(double v, const char* format) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

std::string scpi_shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string scpi_upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::string_view scpi_trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool scpi_mnemonic_matches(std::string_view word, std::string_view mnemonic) {
  if (mnemonic.empty()) return false;
  std::string shortform;
  for (char c : mnemonic) {
    if (std::isupper(static_cast<unsigned char>(c))) shortform += c;
  }
  return word == shortform || word == scpi_upper(mnemonic);
}

std::vector<std::string> scpi_units(
    std::string_view line,
    const std::function<void(std::string_view unit, std::vector<std::string>& answers)>& unit) {
  std::vector<std::string> answers;
  while (!line.empty()) {
    const std::size_t semi = line.find(';');
    unit(scpi_trim(line.substr(0, semi)), answers);
    if (semi == std::string_view::npos) break;
    line.remove_prefix(semi + 1);
  }
  return answers;
}

void ScpiErrorQueue::add(int code, std::string_view text) {
  if (errors_.size() >= kMost) {
    errors_.back() = "-350,\"Queue overflow\"";
    return;
  }
  errors_.push_back(std::to_string(code) + ",\"" + std::string(text) + "\"");
}

std::string ScpiErrorQueue::next() {
  if (errors_.empty()) return "0,\"No error\"";
  std::string oldest = std::move(errors_.front());
  errors_.pop_front();
  return oldest;
}

std::vector<std::string> ScpiInstrument::take_line(std::string_view line) {
  return scpi_units(line, [this](std::string_view u, std::vector<std::string>& a) { unit(u, a); });
}

void ScpiInstrument::error(int code, std::string_view text) {
  errors_.add(code, text);
}

void ScpiInstrument::unit(std::string_view text, std::vector<std::string>& answers) {
  if (text.empty()) return;
  std::size_t gap = 0;
  while (gap < text.size() && !std::isspace(static_cast<unsigned char>(text[gap]))) ++gap;
  std::string header = upper(text.substr(0, gap));
  const std::string_view params = trim(text.substr(gap));
  const bool query = !header.empty() && header.back() == '?';
  if (query) header.pop_back();
  if (query && !params.empty()) return error(-108, "Parameter not allowed");

  if (!header.empty() && header[0] == '*') {
    if (header == "*IDN" && query) {
      answers.push_back(identity_);
    } else if (header == "*OPC" && query) {
      answers.push_back("1");
    } else if (header == "*OPC" || header == "*CLS" || header == "*RST") {
      if (!params.empty()) return error(-108, "Parameter not allowed");
      if (header == "*CLS") errors_.clear();
      if (header == "*RST") generator_.set_output(false);
    } else {
      error(-113, "Undefined header");
    }
    return;
  }

  std::vector<std::string> words;
  std::string_view h = header;
  if (h.starts_with(':')) h.remove_prefix(1);
  for (;;) {
    const std::size_t colon = h.find(':');
    words.emplace_back(h.substr(0, colon));
    if (colon == std::string_view::npos) break;
    h.remove_prefix(colon + 1);
  }
  for (const std::string& w : words) {
    if (w.empty()) return error(-102, "Syntax error");
  }

  const link::GeneratorSetting now = generator_.setting();
  auto setting_allowed = [&] {
    if (!fail_next_) return true;
    fail_next_ = false;
    error(-221, "Settings conflict");
    return false;
  };
  if (header_matches(words, 0, kError, 0)) {
    if (!query) return error(-113, "Undefined header");
    answers.push_back(errors_.next());
    return;
  }
  if (header_matches(words, 0, kFrequency, 0)) {
    if (query) return answers.push_back(number_text(now.frequency_hz, "%.9g"));
    if (params.empty()) return error(-109, "Missing parameter");
    double v;
    std::string u;
    if (!number_and_unit(params, v, u)) return error(-104, "Data type error");
    const double scale = u.empty() || u == "HZ"      ? 1.0
                         : u == "KHZ"                ? 1e3
                         : u == "MHZ" || u == "MAHZ" ? 1e6
                         : u == "GHZ"                ? 1e9
                                                     : 0.0;
    if (scale == 0.0) return error(-131, "Invalid suffix");
    v *= scale;
    if (v < kLowest_hz || v > kHighest_hz) return error(-222, "Data out of range");
    if (setting_allowed()) generator_.set_frequency(v);
    return;
  }
  if (header_matches(words, 0, kPower, 0)) {
    if (query) return answers.push_back(number_text(now.level_dbm, "%.2f"));
    if (params.empty()) return error(-109, "Missing parameter");
    double v;
    std::string u;
    if (!number_and_unit(params, v, u)) return error(-104, "Data type error");
    if (!u.empty() && u != "DBM") return error(-131, "Invalid suffix");
    if (v < kLowest_dbm || v > kHighest_dbm) return error(-222, "Data out of range");
    if (setting_allowed()) generator_.set_level(v);
    return;
  }
  if (header_matches(words, 0, kOutput, 0)) {
    if (query) return answers.push_back(now.output_on ? "1" : "0");
    if (params.empty()) return error(-109, "Missing parameter");
    const std::string p = upper(params);
    if (p != "ON" && p != "OFF" && p != "1" && p != "0") {
      return error(-224, "Illegal parameter value");
    }
    if (setting_allowed()) generator_.set_output(p == "ON" || p == "1");
    return;
  }
  error(-113, "Undefined header");
}

ScpiServer::ScpiServer(link::Generator& generator, int port, std::string name, link::Trace* trace)
    : ScpiServer(std::make_unique<ScpiInstrument>(
                     generator, "QM4620-SIM,VIRTUAL SIGNAL GENERATOR,0," + name + ",3.1"),
                 // A copy: the identity above is made of the name, and the order in which the
                 // arguments are made is not set.
                 nullptr, port, name, trace) {}

ScpiServer::ScpiServer(ScpiResponder& responder, int port, std::string name, link::Trace* trace)
    : ScpiServer(nullptr, &responder, port, std::move(name), trace) {}

ScpiServer::ScpiServer(std::unique_ptr<ScpiInstrument> own, ScpiResponder* responder, int port,
                       std::string name, link::Trace* trace)
    : generator_(std::move(own)),
      instrument_(responder ? *responder : *generator_),
      name_(std::move(name)),
      trace_(trace) {
  auto fault = [&](const char* what) {
    const std::string why = std::string(what) + ": " + std::strerror(errno);
    if (listen_ >= 0) ::close(listen_);
    if (epoll_ >= 0) ::close(epoll_);
    throw Fault("SCPI port " + std::to_string(port) + " not available", why);
  };
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_ < 0) fault("socket");
  const int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  // The loopback only: the virtual bench is nobody else's on the network.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fault("bind");
  if (::listen(listen_, 4) != 0) fault("listen");
  socklen_t len = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) fault("epoll_create1");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listen_;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &ev) != 0) fault("epoll_ctl");
  if (trace_) trace_->event("scpi " + name_ + " on " + address());
}

// Each drop still writes to the trace and runs on_command_, so what these use must outlive the
// server.
ScpiServer::~ScpiServer() {
  while (!clients_.empty()) drop(clients_.begin()->first);
  ::close(listen_);
  ::close(epoll_);
}

void ScpiServer::on_readable() {
  std::array<epoll_event, 16> events{};
  // The zero time-out keeps the caller's loop from blocking. Sixteen slots are enough for the
  // listening socket and four clients.
  const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 0);
  for (int i = 0; i < n; ++i) {
    const int fd = events[static_cast<std::size_t>(i)].data.fd;
    if (fd == listen_) {
      accept_all();
    } else if (clients_.count(fd)) {
      read_client(fd);
    }
  }
}

void ScpiServer::accept_all() {
  for (;;) {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // A connection over the limit is accepted and closed at once; left waiting, it would keep the
    // listening socket readable and wake the loop again and again.
    if (clients_.size() >= kMaxClients) {
      ::close(fd);
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      continue;
    }
    clients_[fd] = Client{};
    if (trace_) trace_->event("scpi " + name_ + " connection");
    if (on_command_) on_command_();
  }
}

// fd is taken by value because callers pass the key of the very map entry that is erased here.
void ScpiServer::drop(int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  clients_.erase(fd);
  if (trace_) trace_->event("scpi " + name_ + " connection closed");
  if (on_command_) on_command_();
}

void ScpiServer::read_client(int fd) {
  char buf[1024];
  // One read per event is enough: the epoll is level-triggered, so bytes left in the socket make
  // it readable again.
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // Zero means the client has closed its end; an unfinished line goes with it.
  if (n <= 0) return drop(fd);
  // This reference points into clients_, so nothing called in the loop below, on_command_
  // included, may drop this connection.
  std::string& pending = clients_[fd].pending;
  pending.append(buf, static_cast<std::size_t>(n));
  std::size_t end;
  while ((end = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trim(line).empty()) continue;
    note(line);
    // A muted line has been noted but never reaches the instrument, so its settings are not made
    // either.
    if (mute_) continue;
    // The answers of one line's queries make one response, apart by ';' (IEEE 488.2).
    std::string answer;
    for (const std::string& a : instrument_.take_line(line))
      answer += (answer.empty() ? "" : ";") + a;
    if (answer.empty()) continue;
    if (trace_) trace_->text("scpi " + name_ + " <-", answer);
    answer += '\n';
    // A client that does not read its answers loses them, as on a full socket.
    [[maybe_unused]] ssize_t w =
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  // A line that never ends is no command.
  if (pending.size() > kMaxLine) pending.clear();
}

void ScpiServer::note(const std::string& line) {
  if (trace_) trace_->text("scpi " + name_ + " ->", line);
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  recent_.push_back({stamp, scpi_shown(line)});
  while (recent_.size() > kRecent) recent_.pop_front();
  if (on_command_) on_command_();
}

std::string ScpiInstrument::state() const {
  const link::GeneratorSetting g = generator_.setting();
  char buf[96];
  std::snprintf(buf, sizeof buf, "output %s, %.0f Hz, %.2f dBm", g.output_on ? "on" : "off",
                g.frequency_hz, g.level_dbm);
  return buf;
}

std::string ScpiServer::command(std::string_view word) {
  if (word.empty()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, ", %zu connection%s%s", clients_.size(),
                  clients_.size() == 1 ? "" : "s", mute_ ? ", mute" : "");
    return "scpi " + address() + " " + instrument_.state() + buf;
  }
  if (word == "output" && generator_) {
    return std::string("scpi output ") + (generator_->output_on() ? "on" : "off");
  }
  if (word == "last") return "scpi last " + (recent_.empty() ? "(none)" : recent_.back().line);
  if (word == "mute" || word == "answer") {
    mute_ = word == "mute";
    return mute_ ? "scpi mute" : "scpi answering";
  }
  if (word == "error") return instrument_.fail_next();
  if (word == "close") {
    while (!clients_.empty()) drop(clients_.begin()->first);
    return "scpi connections closed";
  }
  return "";
}

}  // namespace qm::sim
