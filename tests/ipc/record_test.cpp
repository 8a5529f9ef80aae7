// Records read from an object or an array: the first failure wins, is worded
// as the argument decoders word it and names its member, which a list
// position adds to its text.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ipc/decode.hpp"
#include "ipc/record.hpp"

namespace mg::ipc::record {
namespace {

// One member for each way the spec below can declare a field: required, optional and defaulted.
// The initializer of `shown` is what a record read without a start value begins with.
struct Point {
  std::string name;
  std::optional<std::uint32_t> x;
  bool shown = true;
};

// The order of this table is also the order of the array form, so `["a", -1]` puts -1 into `x`.
// Moving an entry changes which position fills which member.
const RecordSpec<Point>& point_spec() {
  static const RecordSpec<Point> spec{"Point",
                                      {
                                          required("name", &Point::name, decode::text),
                                          optional("x", &Point::x, decode::u32),
                                          defaulted("shown", &Point::shown, decode::boolean),
                                      }};
  return spec;
}

TEST(Record, ReadsFieldsAndKeepsTheFirstFailure) {
  struct Case {
    const char* json;
    const char* error;  // null: read
    // Empty when the failure belongs to the record as a whole. A missing field counts as that too:
    // its name stands only in the text.
    const char* field;
  };
  // The two forms differ on absent fields. An object may leave out `x`, but an array must reach
  // its position: `["a"]` fails, while `["a", 3]` reads because only the defaulted `shown` is left
  // off. Null is accepted for `x` and refused for `shown`.
  const Case cases[] = {
      {R"({"name": "a"})", nullptr, ""},
      {R"({"name": "a", "x": null, "other": [1]})", nullptr, ""},
      {R"({"name": "a", "x": 3, "shown": false})", nullptr, ""},
      {R"(["a", 3])", nullptr, ""},
      {R"({"x": 3})", "missing field `name`", ""},
      {R"({"name": 5, "x": -1})", "invalid type: integer `5`, expected a string", "name"},
      {R"({"name": "a", "x": -1})", "invalid value: integer `-1`, expected u32", "x"},
      {R"({"name": "a", "shown": null})", "invalid type: null, expected a boolean", "shown"},
      {R"(["a", -1])", "invalid value: integer `-1`, expected u32", "x"},
      {R"(["a"])", "invalid length 1, expected struct Point with 3 elements", ""},
      {R"(["a", 1, true, 4])", "invalid length 4, expected fewer elements in array", ""},
      {R"("p")", "invalid type: string \"p\", expected struct Point", ""},
  };
  for (const Case& c : cases) {
    decode::Json value = decode::Json::parse(c.json);
    auto read = read_record(point_spec(), value);
    auto decoded = decode_record(point_spec(), value);
    EXPECT_EQ(decoded.has_value(), c.error == nullptr) << c.json;
    if (c.error == nullptr) {
      ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error().text;
      EXPECT_EQ(read->name, "a");
    } else {
      ASSERT_FALSE(read.has_value()) << c.json;
      EXPECT_EQ(read.error().text, c.error) << c.json;
      EXPECT_EQ(read.error().field, c.field) << c.json;
      // The check of `decoded` above doesn't stop the test, so `error()` is read only when there
      // is one.
      if (!decoded) {
        EXPECT_EQ(decoded.error(), c.error);
      }
    }
  }
  // The table checks only `name` on success. Here `shown` is given as false, the opposite of its
  // initializer, so the result proves it was read.
  auto p = decode_record(point_spec(), decode::Json::parse(R"({"name": "a", "x": 7, "shown": false})"));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->x, 7u);
  EXPECT_FALSE(p->shown);
}

// A stored record read over values it starts from: absent fields (and
// optional ones given as null) keep them, present ones replace them in
// either form; an objects-only record refuses the array form.
TEST(Record, StartValueAndObjectsOnly) {
  // Each value differs from the one `Point` starts with by itself, so a kept 9 or false can't be
  // mistaken for a default.
  const Point start{"s", 9u, false};
  struct Case {
    const char* json;
    std::optional<std::uint32_t> x;
    bool shown;
  };
  const Case cases[] = {
      {R"({"name": "a"})", 9u, false},         {R"({"name": "a", "shown": true, "x": null})", 9u, true},
      {R"({"name": "a", "x": 2})", 2u, false}, {R"(["a", 2])", 2u, false},
      {R"(["a", null, true])", 9u, true},
  };
  for (const Case& c : cases) {
    auto p = decode_record(point_spec(), decode::Json::parse(c.json), start);
    ASSERT_TRUE(p.has_value()) << c.json << ": " << p.error();
    EXPECT_EQ(p->name, "a") << c.json;
    EXPECT_EQ(p->x, c.x) << c.json;
    EXPECT_EQ(p->shown, c.shown) << c.json;
  }

  // A copy, because the spec from `point_spec()` is shared by the other tests, which need the
  // array form.
  RecordSpec<Point> objects = point_spec();
  objects.objects_only = true;
  EXPECT_TRUE(decode_record(objects, decode::Json::parse(R"({"name": "a", "x": 1})")).has_value());
  auto array = decode_record(objects, decode::Json::parse(R"(["a", 1])"));
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error(), "invalid type: sequence, expected struct Point");
}

TEST(Record, ListPositionsNameTheMember) {
  auto failure = [](const char* json) {
    auto read = read_record(point_spec(), decode::Json::parse(json));
    EXPECT_FALSE(read.has_value()) << json;
    // An unexpected success gives an empty text, which then fails the comparison as well.
    return read ? std::string() : failure_at(3, read.error());
  };
  // Only this error carries a field, so only it gains the suffix in brackets.
  EXPECT_EQ(failure(R"({"name": 5})"), "index 3: invalid type: integer `5`, expected a string (field `name`)");
  EXPECT_EQ(failure("4"), "index 3: invalid type: integer `4`, expected struct Point");
  EXPECT_EQ(failure("{}"), "index 3: missing field `name`");
}

}  // namespace
}  // namespace mg::ipc::record
