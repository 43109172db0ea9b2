#include "app/command_line.h"

#include <gtest/gtest.h>

#include "shell/label_text.h"

namespace qm::app {
namespace {

TEST(CommandLine, OptionsAndTheWordsThePortIsReadFrom) {
  const Options a = parse_options({"--com2=/dev/ttyUSB0", "2"});
  EXPECT_EQ(a.com2, "/dev/ttyUSB0");
  EXPECT_EQ(a.com1, "/dev/ttyS0");
  EXPECT_EQ(a.command_line, "2");
  EXPECT_TRUE(a.error.empty());

  // Words are joined by one blank in their order, with the options taken out wherever they stand.
  const Options b = parse_options({"port", "COM", "1", "--sim"});
  EXPECT_EQ(b.command_line, "port COM 1");
  EXPECT_TRUE(b.sim);

  EXPECT_EQ(parse_options({}).command_line, "");
  EXPECT_TRUE(parse_options({"--help"}).help);
  EXPECT_TRUE(parse_options({"--version"}).version);
  EXPECT_TRUE(parse_options({"--sim-standard"}).sim_standard_edition);
  EXPECT_EQ(parse_options({"--trace=/tmp/qm.trace"}).trace, "/tmp/qm.trace");
  EXPECT_EQ(parse_options({}).trace, "");
}

TEST(CommandLine, TheVirtualBenchIsOnWithSimAndOffWithSimManual) {
  EXPECT_TRUE(parse_options({"--sim"}).sim_bench);
  EXPECT_TRUE(parse_options({"--sim-standard"}).sim_bench);
  const Options manual = parse_options({"--sim-manual"});
  EXPECT_TRUE(manual.sim);
  EXPECT_FALSE(manual.sim_bench);
  EXPECT_FALSE(manual.sim_standard_edition);
  // Both orders are tried because the options must add up, not override: --sim-standard chooses
  // the edition and --sim-manual turns the bench off, whichever comes last.
  for (const auto& args : {std::vector<std::string>{"--sim-standard", "--sim-manual"},
                           std::vector<std::string>{"--sim-manual", "--sim-standard"}}) {
    const Options o = parse_options(args);
    EXPECT_TRUE(o.sim && o.sim_standard_edition && !o.sim_bench);
  }
}

TEST(CommandLine, GeneratorsTheirLossAndTheirLimit) {
  const Options none = parse_options({});
  EXPECT_EQ(none.generator, "");
  EXPECT_EQ(none.generator_offset_db, 0.0);
  EXPECT_EQ(none.generator_max_dbm, 0.0);
  const Options o =
      parse_options({"--generator=tcp://10.0.0.7", "--generator2=vxi11://sg2", "--com1=/dev/pts/3",
                     "--generator-offset=6.5", "--generator-max=-10", "1"});
  EXPECT_TRUE(o.error.empty()) << o.error;
  EXPECT_EQ(o.generator, "tcp://10.0.0.7");
  EXPECT_EQ(o.generator2, "vxi11://sg2");
  EXPECT_DOUBLE_EQ(o.generator_offset_db, 6.5);
  EXPECT_DOUBLE_EQ(o.generator_max_dbm, -10.0);
  EXPECT_EQ(o.command_line, "1");

  // Refused are an empty address, a second generator without a first, an offset or limit without a
  // generator, and a generator together with --sim. Numbers must be plain and within range: strtod
  // alone would take "nan" and "0x10" and stop quietly at the "dB" of "3dB". A limit of 31 is too
  // high, while -10 passes above.
  const std::vector<std::vector<std::string>> bad = {
      {"--generator="},
      {"--generator=tcp://a", "--generator2="},
      {"--generator2=tcp://a"},
      {"--generator-offset=3"},
      {"--generator-max=-3"},
      {"--generator=tcp://a", "--generator-offset="},
      {"--generator=tcp://a", "--generator-offset=3dB"},
      {"--generator=tcp://a", "--generator-offset=nan"},
      {"--generator=tcp://a", "--generator-offset=0x10"},
      {"--generator=tcp://a", "--generator-max=1e9"},
      {"--generator=tcp://a", "--generator-max=31"},
      {"--generator=tcp://a", "--sim"},
  };
  for (const std::vector<std::string>& args : bad) {
    // The label on a failure is just the last argument of the list, usually the one at fault.
    EXPECT_FALSE(parse_options(args).error.empty()) << args.back();
  }
}

TEST(CommandLine, TheCounterAndTheVoltmeterOnTheRoadsOfAGenerator) {
  const Options none = parse_options({});
  EXPECT_EQ(none.counter, "");
  EXPECT_EQ(none.voltmeter, "");
  const struct {
    std::vector<std::string> args;
    std::string counter, voltmeter, error;
  } cases[] = {
      {{"--counter=tcp://10.0.0.8:5025", "1"}, "tcp://10.0.0.8:5025", "", ""},
      {{"--voltmeter=usbtmc:///dev/usbtmc1"}, "", "usbtmc:///dev/usbtmc1", ""},
      {{"--counter=vxi11://fc", "--voltmeter=tcp://dmm", "--generator=tcp://sg",
        "--com1=/dev/pts/4"},
       "vxi11://fc",
       "tcp://dmm",
       ""},
      // Either without a generator: the technician sets the signal by hand.
      {{"--voltmeter=tcp://dmm", "--counter=tcp://fc"}, "tcp://fc", "tcp://dmm", ""},
      {{"--counter="}, "", "", "missing address in --counter="},
      {{"--voltmeter="}, "", "", "missing address in --voltmeter="},
      {{"--counter=tcp://fc", "--sim"},
       "tcp://fc",
       "",
       "--counter is for a real receiver, not the virtual one (its bench has its own)"},
      {{"--sim-manual", "--voltmeter=tcp://dmm"},
       "",
       "tcp://dmm",
       "--voltmeter is for a real receiver, not the virtual one (its bench has its own)"},
      {{"--counter"}, "", "", "unknown option --counter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Options o = parse_options(c.args);
    EXPECT_EQ(o.error, c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(o.counter, c.counter);
    EXPECT_EQ(o.voltmeter, c.voltmeter);
  }
}

TEST(CommandLine, TheServiceRecordsFileUnitAndOperator) {
  const Options o =
      parse_options({"--records=/tmp/r.sqlite", "--unit=A-1234", "--operator=Kim Lee", "1"});
  EXPECT_TRUE(o.error.empty()) << o.error;
  EXPECT_EQ(o.records, "/tmp/r.sqlite");
  EXPECT_FALSE(o.no_records);
  EXPECT_EQ(o.unit, "A-1234");
  EXPECT_EQ(o.operator_name, "Kim Lee");
  EXPECT_EQ(o.command_line, "1");
  // By default: the default file, no unit, the login name (chosen by the roof).
  const Options d = parse_options({});
  EXPECT_EQ(d.records, "");
  EXPECT_FALSE(d.no_records);
  // The unit is an optional, so "not given" stays apart from any text; an empty --unit= is an
  // error, as the next test shows.
  EXPECT_FALSE(d.unit);
  EXPECT_EQ(d.operator_name, "");
  EXPECT_TRUE(parse_options({"--no-records"}).no_records);
}

TEST(CommandLine, BadOptionsAreReported) {
  for (const char* bad : {"--bogus", "--com1=", "--com3=/dev/x", "--sim=1", "--trace=", "--trace",
                          "--records=", "--no-records=1", "--unit=", "--unit=  ", "--operator=",
                          "--unit=A\x1b[2J", "--operator=a\tb", "-"}) {
    const Options o = parse_options({bad});
    if (std::string(bad) == "-") {
      EXPECT_EQ(o.command_line, "-");  // not an option: a word of the command line
      continue;
    }
    EXPECT_FALSE(o.error.empty()) << bad;
  }
  // Only whole names, and a value only after "=": the next word stays a word of its own.
  EXPECT_EQ(parse_options({"--sim-s"}).error, "unknown option --sim-s");
  EXPECT_EQ(parse_options({"--no"}).error, "unknown option --no");
  EXPECT_EQ(parse_options({"--com1", "/dev/ttyUSB0"}).error, "unknown option --com1");
  // Words that begin with one dash are words; after "--" every word is.
  EXPECT_EQ(parse_options({"-x", "-2"}).command_line, "-x -2");
  EXPECT_EQ(parse_options({"--sim", "--", "--help", "2"}).command_line, "--help 2");
  EXPECT_EQ(parse_options({"--no-records", "--records=/tmp/r.sqlite"}).error,
            "--records and --no-records together");
  EXPECT_EQ(parse_options({"--unit=A\x1b"}).error, "a control character in --unit=");
}

TEST(CommandLine, TheWorkshopsServerAndTheBenchsName) {
  const Options o = parse_options({"--workshop=postgresql://db.workshop/qm4620?sslmode=verify-full",
                                   "--bench=Bench 3", "--records=/tmp/r.sqlite"});
  EXPECT_TRUE(o.error.empty()) << o.error;
  EXPECT_EQ(o.workshop, "postgresql://db.workshop/qm4620?sslmode=verify-full");
  EXPECT_EQ(o.bench, "Bench 3");
  EXPECT_EQ(o.records, "/tmp/r.sqlite");
  EXPECT_EQ(parse_options({"--workshop=service=workshop"}).workshop, "service=workshop");
  EXPECT_EQ(parse_options({}).bench, "");
  const struct {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{"--workshop=/tmp/r.sqlite"}, "--workshop names a server"},
      {{"--workshop="}, "missing server in --workshop="},
      {{"--no-records", "--workshop=service=w"}, "not with --no-records"},
      // A server where the bench's own file belongs is refused without repeating its text (which
      // may hold a password).
      {{"--records=postgresql://kim:secret@db/qm4620"}, "goes in --workshop=SERVER"},
      {{"--bench="}, "missing text in --bench="},
      {{"--bench=A\x1b[2J"}, "a control character in --bench="},
      {{"--bench=" + std::string(kLabelTextMax + 1, 'b')}, "more than 64 characters in --bench="},
  };
  for (const auto& c : bad) {
    const std::string error = parse_options(c.args).error;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.args.back() << ": " << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
}

TEST(CommandLine, UnitAndOperatorHaveALengthLimit) {
  const std::string longest(kLabelTextMax, 'x');
  // 64 characters of two bytes each are still 64 characters.
  std::string umlauts;
  for (std::size_t i = 0; i < kLabelTextMax; ++i) umlauts += "\xC3\xBC";
  struct Case {
    std::string arg;
    std::string error;
  } cases[] = {
      {"--unit=" + longest, ""},
      {"--operator=" + longest, ""},
      {"--operator=" + umlauts, ""},
      {"--unit=" + longest + "x", "more than 64 characters in --unit="},
      {"--operator=" + longest + "x", "more than 64 characters in --operator="},
      {"--operator=" + umlauts + "\xC3\xBC", "more than 64 characters in --operator="},
      {"--unit=" + std::string(120 * 1024, 'A'), "more than 64 characters in --unit="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_options({c.arg}).error, c.error) << c.arg.substr(0, 80);
  }
  EXPECT_EQ(parse_options({"--unit=" + longest}).unit, std::string(kLabelTextMax, 'X'));
  // The limit counts the unit as it is kept: blanks around it are no part of it.
  EXPECT_EQ(parse_options({"--unit=  " + longest + "  "}).error, "");
}

// "a-1234 " and "A-1234" are one receiver: the unit is kept in one spelling.
TEST(CommandLine, AUnitHasOneSpelling) {
  const struct {
    const char* typed;
    const char* kept;
  } cases[] = {
      {"A-1234", "A-1234"},
      {"a-1234 ", "A-1234"},
      {"  a-1234", "A-1234"},
      {"sn  12\u00e4b   x", "SN 12\u00e4B X"},  // letters past z stay as typed
      {"qm-4620 / 0815", "QM-4620 / 0815"},
  };
  for (const auto& c : cases) {
    const Options o = parse_options({std::string("--unit=") + c.typed});
    EXPECT_EQ(o.error, "") << c.typed;
    EXPECT_EQ(o.unit, c.kept) << c.typed;
    EXPECT_EQ(shell::unit_spelling(c.typed), c.kept);
  }
  // The technician's name is kept as typed.
  EXPECT_EQ(parse_options({"--operator= kim  lee"}).operator_name, " kim  lee");
}

// What would not show as it reads, in the record, its export or its report, is refused where it
// is typed: bytes that are no UTF-8, controls of either set, and the bidirectional controls.
TEST(CommandLine, UnitAndOperatorAreTextThatShowsAsItReads) {
  const struct {
    std::string text;
    const char* fault;  // after "... in --unit=" / "--operator="
  } cases[] = {
      {"J\u00fcrgen \u05d0\u05d1 \u4e2d", nullptr},  // letters of any script are text
      {"A\xff"
       "1",
       "text that is not UTF-8"},
      {"A\xc3", "text that is not UTF-8"},  // a character cut short
      {"A\xc0\xaf"
       "B",
       "text that is not UTF-8"},                       // an overlong slash
      {"A\xed\xa0\x80", "text that is not UTF-8"},      // a surrogate half
      {"A\xf4\x90\x80\x80", "text that is not UTF-8"},  // past U+10FFFF
      {"A\x1b[2J", "a control character"},
      {"A\x7f", "a control character"},
      {"A\u0085B", "a control character"},   // NEL, of the C1 set
      {"A\u009b2J", "a control character"},  // CSI
      {"kim\u202eevil", "a bidirectional control character"},
      {"\u2066kim\u2069", "a bidirectional control character"},
      {"kim\u200e", "a bidirectional control character"},
      {"kim\u200f", "a bidirectional control character"},
      {"kim\u061c", "a bidirectional control character"},
      {"\u202akim", "a bidirectional control character"},
  };
  for (const auto& c : cases) {
    for (const char* option : {"--unit=", "--operator="}) {
      SCOPED_TRACE(std::string(option) + c.text);
      const Options o = parse_options({option + c.text});
      EXPECT_EQ(o.error, c.fault ? std::string(c.fault) + " in " + option : "");
    }
  }
}

}  // namespace
}  // namespace qm::app
