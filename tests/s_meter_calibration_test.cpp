// S-meter calibration: its pure rules, and the whole procedure on the virtual receiver with a
// technician who sets the generator at each screen.
#include "measure/s_meter_calibration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/menus.h"
#include "collecting_sink.h"
#include "expected_screens.h"
#include "link/command_string.h"
#include "link/receiver_map.h"
#include "technician.h"

namespace qm::measure {
namespace {

using testing::BenchFixture;
using testing::BenchStep;

constexpr Table kPreset{64, 10, 10, 10, 10, 15, 30, 20, 24, 4};
constexpr int kPointLevels[8] = {-113, -103, -93, -83, -73, -63, -43, -23};

TEST(SMeterRules, SixDbReferenceInSinglePrecision) {
  const struct {
    int fall, ref;
  } cases[] = {{12, 7}, {11, 6}, {21, 13}, {10, 6}, {2, 0}, {1, 0}, {0, -1}, {-4, -4}};
  for (const auto& c : cases) EXPECT_EQ(filter_6db_ref(c.fall), c.ref) << c.fall;
}

TEST(SMeterRules, ReadingsBecomeTheS1ValueAndTheSteps) {
  EXPECT_EQ(readings_to_table({65, 75, 85, 95, 105, 120, 150, 170, 24, 4}), kPreset);
  // Readings that do not rise give zero and negative steps, for the editor to refuse.
  const Table flat{80, 80, 70, 90, 90, 100, 140, 130, 1, 2};
  EXPECT_EQ(readings_to_table(flat), (Table{79, 0, -10, 20, 0, 10, 40, -10, 1, 2}));
}

TEST(SMeterRules, PointTexts) {
  // The level fields follow each other without separators: "-103dBm" after one blank of the
  // line, " -93dBm" after two.
  const char* levels[] = {"-11", "-10", " -9", " -8", " -7", " -6", " -4", " -2"};
  const char* names[] = {"1   ", "3   ", "5   ", "7   ", "9   ", "9+10", "9+30", "9+50"};
  for (int point = 0; point < 8; ++point) {
    EXPECT_EQ(point_level_text(point), levels[point]);
    EXPECT_EQ(point_name_text(point), names[point]);
  }
}

// The technician's part of a whole calibration: each point's level set on the generator, a few
// readings, ENTER; the marker matched by the level `match_dbm`; the two 10 dB falls; then the
// editor's answer.
void calibrate(BenchFixture& f, double match_dbm, int match_readings, double less_10db_dbm,
               double less_20db_dbm, const std::string& editor_keys) {
  for (int point = 0; point < 8; ++point) {
    const std::vector<std::string> rows = expected::s_meter_point_rows(point);
    f.technician.then({5, rows[4], [&f, point] { f.generator(kPointLevels[point]); }, 3, "\r"});
  }
  f.technician.then({11, "Press ENTER when error is zero",
                     [&f, match_dbm] { f.generator(match_dbm); }, match_readings, "\r"});
  f.technician.then({5, "Applied signal   :  Reduce level by 10dB",
                     [&f, less_10db_dbm] { f.generator(less_10db_dbm); }, 0, "\r"});
  f.technician.then({8, "Applied signal   :  Reduce level by a further 10dB",
                     [&f, less_20db_dbm] { f.generator(less_20db_dbm); }, 0, "\r"});
  f.technician.then({17, "      0)  Update receiver and exit to menu", {}, 0, editor_keys});
}

std::vector<std::uint8_t> bytes_of(const std::vector<std::string>& strings) {
  std::vector<std::uint8_t> out;
  for (const std::string& s : strings) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t dot = s.find('.', start);
      const link::WordBytes w = link::encode_word(s.substr(start, dot - start));
      out.insert(out.end(), w.bytes.begin(), w.bytes.begin() + w.count);
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  return out;
}

// The receiver's bytes with each run of level readings ("xe") taken as one.
std::vector<std::uint8_t> collapse_readings(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> out;
  for (const std::uint8_t b : bytes) {
    if (b == 0x2E && !out.empty() && out.back() == 0x2E) continue;
    out.push_back(b);
  }
  return out;
}

TEST(SMeterCalibration, LevelsSetAtEachScreenGiveThePresetTableAndStoreIt) {
  BenchFixture f;
  testing::CollectingSink sink(f.p);
  f.p.state.working_copy = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The marker sits at the S9 level: the technician finds it there, then 10 and 20 dB less.
  calibrate(f, -73, 4, -83, -93, "0\r");
  f.run(s_meter_calibration);
  ASSERT_TRUE(f.technician.done()) << f.row(1);
  EXPECT_EQ(f.p.state.completion, kTrue);
  const Table want{64, 10, 10, 10, 10, 15, 30, 20, 20, 6};
  EXPECT_EQ(f.p.state.working_copy, want);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(f.receiver.peek(link::kPageEeprom, link::kCalibrationTable + k), want[k]) << k;
  }

  // With the new table the matched marker and the falls read as S9, 10 dB and 20 dB less.
  for (const int dbm : {-73, -83, -93}) {
    f.generator(dbm);
    EXPECT_EQ(level_to_dbm(f.receiver.level_reading(), f.p.state.working_copy), dbm);
  }

  // The screens, as the technician saw them when typing at each.
  const auto& seen = f.technician.seen();
  ASSERT_EQ(seen.size(), 12u);
  for (int point = 0; point < 8; ++point) {
    const std::vector<std::string> rows = expected::s_meter_point_rows(point);
    for (int r = 1; r <= 11; ++r) {
      const std::string shown = seen[point].row_trimmed(r);
      if (r == 8) {
        EXPECT_EQ(shown.substr(0, 29), rows[7]) << point;
      } else {
        EXPECT_EQ(shown, rows[static_cast<std::size_t>(r - 1)]) << point << " row " << r;
      }
    }
  }
  // The S1 reading of 65 in its bar: the window base has moved up from 0 to 50.
  EXPECT_EQ(seen[0].row_text(8).substr(29, 30), " 65 ***:****:****:*           ");
  const std::vector<std::string> marker = expected::s_meter_marker_rows();
  for (int r = 1; r <= 11; ++r) {
    if (r != 8) {
      EXPECT_EQ(seen[8].row_trimmed(r), marker[static_cast<std::size_t>(r - 1)]) << r;
    }
  }
  EXPECT_EQ(seen[8].row_trimmed(8), marker[7] + "    0+   ----------*----------");
  EXPECT_EQ(seen[9].row_trimmed(5), "Applied signal   :  Reduce level by 10dB");
  EXPECT_EQ(seen[9].row_trimmed(8), "Press ENTER to continue");
  EXPECT_EQ(seen[10].row_trimmed(8), "Applied signal   :  Reduce level by a further 10dB");
  EXPECT_EQ(seen[10].row_trimmed(11), "Press ENTER to continue");
  EXPECT_EQ(seen[11].row_trimmed(1), "CALIBRATE S-METER");
  EXPECT_EQ(seen[11].row_trimmed(3), "");
  const std::vector<std::string> editor =
      expected::cal_editor_rows({64, 10, 10, 10, 10, 15, 30, 20, 20, 6});
  for (std::size_t i = 0; i < editor.size(); ++i) {
    EXPECT_EQ(seen[11].row_trimmed(static_cast<int>(i) + 5), editor[i]);
  }
  EXPECT_EQ(f.row(21), "Saving values in receiver memory ...");
  EXPECT_EQ(f.row(23), "Restarting receiver ...");

  // The record: the reading each point's bar showed when ENTER was pressed, the table as the
  // editor showed and stored it, and no table before (none was loaded in this job).
  std::vector<int> point_readings;
  for (int point = 0; point < 8; ++point) {
    point_readings.push_back(
        std::stoi(seen[static_cast<std::size_t>(point)].row_text(8).substr(29, 4)));
  }
  EXPECT_EQ(sink.only().title, "CALIBRATE S-METER");
  EXPECT_EQ(sink.only().outcome, shell::Outcome::kCompleted);
  EXPECT_EQ(sink.json("point_readings"), shell::ResultValue::numbers(point_readings).json());
  EXPECT_EQ(sink.json("table_after"), shell::ResultValue::numbers(want).json());
  EXPECT_EQ(sink.json("saved"), "true");
  EXPECT_EQ(sink.json("table_before"), "null");

  // Every command string in order, each run of level readings as one.
  EXPECT_EQ(collapse_readings(f.receiver.received()),
            bytes_of({"l2.p0.a17.w0.w0.w0.w28.wcd.wbe.w1",
                      "a2f.w32.w1.w0.w0.w0.w3.w0.w0.x4.l0",
                      "xe",
                      "l2.p0.a1a.w0.w0.w0.x1",
                      "xe",
                      "p0.a1a.w28.wcd.wbe.x1.l0",
                      "xe",
                      "p0.a2f.wb2.x4",
                      "l2.p2.a1f4",
                      "w40",
                      "wA",
                      "wA",
                      "wA",
                      "wA",
                      "wF",
                      "w1E",
                      "w14",
                      "w14",
                      "w6",
                      "x0"}));
  // Eight points of 3 readings, the marker, 4 matching readings, the two falls.
  int readings = 0;
  for (const std::uint8_t b : f.receiver.received()) readings += b == 0x2E;
  EXPECT_EQ(readings, 8 * 3 + 1 + 4 + 2);
}

TEST(SMeterCalibration, MarkerMatchingAndTheFilterReferences) {
  const struct {
    const char* name;
    int error_reading;  // what the meter reads while the technician matches; 0: ENTER at once
    int less_10db, less_20db;
    int ref_6db, ref_20db;
    const char* field;  // the error as row 8 shows it, and the star's column
    int star_column;
  } cases[] = {
      {"error +3: marker 103", 103, 91, 79, 7, 24, "  3+   ", 49},
      {"error +14, beyond the indicator: marker 110", 114, 99, 90, 6, 20, " 14+   ", 56},
      {"ENTER before any error was shown: marker 100", 0, 89, 76, 6, 24, "", 0},
      {"error -4: marker 96", 96, 85, 72, 6, 24, "  4-   ", 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BenchFixture f;
    // The marker reads 100; the falls are measured from it as matched.
    f.receiver.hardware().marker_dbm = BenchFixture::level_for(100);
    calibrate(f, c.error_reading ? BenchFixture::level_for(c.error_reading) : -200,
              c.error_reading ? 3 : 0, BenchFixture::level_for(c.less_10db),
              BenchFixture::level_for(c.less_20db), "11\r");
    f.run(s_meter_calibration);
    ASSERT_TRUE(f.technician.done()) << f.row(1);
    const Table& t = f.p.state.working_copy;
    EXPECT_EQ(t[kEntry6dbRef], c.ref_6db);
    EXPECT_EQ(t[kEntry20dbRef], c.ref_20db);
    const std::string matching = f.technician.seen()[8].row_text(8);
    if (c.error_reading) {
      EXPECT_EQ(matching.substr(28, 7), c.field);
      std::string scale(21, '-');
      scale[static_cast<std::size_t>(c.star_column - 36)] = '*';
      EXPECT_EQ(matching.substr(35, 21), scale);
    } else {
      EXPECT_EQ(matching.substr(28), std::string(52, ' '));
    }
    // Left without saving: the calibration is not done and nothing was written.
    EXPECT_EQ(f.p.state.completion, kFalse);
    for (const std::uint8_t b : f.receiver.received()) EXPECT_NE(b, 0x52) << "page 2 selected";
  }
}

TEST(SMeterCalibration, MissingReplyAtEachReadingPlaceEndsWithTheNotice) {
  // Where the receiver is switched off, by the stage the calibration has reached.
  enum Stage { kFirstPoint, kLastPoint, kMarker, kMatching, kLess10db, kLess20db };
  const struct {
    const char* name;
    Stage stage;
    int notice_text_row;
  } cases[] = {
      {"at the S1 point", kFirstPoint, 15},
      {"at the S9+50 point", kLastPoint, 15},
      {"reading the marker", kMarker, 10},
      // Behind the indicator of row 8: the notice's blanks run on into row 9.
      {"matching the marker", kMatching, 13},
      {"10 dB less", kLess10db, 13},
      {"a further 10 dB less", kLess20db, 16},
  };
  const std::string zero_error =
      expected::s_meter_marker_rows()[7] + "    0+   ----------*----------";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BenchFixture f;
    const Table before{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    f.p.state.working_copy = before;
    auto switch_off = [&f] { f.receiver.set_powered(false); };
    const int points = c.stage == kFirstPoint ? 0 : c.stage == kLastPoint ? 7 : 8;
    for (int point = 0; point < points; ++point) {
      f.technician.then({5, expected::s_meter_point_rows(point)[4],
                         [&f, point] { f.generator(kPointLevels[point]); }, 2, "\r"});
    }
    if (points < 8) {
      f.technician.then({5, expected::s_meter_point_rows(points)[4], switch_off, 0, ""});
    } else if (c.stage == kMarker) {
      f.technician.then({5, "Please wait ...", switch_off, 0, ""});
    } else if (c.stage == kMatching) {
      f.technician.then({11, "Press ENTER when error is zero", [&f] { f.generator(-73); }, 0, ""});
      f.technician.then({8, zero_error, switch_off, 0, ""});
    } else {
      f.technician.then(
          {11, "Press ENTER when error is zero", [&f] { f.generator(-73); }, 2, "\r"});
      const char* less_10db = "Applied signal   :  Reduce level by 10dB";
      if (c.stage == kLess10db) {
        f.technician.then({5, less_10db, switch_off, 0, "\r"});
      } else {
        f.technician.then({5, less_10db, [&f] { f.generator(-83); }, 0, "\r"});
        f.technician.then(
            {8, "Applied signal   :  Reduce level by a further 10dB", switch_off, 0, "\r"});
      }
    }
    f.technician.then({c.notice_text_row + 2, expected::kEnterPrompt, {}, 0, "\r"});
    bool returned = false;
    f.run([&](Program& p) {
      s_meter_calibration(p);
      returned = true;
    });
    ASSERT_TRUE(f.technician.done()) << f.row(c.notice_text_row);
    EXPECT_TRUE(returned) << "ends at the notice's ENTER, without waiting for more";
    EXPECT_EQ(f.p.state.completion, kFalse);
    EXPECT_EQ(f.technician.bells(), 1);
    EXPECT_EQ(f.row(c.notice_text_row), expected::kCommError);
    for (int r = c.notice_text_row - 3; r < c.notice_text_row - 1; ++r) {
      EXPECT_EQ(f.row(r), "") << "blanked row " << r;
    }
    if (c.stage == kMatching) {
      // Printed where the cursor stood: from column 57 of row 8 on, so the caret stays.
      EXPECT_EQ(f.row(8), zero_error);
      EXPECT_EQ(f.row(9), expected::s_meter_marker_rows()[8]);
    } else {
      EXPECT_EQ(f.row(c.notice_text_row - 4), "");
    }
    // The working copy keeps what was stored so far: raw readings during the points, the
    // converted table after them.
    const Table& t = f.p.state.working_copy;
    Table want = before;
    if (points == 7) want = {65, 75, 85, 95, 105, 120, 150, 8, 9, 10};
    if (points == 8) want = {64, 10, 10, 10, 10, 15, 30, 20, 9, 10};
    if (c.stage == kLess20db) want[kEntry6dbRef] = 6;
    EXPECT_EQ(t, want);
  }
}

TEST(SMeterCalibration, TheMenuKeepsItsOutcomeAsTheSMeterMark) {
  for (const char* editor_keys : {"0\r", "11\r"}) {
    SCOPED_TRACE(editor_keys);
    BenchFixture f;
    f.p.state.marks.s_meter = editor_keys[0] == '0' ? kFalse : kTrue;
    f.technician.then({10, "   Enter item number ?", {}, 0, "2\r"});
    calibrate(f, -73, 2, -83, -93, editor_keys);
    f.technician.then({10, "   Enter item number ?", {}, 0, "0\r"});
    f.run(app::adjust_if_smeter_menu);
    ASSERT_TRUE(f.technician.done()) << f.row(1);
    EXPECT_EQ(f.p.state.marks.s_meter, editor_keys[0] == '0' ? kTrue : kFalse);
    EXPECT_EQ(f.row(6), editor_keys[0] == '0' ? "   *  2)  Calibrate S-Meter."
                                              : "      2)  Calibrate S-Meter.");
  }
}

}  // namespace
}  // namespace qm::measure
