// The shared text helpers: white space at the ends of protocol and user
// texts, ASCII letter case, and the text members of JSON records.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/json.hpp"

#include "core/ascii.hpp"
#include "core/json_read.hpp"
#include "core/system_text.hpp"
#include "core/utf8.hpp"
#include "testing.hpp"

namespace mg {
namespace {

TEST(Text, TrimUnicodeRemovesEveryWhiteSpaceCharacterAtTheEnds) {
  struct Case {
    const char* name;
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"ascii blanks and line ends", " \t\r\n 7.0.1 \v\f", "7.0.1"},
      {"no-break and ideographic spaces", "\u00a0\u3000v1\u2009\u00a0", "v1"},
      {"next line and line separator", "\u0085a b\u2028", "a b"},
      {"inner space kept", "  a \u00a0 b  ", "a \u00a0 b"},
      {"only spaces", " \u00a0\u202f ", ""},
      {"an ill-formed byte is no space", "\xff \u00a0", "\xff"},
      {"a cut sequence is no space", " \xc2", "\xc2"},
      {"zero width space is not white space", "\u200bx", "\u200bx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode(c.text), c.trimmed) << c.name;
    EXPECT_EQ(is_unicode_blank(c.text), c.trimmed.empty()) << c.name;
  }
  EXPECT_TRUE(is_unicode_blank(""));
}

TEST(Text, AsciiTrimAndCase) {
  EXPECT_EQ(trim_ascii(" \t application/json\t "), "application/json");
  EXPECT_EQ(trim_ascii(" value\r\n", " \t\r\n"), "value");
  EXPECT_EQ(trim_ascii(" value\r\n"), "value\r\n");
  EXPECT_EQ(trim_ascii(" \t "), "");
  EXPECT_EQ(trim_ascii(""), "");
  EXPECT_EQ(trim_ascii("\u00a0x\u00a0"), "\u00a0x\u00a0");
  EXPECT_EQ(ascii_lower_text("Content-TYPE \u00c9"), "content-type \u00c9");
  EXPECT_TRUE(equals_ascii_nocase("Transfer-Encoding", "transfer-encoding"));
  EXPECT_FALSE(equals_ascii_nocase("\u00c9", "\u00e9"));
  EXPECT_EQ(system_text(ENOENT), "No such file or directory");
}

TEST(Text, LowerTrimmedAndNulBytes) {
  const std::pair<std::string_view, std::string_view> words[] = {
      {" \tYes\t ", "yes"}, {"OFF", "off"}, {"  ", ""}, {"", ""}, {"\nOn\n", "\non\n"}, {" \u00c9 ", "\u00c9"},
  };
  for (const auto& [text, word] : words) EXPECT_EQ(lower_trimmed(text), word) << '"' << text << '"';
  EXPECT_TRUE(has_nul(std::string_view("a\0b", 3)));
  EXPECT_TRUE(has_nul(std::string_view("\0", 1)));
  EXPECT_FALSE(has_nul("ab"));
  EXPECT_FALSE(has_nul(""));
}

TEST(Text, TextMemberNamesTheMissingOrMistypedKey) {
  const auto record = mg::Json::parse(R"({"title":"t","n":5,"none":null})");
  EXPECT_EQ(text_member(record, "title").value_or(""), "t");
  struct Case {
    std::string key;
    std::string detail;
  } cases[] = {
      {"absent", "missing field `absent`"},
      {"n", "invalid type for `n`"},
      {"none", "invalid type for `none`"},
  };
  for (const auto& c : cases) {
    auto got = text_member(record, c.key);
    EXPECT_ERROR(got, "json");
    if (!got) {
      EXPECT_EQ(got.error().detail(), c.detail) << c.key;
    }
  }
  EXPECT_ERROR(text_member(mg::Json::array({"title"}), "title"), "json");
}

// The one strict parser of stored files and feeds: a repeated key at any
// depth is refused (the general parser keeps one value silently), as is
// text after the value; the order of members is kept.
TEST(Text, StrictJsonRefusesRepeatedKeysAtAnyDepth) {
  // `refusal`: empty when admitted, else the detail of the refusal.
  struct Case {
    std::string text;
    std::string refusal;
  } cases[] = {
      {R"({"b":1,"a":{"x":[{"y":1},{"y":2}]}})", ""},
      {R"({"a":{"x":1},"b":{"x":1}})", ""},
      {" [1, \"a\", null]\n", ""},
      {R"({"a":1,"a":1})", "duplicate field `a`"},
      {R"({"a":{"b":[{"c":1,"c":2}]}})", "duplicate field `c`"},
      {R"({"a":{"b":1},"a":{"b":2}})", "duplicate field `a`"},
      // Syntax errors say in the program's words where and what is wrong.
      {R"({"a":1} {"a":2})", "not valid JSON at line 1 column 9: more text follows the value"},
      {R"({"a":)", "not valid JSON at line 1 column 6: the text ends before the value does"},
      {"", "not valid JSON at line 1 column 1: the text ends before the value does"},
      {"[1,\n 2,\n x]", "not valid JSON at line 3 column 2: unexpected `x`"},
      {"{\"a\":tru}", "not valid JSON at line 1 column 9: a word other than true, false or null"},
      {"[1 \x01]", "not valid JSON at line 1 column 4: unexpected byte 0x01"},
      {"[\"a\n\"]", "not valid JSON at line 1 column 4: a control character inside a string must be escaped"},
      {"[\"\xff\"]", "not valid JSON at line 1 column 3: a string is not valid UTF-8"},
      {R"(["\ud800"])", "not valid JSON at line 1 column 9: half of a surrogate pair stands alone in a \\u escape"},
      {"[1e400]", "not valid JSON at line 1 column 6: a number is too large"},
      {"[01]", "not valid JSON at line 1 column 3: unexpected `1`"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_unique_keys(c.text);
    if (c.refusal.empty()) {
      EXPECT_TRUE(parsed.has_value()) << c.text;
      continue;
    }
    EXPECT_ERROR(parsed, "json");
    if (parsed) continue;
    const std::string detail = parsed.error().detail().value_or("");
    EXPECT_EQ(detail, c.refusal) << c.text;
  }
  EXPECT_EQ(parse_json_unique_keys(R"({"b":1,"a":2})").value().dump(), R"({"b":1,"a":2})");
}

// A narrowed rule refuses repeats only at its depth and of its keys; the
// same check follows the events of a reader's own callback.
TEST(Text, StrictJsonNarrowedToOneDepthAndKnownKeys) {
  static constexpr std::string_view kKnown[] = {"id", "name"};
  const UniqueKeys rule{.depth = 2, .keys = kKnown};
  struct Case {
    std::string text;
    std::string refusal;  // empty when admitted
  } cases[] = {
      {R"([{"id":1,"id":2}])", "duplicate field `id`"},
      {R"([{"id":1},{"name":1,"x":0,"name":2}])", "duplicate field `name`"},
      {R"([{"x":1,"x":2}])", ""},
      {R"({"id":1,"id":2})", ""},
      {R"([{"a":{"id":1,"id":2}}])", ""},
      {R"([{"id":1},{"id":1}])", ""},
      {R"([[{"id":1,"id":2}]])", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_unique_keys(c.text, rule);
    if (c.refusal.empty()) {
      EXPECT_TRUE(parsed.has_value()) << c.text;
    } else {
      EXPECT_ERROR(parsed, "json");
      EXPECT_EQ(parsed ? "" : parsed.error().detail().value_or(""), c.refusal) << c.text;
    }
  }

  // The watch behind the rule, for readers with rules of their own: the
  // first repeat at the depth it names ends the read.
  UniqueKeysWatch check(UniqueKeys{.depth = 1});
  auto root = read_json(R"({"a":1,"b":{"c":1,"c":2},"a":2,"b":3,"a":4})", {.watch = &check});
  EXPECT_ERROR(root, "json");
  EXPECT_EQ(root ? "" : root.error().detail().value_or(""), "duplicate field `a`");
}

}  // namespace
}  // namespace mg
