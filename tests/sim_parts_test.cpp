// The parts of a virtual receiver's run: opened in order up to the first refusal, with its status,
// and each server's address for the line below the device.
#include "sim/sim_parts.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "shell/clock.h"
#include "sim/firmware.h"
#include "sim/virtual_instruments.h"
#include "temp_dir.h"

namespace qm::sim {
namespace {

// A port on the loopback that someone else already listens on.
class TakenPort {
 public:
  TakenPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~TakenPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = -1;
};

struct Bench {
  shell::VirtualClock clock;
  Receiver receiver;
  VirtualInstruments generators{receiver};
};

TEST(SimParts, ARefusalStopsTheWalkWithItsReasonAndStatus) {
  testing::TempDir dir;
  TakenPort taken;
  ASSERT_GT(taken.port(), 0);
  const std::string port = std::to_string(taken.port());
  const struct {
    std::string trace;
    int scpi_port;
    std::string reason;
    int status;
  } cases[] = {
      {"/proc/version", 0, "--trace=/proc/version: ", 2},
      {dir.file("t"), taken.port(),
       "SCPI port " + port + " not available (bind: Address already in use)", 1},
  };
  for (const auto& c : cases) {
    Bench b;
    SimOptions options;
    options.trace = c.trace;
    options.scpi_port = c.scpi_port;
    SimRun run{
        .options = options, .clock = b.clock, .receiver = b.receiver, .generators = b.generators};
    const SimParts parts = sim_parts(options);
    const auto refusal = open_sim_parts(parts, run);
    ASSERT_TRUE(refusal) << c.trace;
    EXPECT_EQ(refusal->reason.substr(0, c.reason.size()), c.reason);
    EXPECT_EQ(refusal->status, c.status);
    EXPECT_EQ(run.scpi[0], nullptr) << "no server after a refusal";
  }
}

TEST(SimParts, EachServerNamesItsAddressAndTheTraceHearsOfIt) {
  testing::TempDir dir;
  Bench b;
  SimOptions options;
  options.trace = dir.file("sim.trace");
  options.scpi_port = 0;
  options.scpi2_port = 0;
  SimRun run{
      .options = options, .clock = b.clock, .receiver = b.receiver, .generators = b.generators};
  {
    const SimParts parts = sim_parts(options);
    ASSERT_EQ(parts.list.size(), 3u);
    ASSERT_FALSE(open_sim_parts(parts, run));
    ASSERT_NE(run.trace, nullptr);
    ASSERT_NE(run.scpi[0], nullptr);
    ASSERT_NE(run.scpi[1], nullptr);
    EXPECT_EQ(parts.list[0]->address_line(), "") << "the trace has no address";
    for (int i : {0, 1}) {
      const std::string line = parts.list[static_cast<std::size_t>(i) + 1]->address_line();
      EXPECT_EQ(line.rfind("tcp://127.0.0.1:", 0), 0u) << line;
      EXPECT_NE(line, "tcp://127.0.0.1:0");
    }
  }
  std::ifstream in(options.trace);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("scpi generator on tcp://127.0.0.1:"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("scpi generator2 on tcp://127.0.0.1:"), std::string::npos)
      << text.str();
}

}  // namespace
}  // namespace qm::sim
