/*
 * Tests analyze_plan by feeding it a command in shell syntax, logged figures, an optional explain
 * document and a list of indexes, then comparing the outcome with an expected string. In the main
 * table, run turns an Input into real arguments and describe flattens the findings and verdict
 * into one line, so a row pins the order, severity and parameters of its findings. The index age
 * test calls analyze_plan itself because run has no way to pass a build time. The last two tests
 * check the JSON form of a suggestion and of a finding.
 */
#include "analysis/plan_analysis.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/shell_doc.hpp"
#include "core/json.hpp"

namespace mg::analysis {
namespace {

using testing::shell;

// The defaults describe an equality filter on a with no figures, explain or indexes, so a table
// row names only what it changes. Rows use designated initializers, which must follow the
// declaration order here: command, stats, explain, indexes.
struct Input {
  const char* command = "{find: 'c', filter: {a: 1}}";
  LoggedStats stats{};
  const char* explain = nullptr;
  // Pairs of index name and key pattern, the pattern in shell syntax.
  std::vector<std::pair<const char*, const char*>> indexes{};
};

PlanFindings run(const Input& in) {
  auto command = normalize_command(shell(in.command));
  EXPECT_TRUE(command) << in.command;
  std::vector<IndexKeys> indexes;
  indexes.reserve(in.indexes.size());
  // The third member is the time the index was built. Leaving it empty means unknown age, so rows
  // that go through run get the usual index advice and never indexNewerThanRun.
  for (const auto& [name, keys] : in.indexes) indexes.push_back({name, shell(keys), std::nullopt});
  // Declared outside the if so that the parsed document is still alive while analyze_plan reads it
  // through the view below.
  std::optional<bson::Document> explain;
  if (in.explain) explain = shell(in.explain);
  // Stays empty when the row has no explain, which keeps "no plan given" distinct from an empty
  // plan document.
  std::optional<bson::DocumentView> view;
  if (explain) view = explain->view();
  return analyze_plan(*command, in.stats, view, indexes);
}

// "code{k=v,k=v}" joined by blanks, then the verdict.
std::string describe(const PlanFindings& result) {
  std::string out;
  for (const Finding& f : result.findings) {
    // Drops the three-character prefix, so "an.lowSelectivity" with severity warn becomes
    // "lowSelectivity:warn". A code shorter than three characters would make substr throw.
    out += f.code.substr(3) + ":" + f.severity;
    if (!f.params.empty()) {
      out += "{";
      bool first = true;
      // Parameters come out in the container's own order, which the expected strings show as
      // sorted by key: docs, ratio, returned.
      for (const auto& [k, v] : f.params) {
        out += (first ? "" : ",") + k + "=" + v;
        first = false;
      }
      out += "}";
    }
    out += " ";
  }
  // Each finding already ends in a blank, so a result without findings reads "=> unknown" with
  // nothing before the arrow.
  return out + "=> " + result.verdict;
}

// Arguments run docs, keys, returned: stats(150, 2000, 100) means 150 documents and 2000 keys
// examined for 100 results. An empty optional is a figure that was not logged, which differs from
// a logged 0.
LoggedStats stats(std::optional<double> docs, std::optional<double> keys, std::optional<double> returned,
                  const char* plan = nullptr, bool sort = false) {
  LoggedStats s;
  s.docs_examined = docs;
  s.keys_examined = keys;
  s.nreturned = returned;
  // Without a plan the field keeps its default, and a null pointer is never assigned to it.
  if (plan) s.plan_summary = plan;
  s.has_sort_stage = sort;
  return s;
}

// Rows often come in pairs on either side of a threshold, so changing a limit in the analysis
// should break one of the two. Index advice appears only next to a problem such as a collection
// scan, low selectivity or an in-memory sort; keysRatio alone brings none.
TEST(PlanAnalysis, Findings) {
  struct Case {
    const char* name;
    Input in;
    // Compared as a whole, so a new finding or a changed emission order breaks each row it
    // touches.
    const char* expected;
  };
  // Docs per result: 1000/100 is 10 and passes, 1100/100 is 11 and warns. 125/10 is 12.5 and
  // prints as 12, since ties round to even; with nothing returned, 25 docs give ratio 25, as if
  // one result had come back. 2000 keys for 100 results warn at 150 docs but not at 250. A count
  // of 1e300 is clamped to the largest 64-bit signed integer. An index {a: -1, b: 1} serves a
  // filter on a sorted by b: -1, because it can be walked backwards. For extension, a_1_b_1 wins
  // over a_1 as the longer matching prefix.
  const Case cases[] = {
      {"collscan",
       {.stats = stats(50000, 0, 10, "COLLSCAN")},
       "collscan:bad{docs=50000} suggestIndex:warn{keys={ a: 1 }} => bad"},
      {"idhack",
       {.command = "{find: 'c', filter: {_id: 1}}", .stats = stats(1, 1, 1, "IDHACK")},
       "idLookup:good => good"},
      {"express",
       {.stats = stats(1, 1, 1), .explain = "{queryPlanner: {winningPlan: {stage: 'EXPRESS_IXSCAN'}}}"},
       "idLookup:good => good"},
      {"ixscan summary text",
       {.stats = stats(1, 1, 1, "IXSCAN { a: 1 }")},
       "usesIndex:info{name={ a: 1 }} efficient:good => good"},
      {"ixscan short text", {.stats = stats(1, 1, 1, "IXSCAN")}, "efficient:good => good"},
      {"low selectivity",
       {.stats = stats(1100, 1100, 100, "IXSCAN { b: 1 }")},
       "usesIndex:info{name={ b: 1 }} lowSelectivity:warn{docs=1100,ratio=11,returned=100} "
       "suggestIndex:warn{keys={ a: 1 }} => warn"},
      {"ratio exactly 10", {.stats = stats(1000, 0, 100)}, "efficient:good => good"},
      {"nothing returned",
       {.stats = stats(25, 0, 0)},
       "lowSelectivity:warn{docs=25,ratio=25,returned=0} suggestIndex:warn{keys={ a: 1 }} => warn"},
      {"ratio ties to even",
       {.stats = stats(125, 0, 10)},
       "lowSelectivity:warn{docs=125,ratio=12,returned=10} suggestIndex:warn{keys={ a: 1 }} => warn"},
      {"keys ratio", {.stats = stats(150, 2000, 100)}, "keysRatio:warn{keys=2000,returned=100} => warn"},
      {"keys ratio beaten by docs", {.stats = stats(250, 2000, 100)}, "efficient:good => good"},
      {"sort flag",
       {.stats = stats(0, 0, 0, nullptr, true)},
       "inMemorySort:warn suggestIndex:warn{keys={ a: 1 }} => warn"},
      {"covered",
       {.stats = stats(0, 5, 5),
        .explain = "{queryPlanner: {winningPlan: {stage: 'PROJECTION_COVERED', "
                   "inputStage: {stage: 'IXSCAN', indexName: 'a_1'}}}}"},
       "usesIndex:info{name=a_1} covered:good efficient:good => good"},
      {"fetch not covered",
       {.explain = "{queryPlanner: {winningPlan: {stage: 'FETCH', inputStage: {stage: 'IXSCAN'}}}}"},
       "efficient:good => good"},
      {"no filter", {.command = "{find: 'c'}"}, "noFilter:warn => warn"},
      {"no filter with sort", {.command = "{find: 'c', sort: {a: 1}}"}, "=> unknown"},
      {"kinds",
       {.command = "{find: 'c', filter: {a: {$ne: 1}, b: /x/i, c: /x/, loc: {$near: [0, 0]}}}"},
       "negation:warn{field=a} regexCaseInsensitive:warn{field=b} regexUnanchored:warn{field=c} geo:info{field=loc} "
       "=> warn"},
      {"flags",
       {.command = "{find: 'c', filter: {$expr: {$eq: [1, 1]}, $or: [{a: 1}], $text: {$search: 'x'}}}"},
       "expr:warn or:info text:info => warn"},
      {"skip 999", {.command = "{find: 'c', filter: {a: 1}, skip: 999}"}, "=> unknown"},
      {"skip 1000", {.command = "{find: 'c', filter: {a: 1}, skip: 1000}"}, "largeSkip:warn{skip=1000} => warn"},
      {"large result", {.stats = stats(1000, 0, 1000)}, "largeResult:info{returned=1000} efficient:good => good"},
      {"large result with limit 0",
       {.command = "{find: 'c', filter: {a: 1}, limit: 0}", .stats = stats(1000, 0, 1000)},
       "efficient:good => good"},
      {"rejected plans",
       {.explain = "{queryPlanner: {winningPlan: {stage: 'FETCH'}, rejectedPlans: [{}, {}]}}"},
       "multiplePlans:info{n=2} efficient:good => good"},
      {"existing not used",
       {.stats = stats(10, 0, 10, "COLLSCAN"), .indexes = {{"_id_", "{_id: 1}"}, {"ab", "{a: 1, b: -1}"}}},
       "collscan:bad{docs=10} indexExistsNotUsed:warn{name=ab} => bad"},
      {"existing without problem",
       {.stats = stats(1, 1, 1), .indexes = {{"ab", "{a: 1, b: -1}"}}},
       "efficient:good => good"},
      // Neither a plan nor a logged figure: nothing shows the query is fine.
      {"no plan and no figures", {}, "=> unknown"},
      {"no plan, figures logged", {.stats = stats(1, 1, 1)}, "efficient:good => good"},
      {"existing used, named by its key pattern",
       {.stats = stats(100, 100, 1, "IXSCAN { a: 1, b: 1 }"), .indexes = {{"a_1_b_1", "{a: 1, b: 1}"}}},
       "usesIndex:info{name={ a: 1, b: 1 }} lowSelectivity:warn{docs=100,ratio=100,returned=1} "
       "bestIndexUsed:info{name=a_1_b_1} => warn"},
      {"existing used, found by the explain's key pattern",
       {.stats = stats(100, 100, 1),
        .explain = "{queryPlanner: {winningPlan: {stage: 'FETCH', inputStage: {stage: 'IXSCAN', indexName: 'other', "
                   "keyPattern: {a: 1, b: 1}}}}}",
        .indexes = {{"a_1_b_1", "{a: 1, b: 1}"}}},
       "usesIndex:info{name=other} lowSelectivity:warn{docs=100,ratio=100,returned=1} "
       "bestIndexUsed:info{name=a_1_b_1} => warn"},
      {"text index is not the suggested one",
       {.stats = stats(10, 0, 10, "COLLSCAN"), .indexes = {{"a_text", "{a: 'text'}"}}},
       "collscan:bad{docs=10} suggestIndex:warn{keys={ a: 1 }} => bad"},
      {"hashed index is not the suggested one",
       {.stats = stats(10, 0, 10, "COLLSCAN"), .indexes = {{"a_hashed", "{a: 'hashed'}"}}},
       "collscan:bad{docs=10} suggestIndex:warn{keys={ a: 1 }} => bad"},
      {"operators are no index fields",
       {.command = "{find: 'c', filter: {$jsonSchema: {required: ['a']}, b: 1}}",
        .stats = stats(10, 0, 10, "COLLSCAN")},
       "collscan:bad{docs=10} suggestIndex:warn{keys={ b: 1 }} => bad"},
      {"existing reversed and used",
       {.command = "{find: 'c', filter: {a: 1}, sort: {b: -1}}",
        .stats = stats(0, 0, 0, nullptr, true),
        .explain =
            "{queryPlanner: {winningPlan: {stage: 'SORT', inputStage: {stage: 'FETCH', inputStage: {stage: 'IXSCAN', "
            "indexName: 'ab'}}}}}",
        .indexes = {{"ab", "{a: -1, b: 1}"}}},
       "usesIndex:info{name=ab} inMemorySort:warn bestIndexUsed:info{name=ab} => warn"},
      {"used through summary text",
       {.stats = stats(100, 0, 1, "IXSCAN { a: 1 }"), .indexes = {{"a_idx", "{a: 1}"}}},
       "usesIndex:info{name={ a: 1 }} lowSelectivity:warn{docs=100,ratio=100,returned=1} "
       "bestIndexUsed:info{name=a_idx} => warn"},
      {"extend",
       {.command = "{find: 'c', filter: {a: 1, b: 2, c: 3}}",
        .stats = stats(9, 0, 0, "COLLSCAN"),
        .indexes = {{"_id_", "{_id: 1}"}, {"a_1", "{a: 1}"}, {"a_1_b_1", "{a: 1, b: 1}"}}},
       "collscan:bad{docs=9} extendIndex:warn{keys={ a: 1, b: 1, c: 1 },name=a_1_b_1} => bad"},
      {"or with collscan",
       {.command = "{find: 'c', filter: {$or: [{a: 1}, {b: 1}]}}", .stats = stats(5, 0, 5, "COLLSCAN")},
       "collscan:bad{docs=5} or:info orNeedsIndexes:warn => bad"},
      {"coverable",
       {.command = "{find: 'c', filter: {a: 1}, projection: {a: 1, _id: 0}}", .stats = stats(5, 0, 5, "COLLSCAN")},
       "collscan:bad{docs=5} suggestIndex:warn{keys={ a: 1 }} coverable:info => bad"},
      {"coverable keeps id",
       {.command = "{find: 'c', filter: {a: 1}, projection: {a: 1}}", .stats = stats(5, 0, 5, "COLLSCAN")},
       "collscan:bad{docs=5} suggestIndex:warn{keys={ a: 1 }} coverableExcludeId:info => bad"},
      {"not coverable",
       {.command = "{find: 'c', filter: {a: 1}, projection: {a: 1, z: 1}}", .stats = stats(5, 0, 5, "COLLSCAN")},
       "collscan:bad{docs=5} suggestIndex:warn{keys={ a: 1 }} => bad"},
      {"huge counts saturate",
       {.stats = stats(1e300, 0, 0, "COLLSCAN")},
       "collscan:bad{docs=9223372036854775807} suggestIndex:warn{keys={ a: 1 }} => bad"},
  };
  for (const Case& c : cases) {
    // A mismatch does not stop the loop, and the row name in the message tells which case failed.
    EXPECT_EQ(describe(run(c.in)), c.expected) << c.name;
  }
}

// An index the server built after the logged run could not serve it: the
// advice says so and never tells to force it with a hint, whatever today's
// plan uses. An index older than the run, or of unknown age, or a run of
// unknown time, gets the usual advice.
TEST(PlanAnalysis, AnIndexNewerThanTheRunIsNoIndexTheRunIgnored) {
  struct Case {
    const char* name;
    // Text as logged, with fractional seconds and offset both varying between rows, so the
    // comparison has to work on instants and not on strings.
    const char* logged_at;
    // Build time in milliseconds since the Unix epoch, the same unit as kRun; empty means unknown.
    std::optional<std::int64_t> since_ms;
    const char* plan;
    const char* expected;
  };
  // 2026-12-14T09:00:05.000Z
  constexpr std::int64_t kRun = 1797238805000;
  // The index must be strictly newer than the run: kRun + 1 counts, kRun itself does not. In the
  // second row 10:00:05 at +01:00 is the same instant as 09:00:05 UTC, so the index is newer by
  // one millisecond; ignoring the offset would make it look almost an hour older.
  const Case cases[] = {
      {"built after the run", "2026-12-14T09:00:05.000+00:00", kRun + 60000, "COLLSCAN",
       "collscan:bad{docs=5000} indexNewerThanRun:info{name=status_1} => bad"},
      {"built after the run, used today", "2026-12-14T10:00:05.000+01:00", kRun + 1, "IXSCAN { status: 1 }",
       "usesIndex:info{name={ status: 1 }} lowSelectivity:warn{docs=5000,ratio=5000,returned=1} "
       "indexNewerThanRun:info{name=status_1} => warn"},
      {"built before the run", "2026-12-14T09:00:05Z", kRun - 60000, "COLLSCAN",
       "collscan:bad{docs=5000} indexExistsNotUsed:warn{name=status_1} => bad"},
      {"built as the run was logged", "2026-12-14T09:00:05Z", kRun, "COLLSCAN",
       "collscan:bad{docs=5000} indexExistsNotUsed:warn{name=status_1} => bad"},
      {"age unknown", "2026-12-14T09:00:05Z", std::nullopt, "COLLSCAN",
       "collscan:bad{docs=5000} indexExistsNotUsed:warn{name=status_1} => bad"},
      {"run time unknown", "", kRun + 60000, "COLLSCAN",
       "collscan:bad{docs=5000} indexExistsNotUsed:warn{name=status_1} => bad"},
      {"run time unreadable", "yesterday", kRun + 60000, "COLLSCAN",
       "collscan:bad{docs=5000} indexExistsNotUsed:warn{name=status_1} => bad"},
  };
  for (const Case& c : cases) {
    auto command = normalize_command(shell("{find: 'c', filter: {status: 'x'}}"));
    // Ends the test here on failure, since the command is dereferenced below.
    ASSERT_TRUE(command);
    // 5000 documents for one result is a problem under either plan: a collection scan reports
    // collscan, an index scan reports lowSelectivity. Index advice is therefore reached in each
    // row.
    LoggedStats logged = stats(5000, 0, 1, c.plan);
    logged.logged_at = c.logged_at;
    std::vector<IndexKeys> indexes;
    // An hour older than the run and on a field the filter does not use, so it must not show up in
    // any expected string.
    indexes.push_back({"_id_", shell("{_id: 1}"), kRun - 3600000});
    indexes.push_back({"status_1", shell("{status: 1}"), c.since_ms});
    EXPECT_EQ(describe(analyze_plan(*command, logged, std::nullopt, indexes)), c.expected) << c.name;
  }
}

// Checks the structured suggestion that accompanies the findings, including when there must be
// none.
TEST(PlanAnalysis, Suggestion) {
  Input in;
  in.command = "{find: 'c', filter: {a: 1, b: 2, c: 3}}";
  in.stats = stats(9, 0, 0, "COLLSCAN");
  // Covers two of the three filtered fields, so the suggestion extends this index by c.
  in.indexes = {{"a_1_b_1", "{a: 1, b: 1}"}};
  auto result = run(in);
  ASSERT_TRUE(result.suggestion);
  mg::Json json = *result.suggestion;
  // The key pattern travels as a string holding JSON, hence the escaped quotes. existing is null
  // because no index has all three fields, while extends names the one to build on.
  EXPECT_EQ(json.dump(),
            R"({"keys":"{\"a\":1,\"b\":1,\"c\":1}","name":"a_1_b_1_c_1","existing":null,"extends":"a_1_b_1"})");

  // Command and indexes carry over from above; only the plan changes. A lookup by id gets no
  // suggestion even though the filter has fields that could be indexed.
  in.stats = stats(1, 1, 1, "IDHACK");
  EXPECT_FALSE(run(in).suggestion);
  // A filter made only of a negation offers no field to suggest, so even a collection scan yields
  // no suggestion.
  in.command = "{find: 'c', filter: {a: {$ne: 1}}}";
  in.stats = stats(9, 0, 0, "COLLSCAN");
  EXPECT_FALSE(run(in).suggestion);
}

TEST(PlanAnalysis, FindingJson) {
  // Added as returned, then docs, yet expected as docs, then returned: parameters are sorted by
  // key, not by insertion. The integer 3 also comes out as the string "3", like the text
  // parameter.
  mg::Json json = Finding("an.lowSelectivity", "warn").with_integer("returned", 3).with_text("docs", "9");
  EXPECT_EQ(json.dump(), R"({"code":"an.lowSelectivity","severity":"warn","params":{"docs":"9","returned":"3"}})");
}

}  // namespace
}  // namespace mg::analysis
