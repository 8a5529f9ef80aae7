// The analysis rows refuse ill-formed arguments, as the interface calls
// them, with the texts the page shows; no server is asked.

#include <gtest/gtest.h>

#include "core/json.hpp"

#include "app_harness.hpp"

namespace mg::analysis {
namespace {

using Json = mg::Json;

// Each row spoils one argument of an otherwise well-formed call, so the refusal can only concern
// that argument. No row opens connection "c". A call that got past its arguments would still fail,
// but with another error, which is why the texts are compared and not just the failure.
TEST(AnalysisArguments, AreRefusedWithTheirTexts) {
  struct Case {
    const char* command;
    const char* args;
    // The whole message, compared character for character: rewording a refusal means changing its
    // row here. The number's form counts too: for `seconds`, -1 is an integer out of range and
    // gives "invalid value", while 10.0 is a float and gives "invalid type".
    const char* rejection;
  };
  const Case cases[] = {
      // A list of targets, each a record given as an object or an array.
      {"create_index_many", R"({"targets": {"connId": "c"}, "coll": "x", "keys": "{a: 1}", "name": "a_1"})",
       "invalid args `targets` for command `create_index_many`: invalid type: map, expected a sequence"},
      {"create_index_many", R"({"targets": [1], "coll": "x", "keys": "{a: 1}", "name": "a_1"})",
       "invalid args `targets` for command `create_index_many`: invalid type: integer `1`, expected struct "
       "IndexTarget"},
      {"create_index_many", R"({"targets": [["c", "d", "e"]], "coll": "x", "keys": "{a: 1}", "name": "a_1"})",
       "invalid args `targets` for command `create_index_many`: invalid length 3, expected fewer elements in array"},
      {"create_index_many", R"({"targets": [{"connId": "c"}], "coll": "x", "keys": "{a: 1}", "name": "a_1"})",
       "invalid args `targets` for command `create_index_many`: missing field `db`"},
      {"create_index_many", R"({"targets": [], "keys": "{a: 1}", "name": "a_1"})",
       "invalid args `coll` for command `create_index_many`: command create_index_many missing required key coll"},
      // The command may be any value, null included; the stats are a record.
      {"analyze_slow_op", R"({"connId": "c", "ns": "d.x", "stats": {}})",
       "invalid args `command` for command `analyze_slow_op`: command analyze_slow_op missing required key command"},
      {"analyze_slow_op", R"({"connId": "c", "ns": "d.x", "command": null, "stats": null})",
       "invalid args `stats` for command `analyze_slow_op`: invalid type: null, expected struct LoggedStats"},
      {"analyze_slow_op", R"({"connId": "c", "ns": "d.x", "command": null, "stats": {"hasSortStage": null}})",
       "invalid args `stats` for command `analyze_slow_op`: invalid type: null, expected a boolean"},
      {"pattern_capture_start", R"({"connId": "c", "seconds": -1, "sampleRate": 0.5})",
       "invalid args `seconds` for command `pattern_capture_start`: invalid value: integer `-1`, expected u64"},
      {"pattern_capture_start", R"({"connId": "c", "seconds": 10.0, "sampleRate": 0.5})",
       "invalid args `seconds` for command `pattern_capture_start`: invalid type: floating point `10.0`, expected "
       "u64"},
      {"pattern_capture_start", R"({"connId": "c", "seconds": 10, "sampleRate": "x"})",
       "invalid args `sampleRate` for command `pattern_capture_start`: invalid type: string \"x\", expected f64"},
      {"pattern_capture_stop", "{}",
       "invalid args `connId` for command `pattern_capture_stop`: command pattern_capture_stop missing required key "
       "connId"},
  };
  mg::testing::AppHarness harness;
  for (const auto& c : cases) {
    // Several rows share a command, so a failure needs the arguments as well to show which row it
    // came from.
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = harness.call(c.command, Json::parse(c.args));
    // Reading the error of a reply that holds a value is not allowed, so an accepted row ends the
    // test here and the rows after it do not run. A wrong text below only marks the test failed
    // and the loop goes on.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.rejection);
  }
  // A null command passes the arguments and reaches the connection lookup.
  auto r =
      harness.call("analyze_slow_op", Json::parse(R"({"connId": "c", "ns": "d.x", "command": null, "stats": {}})"));
  ASSERT_FALSE(r.has_value());
  // Failing alone would not show that null was accepted, since a refused argument fails too. The
  // code in the error's value tells that the call got as far as looking for "c".
  EXPECT_EQ(r.error().value()["code"], "conn.notConnected");
}

}  // namespace
}  // namespace mg::analysis
