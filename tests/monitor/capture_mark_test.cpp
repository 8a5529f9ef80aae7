#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <vector>

#include "monitor/capture_journal.hpp"

namespace mg::monitor {
namespace {

// A capture's mark is near the chosen rate, is never a rate a person sets
// (six decimals or fewer) and is drawn from enough values that two marks
// of one rate do not meet.
TEST(CaptureMark, NearTheRateNeverRoundNeverTwice) {
  for (double rate : {0.01, 0.1, 0.25, 0.5, 0.999999, 1.0, 0.123456789}) {
    std::set<double> drawn;
    for (int i = 0; i < 20000; ++i) {
      const double mark = capture_mark(rate);
      ASSERT_TRUE(is_capture_mark(mark)) << rate << " " << mark;
      ASSERT_NE(mark, rate);
      ASSERT_LE(std::fabs(mark - rate), 1.3e-4) << rate;
      ASSERT_GE(mark, 0.01);
      ASSERT_LE(mark, 1.0);
      drawn.insert(mark);
    }
    EXPECT_EQ(drawn.size(), 20000u) << rate;
  }
}

// What a person or a hand-written journal sets is no mark.
TEST(CaptureMark, RoundRatesAreNoMarks) {
  for (double rate : {1.0, 0.5, 0.2, 0.1, 0.01, 0.123456, 0.000001, 0.0, 1.5, std::nan("")}) {
    EXPECT_FALSE(is_capture_mark(rate)) << rate;
  }
  EXPECT_TRUE(is_capture_mark(0.1000123456789));
}

// Only a server that holds one of the marks is the capture's, and only
// "mine" may be written: a server whose fingerprint says it is another
// process is not, and an entry without a fingerprint is "unknown" where
// one is required. A reply to {profile: -1} without slowms or sampleRate is
// judged on the field it has: the assumed value of a missing one is never
// taken for what the server holds.
TEST(CaptureMark, TheVerdictOfAServer) {
  const double mark = capture_mark(0.5);
  ServerName server{"db:27017", true, {"db:27017", 10, 1000, "aaaa"}, "db:27017"};
  const ServerFingerprint same{"db:27017", 10, 1000, "aaaa"};
  const ServerFingerprint other{"db:27017", 10, 1000, "bbbb"};
  const std::vector<double> marks{mark};
  struct Case {
    const char* name;
    ProfilerReading current;
    ServerFingerprint fingerprint;
    Fingerprint require;
    Verdict verdict;
  };
  const Case cases[] = {
      {"holds the mark", {0, mark}, same, Fingerprint::required, Verdict::mine},
      {"another process", {0, mark}, other, Fingerprint::required, Verdict::not_mine},
      {"no fingerprint, required", {0, mark}, {}, Fingerprint::required, Verdict::unknown},
      {"no fingerprint, optional", {0, mark}, {}, Fingerprint::optional, Verdict::mine},
      {"other settings", {100, 1.0}, same, Fingerprint::required, Verdict::not_mine},
      {"slowms not 0", {5, mark}, same, Fingerprint::required, Verdict::not_mine},
      // A reading is judged on the fields it has.
      {"no slowms, the mark", {std::nullopt, mark}, same, Fingerprint::required, Verdict::mine},
      {"no slowms, the mark, no fingerprint", {std::nullopt, mark}, {}, Fingerprint::optional, Verdict::mine},
      {"no slowms, other rate", {std::nullopt, 1.0}, same, Fingerprint::optional, Verdict::not_mine},
      {"no sample rate, slowms 0, running here", {0, std::nullopt}, {}, Fingerprint::optional, Verdict::mine},
      {"no sample rate, slowms 0, left entry", {0, std::nullopt}, same, Fingerprint::required, Verdict::unknown},
      {"no sample rate, slowms 0, another process", {0, std::nullopt}, other, Fingerprint::optional, Verdict::not_mine},
      {"no sample rate, slowms not 0", {100, std::nullopt}, same, Fingerprint::optional, Verdict::not_mine},
      {"neither field, running here", {std::nullopt, std::nullopt}, same, Fingerprint::optional, Verdict::mine},
      {"neither field, left entry", {std::nullopt, std::nullopt}, same, Fingerprint::required, Verdict::unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge(server, c.current, marks, c.fingerprint, c.require), c.verdict) << c.name;
  }
  // A round rate written as a mark proves nothing.
  EXPECT_EQ(judge(server, {0, 1.0}, {1.0}, same, Fingerprint::required), Verdict::not_mine);
}

}  // namespace
}  // namespace mg::monitor
