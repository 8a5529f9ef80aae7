// Rows built from an argument record and a reply type: the arguments are
// read from the record's spec with the dispatcher's rejection texts, and the
// row describes its types.

#include <gtest/gtest.h>

#include "core/json.hpp"

#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "recording_page.hpp"

namespace mg::ipc::example {

// An argument record with one field of each presence and a channel.
struct FindArgs {
  // First in the spec, so its fault is the one reported when later fields are wrong too: {} also
  // lacks filter and onEvent, yet the rejection names uri.
  std::string uri;
  std::optional<std::uint64_t> limit;
  // The default covers an absent key only. An explicit null is refused as "invalid type: null,
  // expected a boolean", unlike for limit, where null reads as none.
  bool gzip = true;
  Json filter;
  // The outer optional stands for the whole list, the inner one for a null element: ["$match",
  // null] reads as a list of two whose second element is none.
  std::optional<std::vector<std::optional<std::string>>> stages;
  // Optional as a member but not as a key: a payload without onEvent is refused, so a record that
  // was read successfully holds a channel.
  std::optional<Channel> on_event;
};

// The tag argument carries no data and only selects the overload. FindArgs is its template
// argument, so argument-dependent lookup finds this function in the record's own namespace.
const record::RecordSpec<FindArgs>& record_spec(std::type_identity<FindArgs>) {
  // Built once, on the first call, and returned by reference for the rest of the program. The
  // order of the entries matters: the row's argument names, the described members and the first
  // fault reported all follow it.
  static const record::RecordSpec<FindArgs> spec{
      "FindArgs",
      {record::required("uri", &FindArgs::uri, decode::text), record::optional("limit", &FindArgs::limit, decode::u64),
       record::defaulted("gzip", &FindArgs::gzip, decode::boolean),
       record::required("filter", &FindArgs::filter, decode::any),
       record::optional("stages", &FindArgs::stages,
                        decode::list_of<std::optional<std::string>>(decode::nullable<std::string>(decode::text))),
       record::channel("onEvent", &FindArgs::on_event)}};
  return spec;
}

// A reply record with its shape and sample.
struct Found {
  // Any string fits the C++ type, but json_shape allows only "a" and "b", so a handler can build a
  // Found whose JSON does not conform.
  std::string kind;
  std::optional<std::string> next;
  std::vector<std::int64_t> counts;
};
void to_json(Json& out, const Found& value) {
  out = Json::object();
  out["kind"] = value.kind;
  // Writes null instead of leaving the key out: the shape makes next nullable, not omissible, and
  // an object without it is reported as "$.next: missing".
  out["next"] = value.next ? Json(*value.next) : Json(nullptr);
  out["counts"] = value.counts;
}
// Must be kept in step with to_json by hand: a member written there but not listed here is a
// fault, and so is one listed here but not written.
shape::RecordShape json_shape(std::type_identity<Found>) {
  using namespace shape;
  return {"Found",
          {member("kind", texts({"a", "b"})), member("next", nullable(string())), member("counts", list(number()))}};
}
// Has to conform to json_shape, because the row test returns it from its handler and checks the
// reply against the declared type.
Found json_sample(std::type_identity<Found>) { return {"a", "x", {1}}; }

}  // namespace mg::ipc::example

namespace mg::ipc {
namespace {

using Json = mg::Json;
using example::FindArgs;
using example::Found;

// Runs payloads through Invocation::arguments and compares either the exact rejection text or the
// fields read. The bytes payload at the end is checked apart from the table, as it cannot be
// written as JSON text.
TEST(ArgumentRecord, ReadsEachFieldByItsPresence) {
  const auto& spec = example::record_spec(std::type_identity<FindArgs>{});
  // Kept in a local because the invocations below take its address.
  const std::vector<std::string> keys = spec.keys();
  struct Case {
    const char* payload;
    std::string expected;  // the rejection; "" = read
  };
  // Shared by two cases: the empty object, and the array ["u"], whose element is not taken as uri
  // by its position.
  const std::string missing = "invalid args `uri` for command `find`: command find missing required key uri";
  // Reading stops at the first fault in spec order. The payload with limit -1 also lacks filter
  // and onEvent, but the expected text names limit alone.
  const Case cases[] = {
      {R"({"uri": "u", "filter": {"a": 1}, "onEvent": "__CHANNEL__:4"})", ""},
      {R"({"uri": "u", "limit": 5, "gzip": false, "filter": null, "stages": ["$match", null], "onEvent": "__CHANNEL__:4", "other": 1})",
       ""},
      {R"({"uri": "u", "limit": null, "filter": 1, "onEvent": "__CHANNEL__:4"})", ""},
      {R"({})", missing},
      {R"({"uri": 5})", "invalid args `uri` for command `find`: invalid type: integer `5`, expected a string"},
      {R"({"uri": "u", "limit": -1})",
       "invalid args `limit` for command `find`: invalid value: integer `-1`, expected u64"},
      {R"({"uri": "u", "limit": 1, "gzip": null})",
       "invalid args `gzip` for command `find`: invalid type: null, expected a boolean"},
      {R"({"uri": "u", "gzip": true})",
       "invalid args `filter` for command `find`: command find missing required key filter"},
      {R"({"uri": "u", "filter": 1, "stages": [3]})",
       "invalid args `stages` for command `find`: invalid type: integer `3`, expected a string"},
      {R"({"uri": "u", "filter": 1, "onEvent": "__CHANNEL__:x"})",
       "invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format"},
      {R"({"uri": "u", "filter": 1, "onEvent": 7})",
       "invalid args `onEvent` for command `find`: invalid type: integer `7`, expected a string"},
      {R"({"uri": "u", "filter": 1})",
       "invalid args `onEvent` for command `find`: command find missing required key onEvent"},
      {R"(["u"])", missing},
  };
  auto page = std::make_shared<testing::RecordingPage>();
  AppHandle app(std::make_shared<StateRegistry>(), std::make_shared<EventSink>());
  // Holds the accepted records in table order, and the checks after the loop index it, so a new
  // accepted case placed before the others shifts those indexes.
  std::vector<FindArgs> read;
  for (const Case& c : cases) {
    Invocation in("find", Payload{Json::parse(c.payload)}, page, app, &keys);
    auto got = in.arguments(spec);
    if (!c.expected.empty()) {
      ASSERT_FALSE(got.has_value()) << c.payload;
      EXPECT_EQ(got.error().message(), c.expected) << c.payload;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.payload << ": " << got.error().message();
    EXPECT_EQ(got->uri, "u") << c.payload;
    // An ASSERT, since the next line dereferences the channel. Its id is the number after the
    // prefix: "__CHANNEL__:4" gives 4.
    ASSERT_TRUE(got->on_event.has_value()) << c.payload;
    EXPECT_EQ(got->on_event->id(), 4U) << c.payload;
    read.push_back(std::move(*got));
  }
  // What the read calls hold: an absent or null optional is none, an absent
  // defaulted field keeps the default, a value taken as JSON may be null.
  ASSERT_EQ(read.size(), 3U);
  EXPECT_EQ(read[0].limit, std::nullopt);
  EXPECT_TRUE(read[0].gzip);
  EXPECT_EQ(read[0].filter, Json::parse(R"({"a": 1})"));
  EXPECT_EQ(read[0].stages, std::nullopt);
  // This payload also carries the key "other", which the spec does not name; it is ignored, not
  // refused.
  EXPECT_EQ(read[1].limit, 5U);
  EXPECT_FALSE(read[1].gzip);
  EXPECT_TRUE(read[1].filter.is_null());
  EXPECT_EQ(read[1].stages, (std::vector<std::optional<std::string>>{"$match", std::nullopt}));
  EXPECT_EQ(read[2].limit, std::nullopt);
  EXPECT_EQ(read[2].filter, Json(1));

  // The second member marks the payload as bytes. The object is as empty as in the {} case, yet
  // the rejection blames the kind of payload, not a missing key.
  Invocation bytes("find", Payload{Json::object(), true}, page, app, &keys);
  EXPECT_EQ(bytes.arguments(spec).error().message(),
            "invalid args `uri` for command `find`: command find expected a value for key uri but the IPC call used "
            "a bytes payload");
}

// Compares the dumped text, so the order of members and of keys counts as well. A defaulted field
// is "omissible", apart from "optional", because it may be absent but not null.
TEST(ArgumentRecord, DescribesItsMembers) {
  const auto shape = example::record_spec(std::type_identity<FindArgs>{}).shape();
  EXPECT_EQ(shape::to_json(shape).dump(), R"({"name":"FindArgs","members":[)"
                                          R"({"key":"uri","type":"string","presence":"required"},)"
                                          R"({"key":"limit","type":"number","presence":"optional"},)"
                                          R"({"key":"gzip","type":"boolean","presence":"omissible"},)"
                                          R"({"key":"filter","type":"Json","presence":"required"},)"
                                          R"({"key":"stages","type":"(string | null)[]","presence":"optional"},)"
                                          R"({"key":"onEvent","type":"Channel","presence":"required"}]})");
}

// A row's handler answers the reply type the row declares: one that answers
// another type, or untyped JSON, makes no row.
static_assert(HandlerOf<Answer<Found> (*)(Invocation&, FindArgs), FindArgs, Found>);
// A handler may take the record by value or by const reference.
static_assert(HandlerOf<Answer<Found> (*)(Invocation&, const FindArgs&), FindArgs, Found>);
static_assert(!HandlerOf<Answer<std::string> (*)(Invocation&, FindArgs), FindArgs, Found>);
static_assert(!HandlerOf<Reply (*)(Invocation&, FindArgs), FindArgs, Found>);
// Refused although a Found converts to std::optional<Found>: the reply type has to match, not
// merely convert.
static_assert(!HandlerOf<Answer<std::optional<Found>> (*)(Invocation&, FindArgs), FindArgs, Found>);
// Only a row without arguments may have a handler that takes none.
static_assert(HandlerOf<Answer<void> (*)(Invocation&), NoArgs, void>);
// A handler that leaves out the record of a row with arguments does not compile into a row.
static_assert(!HandlerOf<Answer<void> (*)(Invocation&), FindArgs, void>);

// Follows one row from its declaration through the table and the dispatcher to the reply, with one
// call that is accepted and one that is refused.
TEST(Command, RowTakesItsArgumentsFromTheRecordAndHandsItOver) {
  std::vector<FindArgs> seen;
  // The handler captures seen by reference, so seen is declared before the row and the table that
  // hold the handler, and outlives them.
  Command row = command<FindArgs, Found>("find", Mode::sync, [&seen](Invocation&, FindArgs args) -> Answer<Found> {
    seen.push_back(std::move(args));
    return example::json_sample(std::type_identity<Found>{});
  });
  EXPECT_EQ(row.args, (std::vector<std::string>{"uri", "limit", "gzip", "filter", "stages", "onEvent"}));
  ASSERT_TRUE(row.arguments && row.reply);
  EXPECT_EQ(row.arguments->text(), "FindArgs");
  EXPECT_EQ(row.reply->text(), "Found");

  auto table = std::make_shared<CommandTable>();
  // The row is moved into the table, so later checks reach it through find.
  table->add(std::move(row));
  table->add(command<NoArgs, std::optional<std::string>>(
      "peek", Mode::sync, [](Invocation&) -> Answer<std::optional<std::string>> { return std::nullopt; }));
  EXPECT_EQ(table->find("peek")->reply->text(), "string | null");
  EXPECT_TRUE(table->find("peek")->args.empty());

  Dispatcher dispatcher(table, AppHandle(std::make_shared<StateRegistry>(), std::make_shared<EventSink>()));
  auto page = std::make_shared<testing::RecordingPage>();
  std::vector<Reply> replies;
  // The row is Mode::sync, so the reply is collected before dispatch returns and the size can be
  // checked without waiting.
  auto call = [&](const char* payload) {
    dispatcher.dispatch(Call{"find", Payload{Json::parse(payload)}, page,
                             Responder([&replies](Reply r) { replies.push_back(std::move(r)); })});
  };
  call(R"({"uri": "u", "filter": {}, "onEvent": "__CHANNEL__:2"})");
  call(R"({"uri": 1})");
  ASSERT_EQ(replies.size(), 2U);
  ASSERT_TRUE(replies[0].has_value());
  // conforms returns a list of faults, so an empty list means that the reply matches the row's
  // declared type.
  EXPECT_TRUE(shape::conforms(*table->find("find")->reply, *replies[0]).empty());
  EXPECT_EQ(replies[1].error().message(),
            "invalid args `uri` for command `find`: invalid type: integer `1`, expected a string");
  ASSERT_EQ(seen.size(), 1U) << "a refused call never reaches the handler";
  EXPECT_EQ(seen[0].uri, "u");
}

// Pins the text of each kind of type. A union gets parentheses as a list's element but not on its
// own: a list of optional numbers reads "(number | null)[]", an optional list of strings "string[]
// | null".
TEST(Shape, TypesReadAsTheInterfaceWritesThem) {
  using namespace shape;
  struct Case {
    Type type;
    const char* text;
  };
  const Case cases[] = {
      {of<std::string>(), "string"},
      {of<std::uint64_t>(), "number"},
      {of<bool>(), "boolean"},
      {of<void>(), "null"},
      {of<Json>(), "Json"},
      {of<std::vector<std::optional<std::int64_t>>>(), "(number | null)[]"},
      {of<std::optional<std::vector<std::string>>>(), "string[] | null"},
      {of<std::vector<Found>>(), "Found[]"},
      {texts({"a", "b"}), R"("a" | "b")"},
      {list(texts({"a", "b"})), R"(("a" | "b")[])"},
      {map(number()), "Record<string, number>"},
      {channel(), "Channel"},
      {either({string(), list(string()), null()}), "string | string[] | null"},
      {list(either({string(), number()})), "(string | number)[]"},
      {unknown(), "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.type.text(), c.text);
}

// Checks that conforms reports every fault with its path, not just the first. In the case with
// three faults the unknown member comes first, then the listed members in the shape's order, down
// to the element at $.counts[1].
TEST(Shape, ASampleConformsOnlyWhenEveryMemberDoes) {
  const shape::Type found = shape::of<Found>();
  struct Case {
    const char* value;
    // Paths start at $, the value itself. The number type does not ask for whole numbers, so 2.5
    // in counts is no fault although Found holds integers there.
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {R"({"kind": "a", "next": null, "counts": []})", {}},
      {R"({"kind": "b", "next": "x", "counts": [1, 2.5]})", {}},
      {R"({"kind": "c", "next": null, "counts": []})", {R"($.kind: expected "a" | "b", found "c")"}},
      {R"({"kind": "a", "counts": [1]})", {"$.next: missing"}},
      {R"({"kind": "a", "next": 3, "counts": [1, "2"], "extra": true})",
       {"$.extra: not a member of Found", "$.next: expected string, found number",
        "$.counts[1]: expected number, found string"}},
      {R"([1])", {"$: expected Found, found array"}},
  };
  for (const Case& c : cases) EXPECT_EQ(shape::conforms(found, Json::parse(c.value)), c.faults) << c.value;

  // A union accepts a value that fits one of its alternatives. When none fits, the fault is placed
  // on the whole value: [1] is reported at $ as an array, not at its element.
  const shape::Type path = shape::either({shape::string(), shape::list(shape::string()), shape::null()});
  EXPECT_TRUE(shape::conforms(path, Json("a")).empty());
  EXPECT_TRUE(shape::conforms(path, Json::parse(R"(["a", "b"])")).empty());
  EXPECT_TRUE(shape::conforms(path, Json(nullptr)).empty());
  EXPECT_EQ(shape::conforms(path, Json::parse("[1]")),
            std::vector<std::string>{"$: expected string | string[] | null, found array"});
}

}  // namespace
}  // namespace mg::ipc
