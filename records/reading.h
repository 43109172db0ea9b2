// Records room: opening the records file for reading only, also where its folder cannot be
// written (a technician's account that may only read, an archive on a read-only medium).
#pragma once

#include <memory>
#include <string>

#include "records/database.h"

namespace qm::records {

// A records file opened to be read, and what it took.
struct ReadingFile {
  std::unique_ptr<Database> db;
  // How it was opened, when not as usual: "" (as usual), "immutable" (its folder could not be
  // written and it has no write-ahead log to read), "copy" (its write-ahead log held entries not
  // yet in the file, and the folder could not be written: both were read from a private copy).
  std::string how;
  std::string copy_folder;  // the private copy's folder, removed with the ReadingFile
  ReadingFile() = default;
  ReadingFile(ReadingFile&&) = default;
  ReadingFile& operator=(ReadingFile&&) = default;
  ~ReadingFile();
};

// Opens the records file at path to read it. SQLite opens a file in WAL mode beside its -wal and
// -shm, which it makes where they are missing; where the folder cannot be written, the file is
// opened as immutable (no locks, no -shm), or, when its -wal is not empty, read from a private
// copy of the file and its -wal (immutable would ignore what the log holds). db is nullptr, with
// the reason in error, when it cannot be read at all.
ReadingFile open_for_reading(const std::string& path, std::string& error);

// The path as SQLite's URI names it ("file:" and the path with %, ?, # and the bytes that are not
// plain text escaped), for an absolute path.
std::string uri_of(const std::string& absolute_path);

}  // namespace qm::records
