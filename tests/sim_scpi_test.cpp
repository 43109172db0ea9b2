// The virtual receiver's generator as an SCPI instrument: the forms it takes, its answers and its
// error queue, as the program and any client speak to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/firmware.h"
#include "sim/scpi_server.h"
#include "sim/virtual_instruments.h"

namespace qm::sim {
namespace {

// A generator that feeds the receiver's antenna, with the SCPI instrument in front of it. Each
// member works on the one before, so their order matters.
struct Instrument {
  Receiver receiver;
  VirtualGenerator generator{receiver, 0};
  ScpiInstrument scpi{generator, "QM4620-SIM,TEST,0,1"};
  // Returns one string for each query answered; a line that only sets things, or fails, returns
  // none.
  std::vector<std::string> say(std::string_view line) { return scpi.take_line(line); }
  // Reading an error also removes it from the queue. An empty queue still answers, with number 0.
  std::string next_error() { return scpi.take_line(":SYST:ERR?").at(0); }
};

using Answers = std::vector<std::string>;

TEST(SimScpi, TheSettingsInTheirLongAndShortFormsAndUnits) {
  struct Case {
    const char* line;
    double frequency_hz;
    double level_dbm;
    bool on;
  };
  // Headers may be short or long, in either case, with or without the leading colon and the number
  // 1. A unit scales the value: 0.0011 GHz is 1.1e6 Hz.
  const Case cases[] = {
      {":FREQ 7100000;:POW -40;:OUTP ON", 7.1e6, -40, true},
      {":freq 7.1 MHz;:pow -40 dBm;:outp 1", 7.1e6, -40, true},
      {":SOURce:FREQuency:CW 29.9MHZ;:SOURce:POWer:LEVel:IMMediate:AMPLitude -113DBM;:OUTPut:STATe "
       "ON",
       29.9e6, -113, true},
      {"SOUR1:FREQ:FIX 500 kHz;SOUR1:POW:LEV -23.5;OUTP1:STAT 1", 500e3, -23.5, true},
      {":FREQ 1.7E6 HZ;:POW 0;:OUTP OFF", 1.7e6, 0, false},
      {":FREQ 0.0011 GHz;:POWER:AMPLITUDE -60;:OUTPUT ON", 1.1e6, -60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Instrument i;
    EXPECT_EQ(i.say(c.line), Answers{});
    EXPECT_EQ(i.next_error(), "0,\"No error\"");
    const link::GeneratorSetting s = i.generator.setting();
    EXPECT_DOUBLE_EQ(s.frequency_hz, c.frequency_hz);
    EXPECT_DOUBLE_EQ(s.level_dbm, c.level_dbm);
    EXPECT_EQ(s.output_on, c.on);
    // With the output off the generator keeps its frequency and level, but no tone reaches the
    // antenna.
    EXPECT_EQ(i.receiver.antenna().tones.size(), c.on ? 1u : 0u);
  }
}

TEST(SimScpi, QueriesAnswerInOneLineApartBySemicolons) {
  Instrument i;
  EXPECT_EQ(i.say("*IDN?"), Answers{"QM4620-SIM,TEST,0,1"});
  i.say(":FREQ 11.06 MHz;:POW -10;:OUTP ON");
  // Frequency comes back in whole hertz and level with two decimals, whatever unit it was set in.
  EXPECT_EQ(i.say(":FREQ?;:POW?;:OUTP?;*OPC?"), (Answers{"11060000", "-10.00", "1", "1"}));
  EXPECT_EQ(i.say(":SOURce:FREQuency:CW?"), Answers{"11060000"});
  i.say("*RST");
  EXPECT_EQ(i.say(":OUTP?"), Answers{"0"});
  EXPECT_TRUE(i.receiver.antenna().tones.empty());
}

TEST(SimScpi, WhatItCannotTakeGoesIntoTheErrorQueueAndChangesNothing) {
  struct Case {
    const char* line;
    const char* error;
  };
  const Case cases[] = {
      {":FRQ 7100000", "-113,\"Undefined header\""},
      {":FREQ", "-109,\"Missing parameter\""},
      {":FREQ 7.1 parsecs", "-131,\"Invalid suffix\""},
      {":FREQ seven", "-104,\"Data type error\""},
      {":FREQ nan", "-104,\"Data type error\""},
      {":FREQ 5 GHz", "-222,\"Data out of range\""},
      {":POW 20", "-222,\"Data out of range\""},
      {":POW -40 dBuV", "-131,\"Invalid suffix\""},
      {":OUTP MAYBE", "-224,\"Illegal parameter value\""},
      {":FREQ? 7", "-108,\"Parameter not allowed\""},
      {":SYST:ERR", "-113,\"Undefined header\""},
      {"::FREQ 7", "-102,\"Syntax error\""},
      {"*XYZ", "-113,\"Undefined header\""},
      {":SOUR2:FREQ 7100000", "-113,\"Undefined header\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Instrument i;
    // Gives each case a known setting, so that the checks at the end can tell a refused command
    // from one that was partly carried out.
    i.say(":FREQ 3 MHz;:POW -60");
    EXPECT_EQ(i.say(c.line), Answers{});
    EXPECT_EQ(i.next_error(), c.error);
    // Each bad line may leave one error only, so the second reading finds the queue empty.
    EXPECT_EQ(i.next_error(), "0,\"No error\"");
    EXPECT_DOUBLE_EQ(i.generator.setting().frequency_hz, 3e6);
    EXPECT_DOUBLE_EQ(i.generator.setting().level_dbm, -60);
  }
}

TEST(SimScpi, TheQueueHoldsTenAndSaysWhenItOverflowed) {
  Instrument i;
  // Fifteen errors meet ten places. The first nine stay as they are, the tenth place says that the
  // queue overflowed, and the rest are dropped.
  for (int n = 0; n < 15; ++n) i.say(":BOGUS");
  for (int n = 0; n < 9; ++n) EXPECT_EQ(i.next_error(), "-113,\"Undefined header\"") << n;
  EXPECT_EQ(i.next_error(), "-350,\"Queue overflow\"");
  EXPECT_EQ(i.next_error(), "0,\"No error\"");
  // The commands of a line run in order, so *CLS also clears the error that the same line has just
  // caused.
  i.say(":BOGUS;*CLS");
  EXPECT_EQ(i.next_error(), "0,\"No error\"");
}

TEST(SimScpi, AFailedSettingOnTheBenchsWordIsRefusedOnce) {
  Instrument i;
  i.say(":FREQ 3 MHz");
  // Arms a single refusal. The next setting fails and leaves 3 MHz in place, and the same command
  // sent again goes through.
  i.scpi.fail_next_setting();
  i.say(":FREQ 7100000");
  EXPECT_EQ(i.next_error(), "-221,\"Settings conflict\"");
  EXPECT_DOUBLE_EQ(i.generator.setting().frequency_hz, 3e6);
  i.say(":FREQ 7100000");
  EXPECT_EQ(i.next_error(), "0,\"No error\"");
  EXPECT_DOUBLE_EQ(i.generator.setting().frequency_hz, 7.1e6);
}

}  // namespace
}  // namespace qm::sim
