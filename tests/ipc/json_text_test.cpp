#include "ipc/json_text.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mg::ipc
