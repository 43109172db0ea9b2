// Records room: the journal of the writes that wait for the records file, one JSON line each,
// beside the file, replaced whole so a crash leaves it readable.
#include "records/pending_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace qm::records {

namespace {

using Json = nlohmann::ordered_json;

// Invalid UTF-8 from outside is written as U+FFFD rather than refused: the entry is kept.
std::string dump(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <typename T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

template <typename T>
std::optional<T> optional_from(const Json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->template get<T>();
}

Json job_json(const JobWrite& r) {
  return {{"uuid", r.uuid},
          {"started", r.started},
          {"identity", r.identity},
          {"identity_bytes", r.identity_bytes},
          {"extended_memory", r.extended_memory},
          {"unit", optional_json(r.unit)},
          {"operator", r.operator_name},
          {"device", r.device},
          {"device_kind", optional_json(r.device_kind)},
          {"virtual", r.is_virtual},
          {"program_version", r.program_version},
          {"instrument", optional_json(r.instrument)},
          {"bench", optional_json(r.bench)},
          {"instruments", r.instruments},
          {"settings", r.settings},
          {"limits", r.limits}};
}

JobWrite job_from(const Json& j) {
  JobWrite r;
  r.uuid = j.at("uuid").get<std::string>();
  r.started = j.at("started").get<std::string>();
  r.identity = j.at("identity").get<std::string>();
  r.identity_bytes = j.at("identity_bytes").get<std::string>();
  r.extended_memory = j.at("extended_memory").get<bool>();
  r.unit = optional_from<std::string>(j, "unit");
  r.operator_name = j.at("operator").get<std::string>();
  r.device = j.at("device").get<std::string>();
  r.device_kind = optional_from<std::string>(j, "device_kind");
  r.is_virtual = j.at("virtual").get<bool>();
  r.program_version = j.at("program_version").get<std::string>();
  r.instrument = optional_from<std::string>(j, "instrument");
  r.bench = optional_from<std::string>(j, "bench");
  r.instruments = j.at("instruments").get<std::string>();
  r.settings = j.at("settings").get<std::string>();
  r.limits = j.at("limits").get<std::string>();
  return r;
}

Json entry_json(const EntryWrite& e) {
  Json values = Json::array();
  for (const auto& [name, value] : e.values) values.push_back({name, value});
  Json figures = Json::array();
  for (const FigureWrite& f : e.figures) {
    figures.push_back({{"name", f.name},
                       {"unit", f.unit},
                       {"found_value", optional_json(f.found_value)},
                       {"found_by", optional_json(f.found_by)},
                       {"left_value", optional_json(f.left_value)},
                       {"left_by", optional_json(f.left_by)},
                       {"low", optional_json(f.low)},
                       {"high", optional_json(f.high)},
                       {"limit_origin", optional_json(f.limit_origin)},
                       {"verdict", f.verdict}});
  }
  return {{"uuid", e.uuid},    {"title", e.title},     {"started", e.started},
          {"ended", e.ended},  {"outcome", e.outcome}, {"reason", optional_json(e.reason)},
          {"notes", e.notes},  {"verdict", e.verdict}, {"values", values},
          {"figures", figures}};
}

EntryWrite entry_from(const Json& j) {
  EntryWrite e;
  e.uuid = j.at("uuid").get<std::string>();
  e.title = j.at("title").get<std::string>();
  e.started = j.at("started").get<std::string>();
  e.ended = j.at("ended").get<std::string>();
  e.outcome = j.at("outcome").get<std::string>();
  e.reason = optional_from<std::string>(j, "reason");
  e.notes = j.at("notes").get<std::string>();
  e.verdict = j.at("verdict").get<std::string>();
  for (const Json& v : j.at("values")) {
    e.values.emplace_back(v.at(0).get<std::string>(), v.at(1).get<std::string>());
  }
  for (const Json& f : j.at("figures")) {
    FigureWrite r;
    r.name = f.at("name").get<std::string>();
    r.unit = f.at("unit").get<std::string>();
    r.found_value = optional_from<double>(f, "found_value");
    r.found_by = optional_from<std::string>(f, "found_by");
    r.left_value = optional_from<double>(f, "left_value");
    r.left_by = optional_from<std::string>(f, "left_by");
    r.low = optional_from<double>(f, "low");
    r.high = optional_from<double>(f, "high");
    r.limit_origin = optional_from<std::string>(f, "limit_origin");
    r.verdict = f.at("verdict").get<std::string>();
    e.figures.push_back(std::move(r));
  }
  return e;
}

}  // namespace

// The folder of a path, held locked while the journal is read or replaced: two programs sharing
// one records file share its journal too.
FolderLock::FolderLock(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ >= 0) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool read_lines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

bool write_lines(const std::string& path, const std::vector<std::string>& lines,
                 std::string& error) {
  if (lines.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  const std::string temporary = path + ".new";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0600);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = temporary + ": " + std::strerror(n < 0 ? errno : EIO);
      ::close(fd);
      ::unlink(temporary.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = temporary + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::string journal_path(const std::string& records_path) {
  return records_path + ".pending";
}

std::string journal_line(const PendingWrite& w) {
  Json j = {{"job", job_json(w.job)}};
  if (w.entry) j["entry"] = entry_json(*w.entry);
  return dump(j);
}

std::optional<PendingWrite> from_journal_line(std::string_view line) {
  try {
    const Json j = Json::parse(line);
    PendingWrite w;
    w.job = job_from(j.at("job"));
    if (const auto it = j.find("entry"); it != j.end() && !it->is_null()) {
      w.entry = entry_from(*it);
    }
    return w;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace qm::records
