/*
 * Pins how normalize_command turns a command written as shell text into one common form (op,
 * collection, filter, sort, projection, skip, limit) plus a command that can be explained, and how
 * integer_field converts numbers. Table rows are parsed with shell, normalized, and compared field
 * by field. Documents are compared as canonical text, so a mismatch prints as readable strings.
 * Commands that yield no normalized form have a test of their own.
 */
#include "analysis/command_shape.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analysis/shell_doc.hpp"

namespace mg::analysis {
namespace {

using testing::canonical;
using testing::canonical_shell;
using testing::shell;

// Keeps an absent document apart from an empty one: absent gives "none", while {} gives its
// canonical text. The sort and projection checks depend on that difference.
std::string optional_doc(const std::optional<bson::Document>& doc) { return doc ? canonical(*doc) : "none"; }

// A command is turned down when its first key is not a supported operation in an accepted
// spelling, or when its body has nothing to analyse. An update needs a document as its first
// entry, so both [] and [5] fail, and a delete needs its deletes list. Spelling counts:
// findAndModify and findandmodify pass in the next test, findandModify does not.
TEST(NormalizeCommand, NotAnalysable) {
  for (const char* text :
       {"{}", "{insert: 'c', documents: [{a: 1}]}", "{createIndexes: 'c', indexes: []}", "{remove: 'c', q: {}}",
        "{getMore: NumberLong(1), collection: 'c'}", "{update: 'c', updates: []}", "{update: 'c', updates: [5]}",
        "{delete: 'c'}", "{FIND: 'c'}", "{findandModify: 'c'}"}) {
    EXPECT_FALSE(normalize_command(shell(text))) << text;
  }
}

// Wrongly typed parts do not reject a command here. A numeric collection name becomes '', filter:
// 7 becomes {}, a numeric distinct key becomes '', and a pipeline that is a string becomes []. An
// empty sort counts as no sort, yet the explain command still carries sort: {} as it was written.
TEST(NormalizeCommand, Cases) {
  struct Case {
    const char* command;
    const char* op;
    const char* coll;
    const char* filter;
    const char* sort;  // "none" when absent
    const char* projection;
    // Skip 2.7 is read as 2 and a limit given as the string '10' is read as absent, while the
    // explain command keeps both values untouched. The limit of a count is neither read nor passed
    // on.
    std::optional<std::int64_t> skip;
    std::optional<std::int64_t> limit;
    // The rebuilt command has a fixed field order whatever the input order, and drops what is not
    // carried over, such as comment, batchSize, ordered and new. Of several updates only the first
    // stays. The op findandmodify keeps its spelling in op but is written findAndModify here.
    const char* explain;
  };
  // For an aggregate, the filter comes from the $match stages at the head of the pipeline. $match
  // {a: 1}, $match {b: 2}, $sort, $match {d: 3} gives {$and: [{a: 1}, {b: 2}]}, and the match
  // after the sort is left out. A pipeline that starts with $sort has filter {}. The explain
  // pipeline loses $out, $merge and entries that are not documents, and gains cursor: {} if it had
  // none.
  const Case cases[] = {
      {"{find: 'c'}", "find", "c", "{}", nullptr, nullptr, {}, {}, "{find: 'c', filter: {}}"},
      {"{find: 5, filter: {a: 1}}", "find", "", "{a: 1}", nullptr, nullptr, {}, {}, "{find: '', filter: {a: 1}}"},
      {"{find: 'c', filter: {}, sort: {}}",
       "find",
       "c",
       "{}",
       nullptr,
       nullptr,
       {},
       {},
       "{find: 'c', filter: {}, sort: {}}"},
      {"{find: 'c', skip: 2.7, limit: '10'}",
       "find",
       "c",
       "{}",
       nullptr,
       nullptr,
       2,
       {},
       "{find: 'c', filter: {}, skip: 2.7, limit: '10'}"},
      {"{find: 'c', comment: 'x', batchSize: 10, filter: {a: 1}}",
       "find",
       "c",
       "{a: 1}",
       nullptr,
       nullptr,
       {},
       {},
       "{find: 'c', filter: {a: 1}}"},
      {"{find: 'c', collation: {locale: 'fr'}, hint: 'a_1', limit: NumberLong(5), projection: {a: 1}, sort: {b: -1}, "
       "filter: 7}",
       "find",
       "c",
       "{}",
       "{b: -1}",
       "{a: 1}",
       {},
       5,
       "{find: 'c', filter: {}, sort: {b: -1}, projection: {a: 1}, limit: NumberLong(5), hint: 'a_1', collation: "
       "{locale: 'fr'}}"},
      {"{count: 'c', query: {a: 1}, limit: 3}",
       "count",
       "c",
       "{a: 1}",
       nullptr,
       nullptr,
       {},
       {},
       "{count: 'c', query: {a: 1}}"},
      {"{findandmodify: 'c', query: {a: 1}, remove: true}",
       "findandmodify",
       "c",
       "{a: 1}",
       nullptr,
       nullptr,
       {},
       {},
       "{findAndModify: 'c', query: {a: 1}, remove: true}"},
      {"{findAndModify: 'c', sort: {a: 1}, update: {$set: {b: 1}}, new: true}",
       "findAndModify",
       "c",
       "{}",
       "{a: 1}",
       nullptr,
       {},
       {},
       "{findAndModify: 'c', query: {}, sort: {a: 1}, update: {$set: {b: 1}}}"},
      {"{update: 'c', updates: [{q: {a: 1}, u: {$set: {x: 1}}}, {q: {b: 1}, u: {}}], ordered: true}",
       "update",
       "c",
       "{a: 1}",
       nullptr,
       nullptr,
       {},
       {},
       "{update: 'c', updates: [{q: {a: 1}, u: {$set: {x: 1}}}]}"},
      {"{delete: 'c', deletes: [{q: {}, limit: 1}]}",
       "delete",
       "c",
       "{}",
       nullptr,
       nullptr,
       {},
       {},
       "{delete: 'c', deletes: [{q: {}, limit: 1}]}"},
      {"{distinct: 'c', key: 'k', query: {a: 1}}",
       "distinct",
       "c",
       "{a: 1}",
       nullptr,
       nullptr,
       {},
       {},
       "{distinct: 'c', key: 'k', query: {a: 1}}"},
      {"{distinct: 'c', key: 5}",
       "distinct",
       "c",
       "{}",
       nullptr,
       nullptr,
       {},
       {},
       "{distinct: 'c', key: '', query: {}}"},
      {"{aggregate: 'c', pipeline: [{$match: {a: 1}}, {$match: {b: 2}}, {$sort: {c: -1}}, {$match: {d: 3}}], "
       "cursor: {}}",
       "aggregate",
       "c",
       "{$and: [{a: 1}, {b: 2}]}",
       "{c: -1}",
       nullptr,
       {},
       {},
       "{aggregate: 'c', pipeline: [{$match: {a: 1}}, {$match: {b: 2}}, {$sort: {c: -1}}, {$match: {d: 3}}], cursor: "
       "{}}"},
      {"{aggregate: 'c', pipeline: [{$sort: {c: 1}}, {$match: {a: 1}}]}",
       "aggregate",
       "c",
       "{}",
       "{c: 1}",
       nullptr,
       {},
       {},
       "{aggregate: 'c', pipeline: [{$sort: {c: 1}}, {$match: {a: 1}}], cursor: {}}"},
      {"{aggregate: 'c', pipeline: [{$match: {a: 1}}, 5, {$merge: {into: 'y'}}, {$out: 'x'}], collation: {locale: "
       "'fr'}, hint: {a: 1}}",
       "aggregate",
       "c",
       "{a: 1}",
       nullptr,
       nullptr,
       {},
       {},
       "{aggregate: 'c', pipeline: [{$match: {a: 1}}], cursor: {}, hint: {a: 1}, collation: {locale: 'fr'}}"},
      {"{aggregate: 'c', pipeline: 'x'}",
       "aggregate",
       "c",
       "{}",
       nullptr,
       nullptr,
       {},
       {},
       "{aggregate: 'c', pipeline: [], cursor: {}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto normalized = normalize_command(shell(c.command));
    // Leaves the test before the empty optional would be dereferenced below; rows after a rejected
    // one are then not run.
    ASSERT_TRUE(normalized);
    EXPECT_EQ(normalized->op, c.op);
    EXPECT_EQ(normalized->coll, c.coll);
    EXPECT_EQ(canonical(normalized->filter), canonical_shell(c.filter));
    EXPECT_EQ(optional_doc(normalized->sort), c.sort ? canonical_shell(c.sort) : "none");
    EXPECT_EQ(optional_doc(normalized->projection), c.projection ? canonical_shell(c.projection) : "none");
    EXPECT_EQ(normalized->skip, c.skip);
    EXPECT_EQ(normalized->limit, c.limit);
    EXPECT_EQ(canonical(normalized->explain_command), canonical_shell(c.explain));
  }
}

// A double beyond the 64-bit range is clamped to the nearest limit, since converting it directly
// is undefined in C++. NaN gives 0 and a decimal 7.9 loses its fraction. A boolean is no number
// here, so it reads the same as a missing field.
TEST(NormalizeCommand, IntegerFieldSaturates) {
  auto doc = shell("{a: 1e300, b: -1e300, c: NaN, d: NumberDecimal('7.9'), e: true}");
  EXPECT_EQ(integer_field(doc, "a"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(integer_field(doc, "b"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(integer_field(doc, "c"), 0);
  EXPECT_EQ(integer_field(doc, "d"), 7);
  EXPECT_EQ(integer_field(doc, "e"), std::nullopt);
  EXPECT_EQ(integer_field(doc, "missing"), std::nullopt);
}

}  // namespace
}  // namespace mg::analysis
