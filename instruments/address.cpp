// Real bench instruments: the address forms of the generators on the bench.
#include "instruments/address.h"

#include <cctype>

namespace qm::instruments {

namespace {

// A host name or address as the resolver takes it: letters, digits, '.', '-', '_' and, for an
// IPv6 address, ':' and one '%' before the interface of a link-local address (fe80::1%eth0).
// Nothing that a shell or a resolver would read as something else.
bool plain_host(std::string_view host, bool ipv6) {
  if (host.empty() || host.size() > 253) return false;
  bool scope = false;
  for (char c : host) {
    if (ipv6 && c == '%' && !scope) {
      scope = true;
      continue;
    }
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                    c == '_' || (ipv6 && !scope && c == ':');
    if (!ok) return false;
  }
  return !scope || host.back() != '%';
}

// The length is checked first, so the sum never passes 99999 and cannot overflow an int. "70000"
// gets through the loop and fails the range; "00080" is taken as 80.
std::optional<int> port_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

std::optional<Address> parse_address(std::string_view text, std::string& why) {
  constexpr std::string_view kTcp = "tcp://", kVxi = "vxi11://", kUsb = "usbtmc://";
  Address a;
  if (text.starts_with(kTcp)) {
    std::string_view rest = text.substr(kTcp.size());
    a.kind = Address::Kind::kRawSocket;
    a.port = kRawScpiPort;
    // An empty port means none was given, and a.port then keeps the default 5025.
    std::string_view host = rest, port;
    bool ipv6 = false;
    if (rest.starts_with('[')) {
      const std::size_t close = rest.find(']');
      if (close == std::string_view::npos) {
        why = "an IPv6 address without its closing ]";
        return std::nullopt;
      }
      // For "[::1]:5026" close is 4, so the host is "::1" and ":5026" is left for the port.
      host = rest.substr(1, close - 1);
      ipv6 = true;
      std::string_view after = rest.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') {
          why = "text after the host: " + std::string(after);
          return std::nullopt;
        }
        port = after.substr(1);
        // A colon with nothing behind it must not pass for a port left out: the "x" makes
        // port_number refuse it.
        if (port.empty()) port = "x";
      }
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
      // An IPv6 address without brackets is split at its last colon: "fe80::1" leaves the host
      // "fe80:", which plain_host refuses because ipv6 is still false.
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
      if (port.empty()) port = "x";
    }
    if (!plain_host(host, ipv6)) {
      why = host.empty() ? "no host" : "not a host name or address: " + std::string(host);
      return std::nullopt;
    }
    if (!port.empty()) {
      const std::optional<int> p = port_number(port);
      if (!p) {
        why = "not a port number (1 to 65535): " + std::string(port);
        return std::nullopt;
      }
      a.port = *p;
    }
    a.host = std::string(host);
    return a;
  }
  if (text.starts_with(kVxi)) {
    const std::string_view host = text.substr(kVxi.size());
    if (!plain_host(host, false)) {
      why = host.empty() ? "no host" : "not a host name or address: " + std::string(host);
      return std::nullopt;
    }
    a.kind = Address::Kind::kVxi11;
    a.host = std::string(host);
    return a;
  }
  if (text.starts_with(kUsb)) {
    const std::string_view path = text.substr(kUsb.size());
    if (!path.starts_with('/') || path.size() < 2 || path.back() == '/') {
      why = "not the path of a device file (usbtmc:///dev/usbtmc0)";
      return std::nullopt;
    }
    a.kind = Address::Kind::kUsbtmc;
    a.path = std::string(path);
    return a;
  }
  why = "not tcp://HOST[:PORT], vxi11://HOST or usbtmc:///dev/usbtmcN";
  return std::nullopt;
}

}  // namespace qm::instruments
