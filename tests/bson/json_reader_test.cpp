// Reading Extended JSON: relaxed and legacy forms, and every refusal.

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json.hpp"
#include "core/json_read.hpp"

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "testing.hpp"

namespace mg::bson {
namespace {

using Json = mg::Json;

// The canonical text of the value read from `json_text`.
std::string read_canonical(const std::string& json_text) {
  auto value = value_from_json(Json::parse(json_text));
  if (!value) return "error: " + value.error().to_text();
  return to_json(*value, JsonMode::canonical).dump();
}

TEST(JsonReaderTest, PlainAndRelaxedFormsGiveTheirTypes) {
  struct Case {
    const char* input;
    std::string canonical;
  };
  const Case cases[] = {
      // Plain numbers: Int32 when it fits, else Int64, doubles beyond and for
      // any fraction or exponent.
      {"5", R"({"$numberInt":"5"})"},
      {"-5", R"({"$numberInt":"-5"})"},
      {"2147483647", R"({"$numberInt":"2147483647"})"},
      {"2147483648", R"({"$numberLong":"2147483648"})"},
      {"-2147483649", R"({"$numberLong":"-2147483649"})"},
      {"9223372036854775807", R"({"$numberLong":"9223372036854775807"})"},
      {"9223372036854775808", R"({"$numberDouble":"9223372036854776000.0"})"},
      {"18446744073709551615", R"({"$numberDouble":"18446744073709552000.0"})"},
      {"1.0", R"({"$numberDouble":"1.0"})"},
      {"1e3", R"({"$numberDouble":"1000.0"})"},
      {"-0.0", R"({"$numberDouble":"-0.0"})"},
      {R"("text")", R"("text")"},
      // A character above U+FFFF written as a surrogate pair of escapes.
      {R"("\ud83d\ude42")", "\"\xF0\x9F\x99\x82\""},
      {"true", "true"},
      {"null", "null"},
      {R"([1,{"a":2}])", R"([{"$numberInt":"1"},{"a":{"$numberInt":"2"}}])"},
      // Relaxed and legacy wrappers.
      {R"({"$date":"2024-05-01T00:00:00Z"})", R"({"$date":{"$numberLong":"1714521600000"}})"},
      {R"({"$date":"2024-05-01T02:00:00.5+02:00"})", R"({"$date":{"$numberLong":"1714521600500"}})"},
      {R"({"$date":"2024-04-30T23:30:00.123456-0030"})", R"({"$date":{"$numberLong":"1714521600123"}})"},
      {R"({"$date":"1969-12-31T23:59:59.999Z"})", R"({"$date":{"$numberLong":"-1"}})"},
      {R"({"$date":-62135596800000})", R"({"$date":{"$numberLong":"-62135596800000"}})"},
      {R"({"$date":9223372036854775807})", R"({"$date":{"$numberLong":"9223372036854775807"}})"},
      {R"({"$date":-9223372036854775808})", R"({"$date":{"$numberLong":"-9223372036854775808"}})"},
      {R"({"$uuid":"12345678-9abc-def0-1234-56789ABCDEF0"})",
       R"({"$binary":{"base64":"EjRWeJq83vASNFZ4mrze8A==","subType":"04"}})"},
      {R"({"$binary":"AAEC","$type":"80"})", R"({"$binary":{"base64":"AAEC","subType":"80"}})"},
      {R"({"$binary":{"subType":"5","base64":"AAEC"}})", R"({"$binary":{"base64":"AAEC","subType":"05"}})"},
      {R"({"$regex":"^a","$options":"gi"})", R"({"$regularExpression":{"pattern":"^a","options":"gi"}})"},
      {R"({"$regex":"^a"})", R"({"$regularExpression":{"pattern":"^a","options":""}})"},
      {R"({"$numberDouble":"1.0E+300"})", R"({"$numberDouble":"1)" + std::string(300, '0') + R"(.0"})"},
      {R"({"$numberDouble":"-0"})", R"({"$numberDouble":"-0.0"})"},
      {R"({"$numberDecimal":"Infinity"})", R"({"$numberDecimal":"Infinity"})"},
      {R"({"$timestamp":{"i":2,"t":1}})", R"({"$timestamp":{"t":1,"i":2}})"},
      // The query operator with a regular expression value stays a document,
      // and so do keys that merely begin with "$".
      {R"({"$regex":{"$regularExpression":{"pattern":"a","options":"i"}}})",
       R"({"$regex":{"$regularExpression":{"pattern":"a","options":"i"}}})"},
      {R"({"$regex":"a","$options":"i","$not":1})", R"({"$regex":"a","$options":"i","$not":{"$numberInt":"1"}})"},
      {R"({"$gt":{"$oid":"507f1f77bcf86cd799439011"}})", R"({"$gt":{"$oid":"507f1f77bcf86cd799439011"}})"},
      {R"({"$ref":"c","$id":5})", R"({"$ref":"c","$id":{"$numberInt":"5"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_canonical(c.input), c.canonical) << c.input;
}

TEST(JsonReaderTest, RefusesMalformedWrappersWithAPreciseDetail) {
  struct Case {
    std::string input;
    const char* detail_part;
  };
  const Case cases[] = {
      {R"({"$oid":"507f1f77bcf86cd79943901"})", "507f1f77bcf86cd79943901"},
      {R"({"$oid":"507f1f77bcf86cd7994390111"})", "24 hexadecimal digits"},
      {R"({"$oid":"507f1f77bcf86cd79943901z"})", "507f1f77bcf86cd79943901z"},
      {R"({"$oid":5})", "24 hexadecimal digits"},
      {R"({"$oid":"507f1f77bcf86cd799439011","x":1})", "cannot be combined"},
      {R"({"a":1,"$date":0})", "cannot be combined"},
      {R"({"$binary":{"base64":"AA==","subType":"100"}})", "subtype"},
      {R"({"$binary":{"base64":"AA==","subType":"ffffffffffffffff"}})", "subtype"},
      {R"({"$binary":{"base64":"AA==","subType":""}})", "subtype"},
      {R"({"$binary":{"base64":"AA==","subType":"-1"}})", "subtype"},
      {R"({"$binary":{"base64":"A=A=","subType":"00"}})", "Base64"},
      {R"({"$binary":{"base64":"AAE","subType":"00"}})", "Base64"},
      {R"({"$binary":{"base64":"AA==","subType":"00","x":1}})", "base64"},
      {R"({"$binary":"AAEC","$type":"100"})", "subtype"},
      {R"({"$numberDecimal":" 1.10"})", "decimal"},
      {R"({"$numberDecimal":"abc"})", "decimal"},
      {R"({"$numberDecimal":1.5})", "decimal"},
      {R"({"$numberInt":"2147483648"})", "32-bit"},
      {R"({"$numberInt":"1.5"})", "32-bit"},
      {R"({"$numberInt":"+1"})", "32-bit"},
      {R"({"$numberInt":5})", "32-bit"},
      {R"({"$numberLong":5})", "64-bit"},
      {R"({"$numberLong":"9223372036854775808"})", "64-bit"},
      {R"({"$numberLong":""})", "64-bit"},
      {R"({"$numberDouble":"inf"})", "double"},
      {R"({"$numberDouble":"1e400"})", "double"},
      {R"({"$numberDouble":1.5})", "double"},
      {R"({"$timestamp":{"t":-1,"i":0}})", "unsigned 32-bit"},
      {R"({"$timestamp":{"t":4294967296,"i":0}})", "unsigned 32-bit"},
      {R"({"$timestamp":{"t":1}})", "\"t\", \"i\""},
      {R"({"$date":"2024-05-01"})", "ISO-8601"},
      {R"({"$date":"2024-02-30T00:00:00Z"})", "ISO-8601"},
      {R"({"$date":"2024-05-01T00:00:00"})", "ISO-8601"},
      {R"({"$date":{"$numberLong":"x"}})", "ISO-8601"},
      {R"({"$date":1.5})", "ISO-8601"},
      // Above 2^63 - 1 the parser keeps a number unsigned: refused, never
      // wrapped round to a negative date.
      {R"({"$date":9223372036854775808})", "9223372036854775808 are out of range"},
      {R"({"$date":18446744073709551615})", "18446744073709551615 are out of range"},
      {R"({"$date":{"$numberLong":"9223372036854775808"}})", "ISO-8601"},
      {R"({"$uuid":"123456789abcdef0123456789abcdef0"})", "UUID"},
      {R"({"$regularExpression":{"pattern":"a"}})", "pattern"},
      {R"({"$regularExpression":{"pattern":"a","options":1}})", "pattern"},
      {R"({"$dbPointer":{"$ref":"c","$id":"507f1f77bcf86cd799439011"}})", "$ref"},
      {R"({"$minKey":2})", "the number 1"},
      {R"({"$undefined":false})", "true"},
      {R"({"$scope":{}})", "$code"},
      {R"({"$code":1})", "a string"},
      {R"({"$symbol":1})", "a string"},
      {R"({"a":{"$oid":"bad"}})", "bad"},
      {R"([1,{"$numberInt":"x"}])", "32-bit"},
  };
  for (const Case& c : cases) {
    auto value = value_from_json(Json::parse(c.input));
    ASSERT_FALSE(value.has_value()) << c.input << " gave " << to_json(*value, JsonMode::canonical).dump();
    EXPECT_EQ(value.error().code(), "other") << c.input;
    EXPECT_NE(value.error().detail().value_or("").find(c.detail_part), std::string::npos)
        << c.input << ": " << value.error().detail().value_or("");
  }
}

TEST(JsonReaderTest, KeysAndTextsWithNul) {
  Json key_with_nul = Json::object();
  key_with_nul[std::string("a\0b", 3)] = 1;
  EXPECT_ERROR(from_json(key_with_nul), "other");
  Json nested = {{"x", key_with_nul}};
  EXPECT_ERROR(from_json(nested), "other");
  EXPECT_ERROR(value_from_json(Json::parse(R"({"$regularExpression":{"pattern":"a\u0000","options":""}})")), "other");
  EXPECT_ERROR(value_from_json(Json::parse(R"({"$code":"a\u0000"})")), "other");

  // A text with NUL is kept whole, in values and in symbols.
  auto doc = from_json(Json::parse(R"({"s":"a\u0000b","y":{"$symbol":"c\u0000d"}})"));
  ASSERT_OK(doc);
  EXPECT_EQ(to_json_text(doc->get(), JsonMode::canonical), R"({"s":"a\u0000b","y":{"$symbol":"c\u0000d"}})");
}

TEST(JsonReaderTest, DocumentsOnlyFromObjectsThatAreDocuments) {
  EXPECT_ERROR(from_json(Json::parse("[1]")), "other");
  EXPECT_ERROR(from_json(Json::parse("5")), "other");
  auto oid = from_json(Json::parse(R"({"$oid":"507f1f77bcf86cd799439011"})"));
  ASSERT_FALSE(oid.has_value());
  EXPECT_NE(oid.error().detail().value_or("").find("ObjectId"), std::string::npos);
  // A value's form that is wrong is named as such; a large value's form
  // (code with a scope) is refused as a value too.
  auto bad_int = from_json(Json::parse(R"({"$numberInt":"x"})"));
  ASSERT_FALSE(bad_int.has_value());
  EXPECT_NE(bad_int.error().detail().value_or("").find("\"$numberInt\" must be"), std::string::npos);
  auto code = from_json(Json::parse(R"({"$code":"f","$scope":{"a":"a long text in the scope's own document"}})"));
  ASSERT_FALSE(code.has_value());
  EXPECT_NE(code.error().detail().value_or("").find("expected a document, got an Extended JSON"), std::string::npos);

  // Key order is kept, and repeated wrappers inside arrays are converted.
  auto doc = from_json(Json::parse(R"({"z":1,"a":[{"$numberLong":"7"},{"$date":0}],"m":{"n":null}})"));
  ASSERT_OK(doc);
  EXPECT_EQ(to_json_text(doc->get(), JsonMode::canonical),
            R"({"z":{"$numberInt":"1"},"a":[{"$numberLong":"7"},{"$date":{"$numberLong":"0"}}],"m":{"n":null}})");
  EXPECT_TRUE(from_json(Json::object())->empty());
}

Json nested_json(std::size_t levels) {
  Json value = {{"x", 1}};
  for (std::size_t i = 1; i < levels; ++i) {
    Json outer = Json::object();
    outer["d"] = std::move(value);
    value = std::move(outer);
  }
  return value;
}

TEST(JsonReaderTest, NestingLimit) {
  auto deepest = from_json(nested_json(kMaxDepth));
  ASSERT_OK(deepest);
  EXPECT_EQ(to_json(deepest->get(), JsonMode::relaxed), nested_json(kMaxDepth));

  auto too_deep = from_json(nested_json(kMaxDepth + 1));
  EXPECT_ERROR(too_deep, "other");
  EXPECT_NE(too_deep.error().detail().value_or("").find("nested deeper"), std::string::npos);

  // Arrays count as levels too, and a very deep input fails without
  // exhausting the stack.
  Json arrays = Json::array();
  for (int i = 0; i < 100000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(arrays));
    arrays = std::move(outer);
  }
  Json top = Json::object();
  top["a"] = std::move(arrays);
  EXPECT_ERROR(from_json(top), "other");
}

// One bound for text and conversion: a value read from outside is refused
// by the reader past kMaxJsonReadDepth levels, and whatever the reader
// passed, a value of exactly that depth, converts to BSON and back, whether
// it is a document or an array; one level more gets the same words from
// the converter.
TEST(JsonReaderTest, AValueAsDeepAsTheReaderAllowsConverts) {
  static_assert(kMaxDepth == kMaxJsonReadDepth);
  struct Case {
    const char* label;
    std::string open, close;
  };
  const Case cases[] = {{"arrays", "[", "]"}, {"documents", R"({"d":)", "}"}};
  const auto nested = [](const Case& c, std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += c.open;
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) text += c.close;
    return text;
  };
  const std::string too_deep = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto deepest = read_json(nested(c, kMaxDepth));
    ASSERT_OK(deepest);
    auto value = value_from_json(*deepest);
    ASSERT_OK(value);
    EXPECT_EQ(to_json(*value, JsonMode::relaxed), *deepest);

    auto past = read_json(nested(c, kMaxDepth + 1));
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().code(), "json");
    EXPECT_EQ(past.error().detail().value_or(""), too_deep);
    auto converted = value_from_json(Json::parse(nested(c, kMaxDepth + 1)));
    ASSERT_FALSE(converted.has_value());
    EXPECT_EQ(converted.error().code(), "other");
    EXPECT_NE(converted.error().detail().value_or("").find(too_deep), std::string::npos);
  }
}

}  // namespace
}  // namespace mg::bson
