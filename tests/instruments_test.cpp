// Real bench instruments: the address forms, the SCPI rules and limits, and the generator's
// queue against a scripted instrument (every answer at once, or none).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <thread>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "instruments/address.h"
#include "instruments/scpi.h"
#include "instruments/scpi_generator.h"
#include "instruments/transport.h"
#include "sim/scpi_server.h"

namespace qm::instruments {
namespace {

TEST(InstrumentAddress, TheFormsAndWhatIsRefused) {
  using K = Address::Kind;
  struct Case {
    const char* text;
    bool ok;
    K kind;
    const char* host;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"tcp://10.0.0.7", true, K::kRawSocket, "10.0.0.7", 5025, ""},
      {"tcp://sg.bench.lan:5026", true, K::kRawSocket, "sg.bench.lan", 5026, ""},
      {"tcp://[fe80::1]:6000", true, K::kRawSocket, "fe80::1", 6000, ""},
      {"tcp://[::1]", true, K::kRawSocket, "::1", 5025, ""},
      {"tcp://[fe80::1%eth0]:5025", true, K::kRawSocket, "fe80::1%eth0", 5025, ""},
      {"tcp://[fe80::1%]", false, K::kRawSocket, "", 0, ""},
      {"tcp://[fe80::1%a%b]", false, K::kRawSocket, "", 0, ""},
      {"tcp://[fe80::1%a:b]", false, K::kRawSocket, "", 0, ""},
      {"tcp://fe80::1%eth0", false, K::kRawSocket, "", 0, ""},
      {"vxi11://192.168.1.20", true, K::kVxi11, "192.168.1.20", 0, ""},
      {"usbtmc:///dev/usbtmc0", true, K::kUsbtmc, "", 0, "/dev/usbtmc0"},
      {"tcp://", false, K::kRawSocket, "", 0, ""},
      {"tcp://host:", false, K::kRawSocket, "", 0, ""},
      {"tcp://host:0", false, K::kRawSocket, "", 0, ""},
      {"tcp://host:65536", false, K::kRawSocket, "", 0, ""},
      {"tcp://host:50x", false, K::kRawSocket, "", 0, ""},
      {"tcp://a b", false, K::kRawSocket, "", 0, ""},
      {"tcp://host;rm", false, K::kRawSocket, "", 0, ""},
      {"tcp://[::1", false, K::kRawSocket, "", 0, ""},
      {"tcp://[::1]x", false, K::kRawSocket, "", 0, ""},
      {"vxi11://", false, K::kVxi11, "", 0, ""},
      {"vxi11://host:111", false, K::kVxi11, "", 0, ""},
      {"usbtmc://dev/usbtmc0", false, K::kUsbtmc, "", 0, ""},
      {"usbtmc:///", false, K::kUsbtmc, "", 0, ""},
      {"10.0.0.7", false, K::kRawSocket, "", 0, ""},
      {"TCP://10.0.0.7", false, K::kRawSocket, "", 0, ""},
      {"", false, K::kRawSocket, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    const std::optional<Address> a = parse_address(c.text, why);
    ASSERT_EQ(a.has_value(), c.ok) << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(a->kind, c.kind);
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(a->path, c.path);
  }
}

// Looked at before it is opened: a character device of the class usbmisc or usbtmc, nothing else.
TEST(InstrumentAddress, AUsbtmcAddressMustBeAUsbtmcDevice) {
  struct stat null_device {};
  ASSERT_EQ(::stat("/dev/null", &null_device), 0);
  const std::string null_number =
      std::to_string(major(null_device.st_rdev)) + ":" + std::to_string(minor(null_device.st_rdev));
  // A sysfs of our own, in which /dev/null's numbers belong to the class the case names.
  char dir_template[] = "/tmp/qm4620-sysfs-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string sysfs = dir_template;
  auto sysfs_class = [&](const char* kind) {
    std::filesystem::remove_all(sysfs + "/dev");
    std::filesystem::create_directories(sysfs + "/dev/char/" + null_number);
    if (kind) {
      std::filesystem::create_symlink(std::string("../../../class/") + kind,
                                      sysfs + "/dev/char/" + null_number + "/subsystem");
    }
  };
  struct Case {
    const char* path;
    const char* kind;  // /dev/null's class in the sysfs of the case
    const char* refusal;
  };
  const Case cases[] = {
      {"/dev/null", "usbmisc", ""},
      {"/dev/null", "usbtmc", ""},
      {"/dev/null", "mem", "not a USBTMC device (a device of the class mem)"},
      {"/dev/null", "tty", "not a USBTMC device (a device of the class tty)"},
      {"/dev/null", nullptr, "not a USBTMC device (no class in sysfs)"},
      {"/tmp", "usbmisc", "not a USBTMC device (not a character device)"},
      {"/nonexistent/usbtmc0", "usbmisc", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + (c.kind ? c.kind : "(none)"));
    sysfs_class(c.kind);
    EXPECT_EQ(usbtmc_refusal(c.path, sysfs), c.refusal);
  }
  std::filesystem::remove_all(sysfs);
  // The machine's own: /dev/null is a memory device, never opened as an instrument.
  std::string why;
  const std::optional<Address> a = parse_address("usbtmc:///dev/null", why);
  ASSERT_TRUE(a) << why;
  EXPECT_FALSE(open_transport(*a, 2.0, nullptr, why));
  EXPECT_EQ(why, "/dev/null: not a USBTMC device (a device of the class mem)");
}

// liblxi is handed the host in numbers, so that no lookup of a name outlasts the time-out.
TEST(InstrumentAddress, AHostNameIsLookedUpWithinTheTimeOut) {
  std::string why;
  for (const char* numeric : {"127.0.0.1", "::1", "192.168.10.7"}) {
    EXPECT_EQ(numeric_host(numeric, 2.0, why), std::optional<std::string>(numeric)) << why;
  }
#if defined(__SANITIZE_THREAD__)
  // glibc's getaddrinfo_a looks the name up in a thread that libc starts by its own inner call,
  // past ThreadSanitizer's interceptor: that thread has no sanitizer state, and its first malloc
  // crashes in the sanitizer's allocator. No suppression reaches a crash, so the lookup by name is
  // left to the other builds.
  GTEST_SKIP() << "glibc's lookup thread (getaddrinfo_a) is not one ThreadSanitizer can run";
#endif
  // localhost stands in /etc/hosts, often for IPv4 and IPv6 alike: the IPv4 address comes first.
  addrinfo* hosts = nullptr;
  addrinfo v4{};
  v4.ai_family = AF_INET;
  if (::getaddrinfo("localhost", nullptr, &v4, &hosts) == 0) {
    ::freeaddrinfo(hosts);
    EXPECT_EQ(numeric_host("localhost", 2.0, why), std::optional<std::string>("127.0.0.1")) << why;
  }
  // A name no resolver knows, given all the time or none: refused, and the reason names it.
  for (const double timeout_s : {2.0, 1e-9}) {
    SCOPED_TRACE(timeout_s);
    why.clear();
    EXPECT_FALSE(numeric_host("no-such-generator.invalid", timeout_s, why));
    EXPECT_NE(why.find("cannot connect: no address for no-such-generator.invalid"),
              std::string::npos)
        << why;
  }
}

TEST(Scpi, TheStandardFormsAndTheirNumbers) {
  const ScpiDialect* found = dialect_for("ACME,SG-30,1234,1.0", InstrumentKind::kSignalGenerator);
  ASSERT_TRUE(found);
  const ScpiDialect& d = *found;
  EXPECT_EQ(&d, &scpi_dialects().back());
  const std::pair<double, const char*> frequencies[] = {{7.1e6, ":FREQ 7100000"},
                                                        {11.060e6, ":FREQ 11060000"},
                                                        {500e3, ":FREQ 500000"},
                                                        {1234.5678, ":FREQ 1234.568"}};
  for (auto [hz, want] : frequencies) EXPECT_EQ(frequency_command(d, hz), want);
  const std::pair<double, const char*> levels[] = {
      {-113, ":POW -113 DBM"},   {0, ":POW 0 DBM"},       {-0.001, ":POW 0 DBM"},
      {-40.5, ":POW -40.5 DBM"}, {6.25, ":POW 6.25 DBM"}, {-112.999, ":POW -113 DBM"}};
  for (auto [dbm, want] : levels) EXPECT_EQ(level_command(d, dbm), want);
  EXPECT_EQ(d.output_on, ":OUTP ON");
  EXPECT_EQ(d.output_off, ":OUTP OFF");
  EXPECT_EQ(d.next_error, ":SYST:ERR?");
}

TEST(Scpi, ALevelGoingDownIsSetBeforeANewFrequencyAndTheOutputComesOnLast) {
  using S = SettingStep;
  using Steps = std::vector<SettingStep>;
  const InstrumentState fresh;  // just started: the output off, nothing told
  const InstrumentState on_at_7{7.1e6, -40.0, true};
  const InstrumentState off_at_7{7.1e6, -40.0, false};
  struct Case {
    const char* what;
    InstrumentState told;
    link::GeneratorSetting wanted;
    Steps steps;
  };
  const Case cases[] = {
      {"the first tone: the level, as it may be anything",
       fresh,
       {7.1e6, -113, true},
       {S::kLevel, S::kFrequency, S::kOutputOn}},
      {"nothing wanted of a fresh one", fresh, {7.1e6, -113, false}, {}},
      {"the same again", on_at_7, {7.1e6, -40, true}, {}},
      {"down and elsewhere", on_at_7, {29.9e6, -60, true}, {S::kLevel, S::kFrequency}},
      {"up and elsewhere", on_at_7, {29.9e6, -23, true}, {S::kFrequency, S::kLevel}},
      {"down only", on_at_7, {7.1e6, -50, true}, {S::kLevel}},
      {"up only", on_at_7, {7.1e6, -30, true}, {S::kLevel}},
      {"elsewhere only", on_at_7, {500e3, -40, true}, {S::kFrequency}},
      {"off", on_at_7, {29.9e6, -23, false}, {S::kOutputOff}},
      {"off already", off_at_7, {29.9e6, -23, false}, {}},
      {"on again, down and elsewhere",
       off_at_7,
       {1.7e6, -90, true},
       {S::kLevel, S::kFrequency, S::kOutputOn}},
      {"on again as it was", off_at_7, {7.1e6, -40, true}, {S::kOutputOn}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(setting_steps(c.told, c.wanted), c.steps);
  }
}

TEST(Scpi, TheErrorQueuesAnswers) {
  struct Case {
    const char* answer;
    bool ok;
    int code;
    const char* text;
  };
  // The code may have a sign and blanks before it, and line ends after the answer are dropped. The
  // text is optional, but only a comma may part it from the code; a semicolon inside the quotes
  // belongs to the text.
  const Case cases[] = {
      {"0,\"No error\"", true, 0, "No error"},
      {"+0,\"No error\"\n", true, 0, "No error"},
      {"  0,\"No error\"\r\n", true, 0, "No error"},
      {"-222,\"Data out of range\"", true, -222, "Data out of range"},
      {"-113,\"Undefined header;:FRQ 7\"", true, -113, "Undefined header;:FRQ 7"},
      {"0", true, 0, ""},
      {"", false, 0, ""},
      {"No error", false, 0, ""},
      {"0;\"x\"", false, 0, ""},
      {"-", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const std::optional<ScpiError> e = parse_error_answer(c.answer);
    ASSERT_EQ(e.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->text, c.text);
  }
}

TEST(Scpi, TheLimitsThatProtectTheReceiver) {
  // The first number is added on the way to the generator, the second is the highest level at the
  // antenna. The cap comes first: 0 asked becomes -10 at the antenna, then -10 + 6 = -4 at the
  // generator.
  const Limits limits{6.0, -10.0};
  const std::tuple<double, double, double> levels[] = {// asked, at the antenna, at the generator
                                                       {-113, -113, -107},
                                                       {-10, -10, -4},
                                                       {0, -10, -4},
                                                       {13, -10, -4}};
  for (auto [asked, antenna, generator] : levels) {
    EXPECT_EQ(antenna_level(asked, limits), antenna) << asked;
    EXPECT_EQ(generator_level(asked, limits), generator) << asked;
  }
  // Both ends belong to the range: 100 kHz and 30 MHz pass, while 99,999 Hz and 30,000,001 Hz, one
  // hertz outside, are refused.
  for (double hz : {100e3, 500e3, 7.1e6, 29.9e6, 30e6}) EXPECT_TRUE(frequency_allowed(hz)) << hz;
  for (double hz : {0.0, 99.999e3, 30.000001e6, 1e9, -7.1e6})
    EXPECT_FALSE(frequency_allowed(hz)) << hz;
  // Control characters turn into visible \x codes with two upper-case digits, so an escape
  // sequence in an instrument's answer cannot act on the terminal that shows it.
  EXPECT_EQ(printable("ACME,SG\x1b[2J\n"), "ACME,SG\\x1B[2J\\x0A");
  // The limit counts the characters kept; the three dots come on top, which makes 13 here.
  EXPECT_EQ(printable(std::string(300, 'a'), 10), "aaaaaaaaaa...");
}

// An instrument that answers at once: *IDN? with its name, :FREQ? with its frequency, the error
// queue from a list of answers (no error when it is empty), which *CLS empties unless told not
// to and a command may add to. It can go silent, and hold its next answer to the error queue
// until let go, so that settings pile up behind it.
class ScriptedInstrument final : public Transport {
 public:
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
    std::deque<std::string> errors;
    std::string identity = "ACME,SG-30,0042,2.1";
    std::string frequency = "7100000";  // the answer to :FREQ?; empty: none (silence)
    bool cls_keeps_errors = false;
    // Commands that put an error into the queue, and the error.
    std::vector<std::pair<std::string, std::string>> error_after;
    bool silent = false;
    bool holding = false;
    bool held = false;  // an answer waits behind the hold
    std::optional<std::string> pending;
  };
  // The descriptor is only handed on through emergency_fd(). This class neither uses nor closes
  // it, so whoever passes one keeps the duty to close it.
  explicit ScriptedInstrument(std::shared_ptr<Shared> s, int fd = -1) : s_(std::move(s)), fd_(fd) {}

  bool send(std::string_view line, double, std::string&) override {
    std::lock_guard lock(s_->m);
    s_->lines.emplace_back(line);
    if (line == "*IDN?") s_->pending = s_->identity;
    if (line == "*CLS" && !s_->cls_keeps_errors) s_->errors.clear();
    if (line == ":FREQ?" && !s_->frequency.empty()) s_->pending = s_->frequency;
    if (line == ":SYST:ERR?") {
      s_->pending = s_->errors.empty() ? "0,\"No error\"" : s_->errors.front();
      if (!s_->errors.empty()) s_->errors.pop_front();
    }
    for (const auto& [command, error] : s_->error_after) {
      if (line == command) s_->errors.push_back(error);
    }
    return true;
  }
  std::optional<std::string> receive(double, std::string& why) override {
    std::unique_lock lock(s_->m);
    s_->held = s_->holding;
    s_->cv.notify_all();
    s_->cv.wait(lock, [&] { return !s_->holding; });
    s_->held = false;
    if (s_->silent || !s_->pending) {
      why = "no answer within 2000 ms";
      return std::nullopt;
    }
    return std::exchange(s_->pending, std::nullopt);
  }
  int emergency_fd() const override { return fd_; }

 private:
  std::shared_ptr<Shared> s_;
  int fd_;
};

struct GeneratorFixture {
  // Start's own exchange with the instrument is over when the constructor returns. Its lines are
  // already recorded, and most tests drop them with a first call of lines().
  explicit GeneratorFixture(Limits limits = {}) {
    std::string why;
    generator = ScpiGenerator::start(std::make_unique<ScriptedInstrument>(s), limits, "generator",
                                     nullptr, why);
    EXPECT_TRUE(generator) << why;
  }
  // The lines the instrument got since the last call.
  std::vector<std::string> lines() {
    // The setters leave the sending to the worker, so the list is complete only once the worker is
    // idle. Reading earlier could catch half an exchange.
    EXPECT_TRUE(generator->wait_idle(30.0));
    std::lock_guard lock(s->m);
    std::vector<std::string> got(s->lines.begin() + static_cast<std::ptrdiff_t>(seen),
                                 s->lines.end());
    seen = s->lines.size();
    return got;
  }
  // The output comes last on purpose: while it is off, a new frequency and level send nothing, so
  // switching it on sends all three as one predictable group.
  void tone(double hz, double dbm) {
    generator->set_frequency(hz);
    generator->set_level(dbm);
    generator->set_output(true);
  }
  // This initializer runs before the constructor's body, which hands the pointer to the
  // instrument.
  std::shared_ptr<ScriptedInstrument::Shared> s = std::make_shared<ScriptedInstrument::Shared>();
  std::unique_ptr<ScpiGenerator> generator;
  // How many recorded lines earlier calls of lines() have returned; the next call starts there.
  std::size_t seen = 0;
};

using Lines = std::vector<std::string>;

TEST(ScpiGenerator, StartsCleanAndSwitchesTheOutputOffFirstOfAll) {
  GeneratorFixture f;
  EXPECT_EQ(f.generator->identity(), "ACME,SG-30,0042,2.1");
  EXPECT_EQ(f.lines(), (Lines{"*IDN?", "*CLS", ":SYST:ERR?", ":FREQ?", ":SYST:ERR?", ":OUTP OFF",
                              ":SYST:ERR?"}));
  EXPECT_FALSE(f.generator->setting().output_on);
  EXPECT_EQ(f.generator->failure(), "");
}

TEST(ScpiGenerator, AToneIsFrequencyLevelAndOutputEachCheckedAndOnlyWhatChangesIsSent) {
  GeneratorFixture f({6.0, 0.0});
  f.lines();
  f.tone(7.1e6, -113);
  EXPECT_EQ(f.lines(), (Lines{":POW -107 DBM", ":SYST:ERR?", ":FREQ 7100000", ":SYST:ERR?",
                              ":OUTP ON", ":SYST:ERR?"}));
  const link::GeneratorSetting s = f.generator->setting();
  EXPECT_EQ(s.frequency_hz, 7.1e6);
  EXPECT_EQ(s.level_dbm, -113);  // what the receiver sees
  EXPECT_TRUE(s.output_on);
  f.generator->set_level(-123);
  EXPECT_EQ(f.lines(), (Lines{":POW -117 DBM", ":SYST:ERR?"}));
  f.tone(7.1e6, -123);
  EXPECT_EQ(f.lines(), Lines{});
  f.generator->set_output(false);
  EXPECT_EQ(f.lines(), (Lines{":OUTP OFF", ":SYST:ERR?"}));
  // Changes while the output is off wait for it to come on.
  f.generator->set_frequency(29.9e6);
  f.generator->set_level(-40);
  EXPECT_EQ(f.lines(), Lines{});
  f.generator->set_output(true);
  EXPECT_EQ(f.lines(), (Lines{":FREQ 29900000", ":SYST:ERR?", ":POW -34 DBM", ":SYST:ERR?",
                              ":OUTP ON", ":SYST:ERR?"}));
}

TEST(ScpiGenerator, SettingsAskedForWhileTheInstrumentIsBusyBecomeOne) {
  GeneratorFixture f;
  f.tone(7.1e6, -60);
  f.lines();
  {
    std::lock_guard lock(f.s->m);
    f.s->holding = true;
  }
  f.generator->set_level(-59);
  {
    // The worker waits in the error queue's answer after ":POW -59".
    std::unique_lock lock(f.s->m);
    f.s->cv.wait(lock, [&] { return f.s->held; });
  }
  for (int step = 1; step <= 20; ++step) f.generator->set_level(-59 + 0.5 * step);
  {
    std::lock_guard lock(f.s->m);
    f.s->holding = false;
  }
  f.s->cv.notify_all();
  EXPECT_EQ(f.lines(), (Lines{":POW -59 DBM", ":SYST:ERR?", ":POW -49 DBM", ":SYST:ERR?"}));
}

// A level the limit would cut is not sent at all: the measurement would be made at another level
// than the screen says. The output goes off until a level within the limit is asked for.
TEST(ScpiGenerator, NeverAboveTheLimitNorOutsideTheReceiversRange) {
  GeneratorFixture f({10.0, -10.0});
  f.lines();
  f.tone(11.0e6, -10.0);  // on the limit
  EXPECT_EQ(f.lines(), (Lines{":POW 0 DBM", ":SYST:ERR?", ":FREQ 11000000", ":SYST:ERR?",
                              ":OUTP ON", ":SYST:ERR?"}));
  EXPECT_EQ(f.generator->refusal(), "");
  f.generator->set_level(-9.5);
  f.generator->set_output(true);
  EXPECT_EQ(f.lines(), (Lines{":OUTP OFF", ":SYST:ERR?"}));
  EXPECT_FALSE(f.generator->setting().output_on);
  EXPECT_EQ(f.generator->refusal(),
            "-9.5 dBm is above --generator-max=-10.0 dBm: not sent, the output off");
  f.tone(11.0e6, 0.0);
  EXPECT_EQ(f.lines(), Lines{});
  f.tone(11.0e6, -20.0);
  EXPECT_EQ(f.generator->refusal(), "");
  EXPECT_EQ(f.lines(), (Lines{":POW -10 DBM", ":SYST:ERR?", ":OUTP ON", ":SYST:ERR?"}));
  // A frequency the receiver's input is not for: the output goes off and stays off.
  f.generator->set_frequency(45e6);
  f.generator->set_output(true);
  EXPECT_EQ(f.lines(), (Lines{":OUTP OFF", ":SYST:ERR?"}));
  EXPECT_FALSE(f.generator->setting().output_on);
  EXPECT_EQ(f.generator->refusal(),
            "45000000 Hz is outside 100 kHz to 30 MHz: not sent, the output off");
  f.tone(1.7e6, -40);
  EXPECT_EQ(f.lines(), (Lines{":POW -30 DBM", ":SYST:ERR?", ":FREQ 1700000", ":SYST:ERR?",
                              ":OUTP ON", ":SYST:ERR?"}));
}

// The output off is confirmed by the error queue; one that cannot be is said, since the output may
// still be on.
TEST(ScpiGenerator, AnErrorOrSilenceSwitchesTheOutputOffAndLeavesItToTheTechnician) {
  struct Case {
    const char* what;
    bool silent;
    const char* failure;
    const char* off_failure;
  };
  const Case cases[] = {
      {"an error", false, "error -222 \"Data out of range\" after :POW -40 DBM", ""},
      {"silence", true,
       "no answer to :SYST:ERR? after :POW -40 DBM: no answer within 2000 ms; its RF output may "
       "still be on",
       "no answer to :SYST:ERR? after :OUTP OFF: no answer within 2000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GeneratorFixture f;
    f.tone(7.1e6, -60);
    f.lines();
    {
      std::lock_guard lock(f.s->m);
      if (c.silent)
        f.s->silent = true;
      else
        f.s->errors.push_back("-222,\"Data out of range\"");
    }
    f.generator->set_level(-40);
    EXPECT_EQ(f.lines(), (Lines{":POW -40 DBM", ":SYST:ERR?", ":OUTP OFF", ":SYST:ERR?"}));
    EXPECT_EQ(f.generator->failure(), c.failure);
    EXPECT_EQ(f.generator->off_failure(), c.off_failure);
    // From now on the instrument is not spoken to, but for the output off at the end.
    f.tone(29.9e6, -40);
    EXPECT_EQ(f.lines(), Lines{});
    EXPECT_EQ(f.generator->close(), std::string(c.off_failure).empty());
    std::lock_guard lock(f.s->m);
    EXPECT_EQ(std::vector<std::string>(f.s->lines.end() - 2, f.s->lines.end()),
              (Lines{":OUTP OFF", ":SYST:ERR?"}));
  }
}

TEST(ScpiGenerator, LetGoItSwitchesTheOutputOff) {
  GeneratorFixture f;
  f.tone(7.1e6, -40);
  f.lines();
  f.generator.reset();
  std::lock_guard lock(f.s->m);
  // Read straight from the shared record, because lines() needs the generator that is now gone.
  // Start and tone have left far more than the two lines that are needed here.
  EXPECT_EQ(std::vector<std::string>(f.s->lines.end() - 2, f.s->lines.end()),
            (Lines{":OUTP OFF", ":SYST:ERR?"}));
}

// What an earlier user left in the error queue is cleared and read off before the first setting;
// an instrument that is no generator, or cannot be made clean, is refused with the reason.
TEST(ScpiGenerator, StartsCleanOrIsRefusedWithItsReason) {
  using Shared = ScriptedInstrument::Shared;
  const std::string off_checked = ":OUTP OFF :SYST:ERR? ";
  struct Case {
    const char* what;
    std::function<void(Shared&)> bench;
    const char* lines;  // what the instrument got, apart by blanks
    const char* why;    // "" for a start
  };
  const Case cases[] = {
      {"a clean instrument", [](Shared&) {}, "*IDN? *CLS :SYST:ERR? :FREQ? :SYST:ERR? ", ""},
      {"an error left in the queue, cleared",
       [](Shared& s) { s.errors = {"-113,\"Undefined header\""}; },
       "*IDN? *CLS :SYST:ERR? :FREQ? :SYST:ERR? ", ""},
      {"errors that *CLS does not clear, read off",
       [](Shared& s) {
         s.cls_keeps_errors = true;
         s.errors = {"-113,\"Undefined header\"", "-222,\"Data out of range\""};
       },
       "*IDN? *CLS :SYST:ERR? :SYST:ERR? :SYST:ERR? :FREQ? :SYST:ERR? ", ""},
      {"a queue that never empties",
       [](Shared& s) {
         s.cls_keeps_errors = true;
         s.errors.assign(100, "-350,\"Queue overflow\"");
       },
       nullptr, "its error queue does not empty: more than 32 errors after *CLS"},
      {"no answer to *IDN?", [](Shared& s) { s.silent = true; }, "*IDN? ",
       "no answer to *IDN?: no answer within 2000 ms"},
      {"an empty name", [](Shared& s) { s.identity = ""; }, "*IDN? ", "an empty answer to *IDN?"},
      {"a counter", [](Shared& s) { s.identity = "ACME,53 UNIVERSAL COUNTER,7,1.0"; }, "*IDN? ",
       "not a signal generator: its *IDN? answer \"ACME,53 UNIVERSAL COUNTER,7,1.0\" names another "
       "instrument"},
      {"a multimeter", [](Shared& s) { s.identity = "ACME,Digital Multimeter,7,1.0"; }, "*IDN? ",
       "not a signal generator: its *IDN? answer \"ACME,Digital Multimeter,7,1.0\" names another "
       "instrument"},
      {"no answer to :FREQ?", [](Shared& s) { s.frequency = ""; }, "*IDN? *CLS :SYST:ERR? :FREQ? ",
       "not a signal generator? no answer to :FREQ?: no answer within 2000 ms"},
      {"a :FREQ? that is no number", [](Shared& s) { s.frequency = "ON"; },
       "*IDN? *CLS :SYST:ERR? :FREQ? ",
       "not a signal generator? an answer to :FREQ? that is no number: ON"},
      {"an error after :FREQ?",
       [](Shared& s) {
         s.error_after = {{":FREQ?", "-113,\"Undefined header\""}};
       },
       "*IDN? *CLS :SYST:ERR? :FREQ? :SYST:ERR? ", "error -113 \"Undefined header\" after :FREQ?"},
      {"an output that cannot be switched off",
       [](Shared& s) {
         s.error_after = {{":OUTP OFF", "-221,\"Settings conflict\""}};
       },
       "*IDN? *CLS :SYST:ERR? :FREQ? :SYST:ERR? :OUTP OFF :SYST:ERR? :OUTP OFF :SYST:ERR? :OUTP "
       "OFF :SYST:ERR? ",
       "its RF output cannot be switched off: error -221 \"Settings conflict\" after :OUTP OFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = std::make_shared<Shared>();
    c.bench(*s);
    std::string why;
    std::unique_ptr<ScpiGenerator> g = ScpiGenerator::start(std::make_unique<ScriptedInstrument>(s),
                                                            {}, "generator", nullptr, why);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(g != nullptr, std::string(c.why).empty());
    if (g) {
      EXPECT_TRUE(g->wait_idle(30.0));
    }
    std::string lines;
    {
      std::lock_guard lock(s->m);
      for (const std::string& l : s->lines) lines += l + " ";
    }
    if (c.lines) {
      const bool started = std::string(c.why).empty();
      EXPECT_EQ(lines, std::string(c.lines) + (started ? off_checked : ""));
    }
  }
}

TEST(ScpiGenerator, TheEmergencyWritesAPreparedOutputOffToTheInstrumentsSocket) {
  int pair[2];
  // The pair stands in for a network connection: the generator's side is pair[0], and the test
  // reads at pair[1] what the instrument would receive.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  auto s = std::make_shared<ScriptedInstrument::Shared>();
  std::string why;
  auto g = ScpiGenerator::start(std::make_unique<ScriptedInstrument>(s, pair[0]), {}, "generator",
                                nullptr, why);
  ASSERT_TRUE(g) << why;
  // Takes no argument, so it relies on what the generator left ready for it when it started.
  output_off_in_emergency();
  char buf[64] = {};
  // This read blocks, so if the emergency wrote nothing the test would hang here and not fail.
  const ssize_t n = ::read(pair[1], buf, sizeof buf - 1);
  // The leading newline ends a command that may have been cut off halfway, so :OUTP OFF stands on
  // a line of its own. A failed read returns -1, which is raised to 0 before it becomes a length.
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "\n:OUTP OFF\n");
  // Let go, the generator leaves nothing for the emergency to write to.
  g.reset();
  ::close(pair[0]);
  // The generator and its socket are both gone by now. The call has to return without using the
  // old descriptor number, which the system may give to something else.
  output_off_in_emergency();
  ::close(pair[1]);
}

// A generator on a raw SCPI socket of the loopback, IPv4 or IPv6: the virtual receiver's SCPI
// instrument behind one connection, served from a thread of its own until the test lets it go.
class LoopbackInstrument {
 public:
  explicit LoopbackInstrument(int family) {
    listen_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t len = 0;
    if (family == AF_INET6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_loopback;
      len = sizeof *a6;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a4;
    }
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(listen_, 1) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len)) {
      return;
    }
    if (::pipe2(stop_, O_CLOEXEC) != 0) return;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    server_ = std::thread([this] { serve(); });
  }
  ~LoopbackInstrument() {
    if (server_.joinable()) {
      [[maybe_unused]] ssize_t n = ::write(stop_[1], "x", 1);
      server_.join();
    }
    for (int fd : {listen_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int port() const { return port_; }  // 0: no such loopback here
  std::vector<std::string> lines() {
    std::lock_guard lock(m_);
    return lines_;
  }
  link::GeneratorSetting setting() {
    std::lock_guard lock(m_);
    return generator_.s;
  }

 private:
  struct Kept final : link::Generator {
    void set_frequency(double hz) override { s.frequency_hz = hz; }
    void set_level(double dbm) override { s.level_dbm = dbm; }
    void set_output(bool on) override { s.output_on = on; }
    link::GeneratorSetting setting() const override { return s; }
    link::GeneratorSetting s;
  };

  // Blocks on the connection and on the stop pipe, nothing else.
  bool wait_readable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    return ::poll(p, 2, -1) > 0 && (p[1].revents & POLLIN) == 0;
  }
  void serve() {
    if (!wait_readable(listen_)) return;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string pending;
    char buf[512];
    while (fd >= 0 && wait_readable(fd)) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::vector<std::string> answers;
        {
          std::lock_guard lock(m_);
          lines_.push_back(line);
          answers = scpi_.take_line(line);
        }
        for (std::string& a : answers) {
          a += '\n';
          [[maybe_unused]] ssize_t w = ::write(fd, a.data(), a.size());
        }
      }
    }
    if (fd >= 0) ::close(fd);
  }

  std::mutex m_;
  Kept generator_;
  sim::ScpiInstrument scpi_{generator_, "ACME,SG-30,0042,2.1"};
  std::vector<std::string> lines_;
  int listen_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::thread server_;
};

// The raw road is a socket of the program's own: IPv4 and IPv6 alike, a name with an IPv6
// address only included; VXI-11 (liblxi) stays IPv4 and says so.
TEST(InstrumentAddress, ARawSocketReachesAGeneratorOverIPv4AndIPv6) {
  struct Case {
    int family;
    const char* host;  // as the address names it
  };
  const Case cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET6, "[::1]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    LoopbackInstrument instrument(c.family);
    if (instrument.port() == 0) {
      std::printf("no loopback for %s on this machine: not tried\n", c.host);
      continue;
    }
    const std::string address =
        "tcp://" + std::string(c.host) + ":" + std::to_string(instrument.port());
    std::string why;
    std::unique_ptr<ScpiGenerator> g =
        ScpiGenerator::connect(address, {}, "generator", nullptr, why);
    ASSERT_TRUE(g) << why;
    EXPECT_EQ(g->identity(), "ACME,SG-30,0042,2.1");
    g->set_frequency(7.1e6);
    g->set_level(-40);
    g->set_output(true);
    ASSERT_TRUE(g->wait_idle(30.0));
    EXPECT_EQ(g->failure(), "");
    const link::GeneratorSetting s = instrument.setting();
    EXPECT_EQ(s.frequency_hz, 7.1e6);
    EXPECT_EQ(s.level_dbm, -40);
    EXPECT_TRUE(s.output_on);
    EXPECT_TRUE(g->close());
    EXPECT_FALSE(instrument.setting().output_on);
    EXPECT_EQ(instrument.lines().at(0), "*IDN?");
  }
}

TEST(InstrumentAddress, AHostWithAnIPv6AddressOnlyIsRefusedForVxi11WithTheReason) {
  // Any name that the machine knows by an IPv6 address only will do.
  std::string name;
  for (const char* candidate : {"ip6-localhost", "ip6-loopback", "localhost6"}) {
    addrinfo* hosts = nullptr;
    addrinfo v4{}, v6{};
    v4.ai_family = AF_INET;
    v6.ai_family = AF_INET6;
    const bool has_v4 = ::getaddrinfo(candidate, nullptr, &v4, &hosts) == 0;
    if (has_v4) ::freeaddrinfo(hosts);
    const bool has_v6 = ::getaddrinfo(candidate, nullptr, &v6, &hosts) == 0;
    if (has_v6) ::freeaddrinfo(hosts);
    if (has_v6 && !has_v4) {
      name = candidate;
      break;
    }
  }
  std::string why;
  const std::optional<Address> literal = parse_address("vxi11://::1", why);
  ASSERT_FALSE(literal) << "an IPv6 literal is no VXI-11 host";
  if (name.empty()) GTEST_SKIP() << "no name with an IPv6 address only on this machine";
  const std::optional<Address> a = parse_address("vxi11://" + name, why);
  ASSERT_TRUE(a) << why;
  EXPECT_FALSE(open_transport(*a, 2.0, nullptr, why));
  EXPECT_NE(why.find("VXI-11 goes over IPv4 only, and " + name + " has an IPv6 address only"),
            std::string::npos)
      << why;
}

}  // namespace
}  // namespace qm::instruments
