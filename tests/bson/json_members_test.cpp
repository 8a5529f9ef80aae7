#include "bson/json_members.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_texts.hpp"
#include "testing.hpp"

namespace mg::bson {
namespace {

using Json = mg::Json;

// The member names of an object, in order.
std::vector<std::string> names(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

using testing::wide_object;

TEST(JsonMembers, ObjectsReadAsTheLibraryReadsThem) {
  // Repeated names keep their first place and take the last value, below
  // and above the size where the index switches to hashing.
  const std::vector<std::string> texts = {
      R"({"a":1,"b":2,"a":3})",
      R"({"z":{"y":[1,{"x":null,"x":true}]},"z":false,"w":"\u00e9"})",
      R"([{"a":1},{"a":2,"b":{"c":{}}}])",
      wide_object(40).insert(1, R"("k7":"first","k39":"early",)"),
      R"("text")",
      "12.5",
      "[]",
  };
  for (const auto& text : texts) {
    auto parsed = parse_json_text(text, {});
    ASSERT_OK(parsed);
    EXPECT_EQ(parsed->dump(), Json::parse(text).dump()) << text;
  }
}

TEST(JsonMembers, AWideObjectKeepsEveryMemberInOrder) {
  auto parsed = parse_json_text(wide_object(100000), {});
  ASSERT_OK(parsed);
  ASSERT_EQ(parsed->size(), 100000u);
  auto keys = names(*parsed);
  EXPECT_EQ(keys.front(), "k0");
  EXPECT_EQ(keys[54321], "k54321");
  EXPECT_EQ(keys.back(), "k99999");
  EXPECT_EQ((*parsed)["k77777"], 77777);

  // A repeated name keeps its first place and takes the last value.
  auto repeated = parse_json_text(R"({"b":1,"a":2,"b":3})", {});
  ASSERT_OK(repeated);
  EXPECT_EQ(repeated->dump(), R"({"b":3,"a":2})");
}

TEST(JsonMembers, ErrorsDepthAndCancellation) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t depth;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"syntax", R"({"a":})", 10, "json"},
      {"trailing text", R"({} x)", 10, "json"},
      {"empty", "", 10, "json"},
      {"too deep", std::string(11, '[') + std::string(11, ']'), 10, "json"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_text(c.text, {.max_depth = c.depth});
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error().code(), c.code) << c.name;
  }
  EXPECT_OK(parse_json_text(std::string(10, '[') + std::string(10, ']'), {.max_depth = 10}));

  // A cancelled token ends a long parse instead of letting it run on.
  CancelToken token;
  token.cancel();
  EXPECT_ERROR(parse_json_text(wide_object(50000), {.cancel = &token}), "job.cancelled");
  CancelToken live;
  EXPECT_OK(parse_json_text(wide_object(50000), {.cancel = &live}));
}

}  // namespace
}  // namespace mg::bson
