/*
 * Checks the index suggested for a filter and sort, the names and display text made from its keys,
 * and the test of whether an existing index already begins with those keys. The suggestion puts
 * equality fields first, then sort fields, then ranges. The helper suggest runs a filter through
 * scan_filter as real callers must, while ForCommand starts from a normalized command.
 */
#include "analysis/index_suggestion.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analysis/shell_doc.hpp"
#include "core/json.hpp"

namespace mg::analysis {
namespace {

using testing::canonical;
using testing::canonical_shell;
using testing::shell;

// A null sort leaves the view empty, which differs from passing "{}". The view points into
// sort_doc, so that document must outlive the call to suggest_esr_index.
bson::Document suggest(const char* filter, const char* sort) {
  FilterScan scan;
  scan_filter(shell(filter), scan);
  std::optional<bson::Document> sort_doc;
  if (sort) sort_doc = shell(sort);
  std::optional<bson::DocumentView> sort_view;
  if (sort_doc) sort_view = sort_doc->view();
  return suggest_esr_index(scan.fields, sort_view);
}

TEST(IndexSuggestion, EqualitySortRange) {
  struct Case {
    const char* filter;
    const char* sort;  // nullptr: no sort
    const char* keys;
    const char* name;
    const char* display;
  };
  // $in counts as an equality when there is no sort, giving a, b; with sort {c: 1} it moves behind
  // the sort, giving b, c, a. A field already placed is not repeated, so sort {a: -1} leaves a: 1
  // as it is. Sort values shrink to their sign, -3 to -1, and $meta gives 1. At most six keys are
  // kept: eight equality fields are cut to six and leave no room for the sort. Negations, geo
  // conditions and unanchored or case-insensitive regexes add no key.
  const Case cases[] = {
      {"{status: 'A', qty: {$gt: 5}}", "{created: -1}", "{status: 1, created: -1, qty: 1}", "status_1_created_-1_qty_1",
       "{ status: 1, created: -1, qty: 1 }"},
      {"{a: {$in: [1, 2]}, b: 3}", nullptr, "{a: 1, b: 1}", "a_1_b_1", "{ a: 1, b: 1 }"},
      {"{a: {$in: [1, 2]}, b: 3}", "{c: 1}", "{b: 1, c: 1, a: 1}", "b_1_c_1_a_1", "{ b: 1, c: 1, a: 1 }"},
      {"{a: {$in: [1, 2]}}", "{$natural: 1}", "{a: 1}", "a_1", "{ a: 1 }"},
      {"{a: {$in: [1, 2]}}", "{}", "{a: 1}", "a_1", "{ a: 1 }"},
      {"{a: 1}", "{a: -1, b: 1}", "{a: 1, b: 1}", "a_1_b_1", "{ a: 1, b: 1 }"},
      {"{}", "{score: {$meta: 'textScore'}, t: NumberLong(-3)}", "{score: 1, t: -1}", "score_1_t_-1",
       "{ score: 1, t: -1 }"},
      {"{a: {$ne: 1}, b: /x/, c: /y/i, loc: {$near: [0, 0]}}", nullptr, "{}", "", "{  }"},
      {"{b: /^x/}", nullptr, "{b: 1}", "b_1", "{ b: 1 }"},
      {"{a: 1, b: 1, c: 1, d: 1, e: 1, f: 1, g: 1, h: 1}", "{s: 1}", "{a: 1, b: 1, c: 1, d: 1, e: 1, f: 1}",
       "a_1_b_1_c_1_d_1_e_1_f_1", "{ a: 1, b: 1, c: 1, d: 1, e: 1, f: 1 }"},
      {"{$and: [{a: 1}, {a: {$gt: 0}}]}", nullptr, "{a: 1}", "a_1", "{ a: 1 }"},
      // Operators and positional parts are never index fields.
      {"{$jsonSchema: {required: ['a']}, b: 1}", nullptr, "{b: 1}", "b_1", "{ b: 1 }"},
      {"{'a.$': 1, $where: 'x', $comment: 'c'}", "{'$s': 1, c: 1}", "{c: 1}", "c_1", "{ c: 1 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " sort " + (c.sort ? c.sort : "none"));
    auto keys = suggest(c.filter, c.sort);
    EXPECT_EQ(canonical(keys), canonical_shell(c.keys));
    // The name spells out the keys in sequence, so this check also fixes their order.
    EXPECT_EQ(index_name_from_directions(keys), c.name);
    EXPECT_EQ(format_index_keys(keys), c.display);
  }
}

TEST(IndexSuggestion, ForCommand) {
  auto command = normalize_command(shell("{find: 'c', filter: {x: 1, y: {$lt: 3}}, sort: {z: -1}}"));
  ASSERT_TRUE(command);
  EXPECT_EQ(canonical(suggest_index_for_command(*command)), canonical_shell("{x: 1, z: -1, y: 1}"));
}

TEST(IndexSuggestion, HasPrefix) {
  struct Case {
    const char* pattern;
    const char* prefix;
    bool expected;
  };
  // Directions may match as they are or all reversed, since an index can be read backwards: {a:
  // -1, b: 1} fits {a: 1, b: -1}, but {a: 1, b: 1} does not. Only keys within the length of the
  // prefix count, so a text key after it does no harm, and an empty prefix fits any index here.
  const Case cases[] = {
      {"{a: 1, b: -1}", "{a: 1}", true},
      {"{a: 1, b: -1}", "{a: -1}", true},
      {"{a: 1, b: -1}", "{a: -1, b: 1}", true},
      {"{a: 1, b: -1}", "{a: 1, b: 1}", false},
      {"{a: 1, b: -1}", "{b: -1}", false},
      {"{a: 1, b: -1}", "{a: 1, b: -1, c: 1}", false},
      {"{a: 1.0}", "{a: 1}", true},
      {"{a: 0}", "{a: 1}", true},
      // A text, hashed or geo key serves no ordered suggestion.
      {"{a: 'text'}", "{a: 1}", false},
      {"{a: 'hashed'}", "{a: -1}", false},
      {"{a: 1, b: '2dsphere'}", "{a: 1, b: 1}", false},
      {"{a: -1, b: 'text'}", "{a: 1}", true},
      {"{a: 'text'}", "{a: 'text'}", true},
      {"{a: 'text', b: 1}", "{a: 'hashed', b: 1}", false},
      {"{a: 1}", "{}", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index_has_prefix(shell(c.pattern), shell(c.prefix)), c.expected) << c.pattern << " / " << c.prefix;
  }
}

TEST(IndexSuggestion, NamesAndJson) {
  EXPECT_EQ(index_name_from_directions(shell("{a: 'text'}")), "a_1");
  // The name keeps the whole part of a number, so -2.5 becomes -2 and is not reduced to its sign.
  EXPECT_EQ(index_name_from_directions(shell("{a: 1.9, b: -2.5}")), "a_1_b_-2");
  EXPECT_EQ(format_index_keys(shell("{a: 'text', b: -1.5}")), "{ a: \"text\", b: -1 }");
  mg::Json json = IndexSuggestion{"{\"a\":1}", "a_1", std::nullopt, "x_1"};
  // The keys are JSON text inside a string, hence the escaped quotes, and an absent existing index
  // is written as null.
  EXPECT_EQ(json.dump(), R"({"keys":"{\"a\":1}","name":"a_1","existing":null,"extends":"x_1"})");
}

}  // namespace
}  // namespace mg::analysis
