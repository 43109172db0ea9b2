// Faults: failures of a system service (the serial device), caught only by the main loop.
#pragma once

#include <stdexcept>
#include <string>

namespace qm {

// what() is the console's fault text ("Device unavailable", "Device I/O error", ...);
// where() says what it concerned (a device path, an operation) for the final message; advice(),
// where there is one, what the user can do about it, as a line of its own below that message.
class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& text, std::string where = {}, std::string advice = {})
      : std::runtime_error(text), where_(std::move(where)), advice_(std::move(advice)) {}
  const std::string& where() const { return where_; }
  const std::string& advice() const { return advice_; }

 private:
  std::string where_;
  std::string advice_;
};

inline constexpr const char* kDeviceUnavailable = "Device unavailable";
inline constexpr const char* kDeviceIoError = "Device I/O error";
inline constexpr const char* kBufferOverflow = "Communication-buffer overflow";
inline constexpr const char* kBadFileNumber = "Bad file number";

}  // namespace qm
