/*
 * Checks how a path given as text is accepted or refused, and how refused or long values are
 * echoed in messages. A path must be absolute and free of NUL bytes; a refusal is an "io" error
 * whose detail gives the reason. That detail stays short however long the input, which the echo
 * helpers tested last do by cutting.
 */
#include "core/path_arg.hpp"

#include <string>

#include "core/echo_text.hpp"
#include "testing.hpp"

namespace mg {
namespace {

using namespace std::string_literals;

TEST(PathArgument, AcceptsAbsolutePathsAndRefusesNulAndRelativeOnes) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
    const char* detail_part;
  };
  // The s suffix keeps the bytes after an embedded NUL; without it the string would end there and
  // "/data/connections.json" would pass as an ordinary absolute path.
  const Case cases[] = {
      {"absolute", "/tmp/backup.mgvault", true, ""},
      {"absolute with dots", "/tmp/../tmp/./b", true, ""},
      {"NUL inside the name", "/data/connections.json\0x"s, false, "NUL"},
      {"NUL in a folder", "/data/vault\0.bin"s, false, "NUL"},
      {"NUL at the end", "/tmp/b\0"s, false, "NUL"},
      {"relative name", "backup.mgvault", false, "not absolute"},
      {"relative with a folder", "out/backup.mgvault", false, "not absolute"},
      {"dot", ".", false, "not absolute"},
      {"home shorthand", "~/backup.mgvault", false, "not absolute"},
      {"empty", "", false, "not absolute"},
  };
  for (const Case& c : cases) {
    auto result = path_argument(c.text);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    // A wrong verdict is already reported above; these guards keep the value or the error from
    // being read when it isn't there.
    if (c.accepted && result) {
      // The accepted path is the text unchanged, its dots not resolved.
      EXPECT_EQ(result->string(), c.text) << c.name;
    } else if (!c.accepted && !result) {
      EXPECT_EQ(result.error().code(), "io") << c.name;
      EXPECT_NE(result.error().detail().value_or("").find(c.detail_part), std::string::npos) << c.name;
    }
  }
}

TEST(PathArgument, EchoesAHugePathCut) {
  const std::string huge = "relative/" + std::string(1 << 20, 'a');
  auto result = path_argument(huge);
  ASSERT_FALSE(result.has_value());
  const std::string detail = result.error().detail().value_or("");
  EXPECT_LT(detail.size(), 400u);
  // The count is the size of the whole input, 9 + 1048576 = 1048585 bytes, not of the part kept.
  EXPECT_NE(detail.find("(cut, " + std::to_string(huge.size()) + " bytes)"), std::string::npos) << detail;
}

TEST(EchoText, KeepsShortValuesAndCutsLongOnesOnACharacterBoundary) {
  EXPECT_EQ(quoted_echo("abc"), "\"abc\"");
  EXPECT_EQ(quoted_echo("a\"\n"), "\"a\\\"\\n\"");
  EXPECT_EQ(plain_echo("abc"), "abc");
  // 255 ASCII bytes then a two-byte character across the limit: the cut
  // falls before the character, not inside it.
  const std::string value = std::string(kEchoLimit - 1, 'x') + "\xC3\xA9" + std::string(100, 'y');
  const std::string plain = plain_echo(value);
  EXPECT_EQ(plain, std::string(kEchoLimit - 1, 'x') + " (cut, " + std::to_string(value.size()) + " bytes)");
  const std::string quoted = quoted_echo(value);
  // The closing quote comes before the cut note, so the note can't be taken for part of the value.
  // With 255 bytes kept, the note gives 255 + 2 + 100 = 357.
  EXPECT_EQ(quoted, "\"" + std::string(kEchoLimit - 1, 'x') + "\" (cut, " + std::to_string(value.size()) + " bytes)");
  // Ill-formed UTF-8 is repaired, never passed on.
  EXPECT_EQ(plain_echo("a\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace mg
