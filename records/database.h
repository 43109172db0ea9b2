// Records room: the records file, an SQLite database, with its schema and its versions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace qm::records {

// The schema's version in PRAGMA user_version; a file of an earlier one is migrated step by step.
inline constexpr int kSchemaVersion = 3;
// PRAGMA application_id of a records file: "Q4R1" (0x51345231), so that another program's
// database is refused rather than taken for an empty records file.
inline constexpr std::int32_t kApplicationId = 0x51345231;

// The records file when none is named: $XDG_DATA_HOME/qm4620/records.sqlite, or
// ~/.local/share/qm4620/records.sqlite when that is unset or not absolute. Empty when neither
// that nor HOME can be found.
std::string default_records_path();

// Creates the folders of path that are missing with mode 0700; false, with the reason, when one
// cannot be made.
bool make_private_folders(const std::string& path, std::string& error);

class Statement;

class Database {
 public:
  enum class Mode { kReadWrite, kReadOnly };

  // Opens (kReadWrite: creating when missing) the records file at path, never through a
  // symbolic link. A file that is not a records file of this program, or one written by a later
  // version, is refused: nullptr, and the reason in error. A file of an earlier version is
  // migrated (kReadWrite only). Busy time-out: busy_timeout_ms.
  static std::unique_ptr<Database> open(const std::string& path, Mode mode, std::string& error,
                                        int busy_timeout_ms = 2000);
  // Opens at the given schema version without migrating further; for tests of the migration.
  static std::unique_ptr<Database> open_at_version(const std::string& path, int version,
                                                   std::string& error);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* handle() const { return db_; }
  // Runs SQL without parameters (schema, pragmas, transactions); false with the reason in error.
  bool exec(std::string_view sql, std::string& error);
  std::string last_error() const;
  long long last_insert_id() const;
  // Whether the file is still the one opened, and may still be written: false, with the reason,
  // when it was removed, replaced, or made read-only since. (An open file can still be written
  // after any of these, and what went into a removed one would be lost without a word.)
  bool still_writable(std::string& error) const;

 private:
  Database(sqlite3* db, std::string path);
  bool prepare_schema(Mode mode, int target_version, std::string& error);
  sqlite3* db_;
  std::string path_;
  unsigned long long device_ = 0, inode_ = 0;
};

// A prepared statement: values go in only as bound parameters.
class Statement {
 public:
  Statement(const Database& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  // Parameters are numbered from 1.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, long long value);
  Statement& bind_null(int index);
  Statement& bind(int index, double value);
  Statement& bind_optional(int index, const std::optional<std::string>& text);
  Statement& bind_optional(int index, const std::optional<double>& value);
  // true while there is a row; false at the end or on an error (see done()).
  bool step();
  // After step() gave false: whether the statement ran to its end without an error.
  bool done() const { return done_; }
  void reset();

  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  long long number(int column) const;
  double real(int column) const;
  std::optional<double> optional_real(int column) const;
  bool is_null(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool done_ = false;
};

}  // namespace qm::records
