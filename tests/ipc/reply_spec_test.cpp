// A reply record's member table: the JSON type of each member comes from its
// C++ type, a declared type may only narrow it, and the writer and the shape
// agree on every key, including where null may stand.

#include "ipc/reply_spec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

namespace mg::ipc::replies {
namespace {

struct Gauge {
  std::string name;
  std::optional<double> slow_ms;
  std::int64_t at_ms = 0;
  bool live = false;
  std::vector<std::optional<std::string>> tags;
  std::optional<std::string> label;
  std::string kind = "a";
  mg::Json raw;
  struct Inner {
    double total = 0;
  } inner;
};

const ReplySpec<Gauge>& gauge_spec() {
  using shape::texts;
  static const ReplySpec<Gauge> spec{
      "Gauge",
      {field("name", &Gauge::name), field("slowMs", &Gauge::slow_ms, "The threshold."), field("atMs", &Gauge::at_ms),
       field("live", &Gauge::live), field("tags", &Gauge::tags), omissible("label", &Gauge::label),
       field("kind", &Gauge::kind, texts({"a", "b"})), field("raw", &Gauge::raw, shape::map(shape::number())),
       field("total", [](const Gauge& g) -> const double& { return g.inner.total; })}};
  return spec;
}

TEST(ReplySpec, TypesComeFromTheMembersAndTheWriterFollowsTheTable) {
  const shape::RecordShape shape = gauge_spec().shape();
  ASSERT_EQ(shape.name, "Gauge");
  struct Expected {
    const char* key;
    const char* type;
    shape::Presence presence;
  };
  const Expected expected[] = {
      {"name", "string", shape::Presence::required},
      {"slowMs", "number | null", shape::Presence::required},
      {"atMs", "number", shape::Presence::required},
      {"live", "boolean", shape::Presence::required},
      {"tags", "(string | null)[]", shape::Presence::required},
      {"label", "string", shape::Presence::omissible},
      {"kind", "\"a\" | \"b\"", shape::Presence::required},
      {"raw", "Record<string, number>", shape::Presence::required},
      {"total", "number", shape::Presence::required},
  };
  ASSERT_EQ(shape.members.size(), std::size(expected));
  for (std::size_t i = 0; i < shape.members.size(); ++i) {
    EXPECT_EQ(shape.members[i].key, expected[i].key);
    EXPECT_EQ(shape.members[i].type.text(), expected[i].type) << expected[i].key;
    EXPECT_EQ(shape.members[i].presence, expected[i].presence) << expected[i].key;
  }
  EXPECT_EQ(shape.members[1].note, "The threshold.");

  Gauge blank;
  blank.raw = mg::Json::object();
  mg::Json out;
  gauge_spec().write(out, blank);
  EXPECT_EQ(out.dump(), R"({"name":"","slowMs":null,"atMs":0,"live":false,"tags":[],"kind":"a","raw":{},"total":0.0})");

  Gauge full{"g", 12.5, 7, true, {"x", std::nullopt}, "shown", "b", mg::Json::object(), {2.5}};
  gauge_spec().write(out, full);
  EXPECT_EQ(
      out.dump(),
      R"({"name":"g","slowMs":12.5,"atMs":7,"live":true,"tags":["x",null],"label":"shown","kind":"b","raw":{},"total":2.5})");

  // A figure that is not finite is null, as the type allows.
  full.slow_ms = std::numeric_limits<double>::quiet_NaN();
  gauge_spec().write(out, full);
  EXPECT_TRUE(out["slowMs"].is_null());

  // What the table writes is what its shape declares, with and without the
  // optional members.
  const auto info = std::make_shared<const shape::RecordInfo>(
      shape::RecordInfo{"Gauge", [] { return gauge_spec().shape(); }, nullptr});
  gauge_spec().write(out, blank);
  EXPECT_EQ(shape::conforms(shape::record(info), out), std::vector<std::string>{});
  full.slow_ms = 1;
  gauge_spec().write(out, full);
  EXPECT_EQ(shape::conforms(shape::record(info), out), std::vector<std::string>{});
}

// A declared type may narrow the member's own, never widen or change it: a
// `number` for a `std::optional<double>` would let the writer put null where
// the shape promises a number. A JSON member is never declared a record
// (nor a list, map or union of records): nothing would hold what it holds
// to the record's members.
TEST(ReplySpec, ADeclaredTypeMustRefineTheMembersOwn) {
  using namespace shape;
  const Type point = described("Point", [] { return RecordShape{"Point", {member("x", number())}}; });
  const Type other = described("Other", [] { return RecordShape{"Other", {member("x", number())}}; });
  struct Case {
    Type declared;
    Type base;
    bool refines;
  };
  const Case cases[] = {
      {texts({"a", "b"}), string(), true},
      {nullable(texts({"a"})), nullable(string()), true},
      {map(number()), json(), true},
      {list(string()), list(string()), true},
      {number(), nullable(number()), false},
      {string(), nullable(string()), false},
      {number(), string(), false},
      {list(number()), list(string()), false},
      {texts({"a", "c"}), texts({"a", "b"}), false},
      {list(map(string())), json(), true},
      {either({string(), null()}), json(), true},
      {point, point, true},
      {nullable(point), nullable(point), true},
      {other, point, false},
      {point, json(), false},
      {nullable(point), json(), false},
      {list(point), json(), false},
      {map(list(point)), json(), false},
      {either({string(), point}), json(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refines(c.declared, c.base), c.refines) << c.declared.text() << " for " << c.base.text();
  }
  EXPECT_THROW(field("slowMs", &Gauge::slow_ms, number()), std::logic_error);
  EXPECT_THROW(omissible("label", &Gauge::label, number()), std::logic_error);
  EXPECT_NO_THROW(field("slowMs", &Gauge::slow_ms, nullable(number())));
  EXPECT_THROW(field("raw", &Gauge::raw, point), std::logic_error);
  EXPECT_THROW(field("raw", &Gauge::raw, list(point)), std::logic_error);
}

// The fault the table rules out: a shape written by hand that says `number`
// while the writer puts null is caught by the conformance check that the
// surface test and the application harness run.
TEST(ReplySpec, ANullWhereTheShapeSaysNumberIsAFault) {
  using namespace shape;
  const auto info =
      std::make_shared<const RecordInfo>(RecordInfo{"PerfSnapshot",
                                                    [] {
                                                      return RecordShape{"PerfSnapshot", {member("slowMs", number())}};
                                                    },
                                                    nullptr});
  EXPECT_EQ(conforms(shape::record(info), mg::Json::parse(R"({"slowMs": null})")),
            std::vector<std::string>{"$.slowMs: expected number, found null"});
  EXPECT_EQ(conforms(shape::record(info), mg::Json::parse(R"({"slowMs": 100})")), std::vector<std::string>{});
}

// A channel's messages: records told apart by a member of fixed text, under
// one name. The channel's type names the union, the union its records, and
// a value conforms when one record takes it.
struct Opened {
  std::string id;
};
struct Closed {
  std::optional<std::uint32_t> code;
};
const ReplySpec<Opened>& reply_spec(std::type_identity<Opened>) {
  static const ReplySpec<Opened> spec{"Opened", {tag<Opened>("kind", "opened"), field("id", &Opened::id)}};
  return spec;
}
const ReplySpec<Closed>& reply_spec(std::type_identity<Closed>) {
  static const ReplySpec<Closed> spec{"Closed", {tag<Closed>("kind", "closed"), field("code", &Closed::code)}};
  return spec;
}
using replies::to_json;
Opened json_sample(std::type_identity<Opened>) { return {"s1"}; }
Closed json_sample(std::type_identity<Closed>) { return {0}; }

TEST(ReplySpec, TaggedRecordsMakeANamedUnion) {
  EXPECT_EQ(mg::Json(Opened{"s1"}).dump(), R"({"kind":"opened","id":"s1"})");
  EXPECT_EQ(mg::Json(Closed{}).dump(), R"({"kind":"closed","code":null})");
  const shape::Type events = shape::named_union("SessionEvent", {shape::of<Opened>(), shape::of<Closed>()});
  const shape::Type channel = shape::channel(events);
  EXPECT_EQ(channel.text(), "Channel<SessionEvent>");
  EXPECT_EQ(shape::channel().text(), "Channel");
  std::map<std::string, std::shared_ptr<const shape::RecordInfo>> records;
  shape::collect_records(channel, records);
  EXPECT_EQ(records.size(), 2u);
  EXPECT_TRUE(records.contains("Opened") && records.contains("Closed"));
  std::map<std::string, shape::Type> unions;
  shape::collect_unions(channel, unions);
  ASSERT_TRUE(unions.contains("SessionEvent"));
  shape::Type spelled = unions.at("SessionEvent");
  spelled.name.clear();
  EXPECT_EQ(spelled.text(), "Opened | Closed");
  EXPECT_TRUE(shape::conforms(events, mg::Json::parse(R"({"kind":"closed","code":2})")).empty());
  EXPECT_FALSE(shape::conforms(events, mg::Json::parse(R"({"kind":"opened","code":2})")).empty());
  EXPECT_FALSE(shape::conforms(events, mg::Json::parse(R"({"kind":"ended","id":"s1"})")).empty());
}

// An enumeration that several members hold goes by one name: written by
// it, listed once with its texts, held to them.
TEST(ReplySpec, AnEnumerationOfSeveralMembersGoesByItsName) {
  const shape::Type side = shape::named_texts("Side", {"left", "right"});
  EXPECT_EQ(side.text(), "Side");
  EXPECT_EQ(shape::list(side).text(), "Side[]");
  EXPECT_EQ(shape::list(shape::texts({"left", "right"})).text(), R"(("left" | "right")[])");
  std::map<std::string, shape::Type> unions;
  shape::collect_unions(shape::nullable(side), unions);
  shape::collect_unions(shape::list(side), unions);
  ASSERT_EQ(unions.size(), 1u);
  shape::Type spelled = unions.at("Side");
  spelled.name.clear();
  EXPECT_EQ(spelled.text(), R"("left" | "right")");
  EXPECT_TRUE(shape::conforms(side, mg::Json("right")).empty());
  EXPECT_FALSE(shape::conforms(side, mg::Json("up")).empty());
}

}  // namespace
}  // namespace mg::ipc::replies
