// Records room: the workshop's limits file. A TOML file of figures' limits, read before the
// terminal is touched; what it holds is kept with every job, so a record can be judged later as
// it was judged then.
//
//     [limits.ip3_dbm]
//     low = 20.0
//     [limits.tp5_range1_high_v]
//     low = 14.05
//     high = 14.25
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/limits.h"

namespace qm::records {

// A figure a limit may name, with the unit its value is in.
struct FigureName {
  std::string_view name;
  std::string_view unit;
};

// One limit as the file gives it, in the file's order.
struct FileLimit {
  std::string name;
  std::optional<double> low, high;  // inclusive; at least one of them
};

// The limits of a file's text (path names it in a refusal). False, with error
// "PATH:LINE:COLUMN: what is wrong", for a TOML syntax error, a key other than [limits] and a
// limit's low and high, a name no figure of known has, a value that is not a finite number, a
// limit with neither bound and a low above its high.
bool parse_limits(std::string_view text, const std::string& path, std::span<const FigureName> known,
                  std::vector<FileLimit>& out, std::string& error);

// The limits file at path: a regular file of at most kLimitsFileMax bytes, then parse_limits.
// False with error when it cannot be read or is refused; a missing file is refused too (the
// caller decides whether a missing default file matters), with missing set.
inline constexpr std::size_t kLimitsFileMax = 1 << 20;
bool read_limits_file(const std::string& path, std::span<const FigureName> known,
                      std::vector<FileLimit>& out, std::string& error, bool* missing = nullptr);

// The table the record keeps and judges with, each limit of origin "limits file".
LimitTable limit_table(std::span<const FileLimit> limits);

// $XDG_CONFIG_HOME/qm4620/limits.toml, else ~/.config/qm4620/limits.toml; empty when neither
// is set.
std::string default_limits_path();

}  // namespace qm::records
