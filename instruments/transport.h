// Real bench instruments: the roads to an instrument. A raw SCPI socket (IPv4 or IPv6), VXI-11
// through liblxi (IPv4), a USBTMC device file through its kernel driver.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "instruments/address.h"
#include "link/trace.h"

namespace qm::instruments {

// One connection to an instrument. Every call ends within its time-out.
class Transport {
 public:
  virtual ~Transport() = default;
  // One command line (the line end is the transport's own). False, with why, when it could not
  // go.
  virtual bool send(std::string_view line, double timeout_s, std::string& why) = 0;
  // The answer to the query just sent, its line end taken off; nothing, with why, when none came
  // within timeout_s.
  virtual std::optional<std::string> receive(double timeout_s, std::string& why) = 0;
  // A descriptor a signal handler may write a prepared command line to, when the road has one
  // (a raw socket, a device file); -1 where it takes more than a write (VXI-11's RPC).
  virtual int emergency_fd() const { return -1; }
  // The line end the instrument expects after a command.
  virtual std::string_view line_end() const { return "\n"; }
};

// Connects within timeout_s; nothing, with why, when the instrument cannot be reached. While a
// VXI-11 connection is open, liblxi's own messages (it writes them to standard error) go to the
// trace instead of onto the screen.
std::unique_ptr<Transport> open_transport(const Address& address, double timeout_s,
                                          link::Trace* trace, std::string& why);

// The host as an address in numbers: one given so as it is; a name looked up, the lookup given
// up after timeout_s (a resolver that does not answer must not hold the start). An IPv4 address
// is taken before an IPv6 one. Nothing, with why, when the name has no address in time.
std::optional<std::string> numeric_host(const std::string& host, double timeout_s,
                                        std::string& why);

// Why path is not a USBTMC device, or "" when it is one: a character device whose class in
// sysfs (sysfs_root/dev/char/MAJOR:MINOR/subsystem) is usbmisc or usbtmc. Looked at before the
// device is opened: opening another kind of device can do something (a serial port raises its
// modem lines).
std::string usbtmc_refusal(const std::string& path, const std::string& sysfs_root = "/sys");

// The descriptor standard error stood on before the library's messages were taken off it, or
// -1; for the emergency's way out, which puts it back.
int saved_standard_error();

}  // namespace qm::instruments
