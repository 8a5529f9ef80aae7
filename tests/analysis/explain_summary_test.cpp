/*
 * Checks that explain replies of many forms are reduced to the stages of the winning plan, the
 * index used and the number of rejected plans. summarize_explain starts from a whole reply, and
 * collect_plan_stages from a plan node. Further tests cover a recorded reply, very deep plans and
 * damaged BSON, where explain_reply_readable decides whether a reply can be used at all. A deep
 * but readable plan is also passed to analyze_plan to see that its collection scan still counts.
 */
#include "analysis/explain_summary.hpp"
#include "analysis/plan_analysis.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"

#include "analysis/shell_doc.hpp"
#include "bson/extended_json.hpp"
#include "deep_bson.hpp"

namespace mg::analysis {
namespace {

// Flattens a summary to "stages | index | key pattern | rejected", with "-" for an absent value.
// Each stage brings its own trailing space, so a summary without stages starts directly with the
// bar.
std::string describe(const ExplainSummary& s) {
  std::string out;
  for (const auto& stage : s.stages) out += stage + " ";
  out += "| " + s.index_name.value_or("-") + " | ";
  out += s.key_pattern ? bson::to_json_text(*s.key_pattern, bson::JsonMode::relaxed) : "-";
  out += " | " + std::to_string(s.rejected_plans);
  return out;
}

TEST(ExplainSummary, Shapes) {
  struct Case {
    const char* reply;
    const char* expected;
  };
  // The index name and key pattern belong to the same stage: in the OR row the first scan, a_1,
  // has no key pattern, so the result is "-" and {b: 1} is not borrowed from b_1. Of several
  // shards only the first one's plan is read. A queryPlanner that is not a document falls back to
  // the $cursor stage. A stage name of the wrong type is skipped but its inputs are still walked,
  // and rejectedPlans counts only as an array.
  const Case cases[] = {
      {"{}", "| - | - | 0"},
      {"{ok: 1}", "| - | - | 0"},
      {"{queryPlanner: {winningPlan: {stage: 'COLLSCAN'}}}", "COLLSCAN | - | - | 0"},
      {"{queryPlanner: {winningPlan: {stage: 'FETCH', inputStage: {stage: 'IXSCAN', indexName: 'a_1', keyPattern: "
       "{a: 1}}}, rejectedPlans: [{}, {}]}}",
       "FETCH IXSCAN | a_1 | {\"a\":1} | 2"},
      {"{queryPlanner: {winningPlan: {stage: 'SUBPLAN', inputStage: {stage: 'OR', inputStages: [{stage: 'IXSCAN', "
       "indexName: 'a_1'}, 3, {stage: 'IXSCAN', indexName: 'b_1', keyPattern: {b: 1}}]}}}}",
       "SUBPLAN OR IXSCAN IXSCAN | a_1 | - | 0"},
      {"{queryPlanner: {winningPlan: {queryPlan: {stage: 'IXSCAN', indexName: 'x_1'}, slotBasedPlan: {stages: 'x'}}}}",
       "IXSCAN | x_1 | - | 0"},
      {"{queryPlanner: {winningPlan: {stage: 'SINGLE_SHARD', shards: [{shardName: 's0', winningPlan: {stage: "
       "'COLLSCAN'}}, {shardName: 's1', winningPlan: {stage: 'IXSCAN'}}]}}}",
       "COLLSCAN | - | - | 0"},
      {"{queryPlanner: {winningPlan: {stage: 'SHARD_MERGE', shards: [{shardName: 's0'}]}}}", "| - | - | 0"},
      {"{stages: [{$cursor: {queryPlanner: {winningPlan: {stage: 'IXSCAN', indexName: 'a_1'}}}}, {$group: {_id: "
       "1}}]}",
       "IXSCAN | a_1 | - | 0"},
      {"{queryPlanner: 5, stages: [{$cursor: {queryPlanner: {winningPlan: {stage: 'COLLSCAN'}}}}]}",
       "COLLSCAN | - | - | 0"},
      {"{queryPlanner: {winningPlan: {stage: 5, inputStage: {stage: 'IXSCAN', indexName: 'k', keyPattern: 'x'}}}}",
       "IXSCAN | k | - | 0"},
      {"{queryPlanner: {winningPlan: {stage: 'FETCH'}, rejectedPlans: {a: 1}}}", "FETCH | - | - | 0"},
      {"{queryPlanner: {winningPlan: {stage: 'A', inputStage: {stage: 'B'}, inputStages: [{stage: 'C'}]}}}",
       "A B C | - | - | 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(summarize_explain(testing::shell(c.reply))), c.expected) << c.reply;
  }
}

// The test server's own reply (see tests/fixtures/analysis/README.md).
TEST(ExplainSummary, RecordedReplies) {
  struct Case {
    const char* file;
    const char* expected;
  };
  const Case cases[] = {
      {"ferretdb_find_explain.json", "| - | - | 0"},
  };
  for (const Case& c : cases) {
    // MG_ANALYSIS_FIXTURES has to be defined by the build as the text of the fixture directory.
    std::ifstream in(std::string(MG_ANALYSIS_FIXTURES) + "/" + c.file);
    ASSERT_TRUE(in) << c.file;
    std::stringstream text;
    text << in.rdbuf();
    auto doc = bson::from_json(mg::Json::parse(text.str()));
    ASSERT_TRUE(doc) << c.file;
    EXPECT_EQ(describe(summarize_explain(*doc)), c.expected) << c.file;
  }
}

// A reply is outside input: a plan nested far deeper than any real one is
// walked only so far, and one deeper than the JSON writer takes is no plan.
TEST(ExplainSummary, DeepPlans) {
  struct Case {
    std::size_t levels;
    std::size_t stages;
    bool readable;
  };
  // The limit of readability lies between 398 and 399 levels; the much deeper rows check that the
  // walk ends without exhausting the stack.
  const Case cases[] = {
      {10, 0, true}, {398, 0, true}, {399, 0, false}, {450, 0, false}, {30000, 0, false}, {100000, 0, false},
  };
  for (const Case& c : cases) {
    const bson::Document reply =
        mg::testing::wrapped_bson("queryPlanner.winningPlan", mg::testing::nested_bson("inputStage", c.levels));
    const ExplainSummary summary = summarize_explain(reply);
    EXPECT_EQ(summary.stages.size(), c.stages) << c.levels;
    EXPECT_EQ(explain_reply_readable(reply), c.readable) << c.levels;
  }

  // A reply with an element that runs past its document is no plan either.
  const bson::Document plan = testing::shell("{queryPlanner: {winningPlan: {stage: 'COLLSCAN'}}}");
  std::vector<std::uint8_t> bytes(bson_get_data(&plan.get()), bson_get_data(&plan.get()) + plan.get().len);
  // The unchanged copy has to be readable first, so that the failure below can only come from the
  // altered byte.
  EXPECT_TRUE(explain_reply_readable(bson::DocumentView::unchecked(bytes.data(), bytes.size())));
  // The length of the text "COLLSCAN": before its 9 bytes and 3 terminators.
  bytes[bytes.size() - 3 - 9 - 4 + 1] = 0x7f;
  // The altered byte is the second of the little-endian 32-bit string length. It turns 9 (0x0009)
  // into 0x7f09, or 32521, far past the end of this small document.
  EXPECT_FALSE(explain_reply_readable(bson::DocumentView::unchecked(bytes.data(), bytes.size())));

  // A plan far deeper than real ones is read whole: a collection scan at
  // the bottom is seen, and the plan analysis judges it as such.
  for (const std::size_t depth : {std::size_t{120}, std::size_t{390}}) {
    bson::Document node;
    // Builds the plan from the bottom up: round 0 makes the COLLSCAN leaf, and each later round
    // wraps the previous node in a FETCH. The last node built is the root, with depth stages in
    // all.
    for (std::size_t i = 0; i < depth; ++i) {
      bson::Document parent;
      bson_append_utf8(parent.mutable_get(), "stage", -1, i == 0 ? "COLLSCAN" : "FETCH", -1);
      if (i > 0) bson_append_document(parent.mutable_get(), "inputStage", -1, &node.get());
      node = std::move(parent);
    }
    ExplainSummary summary;
    collect_plan_stages(node, summary);
    ASSERT_EQ(summary.stages.size(), depth);
    // A node is listed before its input, so the leaf built first comes last.
    EXPECT_EQ(summary.stages.back(), "COLLSCAN");

    bson::Document reply = mg::testing::wrapped_bson("queryPlanner.winningPlan", node);
    ASSERT_TRUE(explain_reply_readable(reply)) << depth;
    auto command = normalize_command(testing::shell("{find: 'c', filter: {a: 1}}"));
    ASSERT_TRUE(command);
    LoggedStats stats;
    // 5000 documents read for 1 returned is a poor ratio, so together with the collection scan the
    // verdict must not be "good".
    stats.docs_examined = 5000;
    stats.nreturned = 1;
    const PlanFindings judged = analyze_plan(*command, stats, reply.view(), {});
    EXPECT_NE(judged.verdict, "good") << depth;
  }
  // Branches are read in order too, a node before its inputs.
  ExplainSummary branched;
  collect_plan_stages(testing::shell("{stage: 'OR', inputStages: [{stage: 'FETCH', inputStage: {stage: 'IXSCAN', "
                                     "indexName: 'a_1'}}, {stage: 'COLLSCAN'}]}"),
                      branched);
  EXPECT_EQ(branched.stages, (std::vector<std::string>{"OR", "FETCH", "IXSCAN", "COLLSCAN"}));
  EXPECT_EQ(branched.index_name, "a_1");
}

}  // namespace
}  // namespace mg::analysis
