// Stage preview planning, the bounded pipeline of a preview run, and the
// reading of aggregation options.

#include "data/stage_preview.hpp"

#include <gtest/gtest.h>

#include "bson/extended_json.hpp"
#include "data/ejson.hpp"
#include "data/pipeline_bson.hpp"
#include "query/shell_syntax.hpp"
#include "testing.hpp"

namespace mg::data {
namespace {

using testing::Json;

// The stages as relaxed JSON, for comparison.
Json stages_json(const std::vector<query::Document>& stages) {
  auto bson = pipeline_bson(stages);
  // EXPECT rather than ASSERT, because ASSERT_* returns without a value and cannot stand in a
  // function that returns one. The guard below then yields a null Json instead of dereferencing a
  // failed result.
  EXPECT_TRUE(bson.has_value());
  if (!bson) return Json();
  // Relaxed mode writes integers as plain numbers, so expectations can say {"$limit":5}. It also
  // hides the integer width, which the limit test checks separately.
  return bson::to_json(**bson, bson::JsonMode::relaxed)["pipeline"];
}

// A compact description of a plan: the decided record, or "run <stages>".
std::string describe(const PreviewPlan& plan) {
  if (const auto* decided = std::get_if<StagePreview>(&plan)) {
    return to_json(*decided).dump();
  }
  return "run " + stages_json(std::get<std::vector<query::Document>>(plan)).dump();
}

// Each case plans every index of one stage list. In the third case `{bad` reports its own parse
// error, the disabled stage 1 and the $merge at 2 are still skipped, and only the $limit at 3,
// fine in itself, reports the earlier error.
TEST(StagePreview, PlansFollowTheDecisionOrder) {
  // Records are compared as whole dumped text, so key order and the 0.0 form count as well as the
  // values.
  const std::string skipped = R"({"docs":[],"error":null,"skipped":true,"elapsedMs":0.0})";
  const std::string write_skipped =
      R"({"docs":[],"error":{"code":"agg.writeStageSkipped","params":{},"detail":null},"skipped":true,"elapsedMs":0.0})";
  // Unlike the two records above, skipped is false: a stage held up by an earlier error counts as
  // failed.
  const std::string previous =
      R"({"docs":[],"error":{"code":"agg.previousStageError","params":{},"detail":null},"skipped":false,"elapsedMs":0.0})";
  const struct {
    const char* name;
    // nullopt is a stage switched off, which differs from blank text.
    std::vector<std::optional<std::string>> stages;
    // One entry per stage, at the same index. "parse" is a marker for a parse error record, not
    // literal output.
    std::vector<std::string> plans;
  } cases[] = {
      {"a stage switched off is left out of later previews",
       {"{$match: {a: 1}}", std::nullopt, "{$project: {a: 1}}"},
       {R"(run [{"$match":{"a":1}}])", skipped, R"(run [{"$match":{"a":1}},{"$project":{"a":1}}])"}},
      {"a write stage is skipped and stays in later previews",
       {"{$match: {}}", "{$out: 'x'}", "{$count: 'n'}"},
       {R"(run [{"$match":{}}])", write_skipped, R"(run [{"$match":{}},{"$out":"x"},{"$count":"n"}])"}},
      {"the stage itself is judged before earlier stages",
       {"{bad", std::nullopt, "{$merge: {into: 'y'}}", "{$limit: 1}"},
       {"parse", skipped, write_skipped, previous}},
      {"a blank stage is the empty document", {"  "}, {"run [{}]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole list is parsed once and passed for each index, since a plan depends on the stages
    // before it.
    std::vector<PreviewStage> parsed = parse_preview_stages(c.stages);
    // Must stop the test on a mismatch, as the loop indexes c.plans by the parsed size.
    ASSERT_EQ(parsed.size(), c.plans.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      std::string got = describe(plan_stage_preview(parsed, i));
      if (c.plans[i] == "parse") {
        // Only the code's prefix and the presence of a line are checked, so the exact parse error
        // may change freely.
        Json record = Json::parse(got);
        EXPECT_TRUE(record["error"]["code"].get<std::string>().starts_with("parse.")) << got;
        EXPECT_TRUE(record["error"]["params"].contains("line")) << got;
        EXPECT_FALSE(record["skipped"]);
      } else {
        EXPECT_EQ(got, c.plans[i]) << "stage " << i;
      }
    }
  }
}

// A failed parse is recorded and gives an empty pipeline, which "[]" gives too; only the recorded
// failure tells them apart.
std::vector<query::Document> parse_pipeline(std::string_view text) {
  auto stages = query::parse_shell_pipeline(text);
  EXPECT_TRUE(stages.has_value());
  return stages ? *stages : std::vector<query::Document>();
}

// With a limit set, a final $out or $merge goes and $limit is appended; a leading $out stays. Zero
// and -3 pass through unclamped, and without a limit the pipeline is unchanged.
TEST(StagePreview, PreviewLimitDropsOnlyATrailingWriteStage) {
  const struct {
    const char* pipeline;
    std::optional<std::int64_t> limit;
    const char* sent;
  } cases[] = {
      {"[]", 5, R"([{"$limit":5}])"},
      {"[{$match: {}}, {$out: 'x'}]", 5, R"([{"$match":{}},{"$limit":5}])"},
      {"[{$match: {}}, {$merge: {into: 'x'}}]", 0, R"([{"$match":{}},{"$limit":0}])"},
      {"[{$out: 'x'}, {$match: {}}]", -3, R"([{"$out":"x"},{"$match":{}},{"$limit":-3}])"},
      {"[{$match: {}}, {$out: 'x'}]", std::nullopt, R"([{"$match":{}},{"$out":"x"}])"},
  };
  for (const auto& c : cases) {
    AggregateOptions options;
    options.preview_limit = c.limit;
    auto sent = bounded_pipeline(parse_pipeline(c.pipeline), options);
    EXPECT_EQ(stages_json(sent).dump(), c.sent) << c.pipeline;
    if (c.limit) {
      // Canonical mode spells out the integer type, so an Int32 limit would show as $numberInt and
      // fail here.
      auto bson = pipeline_bson(sent);
      ASSERT_OK(bson);
      EXPECT_EQ(bson::to_json(**bson, bson::JsonMode::canonical)["pipeline"].back()["$limit"],
                Json({{"$numberLong", std::to_string(*c.limit)}}))
          << "the limit is an Int64";
    }
  }
}

// Zero counts as unset. The count is signed, so UINT64_MAX must clamp to INT64_MAX; a plain
// conversion would give -1.
TEST(StagePreview, TimeLimitDefaultsToOneMinute) {
  EXPECT_EQ(server_time_limit(std::nullopt).count(), 60000);
  EXPECT_EQ(server_time_limit(0).count(), 60000);
  EXPECT_EQ(server_time_limit(1500).count(), 1500);
  EXPECT_EQ(server_time_limit(UINT64_MAX).count(), INT64_MAX);
}

// Array elements are read in the order time, disk use, limit. Unknown object keys are ignored, and
// null equals absent for both limits.
TEST(StagePreview, OptionsAreReadFromAnObjectOrAnArray) {
  const struct {
    const char* json;
    std::optional<std::uint64_t> max_time;
    bool disk;
    std::optional<std::int64_t> limit;
  } good[] = {
      {"{}", std::nullopt, false, std::nullopt},
      {R"({"maxTimeMs": 1500, "allowDiskUse": true, "previewLimit": -2, "other": "x"})", 1500, true, -2},
      {R"({"maxTimeMs": null, "previewLimit": null})", std::nullopt, false, std::nullopt},
      {R"({"maxTimeMs": 18446744073709551615})", UINT64_MAX, false, std::nullopt},
      {"[10, true, 5]", 10, true, 5},
      {"[null, false, null]", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : good) {
    auto options = aggregate_options_from_json(Json::parse(c.json));
    ASSERT_TRUE(options.has_value()) << c.json << ": " << options.error();
    EXPECT_EQ(options->max_time_ms, c.max_time) << c.json;
    EXPECT_EQ(options->allow_disk_use, c.disk) << c.json;
    EXPECT_EQ(options->preview_limit, c.limit) << c.json;
  }
  // 9223372036854775808 is one above INT64_MAX, and 2.0 fails for being a float though its value
  // is whole. A null allowDiskUse is refused, unlike null limits.
  for (const char* bad :
       {R"({"maxTimeMs": -1})", R"({"maxTimeMs": 1.5})", R"({"allowDiskUse": "yes"})", R"({"allowDiskUse": null})",
        R"({"previewLimit": 9223372036854775808})", R"({"previewLimit": 2.0})", "[1, true, 5, 6]", "\"x\"", "5"}) {
    EXPECT_FALSE(aggregate_options_from_json(Json::parse(bad)).has_value()) << bad;
  }
  // Only allowDiskUse may be left off the array; the two limits need their
  // element, null or not.
  const struct {
    const char* json;
    // The length named is the index of the missing element, not the array's size: "[null]" passes
    // index 0, defaults index 1 and fails at 2.
    const char* message;
  } short_arrays[] = {
      {"[]", "invalid length 0, expected struct AggregateOptions with 3 elements"},
      {"[null]", "invalid length 2, expected struct AggregateOptions with 3 elements"},
      {"[null, false]", "invalid length 2, expected struct AggregateOptions with 3 elements"},
      {"[10, true]", "invalid length 2, expected struct AggregateOptions with 3 elements"},
  };
  for (const auto& c : short_arrays) {
    auto options = aggregate_options_from_json(Json::parse(c.json));
    ASSERT_FALSE(options.has_value()) << c.json;
    EXPECT_EQ(options.error(), c.message) << c.json;
  }
}

}  // namespace
}  // namespace mg::data
