// --link=PATH as a part of the virtual receiver's run: a symbolic link to the device, a name that
// stays the same from run to run.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/pty_server.h"
#include "sim/sim_parts.h"

namespace qm::sim {

namespace {

// Made where nothing is yet (symlink never replaces), and removed at the end only while it is
// still the one made here.
class DeviceLinkPart final : public SimPart {
 public:
  std::optional<Refusal> open(SimRun& run) override {
    path_ = run.options.link;
    return std::nullopt;
  }

  // The device has its name only once the server stands: a link that cannot be made ends the
  // run from here, as a pseudo-terminal that cannot be had does.
  void attach(SimRun&, PtyServer& server) override {
    const std::string device = server.device_path();
    if (::symlink(device.c_str(), path_.c_str()) != 0) {
      throw std::runtime_error("--link=" + path_ + ": " + std::strerror(errno));
    }
    device_ = device;
  }

  ~DeviceLinkPart() override {
    if (device_.empty()) return;
    char target[4096];
    const ssize_t n = ::readlink(path_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == device_) {
      ::unlink(path_.c_str());
    }
  }

 private:
  std::string path_;
  std::string device_;  // empty until the link is made
};

}  // namespace

std::unique_ptr<SimPart> device_link_part() {
  return std::make_unique<DeviceLinkPart>();
}

}  // namespace qm::sim
