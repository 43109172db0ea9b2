// Records room. Reading the workshop's limits file: TOML through toml++, then every rule a limit
// must keep, each refusal naming the place in the file.
#include "records/limits_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace qm::records {

namespace {

// A name or a description out of the file goes to standard error: its control characters (C0,
// DEL and C1, which a terminal would act on) are written as \xNN.
std::string printable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const bool c1 = b == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (b < 0x20 || b == 0x7F || c1) {
      const unsigned code = c1 ? static_cast<unsigned char>(text[++i]) : b;
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", code);
      out += hex;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Where a refusal points, and what it says; the file's first one is told.
struct Refusal {
  toml::source_position at;
  std::string what;
};

class Reader {
 public:
  explicit Reader(std::span<const FigureName> known) : known_(known) {}

  void read(const toml::table& file) {
    for (auto&& [key, node] : file) {
      if (key.str() != "limits") {
        refuse(key.source(), "unknown key \"" + std::string(key.str()) +
                                 "\" (a limits file holds [limits.NAME] tables)");
      } else if (const toml::table* limits = node.as_table()) {
        read_limits(*limits);
      } else {
        refuse(node.source(), "limits is not a table (write [limits.NAME] tables)");
      }
    }
  }

  std::vector<Refusal>& refusals() { return refusals_; }
  std::vector<std::pair<toml::source_position, FileLimit>>& limits() { return limits_; }

 private:
  void refuse(const toml::source_region& at, std::string what) {
    refusals_.push_back({at.begin, std::move(what)});
  }

  bool known(std::string_view name) const {
    return std::any_of(known_.begin(), known_.end(),
                       [&](const FigureName& f) { return f.name == name; });
  }

  void read_limits(const toml::table& limits) {
    for (auto&& [key, node] : limits) {
      const std::string name(key.str());
      if (!known(name)) {
        refuse(key.source(), "no figure is called \"" + name + "\"");
        continue;
      }
      const toml::table* limit = node.as_table();
      if (!limit) {
        refuse(node.source(), "limits." + name + " is not a table of low and high");
        continue;
      }
      read_limit(name, key.source(), *limit);
    }
  }

  void read_limit(const std::string& name, const toml::source_region& at,
                  const toml::table& limit) {
    FileLimit read{name, {}, {}};
    bool good = true;
    toml::source_region low_at = at;
    for (auto&& [key, node] : limit) {
      std::optional<double>* bound = key.str() == "low"    ? &read.low
                                     : key.str() == "high" ? &read.high
                                                           : nullptr;
      if (!bound) {
        refuse(key.source(), "unknown key \"" + std::string(key.str()) + "\" in limits." + name +
                                 " (a limit has low and high)");
        good = false;
        continue;
      }
      const std::string what = "limits." + name + "." + std::string(key.str());
      if (!node.is_number()) {
        refuse(node.source(), what + " is not a number");
        good = false;
        continue;
      }
      const double v = *node.value<double>();
      if (!std::isfinite(v)) {
        refuse(node.source(), what + " is not a finite number");
        good = false;
        continue;
      }
      *bound = v;
      if (key.str() == "low") low_at = node.source();
    }
    if (!good) return;
    if (!read.low && !read.high) {
      refuse(at, "limits." + name + " has neither low nor high");
    } else if (read.low && read.high && *read.low > *read.high) {
      refuse(low_at, "limits." + name + ": low " + number_text(*read.low) + " is above high " +
                         number_text(*read.high));
    } else {
      limits_.emplace_back(at.begin, std::move(read));
    }
  }

  std::span<const FigureName> known_;
  std::vector<Refusal> refusals_;
  std::vector<std::pair<toml::source_position, FileLimit>> limits_;
};

std::string place(const std::string& path, const toml::source_position& at) {
  return path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": ";
}

bool earlier(const toml::source_position& a, const toml::source_position& b) {
  return std::tie(a.line, a.column) < std::tie(b.line, b.column);
}

}  // namespace

bool parse_limits(std::string_view text, const std::string& path, std::span<const FigureName> known,
                  std::vector<FileLimit>& out, std::string& error) {
  out.clear();
  toml::table file;
  try {
    file = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    error = printable(place(path, e.source().begin) + std::string(e.description()));
    return false;
  }
  Reader reader(known);
  reader.read(file);
  // The tables are kept by name, not in the file's order: the refusal told is the first in the
  // file, and the limits keep the file's order.
  auto& refusals = reader.refusals();
  if (!refusals.empty()) {
    const Refusal& first =
        *std::min_element(refusals.begin(), refusals.end(),
                          [](const Refusal& a, const Refusal& b) { return earlier(a.at, b.at); });
    error = printable(place(path, first.at) + first.what);
    return false;
  }
  auto& limits = reader.limits();
  std::stable_sort(limits.begin(), limits.end(),
                   [](const auto& a, const auto& b) { return earlier(a.first, b.first); });
  for (auto& [at, limit] : limits) out.push_back(std::move(limit));
  return true;
}

bool read_limits_file(const std::string& path, std::span<const FigureName> known,
                      std::vector<FileLimit>& out, std::string& error, bool* missing) {
  out.clear();
  if (missing) *missing = false;
  // Non-blocking, so a pipe or a device named by mistake cannot hold the start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT;
    error = printable(path) + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  struct stat st {};
  bool read_whole = false;
  if (::fstat(fd, &st) != 0) {
    error = printable(path) + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = printable(path) + ": not a regular file";
  } else if (static_cast<unsigned long long>(st.st_size) > kLimitsFileMax) {
    error = printable(path) + ": larger than " + std::to_string(kLimitsFileMax / 1024) + " KiB";
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = printable(path) + ": " + std::strerror(errno);
        break;
      }
      if (n == 0) {
        read_whole = true;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
      // A file that grows while it is read is held to the same size.
      if (text.size() > kLimitsFileMax) {
        error = printable(path) + ": larger than " + std::to_string(kLimitsFileMax / 1024) + " KiB";
        break;
      }
    }
  }
  ::close(fd);
  return read_whole && parse_limits(text, path, known, out, error);
}

LimitTable limit_table(std::span<const FileLimit> limits) {
  LimitTable table;
  for (const FileLimit& l : limits) table.set(l.name, shell::Limit{l.low, l.high, "limits file"});
  return table;
}

std::string default_limits_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid and ignored, as XDG asks.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/qm4620/limits.toml";
  const char* home = std::getenv("HOME");
  if (!home || home[0] == '\0') return {};
  return std::string(home) + "/.config/qm4620/limits.toml";
}

}  // namespace qm::records
