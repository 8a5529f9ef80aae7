// Entry points: blank text, trailing text and wrong kinds; Extended JSON
// shaped documents turned into their values.

#include <gtest/gtest.h>

#include <bson/bson.h>

#include "bson/extended_json.hpp"
#include "core/cancel.hpp"
#include "query/handlers.hpp"
#include "query/json_form.hpp"
#include "query/shell_syntax.hpp"
#include "query/text_to_bson.hpp"
#include "query_test_util.hpp"
#include "testing.hpp"

namespace mg::query {
namespace {

using testing::parsed;

// Failures and results go through the same string, so one table column can hold either. An error
// prints as its code with its parameters in brackets, a success as a compact array of canonical
// documents.
std::string docs_text(const Result<std::vector<Document>>& r) {
  if (!r) return r.error().to_text();
  mg::Json out = mg::Json::array();
  for (const auto& d : *r) out.push_back(to_canonical_json(d));
  return out.dump();
}

// The single-document counterpart of docs_text: the error's text, or the document's canonical
// JSON, which spells out number kinds, so an Int32 1 shows as {"$numberInt":"1"} and cannot pass
// for an Int64.
std::string object_text(const Result<Document>& r) {
  if (!r) return r.error().to_text();
  return to_canonical_json(*r).dump();
}

// Blank text means an empty document, and blank includes U+3000, the three bytes E3 80 80. A
// comment alone is not blank: the parser goes on to look for a value and fails one column past the
// end, 18 for a text of 17 characters. The kind is checked after Extended JSON shapes are
// converted, so {$oid: ...} is refused as an ObjectId although it is written as an object. An
// array holding one object is not unwrapped.
TEST(EntryPoints, Object) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {" \n\t\r ", "{}"},
      {"\xE3\x80\x80", "{}"},
      {"", "{}"},
      {"{}", "{}"},
      {"{a:1}", R"({"a":{"$numberInt":"1"}})"},
      {"// just a comment", "parse.valueEnd (col=18, line=1)"},
      {"[ {a:1} ]", "parse.expectedObject (found=Array)"},
      {"5", "parse.expectedObject (found=Int32)"},
      {"'x'", "parse.expectedObject (found=String)"},
      {"{$oid: '507f1f77bcf86cd799439011'}", "parse.expectedObject (found=ObjectId)"},
      {"{a:1} x", "parse.trailing (col=7, line=1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(object_text(parse_shell_object(c.input)), c.expected) << c.input;
}

// Blank text gives no stages and a lone document becomes a pipeline of one. Items are checked
// after conversion, so a {$oid: ...} item counts as an ObjectId and not as a stage. The index in
// stageNotObject counts from 1: in [{$match: {}}, 5] the 5 is reported as index 2. A comma after
// the last stage is accepted, but a missing bracket is an error at the column after the text, 18
// here.
TEST(EntryPoints, Pipeline) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"  ", "[]"},
      {"[]", "[]"},
      {"{$match: {}}", R"([{"$match":{}}])"},
      {"[{$match: {}}, {$limit: 1},]", R"([{"$match":{}},{"$limit":{"$numberInt":"1"}}])"},
      {"[{$match: {}}, 5]", "parse.stageNotObject (found=Int32, index=2)"},
      {"[{$oid: '507f1f77bcf86cd799439011'}]", "parse.stageNotObject (found=ObjectId, index=1)"},
      {"'abc'", "parse.expectedPipeline (found=String)"},
      {"/* c */", "parse.valueEnd (col=8, line=1)"},
      {"[{$match: {a: 1}}", "parse.arrayNotClosed (col=18, line=1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(docs_text(parse_shell_pipeline(c.input)), c.expected) << c.input;
}

// Here blank text is an error, unlike for an object or a pipeline, so a caller cannot take it for
// an empty list; that has to be written as []. A lone document counts as a list of one. An item of
// another kind fails the whole list, and the error carries the kind found but no index.
TEST(EntryPoints, Documents) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"   ", "parse.valueEnd (col=4, line=1)"},
      {"[]", "[]"},
      {"{a:1}", R"([{"a":{"$numberInt":"1"}}])"},
      {"[{a:1}, {b:2}]", R"([{"a":{"$numberInt":"1"}},{"b":{"$numberInt":"2"}}])"},
      {"[{a:1}, [1]]", "parse.itemsNotObjects (found=Array)"},
      {"[{a:1}, null]", "parse.itemsNotObjects (found=Null)"},
      {"true", "parse.expectedObjectOrArray (found=Boolean)"},
  };
  for (const auto& c : cases) EXPECT_EQ(docs_text(parse_shell_documents(c.input)), c.expected) << c.input;
}

// Two layers are at work: the Result tells whether the text could be read, the optional inside it
// whether there is anything to use. No text, blank text and {} all end as an empty optional, so an
// explicit {} cannot be told from an absent one afterwards.
TEST(EntryPoints, OptionalObject) {
  for (auto text : {"{}", "  ", ""}) {
    auto r = parse_optional_object(std::string_view(text));
    ASSERT_OK(r);
    EXPECT_FALSE(r->has_value()) << text;
  }
  auto absent = parse_optional_object(std::nullopt);
  ASSERT_OK(absent);
  EXPECT_FALSE(absent->has_value());
  auto some = parse_optional_object(std::string_view("{a: -1}"));
  ASSERT_OK(some);
  ASSERT_TRUE(some->has_value());
  // The first star opens the Result and the second the optional, which is why both are asserted
  // above.
  EXPECT_EQ(to_canonical_json(**some).dump(), R"({"a":{"$numberInt":"-1"}})");
  EXPECT_ERROR(parse_optional_object(std::string_view("[1]")), "parse.expectedObject");
}

// The token of the call running on this thread stops a long parse within a
// few thousand values, at every entry point; a short text is read whole.
TEST(EntryPoints, AStoppedCallEndsTheParseOfALongText) {
  // Each of the 100000 members holds an array of two values, so the text has about 300000 values,
  // far more than a stopped parse may still read. The keys n0 to n99999 all differ, so the search
  // for a repeated key cannot end early by finding one.
  std::string wide = "{";
  for (int i = 0; i < 100000; ++i) wide += "n" + std::to_string(i) + ": [1, 'x'], ";
  wide += "z: 1}";
  // The pipeline and document entry points want an array, so the wide object is put in a list
  // twice.
  const std::string list = "[" + wide + ", " + wide + "]";
  CancelToken stopped;
  // Cancelling before the parse starts makes the outcome independent of timing and needs no second
  // thread.
  stopped.cancel();
  {
    // The parse functions take no token argument; they find it through this binding to the thread.
    // The enclosing block ends the binding before the live token is bound further down.
    ThreadCancel bound(stopped);
    EXPECT_ERROR(parse_shell_object(wide), "parse.stopped");
    EXPECT_ERROR(parse_shell_pipeline(list), "parse.stopped");
    EXPECT_ERROR(parse_shell_documents(list), "parse.stopped");
    EXPECT_ERROR(first_repeated_key(wide), "parse.stopped");
    // The two functions that go straight to BSON are only asked whether they produced something,
    // so a stop shows as a false result without a code to compare.
    EXPECT_FALSE(shell_object_bson(wide));
    EXPECT_FALSE(shell_documents_bson(list));
    // Success under a stopped token is intended: a short text can finish before the token is
    // looked at. Callers must not take a finished parse as proof that the call was still wanted.
    EXPECT_OK(parse_shell_object("{a: [1, 2, 3], b: {c: 'd'}}"));
    EXPECT_TRUE(shell_object_bson("{a: [1, 2, 3], b: {c: 'd'}}"));
  }
  // The control case: the same wide text is read under a token that was not cancelled, so the
  // failures above come from the token and not from the size or syntax of the text.
  CancelToken live;
  ThreadCancel bound(live);
  EXPECT_OK(parse_shell_object(wide));
  EXPECT_TRUE(shell_object_bson(wide));
}

// These are the names that appear as found=... in the parse errors, so changing one changes error
// texts too. Code with a scope and code without one share the name JavaScript, and the name alone
// does not tell them apart.
TEST(EntryPoints, TypeNames) {
  struct Case {
    const char* input;
    const char* name;
  } cases[] = {
      {"1.5", "Double"},
      {"'s'", "String"},
      {"[]", "Array"},
      {"{}", "Document"},
      {"true", "Boolean"},
      {"null", "Null"},
      {"/a/", "RegExp"},
      {"{$code: 'x'}", "JavaScript"},
      {"{$code: 'x', $scope: {}}", "JavaScript"},
      {"1", "Int32"},
      {"NumberLong(1)", "Int64"},
      {"Timestamp()", "Timestamp"},
      {"BinData(0, '')", "Binary"},
      {"ObjectId()", "ObjectId"},
      {"Date(0)", "Date"},
      {"{$symbol: 's'}", "Symbol"},
      {"NumberDecimal()", "Decimal128"},
      {"{$undefined: true}", "Undefined"},
      {"MaxKey", "MaxKey"},
      {"MinKey", "MinKey"},
  };
  for (const auto& c : cases) {
    auto v = parse_shell_value(c.input);
    ASSERT_OK(v);
    EXPECT_EQ(bson_type_name(*v), c.name) << c.input;
  }
  // This kind has no row in the table, so its name is asked for by the Kind itself. Note the
  // spelling: DBPointer in the text, DbPointer in the enum.
  EXPECT_EQ(bson_type_name(Kind::DbPointer), "DBPointer");
}

// The output is normalised, not echoed. An offset is applied to the date, so 02:00:00.5+02:00 is
// half a second past midnight UTC and ends in 600500 milliseconds. Subtype '5' is written as "05",
// regular expression options 'xi' are sorted to "ix", and a $uuid becomes a binary of subtype 04.
// The older form with $binary and $type side by side is accepted too.
TEST(ExtendedJson, ShapedDocumentsBecomeValues) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"{$oid: '507f1f77bcf86cd799439011'}", R"({"$oid":"507f1f77bcf86cd799439011"})"},
      {"{$date: '2024-05-01T00:00:00Z'}", R"({"$date":{"$numberLong":"1714521600000"}})"},
      {"{$date: '2024-05-01T02:00:00.5+02:00'}", R"({"$date":{"$numberLong":"1714521600500"}})"},
      {"{$date: {$numberLong: '0'}}", R"({"$date":{"$numberLong":"0"}})"},
      {"{$date: 1000}", R"({"$date":{"$numberLong":"1000"}})"},
      {"{$numberLong: '5'}", R"({"$numberLong":"5"})"},
      {"{$numberInt: '5'}", R"({"$numberInt":"5"})"},
      {"{$numberDouble: 'NaN'}", R"({"$numberDouble":"NaN"})"},
      {"{$numberDouble: '-Infinity'}", R"({"$numberDouble":"-Infinity"})"},
      {"{$numberDouble: '2.5'}", R"({"$numberDouble":"2.5"})"},
      {"{$numberDecimal: '1.5'}", R"({"$numberDecimal":"1.5"})"},
      {"{$binary: {base64: 'AAEC', subType: '00'}}", R"({"$binary":{"base64":"AAEC","subType":"00"}})"},
      {"{$binary: {subType: '5', base64: 'AAEC'}}", R"({"$binary":{"base64":"AAEC","subType":"05"}})"},
      {"{$binary: 'AAEC', $type: '80'}", R"({"$binary":{"base64":"AAEC","subType":"80"}})"},
      {"{$uuid: 'a0b1c2d3-e4f5-a6b7-c8d9-e0f1a2b3c4d5'}",
       R"({"$binary":{"base64":"oLHC0+T1prfI2eDxorPE1Q==","subType":"04"}})"},
      {"{$timestamp: {t: 1, i: 2}}", R"({"$timestamp":{"t":1,"i":2}})"},
      {"{$regularExpression: {pattern: 'a', options: 'xi'}}",
       R"({"$regularExpression":{"pattern":"a","options":"ix"}})"},
      {"{$symbol: 'x'}", R"({"$symbol":"x"})"},
      {"{$code: 'f();'}", R"({"$code":"f();"})"},
      {"{$code: 'f();', $scope: {a: {$numberLong: '1'}}}", R"({"$code":"f();","$scope":{"a":{"$numberLong":"1"}}})"},
      {"{$minKey: 1}", R"({"$minKey":1})"},
      {"{$maxKey: 1}", R"({"$maxKey":1})"},
      {"{$undefined: true}", R"({"$undefined":true})"},
      // Wherever they stand in the value.
      {"[{$numberLong: '5'}, {a: [{$numberInt: '6'}]}]", R"([{"$numberLong":"5"},{"a":[{"$numberInt":"6"}]}])"},
      {"{a: {$oid: '507f1f77bcf86cd799439011'}, b: 1, c: 2}",
       R"({"a":{"$oid":"507f1f77bcf86cd799439011"},"b":{"$numberInt":"1"},"c":{"$numberInt":"2"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.input), c.expected) << c.input;
}

// A document that only resembles a shape is kept as it is and raises no error. Reasons seen here
// are a bad value ('zzz'), an extra key before or after, a number one past the Int32 maximum
// (2147483648), a date without a time, a subtype longer than two digits and a negative timestamp
// part. $regex with $options also stays, since it is a query operator.
TEST(ExtendedJson, DocumentsThatStay) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"{$oid: 'zzz'}", R"({"$oid":"zzz"})"},
      {"{$oid: '507f1f77bcf86cd799439011', x: 1}", R"({"$oid":"507f1f77bcf86cd799439011","x":{"$numberInt":"1"}})"},
      {"{x: 1, $oid: '507f1f77bcf86cd799439011'}", R"({"x":{"$numberInt":"1"},"$oid":"507f1f77bcf86cd799439011"})"},
      {"{$regex: 'a', $options: 'i'}", R"({"$regex":"a","$options":"i"})"},
      {"{$numberLong: 5}", R"({"$numberLong":{"$numberInt":"5"}})"},
      {"{$numberInt: '2147483648'}", R"({"$numberInt":"2147483648"})"},
      {"{$date: '2024-05-01'}", R"({"$date":"2024-05-01"})"},
      {"{$date: 1.5}", R"({"$date":{"$numberDouble":"1.5"}})"},
      {"{$binary: {base64: 'AAEC', subType: '100'}}", R"({"$binary":{"base64":"AAEC","subType":"100"}})"},
      {"{$timestamp: {t: -1, i: 2}}", R"({"$timestamp":{"t":{"$numberInt":"-1"},"i":{"$numberInt":"2"}}})"},
      {"{$minKey: 2}", R"({"$minKey":{"$numberInt":"2"}})"},
      {"{$undefined: false}", R"({"$undefined":false})"},
      // A candidate is decided before its values: the inner document is
      // only normalised once the outer one stays.
      {"{$timestamp: {t: {$numberInt: '1'}, i: 2}}",
       R"({"$timestamp":{"t":{"$numberInt":"1"},"i":{"$numberInt":"2"}}})"},
      {"{$oid: {$numberInt: '1'}}", R"({"$oid":{"$numberInt":"1"}})"},
  };
  // For some rows the canonical text shows which way it went: a real MinKey prints a bare 1, while
  // the kept {$minKey: 2} prints its number as an ordinary Int32 member.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.input), c.expected) << c.input;
}

TEST(ExtendedJson, SameDocumentEitherWay) {
  auto a = parse_shell_object("{_id: {$oid: '507f1f77bcf86cd799439011'}}");
  auto b = parse_shell_object("{_id: ObjectId('507f1f77bcf86cd799439011')}");
  ASSERT_OK(a);
  ASSERT_OK(b);
  EXPECT_EQ(*a, *b);
  // A lone stage is wrapped into a list, hence the size of 1. The date sits below $match, d and
  // $gte, which shows that conversion reaches operands inside nested query operators.
  auto stage = parse_shell_pipeline("{$match: {d: {$gte: {$date: '2024-01-01T00:00:00Z'}}}}");
  ASSERT_OK(stage);
  ASSERT_EQ(stage->size(), 1u);
  const Value* gte = (*stage)[0].find("$match")->as_document().find("d")->as_document().find("$gte");
  ASSERT_NE(gte, nullptr);
  EXPECT_TRUE(gte->is(Kind::DateTime));
}

// The result is one string holding the whole array, with number kinds kept: NumberLong(5) stays a
// $numberLong instead of shrinking to an Int32. ISODate accepts a date without a time here,
// whereas {$date: '2024-05-01'} above stays a document.
TEST(ParsePipelineStagesCommand, StagesInCanonicalForm) {
  auto r = parse_pipeline_stages("[{$match: {n: {$gt: 1.5}, d: ISODate('2024-05-01')}}, {$limit: NumberLong(5)}]");
  ASSERT_OK(r);
  EXPECT_EQ(*r, R"([{"$match":{"n":{"$gt":{"$numberDouble":"1.5"}},"d":{"$date":{"$numberLong":"1714521600000"}}}},)"
                R"({"$limit":{"$numberLong":"5"}}])");
  auto blank = parse_pipeline_stages("  ");
  ASSERT_OK(blank);
  EXPECT_EQ(*blank, "[]");
  auto single = parse_pipeline_stages("{$count: 'n'}");
  ASSERT_OK(single);
  EXPECT_EQ(*single, R"([{"$count":"n"}])");
  auto bad = parse_pipeline_stages("[{$match: {}}, 'x']");
  ASSERT_FALSE(bad);
  // In the JSON form of an error every parameter is a string, so the index is "2" and not 2, and
  // detail is present as null when there is none.
  EXPECT_EQ(bad.error().to_json().dump(),
            R"({"code":"parse.stageNotObject","params":{"found":"String","index":"2"},"detail":null})");
  // The column is that of the offending character after spaces are skipped: the 1 in {a 1} is
  // character 14 of the text.
  auto broken = parse_pipeline_stages("[{$match: {a 1}}]");
  ASSERT_FALSE(broken);
  EXPECT_EQ(
      broken.error().to_json().dump(),
      R"({"code":"parse.expectedChar","params":{"col":"14","expected":":","found":"1","line":"1"},"detail":null})");
}

// The stage list is written one stage at a time as its text: for stages
// of every shape and every kind of value, the bytes of the list's tree as
// it was built before, and the same errors, whichever stage they are in.
TEST(ParsePipelineStagesCommand, StagesWrittenAsTextKeepTheirBytes) {
  const char* pipelines[] = {
      "[]",
      "{$count: 'n'}",
      "[{$match: {}}]",
      R"([{$match: {s: "caf\u00e9 \u65e5\u672c", q: 'say "hi"\n\ttab', n: 1, l: NumberLong(-5), d: 1.5,
          e: 1e300, z: -0.0, inf: Infinity, nan: NaN, t: true, f: false, nil: null, u: undefined}},
         {$project: {a: 1, 'b.c': 0, arr: [1, 'two', [3, {four: 4}], []], nested: {x: {y: {z: {}}}}}},
         {$match: {id: ObjectId('65a1b2c3d4e5f60718293a4b'), at: ISODate('2024-05-01T10:00:00.123Z'),
          r: /ab+c/i, re: RegExp('x', 'm'), ts: Timestamp(5, 7), dec: NumberDecimal('1.10'),
          bin: BinData(0, 'AAEC'), u: UUID('123e4567-e89b-12d3-a456-426614174000'),
          lo: MinKey(), hi: MaxKey(), code: {$code: 'x'}, sym: {$symbol: 's'},
          scope: {$code: 'y', $scope: {v: 1}}, ext: {$numberInt: '7'}, dup: 1, dup: 2}},
         {$group: {_id: '$k', n: {$sum: 1}}}, {$sort: {n: -1}}, {$limit: 10}, {$skip: 0},
         {$lookup: {from: 'o', localField: 'a', foreignField: 'b', as: 'j'}}, {$unwind: '$j'},
         {$facet: {x: [{$count: 'c'}], y: [{$limit: 1}]}}, {$out: 'never'}])",
  };
  for (const char* text : pipelines) {
    auto stages = parse_shell_pipeline(text);
    ASSERT_OK(stages);
    // The reference is built from the parsed documents, one tree node per stage, and compared as
    // text with what the direct writer returns.
    mg::Json tree = mg::Json::array();
    for (const Document& stage : *stages) tree.push_back(to_canonical_json(stage));
    auto written = parse_pipeline_stages(text);
    ASSERT_OK(written);
    // These dump arguments mean no indentation, non-ASCII characters left as UTF-8, and invalid
    // UTF-8 replaced instead of throwing. The direct writer has to match all three byte for byte.
    EXPECT_EQ(*written, tree.dump(-1, ' ', false, mg::Json::error_handler_t::replace)) << text;
  }
  struct Bad {
    const char* text;
    const char* code;
  };
  // In the first row the stage 'x' is of the wrong kind and comes first, yet the syntax fault in
  // the second stage is reported. A wrong kind may therefore be raised only once the rest of the
  // text has proved readable.
  const Bad bad[] = {
      {"['x', {$match: {a 1}}]", "parse.expectedChar"},
      {"[{$match: {}}, 'x', 3]", "parse.stageNotObject"},
      {"[{$match: {}}] x", "parse.trailing"},
      {"[{$match: {}}", "parse.arrayNotClosed"},
      {"[{$limit: 1} {$skip: 1}]", "parse.expectedCommaOrBracket"},
      {"'x'", "parse.expectedPipeline"},
      {"[{$numberInt: '1'}]", "parse.stageNotObject"},
  };
  for (const Bad& b : bad) {
    // This read knows nothing of stages, so it accepts a text such as 'x' that the pipeline
    // refuses. It can serve as a reference only where it fails itself.
    auto old = parse_shell_value(b.text);
    auto written = parse_pipeline_stages(b.text);
    ASSERT_FALSE(written.has_value()) << b.text;
    EXPECT_EQ(written.error().code(), b.code) << b.text;
    // A fault of the syntax is the one a read of the whole value meets.
    if (!old) {
      EXPECT_EQ(written.error().to_json(), old.error().to_json()) << b.text;
    }
    auto listed = parse_shell_pipeline(b.text);
    ASSERT_FALSE(listed.has_value()) << b.text;
    // Comparing the JSON forms covers the parameters as well as the code, so positions and stage
    // indexes must agree between the two entry points.
    EXPECT_EQ(written.error().to_json(), listed.error().to_json()) << b.text;
  }
}

}  // namespace
}  // namespace mg::query
