// Schema inference over small document sets: counts, probabilities, type
// order, samples, distinct counting, extremes, arrays and embedded documents.

#include "data/schema_inference.hpp"

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "colliding_names.hpp"
#include "data/ejson.hpp"

namespace mg::data {
namespace {

using testing::ejson_list;
using testing::Json;
using testing::pointers;

// The parsed documents are held in a local because infer_schema reads them through pointers; they
// must stay alive until the result has been turned into JSON.
Json infer_json(std::string_view docs_text) {
  auto docs = ejson_list(docs_text);
  return Json(infer_schema(pointers(docs)));
}

TEST(SchemaInference, WorkedExampleGivesCountsTypesAndArrays) {
  Json fields = infer_json(R"([{"a": 1, "t": [1, 2]}, {"a": "x", "t": []}, {"b": {"c": true}}])");
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0]["name"], "a");
  EXPECT_EQ(fields[1]["name"], "t");
  EXPECT_EQ(fields[2]["name"], "b");

  const Json& a = fields[0];
  EXPECT_EQ(a["count"], 2);
  // A field's share is taken over the documents: two of the three have "a".
  EXPECT_DOUBLE_EQ(a["probability"].get<double>(), 2.0 / 3.0);
  ASSERT_EQ(a["types"].size(), 2u);
  EXPECT_EQ(a["types"][0]["name"], "Int32");  // equal counts keep first-seen order
  // A type's share is taken over the field's own values, not the documents: one of the two values
  // of "a" is an Int32, so 0.5 and not 1/3.
  EXPECT_EQ(a["types"][0]["probability"], 0.5);
  EXPECT_EQ(a["types"][0]["samples"], Json::parse("[1]"));
  EXPECT_EQ(a["types"][0]["min"], 1);
  EXPECT_EQ(a["types"][0]["max"], 1);
  EXPECT_EQ(a["types"][1]["name"], "String");
  EXPECT_EQ(a["types"][1]["samples"], Json::parse(R"(["x"])"));
  // Figures that do not apply to a type are null, not zero: text has no extremes here, and only
  // arrays have lengths.
  EXPECT_TRUE(a["types"][1]["min"].is_null());
  EXPECT_TRUE(a["types"][1]["avgArrayLength"].is_null());

  const Json& t = fields[1];
  ASSERT_EQ(t["types"].size(), 1u);
  EXPECT_EQ(t["types"][0]["name"], "Array");
  // The empty array counts towards the average: lengths 2 and 0 over two arrays give 1.0.
  EXPECT_EQ(t["types"][0]["avgArrayLength"], 1.0);
  EXPECT_EQ(t["types"][0]["maxArrayLength"], 2);
  // Arrays are counted but not collected as values, so they have neither samples nor distinct
  // values; their contents are described under "arrayElements" instead.
  EXPECT_EQ(t["types"][0]["distinctCount"], 0);
  EXPECT_EQ(t["types"][0]["samples"], Json::array());
  const Json& elements = t["arrayElements"];
  EXPECT_EQ(elements["name"], "[]");
  // The elements position is named "[]" but keeps the array's own path, so fields inside the
  // elements get paths without brackets.
  EXPECT_EQ(elements["path"], "t");
  EXPECT_EQ(elements["count"], 2);
  EXPECT_EQ(elements["probability"], 1.0);
  EXPECT_EQ(elements["types"][0]["name"], "Int32");
  EXPECT_EQ(elements["types"][0]["min"], 1);
  EXPECT_EQ(elements["types"][0]["max"], 2);

  const Json& b = fields[2];
  EXPECT_DOUBLE_EQ(b["probability"].get<double>(), 1.0 / 3.0);
  EXPECT_EQ(b["types"][0]["name"], "Document");
  ASSERT_EQ(b["children"].size(), 1u);
  EXPECT_EQ(b["children"][0]["path"], "b.c");
  // The parent here is the single embedded document, which has "c", so the share is 1.0 although
  // only one of the three sampled documents contains it.
  EXPECT_EQ(b["children"][0]["probability"], 1.0);
  EXPECT_TRUE(b["arrayElements"].is_null());
}

TEST(SchemaInference, EveryKeyIsWrittenInOrder) {
  Json fields = infer_json(R"([{"a": 1}])");
  // Keys are gathered while iterating, which checks their order as well as their presence. An int
  // has no children and no array lengths, yet those keys are written too, so a reader can rely on
  // the full set.
  std::vector<std::string> field_keys, type_keys;
  for (auto& [k, v] : fields[0].items()) field_keys.push_back(k);
  for (auto& [k, v] : fields[0]["types"][0].items()) type_keys.push_back(k);
  EXPECT_EQ(field_keys,
            (std::vector<std::string>{"name", "path", "count", "probability", "types", "children", "arrayElements"}));
  EXPECT_EQ(type_keys,
            (std::vector<std::string>{"name", "count", "probability", "samples", "distinctCount", "distinctOverflow",
                                      "min", "max", "avgArrayLength", "maxArrayLength"}));
  EXPECT_EQ(schema_sample_json(0, {}, 1.5), Json::parse(R"({"sampleCount": 0, "fields": [], "elapsedMs": 1.5})"));
}

// One field "v" over a set of documents, checked on its first type.
struct TypeCase {
  const char* name;
  const char* docs;
  const char* type;
  // Counts every value of the type, repeats included, so it may exceed the distinct figure below.
  std::uint64_t count;
  // Stays zero for types whose values are not collected, such as documents.
  std::uint64_t distinct;
  const char* samples;  // JSON array
  // The value itself in JSON form, so a date or decimal is expected with its wrapper and not as
  // the bare number used to compare it.
  const char* min;      // JSON, "null" for none
  const char* max;
};

TEST(SchemaInference, TypeStatisticsFollowTheRules) {
  // Comparing and reporting are separate steps. The decimal 1E+6144 compares as infinity, which
  // puts it above 2, but the maximum shown is the original decimal. For 0.0 and -0.0 neither is
  // smaller, so the first remains both extremes, while the distinct count of 2 tells them apart.
  // With 3, -2, 3 the count is 3, the distinct count 2 and the repeated 3 adds no sample.
  const TypeCase cases[] = {
      {"same text counts once for samples and distinct, twice for count", R"([{"v": "a"}, {"v": "a"}])", "String", 2, 1,
       R"(["a"])", "null", "null"},
      {"numbers of one type keep their extremes, ties keep the first", R"([{"v": 3}, {"v": -2}, {"v": 3}])", "Int32", 3,
       2, "[3, -2]", "-2", "3"},
      {"dates compare milliseconds and report the date",
       R"([{"v": {"$date": "2024-05-01T00:00:00Z"}}, {"v": {"$date": "2020-01-01T00:00:00Z"}}])", "Date", 2, 2,
       R"([{"$date": "2024-05-01T00:00:00.000Z"}, {"$date": "2020-01-01T00:00:00.000Z"}])",
       R"({"$date": "2020-01-01T00:00:00.000Z"})", R"({"$date": "2024-05-01T00:00:00.000Z"})"},
      {"a NaN never replaces an extreme", R"([{"v": 1.5}, {"v": {"$numberDouble": "NaN"}}, {"v": 0.5}])", "Double", 3,
       3, R"([1.5, {"$numberDouble": "NaN"}, 0.5])", "0.5", "1.5"},
      {"a decimal beyond the range of a double reads as infinity",
       R"([{"v": {"$numberDecimal": "2"}}, {"v": {"$numberDecimal": "1E+6144"}}])", "Decimal128", 2, 2,
       R"([{"$numberDecimal": "2"}, {"$numberDecimal": "1.000000000000000000000000000000000E+6144"}])",
       R"({"$numberDecimal": "2"})", R"({"$numberDecimal": "1.000000000000000000000000000000000E+6144"})"},
      {"code with and without scope share one type",
       R"([{"v": {"$code": "run"}}, {"v": {"$code": "run", "$scope": {"x": 1}}}])", "JavaScript", 2, 2,
       R"([{"$code": "run"}, {"$code": "run", "$scope": {"x": 1}}])", "null", "null"},
      {"documents give no samples and no extremes", R"([{"v": {"x": 1}}, {"v": {"x": 2}}])", "Document", 2, 0, "[]",
       "null", "null"},
      {"-0.0 and 0.0 are different values", R"([{"v": 0.0}, {"v": -0.0}])", "Double", 2, 2, "[0.0, -0.0]", "0.0",
       "0.0"},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json fields = infer_json(c.docs);
    ASSERT_EQ(fields.size(), 1u);
    // Each case is built so that all its values fall into one type; looking at the first entry
    // therefore covers every value.
    const Json& type = fields[0]["types"][0];
    EXPECT_EQ(type["name"], c.type);
    EXPECT_EQ(type["count"], c.count);
    EXPECT_EQ(type["distinctCount"], c.distinct);
    // As JSON numbers 0.0 and -0.0 are equal, so this check cannot see the sign of a zero; in that
    // case the distinct count carries the proof.
    EXPECT_EQ(type["samples"], Json::parse(c.samples));
    EXPECT_EQ(type["min"], Json::parse(c.min));
    EXPECT_EQ(type["max"], Json::parse(c.max));
  }
}

TEST(SchemaInference, ExtremesBelongToEachNumericType) {
  // The four numbers have three types. Although -7 is the smallest of all, it belongs to Int64 and
  // leaves the Int32 minimum at 5. Int32 leads with two of four values, and the two types with one
  // value each stay in first-seen order.
  Json fields = infer_json(R"([{"v": 5}, {"v": {"$numberLong": "-7"}}, {"v": 2.5}, {"v": 9}])");
  const Json& types = fields[0]["types"];
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0]["name"], "Int32");  // the most frequent first
  EXPECT_EQ(types[0]["min"], 5);
  EXPECT_EQ(types[0]["max"], 9);
  EXPECT_EQ(types[1]["name"], "Int64");
  EXPECT_EQ(types[1]["min"], -7);
  EXPECT_EQ(types[2]["name"], "Double");
  EXPECT_EQ(types[2]["max"], 2.5);
  EXPECT_DOUBLE_EQ(types[0]["probability"].get<double>(), 0.5);
}

TEST(SchemaInference, SamplesStopAtTwelveAndDistinctAtTwoThousand) {
  std::string thirteen = "[";
  // The texts run from s0 to s12. One piece is wrapped in std::string because two plain C texts
  // cannot be joined with a plus sign.
  for (int i = 0; i < 13; ++i) thirteen += (i ? "," : "") + std::string(R"({"v": "s)") + std::to_string(i) + R"("})";
  thirteen += "]";
  Json t = infer_json(thirteen)[0]["types"][0];
  EXPECT_EQ(t["samples"].size(), 12u);
  // The first twelve values are kept, so the last sample is s11; s12 is missing from the samples
  // but still raises the distinct count to 13.
  EXPECT_EQ(t["samples"][11], "s11");
  EXPECT_EQ(t["distinctCount"], 13);

  // Makes n documents with the values 0 to n-1, all different, and puts the extra text before the
  // closing bracket; extra must bring its own leading comma.
  auto many = [](int n, const char* extra) {
    std::string text = "[";
    for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::string(R"({"v": )") + std::to_string(i) + "}";
    return text + extra + "]";
  };
  Json full = infer_json(many(2000, ""))[0]["types"][0];
  EXPECT_EQ(full["distinctCount"], 2000);
  // Reaching exactly 2000 is not an overflow; the flag needs one more new value.
  EXPECT_FALSE(full["distinctOverflow"]);
  Json repeat = infer_json(many(2000, R"(, {"v": 7})"))[0]["types"][0];
  EXPECT_FALSE(repeat["distinctOverflow"]) << "a value already counted sets no flag";
  // With the set full, 5000 is new and sets the flag without being added, and the 7 after it does
  // not clear the flag. The total still grows with both values: 2000 + 2 = 2002.
  Json over = infer_json(many(2000, R"(, {"v": 5000}, {"v": 7})"))[0]["types"][0];
  EXPECT_EQ(over["distinctCount"], 2000);
  EXPECT_TRUE(over["distinctOverflow"]);
  EXPECT_EQ(over["count"], 2002);
}

TEST(SchemaInference, ProbabilitiesFollowTheParentCount) {
  Json fields = infer_json(R"([{"k": 1}, {"k": 2}, {"k": 3}, {"other": 1}])");
  EXPECT_EQ(fields[0]["count"], 3);
  EXPECT_EQ(fields[0]["probability"], 0.75);

  // Children count against the embedded documents of their parent position.
  Json nested = infer_json(R"([{"d": {"x": 1}}, {"d": {"x": 2, "y": 3}}, {"d": 5}])");
  // Three documents have "d", but only two hold an embedded document there. "x" is in both, giving
  // 1.0, and "y" in one, giving 0.5; the plain 5 does not lower either share.
  const Json& d = nested[0];
  EXPECT_EQ(d["types"][0]["name"], "Document");
  EXPECT_EQ(d["children"][0]["probability"], 1.0);
  EXPECT_EQ(d["children"][1]["path"], "d.y");
  EXPECT_EQ(d["children"][1]["probability"], 0.5);
}

TEST(SchemaInference, ArraysShareOneElementsPosition) {
  Json tags = infer_json(R"([{"tags": [{"k": 1}, {"k": 2, "v": 3}]}])")[0];
  const Json& elements = tags["arrayElements"];
  // Counts elements and not arrays: one array with two documents gives 2, and that is also the
  // base for the shares of "k" and "v" below.
  EXPECT_EQ(elements["count"], 2);
  ASSERT_EQ(elements["children"].size(), 2u);
  EXPECT_EQ(elements["children"][0]["path"], "tags.k");
  EXPECT_EQ(elements["children"][0]["count"], 2);
  EXPECT_EQ(elements["children"][0]["probability"], 1.0);
  EXPECT_EQ(elements["children"][1]["path"], "tags.v");
  EXPECT_EQ(elements["children"][1]["probability"], 0.5);

  Json empty = infer_json(R"([{"e": []}, {"e": []}])")[0];
  // An array field has an elements position even if no element was ever seen, which sets it apart
  // from a field without arrays, where "arrayElements" is null. With a count of zero the share is
  // given as 0.0, so no division by zero reaches the output.
  EXPECT_EQ(empty["arrayElements"]["count"], 0);
  EXPECT_EQ(empty["arrayElements"]["probability"], 0.0);
  EXPECT_EQ(empty["arrayElements"]["types"], Json::array());
  EXPECT_EQ(empty["types"][0]["avgArrayLength"], 0.0);

  // Arrays inside arrays feed the elements position of the elements position.
  Json nested = infer_json(R"([{"m": [[1, 2], [3]]}, {"m": [4]}])")[0];
  const Json& outer = nested["arrayElements"];
  // The outer arrays hold [1, 2], [3] and 4, so three elements, two of them arrays. The inner
  // arrays together hold 1, 2 and 3, so the next level also counts three and its maximum is 3,
  // because 4 sits one level above. The average length at the top is (2 + 1) / 2 = 1.5.
  EXPECT_EQ(outer["count"], 3);
  EXPECT_EQ(outer["types"][0]["name"], "Array");
  EXPECT_EQ(outer["types"][0]["count"], 2);
  EXPECT_EQ(outer["types"][1]["name"], "Int32");
  EXPECT_EQ(outer["arrayElements"]["count"], 3);
  EXPECT_EQ(outer["arrayElements"]["types"][0]["max"], 3);
  EXPECT_EQ(nested["types"][0]["avgArrayLength"], 1.5);
}

TEST(SchemaInference, EmptySampleGivesNoFields) {
  EXPECT_EQ(infer_json("[]"), Json::array());
  // Documents without fields add to the sample but create no field entries.
  EXPECT_EQ(infer_json("[{}, {}]"), Json::array());
}

// Field names that all share one bucket under the standard string hash,
// in two documents in opposite orders: every field once, in first-seen
// order, counted in both.
TEST(SchemaInference, CollidingFieldNamesAreCountedOnce) {
  const std::vector<std::string> names = mg::testing::std_hash_colliding_names(2048);
  std::string forward = "{";
  std::string backward = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    forward += (i ? ",\"" : "\"") + names[i] + "\":1";
    // The second document walks the names from the end and uses text values, so a field that was
    // wrongly matched or entered twice would show up in the order, the total or the count.
    backward += (i ? ",\"" : "\"") + names[names.size() - 1 - i] + "\":\"x\"";
  }
  const Json fields = infer_json("[" + forward + "}," + backward + "}]");
  ASSERT_EQ(fields.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // ASSERT stops at the first mismatch; otherwise one slip in the order could print thousands of
    // failures.
    ASSERT_EQ(fields[i]["name"], names[i]) << i;
    ASSERT_EQ(fields[i]["count"], 2) << i;
  }
}

// The document {p: DBPointer(collection, oid 0102…0c)}, written byte by byte:
// libbson's writer takes a C text and cannot put a NUL in the name, while a
// server's reply can hold one.
std::string dbpointer_document(std::string_view collection) {
  std::string body;
  // An element starts with its type byte, here 0x0c for DBPointer, then its key closed by a NUL.
  body += '\x0c';
  body += "p";
  body += '\0';
  // A BSON string's length includes its closing NUL, so the three bytes of "a\0b" give 4. The
  // reader goes by this length, which is how a NUL inside the name can survive.
  const auto name_size = static_cast<std::uint32_t>(collection.size() + 1);
  // Lengths are stored lowest byte first, whatever the machine's own order: 4 becomes 04 00 00 00.
  for (int i = 0; i < 4; ++i) body += static_cast<char>((name_size >> (8 * i)) & 0xff);
  body += collection;
  body += '\0';
  for (char b = 1; b <= 12; ++b) body += b;
  // The document's size also covers its own four bytes and the final NUL, hence 5 more. For a
  // three-byte name the body is 23 bytes and the size 28; a wrong size would make libbson refuse
  // the document.
  const auto size = static_cast<std::uint32_t>(body.size() + 5);
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((size >> (8 * i)) & 0xff);
  return out + body + '\0';
}

// {p: Code("f", scope)} whose scope nests `depth` documents.
bson::Document deep_scope_document(int depth) {
  // On the heap: a grown bson_t points into itself, so it is never copied.
  bson_t* scope = bson_new();
  // Each round wraps the current scope in a new document, so a depth of 2 gives {d: {d: {}}}.
  // Appending copies the bytes, which is why the inner document can be destroyed at once; only the
  // outermost is left after the loop.
  for (int i = 0; i < depth; ++i) {
    bson_t* outer = bson_new();
    BSON_APPEND_DOCUMENT(outer, "d", scope);
    bson_destroy(scope);
    scope = outer;
  }
  bson::Document doc;
  bson_append_code_with_scope(doc.mutable_get(), "p", 1, "f", scope);
  // The scope was copied into doc by the append, so it is released here and the returned document
  // does not depend on it.
  bson_destroy(scope);
  return doc;
}

// One value no single-value document can hold, or no text can be written
// for, never fails the sample: the other documents are counted as ever.
TEST(SchemaInference, AnOddValueNeverFailsTheSample) {
  // The length 3 is passed explicitly, because a view made from the bare literal would stop at the
  // NUL and hold only "a".
  const std::string pointer = dbpointer_document(std::string_view("a\0b", 3));
  bson_t pointer_doc;
  // bson_init_static borrows the bytes without copying them, so pointer has to outlive pointer_doc
  // and must not change; nothing needs to be destroyed afterwards.
  ASSERT_TRUE(bson_init_static(&pointer_doc, reinterpret_cast<const std::uint8_t*>(pointer.data()), pointer.size()));
  // Two levels beyond the depth limit, so the value can exist in BSON while its JSON text cannot
  // be written.
  const bson::Document deep = deep_scope_document(static_cast<int>(bson::kMaxDepth) + 2);
  auto plain = ejson_list(R"([{"p": 1}])");
  const std::vector<const bson_t*> docs{&pointer_doc, &deep.get(), &plain[0].get()};

  const Json fields = Json(infer_schema(docs));
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0]["count"], 3);
  const Json& types = fields[0]["types"];
  // Each document brings a different type for the same field, and with one value each the types
  // stay in document order.
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0]["name"], "DBPointer");
  EXPECT_EQ(types[0]["count"], 1);
  // Shown as a document list shows it, the NUL kept.
  EXPECT_EQ(types[0]["samples"],
            Json::parse(R"([{"$dbPointer": {"$ref": "a\u0000b", "$id": {"$oid": "0102030405060708090a0b0c"}}}])"));
  EXPECT_EQ(types[1]["name"], "JavaScript");
  EXPECT_EQ(types[1]["count"], 1);
  // The value is counted although it has no sample: failing to write it out costs only the sample,
  // not the count or the types after it.
  EXPECT_EQ(types[1]["samples"], Json::array());
  EXPECT_EQ(types[2]["name"], "Int32");
  EXPECT_EQ(types[2]["samples"], Json::parse("[1]"));
  // The whole sample is written as a reply is.
  EXPECT_NO_THROW((void)schema_sample_json(docs.size(), infer_schema(docs), 0).dump());
}

}  // namespace
}  // namespace mg::data
