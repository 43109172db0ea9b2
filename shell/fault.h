// Faults: failures of a system service (the serial device), caught only by the main loop.
#pragma once

#include <stdexcept>
#include <string>

namespace qm {

// what() is the console's fault text ("Device unavailable", "Device I/O error", ...);
// where() says what it concerned (a device path, an operation) for the final message.
class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& text, std::string where = {})
      : std::runtime_error(text), where_(std::move(where)) {}
  const std::string& where() const { return where_; }

 private:
  std::string where_;
};

inline constexpr const char* kDeviceUnavailable = "Device unavailable";
inline constexpr const char* kDeviceIoError = "Device I/O error";
inline constexpr const char* kBufferOverflow = "Communication-buffer overflow";
inline constexpr const char* kBadFileNumber = "Bad file number";

}  // namespace qm
