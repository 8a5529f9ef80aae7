// Find query: reading the record, preparation, the find command, and the
// conversion of values to BSON.

#include <gtest/gtest.h>

#include "core/json.hpp"

#include "bson/extended_json.hpp"
#include "query/find_query.hpp"
#include "query/to_bson.hpp"
#include "query_test_util.hpp"
#include "testing.hpp"

namespace mg::query {
namespace {

using Json = mg::Json;

// Member order is part of this text, so the command tests below also check the order of the
// fields.
std::string doc_text(const Document& d) { return to_canonical_json(d).dump(); }

// The BSON bytes libbson produces, shown as libbson's own canonical JSON, so
// the conversion is checked by an independent reader.
std::string bson_text(const Document& d) {
  auto b = to_bson(d);
  if (!b) return b.error().to_text();
  // libbson allocates this string and the caller has to release it with bson_free, so it is copied
  // into a std::string first.
  char* json = bson_as_canonical_extended_json(&b->get(), nullptr);
  std::string out(json);
  bson_free(json);
  return out;
}

// Reading only sorts the record into fields. The shell texts are stored unparsed, null counts as
// absent, an unknown key such as other is ignored, and a negative limit is accepted, to be dropped
// later by prepare_find_query.
TEST(FindQuery, ReadsTheRecord) {
  auto q = find_query_from_json(Json::parse(
      R"({"filter": "{a: 1}", "projection": null, "sort": "{a: -1}", "hint": "'a_1'", "skip": 5,
          "limit": -3, "maxTimeMs": 1500, "other": [1, 2]})"));
  ASSERT_TRUE(q.has_value()) << q.error();
  EXPECT_EQ(q->filter, "{a: 1}");
  EXPECT_FALSE(q->projection.has_value());
  EXPECT_EQ(q->sort, "{a: -1}");
  EXPECT_FALSE(q->collation.has_value());
  EXPECT_EQ(q->hint, "'a_1'");
  EXPECT_EQ(q->skip, 5u);
  EXPECT_EQ(q->limit, -3);
  EXPECT_EQ(q->max_time_ms, 1500u);

  // The messages separate two failures: "invalid type" for the wrong sort of JSON value, and
  // "invalid value" for an integer outside the field's range. So skip refuses -1 as a value but
  // 1.5 as a type, and limit refuses 9223372036854775808, one past the signed maximum.
  struct Bad {
    const char* json;
    const char* explanation;
  } bad[] = {
      {R"("x")", R"(invalid type: string "x", expected struct FindQuery)"},
      {"5", "invalid type: integer `5`, expected struct FindQuery"},
      {"true", "invalid type: boolean `true`, expected struct FindQuery"},
      {"null", "invalid type: null, expected struct FindQuery"},
      {R"({"filter": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"hint": {"a": 1}})", "invalid type: map, expected a string"},
      {R"({"skip": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"skip": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"maxTimeMs": -2})", "invalid value: integer `-2`, expected u64"},
      {R"({"limit": 2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"limit": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& b : bad) {
    auto r = find_query_from_json(Json::parse(b.json));
    ASSERT_FALSE(r.has_value()) << b.json;
    EXPECT_EQ(r.error(), b.explanation) << b.json;
  }
  // The largest value each field can hold must come through exactly, with no detour through a
  // double, which could not represent either number.
  auto big = find_query_from_json(Json::parse(R"({"skip": 18446744073709551615, "limit": 9223372036854775807})"));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->skip, 18446744073709551615u);

  // JSON built in code holds non-negative integers as signed values.
  Json built = Json::object();
  built["skip"] = std::int64_t{3};
  built["maxTimeMs"] = 250;
  auto from_code = find_query_from_json(built);
  ASSERT_TRUE(from_code.has_value()) << from_code.error();
  EXPECT_EQ(from_code->skip, 3u);
  EXPECT_EQ(from_code->max_time_ms, 250u);
  // Signed storage alone is no reason to refuse a number, but a negative one still is, with the
  // same message as for parsed text.
  built["skip"] = std::int64_t{-3};
  EXPECT_EQ(find_query_from_json(built).error(), "invalid value: integer `-3`, expected u64");
}

// With nothing set, the filter is still written, as an empty document, while the absent options
// leave no field behind. The default time limit of 60000 ms is kept in max_time and does not
// appear in the command.
TEST(FindQuery, EmptyQueryPreparesToDefaults) {
  auto p = prepare_find_query(FindQuery{});
  ASSERT_OK(p);
  EXPECT_TRUE(p->filter.empty());
  EXPECT_FALSE(p->projection || p->sort || p->collation || p->hint || p->skip || p->limit);
  EXPECT_EQ(p->max_time, std::chrono::milliseconds(60000));
  EXPECT_EQ(doc_text(build_find_command(*p, "c")), R"({"find":"c","filter":{}})");
}

// Zero means "not set" for all three numbers: skip and limit disappear and the time falls back to
// 60000 ms. A negative limit disappears too. The last row holds the maxima: the time is capped at
// 9223372036854775807 because milliseconds are counted in a signed type, while skip keeps its full
// unsigned value at this stage.
TEST(FindQuery, NumbersFollowTheirRules) {
  struct Case {
    std::optional<std::uint64_t> skip;
    std::optional<std::int64_t> limit;
    std::optional<std::uint64_t> max_time;
    std::optional<std::uint64_t> want_skip;
    std::optional<std::int64_t> want_limit;
    std::int64_t want_ms;
  } cases[] = {
      {0, 0, 0, std::nullopt, std::nullopt, 60000},
      {3, -1, 1, 3, std::nullopt, 1},
      {std::nullopt, 7, 1500, std::nullopt, 7, 1500},
      {18446744073709551615u, 9223372036854775807, 18446744073709551615u, 18446744073709551615u, 9223372036854775807,
       9223372036854775807},
  };
  for (const auto& c : cases) {
    FindQuery q;
    q.skip = c.skip;
    q.limit = c.limit;
    q.max_time_ms = c.max_time;
    auto p = prepare_find_query(q);
    ASSERT_OK(p);
    EXPECT_EQ(p->skip, c.want_skip);
    EXPECT_EQ(p->limit, c.want_limit);
    EXPECT_EQ(p->max_time.count(), c.want_ms);
  }
}

TEST(FindQuery, SkipBeyondTheSignedRangeIsCappedNotWrapped) {
  FindQuery q;
  q.skip = 18446744073709551615u;
  auto p = prepare_find_query(q);
  ASSERT_OK(p);
  // The command carries skip as a signed 64-bit number, and converting 18446744073709551615
  // directly would give -1. The cap is applied in server_skip, so p->skip itself still holds what
  // the user asked for.
  EXPECT_EQ(p->server_skip(), 9223372036854775807);
  EXPECT_EQ(doc_text(build_find_command(*p, "c")),
            R"({"find":"c","filter":{},"skip":{"$numberLong":"9223372036854775807"}})");
}

// Text that is an object becomes a key pattern; other text is taken as an index name after outer
// spaces and quotes are removed, even nested ones, so '"a_1"' gives a_1. Only blank text means no
// hint. Quotes with nothing inside give an empty name, and {} stays an empty document, unlike a
// sort of {}, which is dropped.
TEST(FindQuery, Hints) {
  struct Case {
    const char* hint;
    const char* expected;  // canonical JSON of the hint, or "none"
  } cases[] = {
      {"  { a: 1, b: -1 }  ", R"({"a":{"$numberInt":"1"},"b":{"$numberInt":"-1"}})"},
      {"{}", "{}"},
      {"'a_1'", R"("a_1")"},
      {"\"a_1\"", R"("a_1")"},
      {"'\"a_1\"'", R"("a_1")"},
      {" a_1 ", R"("a_1")"},
      {"''\"\"", R"("")"},
      {" \t\n", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) {
    FindQuery q;
    q.hint = c.hint;
    auto p = prepare_find_query(q);
    ASSERT_OK(p);
    auto hint = find_hint(*p);
    EXPECT_EQ(hint ? to_canonical_json(*hint).dump() : "none", c.expected) << c.hint;
  }
}

// Several fields are broken at once and then repaired in turn, so each step shows which failure is
// reported next. The hint is examined before the filter, and the filter before the projection.
// Changing that order in prepare_find_query changes which message a user sees.
TEST(FindQuery, FirstFailureInOrderIsReported) {
  FindQuery q;
  q.hint = "{a:";
  q.filter = "{b";
  q.projection = "[";
  auto p = prepare_find_query(q);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().to_text(), "parse.valueEnd (col=4, line=1)");

  q.hint = "a_1";
  p = prepare_find_query(q);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().to_text(), "parse.expectedCharEnd (col=3, expected=:, line=1)");

  // This filter parses but is of the wrong kind, and it still comes before the projection's syntax
  // error: each field is fully checked before the next one is read.
  q.filter = "5";
  p = prepare_find_query(q);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().to_text(), "parse.expectedObject (found=Int32)");

  q.filter = "{}";
  q.projection = "{}";
  q.sort = "{a: 1";
  p = prepare_find_query(q);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().to_text(), "parse.objectNotClosed (col=6, line=1)");

  // A blank sort counts as absent and so lets the collation be reached. That must be an object; a
  // bare locale name in quotes is refused.
  q.sort = "  ";
  q.collation = "'fr'";
  p = prepare_find_query(q);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().to_text(), "parse.expectedObject (found=String)");
}

// The fields follow a fixed order with the command name first, as the server requires. The empty
// sort leaves no field, and the time limit of 100 ms is not written here either. The collation
// strength of 9 is passed on as given, without a range check. Skip and limit are written as 64-bit
// numbers even when small.
TEST(FindQuery, BuildFindCommand) {
  FindQuery q;
  q.filter = "{qty: {$gt: 5}}";
  q.projection = "{_id: 0, qty: 1}";
  q.sort = "{}";
  q.collation = "{locale: 'fr', strength: 9}";
  q.hint = "qty_1";
  q.skip = 10;
  q.limit = 5;
  q.max_time_ms = 100;
  auto p = prepare_find_query(q);
  ASSERT_OK(p);
  EXPECT_FALSE(p->sort.has_value());
  EXPECT_EQ(doc_text(build_find_command(*p, "orders")),
            R"({"find":"orders","filter":{"qty":{"$gt":{"$numberInt":"5"}}},)"
            R"("projection":{"_id":{"$numberInt":"0"},"qty":{"$numberInt":"1"}},)"
            R"("collation":{"locale":"fr","strength":{"$numberInt":"9"}},"hint":"qty_1",)"
            R"("skip":{"$numberLong":"10"},"limit":{"$numberLong":"5"}})");
}

// One document carries the kinds side by side, so a wrongly written length in one element would
// also upset those after it. The decimal must keep its trailing zero, 1.10 and not 1.1, and the
// spaces in the expected text are libbson's own style.
TEST(ToBson, EveryKindAsLibbsonReadsIt) {
  auto doc = parse_shell_object(
      "{d: 1.5, s: 'x', o: {a: [1, NumberLong(2)]}, b: BinData(4, 'AAEC'), u: {$undefined: true},"
      " id: ObjectId('507f1f77bcf86cd799439011'), t: true, dt: Date(5), n: null, re: /a/i,"
      " js: {$code: 'f'}, sym: {$symbol: 'y'}, jss: {$code: 'g', $scope: {v: 1}}, ts: Timestamp(1, 2),"
      " dec: NumberDecimal('1.10'), lo: MinKey, hi: MaxKey}");
  ASSERT_OK(doc);
  EXPECT_EQ(bson_text(*doc),
            R"({ "d" : { "$numberDouble" : "1.5" }, "s" : "x", "o" : { "a" : [ { "$numberInt" : "1" }, )"
            R"({ "$numberLong" : "2" } ] }, "b" : { "$binary" : { "base64" : "AAEC", "subType" : "04" } }, )"
            R"("u" : { "$undefined" : true }, "id" : { "$oid" : "507f1f77bcf86cd799439011" }, "t" : true, )"
            R"("dt" : { "$date" : { "$numberLong" : "5" } }, "n" : null, )"
            R"("re" : { "$regularExpression" : { "pattern" : "a", "options" : "i" } }, "js" : { "$code" : "f" }, )"
            R"("sym" : { "$symbol" : "y" }, "jss" : { "$code" : "g", "$scope" : { "v" : { "$numberInt" : "1" } } }, )"
            R"("ts" : { "$timestamp" : { "t" : 1, "i" : 2 } }, "dec" : { "$numberDecimal" : "1.10" }, )"
            R"("lo" : { "$minKey" : 1 }, "hi" : { "$maxKey" : 1 } })");
}

// All four letters survive, g included, but they come back in alphabetical order: mgix is read as
// gimx. The slash inside the brackets of a[/]b belongs to the pattern and does not end the
// literal.
TEST(ToBson, RegexOptionsAreKeptAsWritten) {
  auto doc = parse_shell_object("{r: /a[/]b/mgix, q: 1}");
  ASSERT_OK(doc);
  auto b = to_bson(*doc);
  ASSERT_OK(b);
  ASSERT_TRUE(bson_validate(&b->get(), BSON_VALIDATE_NONE, nullptr));
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, &b->get(), "r"));
  // Both pointers returned by the iterator point into the BSON buffer, so b has to stay alive
  // while they are compared.
  const char* options = nullptr;
  const char* pattern = bson_iter_regex(&it, &options);
  EXPECT_STREQ(pattern, "a[/]b");
  EXPECT_STREQ(options, "gimx");
  // Finding q behind the regular expression shows that its two strings were ended properly and the
  // next element starts where it should.
  ASSERT_TRUE(bson_iter_init_find(&it, &b->get(), "q"));
  EXPECT_EQ(bson_iter_int32(&it), 1);
}

// BSON stores keys and regular expressions as text ended by NUL, so one inside would cut them
// short; it is refused in JavaScript code as well. A string value carries its length and may
// contain NUL. The rows also put the bad key inside an object and inside an array, since the check
// has to hold at every depth.
TEST(ToBson, NulInKeysIsReportedWhenSent) {
  struct Case {
    const char* input;
    const char* detail_part;
  } cases[] = {
      {R"({'a\0b': 1})", "key contains a NUL character"},
      {R"({x: {"\u0000": 1}})", "key contains a NUL character"},
      {R"({x: [1, {'k\0': 2}]})", "key contains a NUL character"},
      {R"({r: RegExp('a\0')})", "regular expression contains a NUL character"},
      {R"({c: {$code: 'a\0'}})", "JavaScript code contains a NUL character"},
  };
  for (const auto& c : cases) {
    // The parser accepts the text; the failure comes with the conversion.
    auto doc = parse_shell_object(c.input);
    ASSERT_OK(doc);
    auto b = to_bson(*doc);
    ASSERT_FALSE(b) << c.input;
    // A conversion failure has the general code mongo and explains itself in the detail text,
    // unlike parse errors, which have a code of their own and parameters.
    EXPECT_EQ(b.error().code(), "mongo");
    ASSERT_TRUE(b.error().detail().has_value());
    EXPECT_NE(b.error().detail()->find(c.detail_part), std::string::npos) << *b.error().detail();
  }
  // NUL inside a string value is fine.
  auto ok = parse_shell_object(R"({s: 'a\0b'})");
  ASSERT_OK(ok);
  EXPECT_OK(to_bson(*ok));
}

// The releasing conversion writes the same bytes and the same errors as the
// plain one, and holds no value of the document once it is written: a large
// document is not kept twice.
TEST(ToBson, ReleasingConversionWritesTheSameAndKeepsNoCopy) {
  // The first input converts. The second fails in the middle, after a has been written and inside
  // an array; the third fails in the first member's nested document.
  const char* inputs[] = {
      "{s: 'a long enough string to live on the heap', n: 1, o: {a: [1, 'two', {b: [[3]]}]}, re: /x/m, "
      "e: {}, l: [], js: {$code: 'g', $scope: {v: 1}}}",
      R"({a: 'x', x: [1, {'k\0': 2}], z: 3})",
      R"({a: {'b\0': 1}})",
  };
  for (const char* input : inputs) {
    auto doc = parse_shell_object(input);
    ASSERT_OK(doc);
    // The copy has to be taken first, because the releasing call empties doc and nothing would be
    // left to convert for comparison.
    const Document kept = *doc;
    auto expected = to_bson(kept);
    bson::Document written;
    Status status = append_members_releasing(*doc, written.mutable_get());
    ASSERT_EQ(status.has_value(), expected.has_value()) << input;
    if (expected) {
      EXPECT_TRUE(bson_equal(&written.get(), &expected->get())) << input;
      // Emptiness is promised for success only. After a failure the test asks just for the same
      // error text, so callers should not rely on what the document still holds.
      EXPECT_TRUE(doc->empty()) << input;
    } else {
      EXPECT_EQ(status.error().to_text(), expected.error().to_text()) << input;
    }
  }
  // A value is let go as soon as it is written, before the next one.
  auto doc = parse_shell_object("{a: 'first value', b: ['second', 'value']}");
  ASSERT_OK(doc);
  bson::Document written;
  // Releasing one value leaves a Null in its place and keeps the member, so the indexes of the
  // others do not move. The check that b is still an array right after a was written shows that
  // the release goes value by value.
  ASSERT_OK(append_value_releasing("a", (*doc)[0].second, written.mutable_get()));
  EXPECT_TRUE((*doc)[0].second.is(Kind::Null));
  EXPECT_TRUE((*doc)[1].second.is(Kind::Array));
  ASSERT_OK(append_value_releasing("b", (*doc)[1].second, written.mutable_get()));
  EXPECT_TRUE((*doc)[1].second.is(Kind::Null));
}

}  // namespace
}  // namespace mg::query

namespace mg::query {
namespace {

// Stage lists are written by the parser's own canonical writer; it must say
// exactly what the shared BSON converter says about the same values.
TEST(ToBson, CanonicalFormAgreesWithTheBsonConverter) {
  auto doc = parse_shell_object(
      "{d: 1.5, w: 2.0, z: -0.0, big: 1e21, tiny: 1e-7, inf: -Infinity, nan: NaN, s: 'x\\u00e9', "
      "o: {a: [1, NumberLong(2)]}, b: BinData(4, 'AAEC'), u: {$undefined: true}, id: "
      "ObjectId('507f1f77bcf86cd799439011'), t: true, dt: Date(-5), n: null, re: /a/i, js: {$code: 'f'}, "
      "sym: {$symbol: 'y'}, jss: {$code: 'g', $scope: {v: 1}}, ts: Timestamp(1, 2), dec: NumberDecimal('1.10'), "
      "lo: MinKey, hi: MaxKey}");
  ASSERT_OK(doc);
  auto b = to_bson(*doc);
  ASSERT_OK(b);
  // One side is written straight from the parsed document, the other goes through BSON bytes
  // first. Comparing the dumped text makes member order and number spelling count, not just equal
  // values.
  EXPECT_EQ(to_canonical_json(*doc).dump(), mg::bson::to_json(**b, mg::bson::JsonMode::canonical).dump());
}

}  // namespace
}  // namespace mg::query
