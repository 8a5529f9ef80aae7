/*
 * Checks how observed operations are grouped into query patterns with counts, times, reasons and
 * index suggestions. Tests describe operations as OpSpec values, which observed turns into
 * ObservedOp and group passes to group_query_patterns. The rest pins pattern ids, sort order, JSON
 * layout and client_host. The last test compares structure keys with command shapes, because
 * grouping may rely on a key in place of a shape only if equal keys mean equal shapes.
 */
#include "analysis/pattern_grouping.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <compare>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "analysis/query_shape.hpp"
#include "core/json.hpp"
#include "monitor/command_structure.hpp"

namespace mg::analysis {
namespace {

using Json = mg::Json;

// The tests fill this with designated initializers, which C++ requires in declaration order, so
// moving a field breaks them. The defaults describe a 10 ms find below the 100 ms threshold, and
// each test names only what it changes.
struct OpSpec {
  const char* command = R"({"find":"users","filter":{"a":1}})";
  double ms = 10;
  const char* ns = "shop.users";
  const char* conn = "c1";
  const char* plan = "";
  // Unset means the count was not reported, which is different from a reported 0.
  std::optional<double> docs = {};
  std::optional<double> returned = {};
  bool sort = false;
  const char* app = "";
  const char* client = "";
  double threshold = 100;
  const char* op = "find";
  // When null, the operation has no originating command.
  const char* origin = nullptr;
};

ObservedOp observed(const OpSpec& s) {
  ObservedOp o;
  o.op.op = s.op;
  o.op.ns = s.ns;
  o.op.command = Json::parse(s.command);
  if (s.origin) o.op.originating_command = Json::parse(s.origin);
  o.op.duration_ms = s.ms;
  o.op.plan_summary = s.plan;
  o.op.docs_examined = s.docs;
  o.op.nreturned = s.returned;
  o.op.has_sort_stage = s.sort;
  o.op.app_name = s.app;
  o.op.client = s.client;
  o.conn_id = s.conn;
  o.name = std::string("server ") + s.conn;
  o.slow_threshold_ms = s.threshold;
  return o;
}

// Returns the patterns by value. Callers that take [0] copy that element out before the temporary
// vector is destroyed, and they rely on at least one pattern being present.
std::vector<QueryPattern> group(const std::vector<OpSpec>& specs) {
  std::vector<ObservedOp> ops;
  ops.reserve(specs.size());
  for (const OpSpec& s : specs) ops.push_back(observed(s));
  return group_query_patterns(ops);
}

std::string reasons(const QueryPattern& p) {
  std::string out;
  for (const auto& r : p.reasons) out += r + " ";
  return out;
}

TEST(PatternGrouping, EmptyAndLeftOut) {
  // A getMore without its originating command has no query to analyse, so it is left out just like
  // createIndexes.
  EXPECT_TRUE(group({}).empty());
  EXPECT_TRUE(group({{.command = R"({"createIndexes":"c"})"},
                     {.command = R"({"getMore":5,"collection":"c"})", .op = "getMore"}})
                  .empty());
}

TEST(PatternGrouping, TargetsDatabasesAndServers) {
  // The two filters differ only in the value of a, so they form one pattern, with a separate
  // database entry for each connection.
  auto two_servers = group({{.conn = "c1"}, {.command = R"({"find":"users","filter":{"a":7}})", .conn = "c2"}});
  ASSERT_EQ(two_servers.size(), 1u);
  EXPECT_EQ(two_servers[0].executions, 2u);
  EXPECT_EQ(two_servers[0].db_count, 2u);
  EXPECT_EQ(two_servers[0].server_count, 2u);
  EXPECT_EQ(two_servers[0].databases[1].server, "server c2");

  // The database is the part of the namespace before the first dot, or all of it without one, so
  // three of the four operations fall to "shop". The collection comes from the command, which is
  // why differing namespaces still make one pattern.
  auto two_dbs = group({{.ns = "shop.users"}, {.ns = "shop2.users"}, {.ns = "shop"}, {.ns = "shop.orders.archive"}});
  ASSERT_EQ(two_dbs.size(), 1u);
  EXPECT_EQ(two_dbs[0].db_count, 2u);
  EXPECT_EQ(two_dbs[0].server_count, 1u);
  EXPECT_EQ(two_dbs[0].databases[0].db, "shop");
  EXPECT_EQ(two_dbs[0].databases[0].executions, 3u);
}

TEST(PatternGrouping, SlowExecutionsAndKind) {
  // The threshold is inclusive: 100 and 250 are slow, 99.9 is not. NaN is neither slow nor able to
  // displace the maximum.
  auto p = group({{.ms = 100}, {.ms = 250}, {.ms = 99.9}, {.ms = NAN}})[0];
  EXPECT_EQ(p.slow_executions, 2u);
  EXPECT_EQ(p.kind, "slow");
  EXPECT_EQ(p.max_ms, 250);
  EXPECT_FALSE(p.suggestion);  // slow without reasons: no suggestion

  // A single slow run among 1001 is enough for the kind "slow"; no minimum share applies.
  std::vector<OpSpec> many(1000, OpSpec{.ms = 1});
  many.push_back({.ms = 150});
  EXPECT_EQ(group(many)[0].kind, "slow");
  auto ok = group({{.ms = 1}})[0];
  EXPECT_EQ(ok.kind, "ok");
  EXPECT_FALSE(ok.suggestion);
}

TEST(PatternGrouping, Reasons) {
  struct Case {
    const char* name;
    std::vector<OpSpec> ops;
    const char* expected;
  };
  // Gives every execution the same counts under an index scan, so collscan cannot be among the
  // reasons.
  auto scan = [](int executions, double docs_each, double returned_each) {
    return std::vector<OpSpec>(executions,
                               OpSpec{.plan = "IXSCAN { b: 1 }", .docs = docs_each, .returned = returned_each});
  };
  // Low selectivity needs a high ratio and enough documents per execution. 10 runs of 200
  // documents and 25 runs of 80 both read 2000 and return 5, but only the first qualifies. Two
  // runs of 100 that return nothing qualify as well. The first row has a ratio above 300, yet
  // reports only the collection scan. High load joins in where ten or more runs make up all the
  // time.
  const Case cases[] = {
      {"collscan never with low selectivity",
       {{.plan = "COLLSCAN", .docs = 500, .returned = 1.5}, {.plan = "COLLSCAN", .docs = 500, .returned = 1.5}},
       "collscan "},
      {"low selectivity", scan(10, 200, 0.5), "lowSelectivity highLoad "},
      {"too few docs per execution", scan(25, 80, 0.2), "highLoad "},
      {"nothing returned bound", std::vector<OpSpec>(2, OpSpec{.docs = 100, .returned = 0}), "lowSelectivity "},
      {"sort", {{.sort = true}}, "inMemorySort "},
  };
  for (const Case& c : cases) {
    auto patterns = group(c.ops);
    ASSERT_EQ(patterns.size(), 1u) << c.name;
    EXPECT_EQ(reasons(patterns[0]), c.expected) << c.name;
  }
}

TEST(PatternGrouping, HighLoadNeedsTenExecutionsAndATenthOfTheTime) {
  // Nine runs take 900 of 901 ms, almost everything, and still give no high load because the tenth
  // execution is missing.
  std::vector<OpSpec> ops(9, OpSpec{.ms = 100});
  ops.push_back({.command = R"({"find":"other"})", .ms = 1});
  auto nine = group(ops);
  EXPECT_EQ(reasons(nine[0]), "");

  // Ten runs of 1 ms beside one of 90 ms make 10 of 100 ms, exactly a tenth, so the bound is
  // inclusive. The other pattern has the larger total and comes first, which puts users at
  // position 1.
  std::vector<OpSpec> ten(10, OpSpec{.ms = 1});
  ten.push_back({.command = R"({"find":"other"})", .ms = 90});
  auto patterns = group(ten);
  ASSERT_EQ(patterns.size(), 2u);
  EXPECT_EQ(patterns[1].coll, "users");
  EXPECT_EQ(reasons(patterns[1]), "highLoad ");
  EXPECT_FALSE(patterns[1].suggestion);  // load alone gets no index
}

TEST(PatternGrouping, Suggestions) {
  auto collscan = group({{.command = R"({"find":"users","filter":{"a":1},"sort":{"b":-1}})", .plan = "COLLSCAN"}})[0];
  ASSERT_TRUE(collscan.suggestion);
  EXPECT_EQ(collscan.suggestion->keys, R"({"a":1,"b":-1})");
  EXPECT_EQ(collscan.suggestion->keys_text, "{ a: 1, b: -1 }");
  EXPECT_EQ(collscan.suggestion->name, "a_1_b_-1");

  // An insert still forms a pattern, but has no filter or sort to build an index from, even with a
  // collection scan.
  EXPECT_FALSE(group({{.command = R"({"insert":"logs","documents":[]})", .plan = "COLLSCAN"}})[0].suggestion);

  // The getMore itself holds no filter; the suggestion a_1 comes from the find that opened the
  // cursor.
  auto get_more = group({{.command = R"({"getMore":5,"collection":"users"})",
                          .plan = "COLLSCAN",
                          .op = "getMore",
                          .origin = R"({"find":"users","filter":{"a":5}})"}})[0];
  ASSERT_TRUE(get_more.suggestion);
  EXPECT_EQ(get_more.suggestion->name, "a_1");
}

TEST(PatternGrouping, SetsAndSample) {
  std::vector<OpSpec> ops;
  // The order matters: P3, P1, P6x, P2 and P5 fill the limit of five distinct plans, so P4 is
  // dropped even though it would sort before P5. Empty and repeated plans take no place.
  for (const char* plan : {"P3", "P1", "", "P6x", "P2", "P5", "P4", "P1"}) {
    ops.push_back({.plan = plan, .app = "app", .client = "10.1.2.3:51544"});
  }
  // This and the next operation tie as the slowest at 50 ms, and the sample stays with the one
  // seen first. An empty app name is left out of the apps, while the empty host of ":27017" is
  // kept among the hosts.
  ops.push_back({.ms = 50, .conn = "first", .app = "", .client = "[::1]:27017"});
  ops.push_back({.ms = 50, .conn = "second", .client = ":27017"});
  auto p = group(ops)[0];
  EXPECT_EQ(p.plans, (std::vector<std::string>{"P1", "P2", "P3", "P5", "P6x"}));
  EXPECT_EQ(p.apps, std::vector<std::string>{"app"});
  EXPECT_EQ(p.hosts, (std::vector<std::string>{"", "10.1.2.3", "::1"}));
  EXPECT_EQ(p.sample_conn_id, "first");
}

TEST(PatternGrouping, OrderIdAndJson) {
  // Fixes the id for known input, so a change to how ids are computed shows up here.
  EXPECT_EQ(pattern_id("find", "users", "{}"), "cb64cb425fb79272");
  // The 9 ms pattern leads. The other two tie at 5 ms, so their order follows from their ids and
  // not from their place in the input.
  auto patterns = group({{.command = R"({"find":"b"})", .ms = 5},
                         {.command = R"({"find":"a"})", .ms = 5},
                         {.command = R"({"find":"c"})", .ms = 9}});
  ASSERT_EQ(patterns.size(), 3u);
  EXPECT_EQ(patterns[0].coll, "c");
  EXPECT_LT(patterns[1].id, patterns[2].id);
  // Many patterns over a few totals (a NaN among them): largest total first,
  // then the ids in byte order, every pattern once.
  std::vector<OpSpec> many;
  std::vector<std::string> commands;
  // OpSpec keeps only a pointer to the text. Without this reservation a growing vector would move
  // the strings, and pointers into short strings stored inside the string object would dangle.
  commands.reserve(300);
  const double totals[] = {5, 9, 5, 7, std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 300; ++i) {
    commands.push_back(R"({"find":"c)" + std::to_string(i) + R"("})");
    many.push_back({.command = commands.back().c_str(), .ms = totals[i % 5]});
  }
  const auto sorted = group(many);
  ASSERT_EQ(sorted.size(), many.size());
  // strong_order gives NaN a fixed place among the totals. A plain < would treat NaN as equal to
  // everything, which is no valid ordering for a sort.
  EXPECT_TRUE(std::ranges::is_sorted(sorted, [](const QueryPattern& a, const QueryPattern& b) {
    if (auto by_time = std::strong_order(b.total_ms, a.total_ms); by_time != 0) return by_time < 0;
    return a.id < b.id;
  }));
  std::set<std::string> colls;
  for (const QueryPattern& p : sorted) colls.insert(p.coll);
  // 300 patterns with 300 different collections means that none was lost or listed twice.
  EXPECT_EQ(colls.size(), many.size());

  Json json = patterns[0];
  std::string keys;
  // Joins the key names in output order, so the check covers both the names and their sequence.
  for (const auto& [k, v] : json.items()) keys += k + ",";
  EXPECT_EQ(keys,
            "id,op,coll,shape,kind,reasons,executions,slowExecutions,totalMs,avgMs,maxMs,docsExamined,keysExamined,"
            "returned,databases,dbCount,serverCount,apps,hosts,plans,suggestion,sample,sampleConnId,");
  EXPECT_EQ(
      json["databases"][0].dump(),
      R"({"connId":"c1","server":"server c1","db":"shop","executions":1,"totalMs":9.0,"existingIndex":null,"indexCheckFailed":false})");
  EXPECT_TRUE(json["suggestion"].is_null());
  EXPECT_EQ(json["sample"]["ns"], "shop.users");
}

TEST(PatternGrouping, ClientHost) {
  // A port is cut off only if it is all digits after a single colon: "host:12a" stays whole, and
  // fe80::1 is kept as a bare IPv6 address. Brackets are removed even when the closing one is
  // missing, and a trailing colon is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"10.1.2.3:51544", "10.1.2.3"}, {"[::1]:27017", "::1"}, {"[::1", "::1"},   {"fe80::1", "fe80::1"},
      {"app-server", "app-server"},   {":27017", ""},         {"host:", "host"}, {"host:12a", "host:12a"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(client_host(in), out) << in;
}

// Commands that differ only in what a shape replaces share a structure key;
// commands whose shapes differ never do. Either way the key and the shape
// agree, which is what lets grouping build one shape per key.
TEST(PatternGrouping, StructureKeysFollowShapes) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Plain values may differ under one key, but their type may not: 1 and 7 agree, 1 and 1.5 do
  // not. Values that steer the query, such as sort directions, $type, $exists and regex options,
  // stay part of the key. Timestamp seconds must fit in 32 unsigned bits, at most 4294967295, so
  // 3000000000 and 4000000000 share a key and 5000000000 does not.
  const Case cases[] = {
      {R"({"find":"c","filter":{"a":1,"b":"x"}})", R"({"find":"c","filter":{"a":7,"b":"x"}})", true},
      {R"({"find":"c","filter":{"a":{"$gt":1}}})", R"({"find":"c","filter":{"a":{"$gt":99}}})", true},
      {R"({"find":"c","filter":{"a":{"$in":[1,2]}}})", R"({"find":"c","filter":{"a":{"$in":[5,6]}}})", true},
      // Lists of other lengths may share a shape; the key keeps them apart,
      // which costs one more shape and never a wrong group.
      {R"({"find":"c","filter":{"a":{"$in":[1,2]}}})", R"({"find":"c","filter":{"a":{"$in":[5,6,7]}}})", false},
      {R"({"find":"c","filter":{"a":{"$type":2}}})", R"({"find":"c","filter":{"a":{"$type":3}}})", false},
      {R"({"find":"c","sort":{"a":1}})", R"({"find":"c","sort":{"a":-1}})", false},
      {R"({"find":"c","projection":{"a":0}})", R"({"find":"c","projection":{"a":1}})", false},
      {R"({"find":"c","filter":{"a":{"$exists":0}}})", R"({"find":"c","filter":{"a":{"$exists":1}}})", false},
      {R"({"find":"c","limit":0})", R"({"find":"c","limit":5})", false},
      {R"({"find":"c","filter":{"a":{"$regex":"x","$options":"i"}}})",
       R"({"find":"c","filter":{"a":{"$regex":"x","$options":"m"}}})", false},
      {R"({"find":"c","filter":{"a":1}})", R"({"find":"d","filter":{"a":1}})", false},
      {R"({"find":"c","filter":{"n":{"$numberLong":"5"}}})", R"({"find":"c","filter":{"n":{"$numberLong":"x"}}})",
       false},
      {R"({"find":"c","filter":{"a":1}})", R"({"find":"c","filter":{"a":1.5}})", false},
      // Valid and invalid Extended JSON never share a key.
      {R"({"find":"c","filter":{"a":{"$minKey":1}}})", R"({"find":"c","filter":{"a":{"$minKey":2}}})", false},
      {R"({"find":"c","filter":{"a":{"$maxKey":1}}})", R"({"find":"c","filter":{"a":{"$maxKey":0}}})", false},
      {R"({"find":"c","filter":{"ts":{"$timestamp":{"t":3000000000,"i":1}}}})",
       R"({"find":"c","filter":{"ts":{"$timestamp":{"t":5000000000,"i":1}}}})", false},
      {R"({"find":"c","filter":{"ts":{"$timestamp":{"t":3000000000,"i":1}}}})",
       R"({"find":"c","filter":{"ts":{"$timestamp":{"t":4000000000,"i":7}}}})", true},
      // Texts and keys that read the same once joined, values moved from
      // one level to another, and texts past a word of the hash.
      {R"({"find":"c","filter":{"ab":"c"}})", R"({"find":"c","filter":{"a":"bc"}})", false},
      {R"({"find":"c","filter":{"a":"b","c":"d"}})", R"({"find":"c","filter":{"a":"bc","":"d"}})", false},
      {R"({"find":"c","filter":{"a":{},"b":1}})", R"({"find":"c","filter":{"a":{"b":1}}})", false},
      {R"({"find":"c","filter":{"a":[]}})", R"({"find":"c","filter":{"a":{}}})", false},
      {R"({"find":"c","filter":{"a":"x"}})", R"({"find":"c","filter":{"a":["x"]}})", false},
      {R"({"find":"c","filter":{"a":{"$in":["x",["y"]]}}})", R"({"find":"c","filter":{"a":{"$in":[["x"],"y"]}}})",
       false},
      {R"({"find":"a collection of a long name","filter":{"a field of a long name":"a value past eight"}})",
       R"({"find":"a collection of a long name","filter":{"a field of a long name":"a value past eighT"}})", false},
      {R"({"find":"a collection of a long name","filter":{"a field of a long name":"a value past eight"}})",
       R"({"find":"a collection of a long name","filter":{"a field of a long name":"a value past eight"}})", true},
  };
  for (const Case& c : cases) {
    const Json a = Json::parse(c.a);
    const Json b = Json::parse(c.b);
    const auto key_a = monitor::command_structure_key("find", a, nullptr);
    const auto key_b = monitor::command_structure_key("find", b, nullptr);
    ASSERT_TRUE(key_a && key_b) << c.a;
    EXPECT_EQ(*key_a == *key_b, c.same) << c.a << " / " << c.b;
    // Only this direction is checked, since different keys are allowed to lead to the same shape.
    if (*key_a == *key_b) {
      auto shape_a = command_shape("find", a, nullptr);
      auto shape_b = command_shape("find", b, nullptr);
      ASSERT_TRUE(shape_a && shape_b) << c.a;
      EXPECT_EQ(shape_a->shape, shape_b->shape) << c.a;
    }
  }

  // Grouping with the keys the reader sets gives the patterns it gives
  // without them.
  std::vector<ObservedOp> keyed;
  std::vector<ObservedOp> unkeyed;
  for (const Case& c : cases) {
    for (const char* text : {c.a, c.b}) {
      ObservedOp o;
      o.op.op = "find";
      o.op.ns = "db.c";
      o.op.command = Json::parse(text);
      o.op.duration_ms = 5;
      // The copy has to be stored before the key is set on the next line, or both lists would
      // carry keys and the comparison would prove nothing.
      unkeyed.push_back(o);
      o.op.structure_key = monitor::command_structure_key("find", o.op.command.tree(), nullptr);
      keyed.push_back(std::move(o));
    }
  }
  std::vector<std::string> shapes_keyed;
  std::vector<std::string> shapes_unkeyed;
  // Ids and shapes are compared because they must not depend on the input order; the sample can,
  // as a tie goes to the operation seen first.
  for (const QueryPattern& p : group_query_patterns(keyed)) shapes_keyed.push_back(p.id + " " + p.shape);
  for (const QueryPattern& p : group_query_patterns(unkeyed)) shapes_unkeyed.push_back(p.id + " " + p.shape);
  EXPECT_EQ(shapes_keyed, shapes_unkeyed);
  // Two empty lists would also be equal, so this makes sure that something was grouped.
  EXPECT_FALSE(shapes_keyed.empty());
  // Nor does the order of the operations change the patterns.
  std::ranges::reverse(keyed);
  std::vector<std::string> shapes_reversed;
  for (const QueryPattern& p : group_query_patterns(keyed)) shapes_reversed.push_back(p.id + " " + p.shape);
  // Sorting both lists compares which patterns exist, whatever order they were returned in.
  std::ranges::sort(shapes_keyed);
  std::ranges::sort(shapes_reversed);
  EXPECT_EQ(shapes_keyed, shapes_reversed);
}

}  // namespace
}  // namespace mg::analysis
