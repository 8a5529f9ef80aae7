// The text helpers behind both writers and the reader.

#include "bson/scalar_text.hpp"
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace mg::bson::detail {
namespace {

TEST(ScalarTextTest, Utf8CheckRepairAndEscape) {
  struct Case {
    const char* name;
    std::string input;
    bool valid;
    std::string escaped;  // the JSON string written for it, quotes included
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {"ascii_long", "abcdefghijklmnopqrstuvwxyz0123456789", true, "\"abcdefghijklmnopqrstuvwxyz0123456789\""},
      {"escapes_across_chunks", "0123456\"89abcde\\ghij\x1f", true, "\"0123456\\\"89abcde\\\\ghij\\u001f\""},
      {"two_three_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"highest_code_point", "\xF4\x8F\xBF\xBF", true, "\"\xF4\x8F\xBF\xBF\""},
      {"above_highest", "\xF4\x90\x80\x80", false, "\"" + r + r + r + r + "\""},
      {"overlong_nul", "a\xC0\x80z", false, "\"a" + r + r + "z\""},
      {"surrogate", "\xED\xA0\x80", false, "\"" + r + r + r + "\""},
      {"truncated_three_bytes", "x\xE2\x82", false, "\"x" + r + "\""},
      {"truncated_then_ascii_chunk",
       "\xE2\x82"
       "abcdefgh",
       false, "\"" + r + "abcdefgh\""},
      {"lone_continuation", "\x80", false, "\"" + r + "\""},
      {"f5_lead", "\xF5\x80", false, "\"" + r + r + "\""},
      {"escape_in_repaired", "\xFF\n", false, "\"" + r + "\\n\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.name;
    std::string out = "keep";
    EXPECT_EQ(append_json_string_checked(out, c.input), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_EQ(out, "keep") << c.name;
    }
    out.clear();
    append_json_string(out, c.input);
    EXPECT_EQ(out, c.escaped) << c.name;
    EXPECT_TRUE(is_valid_utf8(repaired_utf8(c.input))) << c.name;
  }
}

TEST(ScalarTextTest, DatesBothWays) {
  struct Case {
    const char* text;
    std::int64_t ms;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00.000Z", 0},
      {"1999-12-31T23:59:59.999Z", 946684799999},
      {"2000-02-29T12:00:00.000Z", 951825600000},
      {"2024-05-01T00:00:00.250Z", 1714521600250},
      {"9999-12-31T23:59:59.999Z", 253402300799999},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relaxed_date_text(c.ms).value_or("none"), c.text);
    EXPECT_EQ(parse_date_text(c.text).value_or(-42), c.ms) << c.text;
  }
  EXPECT_FALSE(relaxed_date_text(-1).has_value());
  EXPECT_FALSE(relaxed_date_text(253402300800000).has_value());
  EXPECT_EQ(parse_date_text("0001-01-01T00:00:00Z").value_or(0), -62135596800000);
  EXPECT_EQ(parse_date_text("2024-01-01t00:00:00z").value_or(0), 1704067200000);
  for (const char* bad :
       {"2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:00:00.Z",
        "2024-01-01 00:00:00Z", "2024-01-01T00:00Z", "2024-01-01T00:00:00+1", "2024-01-01T00:00:00Zjunk", ""}) {
    EXPECT_FALSE(parse_date_text(bad).has_value()) << bad;
  }
}

TEST(ScalarTextTest, DoubleTextIsShortestAndPositional) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123.0, "123.0"},
      {123.456, "123.456"},
      {-0.001, "-0.001"},
      {1e300, "1" + std::string(300, '0') + ".0"},
      {1.5e-10, "0.00000000015"},
      {9007199254740993.0, "9007199254740992.0"},
      {123456789.125, "123456789.125"},
  };
  for (const Case& c : cases) EXPECT_EQ(double_text(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace mg::bson::detail
