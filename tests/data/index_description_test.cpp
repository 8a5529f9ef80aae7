// Index kinds, default names, the IndexInfo record with its size and usage
// lookups, the specification sent to create an index, and the JSON forms.

#include "data/index_description.hpp"

#include "data/index_commands.hpp"

#include <gtest/gtest.h>

#include "data/ejson.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"
#include "testing.hpp"

namespace mg::data {
namespace {

using testing::ejson;
using testing::Json;

// Turns index documents into the records the program reports, and user input into the
// specification for a new index, with no server involved. Extended JSON text becomes BSON through
// ejson, goes into one conversion function, and the result is compared with a literal.
// build_index_info joins one specification with two maps keyed by index name, so
// index_sizes_from_coll_stats and add_index_usage have to fill those maps first. A name that is
// absent from a map leaves the matching fields null instead of failing. The last tests cover the
// way back: the specification, the result list and the server's reply.
TEST(IndexDescription, KindIsDecidedByTheFirstTextValueOrWildcardKey) {
  // Keys are examined in order and plain numbers decide nothing, so {"a": 1, "b": "hashed"} moves
  // on to b. A wildcard name stops the search, which is why "a.$**" wins over the later "text".
  // Within a single key the text value comes before the name: {"$**": "text"} is "text", not
  // "wildcard".
  const struct {
    const char* keys;
    const char* kind;
  } cases[] = {
      {R"({"_id": 1})", "regular"},
      {R"({})", "regular"},
      {R"({"$**": 1})", "wildcard"},
      {R"({"a.$**": 1})", "wildcard"},
      {R"({"$**": "text"})", "text"},
      {R"({"a": 1, "b": "hashed"})", "hashed"},
      {R"({"a": 1, "b": -1})", "regular"},
      {R"({"a": 1, "b": "2dsphere"})", "2dsphere"},
      {R"({"a.$**": 1, "b": "text"})", "wildcard"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index_kind(ejson(c.keys)), c.kind) << c.keys;
  }
}

// Field names and values are joined with underscores. Numbers are cut toward zero, so 1.9 gives 1
// and -1.9 gives -1; NaN becomes 0, and 1e30 stops at the largest 64-bit integer instead of
// overflowing. A true value counts as 1, and a string is used as it stands.
TEST(IndexDescription, DefaultNamesFollowTheServersRule) {
  const struct {
    const char* keys;
    const char* name;
  } cases[] = {
      {R"({"a": 1, "b": -1})", "a_1_b_-1"},
      {R"({"loc": "2dsphere"})", "loc_2dsphere"},
      {R"({"x": 1.9})", "x_1"},
      {R"({"x": -1.9})", "x_-1"},
      {R"({"flag": true})", "flag_1"},
      {R"({"n": {"$numberDouble": "NaN"}})", "n_0"},
      {R"({"n": 1e30})", "n_9223372036854775807"},
      {R"({"n": {"$numberLong": "-5"}})", "n_-5"},
      {R"({"n": {"$numberDecimal": "2.5"}})", "n_2"},
      {R"({})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server_default_index_name(ejson(c.keys)), c.name) << c.keys;
  }
}

// Options of the wrong type are treated as absent and never make the conversion fail.
TEST(IndexDescription, InfoReadsFlagsAndOptionalFields) {
  IndexInfo id = build_index_info(ejson(R"({"v": 2, "key": {"_id": 1}, "name": "_id_"})"), {}, {});
  // The whole object is compared, so options missing from the specification must still appear, as
  // false or null, and raw must repeat the input unchanged. Size, ops and since are null here
  // because both maps are empty.
  EXPECT_EQ(Json(id), Json::parse(R"({"name": "_id_", "keys": {"_id": 1}, "unique": false, "sparse": false,
      "hidden": false, "ttlSeconds": null, "partialFilter": null, "kind": "regular", "size": null, "ops": null,
      "since": null, "raw": {"v": 2, "key": {"_id": 1}, "name": "_id_"}})"));

  IndexInfo flags =
      build_index_info(ejson(R"({"key": {"a": 1}, "name": "a_1", "unique": 1, "sparse": true, "hidden": true,
                "expireAfterSeconds": 3600, "partialFilterExpression": {"a": {"$gt": 5}}})"),
                       {}, {});
  EXPECT_FALSE(flags.unique) << "a number is not a boolean";
  EXPECT_TRUE(flags.sparse);
  EXPECT_TRUE(flags.hidden);
  EXPECT_EQ(flags.ttl_seconds, 3600.0);
  EXPECT_EQ(flags.partial_filter, Json::parse(R"({"a": {"$gt": 5}})"));

  // The lifetime is kept as a double, so half a second survives, while a text such as "1h" gives
  // no value.
  EXPECT_EQ(build_index_info(ejson(R"({"key": {"a": 1}, "expireAfterSeconds": 3600.5})"), {}, {}).ttl_seconds, 3600.5);
  EXPECT_EQ(build_index_info(ejson(R"({"key": {"a": 1}, "expireAfterSeconds": "1h"})"), {}, {}).ttl_seconds,
            std::nullopt);
  EXPECT_EQ(build_index_info(ejson(R"({"key": {"a": 1}, "partialFilterExpression": 5})"), {}, {}).partial_filter,
            std::nullopt);

  // A name that is not a string reads as empty, and a missing key document reads as an empty
  // object, which has the kind "regular".
  IndexInfo no_key = build_index_info(ejson(R"({"name": 7})"), {}, {});
  EXPECT_EQ(no_key.name, "");
  EXPECT_EQ(no_key.keys, Json::object());
  EXPECT_EQ(no_key.kind, "regular");
}

TEST(IndexDescription, SizesAndUsageAreLookedUpByName) {
  // Both the plain integer 4096 and the 64-bit 8192 are read as doubles; the text under "odd" is
  // left out, which leaves two entries.
  IndexSizeMap sizes = index_sizes_from_coll_stats(
      ejson(R"({"storageStats": {"indexSizes": {"_id_": 4096, "a_1": {"$numberLong": "8192"}, "odd": "x"}}})"));
  EXPECT_EQ(sizes.size(), 2u) << "entries without a number are skipped";
  EXPECT_EQ(sizes["a_1"], 8192.0);
  // Either missing level, indexSizes or storageStats around it, gives an empty map and not an
  // error.
  EXPECT_TRUE(index_sizes_from_coll_stats(ejson(R"({"storageStats": {}})")).empty());
  EXPECT_TRUE(index_sizes_from_coll_stats(ejson(R"({})")).empty());

  IndexUsageMap usage;
  add_index_usage(usage,
                  ejson(R"({"name": "a_1", "accesses": {"ops": 3, "since": {"$date": "2024-01-01T00:00:00Z"}}})"));
  // This second document for a_1 has no since. It replaces the whole earlier entry, not just the
  // counter, so the date from the first one is gone as well.
  add_index_usage(usage, ejson(R"({"name": "a_1", "accesses": {"ops": {"$numberLong": "9"}}})"));
  // An entry without accesses is still recorded. That makes b_1 report 0 operations, whereas an
  // index with no entry at all reports null.
  add_index_usage(usage, ejson(R"({"name": "b_1"})"));

  IndexInfo a = build_index_info(ejson(R"({"key": {"a": 1}, "name": "a_1"})"), sizes, usage);
  EXPECT_EQ(a.size, 8192.0);
  EXPECT_EQ(a.ops, 9.0) << "the last document of a name wins";
  EXPECT_EQ(a.since, Json(nullptr));
  IndexInfo b = build_index_info(ejson(R"({"key": {"b": 1}, "name": "b_1"})"), sizes, usage);
  EXPECT_EQ(b.ops, 0.0) << "missing accesses.ops reads as 0";
  EXPECT_EQ(b.size, std::nullopt);
  Json b_json = Json(b);
  EXPECT_TRUE(b_json["size"].is_null());
  EXPECT_TRUE(b_json["since"].is_null());
}

TEST(IndexDescription, HiddenIndexAndUsageFromRecordedReplies) {
  // Recorded replies of listIndexes and $indexStats (see the fixture's
  // "source"): the test server has neither hidden indexes nor usage counters.
  Json list = testing::fixture("list_indexes_hidden.json");
  Json stats = testing::fixture("index_stats.json");
  // Checked first because operator[] on a mutable Json adds a missing member as null, and the loop
  // over it would then quietly run zero times.
  ASSERT_TRUE(list.contains("reply"));
  IndexUsageMap usage;
  // Usage has to be complete before the specifications are converted, since each record copies its
  // counters when it is built. Dumping and reading again through ejson turns wrappers such as
  // $date into real BSON types.
  for (const Json& entry : stats["reply"]["cursor"]["firstBatch"]) {
    add_index_usage(usage, ejson(entry.dump()));
  }
  std::vector<IndexInfo> infos;
  for (const Json& spec : list["reply"]["cursor"]["firstBatch"]) {
    infos.push_back(build_index_info(ejson(spec.dump()), {}, usage));
  }
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_FALSE(infos[0].hidden);
  EXPECT_EQ(infos[0].ops, 120.0);
  EXPECT_TRUE(infos[1].hidden);
  EXPECT_EQ(infos[1].name, "status_1_created_-1");
  // Zero with a since date is a known count of no uses; the text index below has no count, so its
  // ops stay empty.
  EXPECT_EQ(infos[1].ops, 0.0);
  EXPECT_EQ(infos[1].since, Json::parse(R"({"$date": "2024-03-04T10:20:30.123Z"})"));
  EXPECT_EQ(infos[2].kind, "text");
  EXPECT_EQ(infos[2].ops, std::nullopt);
}

// Reports a syntax error without ending the test, because the fatal assertions cannot be used in a
// function that returns a value. The caller then goes on with an empty document. Empty text is
// valid input and also gives an empty document.
query::Document parse(std::string_view text) {
  auto doc = query::parse_shell_object(text);
  EXPECT_TRUE(doc.has_value()) << doc.error().to_text();
  return doc ? *doc : query::Document();
}

// The options are laid over the key, and a default name is added only if they bring none. An
// option called key therefore replaces the key document, yet the name still comes from the keys
// argument: {a: 1} with {key: {b: 1}} is named "a_1". A name of the wrong type, such as 5, is
// passed on unchanged.
TEST(IndexDescription, CreateSpecPutsKeyFirstAndNameLast) {
  const struct {
    const char* keys;
    const char* options;
    const char* spec;
  } cases[] = {
      {"{a: 1, b: -1}", "", R"({"key": {"a": 1, "b": -1}, "name": "a_1_b_-1"})"},
      {"{a: 1}", "{unique: true, name: 'by_a'}", R"({"key": {"a": 1}, "unique": true, "name": "by_a"})"},
      {"{a: 1}", "{expireAfterSeconds: 3600, sparse: true}",
       R"({"key": {"a": 1}, "expireAfterSeconds": 3600, "sparse": true, "name": "a_1"})"},
      {"{a: 1}", "{key: {b: 1}}", R"({"key": {"b": 1}, "name": "a_1"})"},
      {"", "", R"({"key": {}, "name": ""})"},
      {"{a: 1}", "{name: 5}", R"({"key": {"a": 1}, "name": 5})"},
  };
  for (const auto& c : cases) {
    auto spec = build_index_spec(parse(c.keys), parse(c.options));
    ASSERT_OK(spec);
    auto bson = query::to_bson(*spec);
    ASSERT_OK(bson);
    // Relaxed mode writes 3600 as a plain number without a type wrapper, so the expected texts can
    // stay plain.
    EXPECT_EQ(bson::to_json(**bson, bson::JsonMode::relaxed), Json::parse(c.spec)) << c.keys << " " << c.options;
  }
}

// The ok member is derived from the error being absent; it is not stored in the result.
TEST(IndexDescription, CreateResultsCarryTheErrorObject) {
  std::vector<IndexCreateResult> results{{"c1", "shop", std::nullopt},
                                         {"c2", "shop", AppError("mongo.command").with_param("codeName", "X")}};
  EXPECT_EQ(index_create_results_json(results), Json::parse(R"([
      {"connId": "c1", "db": "shop", "ok": true, "error": null},
      {"connId": "c2", "db": "shop", "ok": false,
       "error": {"code": "mongo.command", "params": {"codeName": "X"}, "detail": null}}])"));
}

// Equal counts mean that nothing was built. They are compared by value across number types, so a
// 64-bit 3 equals 3.0. Without counts only the known note text says yes; another note, or none,
// means no.
TEST(IndexDescription, CreateRepliesSayWhetherTheIndexWasThereAlready) {
  // The createIndexes replies that servers give: counts before and after
  // (MongoDB adds its note when nothing was built), or the note alone.
  const struct {
    const char* reply;
    bool existed;
  } cases[] = {
      {R"({"numIndexesBefore": 1, "numIndexesAfter": 2, "createdCollectionAutomatically": false, "ok": 1})", false},
      {R"({"numIndexesBefore": 2, "numIndexesAfter": 2, "note": "all indexes already exist", "ok": 1})", true},
      {R"({"numIndexesBefore": {"$numberLong": "3"}, "numIndexesAfter": 3.0, "ok": 1})", true},
      {R"({"note": "all indexes already exist", "ok": 1})", true},
      {R"({"note": "something else", "ok": 1})", false},
      {R"({"ok": 1})", false},
  };
  for (const auto& c : cases) {
    bson::Document reply = ejson(c.reply);
    EXPECT_EQ(indexes_already_existed(bson::DocumentView(reply.get())), c.existed) << c.reply;
  }
}

}  // namespace
}  // namespace mg::data
