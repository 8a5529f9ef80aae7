/*
 * Fixes the JSON contract of the transfer records: which request shapes decode, which text a
 * refused one gives, and how results are written back. The decoders are fed parsed JSON and hand
 * back either a record or an error string, which the tests compare whole, so a change of wording
 * breaks them. Results go the other way, through to_json and dump, and are compared as text, which
 * makes key order and explicit nulls part of the contract. No server or file is used.
 */
#include "transfer/records.hpp"

#include <gtest/gtest.h>

#include "testing.hpp"

namespace mg::transfer {
namespace {

// Turns both outcomes into a string, so a decode that succeeds where a refusal was expected shows
// up as a plain mismatch against "<decoded>" and error() is not called on a result that holds a
// value.
template <class T>
std::string error_of(const Decoded<T>& r) {
  return r.has_value() ? std::string("<decoded>") : r.error();
}

TEST(TransferRecords, DumpRequestObjectAndArrayForms) {
  auto obj = decode_dump_request(Json::parse(R"({"connId":"c","db":"d","outDir":"/o","jobId":"j","extra":{"x":1}})"));
  ASSERT_TRUE(obj.has_value()) << obj.error();
  EXPECT_FALSE(obj->coll);
  EXPECT_FALSE(obj->filter);
  EXPECT_FALSE(obj->gzip);
  // The array form goes by position: connId, db, coll, filter, outDir, gzip, jobId.
  auto arr = decode_dump_request(Json::parse(R"(["c","d","orders","{a:1}","/o",true,"j"])"));
  ASSERT_TRUE(arr.has_value()) << arr.error();
  EXPECT_EQ(arr->coll, "orders");
  EXPECT_EQ(arr->filter, "{a:1}");
  EXPECT_TRUE(arr->gzip);
  EXPECT_EQ(arr->job_id, "j");

  // For a short array, the length in the message is the index of the first element that had to be
  // there, not always the array's size. Five elements give 6: gzip at index 5 may be left out,
  // jobId at index 6 may not. Two elements give 2, because coll must hold a place in an array,
  // even as null, though an object may omit it. An object's missing field is named whatever order
  // its keys came in.
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"(["c","d",null,null,"/o"])", "invalid length 6, expected struct DumpRequest with 7 elements"},
      {R"(["c","d",null,null,"/o",false,"j",1])", "invalid length 8, expected fewer elements in array"},
      {R"(["c","d"])", "invalid length 2, expected struct DumpRequest with 7 elements"},
      {R"({"connId":"c","db":"d","outDir":"/o","jobId":"j","gzip":null})", "invalid type: null, expected a boolean"},
      {R"("x")", R"(invalid type: string "x", expected struct DumpRequest)"},
      {R"({"outDir":"/o","jobId":"j"})", "missing field `connId`"},
      {R"({"jobId":"j","db":"d","connId":"c"})", "missing field `outDir`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(decode_dump_request(Json::parse(c.json))), c.message) << c.json;
}

TEST(TransferRecords, RestoreRequestAndItems) {
  auto r = decode_restore_request(Json::parse(R"({"connId":"c","jobId":"j","items":[
      {"targetDb":"t","targetColl":"u","sourceDb":"s","sourceColl":"v","file":"/f.bson","metadataFile":null,
       "size":5,"gzip":false,"hasMetadata":false,"isView":false}]})"));
  ASSERT_TRUE(r.has_value()) << r.error();
  // Neither flag is in the JSON, so these are the defaults, and they differ: indexes are restored
  // unless the request says otherwise, while dropping first has to be asked for.
  EXPECT_TRUE(r->restore_indexes);
  EXPECT_FALSE(r->drop_first);
  ASSERT_EQ(r->items.size(), 1u);
  // The item's JSON is flat, but the keys that describe the dump file land in the nested entry.
  EXPECT_EQ(r->items[0].entry.file, "/f.bson");
  EXPECT_FALSE(r->items[0].entry.metadata_file);
  EXPECT_FALSE(r->items[0].entry.buckets);

  // Left without braces and without size, so that each case can add its own size or none.
  const std::string item = R"("targetDb":"t","targetColl":"u","sourceDb":"s","sourceColl":"v","gzip":false,)"
                           R"("hasMetadata":false,"isView":false)";
  // -1 is an integer outside the range, hence "invalid value"; 5.0 is refused for its type
  // although it is a whole number. Unlike a dump request, an item has no array form.
  struct Case {
    std::string items;
    const char* message;
  } cases[] = {
      {"[{" + item + "}]", "missing field `size`"},
      {"[{" + item + R"(,"size":-1}])", "invalid value: integer `-1`, expected u64"},
      {"[{" + item + R"(,"size":5.0}])", "invalid type: floating point `5.0`, expected u64"},
      {R"([["t","u"]])", "invalid type: sequence, expected struct RestoreItem"},
      {R"([{"sourceDb":"s"}])", "missing field `targetDb`"},
      {R"({})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto d = decode_restore_request(Json::parse(R"({"connId":"c","jobId":"j","items":)" + c.items + "}"));
    EXPECT_EQ(error_of(d), c.message) << c.items;
  }
}

TEST(TransferRecords, ExportRequestQueryAndFields) {
  const std::string base = R"("connId":"c","db":"d","coll":"x","path":"/p","format":"json","jobId":"j")";
  auto none = decode_export_request(Json::parse("{" + base + R"(,"query":null})"));
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->query);
  // Here too position decides: index 5 is skip and index 6 is limit, which is signed and keeps -1.
  auto arr = decode_export_request(Json::parse("{" + base + R"(,"query":["{a:1}",null,null,null,null,5,-1,null]})"));
  ASSERT_TRUE(arr.has_value()) << arr.error();
  EXPECT_EQ(arr->query->filter, "{a:1}");
  EXPECT_EQ(arr->query->skip, 5u);
  EXPECT_EQ(arr->query->limit, -1);
  EXPECT_EQ(error_of(decode_export_request(Json::parse("{" + base + R"(,"query":"x"})"))),
            R"(invalid type: string "x", expected struct FindQuery)");
  EXPECT_EQ(error_of(decode_export_request(Json::parse("{" + base + R"(,"query":[null]})"))),
            "invalid length 1, expected struct FindQuery with 8 elements");
  EXPECT_EQ(error_of(decode_export_request(Json::parse("{" + base + R"(,"fields":["a",1]})"))),
            "invalid type: integer `1`, expected a string");
}

TEST(TransferRecords, ImportRequestFlattensReadOptions) {
  auto r = decode_import_request(
      Json::parse(R"({"connId":"c","db":"d","coll":"x","path":"/p","jobId":"j","format":"csv","delimiter":";",)"
                  R"("fieldTypes":{"a":"int"},"ignoreEmpty":true})"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->options.format, "csv");
  EXPECT_EQ(r->options.delimiter, ";");
  ASSERT_TRUE(r->options.field_types);
  EXPECT_EQ(r->options.field_types->at(0).second, "int");
  EXPECT_TRUE(r->options.ignore_empty);
  EXPECT_FALSE(r->stop_on_error);
  // Own fields are reported missing before the flattened part's.
  EXPECT_EQ(error_of(decode_import_request(Json::parse(R"({"connId":"c","db":"d","coll":"x","path":"/p"})"))),
            "missing field `jobId`");
  // With jobId now present, the check moves on to format, which belongs to the flattened read
  // options.
  EXPECT_EQ(
      error_of(decode_import_request(Json::parse(R"({"connId":"c","db":"d","coll":"x","path":"/p","jobId":"j"})"))),
      "missing field `format`");
  EXPECT_EQ(error_of(decode_import_request(Json::parse(R"([1])"))),
            "invalid type: sequence, expected struct ImportRequest");
  EXPECT_EQ(error_of(decode_read_options(Json::parse(R"({"format":"csv","fieldTypes":[]})"))),
            "invalid type: sequence, expected a map");
  auto arr = decode_read_options(Json::parse(R"(["csv"])"));
  EXPECT_EQ(error_of(arr), "invalid length 1, expected struct ReadOptions with 4 elements");
  // Three elements are enough because only the last, ignoreEmpty, has a default in the array form;
  // the nulls before it must still hold their places.
  auto arr3 = decode_read_options(Json::parse(R"(["csv",null,null])"));
  ASSERT_TRUE(arr3.has_value()) << arr3.error();
  EXPECT_FALSE(arr3->ignore_empty);
}

TEST(TransferRecords, ResultsWriteEveryKeyInOrder) {
  DumpRestoreResult r;
  r.errors.push_back(AppError("tools.docFailed").with_param("ns", "a.b"));
  // The three numbers differ so that a swap of inserted, failed and indexes would show in the
  // text.
  r.collections.push_back({"a", "b", 1, 2, 3, false});
  EXPECT_EQ(to_json(r).dump(),
            R"({"inserted":0,"failed":0,"errors":[{"code":"tools.docFailed","params":{"ns":"a.b"},"detail":null}],)"
            R"("cancelled":false,"unknown":0,"collections":[{"targetDb":"a","targetColl":"b","inserted":1,"failed":2,)"
            R"("indexes":3,"isView":false}]})");
  DumpFileEntry e{"d", "c", std::nullopt, "/m", 0, true, true, true, false, std::nullopt, false};
  EXPECT_EQ(to_json(e).dump(),
            R"({"sourceDb":"d","sourceColl":"c","file":null,"metadataFile":"/m","size":0,"gzip":true,)"
            R"("hasMetadata":true,"isView":true,"buckets":false,"problem":null,"unfinished":false})");
  e.problem = "tools.incompleteEntry";
  e.unfinished = true;
  // Compares only the tail from "problem" on, since the keys before it are checked above.
  EXPECT_EQ(to_json(e).dump().substr(to_json(e).dump().find("\"problem\"")),
            R"("problem":"tools.incompleteEntry","unfinished":true})");
  ImportResult imported;
  imported.stopped_at_line = 2;
  EXPECT_EQ(to_json(imported).dump(),
            R"({"inserted":0,"failed":0,"errors":[],"cancelled":false,"unknown":0,"stoppedAtLine":2})");
  // An empty line number is written as null; the key stays.
  imported.stopped_at_line.reset();
  EXPECT_EQ(to_json(imported).dump(),
            R"({"inserted":0,"failed":0,"errors":[],"cancelled":false,"unknown":0,"stoppedAtLine":null})");
  EXPECT_EQ(to_json(ExportResult{3, "/p", {"late"}}).dump(), R"({"count":3,"path":"/p","droppedColumns":["late"]})");
  std::vector<AppError> errors;
  // The 51st push leaves the list at 50 entries, so its size cannot serve as a count of failures;
  // the results carry a separate failed number.
  for (int i = 0; i < 51; ++i) push_capped_error(errors, AppError("x"));
  EXPECT_EQ(errors.size(), 50u);
}

}  // namespace
}  // namespace mg::transfer
