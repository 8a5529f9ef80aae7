// Records read field by field: the first failure wins and is worded as the
// argument decoders word it; a list names the failing position and member.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ipc/decode.hpp"

namespace mg::ipc::decode {
namespace {

struct Point {
  std::string name;
  std::optional<std::uint32_t> x;
  bool shown = true;
};

Point read_point(Record& r) {
  Point p;
  p.name = r.required("name", text);
  p.x = r.optional("x", u32);
  p.shown = r.defaulted("shown", boolean, true);
  return p;
}

TEST(Record, ReadsFieldsAndKeepsTheFirstFailure) {
  struct Case {
    const char* json;
    const char* error;  // null: read
    const char* field;
  };
  const Case cases[] = {
      {R"({"name": "a"})", nullptr, ""},
      {R"({"name": "a", "x": null, "other": [1]})", nullptr, ""},
      {R"({"name": "a", "x": 3, "shown": false})", nullptr, ""},
      {R"({"x": 3})", "missing field `name`", "name"},
      {R"({"name": 5, "x": -1})", "invalid type: integer `5`, expected a string", "name"},
      {R"({"name": "a", "x": -1})", "invalid value: integer `-1`, expected u32", "x"},
      {R"({"name": "a", "shown": null})", "invalid type: null, expected a boolean", "shown"},
      {R"([1, 2])", "invalid type: sequence, expected struct Point", ""},
      {R"("p")", "invalid type: string \"p\", expected struct Point", ""},
  };
  for (const Case& c : cases) {
    Json value = Json::parse(c.json);
    Record fields(value, "Point");
    Point p = read_point(fields);
    if (c.error == nullptr) {
      EXPECT_TRUE(fields.ok()) << c.json << ": " << fields.error();
      EXPECT_EQ(p.name, "a");
    } else {
      ASSERT_FALSE(fields.ok()) << c.json;
      EXPECT_EQ(fields.error(), c.error) << c.json;
      EXPECT_EQ(fields.field(), c.field) << c.json;
    }
    auto decoded = record<Point>(value, "Point", read_point);
    EXPECT_EQ(decoded.has_value(), c.error == nullptr) << c.json;
    if (!decoded) {
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
  Json shown = Json::parse(R"({"name": "a", "x": 7, "shown": false})");
  auto p = record<Point>(shown, "Point", read_point);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->x, 7u);
  EXPECT_FALSE(p->shown);
}

TEST(Record, ListsNameThePositionAndTheMember) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"([{"name": "a"}, {"name": "b", "x": 1}])", nullptr},
      {R"([])", nullptr},
      {R"([{"name": "a"}, {"name": "b"}, {"name": "c"}, {"name": 5}])",
       "index 3: invalid type: integer `5`, expected a string (field `name`)"},
      {R"([{"name": "a"}, 4])", "index 1: invalid type: integer `4`, expected struct Point"},
      {R"({"name": "a"})", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    auto list = records<Point>(Json::parse(c.json), "Point", read_point);
    if (c.error == nullptr) {
      EXPECT_TRUE(list.has_value()) << c.json << ": " << list.error();
    } else {
      ASSERT_FALSE(list.has_value()) << c.json;
      EXPECT_EQ(list.error(), c.error) << c.json;
    }
  }
}

}  // namespace
}  // namespace mg::ipc::decode
