#include "core/escape.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/secure_memory.hpp"

namespace mg::escape {
namespace {

struct Case {
  // The text after the backslash.
  std::string_view text;
  Dialect dialect;
  Fault fault;
  // What is appended, and how much of the text the escape takes.
  std::string_view out;
  std::size_t end;
};

const char* name(Dialect d) { return d == Dialect::json ? "json" : "shell"; }

TEST(Escape, DecodesEachDialectsEscapes) {
  using enum Dialect;
  const Case cases[] = {
      // One-letter escapes, the same in both.
      {"\"x", json, Fault::none, "\"", 1},
      {"\\", json, Fault::none, "\\", 1},
      {"/", json, Fault::none, "/", 1},
      {"b", json, Fault::none, "\b", 1},
      {"f", shell, Fault::none, "\f", 1},
      {"n", json, Fault::none, "\n", 1},
      {"r", shell, Fault::none, "\r", 1},
      {"tt", json, Fault::none, "\t", 1},
      // \0 and unknown letters: the shell keeps them, JSON refuses them.
      {"0", shell, Fault::none, std::string_view("\0", 1), 1},
      {"0", json, Fault::refused, "", 1},
      {"q", shell, Fault::none, "q", 1},
      {"q", json, Fault::refused, "", 1},
      {"'", shell, Fault::none, "'", 1},
      // \u with four digits in either case.
      {"u00e9!", json, Fault::none, "\xC3\xA9", 5},
      {"u00E9", shell, Fault::none, "\xC3\xA9", 5},
      {"u0041", json, Fault::none, "A", 5},
      // The shell's "+" and short escapes at the end of the text.
      {"u+41", shell, Fault::none, "A", 4},
      {"u41", shell, Fault::none, "A", 3},
      {"u+41", json, Fault::bad_unicode, "", 4},
      {"u+041", json, Fault::bad_unicode, "", 5},
      {"u41", json, Fault::bad_unicode, "", 3},
      {"u+", shell, Fault::bad_unicode, "", 2},
      {"u", shell, Fault::bad_unicode, "", 1},
      {"u12G4", shell, Fault::bad_unicode, "", 5},
      {"u12G4", json, Fault::bad_unicode, "", 5},
      // Surrogate pairs stand for one character.
      {"uD83C\\uDF83", json, Fault::none, "\xF0\x9F\x8E\x83", 11},
      {"ud83c\\udf83z", shell, Fault::none, "\xF0\x9F\x8E\x83", 11},
      // A half alone: U+FFFD in the shell (the next escape read on its own),
      // refused by JSON.
      {"uD83D", shell, Fault::none, "\xEF\xBF\xBD", 5},
      {"uD83D", json, Fault::refused, "", 5},
      {"uD83D\\n", shell, Fault::none, "\xEF\xBF\xBD", 5},
      {"uD83D\\n", json, Fault::refused, "", 5},
      {"uD83D\\u0041", shell, Fault::none, "\xEF\xBF\xBD", 5},
      {"uD83D\\u0041", json, Fault::refused, "", 11},
      {"uD83D\\uZZZZ", shell, Fault::none, "\xEF\xBF\xBD", 5},
      {"uDC00", shell, Fault::none, "\xEF\xBF\xBD", 5},
      {"uDC00", json, Fault::refused, "", 5},
  };
  for (const Case& c : cases) {
    ByteSource source(c.text, 0);
    std::string out = "<";
    EXPECT_EQ(decode_escape(source, out, c.dialect), c.fault) << name(c.dialect) << " \\" << c.text;
    if (c.fault == Fault::none) {
      EXPECT_EQ(out, "<" + std::string(c.out)) << name(c.dialect) << " \\" << c.text;
    }
    EXPECT_EQ(source.pos(), c.end) << name(c.dialect) << " \\" << c.text;
  }
}

TEST(Escape, WritesIntoAZeroingBuffer) {
  SecretString out;
  ByteSource source("u00e9", 0);
  ASSERT_EQ(decode_escape(source, out, Dialect::json), Fault::none);
  EXPECT_EQ(out.view(), "\xC3\xA9");
}

TEST(Escape, ByteSourceStopsAtTheEnd) {
  ByteSource source("ab", 1);
  EXPECT_EQ(source.peek(), U'b');
  EXPECT_EQ(source.peek_at(1), char32_t{0});
  source.advance(5);
  EXPECT_TRUE(source.at_end());
  EXPECT_EQ(source.pos(), 2u);
}

}  // namespace
}  // namespace mg::escape
