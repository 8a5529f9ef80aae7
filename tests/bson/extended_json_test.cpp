// Every BSON type written in both Extended JSON modes, through both writers,
// and read back. Expected texts are written by hand.

#include "bson/extended_json.hpp"

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json.hpp"

#include "bson/elements.hpp"
#include "testing.hpp"

namespace mg::bson {
namespace {

using Json = mg::Json;

// Holds Extended JSON output and input to hand-written texts through one table of rows. A row
// builds a single element under the key "v" and gives the text expected for its value in each
// mode; the tests then write it, read it back, and finally join all rows into one document. Two
// writers are compared throughout: one appends text directly, the other builds a JSON tree that is
// dumped. They must agree byte for byte, so member order, escapes and number formats count. The
// remaining tests cover single values, awkward keys, the depth limit and type names.
struct Row {
  std::string name;
  // Appends one element under the key "v".
  void (*build)(bson_t*);
  // The text of the value alone; the tests put {"v": and } around it, or use the row's name as the
  // key.
  std::string canonical;
  std::string relaxed;
  // Whether reading the relaxed text gives back the same BSON type (relaxed
  // numbers lose the difference between Int32 and a small Int64).
  bool relaxed_round_trip = true;
  // Whether reading either text gives back the same bytes (false for texts
  // repaired on output).
  bool round_trip = true;
};

// Expects 24 hexadecimal digits: libbson does not report a bad string here, so a typing error in a
// row would not be caught at this point.
bson_oid_t oid_of(const char* hex) {
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, hex);
  return oid;
}

// Spells out long plain decimals in the canonical texts. The largest double, for example, is 17
// digits followed by 292 zeros, 309 digits before the point.
std::string zeros(std::size_t n) { return std::string(n, '0'); }

// Builds the table anew on each call. Neighbouring rows pin down where the form changes: a relaxed
// date is ISO text up to 253402300799999, the last millisecond of 9999, but one millisecond later,
// or at -1, it falls back to $numberLong. Finite doubles turn into bare numbers in relaxed mode
// and keep a fraction or exponent (1.0, 1e+21), so they read back as doubles; NaN and the
// infinities stay wrapped because JSON has no number for them. Row names must not need JSON
// escaping, since one test pastes them into its expected text as keys.
std::vector<Row> type_table() {
  std::vector<Row> rows = {
      {"double_fraction", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", 1.5); }, R"({"$numberDouble":"1.5"})", "1.5"},
      {"double_whole", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", 1.0); }, R"({"$numberDouble":"1.0"})", "1.0"},
      {"double_two", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", 2.0); }, R"({"$numberDouble":"2.0"})", "2.0"},
      {"double_negative_zero", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", -0.0); }, R"({"$numberDouble":"-0.0"})",
       "-0.0"},
      {"double_shortest", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", 0.1); }, R"({"$numberDouble":"0.1"})", "0.1"},
      {"double_third", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", 1.0 / 3.0); },
       R"({"$numberDouble":"0.3333333333333333"})", "0.3333333333333333"},
      {"double_nan", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", std::nan("")); }, R"({"$numberDouble":"NaN"})",
       R"({"$numberDouble":"NaN"})"},
      {"double_infinity", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", std::numeric_limits<double>::infinity()); },
       R"({"$numberDouble":"Infinity"})", R"({"$numberDouble":"Infinity"})"},
      {"double_negative_infinity",
       [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", -std::numeric_limits<double>::infinity()); },
       R"({"$numberDouble":"-Infinity"})", R"({"$numberDouble":"-Infinity"})"},
      {"double_smallest_subnormal", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", 5e-324); },
       R"({"$numberDouble":"0.)" + zeros(323) + R"(5"})", "5e-324"},
      {"double_largest", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", 1.7976931348623157e308); },
       R"({"$numberDouble":"17976931348623157)" + zeros(292) + R"(.0"})", "1.7976931348623157e+308"},
      {"double_1e21", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", 1e21); },
       R"({"$numberDouble":"1)" + zeros(21) + R"(.0"})", "1e+21"},
      {"double_1e-7", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", 1e-7); }, R"({"$numberDouble":"0.0000001"})", "1e-07"},
      {"double_negative", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", -273.15); }, R"({"$numberDouble":"-273.15"})",
       "-273.15"},
      {"string", [](bson_t* d) { BSON_APPEND_UTF8(d, "v", "h\xC3\xA9llo \xF0\x9F\x8C\x8D"); },
       "\"h\xC3\xA9llo \xF0\x9F\x8C\x8D\"", "\"h\xC3\xA9llo \xF0\x9F\x8C\x8D\""},
      {"string_escapes", [](bson_t* d) { BSON_APPEND_UTF8(d, "v", "q\" b\\ n\n t\t r\r f\f b\b c\x01 d\x7f /"); },
       R"("q\" b\\ n\n t\t r\r f\f b\b c\u0001 d)"
       "\x7f"
       R"( /")",
       R"("q\" b\\ n\n t\t r\r f\f b\b c\u0001 d)"
       "\x7f"
       R"( /")"},
      {"string_embedded_nul", [](bson_t* d) { bson_append_utf8(d, "v", 1, "a\0b", 3); }, R"("a\u0000b")",
       R"("a\u0000b")"},
      {"string_empty", [](bson_t* d) { BSON_APPEND_UTF8(d, "v", ""); }, R"("")", R"("")"},
      {"document",
       [](bson_t* d) {
         bson_t child;
         BSON_APPEND_DOCUMENT_BEGIN(d, "v", &child);
         // "b" goes in before "a" on purpose: both texts must keep the stored order, so a writer
         // that sorted its members would fail.
         BSON_APPEND_INT32(&child, "b", 1);
         BSON_APPEND_UTF8(&child, "a", "x");
         bson_append_document_end(d, &child);
       },
       R"({"b":{"$numberInt":"1"},"a":"x"})", R"({"b":1,"a":"x"})"},
      {"document_empty",
       [](bson_t* d) {
         bson_t child;
         BSON_APPEND_DOCUMENT_BEGIN(d, "v", &child);
         bson_append_document_end(d, &child);
       },
       "{}", "{}"},
      {"array",
       [](bson_t* d) {
         bson_t child;
         BSON_APPEND_ARRAY_BEGIN(d, "v", &child);
         // A BSON array is stored as a document whose keys are the decimal indexes; the expected
         // texts show that these keys are dropped.
         BSON_APPEND_INT32(&child, "0", 1);
         BSON_APPEND_UTF8(&child, "1", "x");
         BSON_APPEND_NULL(&child, "2");
         bson_append_array_end(d, &child);
       },
       R"([{"$numberInt":"1"},"x",null])", R"([1,"x",null])"},
      {"array_empty",
       [](bson_t* d) {
         bson_t child;
         BSON_APPEND_ARRAY_BEGIN(d, "v", &child);
         bson_append_array_end(d, &child);
       },
       "[]", "[]"},
      {"binary_generic",
       [](bson_t* d) {
         // Three bytes fill four base64 characters exactly, so no padding is written. The subtype
         // is text of two hexadecimal digits, hence "00" and not "0".
         const std::uint8_t bytes[] = {0, 1, 2};
         BSON_APPEND_BINARY(d, "v", BSON_SUBTYPE_BINARY, bytes, 3);
       },
       R"({"$binary":{"base64":"AAEC","subType":"00"}})", R"({"$binary":{"base64":"AAEC","subType":"00"}})"},
      {"binary_padding_one",
       [](bson_t* d) {
         // Two bytes leave one padding character, and these two also produce both "/" and "+",
         // which tells the standard base64 alphabet from the URL one.
         const std::uint8_t bytes[] = {0xFF, 0xEE};
         BSON_APPEND_BINARY(d, "v", BSON_SUBTYPE_BINARY, bytes, 2);
       },
       R"({"$binary":{"base64":"/+4=","subType":"00"}})", R"({"$binary":{"base64":"/+4=","subType":"00"}})"},
      {"binary_empty", [](bson_t* d) { BSON_APPEND_BINARY(d, "v", BSON_SUBTYPE_BINARY, nullptr, 0); },
       R"({"$binary":{"base64":"","subType":"00"}})", R"({"$binary":{"base64":"","subType":"00"}})"},
      {"binary_uuid",
       [](bson_t* d) {
         // Sixteen bytes are five groups of three and one left over, so the text ends in two
         // padding characters. A UUID is written in the general $binary form with subtype "04",
         // not as $uuid.
         const std::uint8_t bytes[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                                         0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
         BSON_APPEND_BINARY(d, "v", BSON_SUBTYPE_UUID, bytes, 16);
       },
       R"({"$binary":{"base64":"EjRWeJq83vASNFZ4mrze8A==","subType":"04"}})",
       R"({"$binary":{"base64":"EjRWeJq83vASNFZ4mrze8A==","subType":"04"}})"},
      {"binary_user_0x80",
       [](bson_t* d) {
         // 0x80 is the first subtype of the user-defined range; the cast is needed to pass a
         // number directly as the enum.
         const std::uint8_t bytes[] = {'a'};
         BSON_APPEND_BINARY(d, "v", static_cast<bson_subtype_t>(0x80), bytes, 1);
       },
       R"({"$binary":{"base64":"YQ==","subType":"80"}})", R"({"$binary":{"base64":"YQ==","subType":"80"}})"},
      {"binary_user_0xff",
       [](bson_t* d) {
         // The highest subtype, which also fixes the case of the hexadecimal digits: "ff", not
         // "FF".
         const std::uint8_t bytes[] = {'a', 'b'};
         BSON_APPEND_BINARY(d, "v", static_cast<bson_subtype_t>(0xFF), bytes, 2);
       },
       R"({"$binary":{"base64":"YWI=","subType":"ff"}})", R"({"$binary":{"base64":"YWI=","subType":"ff"}})"},
      {"undefined", [](bson_t* d) { BSON_APPEND_UNDEFINED(d, "v"); }, R"({"$undefined":true})",
       R"({"$undefined":true})"},
      {"object_id",
       [](bson_t* d) {
         bson_oid_t oid = oid_of("507f1f77bcf86cd799439011");
         BSON_APPEND_OID(d, "v", &oid);
       },
       R"({"$oid":"507f1f77bcf86cd799439011"})", R"({"$oid":"507f1f77bcf86cd799439011"})"},
      {"bool_true", [](bson_t* d) { BSON_APPEND_BOOL(d, "v", true); }, "true", "true"},
      {"bool_false", [](bson_t* d) { BSON_APPEND_BOOL(d, "v", false); }, "false", "false"},
      {"date_epoch", [](bson_t* d) { BSON_APPEND_DATE_TIME(d, "v", 0); }, R"({"$date":{"$numberLong":"0"}})",
       R"({"$date":"1970-01-01T00:00:00.000Z"})"},
      {"date_milliseconds", [](bson_t* d) { BSON_APPEND_DATE_TIME(d, "v", 1714521600250); },
       R"({"$date":{"$numberLong":"1714521600250"}})", R"({"$date":"2024-05-01T00:00:00.250Z"})"},
      {"date_leap_day", [](bson_t* d) { BSON_APPEND_DATE_TIME(d, "v", 951782400000); },
       R"({"$date":{"$numberLong":"951782400000"}})", R"({"$date":"2000-02-29T00:00:00.000Z"})"},
      {"date_before_1970", [](bson_t* d) { BSON_APPEND_DATE_TIME(d, "v", -1); }, R"({"$date":{"$numberLong":"-1"}})",
       R"({"$date":{"$numberLong":"-1"}})"},
      {"date_last_of_9999", [](bson_t* d) { BSON_APPEND_DATE_TIME(d, "v", 253402300799999); },
       R"({"$date":{"$numberLong":"253402300799999"}})", R"({"$date":"9999-12-31T23:59:59.999Z"})"},
      {"date_after_9999", [](bson_t* d) { BSON_APPEND_DATE_TIME(d, "v", 253402300800000); },
       R"({"$date":{"$numberLong":"253402300800000"}})", R"({"$date":{"$numberLong":"253402300800000"}})"},
      {"date_min", [](bson_t* d) { BSON_APPEND_DATE_TIME(d, "v", INT64_MIN); },
       R"({"$date":{"$numberLong":"-9223372036854775808"}})", R"({"$date":{"$numberLong":"-9223372036854775808"}})"},
      {"null", [](bson_t* d) { BSON_APPEND_NULL(d, "v"); }, "null", "null"},
      {"regex_options_verbatim", [](bson_t* d) { ASSERT_OK(append_regex_verbatim(*d, "v", "^a.*b$", "mgi")); },
       R"({"$regularExpression":{"pattern":"^a.*b$","options":"mgi"}})",
       R"({"$regularExpression":{"pattern":"^a.*b$","options":"mgi"}})"},
      {"regex_no_options", [](bson_t* d) { ASSERT_OK(append_regex_verbatim(*d, "v", "a\"b", "")); },
       R"({"$regularExpression":{"pattern":"a\"b","options":""}})",
       R"({"$regularExpression":{"pattern":"a\"b","options":""}})"},
      {"db_pointer",
       [](bson_t* d) {
         bson_oid_t oid = oid_of("57e193d7a9cc81b4027498b5");
         BSON_APPEND_DBPOINTER(d, "v", "db.coll", &oid);
       },
       R"({"$dbPointer":{"$ref":"db.coll","$id":{"$oid":"57e193d7a9cc81b4027498b5"}}})",
       R"({"$dbPointer":{"$ref":"db.coll","$id":{"$oid":"57e193d7a9cc81b4027498b5"}}})"},
      {"code", [](bson_t* d) { BSON_APPEND_CODE(d, "v", "function() { return 1; }"); },
       R"({"$code":"function() { return 1; }"})", R"({"$code":"function() { return 1; }"})"},
      {"symbol", [](bson_t* d) { BSON_APPEND_SYMBOL(d, "v", "sym"); }, R"({"$symbol":"sym"})", R"({"$symbol":"sym"})"},
      {"code_with_scope",
       [](bson_t* d) {
         // Unlike the child documents above, the scope is a document of its own that the append
         // copies, so it has to be destroyed here afterwards. Its members follow the mode as well:
         // x is {"$numberInt":"1"} in canonical text and 1 in relaxed, while y stays 2.0 in
         // relaxed so that it is still a double.
         bson_t scope;
         bson_init(&scope);
         BSON_APPEND_INT32(&scope, "x", 1);
         BSON_APPEND_DOUBLE(&scope, "y", 2.0);
         BSON_APPEND_CODE_WITH_SCOPE(d, "v", "x + y", &scope);
         bson_destroy(&scope);
       },
       R"({"$code":"x + y","$scope":{"x":{"$numberInt":"1"},"y":{"$numberDouble":"2.0"}}})",
       R"({"$code":"x + y","$scope":{"x":1,"y":2.0}})"},
      {"int32", [](bson_t* d) { BSON_APPEND_INT32(d, "v", 5); }, R"({"$numberInt":"5"})", "5"},
      {"int32_min", [](bson_t* d) { BSON_APPEND_INT32(d, "v", INT32_MIN); }, R"({"$numberInt":"-2147483648"})",
       "-2147483648"},
      {"timestamp", [](bson_t* d) { BSON_APPEND_TIMESTAMP(d, "v", 4294967295U, 1); },
       R"({"$timestamp":{"t":4294967295,"i":1}})", R"({"$timestamp":{"t":4294967295,"i":1}})"},
      {"int64_small", [](bson_t* d) { BSON_APPEND_INT64(d, "v", 5); }, R"({"$numberLong":"5"})", "5", false},
      {"int64_large", [](bson_t* d) { BSON_APPEND_INT64(d, "v", 1099511627776); }, R"({"$numberLong":"1099511627776"})",
       "1099511627776"},
      {"int64_min", [](bson_t* d) { BSON_APPEND_INT64(d, "v", INT64_MIN); },
       R"({"$numberLong":"-9223372036854775808"})", "-9223372036854775808"},
      {"decimal128",
       [](bson_t* d) {
         bson_decimal128_t dec;
         // Decimal128 keeps its exponent, so 1.10 and 1.1 are different bytes; the trailing zero
         // must survive writing and reading. It stays wrapped in relaxed mode too, as a bare
         // number would read back as a double.
         bson_decimal128_from_string("1.10", &dec);
         BSON_APPEND_DECIMAL128(d, "v", &dec);
       },
       R"({"$numberDecimal":"1.10"})", R"({"$numberDecimal":"1.10"})"},
      {"decimal128_nan",
       [](bson_t* d) {
         bson_decimal128_t dec;
         bson_decimal128_from_string("NaN", &dec);
         BSON_APPEND_DECIMAL128(d, "v", &dec);
       },
       R"({"$numberDecimal":"NaN"})", R"({"$numberDecimal":"NaN"})"},
      {"min_key", [](bson_t* d) { BSON_APPEND_MINKEY(d, "v"); }, R"({"$minKey":1})", R"({"$minKey":1})"},
      {"max_key", [](bson_t* d) { BSON_APPEND_MAXKEY(d, "v"); }, R"({"$maxKey":1})", R"({"$maxKey":1})"},
  };
  // Texts that are not valid UTF-8 are repaired on output, one U+FFFD per
  // ill-formed subpart; they cannot read back to the same bytes.
  Row bad_utf8{"string_bad_utf8",
               [](bson_t* d) {
                 // The six bytes are a, FF, b, E2, 82, c. FF is ill-formed alone, and E2 82 is the
                 // start of a three-byte character that is cut short, so each gives one U+FFFD:
                 // two in all, not three. The literal is split because "b" and "c" are hexadecimal
                 // digits and would otherwise be read as part of the escape before them.
                 bson_append_utf8(d, "v", 1,
                                  "a\xFF"
                                  "b\xE2\x82"
                                  "c",
                                  6);
               },
               "\"a\xEF\xBF\xBD"
               "b\xEF\xBF\xBD"
               "c\"",
               "\"a\xEF\xBF\xBD"
               "b\xEF\xBF\xBD"
               "c\""};
  bad_utf8.round_trip = false;
  rows.push_back(bad_utf8);
  return rows;
}

// Makes the document {"v": value} that the row's two texts describe.
Document build(const Row& row) {
  Document doc;
  row.build(doc.mutable_get());
  return doc;
}

TEST(ExtendedJsonTest, EveryTypeInBothModesThroughBothWriters) {
  for (const Row& row : type_table()) {
    SCOPED_TRACE(row.name);
    const Document doc = build(row);
    const std::string canonical = R"({"v":)" + row.canonical + "}";
    const std::string relaxed = R"({"v":)" + row.relaxed + "}";
    EXPECT_EQ(to_json_text(doc.get(), JsonMode::canonical), canonical);
    EXPECT_EQ(to_json_text(doc.get(), JsonMode::relaxed), relaxed);
    // The dump is compared as text, not as parsed JSON, so the tree must also preserve member
    // order and the difference between 1 and 1.0.
    EXPECT_EQ(to_json(doc.get(), JsonMode::canonical).dump(), canonical);
    EXPECT_EQ(to_json(doc.get(), JsonMode::relaxed).dump(), relaxed);
  }
}

TEST(ExtendedJsonTest, EveryTypeReadsBackFromItsText) {
  for (const Row& row : type_table()) {
    SCOPED_TRACE(row.name);
    if (!row.round_trip) continue;
    const Document doc = build(row);
    // The expected text is parsed, not the writer's output, so a mistake shared by writer and
    // reader cannot cancel itself out.
    auto from_canonical = from_json(Json::parse(R"({"v":)" + row.canonical + "}"));
    ASSERT_OK(from_canonical);
    EXPECT_TRUE(*from_canonical == doc) << to_json_text(from_canonical->get(), JsonMode::canonical);

    auto from_relaxed = from_json(Json::parse(R"({"v":)" + row.relaxed + "}"));
    ASSERT_OK(from_relaxed);
    // Int64 5 is the example: its relaxed text is the bare number 5, which is read as Int32. The
    // bytes then differ, but writing the result again must still give 5.
    if (row.relaxed_round_trip) {
      EXPECT_TRUE(*from_relaxed == doc) << to_json_text(from_relaxed->get(), JsonMode::canonical);
    } else {
      // Same JSON again, though a type became the narrower one.
      EXPECT_EQ(to_json_text(from_relaxed->get(), JsonMode::relaxed), R"({"v":)" + row.relaxed + "}");
    }
  }
}

TEST(ExtendedJsonTest, WholeTableInOneDocumentAgreesAcrossWriters) {
  // All rows side by side, nested once more, so that separators between
  // members of every kind are exercised too.
  Document doc;
  bson_t inner;
  // From here until the end call, only inner is appended to; doc is not complete in between and
  // must not be read.
  BSON_APPEND_DOCUMENT_BEGIN(doc.mutable_get(), "all", &inner);
  std::string canonical = R"({"all":{)";
  std::string relaxed = R"({"all":{)";
  bool first = true;
  for (const Row& row : type_table()) {
    Document one = build(row);
    bson_iter_t it;
    // The iterator points into the bytes of one, which therefore has to live until the value has
    // been appended.
    ASSERT_TRUE(bson_iter_init_find(&it, &one.get(), "v"));
    // append_value, unlike libbson's own appends, keeps regex options as
    // they are.
    ASSERT_OK(append_value(inner, row.name, *bson_iter_value(&it)));
    // The separator goes before each member except the first, so no comma is left over when the
    // braces are closed.
    if (!first) {
      canonical += ",";
      relaxed += ",";
    }
    first = false;
    canonical += "\"" + row.name + "\":" + row.canonical;
    relaxed += "\"" + row.name + "\":" + row.relaxed;
  }
  bson_append_document_end(doc.mutable_get(), &inner);
  canonical += "}}";
  relaxed += "}}";
  for (JsonMode mode : {JsonMode::canonical, JsonMode::relaxed}) {
    const std::string& expected = mode == JsonMode::canonical ? canonical : relaxed;
    EXPECT_EQ(to_json_text(doc.get(), mode), expected);
    EXPECT_EQ(to_json(doc.get(), mode).dump(), expected);
    std::string appended = "prefix";
    // The text must be added after what the string already holds; a writer that cleared it first
    // would lose "prefix".
    append_json_text(appended, doc.view(), mode);
    EXPECT_EQ(appended, "prefix" + expected);
  }
}

TEST(ExtendedJsonTest, SingleValuesAndKeysThatNeedCare) {
  // A value on its own, from a bson_value_t and from an iterator.
  Document doc;
  // Int64 is useful here because its text differs by mode: 42 is wrapped in $numberLong in
  // canonical text and bare in relaxed.
  BSON_APPEND_INT64(doc.mutable_get(), "n", 42);
  // "xsi" is out of alphabetical order, so any step that sorted the options, as libbson's own
  // append does, would show in the text expected below.
  ASSERT_OK(append_regex_verbatim(*doc.mutable_get(), "r", "x", "xsi"));
  auto n = find(doc.view(), "n");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(to_json(*n, JsonMode::canonical).dump(), R"({"$numberLong":"42"})");
  EXPECT_EQ(to_json(*bson_iter_value(&*n), JsonMode::relaxed).dump(), "42");
  // Options stay verbatim through bson_value_t and Value copies as well.
  auto r = find(doc.view(), "r");
  ASSERT_TRUE(r.has_value());
  Value copy = Value::copy_of(*bson_iter_value(&*r));
  EXPECT_EQ(to_json(copy, JsonMode::canonical).dump(), R"({"$regularExpression":{"pattern":"x","options":"xsi"}})");

  // Keys are escaped and repaired like texts; repeated keys are all kept.
  Document keys;
  BSON_APPEND_INT32(keys.mutable_get(), "a\"b\n", 1);
  // The key's length is passed explicitly. FF is never valid in UTF-8, so the key is written as
  // U+FFFD.
  bson_append_int32(keys.mutable_get(), "\xFF", 1, 2);
  BSON_APPEND_INT32(keys.mutable_get(), "dup", 3);
  // Both "dup" members are also expected from the tree writer, so the JSON object type has to keep
  // repeated keys instead of letting the last one win.
  BSON_APPEND_INT32(keys.mutable_get(), "dup", 4);
  const std::string expected = "{\"a\\\"b\\n\":1,\"\xEF\xBF\xBD\":2,\"dup\":3,\"dup\":4}";
  EXPECT_EQ(to_json_text(keys.get(), JsonMode::relaxed), expected);
  EXPECT_EQ(to_json(keys.get(), JsonMode::relaxed).dump(), expected);
}

// A document whose innermost value sits `levels` containers deep, the
// outermost document counting as one.
Document nested(std::size_t levels) {
  struct Slot {
    bson_t doc;
  };
  // Sized once and never grown, because an open child keeps pointers to its parent and a
  // reallocation would leave them dangling. levels must be at least 1, as slot 0 is used
  // unconditionally.
  std::vector<Slot> slots(levels);
  auto chain = [&slots](std::size_t i) { return &slots[i].doc; };
  bson_init(chain(0));
  // Opens each document inside the one before it. With levels 3 the result is {"d":{"d":{"x":1}}};
  // with 1 neither loop runs and it is {"x":1}.
  for (std::size_t i = 1; i < levels; ++i) bson_append_document_begin(chain(i - 1), "d", 1, chain(i));
  BSON_APPEND_INT32(chain(levels - 1), "x", 1);
  // Closes from the innermost outwards: ending a child completes its length in the parent, so a
  // parent can only be ended after its own child.
  for (std::size_t i = levels - 1; i > 0; --i) bson_append_document_end(chain(i - 1), chain(i));
  // The children were written into the outermost document's buffer, so taking that one over takes
  // everything; the slots need no cleanup.
  return Document::steal(chain(0));
}

TEST(ExtendedJsonTest, NestingLimitOfTheWriters) {
  const Document deepest = nested(kMaxDepth);
  const std::string text = to_json_text(deepest.get(), JsonMode::relaxed);
  // Each outer level adds the six characters of {"d":} and the innermost document is the seven of
  // {"x":1}. Three levels would give 2 * 6 + 7 = 19. Checking the size shows that nothing was cut
  // off at the limit.
  EXPECT_EQ(text.size(), (kMaxDepth - 1) * std::string(R"({"d":})").size() + std::string(R"({"x":1})").size());
  EXPECT_EQ(to_json(deepest.get(), JsonMode::relaxed).dump(), text);

  // One level past the limit, so together with the case above the boundary is held exactly:
  // kMaxDepth itself is still written.
  const Document too_deep = nested(kMaxDepth + 1);
  for (JsonMode mode : {JsonMode::canonical, JsonMode::relaxed}) {
    // Caught by hand instead of with EXPECT_THROW, because the code and detail of the error are
    // checked too. The writers report this by exception, not through a returned result.
    try {
      std::string out;
      append_json_text(out, too_deep.get(), mode);
      ADD_FAILURE() << "no error from the text writer";
    } catch (const AppErrorException& e) {
      EXPECT_EQ(e.error().code(), "other");
      EXPECT_NE(e.error().detail().value_or("").find("nested deeper"), std::string::npos);
    }
    EXPECT_THROW(to_json(too_deep.get(), mode), AppErrorException);
  }
}

TEST(ExtendedJsonTest, TypeNames) {
  struct Case {
    bson_type_t type;
    std::string_view name;
  };
  // Code with and without scope share the name "JavaScript", so a type cannot be recovered from
  // its name alone.
  const Case cases[] = {
      {BSON_TYPE_DOUBLE, "Double"},     {BSON_TYPE_UTF8, "String"},           {BSON_TYPE_ARRAY, "Array"},
      {BSON_TYPE_DOCUMENT, "Document"}, {BSON_TYPE_BOOL, "Boolean"},          {BSON_TYPE_NULL, "Null"},
      {BSON_TYPE_REGEX, "RegExp"},      {BSON_TYPE_CODE, "JavaScript"},       {BSON_TYPE_CODEWSCOPE, "JavaScript"},
      {BSON_TYPE_INT32, "Int32"},       {BSON_TYPE_INT64, "Int64"},           {BSON_TYPE_TIMESTAMP, "Timestamp"},
      {BSON_TYPE_BINARY, "Binary"},     {BSON_TYPE_OID, "ObjectId"},          {BSON_TYPE_DATE_TIME, "Date"},
      {BSON_TYPE_SYMBOL, "Symbol"},     {BSON_TYPE_DECIMAL128, "Decimal128"}, {BSON_TYPE_UNDEFINED, "Undefined"},
      {BSON_TYPE_MAXKEY, "MaxKey"},     {BSON_TYPE_MINKEY, "MinKey"},         {BSON_TYPE_DBPOINTER, "DBPointer"},
  };
  for (const Case& c : cases) EXPECT_EQ(bson_type_name(c.type), c.name) << c.name;
  // Goes through Value as well: the wrapper makes even a small number an Int64, where a bare 1
  // would be read as Int32.
  auto value = value_from_json(Json::parse(R"({"$numberLong":"1"})"));
  ASSERT_OK(value);
  EXPECT_EQ(value->type_name(), "Int64");
}

}  // namespace
}  // namespace mg::bson
