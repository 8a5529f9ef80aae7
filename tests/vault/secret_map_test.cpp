/*
 * Pins down the text form of a secret map and of a backup body, in both directions. Serialising
 * has one exact output, compared byte for byte, whereas parsing accepts looser spacing and key
 * order but refuses anything that is not strict JSON of the expected shape. The two sides differ
 * in how they report failure: the serialiser returns an error with a code, the parser an empty
 * result.
 */
#include "vault/secret_map.hpp"

#include "core/json.hpp"

#include "testing.hpp"

namespace mg::vault {
namespace {

SecretMap map_of(std::initializer_list<std::pair<const char*, const char*>> items) {
  SecretMap m;
  for (auto [k, v] : items) m.emplace(k, SecretString(v));
  return m;
}

TEST(SecretMap, SerialisesCompactSortedAndEscaped) {
  auto empty = serialize_secret_map({});
  ASSERT_OK(empty);
  EXPECT_EQ(empty->as_string_view(), "{}");

  // Keys come out in byte order: "B" (0x42), "a" (0x61), "b" (0x62), then "é", whose first byte is
  // 0xC3. An empty value is kept, and the slash is not escaped.
  SecretMap m = map_of({{"b", "2"}, {"B", "1"}, {"é", "ü\"\\\n\x01/"}, {"a", ""}});
  auto text = serialize_secret_map(m);
  ASSERT_OK(text);
  EXPECT_EQ(text->as_string_view(), "{\"B\":\"1\",\"a\":\"\",\"b\":\"2\",\"é\":\"ü\\\"\\\\\\n\\u0001/\"}");
  // The general JSON library reads it back to the same values.
  auto parsed = mg::Json::parse(text->as_string_view());
  EXPECT_EQ(parsed["é"], "ü\"\\\n\x01/");

  SecretMap bad;
  // The byte 0xFF cannot occur in UTF-8, so this value has no JSON text and the whole map is
  // refused.
  bad.emplace("x", SecretString(std::string_view("\xff")));
  EXPECT_ERROR(serialize_secret_map(bad), "json");
}

TEST(SecretMap, ParsesObjectsOfTextsOnly) {
  auto m = parse_secret_map(R"( {"a" : "1", "b":"\u00e9\ud83d\ude00\n", "a":"later"} )");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->size(), 2u);
  EXPECT_TRUE(m->at("a") == std::string_view("later"));
  EXPECT_TRUE(m->at("b") == std::string_view("é😀\n"));
  EXPECT_TRUE(parse_secret_map("{}").has_value());

  // Among these are a surrogate without its partner, a raw 0xFF byte and an unescaped tab inside a
  // string.
  for (const char* bad : {"", "[]", R"({"a":1})", R"({"a":null})", R"({"a":"1",})", R"({"a":"1"} x)",
                          R"({"a":"\ud800"})", "{\"a\":\"\xff\"}", R"({"a":"tab	here"})", R"({"a":"1")"}) {
    EXPECT_FALSE(parse_secret_map(bad).has_value()) << bad;
  }
}

TEST(SecretMap, BackupBodyNeedsBothKeysOnce) {
  SecretMap secrets = map_of({{"id1", "pw"}});
  mg::Json conns = mg::Json::array({{{"id", "id1"}, {"name", "n"}}});
  auto body = serialize_backup_body(conns, secrets);
  ASSERT_OK(body);
  EXPECT_EQ(body->as_string_view(), R"({"connections":[{"id":"id1","name":"n"}],"secrets":{"id1":"pw"}})");
  auto back = parse_backup_body(body->as_string_view());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back->connections, conns);
  EXPECT_TRUE(back->secrets.at("id1") == std::string_view("pw"));

  // Unknown members are skipped whatever they contain, the two required ones may come in either
  // order, and the connections need not be an array at this level.
  auto extra = parse_backup_body(R"({"x":{"y":[1,2.5e3,true]},"secrets":{},"connections":{}})");
  ASSERT_TRUE(extra.has_value());
  EXPECT_TRUE(extra->connections->is_object());

  // Unlike names in a secret map, a repeated top-level key is refused here. The last case fails on
  // 01, since a JSON number may not start with a zero.
  for (const char* bad : {R"({"connections":[]})", R"({"secrets":{}})", R"({"connections":[],"secrets":{"a":1}})",
                          R"({"connections":[],"connections":[],"secrets":{}})",
                          R"({"connections":[],"secrets":{},"secrets":{}})", R"({"connections":[01],"secrets":{}})"}) {
    EXPECT_FALSE(parse_backup_body(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace mg::vault
