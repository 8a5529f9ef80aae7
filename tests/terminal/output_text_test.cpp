#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"

#include "ipc/json_text.hpp"
#include "terminal/prompt_detector.hpp"
#include "terminal/shell_channel.hpp"
#include "terminal/utf8_stream.hpp"

namespace mg::terminal {
namespace {

// A session's output goes on its channel as JSON text written for speed;
// read back, it is what ShellOutput's table writes, whatever the text holds.
// "closed" is written by ShellClosed's table.
TEST(ShellChannel, MessagesReadAsTheirRecordsWrite) {
  const std::string texts[] = {
      "test> ",
      "",
      "quote \" backslash \\ slash /",
      "\x1b[32mgreen\x1b[0m\r\n\t\b\f\x01\x7f",
      "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80",
  };
  for (const std::string& text : texts) {
    const mg::Json written(ShellEvent{ShellEvent::Kind::output, text, std::nullopt});
    EXPECT_TRUE(ipc::is_raw_json(written)) << text;
    EXPECT_EQ(ipc::materialize(written), mg::Json(ShellOutput{text})) << text;
  }
  EXPECT_EQ(mg::Json(ShellEvent{ShellEvent::Kind::closed, "", 3}).dump(), R"({"kind":"closed","code":3})");
  EXPECT_EQ(mg::Json(ShellEvent{ShellEvent::Kind::closed, "", std::nullopt}).dump(),
            R"({"kind":"closed","code":null})");
  EXPECT_EQ(mg::Json(ShellOutput{"a"}).dump(), R"({"kind":"output","data":"a"})");
}

TEST(Utf8Stream, KeepsUnfinishedCharactersForTheNextChunkAndReplacesBadBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> texts;  // the text of each chunk
    std::string pending_after;
  } cases[] = {
      {"ascii", {"abc", "def"}, {"abc", "def"}, ""},
      {"two-byte split", {"a\xC3", "\xA9z"}, {"a", "\xC3\xA9z"}, ""},
      {"four-byte split thrice", {"\xF0", "\x9F", "\x98", "\x80!"}, {"", "", "", "\xF0\x9F\x98\x80!"}, ""},
      {"invalid byte",
       {"a\xFF"
        "b"},
       {"a\xEF\xBF\xBD"
        "b"},
       ""},
      {"lone continuation", {"\x80"}, {"\xEF\xBF\xBD"}, ""},
      {"broken sequence then text",
       {"\xE2\x82"
        "x"},
       {"\xEF\xBF\xBD"
        "x"},
       ""},
      {"surrogate", {"\xED\xA0\x80"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, ""},
      {"unfinished at the end stays", {"ok\xE2\x82"}, {"ok"}, "\xE2\x82"},
      {"invalid lead at the end", {"ok\xFF"}, {"ok\xEF\xBF\xBD"}, ""},
  };
  for (const auto& c : cases) {
    std::string pending;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      std::string out;
      decode_utf8_stream(pending, c.chunks[i], out);
      EXPECT_EQ(out, c.texts[i]) << c.name << " chunk " << i;
    }
    EXPECT_EQ(pending, c.pending_after) << c.name;
  }
}

bool feed(PromptDetector& d, const std::vector<std::string>& chunks) {
  bool last = false;
  for (const auto& chunk : chunks) last = detect_password_prompt(d, chunk);
  return last;
}

TEST(PromptDetector, FindsThePromptThroughColoursTitlesAndSplitsOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool match;
  } cases[] = {
      {"plain", {"Enter password: "}, true},
      {"split inside the word", {"Enter pass", "word: "}, true},
      {"coloured", {"\x1b[1;32mEnter\x1b[0m password\x1b[33m: \x1b[0m"}, true},
      {"after a title and cursor moves", {"\x1b]0;mongosh\x07\x1b[2K\x1b[1GEnter password: "}, true},
      {"title ended by ESC \\", {"\x1b]2;t\x1b\\Enter password:"}, true},
      {"charset switch", {"\x1b(BEnter password: "}, true},
      {"no-break spaces and tabs", {"Enter\xC2\xA0password:\t"}, true},
      {"lower case", {"enter password: "}, false},
      {"a visible character after the colon", {"Enter password: x"}, false},
      {"escape split over chunks", {"Enter password: \x1b[", "31m"}, true},
      {"text after the prompt in a later chunk", {"Enter password: ", "*"}, false},
  };
  for (const auto& c : cases) {
    PromptDetector d;
    EXPECT_EQ(feed(d, c.chunks), c.match) << c.name;
  }
}

TEST(PromptDetector, TheTailIsCutToItsLastCharactersAndMatchingGoesOn) {
  PromptDetector d;
  std::string noise(600, 'x');
  EXPECT_FALSE(detect_password_prompt(d, noise));
  EXPECT_EQ(d.tail.size(), 128u);
  // Multi-byte characters are never cut in two.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  EXPECT_FALSE(detect_password_prompt(d, wide));
  EXPECT_EQ(d.tail.size(), 256u);  // 128 characters of two bytes
  EXPECT_TRUE(detect_password_prompt(d, "Enter password: "));
  // A match does not clear the tail.
  EXPECT_TRUE(detect_password_prompt(d, "\x1b[0m"));
}

}  // namespace
}  // namespace mg::terminal
