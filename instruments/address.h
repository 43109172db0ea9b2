// Real bench instruments: where a generator is reached, from the address the technician gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::instruments {

struct Address {
  enum class Kind { kRawSocket, kVxi11, kUsbtmc } kind = Kind::kRawSocket;
  std::string host;  // kRawSocket, kVxi11
  int port = 0;      // kRawSocket
  std::string path;  // kUsbtmc: the device file
};

// By convention a raw SCPI socket listens on port 5025.
inline constexpr int kRawScpiPort = 5025;

// tcp://HOST[:PORT] (an IPv6 host in brackets, a link-local one with its interface:
// tcp://[fe80::1%eth0]), vxi11://HOST or usbtmc:///dev/usbtmcN. Anything else gives nothing and
// the reason in why.
std::optional<Address> parse_address(std::string_view text, std::string& why);

}  // namespace qm::instruments
