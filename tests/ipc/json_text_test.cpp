#include "ipc/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace mg::ipc {
namespace {

TEST(JsonText, RawPartsAreCopiedInPlaceAndMaterialiseBack) {
  Json reply = Json::object();
  reply["docs"] = raw_json(R"([{"_id":{"$oid":"0123456789abcdef01234567"}},{"n":{"$numberInt":"1"}}])");
  reply["elapsedMs"] = 1.5;
  Json nested = Json::array({Json::object({{"inner", raw_json("[]")}}), 2});

  struct Case {
    const char* name;
    Json value;
    const char* text;
  };
  const Case cases[] = {
      {"raw member", reply,
       R"({"docs":[{"_id":{"$oid":"0123456789abcdef01234567"}},{"n":{"$numberInt":"1"}}],"elapsedMs":1.5})"},
      {"raw deep inside arrays and objects", nested, R"([{"inner":[]},2])"},
      {"raw at the top", raw_json("null"), "null"},
      {"plain value", Json::object({{"a", Json::array({1, "x"})}}), R"({"a":[1,"x"]})"},
      {"invalid UTF-8 replaced", Json("a\xff"), "\"a\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_text(c.value), c.text) << c.name;
    if (c.value.is_string()) continue;
    EXPECT_EQ(materialize(c.value).dump(), Json::parse(c.text).dump()) << c.name;
  }
  EXPECT_TRUE(is_raw_json(reply["docs"]));
  EXPECT_FALSE(is_raw_json(Json::binary({1, 2, 3})));
  EXPECT_FALSE(is_raw_json(Json("[]")));
}

// A large reply is written without moving its buffers: the raw part keeps
// the bytes it was given, and the reply's text is one buffer sized for the
// raw part, not a buffer grown (and copied) past twice its size.
TEST(JsonText, LargeRawPartsAreNeitherCopiedInNorGrownOut) {
  std::vector<std::uint8_t> bytes{'['};
  bytes.insert(bytes.end(), std::size_t{4} * 1024 * 1024, '1');
  bytes.push_back(']');
  const std::uint8_t* kept = bytes.data();
  Json docs = raw_json(std::move(bytes));
  EXPECT_EQ(docs.get_binary().data(), kept);
  Json reply = Json::object();
  reply["docs"] = std::move(docs);
  reply["elapsedMs"] = 1.5;

  const std::string text = json_text(reply);
  ASSERT_EQ(text.size(), std::size_t{4} * 1024 * 1024 + 2 + std::string(R"({"docs":,"elapsedMs":1.5})").size());
  EXPECT_TRUE(text.starts_with(R"({"docs":[111)"));
  EXPECT_TRUE(text.ends_with(R"(11],"elapsedMs":1.5})"));
  EXPECT_LT(text.capacity(), text.size() + std::size_t{64} * 1024);
}

// A reply taken whole is the same text as one written from a copy, its
// large text part written piece by piece and let go, wherever the part sits.
TEST(JsonText, TakenReplyIsTheSameTextAndLetsItsPiecesGo) {
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  auto pieces = [](std::size_t count) {
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(kPiece, static_cast<char>('1' + i % 9));
    out.front().front() = '"';
    out.back().back() = '"';
    return out;
  };
  struct Case {
    const char* name;
    std::function<Json(Json)> place;  // puts the large part into a reply
  };
  const Case cases[] = {
      {"a member, among odd ones",
       [](Json part) {
         Json reply = Json::object();
         reply["ok"] = true;
         reply["value"] =
             Json::object({{"docs", std::move(part)}, {"more", Json::array({raw_json("[2]"), "x\"y\x01"})}});
         reply["elapsedMs"] = 1.5;
         return reply;
       }},
      {"the whole reply", [](Json part) { return part; }},
      {"deep in an array, beside a smaller part",
       [](Json part) {
         return Json::array(
             {raw_json(std::string(std::size_t{70} * 1024, '7')), Json::array({std::move(part)}), "\u00e9"});
       }},
  };
  for (const auto& c : cases) {
    Json reply = c.place(raw_json(pieces(3)));
    const std::string expected = json_text(reply);
    ASSERT_GE(expected.size(), 3 * kPiece) << c.name;
    const TextBuffer text = reply_text(std::move(reply));
    EXPECT_EQ(text.view(), expected) << c.name;
    EXPECT_EQ(std::strlen(text.c_str()), text.size()) << c.name;
    // Taken: only the small rest is left.
    EXPECT_LT(json_text(reply).size(), 100 * 1024)  // NOLINT(bugprone-use-after-move)
        << c.name << ": the large part is still held";
  }
}

TEST(JsonText, OnlyThisProcessesPartsAreRaw) {
  EXPECT_TRUE(is_raw_json(raw_json(std::string("[]"))));
  EXPECT_TRUE(is_raw_json(raw_json(std::vector<std::string>{"[", "]"})));
  EXPECT_FALSE(is_raw_json(Json::object({{"docs", "[]"}})));
  EXPECT_FALSE(is_raw_json(Json::object({{"\x01mg-raw-", Json::array({"[]"})}})));
  // A small reply taken whole is written the same way.
  Json small = Json::object({{"docs", raw_json(std::vector<std::string>{"[1", ",2]"})}, {"n", 2}});
  EXPECT_EQ(materialize(small)["docs"], Json::array({1, 2}));
  EXPECT_EQ(reply_text(std::move(small)).view(), R"({"docs":[1,2],"n":2})");
}

TEST(JsonText, TextBufferKeepsItsBytesThroughGrowthAndMoves) {
  TextBuffer empty;
  EXPECT_STREQ(empty.c_str(), "");
  TextBuffer text;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string part(static_cast<std::size_t>(i) * 97, static_cast<char>('a' + i % 26));
    text.append(part);
    expected += part;
  }
  TextBuffer moved = std::move(text);
  EXPECT_EQ(moved.view(), expected);
  EXPECT_EQ(text.size(), 0U);  // NOLINT(bugprone-use-after-move): moved from, left empty
  EXPECT_STREQ(text.c_str(), "");
  text = std::move(moved);
  EXPECT_EQ(text.view(), expected);
}

}  // namespace
}  // namespace mg::ipc
