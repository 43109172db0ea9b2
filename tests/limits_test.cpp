// The verdict rules and the workshop's limits merged with the program's own.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "records/limits.h"

namespace qm::records {
namespace {

using shell::Limit;
using shell::Outcome;

TEST(Verdicts, AValueAgainstItsLimit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::optional<double> value;
    std::optional<Limit> limit;
    Verdict verdict;
  } cases[] = {
      {14.1, Limit{14.0, 14.3, "screen"}, Verdict::kPass},
      // Exactly on either bound is within.
      {14.0, Limit{14.0, 14.3, "screen"}, Verdict::kPass},
      {14.3, Limit{14.0, 14.3, "screen"}, Verdict::kPass},
      {13.999, Limit{14.0, 14.3, "screen"}, Verdict::kFail},
      {14.301, Limit{14.0, 14.3, "screen"}, Verdict::kFail},
      // One side open: "above 3V", "below 15V", "IP3 at least +20 dBm".
      {3.0, Limit{3.0, std::nullopt, "screen"}, Verdict::kPass},
      {2.9, Limit{3.0, std::nullopt, "screen"}, Verdict::kFail},
      {1e9, Limit{3.0, std::nullopt, "screen"}, Verdict::kPass},
      {-1e9, Limit{std::nullopt, 15.0, "screen"}, Verdict::kPass},
      {15.1, Limit{std::nullopt, 15.0, "screen"}, Verdict::kFail},
      // Nothing to judge by, or nothing to judge.
      {14.1, std::nullopt, Verdict::kNotJudged},
      {14.1, Limit{std::nullopt, std::nullopt, "screen"}, Verdict::kNotJudged},
      {std::nullopt, Limit{14.0, 14.3, "screen"}, Verdict::kNotJudged},
      // A reading that is no number is never within a limit.
      {nan, Limit{14.0, 14.3, "screen"}, Verdict::kFail},
      {std::numeric_limits<double>::infinity(), Limit{3.0, std::nullopt, "screen"},
       Verdict::kPass},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.value ? *c.value : -999.0));
    EXPECT_EQ(judge(c.value, c.limit), c.verdict);
  }
  for (const Verdict v : {Verdict::kPass, Verdict::kFail, Verdict::kNotJudged}) {
    EXPECT_EQ(verdict_from_word(verdict_word(v)), v);
  }
  EXPECT_FALSE(verdict_from_word("passed"));
}

TEST(Verdicts, AnEntryAndAJob) {
  using V = Verdict;
  const struct {
    Outcome outcome;
    std::vector<V> figures;
    V verdict;
  } cases[] = {
      {Outcome::kCompleted, {}, V::kNotJudged},
      {Outcome::kCompleted, {V::kPass, V::kNotJudged}, V::kPass},
      {Outcome::kCompleted, {V::kPass, V::kFail}, V::kFail},
      {Outcome::kFailed, {}, V::kFail},
      {Outcome::kFailed, {V::kPass}, V::kFail},
      // Cut off, nothing is judged, not even what was read before.
      {Outcome::kInterrupted, {V::kFail}, V::kNotJudged},
      {Outcome::kNothingSaved, {}, V::kNotJudged},
      {Outcome::kNothingSaved, {V::kPass}, V::kPass},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(procedure_verdict(c.outcome, c.figures), c.verdict);
  }
  EXPECT_EQ(job_verdict(std::vector<V>{}), V::kNotJudged);
  EXPECT_EQ(job_verdict(std::vector<V>{V::kNotJudged, V::kPass}), V::kPass);
  EXPECT_EQ(job_verdict(std::vector<V>{V::kPass, V::kFail, V::kPass}), V::kFail);
}

TEST(Verdicts, TheValueJudgedIsAsLeftOrElseAsFound) {
  shell::Figure f{"tp5_v", "V", {}, {}, {}};
  EXPECT_FALSE(judged_value(f));
  f.as_found = shell::Reading{13.0, "voltmeter"};
  EXPECT_EQ(judged_value(f), 13.0);
  f.as_left = shell::Reading{14.1, "voltmeter"};
  EXPECT_EQ(judged_value(f), 14.1);
}

TEST(LimitTable, AddsOrTightensNeverWidens) {
  LimitTable table;
  table.set("tp5_v", {14.05, 14.5, "limits file"});
  table.set("ip3_dbm", {20.0, std::nullopt, "limits file"});
  table.set("notch_tp2_v", {1.0, 4.0, "limits file"});
  const Limit screen{14.0, 14.3, "screen"};
  // The higher low and the lower high: the file's 14.5 does not widen the screen's 14.3.
  EXPECT_EQ(table.in_force("tp5_v", screen), (Limit{14.05, 14.3, "screen and limits file"}));
  // A figure the program does not judge takes the file's.
  EXPECT_EQ(table.in_force("ip3_dbm", std::nullopt), (Limit{20.0, std::nullopt, "limits file"}));
  // Wider on both sides: the screen's stands as it was.
  EXPECT_EQ(table.in_force("notch_tp2_v", Limit{2.0, 3.0, "screen"}), (Limit{2.0, 3.0, "screen"}));
  EXPECT_EQ(table.in_force("tp7_hz", screen), screen);
  EXPECT_EQ(table.in_force("tp7_hz", std::nullopt), std::nullopt);
  EXPECT_EQ(table.json(),
            "{\"ip3_dbm\":{\"low\":20.0},\"notch_tp2_v\":{\"low\":1.0,\"high\":4.0},"
            "\"tp5_v\":{\"low\":14.05,\"high\":14.5}}");
}

}  // namespace
}  // namespace qm::records
