#include "monitor/hot_collections.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/json.hpp"

#include "monitor/fixtures.hpp"

namespace mg::monitor {
namespace {

using testing::ejson;
using testing::fixture;

TEST(TopTotals, ReadsTheNamespacesOfARecordedReply) {
  TopTotalsMap totals = parse_top_result(fixture("top_1.json"));
  EXPECT_EQ(totals.size(), 7u);  // "note" is skipped
  EXPECT_FALSE(totals.contains("note"));
  ASSERT_TRUE(totals.contains("shop.orders"));
  EXPECT_EQ(totals["shop.orders"].time, 100000);
  EXPECT_EQ(totals["shop.orders"].reads, 1000);
  EXPECT_EQ(totals["shop.orders"].writes, 200);
}

TEST(TopTotals, OddShapesGiveFewerNamespacesNeverAFailure) {
  EXPECT_TRUE(parse_top_result(ejson(R"({"ok": 1})")).empty());
  EXPECT_TRUE(parse_top_result(ejson(R"({"totals": [1, 2]})")).empty());
  TopTotalsMap totals = parse_top_result(ejson(R"({"totals": {"a.b": 5, "c.d": {"total": "x"}}})"));
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_EQ(totals["c.d"].time, 0);
}

TEST(HotCollections, BusiestFirstBetweenTwoRecordedReplies) {
  auto hot = hot_collections(parse_top_result(fixture("top_2.json")), parse_top_result(fixture("top_1.json")), 2.0);
  // Time gained: orders 30000, users 10000, administration.audit 10000;
  // carts did not grow, invoices is new, admin/local/config never count.
  ASSERT_EQ(hot.size(), 3u);
  EXPECT_EQ(hot[0].ns, "shop.orders");
  EXPECT_DOUBLE_EQ(hot[0].load, 0.6);
  EXPECT_DOUBLE_EQ(hot[0].reads, 120);
  EXPECT_DOUBLE_EQ(hot[0].writes, 30);
  EXPECT_DOUBLE_EQ(hot[1].load, 0.2);
  EXPECT_DOUBLE_EQ(hot[2].load, 0.2);
  std::set<std::string> tail = {hot[1].ns, hot[2].ns};
  EXPECT_EQ(tail, (std::set<std::string>{"shop.users", "administration.audit"}));
  EXPECT_EQ(to_json(hot[0]).dump(), R"({"ns":"shop.orders","load":0.6,"reads":120.0,"writes":30.0})");
}

TopTotalsMap totals(std::initializer_list<std::pair<const char*, TopTotals>> rows) {
  TopTotalsMap out;
  for (const auto& [ns, t] : rows) out[ns] = t;
  return out;
}

TEST(HotCollections, EdgeCases) {
  // Empty previous totals: nothing to compare with.
  EXPECT_TRUE(hot_collections(totals({{"a.b", {10, 1, 1}}}), {}, 1.0).empty());
  // A server restart: every total fell.
  EXPECT_TRUE(hot_collections(totals({{"a.b", {10, 1, 1}}}), totals({{"a.b", {500, 50, 50}}}), 1.0).empty());
  // One namespace alone carries the whole load; no time elapsed gives rates of 0.
  auto single = hot_collections(totals({{"a.b", {20, 9, 9}}}), totals({{"a.b", {10, 1, 1}}}), 0.0);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_DOUBLE_EQ(single[0].load, 1.0);
  EXPECT_DOUBLE_EQ(single[0].reads, 0);
  // Lock counts that fell while time grew give 0, never a negative rate.
  auto fell = hot_collections(totals({{"a.b", {20, 1, 1}}}), totals({{"a.b", {10, 5, 5}}}), 1.0);
  ASSERT_EQ(fell.size(), 1u);
  EXPECT_DOUBLE_EQ(fell[0].reads, 0);
  EXPECT_DOUBLE_EQ(fell[0].writes, 0);
}

TEST(HotCollections, KeepsTheTenBusiestOfTwelve) {
  TopTotalsMap previous;
  TopTotalsMap current;
  for (int i = 1; i <= 12; ++i) {
    const std::string ns = "db.c" + std::to_string(i);
    previous[ns] = {0, 0, 0};
    current[ns] = {static_cast<double>(i), 0, 0};
  }
  auto hot = hot_collections(current, previous, 1.0);
  ASSERT_EQ(hot.size(), 10u);
  EXPECT_EQ(hot.front().ns, "db.c12");
  EXPECT_EQ(hot.back().ns, "db.c3");
  double sum = 0;
  for (std::size_t i = 0; i < hot.size(); ++i) {
    sum += hot[i].load;
    if (i > 0) {
      EXPECT_GE(hot[i - 1].load, hot[i].load);
    }
  }
  EXPECT_NEAR(sum, 75.0 / 78.0, 1e-12);  // the two dropped still count in the total
}

}  // namespace
}  // namespace mg::monitor
