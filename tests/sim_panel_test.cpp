// The bench panel of qm4620-sim: what its keys do to the receiver and the bench, and what its rows
// show of the receiver.
#include "sim/panel_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "command_bytes.h"
#include "sim/firmware.h"
#include "sim/sim_options.h"
#include "sim/test_points.h"

namespace qm::sim {
namespace {

// A receiver in its default state with a panel wired to it. The panel works on this receiver and
// its quit callback captures this, so both are declared before the panel and a Keys object has to
// stay where it was built.
struct Keys {
  Receiver receiver;
  int quits = 0;
  PanelControls panel{receiver, [this] { ++quits; }};

  // Only Enter is translated here; arrows, Backspace and ESC have no character and go to panel.key
  // directly. The cast to unsigned char keeps a character above 0x7F from becoming a negative key
  // code.
  void type(std::string_view keys) {
    for (char c : keys) panel.key(c == '\r' ? kPanelEnter : static_cast<unsigned char>(c));
  }
  // Rows count from 1 as on the screen, so r has to lie in 1 to kPanelRows. The rows are built
  // anew on each call and therefore show the receiver as it is at that moment.
  std::string row(int r) const { return panel_rows(receiver, panel.view())[r - 1]; }
};

TEST(SimPanel, TheGeneratorFromItsLineAndTheLevelKeys) {
  Keys k;
  // The g key opens an entry line that Enter applies. The line is in MHz and the antenna in Hz, so
  // 7.1 becomes 7.1e6.
  k.type("g7.1,-40\r");
  ASSERT_EQ(k.receiver.antenna().tones.size(), 1u);
  EXPECT_DOUBLE_EQ(k.receiver.antenna().tones[0].frequency_hz, 7.1e6);
  EXPECT_EQ(k.row(10), "Generator     : 7.10000 MHz at -40.0 dBm");
  // Up adds 1 dB and each Page Down takes 10 away: -40 + 1 - 10 - 10 = -59.
  k.panel.key(kPanelUp);
  k.panel.key(kPanelPageDown);
  k.panel.key(kPanelPageDown);
  EXPECT_DOUBLE_EQ(k.receiver.antenna().tones[0].level_dbm, -59.0);

  // A second pair of numbers makes a second tone, and the new line replaces the earlier single
  // tone instead of adding to it.
  k.type("g11,0,11.06,0\r");
  EXPECT_EQ(k.row(10), "Generator     : 11.00000 MHz at 0.0 dBm + 11.06000 MHz at 0.0 dBm");
  // What the generator cannot do leaves it as it was, with a reason on the last row.
  for (const char* bad : {"g7.1\r", "g7.1,-40,3\r", "gx,y\r", "g7.1,99\r", "g-5,-40\r"}) {
    // In turn: a missing level, a level without its pair, no numbers, a level too high, a negative
    // frequency. The two tones set above have to survive each of them.
    k.type(bad);
    EXPECT_EQ(k.row(25).substr(0, 1), "?") << bad;
    EXPECT_EQ(k.receiver.antenna().tones.size(), 2u) << bad;
  }
  // Backspace edits the line, ESC leaves it.
  k.type("g7.2");
  // Backspace takes the 2 off 7.2, and the text typed next completes the line to 7.1,-30. It
  // stands only in the entry row until Enter.
  k.panel.key(kPanelBackspace);
  k.type("1,-30");
  EXPECT_EQ(k.row(25), "Generator MHz,dBm or MHz,dBm,MHz,dBm (empty: off): 7.1,-30");
  k.panel.key(kPanelEscape);
  EXPECT_EQ(k.receiver.antenna().tones.size(), 2u);
  k.type("g\r");
  EXPECT_TRUE(k.receiver.antenna().tones.empty());
  EXPECT_EQ(k.row(10), "Generator     : off");
  // A level key has no tone to act on while the generator is off, and it must not create one.
  k.panel.key(kPanelUp);
  EXPECT_TRUE(k.receiver.antenna().tones.empty());
}

TEST(SimPanel, ButtonsControlsTrimmersAndPower) {
  Keys k;
  k.type("5");
  EXPECT_EQ(k.receiver.held_button(), 0x35);
  EXPECT_NE(k.row(11).find("button RF-IF"), std::string::npos) << k.row(11);
  // Upper case turns a control up and lower case down, so each counter ends one step up. A step of
  // tuning is ten counts: 10 + 10 - 10 = 10.
  k.type("SSsVTTt");
  EXPECT_EQ(k.receiver.peek(kPageWorking, kSpinWheelCounter), 1);
  EXPECT_EQ(k.receiver.peek(kPageWorking, kVolumeCounter), 1);
  EXPECT_EQ(k.receiver.peek(kPageWorking, kTuningCounter), 10);
  // A trimmer key moves its trimmer by 0.01: three down from 0.50 give 0.47, one up gives 0.51.
  // The comparison allows for the rounding of repeated steps.
  k.type("mmmL");
  EXPECT_NEAR(k.receiver.hardware().mixer_bias, 0.47, 1e-9);
  EXPECT_NEAR(k.receiver.hardware().if_peak, 0.51, 1e-9);
  EXPECT_EQ(k.row(16),
            "Trimmers      : m VR1 0.47  l L26 0.51  x Q45 0.46  c TC1 0.55  a L50 0.50");
  // Two steps up from 0.995 would give 1.015; the setting stops at the end of its range, exactly
  // 1.0.
  k.receiver.hardware().mixer_bias = 0.995;
  k.type("MM");
  EXPECT_EQ(k.receiver.hardware().mixer_bias, 1.0);

  k.type("p");
  EXPECT_FALSE(k.receiver.powered());
  EXPECT_EQ(k.row(5).substr(0, 22), "Receiver      : off   ");
  k.type("p");
  EXPECT_TRUE(k.receiver.powered());

  // A bench command as on standard input; a long answer is listed until the next key.
  k.type(":bias 0.3\r");
  EXPECT_DOUBLE_EQ(k.receiver.hardware().mixer_bias, 0.3);
  // The list takes over the rows from 12 down, so the opcode list on row 19 is hidden until a key
  // closes it.
  k.type(":help\r");
  EXPECT_EQ(k.row(12), "bench commands:");
  EXPECT_EQ(k.row(22), "  quit          stop the virtual receiver");
  EXPECT_EQ(k.row(25), "(any key closes this list)");
  // The key that closes a list is used up by that: this x does not turn Q45, and the q further
  // down does not quit.
  k.type("x");
  EXPECT_EQ(k.row(19), "Last opcodes received:");
  k.type("?");
  EXPECT_EQ(k.row(12), "Keys:");
  k.type("q");  // closes the list
  EXPECT_EQ(k.quits, 0);
  k.type("q");
  EXPECT_EQ(k.quits, 1);
  // The typed command ends in the same callback as the q key, hence the second count.
  k.type(":quit\r");
  EXPECT_EQ(k.quits, 2);
}

TEST(SimPanel, TheRowsShowTheReceiverAsItIs) {
  Keys k;
  // The view holds what the receiver itself cannot know, such as the device name and the received
  // opcodes. Whoever runs the panel fills it in, here the test.
  k.panel.view().device = "/dev/pts/9";
  EXPECT_EQ(k.row(3), "Connect to    : /dev/pts/9");
  EXPECT_EQ(k.row(5), "Receiver      : on    lock-out 0    option byte 00");
  EXPECT_EQ(k.row(6), "Identity      : 4620R24B, with the additional memory");
  EXPECT_EQ(k.row(7), "Tuned to      : 7.10000 MHz   (tuning word 28 CD BE)");
  // The tuning word for 29.9 MHz, the pre-amplifier on, both preselector sections, lock-out 2.
  for (auto [address, value] : {std::pair{0x1A, 0xAB},
                                {0x1B, 0xD5},
                                {0x1C, 0xD1},
                                {kFrontEnd, 0x00},
                                {kFilterByte, 0x50}}) {
    // The tuning word lies high byte first at 0x1A to 0x1C and is proportional to the frequency.
    // 28CDBE is 2674110 for 7.1 MHz, about 2.655 Hz a step, and ABD5D1 is 11261393, which gives
    // 29.9 MHz.
    k.receiver.poke(kPageWorking, address, static_cast<std::uint8_t>(value));
  }
  // The lock-out is set by an opcode, 0x80 plus its number, while the option byte is poked into
  // the EEPROM page.
  k.receiver.take(0x82);
  k.receiver.poke(kPageEeprom, kOptionByte, 0x07);
  EXPECT_EQ(k.row(5), "Receiver      : on    lock-out 2    option byte 07");
  EXPECT_EQ(k.row(7), "Tuned to      : 29.90000 MHz   (tuning word AB D5 D1)");
  EXPECT_EQ(k.row(8),
            "Front end     : 0 pre-amplifier on     filter byte 50 (high-pass, low-pass)");
  k.type("g7.1,-40\r");
  // These bytes tune back to 7.1 MHz, where the generator now stands, before the level is read.
  // The local oscillator row follows the tuning 45 MHz higher, at 52.1 MHz.
  k.receiver.poke(kPageWorking, 0x1A, 0x28);
  k.receiver.poke(kPageWorking, 0x1B, 0xCD);
  k.receiver.poke(kPageWorking, 0x1C, 0xBE);
  k.receiver.poke(kPageWorking, kFrontEnd, 1);
  k.receiver.poke(kPageWorking, kFilterByte, kFilterHighPass);
  EXPECT_EQ(k.row(9), "Level reading : 153             Local osc : 52.10000 MHz, range 3");

  // Times are seconds of the day: 3661.5 is 01:01:01.500. The second is the last millisecond
  // before midnight, where rounding up would spill into hour 24.
  k.panel.view().opcodes = {{0x51, 3600.0 + 61.5}, {0x2E, 86399.999}};
  EXPECT_EQ(k.row(20), "  01:01:01.500  51  set page 1");
  EXPECT_EQ(k.row(21), "  23:59:59.999  2E  execute routine 14 (level reading)");
  for (int r = 1; r <= kPanelRows; ++r) EXPECT_LE(k.row(r).size(), 80u) << r;
}

TEST(SimPanel, WithScpiTheLastCommandsStandBesideTheLastOpcodes) {
  Keys k;
  k.panel.view().scpi = {{"", "tcp://127.0.0.1:5025"}};
  for (int i = 0; i < 3; ++i) k.panel.view().opcodes.push_back({0x51, 3600.0 + i});
  k.panel.view().scpi_commands = {"10:00:00.000  *IDN?", "10:00:00.001  :OUTP OFF",
                                  "10:00:01.000  :FREQ 7100000", "10:00:01.002  :SYST:ERR?"};
  EXPECT_EQ(k.row(4), "SCPI          : tcp://127.0.0.1:5025");
  // The opcodes on the left, the three latest commands from column 51.
  const auto beside = [](std::string left, std::string_view right) {
    left.resize(50, ' ');
    return left + std::string(right);
  };
  EXPECT_EQ(k.row(19), beside("Last opcodes received:", "Last SCPI commands received:"));
  EXPECT_EQ(k.row(20), beside("  01:00:00.000  51  set page 1", "  10:00:00.001  :OUTP OFF"));
  EXPECT_EQ(k.row(22), beside("  01:00:02.000  51  set page 1", "  10:00:01.002  :SYST:ERR?"));
  EXPECT_EQ(k.row(23),
            "g generator  o off  Up/Down PgUp/PgDn level  1-9 button  s/S v/V t/T controls");
}

// The counter and the voltmeter served: their addresses beside the generators', and a row of what
// each was last asked and answered in place of the oldest opcode's (and, with a generator, of
// its oldest command's); what came from outside in glyphs only.
TEST(SimPanel, TheMetersServedShowTheirAddressesAndTheirLastQuestionAndAnswer) {
  using Served = PanelView::Served;
  using Exchange = PanelView::MeterExchange;
  const std::vector<Served> all = {{"", "tcp://127.0.0.1:5025"},
                                   {"second tone", "tcp://127.0.0.1:5026"},
                                   {"counter", "tcp://127.0.0.1:40001"},
                                   {"voltmeter", "tcp://127.0.0.1:40002"}};
  struct Case {
    const char* what;
    std::vector<Served> scpi;
    std::optional<Exchange> counter, voltmeter;
    const char* row4;
    const char* row22;  // "" for an opcode's or a command's
  };
  const Case cases[] = {
      {"the meters alone",
       {all[2], all[3]},
       Exchange{":MEAS:FREQ?", "+7.500001200E+07"},
       Exchange{":MEAS:VOLT:DC?", "+1.412000000E+01"},
       "SCPI          : counter tcp://127.0.0.1:40001  voltmeter tcp://127.0.0.1:40002",
       "counter :MEAS:FREQ? +7.500001200E+07  voltmeter :MEAS:VOLT:DC? +1.412000000E+01"},
      {"every instrument: the host once, each one's port", all, Exchange{},
       Exchange{":READ?", "9.91E+37"},
       "SCPI tcp://127.0.0.1 : 5025  second tone 5026  counter 40001  voltmeter 40002",
       "counter nothing asked yet  voltmeter :READ? 9.91E+37"},
      {"a voltmeter only",
       {all[0], all[3]},
       std::nullopt,
       Exchange{":MEAS:VOLT:AC?", "#OVLD?"},
       "SCPI          : tcp://127.0.0.1:5025  voltmeter tcp://127.0.0.1:40002",
       "voltmeter :MEAS:VOLT:AC? #OVLD?"},
      {"long questions give way, the shorter keeping its half; the answers stay whole",
       {all[2], all[3]},
       Exchange{":MEASURE:FREQUENCY?", "+7.500001200E+07"},
       Exchange{":MEASURE:VOLTAGE:DC?", "+1.412000000E+01"},
       "SCPI          : counter tcp://127.0.0.1:40001  voltmeter tcp://127.0.0.1:40002",
       "counter :MEASURE:FRE~ +7.500001200E+07  voltmeter :MEASURE:VOL~ +1.412000000E+01"},
      {"a short question keeps itself whole",
       {all[2], all[3]},
       Exchange{":MEAS:FREQ?", "+7.500001200E+07"},
       Exchange{":MEASURE:VOLTAGE:DC?", "+1.412000000E+01"},
       "SCPI          : counter tcp://127.0.0.1:40001  voltmeter tcp://127.0.0.1:40002",
       "counter :MEAS:FREQ? +7.500001200E+07  voltmeter :MEASURE:VOLTA~ +1.412000000E+01"},
      {"bytes from outside in glyphs",
       {all[2]},
       Exchange{":MEAS\x1B[2J:FREQ?\x07", "+7.5E+07"},
       std::nullopt,
       "SCPI          : counter tcp://127.0.0.1:40001",
       "counter :MEAS.[2J:FREQ?. +7.5E+07"},
      {"the generator alone",
       {all[0]},
       std::nullopt,
       std::nullopt,
       "SCPI          : tcp://127.0.0.1:5025",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Keys k;
    PanelView& v = k.panel.view();
    v.scpi = c.scpi;
    v.counter = c.counter;
    v.voltmeter = c.voltmeter;
    for (int i = 0; i < 3; ++i) v.opcodes.push_back({0x51, 3600.0 + i});
    v.scpi_commands = {"10:00:00.000  *IDN?", "10:00:00.001  :OUTP OFF",
                       "10:00:01.000  :FREQ 7100000"};
    EXPECT_EQ(k.row(4), c.row4);
    const bool meters = c.counter || c.voltmeter;
    const bool generators = c.scpi.front().name.empty();
    // The latest opcodes (and commands) first lose the oldest of them.
    std::string row20 =
        meters ? "  01:00:01.000  51  set page 1" : "  01:00:00.000  51  set page 1";
    if (generators) {
      row20.resize(50, ' ');
      row20 += meters ? "  10:00:00.001  :OUTP OFF" : "  10:00:00.000  *IDN?";
    }
    EXPECT_EQ(k.row(20), row20);
    if (meters) {
      EXPECT_EQ(k.row(22), c.row22);
    } else {
      EXPECT_EQ(k.row(22).substr(0, 30), "  01:00:02.000  51  set page 1");
    }
    EXPECT_EQ(k.row(23),
              "g generator  o off  Up/Down PgUp/PgDn level  1-9 button  s/S v/V t/T controls");
    for (int r = 1; r <= kPanelRows; ++r) {
      EXPECT_LE(k.row(r).size(), 80u) << r;
      for (char ch : k.row(r)) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << r;
    }
  }
}

TEST(SimPanel, TheInstrumentsShowEachTestPointAndWhetherItIsInItsScreensWindow) {
  Keys k;
  k.receiver.hardware().trimmers = Trimmers::as_found();
  // Before any procedure: readings, and no window named.
  EXPECT_EQ(k.row(12), "TP7 counter     52.100125 MHz  -      TP1 counter     no pulses      -");
  EXPECT_EQ(k.row(14), "TP2 HET level   62.5 mV        -      Notch TP2 volts 1.630 V        -");
  EXPECT_EQ(k.row(15),
            "Audio output    0.3 mV         -      no tone          ok/OUT: screen's window");

  // The reference oscillator's state: the TCXO a few ppm off, then turned in with its key.
  for (std::uint8_t b : testing::command_bytes(
           {"l3.p0.a59.w0.w0.w0.w0", "w03.w5e.w0c.wb3.xa", "a28.w00.w08.wce.x9"})) {
    k.receiver.take(b);
  }
  EXPECT_EQ(k.row(12), "TP7 counter     75.000179 MHz  OUT    TP1 counter     no pulses      -");
  EXPECT_EQ(k.row(13), "TP5 voltmeter   13.57 V        OUT    TP3-TP4 volts   +0.0 mV        -");
  k.type(std::string(24, 'x'));
  EXPECT_EQ(k.row(16),
            "Trimmers      : m VR1 0.50  l L26 0.50  x Q45 0.46  c TC1 0.30  a L50 0.40");
  EXPECT_EQ(k.row(12), "TP7 counter     74.999999 MHz  ok     TP1 counter     no pulses      -");
  EXPECT_EQ(k.row(25), "Q45 at 0.46");
  // L50 and L51 turned up with Shift until the loop runs out of its range.
  k.type(std::string(60, 'A') + std::string(55, 'B'));
  EXPECT_EQ(k.row(13), "TP5 voltmeter   unlocked       OUT    TP3-TP4 volts   +0.0 mV        -");
  EXPECT_EQ(k.row(17),
            "                b L51 1.00  d C153 0.80  e C161 0.75  f C154 0.70  h C162 0.75");
  // Every trimmer has its key, down with the letter and up with Shift.
  const std::pair<std::string_view, char> keys[] = {
      {"VR1", 'm'}, {"L26", 'l'},  {"Q45", 'x'},  {"TC1", 'c'},  {"L50", 'a'},
      {"L51", 'b'}, {"C153", 'd'}, {"C161", 'e'}, {"C154", 'f'}, {"C162", 'h'},
      {"VR2", 'n'}, {"VR3", 'u'},  {"TC2", 'k'},  {"NVR1", 'y'}, {"NVR2", 'z'},
  };
  ASSERT_EQ(std::size(keys), trimmer_names().size());
  Hardware& hw = k.receiver.hardware();
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    const auto [name, key] = keys[i];
    EXPECT_EQ(name, trimmer_names()[i]);
    *trimmer(hw, name) = 0.5;
    k.type(std::string(1, key));
    EXPECT_NEAR(*trimmer(hw, name), 0.49, 1e-9) << name;
    k.type(std::string(3, static_cast<char>(key - 'a' + 'A')));
    EXPECT_NEAR(*trimmer(hw, name), 0.52, 1e-9) << name;
  }
}

// The receiver qm4620-sim puts behind its panel has come in for service: every trimmer, VR1
// and L26 among them, off its best by as much as years of use move one, so that each screen has
// something to find; --aligned has them all at their best, --mixer-bias sets VR1 either way.
TEST(SimPanel, ThePanelsReceiverComesInWithEveryTrimmerOffItsBest) {
  const Hardware as_built;
  const struct {
    std::vector<std::string> args;
    bool as_found;
    double vr1;
  } cases[] = {
      {{"--panel"}, true, 0.25},
      {{"--panel", "--two-tone"}, true, 0.25},
      {{"--panel", "--mixer-bias=0.7"}, true, 0.7},
      {{"--panel", "--aligned"}, false, 0.5},
      {{"--aligned", "--mixer-bias=0.1"}, false, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::string error;
    const std::optional<SimOptions> options = parse_sim_options(c.args, error);
    ASSERT_TRUE(options) << error;
    Keys k;
    apply_bench(*options, k.receiver);
    const Hardware& hw = k.receiver.hardware();
    for (std::string_view name : trimmer_names()) {
      if (name == "VR1") continue;
      const double off = std::fabs(*trimmer(hw, name) - *trimmer(as_built, name));
      if (c.as_found) {
        EXPECT_GT(off, 0.04) << name;
        EXPECT_LT(off, 0.31) << name;
      } else {
        EXPECT_EQ(off, 0.0) << name;
      }
    }
    EXPECT_DOUBLE_EQ(hw.mixer_bias, c.vr1);
  }
  std::string error;
  Keys k;
  apply_bench(*parse_sim_options({"--panel"}, error), k.receiver);
  EXPECT_EQ(k.row(16),
            "Trimmers      : m VR1 0.25  l L26 0.30  x Q45 0.70  c TC1 0.30  a L50 0.40");
}

TEST(SimPanel, EachKeysAction) {
  using Kind = PanelAction::Kind;
  const struct {
    int key;
    PanelAction action;
  } cases[] = {
      {'g', {Kind::kAskGenerator, 0, {}, 0}},
      {':', {Kind::kAskCommand, 0, {}, 0}},
      {'o', {Kind::kGeneratorOff, 0, {}, 0}},
      {kPanelUp, {Kind::kLevel, 1, {}, 0}},
      {kPanelDown, {Kind::kLevel, -1, {}, 0}},
      {kPanelPageUp, {Kind::kLevel, 10, {}, 0}},
      {kPanelPageDown, {Kind::kLevel, -10, {}, 0}},
      {'s', {Kind::kSpinWheel, -1, {}, 0}},
      {'S', {Kind::kSpinWheel, 1, {}, 0}},
      {'v', {Kind::kVolume, -1, {}, 0}},
      {'V', {Kind::kVolume, 1, {}, 0}},
      {'t', {Kind::kTuning, -10, {}, 0}},
      {'T', {Kind::kTuning, 10, {}, 0}},
      {'m', {Kind::kTrimmer, -0.01, "VR1", 0}},
      {'M', {Kind::kTrimmer, 0.01, "VR1", 0}},
      {'l', {Kind::kTrimmer, -0.01, "L26", 0}},
      {'Z', {Kind::kTrimmer, 0.01, "NVR2", 0}},
      {'1', {Kind::kButton, 0, {}, 0x31}},
      {'9', {Kind::kButton, 0, {}, 0x39}},
      {'p', {Kind::kPower, 0, {}, 0}},
      {'?', {Kind::kListKeys, 0, {}, 0}},
      {'q', {Kind::kQuit, 0, {}, 0}},
      {'0', {Kind::kNone, 0, {}, 0}},
      {'w', {Kind::kNone, 0, {}, 0}},
      {kPanelEnter, {Kind::kNone, 0, {}, 0}},
      {kPanelEscape, {Kind::kNone, 0, {}, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(panel_action(c.key), c.action) << c.key;
}

TEST(SimPanel, OpcodesInTheMonitorsWords) {
  // The high nibble picks the kind of opcode and the low one is mostly its argument. The cases
  // also cover a routine with no remark, both forms of read and values that mean nothing.
  const struct {
    std::uint8_t opcode;
    const char* text;
  } cases[] = {
      {0x20, "execute routine 0 (restart)"},
      {0x2F, "execute routine 15 (button query)"},
      {0x29, "execute routine 9"},
      {0x1F, "set address bits 8-11 F"},
      {0x3C, "high nibble C"},
      {0x4A, "set address A"},
      {0x52, "set page 2"},
      {0x6F, "write byte F"},
      {0x71, "read byte, address moves on"},
      {0x70, "read byte"},
      {0x83, "set lockout 3"},
      {0x9F, "set mask F"},
      {0xA5, "operate button 5"},
      {0x00, "no operation"},
      {0xFF, "no operation"},
  };
  // The opcode is widened to int so that a failure prints its number and not a character.
  for (const auto& c : cases) EXPECT_EQ(describe_opcode(c.opcode), c.text) << int{c.opcode};
}

}  // namespace
}  // namespace qm::sim
