#include "core/json.hpp"

#include <charconv>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/name_hash.hpp"
#include "testing.hpp"

namespace mg {
namespace {

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Objects below and above the size where the index starts must behave the
// same: order of first writing, the last value of a repeated key, lookups
// of present and absent keys.
TEST(JsonObject, OrderRepeatsAndLookupsAtEverySize) {
  constexpr int kFrom = static_cast<int>(kJsonIndexFrom);
  for (const int members : {0, 1, kFrom - 1, kFrom, kFrom + 1, 100, 5000}) {
    SCOPED_TRACE(members);
    Json object = Json::object();
    for (int i = members - 1; i >= 0; --i) object["k" + std::to_string(i)] = i;
    for (int i = 0; i < members; i += 3) object["k" + std::to_string(i)] = -i;
    ASSERT_EQ(object.size(), static_cast<std::size_t>(members));
    const auto keys = keys_of(object);
    for (int i = 0; i < members; ++i) {
      EXPECT_EQ(keys[static_cast<std::size_t>(i)], "k" + std::to_string(members - 1 - i));
      const Json& found = std::as_const(object).at("k" + std::to_string(i));
      EXPECT_EQ(found, i % 3 == 0 ? -i : i);
    }
    EXPECT_FALSE(object.contains("absent"));
    EXPECT_EQ(object.count("absent"), 0u);
    EXPECT_EQ(object.find("absent"), object.end());
    EXPECT_EQ(object.value("absent", 7), 7);
  }
}

TEST(JsonObject, ParsedWideObjectKeepsOrderAndLastValue) {
  std::string text = "{";
  for (int i = 0; i < 200000; ++i) text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"m5\":\"last\"}";
  const Json parsed = Json::parse(text);
  ASSERT_EQ(parsed.size(), 200000u);
  EXPECT_EQ(parsed.begin().key(), "m0");
  EXPECT_EQ((++parsed.begin()).key(), "m1");
  EXPECT_EQ(parsed["m5"], "last");
  EXPECT_EQ(parsed["m199999"], 199999);
  // Written and read again, it is the same text.
  EXPECT_EQ(Json::parse(parsed.dump()).dump(), parsed.dump());
}

TEST(JsonObject, EraseCopyAndMoveKeepTheIndexRight) {
  Json object = Json::object();
  for (int i = 0; i < 300; ++i) object["k" + std::to_string(i)] = i;
  Json copy = object;
  EXPECT_EQ(object.erase("k10"), 1u);
  EXPECT_EQ(object.erase("k10"), 0u);
  object.erase(object.find("k0"));
  EXPECT_EQ(object.size(), 298u);
  EXPECT_FALSE(object.contains("k10"));
  EXPECT_EQ(object["k299"], 299);
  EXPECT_EQ(object.begin().key(), "k1");
  // The copy was not touched.
  EXPECT_EQ(copy.size(), 300u);
  EXPECT_EQ(copy["k10"], 10);
  Json moved = std::move(copy);
  EXPECT_EQ(moved["k150"], 150);
  moved["k300"] = 300;
  EXPECT_EQ(moved.size(), 301u);
  EXPECT_EQ(moved.back(), 300);
}

TEST(JsonObject, MembersAddedBehindTheMapsBackAreFound) {
  Json object = Json::object();
  for (int i = 0; i < 100; ++i) object["k" + std::to_string(i)] = i;
  auto& members = object.get_ref<Json::object_t&>();
  // Appended through the vector: a const lookup walks, the next change
  // through the map brings the index up to date.
  members.Container::emplace_back("late", 1);
  EXPECT_TRUE(std::as_const(object).contains("late"));
  object["later"] = 2;
  EXPECT_EQ(object["late"], 1);
  EXPECT_EQ(object["later"], 2);
  members.Container::clear();
  EXPECT_FALSE(std::as_const(object).contains("late"));
  object["again"] = 3;
  EXPECT_EQ(object.size(), 1u);
  EXPECT_EQ(object["again"], 3);
}

// `count` names k<hex> whose `hash` has its low twelve bits zero: in a table
// of 8,192 slots (the size for 1,500 members) they start in two places.
std::vector<std::string> colliding_names(std::size_t count,
                                         const std::function<std::uint64_t(std::string_view)>& hash) {
  std::vector<std::string> names;
  char buffer[20] = {'k'};
  for (std::uint64_t n = 0; names.size() < count; ++n) {
    const std::string_view name(buffer, std::to_chars(buffer + 1, buffer + sizeof buffer, n, 16).ptr);
    if ((hash(name) & 0xFFF) == 0) names.emplace_back(name);
  }
  return names;
}

// Names picked to share a place in the index: under the standard library's
// string hash, whose seed is fixed (so such names can be found offline and
// sent by anyone), and under this process's own key (as if it had leaked).
// Every member is still found and an absent name is not, order holds, and
// no member sits farther from its place than the bound, so no lookup reads
// more slots than that.
TEST(JsonObject, CollidingNamesStayWithinTheProbeBound) {
  struct Case {
    const char* label;
    std::function<std::uint64_t(std::string_view)> hash;
  };
  const Case cases[] = {
      {"fixed-seed standard hash", [](std::string_view name) { return std::hash<std::string_view>{}(name); }},
      {"this process's key", [](std::string_view name) { return name_hash(process_name_key(), name); }},
  };
  constexpr std::size_t kMembers = 1500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> names = colliding_names(kMembers + 1, c.hash);
    const std::string absent = names.back();
    names.pop_back();
    Json built = Json::object();
    std::string text = "{";
    for (std::size_t i = 0; i < kMembers; ++i) {
      built[names[i]] = i;
      text += (i > 0 ? ",\"" : "\"") + names[i] + "\":" + std::to_string(i);
    }
    const Json parsed = Json::parse(text + "}");
    Json copy = built;
    copy.erase(names[7]);
    for (const Json* object : std::initializer_list<const Json*>{&built, &parsed, &copy}) {
      const auto& members = object->get_ref<const Json::object_t&>();
      EXPECT_LE(members.longest_probe(), Json::object_t::kLongestProbe);
      std::size_t missing = 0;
      for (std::size_t i = 0; i < kMembers; ++i) {
        const auto found = object->find(names[i]);
        if (object == &copy && i == 7) {
          EXPECT_EQ(found, object->end());
        } else if (found == object->end() || *found != i) {
          ++missing;
        }
      }
      EXPECT_EQ(missing, 0u);
      EXPECT_FALSE(object->contains(absent));
      EXPECT_EQ(object->begin().key(), names[0]);
    }
    EXPECT_EQ(parsed, built);
  }
}

TEST(JsonObject, UpdateAndInsertFollowTheMapRules) {
  Json object = {{"x", 1}, {"y", 2}};
  object.update(Json{{"y", 3}, {"z", 4}});
  EXPECT_EQ(object.dump(), R"({"x":1,"y":3,"z":4})");
  Json more = {{"z", 9}, {"w", 5}};
  object.insert(more.begin(), more.end());
  // insert leaves existing keys alone.
  EXPECT_EQ(object.dump(), R"({"x":1,"y":3,"z":4,"w":5})");
  EXPECT_EQ(object, Json::parse(R"({"x":1,"y":3,"z":4,"w":5})"));
  EXPECT_NE(object, Json::parse(R"({"y":3,"x":1,"z":4,"w":5})"));
}

}  // namespace
}  // namespace mg
