#include "ipc/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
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

// The string the caller built the part in, as the part holds it.
const char* part_storage(const Json& part) { return part.begin()->get_ref<const std::string&>().data(); }

TEST(JsonText, TakenReplyIsBuiltInTheLargePartsOwnString) {
  constexpr std::size_t kLarge = std::size_t{1} * 1024 * 1024;
  struct Case {
    const char* name;
    std::size_t room;  // spare capacity the part was built with
    bool in_place;
  };
  const Case cases[] = {
      {"room to spare", 256, true},
      {"no room: still the same text", 0, false},
  };
  for (const auto& c : cases) {
    std::string docs = "[";
    docs.reserve(kLarge + 2 + c.room);
    docs.append(kLarge, '1');
    docs += ']';
    if (c.room == 0) docs.shrink_to_fit();
    const char* built = docs.data();
    Json reply = Json::object();
    // All members at once: growing the member list copies the members.
    reply.get_ref<Json::object_t&>().reserve(3);
    reply["docs"] = raw_json(std::move(docs));
    reply["more"] = Json::array({raw_json("[2]"), "x\"y"});
    reply["elapsedMs"] = 1.5;
    ASSERT_EQ(part_storage(reply["docs"]), built) << c.name;

    const std::string expected = json_text(reply);
    const std::string text = json_text(std::move(reply));
    EXPECT_EQ(text, expected) << c.name;
    EXPECT_TRUE(text.starts_with(R"({"docs":[111)")) << c.name;
    EXPECT_TRUE(text.ends_with(R"(11],"more":[[2],"x\"y"],"elapsedMs":1.5})")) << c.name;
    EXPECT_EQ(text.data() == built, c.in_place) << c.name;
  }
}

TEST(JsonText, OnlyThisProcessesPartsAreRaw) {
  EXPECT_TRUE(is_raw_json(raw_json(std::string("[]"))));
  EXPECT_FALSE(is_raw_json(Json::object({{"docs", "[]"}})));
  EXPECT_FALSE(is_raw_json(Json::object({{"\x01mg-raw-", "[]"}})));
  // A small reply taken whole is written the same way.
  Json small = Json::object({{"docs", raw_json(std::string("[1]"))}, {"n", 2}});
  EXPECT_EQ(json_text(std::move(small)), R"({"docs":[1],"n":2})");
}

}  // namespace
}  // namespace mg::ipc
