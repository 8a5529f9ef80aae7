#include "core/json_read.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "json_texts.hpp"
#include "testing.hpp"

namespace mg {
namespace {

std::string nested(std::size_t levels, std::string_view inner = "1") { return testing::nested_arrays(levels, inner); }

// `levels` objects, each the one member "a" of the one around it.
std::string deep_objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "1" + std::string(levels, '}');
}

using testing::wide_object;

TEST(JsonRead, DeepAndWideTextsAtEverySize) {
  struct Case {
    std::string name;
    std::string text;
    std::string detail;  // empty: read
  };
  const std::string too_deep = "nested deeper than 400 levels";
  const std::vector<Case> cases = {
      {"100 levels", nested(100), ""},
      {"400 levels", nested(400), ""},
      {"401 levels", nested(401), too_deep},
      {"10,000 levels", nested(10000), too_deep},
      {"200,000 levels", nested(200000), too_deep},
      {"200,000 levels of objects", deep_objects(200000), too_deep},
      {"1,000,000 levels, unclosed", std::string(1000000, '['), too_deep},
      {"100,000 members", wide_object(100000), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_json(c.text);
    if (c.detail.empty()) {
      ASSERT_OK(read);
      EXPECT_EQ(read->dump(), Json::parse(c.text).dump());
    } else {
      EXPECT_ERROR(read, "json");
      EXPECT_EQ(read ? "" : read.error().detail().value_or(""), c.detail);
    }
  }
  // Wide objects keep their order and find their members.
  auto wide = read_json(wide_object(100000));
  ASSERT_OK(wide);
  EXPECT_EQ(wide->begin().key(), "k0");
  EXPECT_EQ((*wide)["k99999"], 99999);
  // A repeated key keeps its first place and the last value.
  EXPECT_EQ(read_json(R"({"b":1,"a":2,"b":3})")->dump(), R"({"b":3,"a":2})");
  // A bound of a reader's own.
  EXPECT_OK(read_json(nested(10), {.max_depth = 10}));
  EXPECT_ERROR(read_json(nested(11), {.max_depth = 10}), "json");
}

// A large object is given room for all its members at once, counted ahead
// in the text past strings and nested values; what is read is the same.
TEST(JsonRead, ALargeObjectIsGivenItsRoomOnce) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t members;
  };
  // Members whose strings hold commas, quotes, brackets and braces, and
  // nested objects and arrays with commas of their own.
  auto tricky = [](std::size_t n) {
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) text += ',';
      const std::string key = "\"k" + std::to_string(i) + "\"";
      switch (i % 4) {
        case 0:
          text += key + R"(:"a, \"b\", [c], {d}, \\")";
          break;
        case 1:
          text += key + R"(:{"x":[1,2,{"y":"}"}],"z":","})";
          break;
        case 2:
          text += key + ":[[],{},\"]\",\"{\"]";
          break;
        default:
          text += key + ":" + std::to_string(i);
      }
    }
    return text + "}";
  };
  const std::vector<Case> cases = {
      {"plain", wide_object(5000), 5000},
      {"strings and nested values", tricky(3000), 3000},
      {"just past the count", tricky(1025), 1025},
      {"with a repeated key", R"({"k0":0,)" + tricky(2000).substr(1), 2000},
      {"inside an array", "[1," + tricky(2000) + ",2]", 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_json(c.text);
    ASSERT_OK(read);
    EXPECT_EQ(read->dump(), Json::parse(c.text).dump());
    const Json& object = read->is_array() ? (*read)[1] : *read;
    ASSERT_EQ(object.size(), c.members);
    EXPECT_LE(object.get_ref<const Json::object_t&>().capacity(), c.members + 1);
  }
  // The count is a hint: text the parser refuses past it is still refused.
  EXPECT_ERROR(read_json(tricky(2000).substr(0, 30000) + ",]"), "json");
}

// So is a large array, whatever its values: the parser reads past a
// number's end, not past a string's, a literal's or a nested value's.
TEST(JsonRead, ALargeArrayIsGivenItsRoomOnce) {
  auto array_of = [](std::size_t n, const std::function<std::string(std::size_t)>& value) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += (i > 0 ? "," : "") + value(i);
    return text + "]";
  };
  struct Case {
    std::string name;
    std::string text;
    std::size_t values;
  };
  const std::vector<Case> cases = {
      {"numbers", array_of(5000, [](std::size_t i) { return std::to_string(i % 10); }), 5000},
      {"numbers with spaces", array_of(3000, [](std::size_t i) { return " " + std::to_string(i) + " "; }), 3000},
      {"strings with commas", array_of(3000, [](std::size_t) { return R"("a, [b], \", {c}")"; }), 3000},
      {"literals", array_of(2000, [](std::size_t i) { return i % 2 == 0 ? "true" : "null"; }), 2000},
      {"nested values", array_of(2000, [](std::size_t i) { return i % 2 == 0 ? R"({"x":[1,2]})" : "[3,[4]]"; }), 2000},
      {"just past the count", array_of(1025, [](std::size_t i) { return std::to_string(i); }), 1025},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_json(c.text);
    ASSERT_OK(read);
    EXPECT_EQ(read->dump(), Json::parse(c.text).dump());
    ASSERT_EQ(read->size(), c.values);
    EXPECT_LE(read->get_ref<const Json::array_t&>().capacity(), c.values + 1);
  }
  // A member's array is counted as well.
  const std::string inside = R"({"a":)" + cases[0].text + "}";
  auto read = read_json(inside);
  ASSERT_OK(read);
  ASSERT_EQ((*read)["a"].size(), 5000u);
  EXPECT_LE((*read)["a"].get_ref<const Json::array_t&>().capacity(), 5001u);
  EXPECT_ERROR(read_json(cases[0].text.substr(0, 8000) + ",]"), "json");
}

TEST(JsonRead, RepeatedKeysAndTheirRules) {
  static constexpr std::string_view kKnown[] = {"name"};
  struct Case {
    const char* name;
    const char* text;
    UniqueKeys rule;
    const char* repeated;  // "" = read
  };
  const Case cases[] = {
      {"none", R"({"a":{"b":1},"c":{"b":2}})", {}, ""},
      {"top level", R"({"a":1,"a":2})", {}, "a"},
      {"deep", R"([{"x":[{"k":1,"k":2}]}])", {}, "k"},
      {"first repeat wins", R"({"a":{"x":1,"x":2},"y":1,"y":2})", {}, "x"},
      {"other depth allowed", R"([{"a":{"name":1,"name":2}}])", {.depth = 2, .keys = kKnown}, ""},
      {"other key allowed", R"([{"extra":1,"extra":2}])", {.depth = 2, .keys = kKnown}, ""},
      {"known key refused", R"([{"name":1,"name":2}])", {.depth = 2, .keys = kKnown}, "name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_json_unique_keys(c.text, c.rule);
    if (std::string_view(c.repeated).empty()) {
      EXPECT_OK(read);
    } else {
      EXPECT_ERROR(read, "json");
      EXPECT_EQ(read ? "" : read.error().detail().value_or(""), "duplicate field `" + std::string(c.repeated) + "`");
    }
  }
  // Stored files are read with the same bound.
  auto deep = parse_json_unique_keys(R"({"a":)" + nested(200000) + "}");
  EXPECT_ERROR(deep, "json");
}

TEST(JsonRead, AWatchMaySkipWhatIsTooDeepAndDropValues) {
  TooDeepWatch skip(/*skip=*/true);
  auto read = read_json(R"({"a":[)" + nested(200000) + R"(,2],"b":3})", {.max_depth = 3, .watch = &skip});
  ASSERT_OK(read);
  EXPECT_TRUE(skip.seen);
  EXPECT_EQ(read->dump(), R"({"a":[[null],2],"b":3})");

  TooDeepWatch stop(/*skip=*/false);
  EXPECT_ERROR(read_json(nested(50), {.max_depth = 10, .watch = &stop}), "json");
  EXPECT_TRUE(stop.seen);

  // Only the members at the top are kept.
  class TopOnly : public JsonReadWatch {
   public:
    bool key(std::size_t, std::string_view, bool) override { return true; }
    bool keep(std::size_t depth) override { return depth == 1; }
  };
  TopOnly top;
  auto kept = read_json(R"({"a":[1,2,{"x":1}],"b":{"c":1},"d":4})", {.watch = &top});
  ASSERT_OK(kept);
  EXPECT_EQ(kept->dump(), R"({"a":[],"b":{},"d":4})");
}

TEST(JsonRead, SyntaxCancellationAndFiles) {
  for (const char* bad : {R"({"a":})", "{} x", "", "[1,]"}) {
    SCOPED_TRACE(bad);
    EXPECT_ERROR(read_json(bad), "json");
  }

  // A cancelled token ends a long read instead of letting it run on.
  CancelToken cancelled;
  cancelled.cancel();
  EXPECT_ERROR(read_json(wide_object(50000), {.cancel = &cancelled}), "job.cancelled");
  EXPECT_ERROR(read_json(nested(300, wide_object(20000)), {.cancel = &cancelled}), "job.cancelled");
  CancelToken live;
  EXPECT_OK(read_json(wide_object(50000), {.cancel = &live}));
  // With no token given, the one of the call running on this thread stops
  // the read; a token given counts instead of it.
  {
    ThreadCancel bound(cancelled);
    EXPECT_ERROR(read_json(wide_object(50000)), "parse.stopped");
    EXPECT_ERROR(read_json(nested(300, wide_object(20000))), "parse.stopped");
    EXPECT_OK(read_json(wide_object(50000), {.cancel = &live}));
    EXPECT_OK(read_json(wide_object(1000)));
  }
  {
    ThreadCancel bound(live);
    EXPECT_OK(read_json(wide_object(50000)));
  }

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string deep = nested(200000);
  std::fwrite(deep.data(), 1, deep.size(), file);
  ASSERT_EQ(std::fseek(file, 0, SEEK_SET), 0);
  EXPECT_ERROR(read_json(file), "json");
  std::fclose(file);
}

// The parser takes a NUL between tokens for the end of its input. The text
// goes on past it, so a NUL is an error wherever it stands, described as
// the byte it is, in memory and in files alike.
TEST(JsonRead, ANulNeverEndsTheText) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    std::string in_memory;  // the detail; empty: read
    std::string in_file;
  };
  const std::vector<Case> cases = {
      {"value, NUL, another value", "{\"version\":\"0.3.0\"}\0{\"version\":\"9.9.9\"}"s,
       "not valid JSON at line 1 column 20: more text follows the value (byte 0x00)",
       "not valid JSON at byte 19: more text follows the value (byte 0x00)"},
      {"value, NUL at the very end", "[1]\0"s,
       "not valid JSON at line 1 column 4: more text follows the value (byte 0x00)",
       "not valid JSON at byte 3: more text follows the value (byte 0x00)"},
      {"value, blanks, NUL, junk", "[1] \n \0junk"s,
       "not valid JSON at line 2 column 2: more text follows the value (byte 0x00)",
       "not valid JSON at byte 6: more text follows the value (byte 0x00)"},
      {"NUL before the value", "\0[1]"s, "not valid JSON at line 1 column 1: unexpected byte 0x00",
       "not valid JSON at byte 0: unexpected byte 0x00"},
      {"NUL between members", "{\"a\":1,\0\"b\":2}"s, "not valid JSON at line 1 column 8: unexpected byte 0x00",
       "not valid JSON at byte 7: unexpected byte 0x00"},
      {"NUL inside a string", "[\"a\0b\"]"s,
       "not valid JSON at line 1 column 4: a control character inside a string must be escaped",
       "not valid JSON at byte 3: a control character inside a string must be escaped"},
      {"escaped NUL", R"(["a\u0000b"])", "", ""},
      {"the end of the text", "[1,", "not valid JSON at line 1 column 4: the text ends before the value does",
       "not valid JSON at byte 3: the text ends before the value does"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto detail_of = [](const Result<Json>& read) {
      return read ? std::string() : read.error().detail().value_or(read.error().to_text());
    };
    auto read = read_json(c.text);
    EXPECT_EQ(detail_of(read), c.in_memory);
    EXPECT_EQ(detail_of(parse_json_unique_keys(c.text)), c.in_memory);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(c.text.data(), 1, c.text.size(), file);
    ASSERT_EQ(std::fseek(file, 0, SEEK_SET), 0);
    EXPECT_EQ(detail_of(read_json(file)), c.in_file);
    std::fclose(file);
  }
}

// A column counts characters, as an editor shows them, not bytes.
TEST(JsonRead, ColumnsCountCharacters) {
  struct Case {
    const char* text;
    const char* detail;
  };
  const Case cases[] = {
      {R"(["ação", x])", "not valid JSON at line 1 column 10: unexpected `x`"},
      {"[\"\xF0\x9F\x8D\x83\", x]", "not valid JSON at line 1 column 7: unexpected `x`"},
      {"[\"\u00e9\xC3\xA9\",\n \"\xC3\xA9\", x]", "not valid JSON at line 2 column 7: unexpected `x`"},
  };
  for (const Case& c : cases) {
    auto read = read_json(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().detail().value_or(""), c.detail) << c.text;
  }
}

// The text of `text` read from a file: the parser reads it byte by byte
// there, long strings and all.
Result<Json> read_from_file(std::string_view text) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return fail(AppError("io"));
  std::fwrite(text.data(), 1, text.size(), file);
  std::fseek(file, 0, SEEK_SET);
  auto read = read_json(file);
  std::fclose(file);
  return read;
}

// Strings in memory are read beside the parser, in one piece each: every
// value, every refusal and every place named stays what the parser gives.
// The reference is the same text read from a file, where the parser reads
// every string itself; on one line of ASCII before the fault, its byte B is
// the column B + 1.
TEST(JsonRead, StringsReadAsTheParserReadsThem) {
  using namespace std::string_literals;
  const std::string x(2000, 'x');
  const std::string escapes = R"(\n\t\"\\\/\b\f\r\u0000\u00e9\u20AC\ud83d\ude00)";
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"one long string", "[\"" + x + "\"]"},
      {"a whole text of one string", "\"" + x + "\""},
      {"escapes and UTF-8", "[\"" + x + escapes + "\xC3\xA9\xF0\x9F\x8D\x83" + x + "\", 1]"},
      {"long names and values", "{\"" + x + "\":\"" + x + "b\", \"" + x + "c\": [\"" + x + "\"]}"},
      {"short strings, empty ones and escapes alone",
       R"({"":"", "a":"b", "\"":"\\", "\u00e9\ud83d\ude00":["", "\n", "x\"y", "\\\\"]})"},
      {"an escape at the very end", "[\"" + x + "\\\\\"]"},
      {"a fault after long strings", "[\"" + x + "\", \"" + x + escapes + "\", x]"},
      {"a long string after a number", "[1\"" + x + "\"]"},
      {"a long string after a sign", "[-\"" + x + "\"]"},
      {"a long string for a colon", "{\"a\" \"" + x + "\"}"},
      {"a long name without its value", "{\"" + x + "\":}"},
      {"two values", "\"" + x + "\" \"" + x + "\""},
      {"a NUL after a long string", "[\"" + x + "\"]\0[1]"s},
      {"a control character", "[\"" + x + "\x01" + x + "\"]"},
      {"a raw line feed", "[\"" + x + "\n" + x + "\"]"},
      {"a NUL inside", "[\"" + x + "\0"s + x + "\"]"},
      {"ill-formed UTF-8", "[\"" + x + "\xFF" + x + "\"]"},
      {"a truncated sequence", "[\"" + x + "\xE2" + x + "\"]"},
      {"an unknown escape", "[\"" + x + "\\x" + x + "\"]"},
      {"short hexadecimal digits", "[\"" + x + "\\u12\"]"},
      {"a lone high surrogate", "[\"" + x + "\\ud800" + x + "\"]"},
      {"a high surrogate before another escape", "[\"" + x + "\\ud800\\n" + x + "\"]"},
      {"a high surrogate before a high one", "[\"" + x + "\\ud800\\ud800" + x + "\"]"},
      {"a lone low surrogate", "[\"" + x + "\\udc00" + x + "\"]"},
      {"short: an unknown escape", R"(["\q"])"},
      {"short: a lone low surrogate", R"({"a":"\udc00"})"},
      {"short: a tab", "[\"\t\"]"},
      {"short: an overlong form", "[\"\xC0\x80\"]"},
      {"short: an encoded surrogate", "[\"\xED\xA0\x80\"]"},
      {"short: past U+10FFFF", "[\"\xF4\x90\x80\x80\"]"},
      {"short: a name without its colon", R"({"a" 1})"},
      {"an unclosed long string", "[\"" + x},
      {"an unclosed long string ending in a backslash", "[\"" + x + "\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in_memory = read_json(c.text);
    auto in_file = read_from_file(c.text);
    ASSERT_EQ(in_memory.has_value(), in_file.has_value());
    if (in_memory) {
      EXPECT_EQ(in_memory->dump(), in_file->dump());
      EXPECT_EQ(in_memory->dump(), Json::parse(c.text).dump());
      continue;
    }
    const std::string file_detail = in_file.error().detail().value_or("");
    const std::string prefix = "not valid JSON at byte ";
    ASSERT_TRUE(file_detail.starts_with(prefix)) << file_detail;
    std::size_t byte = 0;
    const std::size_t digits = file_detail.find(':');
    byte = std::stoul(file_detail.substr(prefix.size(), digits - prefix.size()));
    EXPECT_EQ(in_memory.error().detail().value_or(""),
              "not valid JSON at line 1 column " + std::to_string(byte + 1) + file_detail.substr(digits));
  }

  // The places and problems, spelled out for a few.
  struct Refused {
    std::string text;
    std::string detail;
  };
  const std::string e(1000, 'e');
  const std::string accents = [&] {
    std::string out;
    for (std::size_t i = 0; i < 1500; ++i) out += "\xC3\xA9";
    return out;
  }();
  const std::vector<Refused> refused = {
      {"[\"" + accents + "\", \"" + x + "\", x]",
       "not valid JSON at line 1 column " + std::to_string(2 + 1500 + 4 + 2000 + 3 + 1) + ": unexpected `x`"},
      {"[\"" + e + "\\udc00\"]", "not valid JSON at line 1 column " + std::to_string(2 + 1000 + 6) +
                                     R"(: half of a surrogate pair stands alone in a \u escape)"},
      {"[\"" + e + "\\q\"]",
       "not valid JSON at line 1 column " + std::to_string(2 + 1000 + 2) + ": a backslash starts no known escape"},
      {"{\"" + x + "\":1,\"" + x + "\":2}", "duplicate field `" + x + "`"},
  };
  for (const Refused& r : refused) {
    auto read = parse_json_unique_keys(r.text);
    ASSERT_FALSE(read) << r.detail;
    EXPECT_EQ(read.error().detail().value_or(""), r.detail);
  }

  // Long strings where a watch drops values or past the bound are let go.
  TooDeepWatch skip(/*skip=*/true);
  auto skipped = read_json("{\"a\":[[{\"" + x + "\":\"" + x + "\"}]],\"" + x + "\":[\"" + x + "\"]}",
                           {.max_depth = 2, .watch = &skip});
  ASSERT_OK(skipped);
  EXPECT_EQ(skipped->dump(), "{\"a\":[null],\"" + x + "\":[\"" + x + "\"]}");
}

}  // namespace
}  // namespace mg
