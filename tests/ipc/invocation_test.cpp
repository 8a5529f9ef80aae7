/*
 * Builds calls by hand and checks how their arguments are decoded, with rejection texts compared
 * in full in most cases. The read helpers wrap a one-field record spec around a decoder and pass
 * it to Invocation::arguments, so a test goes through the same path as a command with declared
 * fields. Later tests start from raw text: parse_arguments_text notes a repeated key or an
 * over-deep value, the Payload carries that note along, and the refusal appears only when the
 * affected argument is read. Managed state, channels and the cutting of long echoed values are
 * covered too.
 */
#include "ipc/invocation.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>

#include "json_texts.hpp"
#include "recording_page.hpp"

namespace mg::ipc {
namespace {

using Json = mg::Json;

// The call gets no page (the nullptr), which is enough for arguments that are not channels. The
// default registry is a new one per call, so state registered in one test cannot show up in
// another; pass `states` to keep a handle on it.
Invocation make(std::string command, Json payload, bool bytes = false,
                std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>()) {
  return Invocation(std::move(command), Payload{std::move(payload), bytes}, nullptr,
                    AppHandle(std::move(states), std::make_shared<EventSink>()));
}

// The error value is dumped as JSON, so a text error comes back with its surrounding quotes.
// Expected strings compared with this helper therefore start and end with a quote, unlike those
// compared with message().
template <class T>
std::string failure(const Extracted<T>& result) {
  if (result.has_value()) return "<value>";
  return result.error().value().dump();
}

// A record of one member, to read one argument the way a command's row does.
template <class T>
struct One {
  T value{};
};

// The argument `key` read by a record of one required field.
template <class T, class D>
Extracted<T> read(const Invocation& in, std::string_view key, D decoder) {
  // The member pointer tells the record where to store the decoded value, and `key` is the name
  // looked up in the payload. The name "One" does not show up in the expected messages for a
  // failing argument.
  const record::RecordSpec<One<T>> spec{"One", {record::required(key, &One<T>::value, std::move(decoder))}};
  auto got = in.arguments(spec);
  // The error is moved out and wrapped again because the two results differ in type: one holds the
  // whole record, the other only its member.
  if (!got) return std::unexpected(std::move(got).error());
  return std::move(got->value);
}

// The argument `key` read by a record of one optional field.
template <class T, class D>
Extracted<std::optional<T>> read_optional(const Invocation& in, std::string_view key, D decoder) {
  // The member itself is an optional, so an absent argument is a successful read holding nullopt,
  // while an error still means a value was given and refused.
  const record::RecordSpec<One<std::optional<T>>> spec{
      "One", {record::optional(key, &One<std::optional<T>>::value, std::move(decoder))}};
  auto got = in.arguments(spec);
  if (!got) return std::unexpected(std::move(got).error());
  return std::move(got->value);
}

// The argument `key` as one of `variants`, by its position.
Extracted<std::size_t> read_variant(const Invocation& in, std::string_view key,
                                    std::initializer_list<std::string_view> variants) {
  // The span only views the caller's list. That list lives until the end of the full expression
  // calling read_variant, and the decoder runs within that time; keeping the decoder for later
  // would leave it dangling.
  std::span<const std::string_view> list(variants.begin(), variants.size());
  return read<std::size_t>(in, key, [list](const Json& v) { return decode::enumeration(v, list); });
}

// The argument `key` as a channel.
Extracted<Channel> read_channel(const Invocation& in, std::string_view key) {
  const record::RecordSpec<One<std::optional<Channel>>> spec{
      "One", {record::channel(key, &One<std::optional<Channel>>::value)}};
  auto got = in.arguments(spec);
  if (!got) return std::unexpected(std::move(got).error());
  // Two layers are removed here: the result, checked above, and the record's optional, which is
  // taken to be filled whenever the read of a channel field succeeds.
  return std::move(*got->value);
}

TEST(Invocation, IntegerKindsAcceptOnlyJsonIntegersInRange) {
  struct Case {
    const char* name;
    const char* payload;
    std::string expected;  // "" = accepted
  };
  // The form of the number decides before its value does: 80.0 is refused as floating point
  // although it is whole, and 1e2 is echoed as `100.0` because it was parsed as a float. A wrong
  // kind reads "invalid type", while an integer out of range, such as -1 or 4294967296, reads
  // "invalid value".
  const Case cases[] = {
      {"zero runs", R"({"cols": 0})", ""},
      {"largest u32", R"({"cols": 4294967295})", ""},
      {"float", R"({"cols": 80.0})",
       "invalid args `cols` for command `shell_resize`: invalid type: floating point `80.0`, expected u32"},
      {"exponent", R"({"cols": 1e2})",
       "invalid args `cols` for command `shell_resize`: invalid type: floating point `100.0`, expected u32"},
      {"negative", R"({"cols": -1})",
       "invalid args `cols` for command `shell_resize`: invalid value: integer `-1`, expected u32"},
      {"above u32", R"({"cols": 4294967296})",
       "invalid args `cols` for command `shell_resize`: invalid value: integer `4294967296`, expected u32"},
      {"text", R"({"cols": "80"})",
       "invalid args `cols` for command `shell_resize`: invalid type: string \"80\", expected u32"},
      {"null", R"({"cols": null})", "invalid args `cols` for command `shell_resize`: invalid type: null, expected u32"},
      {"missing", R"({})",
       "invalid args `cols` for command `shell_resize`: command shell_resize missing required key cols"},
  };
  for (const auto& c : cases) {
    auto in = make("shell_resize", Json::parse(c.payload));
    auto got = read<std::uint32_t>(in, "cols", decode::u32);
    if (c.expected.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << failure(got);
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.expected) << c.name;
    }
  }
}

TEST(Invocation, SignedAndUnsigned64BitLimits) {
  // The values sit on the edges: a is the smallest i64, b is one above the largest i64, c is the
  // largest u64 and d is one below zero.
  auto in = make("x", Json::parse(R"({"a": -9223372036854775808, "b": 9223372036854775808,
                                      "c": 18446744073709551615, "d": -1})"));
  EXPECT_EQ(read<std::int64_t>(in, "a", decode::i64).value(), INT64_MIN);
  EXPECT_EQ(read<std::int64_t>(in, "b", decode::i64).error().message(),
            "invalid args `b` for command `x`: invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read<std::uint64_t>(in, "c", decode::u64).value(), UINT64_MAX);
  EXPECT_EQ(read<std::uint64_t>(in, "d", decode::u64).error().message(),
            "invalid args `d` for command `x`: invalid value: integer `-1`, expected u64");
  // A double cannot hold 2^64 - 1 exactly. Both the decoded value and the literal round to 2^64,
  // so the comparison is still exact.
  EXPECT_EQ(read<double>(in, "c", decode::number).value(), 18446744073709551615.0);
}

TEST(Invocation, OptionalKindsTakeMissingAndNullAsNone) {
  // `savedId` is present but null, whereas `name`, `flag` and `chatId` are missing altogether;
  // both forms must give nullopt.
  auto in = make("connect", Json::parse(R"({"uri": "mongodb://x", "savedId": null, "n": 5})"));
  EXPECT_EQ(read_optional<std::string>(in, "name", decode::text).value(), std::nullopt);
  EXPECT_EQ(read_optional<std::string>(in, "savedId", decode::text).value(), std::nullopt);
  EXPECT_EQ(read_optional<std::uint64_t>(in, "n", decode::u64).value(), 5u);
  EXPECT_EQ(read_optional<bool>(in, "flag", decode::boolean).value(), std::nullopt);
  EXPECT_EQ(read_optional<std::string>(in, "chatId", decode::uuid).value(), std::nullopt);
  // An optional kind still rejects a value of the wrong type.
  EXPECT_EQ(read_optional<std::int64_t>(in, "uri", decode::i64).error().message(),
            "invalid args `uri` for command `connect`: invalid type: string \"mongodb://x\", expected i64");
  auto missing_uri = make("connect", Json::parse(R"({"name": "n"})"));
  EXPECT_EQ(read<std::string>(missing_uri, "uri", decode::text).error().message(),
            "invalid args `uri` for command `connect`: command connect missing required key uri");
}

// take hands over the payload's own value (no copy of a large text); a
// later take of the key, or of a key the call lacks, finds null.
TEST(Invocation, TakeMovesTheValueOutOfTheCall) {
  const std::string large(std::size_t{1} << 20, 'd');
  auto in = make("insert_documents", Json{{"documents", large}, {"n", 5}});
  // Remembers where the text's buffer lies. At 1 MiB the string is far too long for in-place
  // storage, so an equal address after the moves shows that the buffer itself was handed over.
  const char* held = in.payload()["documents"].get_ref<const std::string&>().data();
  Json taken = in.take("documents");
  ASSERT_TRUE(taken.is_string());
  const std::string text = std::move(taken.get_ref<std::string&>());
  EXPECT_EQ(text, large);
  EXPECT_EQ(text.data(), held);
  EXPECT_TRUE(in.take("documents").is_null());
  EXPECT_TRUE(in.take("missing").is_null());
  EXPECT_EQ(in.take("n"), Json(5));
  // An array payload has no keys to take from, so the result is null here as well, not an error.
  auto not_an_object = make("insert_documents", Json::array({1}));
  EXPECT_TRUE(not_an_object.take("documents").is_null());
}

TEST(Invocation, JsonKindAcceptsNullButNotAMissingKey) {
  auto in = make("ai_set_view", Json::parse(R"({"view": null})"));
  EXPECT_TRUE(read<Json>(in, "view", decode::any).value().is_null());
  // An empty object differs from a null value: `any` accepts null as a value, but a required key
  // still has to be there.
  auto missing = make("ai_set_view", Json::object());
  EXPECT_EQ(read<Json>(missing, "view", decode::any).error().message(),
            "invalid args `view` for command `ai_set_view`: command ai_set_view missing required key view");
}

TEST(Invocation, PayloadThatIsNotAnObjectHasNoKeys) {
  auto in = make("vault_unlock", Json::array({1, 2}));
  EXPECT_EQ(read<std::string>(in, "password", decode::text).error().message(),
            "invalid args `password` for command `vault_unlock`: command vault_unlock missing required key password");
  // An array payload counts as having no arguments, so the optional read succeeds with nullopt
  // while the required read above reports a missing key.
  EXPECT_EQ(read_optional<std::string>(in, "password", decode::text).value(), std::nullopt);
}

TEST(Invocation, BytesPayloadRejectsEveryReadArgument) {
  auto in = make("shell_write", Json(), /*bytes=*/true);
  EXPECT_EQ(read<std::string>(in, "id", decode::text).error().message(),
            "invalid args `id` for command `shell_write`: command shell_write expected a value for key id but the "
            "IPC call used a bytes payload");
  // Here the optional read fails too, and with the same text as the required one. A bytes payload
  // is refused before absence is considered, unlike the array payload in the previous test.
  EXPECT_EQ(read_optional<std::string>(in, "id", decode::text).error().message(),
            read<std::string>(in, "id", decode::text).error().message());
}

TEST(Invocation, UuidFormsAreNormalised) {
  struct Case {
    const char* given;
    const char* expected;  // nullptr = rejected
  };
  // Upper case, no hyphens, braces and the urn prefix all come out as the lower-case hyphenated
  // form. Of the refused ones, the third ends in `g`, which is no hex digit, and the last has the
  // usual 36 characters but lacks the first hyphen.
  const Case cases[] = {
      {"6f1b7c3e-2a4d-4e8f-9b0a-1c2d3e4f5a6b", "6f1b7c3e-2a4d-4e8f-9b0a-1c2d3e4f5a6b"},
      {"6F1B7C3E-2A4D-4E8F-9B0A-1C2D3E4F5A6B", "6f1b7c3e-2a4d-4e8f-9b0a-1c2d3e4f5a6b"},
      {"6f1b7c3e2a4d4e8f9b0a1c2d3e4f5a6b", "6f1b7c3e-2a4d-4e8f-9b0a-1c2d3e4f5a6b"},
      {"{6f1b7c3e-2a4d-4e8f-9b0a-1c2d3e4f5a6b}", "6f1b7c3e-2a4d-4e8f-9b0a-1c2d3e4f5a6b"},
      {"urn:uuid:6f1b7c3e-2a4d-4e8f-9b0a-1c2d3e4f5a6b", "6f1b7c3e-2a4d-4e8f-9b0a-1c2d3e4f5a6b"},
      {"abc", nullptr},
      {"", nullptr},
      {"6f1b7c3e-2a4d-4e8f-9b0a-1c2d3e4f5a6g", nullptr},
      {"6f1b7c3e2a4d-4e8f-9b0a-1c2d3e4f5a6bb", nullptr},
  };
  for (const auto& c : cases) {
    auto in = make("ai_chat", Json{{"id", c.given}});
    auto got = read<std::string>(in, "id", decode::uuid);
    if (c.expected != nullptr) {
      EXPECT_EQ(got.value_or("<rejected>"), c.expected) << c.given;
    } else {
      ASSERT_FALSE(got.has_value()) << c.given;
      // Only the start of the message is pinned, since the wording after it may differ between the
      // refused forms.
      EXPECT_TRUE(got.error().message().starts_with("invalid args `id` for command `ai_chat`: invalid "))
          << got.error().message();
    }
  }
}

TEST(Invocation, EnumerationNamesTheVariants) {
  auto in = make("ai_set_key", Json::parse(R"({"provider": "openai", "bad": "gemini", "num": 1})"));
  // The result is the position in the list, so "openai" gives 1. Callers that map positions to
  // their own values depend on the list's order.
  EXPECT_EQ(read_variant(in, "provider", {"anthropic", "openai", "ollama"}).value(), 1u);
  EXPECT_EQ(read_variant(in, "bad", {"anthropic", "openai", "ollama"}).error().message(),
            "invalid args `bad` for command `ai_set_key`: unknown variant `gemini`, expected one of `anthropic`, "
            "`openai`, `ollama`");
  // With two variants the message joins them with "or"; with three, as above, it says "one of" and
  // separates them with commas.
  EXPECT_EQ(read_variant(in, "bad", {"a", "b"}).error().message(),
            "invalid args `bad` for command `ai_set_key`: unknown variant `gemini`, expected `a` or `b`");
  EXPECT_FALSE(read_variant(in, "num", {"a"}).has_value());
}

// A record with one required and one optional member, enough to show both field decoders and a
// missing-field error.
struct Point {
  std::int64_t x;
  std::optional<std::string> label;
};

// Stops at the first failure and passes that error up unchanged; the argument and command names
// are put in front of it by the reading side. Members it does not ask for are ignored, which is
// why `extra` in `p` is accepted.
decode::Decoded<Point> decode_point(const Json& value) {
  // The object check comes first so that a value like 5 is reported as "expected struct Point" and
  // not as a missing field.
  if (auto ok = decode::object(value, "Point"); !ok) return std::unexpected(ok.error());
  auto x = decode::field<std::int64_t>(value, "x", decode::i64);
  if (!x) return std::unexpected(x.error());
  auto label = decode::optional_field<std::string>(value, "label", decode::text);
  if (!label) return std::unexpected(label.error());
  // Both dereferences rely on the checks above. `*label` is itself an optional, and is nullopt
  // when the member was absent.
  return Point{*x, *label};
}

TEST(Invocation, RecordsAndListsUseTheirDecoders) {
  auto in = make("draw", Json::parse(R"({"p": {"x": 3, "extra": 1}, "q": {"label": "a"}, "r": 5,
                                        "list": [{"x": 1}, {"x": 2, "label": "b"}], "stages": ["a", null]})"));
  auto p = read<Point>(in, "p", decode_point);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->x, 3);
  EXPECT_EQ(read<Point>(in, "q", decode_point).error().message(),
            "invalid args `q` for command `draw`: missing field `x`");
  EXPECT_EQ(read<Point>(in, "r", decode_point).error().message(),
            "invalid args `r` for command `draw`: invalid type: integer `5`, expected struct Point");
  EXPECT_EQ(read_optional<Point>(in, "none", decode_point).value(), std::nullopt);
  auto list = read<std::vector<Point>>(in, "list", decode::list_of<Point>(decode_point));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].label, "b");
  // Nullability belongs to the element decoder here: ["a", null] gives two entries, the second
  // being nullopt. The list as a whole is still required.
  auto stages = read<std::vector<std::optional<std::string>>>(
      in, "stages", decode::list_of<std::optional<std::string>>(decode::nullable<std::string>(decode::text)));
  ASSERT_TRUE(stages.has_value());
  EXPECT_EQ((*stages)[1], std::nullopt);
  // A single object is not taken as a list of one; it is refused as a map.
  EXPECT_EQ(read<std::vector<Point>>(in, "p", decode::list_of<Point>(decode_point)).error().message(),
            "invalid args `p` for command `draw`: invalid type: map, expected a sequence");
}

// The default of 7 and the 9 used in the second registration differ, so the test can tell which
// instance was kept.
struct VaultLike {
  int n = 7;
};

TEST(Invocation, MissingStateNamesKeyAndCommand) {
  auto states = std::make_shared<StateRegistry>();
  // The call shares this registry, so a state registered after the call was made is still found by
  // the later lookup.
  auto in = make("vault_status", Json::object(), false, states);
  EXPECT_EQ(in.state<VaultLike>("vault").error().message(),
            "state not managed for field `vault` on command `vault_status`. You must call `.manage()` before using "
            "this command");
  // States are found by type: nothing here registers the name "vault", which the failing lookup
  // only uses in its message.
  EXPECT_TRUE(states->manage(std::make_shared<VaultLike>()));
  EXPECT_FALSE(states->manage(std::make_shared<VaultLike>(VaultLike{9})));  // the first registration stays
  EXPECT_EQ(in.state<VaultLike>("vault").value()->n, 7);
}

TEST(Invocation, ChannelValues) {
  auto page = std::make_shared<testing::RecordingPage>();
  auto in = Invocation("ai_send", Payload{Json::parse(R"({"ok": "__CHANNEL__:12", "bad": "__CHANNEL__:x",
                                                         "empty": "__CHANNEL__:", "num": 5, "other": "12"})")},
                       page, AppHandle(std::make_shared<StateRegistry>(), std::make_shared<EventSink>()));
  // The digits after the prefix become the channel's id, here 12.
  auto channel = read_channel(in, "ok");
  ASSERT_TRUE(channel.has_value());
  EXPECT_EQ(channel->id(), 12u);
  // Three ways to miss the format: no number after the prefix, nothing after it, and digits
  // without the prefix. They get a message of their own, without the usual "invalid args" opening,
  // whereas the non-string below gets the usual one.
  for (const char* key : {"bad", "empty", "other"}) {
    auto value = in.payload()[key].get<std::string>();
    EXPECT_EQ(read_channel(in, key).error().message(),
              "invalid channel value `" + value + "`, expected a string in the `__CHANNEL__:ID` format")
        << key;
  }
  EXPECT_EQ(read_channel(in, "num").error().message(),
            "invalid args `num` for command `ai_send`: invalid type: integer `5`, expected a string");
}

TEST(Invocation, ARepeatedKeyRefusesTheArgumentItSitsIn) {
  struct Case {
    const char* name;
    const char* text;
    int depth;
    const char* argument;  // "" = no repeat noted
    const char* field;
  };
  // The depth says where the arguments lie: 1 means the members of the outer object, 2 means one
  // level further in, under `args`. In the wrapped call the repeat is therefore charged to
  // `options`, not to `args`. A repeated `cmd` lies outside the arguments, so its argument name is
  // empty.
  const Case cases[] = {
      {"none", R"({"a": 1, "options": {"x": 1, "y": 2}})", 1, "", ""},
      {"same key in sibling objects", R"({"a": {"x": 1}, "b": {"x": 2}})", 1, "", ""},
      {"inside a record", R"({"db": "d", "options": {"maxTimeMs": 1, "maxTimeMs": 2}})", 1, "options", "maxTimeMs"},
      {"deep inside", R"({"q": {"a": [{"k": 1, "k": 2}]}})", 1, "q", "k"},
      {"an argument twice", R"({"db": "a", "db": "b"})", 1, "db", "db"},
      {"first repeat wins", R"({"a": {"x": 1, "x": 2}, "b": {"y": 1, "y": 2}})", 1, "a", "x"},
      {"wrapped call", R"({"cmd": "c", "args": {"options": {"allowDiskUse": true, "allowDiskUse": false}}})", 2,
       "options", "allowDiskUse"},
      {"wrapper key twice", R"({"cmd": "c", "cmd": "d", "args": {}})", 2, "", "cmd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_arguments_text(c.text, c.depth);
    ASSERT_TRUE(parsed.has_value());
    // The field decides, not the argument: the "wrapper key twice" row has an empty argument and
    // yet expects a repeat.
    if (std::string_view(c.field).empty()) {
      EXPECT_FALSE(parsed->duplicate.has_value());
      continue;
    }
    ASSERT_TRUE(parsed->duplicate.has_value());
    EXPECT_EQ(parsed->duplicate->argument, c.argument);
    EXPECT_EQ(parsed->duplicate->field, c.field);
  }
  EXPECT_FALSE(parse_arguments_text("{\"a\": ").has_value());

  // Only the argument holding the repeat is refused, when it is read.
  auto parsed = parse_arguments_text(R"({"db": "d", "options": {"maxTimeMs": 1, "maxTimeMs": 2}})");
  ASSERT_TRUE(parsed.has_value());
  // The repeat has to travel with the value. The parsed JSON alone would no longer show that
  // maxTimeMs was given twice, and the read below could not refuse it.
  Payload payload{std::move(parsed->value), false, std::move(parsed->duplicate)};
  Invocation in("run_aggregation", std::move(payload), nullptr,
                AppHandle(std::make_shared<StateRegistry>(), std::make_shared<EventSink>()));
  EXPECT_EQ(read<std::string>(in, "db", decode::text).value(), "d");
  EXPECT_EQ(failure(read<Json>(in, "options", decode::any)),
            R"("invalid args `options` for command `run_aggregation`: duplicate field `maxTimeMs`")");
}

// Deep values are refused while the call's text is read: nothing deeper
// than the bound is built, copied or destroyed by recursion.
TEST(Invocation, DeepArgumentsAreRefusedWhereTheyAreRead) {
  using testing::nested_arrays, testing::wide_object;
  const std::string too_deep =
      R"("invalid args `id` for command `delete_document`: value nested deeper than 400 levels")";
  struct Case {
    std::string name;
    std::string id;
    int argument_depth;
    std::string expected;  // "" = read whole
  };
  // The bound is counted from the argument's own value: 400 levels pass and 401 do not, and
  // wrapping the call does not use up levels. The last row is wide instead of deep, showing that
  // the number of members is not what is limited.
  const std::vector<Case> cases = {
      {"100 levels", nested_arrays(100), 1, ""},
      {"400 levels", nested_arrays(400), 1, ""},
      {"401 levels", nested_arrays(401), 1, too_deep},
      {"10,000 levels", nested_arrays(10000), 1, too_deep},
      {"75,000 levels", nested_arrays(75000), 1, too_deep},
      {"200,000 levels", nested_arrays(200000), 1, too_deep},
      {"200,000 levels, wrapped", nested_arrays(200000), 2, too_deep},
      {"400 levels, wrapped", nested_arrays(400), 2, ""},
      {"100,000 members", wide_object(100000), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string args = R"({"connId":"nope","db":"r","coll":"c","id":)" + c.id + "}";
    std::string text = c.argument_depth == 1 ? args : R"({"cmd":"delete_document","args":)" + args + "}";
    auto parsed = parse_arguments_text(text, c.argument_depth);
    // Parsing succeeds even for the over-deep rows; the refusal is kept in too_deep until `id` is
    // read.
    ASSERT_TRUE(parsed.has_value());
    Json value = std::move(parsed->value);
    // For a wrapped call the Invocation must get the inner object, because it looks up arguments
    // at the top level of its payload.
    if (c.argument_depth == 2) value = std::move(value["args"]);
    // The third member, for a repeated key, is left empty and the depth note goes in the fourth.
    // Without that note, an over-deep `id` could not be told from an ordinary value.
    Invocation in("delete_document", Payload{std::move(value), false, std::nullopt, std::move(parsed->too_deep)},
                  nullptr, AppHandle(std::make_shared<StateRegistry>(), std::make_shared<EventSink>()));
    // The other arguments are read as given.
    EXPECT_EQ(read<std::string>(in, "db", decode::text).value(), "r");
    auto id = read<Json>(in, "id", decode::any);
    if (c.expected.empty()) {
      ASSERT_TRUE(id.has_value());
      // Comparing with a separate parse of the same text shows that nothing was cut out of a value
      // within the bound.
      EXPECT_EQ(id->dump(), Json::parse(c.id).dump());
    } else {
      EXPECT_EQ(failure(id), c.expected);
    }
  }
  // Past the bound outside every argument, the text is no call.
  EXPECT_FALSE(parse_arguments_text(nested_arrays(200000)).has_value());
  // `other` stands beside `args`, so there is no argument to attach a refusal to and the whole
  // parse fails. The same text with 400 levels there, on the next line, is accepted.
  EXPECT_FALSE(parse_arguments_text(R"({"cmd":"x","args":{},"other":)" + nested_arrays(200000) + "}", 2).has_value());
  EXPECT_TRUE(parse_arguments_text(R"({"cmd":"x","args":{},"other":)" + nested_arrays(400) + "}", 2).has_value());
}

TEST(Invocation, EchoedValuesInRejectionsAreCut) {
  const std::string huge(50'000'000, 'z');  // NOLINT(bugprone-string-constructor): meant to be huge
  auto in = make("c", Json{{"id", huge}});
  // A string where another type is expected, and an unknown variant.
  for (const std::string& text :
       {failure(read<bool>(in, "id", decode::boolean)), failure(read_variant(in, "id", {"a", "b"}))}) {
    // The limit covers the whole dumped error, with the names, the kept part of the value and the
    // quotes. The note must state the full length of the input, 50000000 bytes, not the length
    // that was kept.
    EXPECT_LT(text.size(), 600u);
    EXPECT_NE(text.find("(cut, 50000000 bytes)"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace mg::ipc
