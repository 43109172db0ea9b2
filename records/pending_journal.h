// Records room: the rows a job and an entry go into the records file as, and the journal that
// keeps those that wait for the file, one JSON line each, beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::records {

// The journal of the entries not yet in the records file: the file's path with ".pending".
std::string journal_path(const std::string& records_path);

// A job's row as it goes into the file, fixed when the logon began it.
struct JobWrite {
  std::string uuid, started, identity, identity_bytes;
  bool extended_memory = false;
  std::optional<std::string> unit;
  std::string operator_name, device;
  std::optional<std::string> device_kind;
  bool is_virtual = false;
  std::string program_version;
  std::optional<std::string> instrument, bench;
  std::string instruments, settings, limits;  // JSON text
};

// A figure's row, judged when the entry ended.
struct FigureWrite {
  std::string name, unit;
  std::optional<double> found_value;
  std::optional<std::string> found_by;
  std::optional<double> left_value;
  std::optional<std::string> left_by;
  std::optional<double> low, high;
  std::optional<std::string> limit_origin;
  std::string verdict;
};

// An entry's rows, fixed when its procedure ended.
struct EntryWrite {
  std::string uuid, title, started, ended, outcome;
  std::optional<std::string> reason;
  std::string notes, verdict;                               // notes: JSON text
  std::vector<std::pair<std::string, std::string>> values;  // name, JSON text
  std::vector<FigureWrite> figures;
};

// What waits to be written: a job alone (its logon), or an entry with the job it belongs to.
struct PendingWrite {
  JobWrite job;
  std::optional<EntryWrite> entry;
  // The identity a retry is known by: the entry's, or the job's for the job alone.
  const std::string& uuid() const { return entry ? entry->uuid : job.uuid; }
};

// A line of the journal and back; nullopt for a line that is not one.
std::string journal_line(const PendingWrite& w);
std::optional<PendingWrite> from_journal_line(std::string_view line);

// The folder of a path, held locked while the journal is read or replaced: two programs sharing
// one records file share its journal too.
class FolderLock {
 public:
  explicit FolderLock(const std::string& file);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// The journal's lines; none when there is no journal. False, with the reason, when it cannot be
// read.
bool read_lines(const std::string& path, std::vector<std::string>& lines, std::string& error);
// Replaces the journal whole (a new file renamed over it, so a crash leaves the old one or the
// new one), mode 0600; removes it when there are no lines.
bool write_lines(const std::string& path, const std::vector<std::string>& lines,
                 std::string& error);

}  // namespace qm::records
