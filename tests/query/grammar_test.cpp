// The value grammar: every value kind, blanks and comments, quoting, bare
// keys, trailing commas, and every grammar error with its exact params.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "colliding_names.hpp"
#include "query/shell_syntax.hpp"
#include "query_test_util.hpp"
#include "testing.hpp"

namespace mg::query {
namespace {

using testing::error_text;
using testing::parsed;

// Checks the shell value parser by comparing short texts. A table row pairs an input with either
// the canonical Extended JSON of its value or the full text of its error, so one string comparison
// covers both outcomes, and run_grammar_cases puts each row through parsed(). Tests that need
// generated input or a look at the value itself, such as those for huge words, deep nesting and
// repeated keys, call the parser directly.
struct GrammarCase {
  const char* input;
  const char* expected;
};

// EXPECT lets the remaining rows run after a mismatch, and the echoed input tells which row
// failed. Inputs are C strings, so a row cannot hold a raw zero byte; it has to use an escape such
// as \0.
void run_grammar_cases(const std::vector<GrammarCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(parsed(c.input), c.expected) << "input: " << c.input;
  }
}

// Without a point or exponent a number takes the narrowest type that fits: 2147483647 is an int32,
// 2147483648 an int64 and 9223372036854775808 a double. A point or exponent makes it a double, so
// 1e5 is 100000.0. The sign counts before the type is chosen, which keeps -2147483648 and
// -0x80000000 in int32. Integer -0 loses its sign, while -0.0 keeps it.
TEST(Grammar, Numbers) {
  run_grammar_cases({
      {"5", R"({"$numberInt":"5"})"},
      {"007", R"({"$numberInt":"7"})"},
      {"-0", R"({"$numberInt":"0"})"},
      {"+12", R"({"$numberInt":"12"})"},
      {"-0.0", R"({"$numberDouble":"-0.0"})"},
      {".5", R"({"$numberDouble":"0.5"})"},
      {"5.", R"({"$numberDouble":"5.0"})"},
      {"1e5", R"({"$numberDouble":"100000.0"})"},
      {"1E-2", R"({"$numberDouble":"0.01"})"},
      {"2.5e+3", R"({"$numberDouble":"2500.0"})"},
      {"0.1", R"({"$numberDouble":"0.1"})"},
      {"2147483647", R"({"$numberInt":"2147483647"})"},
      {"2147483648", R"({"$numberLong":"2147483648"})"},
      {"-2147483648", R"({"$numberInt":"-2147483648"})"},
      {"-2147483649", R"({"$numberLong":"-2147483649"})"},
      {"9223372036854775807", R"({"$numberLong":"9223372036854775807"})"},
      // The shortest digits that read back, placed around the point.
      {"9223372036854775808", R"({"$numberDouble":"9223372036854776000.0"})"},
      {"1e23", R"({"$numberDouble":"100000000000000000000000.0"})"},
      {"1e400", R"({"$numberDouble":"Infinity"})"},
      {"-1e400", R"({"$numberDouble":"-Infinity"})"},
      {"1e-400", R"({"$numberDouble":"0.0"})"},
      {"-1e-400", R"({"$numberDouble":"-0.0"})"},
      {"0.000000000000000000000000000000000000001e-300", R"({"$numberDouble":"0.0"})"},
      {"123456789012345678901234567890e300", R"({"$numberDouble":"Infinity"})"},
      {"5e-324",
       R"({"$numberDouble":"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000005"})"},
      {"Infinity", R"({"$numberDouble":"Infinity"})"},
      {"-Infinity", R"({"$numberDouble":"-Infinity"})"},
      {"+Infinity", R"({"$numberDouble":"Infinity"})"},
      {"NaN", R"({"$numberDouble":"NaN"})"},
      {"0x1F", R"({"$numberInt":"31"})"},
      {"0X1f", R"({"$numberInt":"31"})"},
      {"0x80000000", R"({"$numberLong":"2147483648"})"},
      {"-0x80000000", R"({"$numberInt":"-2147483648"})"},
      {"0x7FFFFFFFFFFFFFFF", R"({"$numberLong":"9223372036854775807"})"},
  });
  // NaN is the default quiet NaN, sign bit clear.
  auto nan = parse_shell_value("NaN");
  ASSERT_OK(nan);
  // NaN never compares equal, not even to itself, so the value is tested by its class.
  EXPECT_TRUE(std::isnan(nan->as_double()));
  EXPECT_FALSE(std::signbit(nan->as_double()));
}

// The column for a bad decimal number is one past the last character read: "1.2.3" fills columns 1
// to 5 and reports 6. When a word follows the sign, the text param holds the word without the
// sign.
TEST(Grammar, NumberErrors) {
  // Hex has no fallback to double. 0x8000000000000000 is 2^63, one more than int64 holds, and is
  // an error, although the same number in decimal is read as a double.
  run_grammar_cases({
      {"1e", "parse.badNumber (col=3, line=1, text=1e)"},
      {"1.2.3", "parse.badNumber (col=6, line=1, text=1.2.3)"},
      {"-", "parse.badNumber (col=2, line=1, text=-)"},
      {"+", "parse.badNumber (col=2, line=1, text=)"},
      {".", "parse.badNumber (col=2, line=1, text=.)"},
      {"-NaN", "parse.badNumber (col=5, line=1, text=NaN)"},
      {"+abc", "parse.badNumber (col=5, line=1, text=abc)"},
      {"-$x", "parse.badNumber (col=4, line=1, text=$x)"},
      {"0xG", "parse.badHex (col=3, line=1)"},
      {"0x", "parse.badHex (col=3, line=1)"},
      {"0x8000000000000000", "parse.badHex (col=19, line=1)"},
      {"0xFFFFFFFFFFFFFFFFFFFF", "parse.badHex (col=23, line=1)"},
  });
}

TEST(Grammar, HugeWordsAreEchoedCut) {
  // A five-million-byte word would make an equally large message if it were echoed whole.
  const std::string word(5'000'000, 'q');
  struct HugeCase {
    std::string text;
    const char* code;
    const char* param;
  };
  // The same word reaches two different errors: alone it is an unknown name, after a minus sign it
  // is a bad number.
  const HugeCase cases[] = {
      {"{a: " + word + "}", "parse.unknownIdentifier", "name"},
      {"{a: -" + word + "}", "parse.badNumber", "text"},
  };
  for (const HugeCase& c : cases) {
    auto value = parse_shell_value(c.text);
    ASSERT_FALSE(value.has_value()) << c.code;
    EXPECT_EQ(value.error().code(), c.code);
    const std::string& echoed = value.error().params().at(c.param);
    EXPECT_LT(echoed.size(), 400u) << c.code;
    // The " bytes)" mark shows that the echoed word was visibly cut, not just silently shortened.
    EXPECT_NE(echoed.find(" bytes)"), std::string::npos) << c.code;
  }
  // The date parser is a separate entry point with its own error param, so its cut is checked
  // separately.
  auto date = parse_shell_date(word);
  ASSERT_FALSE(date.has_value());
  EXPECT_LT(date.error().params().at("value").size(), 400u);
}

TEST(Grammar, StringsAndEscapes) {
  run_grammar_cases({
      {R"("abc")", R"("abc")"},
      {"'abc'", R"("abc")"},
      {R"('it"s')", R"("it\"s")"},
      {R"("it's")", R"("it's")"},
      {"''", R"("")"},
      {R"('a\nb\tc\rd\be\ff')", R"("a\nb\tc\rd\be\ff")"},
      {R"('\0')", R"("\u0000")"},
      {R"('\'\"\\\/\q')", R"("'\"\\/q")"},
      {"'\\\nx'", R"("\nx")"},
      {"'line\nbreak'", R"("line\nbreak")"},
      {R"('\u0041')", R"("A")"},
      {R"('\u00e9')", "\"\xC3\xA9\""},
      {R"('\u+041')", R"("A")"},
      {"'\xF0\x9F\x98\x80'", "\"\xF0\x9F\x98\x80\""},
  });
}

// A character above U+FFFF written as two \u escapes, as JSON writers do,
// is that one character; a half of a pair alone is U+FFFD.
TEST(Grammar, SurrogatePairEscapesJoin) {
  run_grammar_cases({
      {R"('\uD83D\uDE00')", "\"\xF0\x9F\x98\x80\""},
      {R"('\ud83d\ude42')", "\"\xF0\x9F\x99\x82\""},
      {R"('\uD800\uDC00')", "\"\xF0\x90\x80\x80\""},
      {R"('\uDBFF\uDFFF')", "\"\xF4\x8F\xBF\xBF\""},
      {R"('a\uD83D\uDE00b\uD83D\uDE00')",
       "\"a\xF0\x9F\x98\x80"
       "b\xF0\x9F\x98\x80\""},
      // U+FFFD is EF BF BD.
      {R"('\uD83D')", "\"\xEF\xBF\xBD\""},
      {R"('\uDE00')", "\"\xEF\xBF\xBD\""},
      {R"('\uDE00\uD83D')", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {R"('\uD83Dx')", "\"\xEF\xBF\xBDx\""},
      {R"('\uD83D\u0041')",
       "\"\xEF\xBF\xBD"
       "A\""},
      {R"('\uD83D\uD83D\uDE00')", "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
      {R"('\uD83D\n')", "\"\xEF\xBF\xBD\\n\""},
      {R"('\uD83D\uZZZZ')", "parse.badUnicodeEscape (col=14, line=1)"},
  });
}

TEST(Grammar, StringErrors) {
  run_grammar_cases({
      {"'abc", "parse.stringNotClosed (col=5, line=1)"},
      {"'abc\\", "parse.stringNotClosed (col=6, line=1)"},
      {R"('\u12')", "parse.badUnicodeEscape (col=7, line=1)"},
      {R"('\u12)", "parse.stringNotClosed (col=6, line=1)"},
      {R"('\uZZZZ')", "parse.badUnicodeEscape (col=8, line=1)"},
      {R"('\u+')", "parse.badUnicodeEscape (col=6, line=1)"},
      {R"(['it''s'])", "parse.expectedCommaOrBracket (col=6, found=', line=1)"},
  });
}

// Options come out sorted and without repeats, and unknown letters are kept. A slash inside a
// character class does not end the pattern, so "/[a/" is never closed, but an escaped bracket
// opens or closes no class. Escapes stay in the pattern as typed. In "/a/b/" the b is read as an
// option, which leaves the last slash as trailing text.
TEST(Grammar, RegexLiterals) {
  run_grammar_cases({
      {"/abc/", R"({"$regularExpression":{"pattern":"abc","options":""}})"},
      {"/abc/ig", R"({"$regularExpression":{"pattern":"abc","options":"gi"}})"},
      {"/abc/gi", R"({"$regularExpression":{"pattern":"abc","options":"gi"}})"},
      {"/abc/iig", R"({"$regularExpression":{"pattern":"abc","options":"gi"}})"},
      {R"(/a[/]b\/c/mgim)", R"({"$regularExpression":{"pattern":"a[/]b\\/c","options":"gim"}})"},
      {"/[/]/", R"({"$regularExpression":{"pattern":"[/]","options":""}})"},
      {R"(/a\]/)", R"({"$regularExpression":{"pattern":"a\\]","options":""}})"},
      {"/a/zq", R"({"$regularExpression":{"pattern":"a","options":"qz"}})"},
      {"/a/b/", "parse.trailing (col=5, line=1)"},
      {"/abc", "parse.regexNotClosed (col=5, line=1)"},
      {"/ab\nc/", "parse.regexNotClosed (col=1, line=2)"},
      {"/ab\\", "parse.regexNotClosed (col=5, line=1)"},
      {"/[a/", "parse.regexNotClosed (col=5, line=1)"},
  });
}

// One trailing comma is allowed. A bare key may hold dots, dollar signs, digits and letters beyond
// ASCII, and 1.5 as a key stays the text "1.5" without being read as a number.
TEST(Grammar, ArraysAndObjects) {
  run_grammar_cases({
      {"[]", "[]"},
      {"[1,]", R"([{"$numberInt":"1"}])"},
      {"[ 1 , 2 , ]", R"([{"$numberInt":"1"},{"$numberInt":"2"}])"},
      {"[1 ,2 ,]", R"([{"$numberInt":"1"},{"$numberInt":"2"}])"},
      {"{}", "{}"},
      {"{a:1,}", R"({"a":{"$numberInt":"1"}})"},
      {"{a:1,a:2,b:3}", R"({"a":{"$numberInt":"2"},"b":{"$numberInt":"3"}})"},
      {"{'a b': 1, \"\": 2}", R"({"a b":{"$numberInt":"1"},"":{"$numberInt":"2"}})"},
      {"{a.b.c: 1, $set: 2, _id: 3, 1: 4, 1.5: 5}",
       R"({"a.b.c":{"$numberInt":"1"},"$set":{"$numberInt":"2"},"_id":{"$numberInt":"3"},"1":{"$numberInt":"4"},"1.5":{"$numberInt":"5"}})"},
      {"{\xC3\xA9t\xC3\xA9: 1, \xE5\x90\x8D: 2, \xD9\xA3x: 3}",
       "{\"\xC3\xA9t\xC3\xA9\":{\"$numberInt\":\"1\"},\"\xE5\x90\x8D\":{\"$numberInt\":\"2\"},\"\xD9\xA3x\":{\"$"
       "numberInt\":\"3\"}}"},
      {"{a: [1, {b: [null]}]}", R"({"a":[{"$numberInt":"1"},{"b":[null]}]})"},
  });
}

TEST(Grammar, DuplicateKeysInLargeObjectsKeepFirstPosition) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + ", ";
  // The loop leaves a comma at the end, so the repeats follow on directly. They hit a middle, the
  // last and the first key.
  text += "k3: 'again', k39: 'last', k0: 'first'}";
  auto v = parse_shell_value(text);
  ASSERT_OK(v);
  const Document& d = v->as_document();
  ASSERT_EQ(d.size(), 40u);
  EXPECT_EQ(d[0].first, "k0");
  EXPECT_EQ(d[0].second, Value::string("first"));
  EXPECT_EQ(d[3].second, Value::string("again"));
  EXPECT_EQ(d[39].second, Value::string("last"));
  // k5 was not repeated, so its old value shows that the replacements touched only their own
  // entries.
  EXPECT_EQ(d[5].second, Value::int32(5));
}

// Errors at the end of the input have codes of their own and point one past the last character.
// "[" still waits for a value and gives valueEnd, while "[1" has one and gives arrayNotClosed. A
// dot may stand inside a bare key but not begin it, and a hyphen ends the key.
TEST(Grammar, ContainerErrors) {
  run_grammar_cases({
      {"[,]", "parse.unexpectedChar (char=,, col=2, line=1)"},
      {"[1 2]", "parse.expectedCommaOrBracket (col=4, found=2, line=1)"},
      {"[1", "parse.arrayNotClosed (col=3, line=1)"},
      {"[", "parse.valueEnd (col=2, line=1)"},
      {"{a:1", "parse.objectNotClosed (col=5, line=1)"},
      {"{a 1}", "parse.expectedChar (col=4, expected=:, found=1, line=1)"},
      {"{a", "parse.expectedCharEnd (col=3, expected=:, line=1)"},
      {"{", "parse.expectedFieldEnd (col=2, line=1)"},
      {"{,}", "parse.expectedField (col=2, found=,, line=1)"},
      {"{-a: 1}", "parse.expectedField (col=2, found=-, line=1)"},
      {"{.a: 1}", "parse.expectedField (col=2, found=., line=1)"},
      {"{a-b: 1}", "parse.expectedChar (col=3, expected=:, found=-, line=1)"},
      {"{a b: 1}", "parse.expectedChar (col=4, expected=:, found=b, line=1)"},
      {"{a: 1 b: 2}", "parse.expectedCommaOrBrace (col=7, found=b, line=1)"},
      {"{a: }", "parse.unexpectedChar (char=}, col=5, line=1)"},
      {"{'a: 1}", "parse.stringNotClosed (col=8, line=1)"},
  });
}

// Words are case-sensitive, and undefined becomes null. A "new" before a plain word is skipped,
// but an error in that word points at "new": column 5 in "[1, new foo]". A byte order mark is not
// a blank.
TEST(Grammar, BareWords) {
  run_grammar_cases({
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {"undefined", "null"},
      {"MinKey", R"({"$minKey":1})"},
      {"MaxKey", R"({"$maxKey":1})"},
      {"new true", "true"},
      {"new  /* c */ MaxKey", R"({"$maxKey":1})"},
      {"True", "parse.unknownIdentifier (col=1, line=1, name=True)"},
      {"NULL", "parse.unknownIdentifier (col=1, line=1, name=NULL)"},
      {"$x", "parse.unknownIdentifier (col=1, line=1, name=$x)"},
      {"  foo", "parse.unknownIdentifier (col=3, line=1, name=foo)"},
      {"new", "parse.unknownIdentifier (col=1, line=1, name=)"},
      {"[1, new foo]", "parse.unknownIdentifier (col=5, line=1, name=foo)"},
      {"#", "parse.unexpectedChar (char=#, col=1, line=1)"},
      {"\xEF\xBB\xBF"
       "1",
       "parse.unexpectedChar (char=\xEF\xBB\xBF, col=1, line=1)"},
  });
}

TEST(Grammar, BlanksAndComments) {
  run_grammar_cases({
      {"// note\n{a:1}", R"({"a":{"$numberInt":"1"}})"},
      {"/* c */ 5", R"({"$numberInt":"5"})"},
      {"/*/ still comment */ 5", R"({"$numberInt":"5"})"},
      {"5 /* unterminated", R"({"$numberInt":"5"})"},
      {"5 // trailing", R"({"$numberInt":"5"})"},
      {"{a:1} \t\n // c\n /* d */", R"({"a":{"$numberInt":"1"}})"},
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8 7 \xC2\x85", R"({"$numberInt":"7"})"},
      {"[1/*x*/,/*y*/2]", R"([{"$numberInt":"1"},{"$numberInt":"2"}])"},
      {"   ", "parse.valueEnd (col=4, line=1)"},
      {"", "parse.valueEnd (col=1, line=1)"},
      {"/* only */", "parse.valueEnd (col=11, line=1)"},
      {"// only", "parse.valueEnd (col=8, line=1)"},
      {"/* open", "parse.valueEnd (col=8, line=1)"},
      {"{a:1} {b:2}", "parse.trailing (col=7, line=1)"},
  });
}

// A tab counts as one column, and a carriage return with its line feed makes one new line. In the
// last row the é is two bytes but one column, so the stray 2 stands at column 7, not 8.
TEST(Grammar, PositionsCountCharactersAndLineFeeds) {
  run_grammar_cases({
      // The error is at the third character of the second line, after a
      // first line holding characters outside the Basic Multilingual Plane.
      {"['\xF0\x9F\x98\x80\xF0\x9F\x98\x80',\n  #]", "parse.unexpectedChar (char=#, col=3, line=2)"},
      {"{a:\r\n\t#}", "parse.unexpectedChar (char=#, col=2, line=2)"},
      {"\n\n\n   x", "parse.unknownIdentifier (col=4, line=4, name=x)"},
      {"{\xC3\xA9: 1 2}", "parse.expectedCommaOrBrace (col=7, found=2, line=1)"},
  });
}

TEST(Grammar, InvalidUtf8BecomesReplacementCharacters) {
  // The literal is split because a hex escape in C++ takes every hex digit that follows; without
  // the split, \xFF would swallow the b.
  EXPECT_EQ(parsed("'a\xFF"
                   "b'"),
            "\"a\xEF\xBF\xBD"
            "b\"");
  // The error shows the replacement character and not the raw byte, which keeps the message valid
  // UTF-8.
  EXPECT_EQ(error_text("\xC3"), "parse.unexpectedChar (char=\xEF\xBF\xBD, col=1, line=1)");
  // Each byte of an ill-formed sequence is one character: a cut sequence, an
  // overlong form, an encoded surrogate, a stray continuation byte, a lead
  // byte at the very end; well-formed characters around them stay whole.
  run_grammar_cases({
      {"'\xE2\x82x'", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\""},
      {"'\xC0\xAF\xC3\xA9'", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9\""},
      {"'\xED\xA0\x80'", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"'\x80\xF0\x9F\x98\x80'", "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
      {"'\xF0\x9F\x98", "parse.stringNotClosed (col=5, line=1)"},
      {"['\xF0\x9F\x98', #]", "parse.unexpectedChar (char=#, col=9, line=1)"},
      {"[\xE2\x82]", "parse.unexpectedChar (char=\xEF\xBF\xBD, col=2, line=1)"},
  });
}

TEST(Grammar, DeepNestingIsBoundedWithAPosition) {
  // Well below the bound: fine.
  std::string ok = std::string(150, '[') + std::string(150, ']');
  EXPECT_OK(parse_shell_value(ok));
  std::string ok_objects;
  for (int i = 0; i < 150; ++i) ok_objects += "{a:";
  ok_objects += "1" + std::string(150, '}');
  EXPECT_OK(parse_shell_value(ok_objects));

  // Far beyond it: an error at the first bracket past the bound, no crash.
  std::string deep(100000, '[');
  // 256 levels may be open at once, so the 257th bracket is refused.
  EXPECT_EQ(error_text(deep), "parse.tooDeep (col=257, line=1)");
  std::string deep_mixed;
  for (int i = 0; i < 50000; ++i) deep_mixed += "{a:[";
  // Objects and arrays count towards the same bound. Each four-character piece opens two levels,
  // so 128 pieces fill 512 columns and the next brace stands at 513.
  EXPECT_EQ(error_text(deep_mixed), "parse.tooDeep (col=513, line=1)");
  std::string deep_calls;
  for (int i = 0; i < 50000; ++i) deep_calls += "Date(";
  // A call counts as a level too, and the error points at its parenthesis: 256 calls of five
  // characters end at column 1280, and the next "(" is at 1285.
  EXPECT_EQ(error_text(deep_calls), "parse.tooDeep (col=1285, line=1)");
}

// An object whose names all share one bucket under the standard string
// hash reads whole, and a repeated name among them is still found: it keeps
// its first place and takes the last value.
TEST(Grammar, ObjectOfCollidingNamesFindsItsRepeatedName) {
  // The names are spliced in without quotes below, so each has to be a valid bare key.
  const std::vector<std::string> names = mg::testing::std_hash_colliding_names(2048);
  std::string text = "{";
  // Each member's value is its own index, so a value that landed on the wrong name would show.
  for (std::size_t i = 0; i < names.size(); ++i) text += names[i] + ": " + std::to_string(i) + ", ";
  text += names[5] + ": -1}";
  auto value = parse_shell_value(text);
  ASSERT_TRUE(value.has_value());
  const Document& doc = value->as_document();
  ASSERT_EQ(doc.size(), names.size());
  // ASSERT stops at the first name out of place instead of reporting up to 2048 of them.
  for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(doc[i].first, names[i]) << i;
  EXPECT_EQ(doc[5].second, Value::int32(-1));
  // The neighbour keeps its value, so the repeat was matched by name and not merely by hash.
  EXPECT_EQ(doc[6].second, Value::int32(6));
}

}  // namespace
}  // namespace mg::query
