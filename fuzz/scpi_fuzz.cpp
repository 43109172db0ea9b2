// What comes over a socket or a command line from the bench's instruments: lines fed to the
// virtual generator's SCPI interpreter, and the same bytes read as an instrument address and as an
// answer of an error queue. Whatever comes, the generator stays within its range, the answers
// hold only printable text, and the address that is taken names a plain host or a device path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "instruments/address.h"
#include "instruments/scpi.h"
#include "sim/firmware.h"
#include "sim/scpi_server.h"
#include "sim/virtual_instruments.h"

namespace {

using qm::fuzz::require;
using qm::sim::ScpiInstrument;

bool printable(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  qm::sim::Receiver receiver;
  qm::sim::VirtualGenerator generator(receiver, 0);
  ScpiInstrument scpi(generator, "QM4620-SIM,FUZZ,0,1");
  std::string_view rest = input;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    for (const std::string& answer : scpi.take_line(rest.substr(0, end))) {
      require(printable(answer), "an answer holds a byte outside printable ASCII");
    }
    const qm::link::GeneratorSetting s = generator.setting();
    require(s.frequency_hz >= ScpiInstrument::kLowest_hz &&
                s.frequency_hz <= ScpiInstrument::kHighest_hz,
            "a frequency outside the generator's range");
    require(
        s.level_dbm >= ScpiInstrument::kLowest_dbm && s.level_dbm <= ScpiInstrument::kHighest_dbm,
        "a level outside the generator's range");
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  std::string why;
  if (const std::optional<qm::instruments::Address> a =
          qm::instruments::parse_address(input, why)) {
    for (char c : a->host) {
      require(c != ' ' && c != '/' && c != ';' && c != '\0', "a host with a byte no host has");
    }
    if (a->kind == qm::instruments::Address::Kind::kRawSocket) {
      require(a->port >= 1 && a->port <= 65535, "a port out of range");
    }
  } else {
    require(!why.empty(), "an address refused without a reason");
  }
  if (const auto e = qm::instruments::parse_error_answer(input)) {
    require(e->code >= -999999 && e->code <= 999999, "an error code past six digits");
  }
  require(printable(qm::instruments::printable(input)), "printable() let a raw byte through");
  return 0;
}
