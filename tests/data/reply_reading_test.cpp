// The pure halves of the data commands: the command documents they build and
// the figures they read from server replies, including replies the test
// server cannot produce.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "bson/extended_json.hpp"
#include "data/admin_commands.hpp"
#include "data/distinct_bulk_commands.hpp"
#include "data/documents.hpp"
#include "data/ejson.hpp"
#include "data/explain_commands.hpp"
#include "data/index_commands.hpp"
#include "data/pipeline_bson.hpp"
#include "data/reply_numbers.hpp"
#include "data/schema_commands.hpp"
#include "data/schema_inference.hpp"
#include "data/stats_commands.hpp"
#include "ipc/json_text.hpp"
#include "query/to_bson.hpp"
#include "testing.hpp"

namespace mg::data {
namespace {

using testing::ejson;
using testing::Json;

TEST(ReplyNumbers, ReadsEveryDecimalAsADoubleWouldHoldIt) {
  struct Case {
    // The value is kept as text because a 34-digit decimal cannot be written as a C++ literal, and
    // the double beside it is what the reader must produce.
    const char* decimal;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A decimal128 reaches exponents far beyond a double's, whose largest finite value is about
  // 1.8e308 and smallest about 4.9e-324. So 1E+400 must read as infinity and 1E-400 as zero, each
  // keeping its sign, while 1E+308 still fits. 0E+400 is plain zero however large its exponent.
  const Case cases[] = {
      {"2.5E+3", 2500},  {"1E+400", inf},   {"-1E+400", -inf}, {"9.999999999999999999999999999999999E+6144", inf},
      {"1E-400", 0},     {"-1E-400", -0.0}, {"Infinity", inf}, {"-Infinity", -inf},
      {"1E+308", 1e308}, {"0E+400", 0},     {"-0", -0.0},
  };
  for (const Case& c : cases) {
    bson_value_t value{};
    value.value_type = BSON_TYPE_DECIMAL128;
    ASSERT_TRUE(bson_decimal128_from_string(c.decimal, &value.value.v_decimal128)) << c.decimal;
    auto read = number_as_f64(value);
    ASSERT_TRUE(read.has_value()) << c.decimal;
    EXPECT_EQ(*read, c.expected) << c.decimal;
    // Equality alone treats 0.0 and -0.0 as the same, so the sign bit is compared as well; without
    // this, -1E-400 could lose its sign unnoticed.
    EXPECT_EQ(std::signbit(*read), std::signbit(c.expected)) << c.decimal;
  }
  // NaN has its own block because it is unequal even to itself, so the equality check in the loop
  // would fail on a correct result.
  bson_value_t nan{};
  nan.value_type = BSON_TYPE_DECIMAL128;
  ASSERT_TRUE(bson_decimal128_from_string("NaN", &nan.value.v_decimal128));
  ASSERT_TRUE(number_as_f64(nan).has_value());
  EXPECT_TRUE(std::isnan(*number_as_f64(nan)));
}

// Builds the BSON first and then prints it, so the tests below compare text that has gone through
// the real conversion. A failed conversion is recorded and yields a null Json, which lets the
// caller go on; ASSERT_TRUE is no option here, since it returns nothing from a function that must
// return a value.
Json relaxed(const query::Document& doc) {
  auto bson = query::to_bson(doc);
  EXPECT_TRUE(bson.has_value());
  return bson ? bson::to_json(**bson, bson::JsonMode::relaxed) : Json();
}

TEST(ReplyReading, DbStatsSummaryKeepsItsKeyOrderAndNullsWhatIsMissing) {
  // The reply lists its keys in another order than the summary does, which shows that the order
  // comes from the summary. "views" is text and "storageSize" and "indexes" are absent, so all
  // three end as null, and so does the infinite "indexSize", since JSON has no such number.
  // Integers are read as doubles, hence 5 becomes 5.0, and "ok" is left out.
  Json summary = db_stats_summary(ejson(R"({"ok": 1, "fsUsedSize": {"$numberDecimal": "2.5E+3"}, "objects":
      {"$numberLong": "1200"}, "collections": 5, "dataSize": 10.5, "views": "none", "indexSize": {"$numberDouble":
      "Infinity"}})"));
  EXPECT_EQ(summary.dump(),
            R"({"collections":5.0,"views":null,"objects":1200.0,"dataSize":10.5,"storageSize":null,"indexes":null,)"
            R"("indexSize":null,"fsUsedSize":2500.0})");
}

TEST(ReplyReading, FindAndCountRepliesKeepTheirKeysInOrder) {
  // The documents stay one raw part in the reply, copied or moved in.
  DocsResult found{ipc::raw_json(std::vector<std::string>{R"([{"a":1},)", R"({"b":2}])"}), 1.5};
  // Neither raw piece is valid JSON by itself: the first ends after a comma and the second closes
  // the array. Only joined in order do they give the two-document list expected here.
  const std::string expected = R"({"docs":[{"a":1},{"b":2}],"elapsedMs":1.5})";
  // This conversion copies, so it has to come before the move below, which leaves the result's
  // contents unspecified.
  EXPECT_EQ(ipc::json_text(Json(found)), expected);
  Json moved(std::move(found));
  EXPECT_TRUE(ipc::is_raw_json(moved["docs"]));
  EXPECT_EQ(ipc::json_text(moved), expected);
  // An empty list is still written as an array, and a whole-number time is written as a double,
  // 0.0.
  EXPECT_EQ(ipc::json_text(Json(DocsResult{ipc::raw_json(std::string("[]")), 0})), R"({"docs":[],"elapsedMs":0.0})");
  EXPECT_EQ(Json(CountResult{3, true}).dump(), R"({"count":3,"estimated":true})");
}

TEST(ReplyReading, CollectionStatsReadStorageStatsWithZeroDefaults) {
  // Without any stats document every figure is zero and the flag false, so callers get a complete
  // object with no nulls, unlike the database summary above.
  EXPECT_EQ(Json(collection_stats_from(std::nullopt)).dump(),
            R"({"count":0.0,"size":0.0,"avgObjSize":0.0,"storageSize":0.0,"totalIndexSize":0.0,"nIndexes":0.0,)"
            R"("capped":false})");
  // The figures arrive as 32-bit, 64-bit and double values and all come out as doubles. Both
  // spellings of the index count are present with different numbers: 3 from "nindexes" wins over
  // 9, although the output key is spelled "nIndexes".
  CollectionStats s = collection_stats_from(ejson(R"({"storageStats": {"count": 3, "size": {"$numberLong": "300"},
      "avgObjSize": 100, "storageSize": 4096.0, "totalIndexSize": 8192, "nindexes": 3, "nIndexes": 9, "capped": true}})"));
  EXPECT_EQ(Json(s).dump(),
            R"({"count":3.0,"size":300.0,"avgObjSize":100.0,"storageSize":4096.0,"totalIndexSize":8192.0,)"
            R"("nIndexes":3.0,"capped":true})");
  CollectionStats odd = collection_stats_from(ejson(R"({"storageStats": {"nIndexes": 9, "capped": 1}})"));
  EXPECT_EQ(odd.n_indexes, 0.0) << "only the lower-case key counts";
  EXPECT_FALSE(odd.capped) << "a number is not a boolean";
  // A "storageStats" that is not a document is treated like a missing one.
  EXPECT_EQ(collection_stats_from(ejson(R"({"storageStats": 5})")).count, 0.0);
}

TEST(ReplyReading, UpdateTextsAreDocumentsOrPipelines) {
  const struct {
    const char* text;
    const char* outcome;  // "doc", "pipeline", or an error code
  } cases[] = {
      {"{$set: {flag: true}}", "doc"},
      {"[{$set: {total: {$add: ['$a', '$b']}}}]", "pipeline"},
      {"[]", "pipeline"},
      {"[{$set: {a: 1}}, 5]", "parse.stageNotObject"},
      {"5", "docs.badUpdate"},
      {"'text'", "docs.badUpdate"},
      {"null", "docs.badUpdate"},
      {"true", "docs.badUpdate"},
      {"", "parse.valueEnd"},
      {"   ", "parse.valueEnd"},
      {"{$set: {a: 1}} x", "parse.trailing"},
  };
  // Each text is reduced to one word, so successes and failures share a table. An empty array is a
  // valid pipeline, but blank text is an error and not an empty update.
  for (const auto& c : cases) {
    auto spec = parse_update(c.text);
    std::string got;
    if (!spec) {
      got = spec.error().code();
    } else {
      got = std::holds_alternative<query::Document>(*spec) ? "doc" : "pipeline";
    }
    EXPECT_EQ(got, c.outcome) << c.text;
  }
  auto bad_stage = parse_update("[{$set: {a: 1}}, 5]");
  ASSERT_FALSE(bad_stage.has_value());
  // Positions in the message count from one: the bad stage 5 has array index 1 and is reported as
  // "2". Parameters are held as text.
  EXPECT_EQ(bad_stage.error().params().at("index"), "2");
}

TEST(ReplyReading, UpdateDocumentsMustStartWithAnOperator) {
  // All three texts parse as documents, since parse_update looks only at the shape; the operator
  // rule belongs to check_update_document, which therefore has to be called as well. The third
  // text has an operator, but not as its first key, and is still refused.
  for (const char* text : {"{}", "{a: 1}", "{a: 1, $set: {b: 1}}"}) {
    auto spec = parse_update(text);
    ASSERT_OK(spec);
    EXPECT_ERROR(check_update_document(std::get<query::Document>(*spec)), "mongo.invalidArgument");
  }
  // Only the first key is checked here; the server judges the rest.
  auto spec = parse_update("{$set: {a: 1}, b: 2}");
  ASSERT_OK(spec);
  EXPECT_OK(check_update_document(std::get<query::Document>(*spec)));
}

TEST(ReplyReading, UpdateRepliesWithWriteErrorsAreFailures) {
  // Recorded update replies (see the fixture's "source"): the server answers
  // ok: 1 and lists the failed writes beside it.
  Json recorded = testing::fixture("update_write_errors.json");
  const struct {
    const char* reply;
    const char* code;
  } cases[] = {
      {"duplicate", "mongo.duplicateKey"},
      {"validation", "mongo.write"},
      {"write_concern", "mongo.writeConcern"},
  };
  for (const auto& c : cases) {
    // The recorded entry is turned back into text and parsed into BSON, the form the reader takes.
    // That temporary document lives until the whole call has finished.
    EXPECT_ERROR(update_summary_from_reply(ejson(recorded[c.reply].dump()).get()), c.code);
  }
  auto clean = update_summary_from_reply(ejson(recorded["clean"].dump()).get());
  ASSERT_OK(clean);
  EXPECT_EQ(Json(*clean).dump(), R"({"matched":3,"modified":2})");
}

TEST(ReplyReading, DistinctKeepsTheFirstThousandValuesInRelaxedForm) {
  std::string values;
  // Builds the numbers 0 to 1499 with commas between them, 500 more than the limit, so the cut
  // falls after 999.
  for (int i = 0; i < 1500; ++i) values += (i ? "," : "") + std::to_string(i);
  bson::Document reply = ejson(R"({"values": [)" + values + R"(], "ok": 1})");
  Json out = distinct_values_json(reply.get());
  ASSERT_EQ(out.size(), 1000u);
  EXPECT_EQ(out.front(), 0);
  EXPECT_EQ(out.back(), 999);
  bson::Document mixed = ejson(R"({"values": [{"$oid": "65e5a1b2c3d4e5f601234567"}, 3, null], "ok": 1})");
  // Relaxed form keeps the $oid wrapper, as JSON has no such type, but writes the number plainly;
  // a null counts as a value and is kept.
  EXPECT_EQ(distinct_values_json(mixed.get()), Json::parse(R"([{"$oid": "65e5a1b2c3d4e5f601234567"}, 3, null])"));
  // A reply without "values" gives an empty array instead of a null or an error.
  EXPECT_EQ(distinct_values_json(ejson(R"({"ok": 1})").get()), Json::array());
}

TEST(ReplyReading, SchemaSamplePipeline) {
  // No size means 1000, while a given size is only raised to at least 1, because $sample needs a
  // positive size. Zero is thus not read as "use the default".
  EXPECT_EQ(schema_sample_size(std::nullopt), 1000);
  EXPECT_EQ(schema_sample_size(0), 1);
  EXPECT_EQ(schema_sample_size(-5), 1);
  EXPECT_EQ(schema_sample_size(500), 500);

  auto stages = schema_pipeline(query::Document(), 1000);
  auto bson = pipeline_bson(stages);
  ASSERT_OK(bson);
  // Canonical form is used here because it shows the integer width: the size is sent as a 64-bit
  // number even though 1000 would fit in 32 bits. An empty filter adds no $match stage.
  EXPECT_EQ(bson::to_json(**bson, bson::JsonMode::canonical).dump(),
            R"({"pipeline":[{"$sample":{"size":{"$numberLong":"1000"}}}]})");
  query::Document filter;
  filter.append("a", query::Value::int32(1));
  auto filtered = pipeline_bson(schema_pipeline(filter, 3));
  ASSERT_OK(filtered);
  // The $match stage comes first, so the sample is drawn from matching documents; in the other
  // order the filter could leave fewer than the three requested.
  EXPECT_EQ(bson::to_json(**filtered, bson::JsonMode::relaxed).dump(),
            R"({"pipeline":[{"$match":{"a":1}},{"$sample":{"size":3}}]})");
}

TEST(ReplyReading, SampledDocumentsFromARecordedReply) {
  Json recorded = testing::fixture("sample_documents.json");
  std::vector<bson::Document> docs;
  for (const Json& d : recorded["reply"]["cursor"]["firstBatch"]) docs.push_back(ejson(d.dump()));
  // The pointers refer to elements of docs, so the vector is filled completely before they are
  // taken; growing it later could move the elements.
  Json fields = schema_sample_json(docs.size(), infer_schema(testing::pointers(docs)), 1.0);
  EXPECT_EQ(fields["sampleCount"], 4);
  std::vector<std::string> names;
  for (const Json& f : fields["fields"]) names.push_back(f["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"_id", "name", "age", "tags", "address", "joined"}));
  const Json& age = fields["fields"][2];
  // Three of the four documents have an age, and with three types among three values each type
  // occurs once.
  EXPECT_EQ(age["count"], 3);
  EXPECT_EQ(age["types"].size(), 3u);
  const Json& name = fields["fields"][1];
  EXPECT_EQ(name["types"][0]["name"], "String");
  EXPECT_EQ(name["types"][1]["name"], "Null");
  const Json& tags = fields["fields"][3];
  EXPECT_EQ(tags["arrayElements"]["types"][0]["distinctCount"], 2);
  EXPECT_EQ(fields["fields"][4]["children"][1]["path"], "address.zip");
  // The share is taken against the embedded address documents, not against all four samples, so
  // half of the addresses have a zip.
  EXPECT_EQ(fields["fields"][4]["children"][1]["probability"], 0.5);
}

TEST(ReplyReading, CreateCommandMergesTheOptionsInPlace) {
  const struct {
    std::optional<std::string_view> options;
    const char* command;
  } cases[] = {
      {std::nullopt, R"({"create":"c"})"},
      {"  ", R"({"create":"c"})"},
      {"{ capped: true, size: 1024 }", R"({"create":"c","capped":true,"size":1024})"},
      {"{ size: 1, create: 'other' }", R"({"create":"other","size":1})"},
  };
  // Blank options act like none. In the last case the option replaces the value of "create" but
  // not its position, which matters because the server takes the first key as the command's name;
  // "size" is appended behind it.
  for (const auto& c : cases) {
    auto command = build_create_command("c", c.options);
    ASSERT_OK(command);
    EXPECT_EQ(relaxed(*command).dump(), c.command);
  }
  EXPECT_ERROR(build_create_command("c", "[1]"), "parse.expectedObject");
  EXPECT_ERROR(build_create_command("c", "{a: "), "parse.valueEnd");
}

TEST(ReplyReading, ExplainWrapsTheCommandWithItsVerbosity) {
  query::Document find;
  find.append("find", query::Value::string("orders"));
  find.append("filter", query::Value::document(query::Document()));
  EXPECT_EQ(relaxed(build_explain_command(find, std::nullopt)).dump(),
            R"({"explain":{"find":"orders","filter":{}},"verbosity":"executionStats"})");
  // Only a missing verbosity gets the default. An empty text counts as given and is passed on for
  // the server to judge.
  EXPECT_EQ(relaxed(build_explain_command(find, "")).dump(),
            R"({"explain":{"find":"orders","filter":{}},"verbosity":""})");

  auto aggregate = build_explained_aggregate("orders", "  ");
  ASSERT_OK(aggregate);
  // Blank pipeline text becomes an empty pipeline, and the empty cursor document is always part of
  // the command built here.
  EXPECT_EQ(relaxed(*aggregate).dump(), R"({"aggregate":"orders","pipeline":[],"cursor":{}})");
  auto with_out = build_explained_aggregate("orders", "[{$match: {}}, {$out: 'x'}]");
  ASSERT_OK(with_out);
  EXPECT_EQ(relaxed(*with_out)["pipeline"].size(), 2u) << "stages are sent exactly as typed";
  EXPECT_ERROR(build_explained_aggregate("orders", "[1]"), "parse.stageNotObject");
}

TEST(ReplyReading, ExplainReplyTravelsWholeInRelaxedForm) {
  // An executionStats reply, which the test server cannot give (see the
  // fixture's "source"): numbers become plain JSON, key order is kept.
  Json recorded = testing::fixture("explain_execution_stats.json");
  bson::Document reply = ejson(recorded["reply"].dump());
  Json out = bson::to_json(reply.get(), bson::JsonMode::relaxed);
  EXPECT_EQ(out["executionStats"]["nReturned"], 42);
  // Compared as text because 1 and 1.0 are equal as JSON numbers; the text shows that the double
  // stayed a double.
  EXPECT_EQ(out["ok"].dump(), "1.0");
  // Sorted keys would put "executionStats" ahead of "explainVersion", so finding the latter first
  // proves that the reply's order survived.
  EXPECT_EQ(out.begin().key(), "explainVersion");
  EXPECT_EQ(out["operationTime"], Json::parse(R"({"$timestamp": {"t": 1709547630, "i": 1}})"));
}

TEST(ReplyReading, IndexSpecsComeFromTheFirstBatchOnly) {
  // The specs are views into the reply, which must outlive them.
  const bson::Document reply = ejson(R"({"cursor": {"firstBatch": [{"name": "a"}, 5, {"name": "b"}]}, "ok": 1})");
  auto specs = index_specs_from_reply(reply.view());
  // The number 5 in the batch is skipped without a gap, so "b" moves from position 2 in the reply
  // to index 1 in the specs.
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(build_index_info(specs[1], {}, {}).name, "b");
  // A batch that is not an array, or a reply with no cursor, yields no specs rather than an error.
  // Only emptiness is asked here, so the temporary reply may end with the statement.
  EXPECT_TRUE(index_specs_from_reply(ejson(R"({"cursor": {"firstBatch": 5}})")).empty());
  EXPECT_TRUE(index_specs_from_reply(ejson(R"({"ok": 1})")).empty());
}

}  // namespace
}  // namespace mg::data
