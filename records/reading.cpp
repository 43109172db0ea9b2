// Records room: opening the records file for reading only, also where its folder cannot be
// written.
#include "records/reading.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qm::records {

namespace {

// SQLite reads a name beginning with "file:" as a URI once URI names are on, and only the URI
// can say "immutable": they are turned on before the first file is opened (or, in a program
// that has opened files already and closed them, after SQLite is shut down and started again).
// Every other name goes to SQLite as a path that cannot be read as a URI (see plain_name).
bool uri_names_on() {
  static const bool on = [] {
    if (sqlite3_config(SQLITE_CONFIG_URI, 1) == SQLITE_OK) return true;
    if (sqlite3_shutdown() != SQLITE_OK) return false;
    const bool set = sqlite3_config(SQLITE_CONFIG_URI, 1) == SQLITE_OK;
    return sqlite3_initialize() == SQLITE_OK && set;
  }();
  return on;
}

// A path that SQLite takes as a path whether URI names are on or not.
std::string plain_name(const std::string& path) {
  return path.rfind("file:", 0) == 0 ? "./" + path : path;
}

std::string absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

bool folder_writable(const std::string& absolute_path) {
  const std::string folder = std::filesystem::path(absolute_path).parent_path().string();
  return ::access(folder.empty() ? "/" : folder.c_str(), W_OK) == 0;
}

long long size_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

// Copies a regular file (never through a symbolic link) to a new file of mode 0600.
bool copy_file(const std::string& from, const std::string& to, std::string& error) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    error = from + ": " + std::strerror(errno);
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buffer[1 << 16];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    ok = n > 0 && ::write(out, buffer, static_cast<std::size_t>(n)) == n;
  }
  if (!ok) error = to + ": " + std::strerror(errno);
  if (out >= 0 && ::close(out) != 0 && ok) {
    error = to + ": " + std::strerror(errno);
    ok = false;
  }
  ::close(in);
  return ok;
}

}  // namespace

ReadingFile::~ReadingFile() {
  db.reset();
  if (!copy_folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(copy_folder, ignored);
  }
}

std::string uri_of(const std::string& absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (const char c : absolute_path) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || c == '%' || c == '?' || c == '#') {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

ReadingFile open_for_reading(const std::string& path, std::string& error) {
  ReadingFile f;
  // On from the first opening, so that every name is read the one way.
  uri_names_on();
  f.db = Database::open(plain_name(path), Database::Mode::kReadOnly, error);
  if (f.db) return f;
  // Where SQLite could make its -shm (or the file is no records file), the first answer stands.
  const std::string whole = absolute(path);
  if (folder_writable(whole) || ::access(whole.c_str(), R_OK) != 0) return f;
  std::string why;
  if (size_of(whole + "-wal") > 0) {
    // The log holds what is not in the file yet: read both from a private folder, the log taken
    // first, so that a checkpoint between the two copies leaves its pages in the copy of the file.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder =
        std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/qm4620-records-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
      error += "; and no private copy could be made (" + std::string(std::strerror(errno)) + ")";
      return f;
    }
    f.copy_folder = folder;
    const std::string copy = folder + "/records.sqlite";
    if (!copy_file(whole + "-wal", copy + "-wal", why) || !copy_file(whole, copy, why)) {
      error += "; and no private copy could be made (" + why + ")";
      return f;
    }
    f.db = Database::open(copy, Database::Mode::kReadOnly, why);
    f.how = "copy";
  } else {
    if (!uri_names_on()) return f;  // error says why the usual opening failed
    f.db = Database::open(uri_of(whole) + "?immutable=1", Database::Mode::kReadOnly, why);
    f.how = "immutable";
  }
  if (!f.db) {
    error = why;
    f.how.clear();
  } else {
    error.clear();
  }
  return f;
}

}  // namespace qm::records
