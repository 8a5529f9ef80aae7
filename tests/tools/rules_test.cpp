// The pure rules of a tool call: argument readers with their defaults and
// bounds, approval classes per mode, the guards with their refusal texts,
// output limits and summaries, and the server_status summary over recorded
// replies.

#include <gtest/gtest.h>

#include <bson/bson.h>

#include <string>
#include <vector>

#include "ai/tool_catalogue.hpp"
#include "bson/extended_json.hpp"
#include "testing.hpp"
#include "tools/arguments.hpp"
#include "tools/catalogue.hpp"
#include "tools/executor.hpp"
#include "tools/guards.hpp"
#include "tools/output.hpp"
#include "tools/tool_bodies.hpp"

namespace mg::tools {
namespace {

using Json = mg::Json;

// Gives success the text "ok", so that a table can list passing and refused calls in one column of
// expected texts.
std::string error_text(const Status& status) { return status ? std::string("ok") : status.error().to_text(); }

// Builds the list from kReadOnlyCommands itself, joined by ", ", so the expected refusal follows
// when a command is added to or removed from that array.
std::string all_read_only_names() {
  std::string names;
  for (auto n : kReadOnlyCommands) names += (names.empty() ? "" : ", ") + std::string(n);
  return names;
}

TEST(ToolArguments, IntegerDefaultsAndBounds) {
  struct Case {
    const char* args;
    std::int64_t expected;
  };
  // The default is 20 and the range 1 to 100. An integer out of range is moved to the nearest
  // bound: -5 becomes 1 and 101 becomes 100. Anything that is not a signed 64-bit integer gives
  // the default instead: 18446744073709551615 is too large for the type, so it yields 20 and not
  // 100, and 7.0, "7", null and true are not converted. Arguments that are no object, such as [7],
  // count as having no 'limit'.
  const std::vector<Case> cases{{R"({})", 20},
                                {R"({"limit": 0})", 1},
                                {R"({"limit": -5})", 1},
                                {R"({"limit": 100})", 100},
                                {R"({"limit": 101})", 100},
                                {R"({"limit": 18446744073709551615})", 20},
                                {R"({"limit": 7.0})", 20},
                                {R"({"limit": "7"})", 20},
                                {R"({"limit": null})", 20},
                                {R"({"limit": true})", 20},
                                {R"([7])", 20},
                                {R"({"limit": 7})", 7}};
  for (const auto& c : cases) EXPECT_EQ(tool_arg_int(Json::parse(c.args), "limit", 20, 100), c.expected) << c.args;
}

TEST(ToolArguments, NumbersAndTexts) {
  Json args = Json::parse(R"({"a": 12, "b": -3, "c": 1.5, "d": "12", "e": true, "f": null,
                              "t": "  x  ", "o": {"b": 1, "a": [1, 2]}, "no": false, "fl": 20.0})");
  EXPECT_EQ(tool_number_arg(args, "a"), 12.0);
  EXPECT_EQ(tool_number_arg(args, "b"), -3.0);
  EXPECT_EQ(tool_number_arg(args, "c"), 1.5);
  // Numbers are not read out of other types: the text "12" and the value true give nothing, just
  // like null and a missing key.
  for (const char* key : {"d", "e", "f", "missing"}) EXPECT_FALSE(tool_number_arg(args, key).has_value()) << key;
  // Texts come back untrimmed; a reader that cares about blanks has to handle them itself.
  EXPECT_EQ(tool_arg_text(args, "t"), "  x  ");
  // A value that is not a text is given as compact JSON with its keys in the order sent, here "b"
  // before "a". This lets a model pass an object where a text is expected.
  EXPECT_EQ(tool_arg_text(args, "o"), R"({"b":1,"a":[1,2]})");
  EXPECT_EQ(tool_arg_text(args, "no"), "false");
  // A whole floating-point number keeps its ".0", so it stays distinct from the integer 20.
  EXPECT_EQ(tool_arg_text(args, "fl"), "20.0");
  // Null reads as an absent argument, not as the text "null".
  EXPECT_FALSE(tool_arg_text(args, "f").has_value());
}

TEST(ToolArguments, Documents) {
  Json args = Json::parse(R"({"blank": "  \n ", "arr": "[]", "empty": {}, "num": 5, "list": [1],
                              "oid": {"_id": {"$oid": "64b7f0c2a1b2c3d4e5f60718"}},
                              "bare": {"$oid": "64b7f0c2a1b2c3d4e5f60718"}, "shell": "{a: 1, d: ISODate('2024-01-01')}"})");
  // A text of white space is a success without a document, which is the same as leaving the
  // argument out. The empty object further down is different: it is a success that holds a
  // document with no fields.
  auto blank = tool_arg_document(args, "blank");
  ASSERT_OK(blank);
  EXPECT_FALSE(blank->has_value());
  // The argument is a text here, so it goes through the parser and fails with a parser code. The
  // real JSON array under "list" below fails earlier, with a message that names the argument.
  EXPECT_ERROR(tool_arg_document(args, "arr"), "parse.expectedObject");
  auto empty = tool_arg_document(args, "empty");
  ASSERT_OK(empty);
  ASSERT_TRUE(empty->has_value());
  EXPECT_TRUE((*empty)->empty());
  auto oid = tool_arg_document(args, "oid");
  ASSERT_OK(oid);
  bson_iter_t it;
  // Must hold before the type is read, because the iterator points at a field only when the search
  // has succeeded.
  ASSERT_TRUE(bson_iter_init_find(&it, &(*oid)->get(), "_id"));
  // An object in extended JSON is converted, so "_id" becomes a real ObjectId and not a nested
  // document with the key "$oid".
  EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_OID);
  // "bare" is an object in JSON, yet extended JSON reads it as a single ObjectId value. It is
  // therefore refused like the number and the list.
  for (const char* key : {"bare", "num", "list"}) {
    auto r = tool_arg_document(args, key);
    ASSERT_FALSE(r.has_value()) << key;
    EXPECT_EQ(r.error().to_text(), "'" + std::string(key) + "' must be an object");
  }
  auto shell = tool_arg_document(args, "shell");
  ASSERT_OK(shell);
  // Relaxed mode writes a date as ISO text, which shows that ISODate(...) was read as a date and
  // not kept as a string.
  EXPECT_EQ(bson::to_json((*shell)->view(), bson::JsonMode::relaxed).dump(),
            R"({"a":1,"d":{"$date":"2024-01-01T00:00:00.000Z"}})");
}

TEST(ToolApproval, ClassesPerMode) {
  // Asking follows the class: 0 never, 1 in "ask", 2 in "ask" and "dangerous".
  auto asks = [](std::string_view tool, std::string_view mode) {
    // Class 1 asks only in "ask", class 2 in "ask" and "dangerous", and class 0 in neither. For
    // find (class 1) in "dangerous" the result is false; for create_index (class 2) it is true.
    int cls = ai::tool_class(tool);
    return cls != 0 && (mode == "ask" || (mode == "dangerous" && cls == 2));
  };
  struct Case {
    const char* tool;
    int cls;
  };
  // The last two rows are names outside the catalogue. They get class 1, so an unknown name still
  // asks in "ask" mode; "Find" also shows that the lookup respects case.
  const std::vector<Case> cases{{"get_user_view", 0},
                                {"list_connections", 0},
                                {"list_databases", 0},
                                {"list_collections", 0},
                                {"collection_stats", 0},
                                {"list_indexes", 0},
                                {"server_status", 0},
                                {"current_ops", 0},
                                {"slow_operations", 0},
                                {"analyze_query", 0},
                                {"sample_schema", 1},
                                {"find", 1},
                                {"count", 1},
                                {"aggregate", 1},
                                {"explain", 1},
                                {"run_read_command", 1},
                                {"insert_documents", 2},
                                {"update_documents", 2},
                                {"create_index", 2},
                                {"create_collection", 2},
                                {"Find", 1},
                                {"drop_collection", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(ai::tool_class(c.tool), c.cls) << c.tool;
    EXPECT_EQ(asks(c.tool, "ask"), c.cls != 0) << c.tool;
    EXPECT_EQ(asks(c.tool, "dangerous"), c.cls == 2) << c.tool;
    EXPECT_FALSE(asks(c.tool, "auto")) << c.tool;
  }
  // Every catalogue entry has its class in the table above.
  for (const auto& spec : tool_catalogue()) {
    // Makes a new catalogue entry fail this test until somebody has chosen its class and added a
    // row.
    bool listed = false;
    for (const auto& c : cases) listed = listed || spec.name == c.tool;
    EXPECT_TRUE(listed) << spec.name;
  }
}

TEST(ToolGuards, WritingStagesRefusedInAggregateAndExplain) {
  struct Case {
    const char* pipeline;
    const char* outcome;  // "ok", "refused" or an error code
  };
  // The top-level keys of each stage decide. A '$merge' that comes second in its stage is found,
  // while '$out' as a value inside $group is no stage name and passes, as does '$OUT', since names
  // are compared with their case. A single object counts as a pipeline of one stage. Items that
  // are no objects and unreadable texts give parser errors, not the refusal.
  const std::vector<Case> cases{
      {"[{$match: {a: 1}}, {$out: 'x'}]", "refused"},
      {"[{$merge: {into: 'x'}}]", "refused"},
      {"{$out: 'x'}", "refused"},
      {"[{$match: {}}, {$project: {a: 1}, $merge: 'x'}]", "refused"},
      {"[{$group: {_id: '$out'}}]", "ok"},
      {"[{$OUT: 'x'}]", "ok"},
      {"[{$facet: {a: [{$merge: 'x'}]}}]", "ok"},
      {"[{}]", "ok"},
      {"   ", "ok"},
      {"[1]", "parse.stageNotObject"},
      {"[{a: }]", "parse."},
  };
  for (const char* tool : {"aggregate", "explain"}) {
    for (const auto& c : cases) {
      // The unreadable filter goes along with every row. The "ok" rows pass in spite of it, which
      // shows that this check leaves a bad filter to a later step.
      Status status = validate_tool_call(tool, Json{{"pipeline", c.pipeline}, {"filter", "{not valid"}});
      std::string outcome = c.outcome;
      if (outcome == "ok") {
        EXPECT_TRUE(status.has_value()) << tool << " " << c.pipeline << ": " << error_text(status);
      } else if (outcome == "refused") {
        EXPECT_EQ(error_text(status), std::string(kWriteStageRefusal)) << tool << " " << c.pipeline;
      } else {
        ASSERT_FALSE(status.has_value()) << tool << " " << c.pipeline;
        // rfind with position 0 tests for a prefix, so the row "parse." accepts any parser code
        // while "parse.stageNotObject" asks for that one.
        EXPECT_EQ(status.error().code().rfind(outcome, 0), 0U) << tool << " " << c.pipeline;
      }
    }
    // Without a pipeline there is nothing to refuse, for aggregate as well as for explain.
    EXPECT_TRUE(validate_tool_call(tool, Json::object()).has_value()) << tool;
  }
  // A JSON array given instead of a text is read as its JSON text.
  EXPECT_EQ(error_text(validate_tool_call("aggregate", Json::parse(R"({"pipeline": [{"$out": "x"}]})"))),
            std::string(kWriteStageRefusal));
}

TEST(ToolGuards, OnlyReadOnlyCommandsInRunReadCommand) {
  // Starts with the quote that closes the command name, so each expected text is "Command '", the
  // name and this tail.
  const std::string refusal_tail = "' is not allowed: read-only commands only (" + all_read_only_names() + ").";
  for (auto name : kReadOnlyCommands) {
    EXPECT_TRUE(validate_tool_call("run_read_command", Json{{"command", "{" + std::string(name) + ": 1}"}})) << name;
  }
  // Command names match whatever their ASCII case, and both shell syntax and strict JSON are read.
  // Keys after the first, such as 'repl', do not disturb the match.
  for (const char* passes : {"{PING: 1}", "{ serverstatus: 1, repl: 0 }", R"({"hello": 1})"}) {
    EXPECT_TRUE(validate_tool_call("run_read_command", Json{{"command", passes}})) << passes;
  }
  EXPECT_TRUE(validate_tool_call("run_read_command", Json::parse(R"({"command": {"hello": 1}})")));
  struct Case {
    const char* command;
    const char* name;
  };
  // The first key is taken as the command, so '{$db: 'admin', ping: 1}' is refused as '$db'
  // although ping is allowed. The dotless i in 'pıng' does not fold to 'i', so that name is no
  // match for ping. An empty object and a blank text have no first key and are refused with an
  // empty name: "Command '' is not allowed...".
  const std::vector<Case> refused{{"{drop: 'orders'}", "drop"},
                                  {"{dropDatabase: 1}", "dropDatabase"},
                                  {"{insert: 'o', documents: []}", "insert"},
                                  {"{update: 'o', updates: []}", "update"},
                                  {"{delete: 'o', deletes: []}", "delete"},
                                  {"{findAndModify: 'o'}", "findAndModify"},
                                  {"{createIndexes: 'o'}", "createIndexes"},
                                  {"{collMod: 'o'}", "collMod"},
                                  {"{renameCollection: 'a.b'}", "renameCollection"},
                                  {"{killOp: 1}", "killOp"},
                                  {"{shutdown: 1}", "shutdown"},
                                  {"{aggregate: 'o', pipeline: []}", "aggregate"},
                                  {"{$db: 'admin', ping: 1}", "$db"},
                                  {"{pıng: 1}", "pıng"},
                                  {"{}", ""},
                                  {"  ", ""}};
  for (const auto& c : refused) {
    EXPECT_EQ(error_text(validate_tool_call("run_read_command", Json{{"command", c.command}})),
              "Command '" + std::string(c.name) + refusal_tail)
        << c.command;
  }
  // A missing command gets the same refusal as an empty one, with nothing between the quotes.
  EXPECT_EQ(error_text(validate_tool_call("run_read_command", Json::object())), "Command '" + refusal_tail);
  // A text that breaks off has no command to judge, so the parser's error comes back in place of
  // the refusal.
  Status unparsable = validate_tool_call("run_read_command", Json{{"command", "{ping: "}});
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_EQ(unparsable.error().code().rfind("parse.", 0), 0U);
  // Each guard belongs to its own tools: the same arguments that are refused for aggregate or
  // run_read_command mean nothing to these tools and are not looked at.
  for (const char* other : {"insert_documents", "update_documents", "find", "no_such_tool"}) {
    EXPECT_TRUE(validate_tool_call(other, Json{{"pipeline", "[{$out: 'x'}]"}, {"command", "{drop: 1}"}})) << other;
  }
}

TEST(ToolGuards, OptionsCannotSetWhatTheToolBuilds) {
  struct Case {
    const char* tool;
    Json arguments;
    const char* expected;
  };
  // The tool fills in 'key' or 'create' from its own argument, so the same field inside 'options'
  // would compete with it. The check gives the same answer for options sent as text and as a JSON
  // object. Field names are compared exactly: 'create ' with a space and 'Create' are other fields
  // and pass, as do ordinary options such as 'unique' or 'capped'.
  const std::vector<Case> cases{
      {"create_index", Json{{"keys", "{a: 1}"}, {"options", "{key: {price: 1}, name: 'a_1'}"}},
       "'options' may not set 'key'; pass it as 'keys'."},
      {"create_index", Json::parse(R"({"keys": {"a": 1}, "options": {"key": {"price": 1}}})"),
       "'options' may not set 'key'; pass it as 'keys'."},
      {"create_collection", Json{{"options", "{create: 'other_name'}"}},
       "'options' may not set 'create'; pass it as 'collection'."},
      {"create_index", Json{{"keys", "{a: 1}"}, {"options", "{unique: true, name: 'by_a'}"}}, "ok"},
      {"create_index", Json{{"keys", "{a: 1}"}}, "ok"},
      {"create_collection", Json{{"options", "{capped: true, size: 4096}"}}, "ok"},
      {"create_collection", Json{{"options", "{'create ': 1, Create: 1}"}}, "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(validate_tool_call(c.tool, c.arguments)), c.expected) << c.tool << " " << c.arguments.dump();
  }
  // Unreadable options are refused before anything runs.
  EXPECT_NE(error_text(validate_tool_call("create_index", Json{{"keys", "{a: 1}"}, {"options", "{key: "}})), "ok");
}

TEST(ToolGuards, TypedTextThatRepeatsAKeyIsRefused) {
  struct Case {
    const char* tool;
    Json arguments;
    std::string expected;
  };
  // Builds the full expected message from the argument's name and the repeated key, so that each
  // row shows just the two parts that vary.
  auto refusal = [](const char* argument, const char* key) {
    return std::string("'") + argument + "' repeats the key '" + key +
           "'; only its last value would run. Send each key once.";
  };
  // The message names the argument and the key itself, without the path to it: a repeated 'b'
  // inside 'a' is reported as 'b'. Repeats count within one object only, at any depth, which is
  // why '$set' and '$inc' may both hold 'x'.
  const std::vector<Case> cases{
      {"update_documents", Json{{"filter", "{}"}, {"update", "{$set:{x:1}, $set:{price:-1}}"}},
       refusal("update", "$set")},
      {"find", Json{{"filter", "{cat:'b', cat:'a'}"}}, refusal("filter", "cat")},
      {"create_index", Json{{"keys", "{a: 1}"}, {"options", "{unique:true, unique:false}"}},
       refusal("options", "unique")},
      {"aggregate", Json{{"pipeline", "[{$match: {a: 1}}, {$match: {b: 1, b: 2}}]"}}, refusal("pipeline", "b")},
      // Nested, quoted and escaped spellings of one key are one key.
      {"count", Json{{"filter", "{a: {b: 1, 'b': 2}}"}}, refusal("filter", "b")},
      {"count", Json{{"filter", R"({"k": 1, "k": 2})"}}, refusal("filter", "k")},
      {"find", Json{{"filter", "{}"}, {"sort", "{a: 1, a: -1}"}}, refusal("sort", "a")},
      {"find", Json{{"projection", "{a: 1, a: 0}"}}, refusal("projection", "a")},
      {"create_index", Json{{"keys", "{a: 1, a: -1}"}}, refusal("keys", "a")},
      {"run_read_command", Json{{"command", "{dbStats: 1, scale: 1, scale: 1024}"}}, refusal("command", "scale")},
      // A wide object finds its repeat through the parser's index.
      {"find",
       Json{{"filter",
             "{f0:0,f1:1,f2:2,f3:3,f4:4,f5:5,f6:6,f7:7,f8:8,f9:9,f10:0,f11:1,f12:2,f13:3,f14:4,f15:5,f16:6,"
             "f3:9}"}},
       refusal("filter", "f3")},
      // Keys that differ are fine, and so are the same keys in sibling
      // objects or array items.
      {"update_documents", Json{{"filter", "{a: 1, b: 1}"}, {"update", "{$set: {x: 1}, $inc: {x: 1}}"}}, "ok"},
      {"aggregate", Json{{"pipeline", "[{$match: {a: 1}}, {$match: {a: 2}}]"}}, "ok"},
      {"find", Json{{"filter", "{$or: [{a: 1}, {a: 2}]}"}}, "ok"},
      // Inserted documents are shown as they will run, not refused here.
      {"insert_documents", Json{{"documents", "{a: 1, a: 2}"}}, "ok"},
      // An unreadable text is left to the tool's own parser error.
      {"find", Json{{"filter", "{a: 1, a: "}}, "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(validate_tool_call(c.tool, c.arguments)), c.expected) << c.tool << " " << c.arguments.dump();
  }
}

TEST(ToolOutput, TruncationCountsCharacters) {
  // The limit is 16000 characters, made of a head of 4000 and a tail of 12000. A text of exactly
  // that length comes back unchanged.
  EXPECT_EQ(ai::truncate_tool_output(std::string(16000, 'a')), std::string(16000, 'a'));
  // One character over the limit: of 16001, the first 4000 and the last 12000 are kept, so just
  // the 'x' between them is dropped and the notice counts 1. The notice itself comes on top of the
  // 16000.
  std::string over = std::string(4000, 'h') + std::string(1, 'x') + std::string(12000, 't');
  EXPECT_EQ(ai::truncate_tool_output(over),
            std::string(4000, 'h') + "\n[\u2026 1 characters omitted \u2026]\n" + std::string(12000, 't'));
  std::string wide;
  for (int i = 0; i < 10000; ++i) wide += "\u20ac";  // three bytes each
  // 10000 characters take 30000 bytes here. A limit counted in bytes would cut this text, one
  // counted in characters leaves it whole.
  EXPECT_EQ(ai::truncate_tool_output(wide), wide);
  std::string four;
  for (int i = 0; i < 20000; ++i) four += "\U0001F600";
  std::string cut = ai::truncate_tool_output(four);
  std::string head;
  for (int i = 0; i < 4000; ++i) head += "\U0001F600";
  std::string tail;
  for (int i = 0; i < 12000; ++i) tail += "\U0001F600";
  // 20000 characters less the 16000 kept leaves 4000 omitted. Each one takes four bytes, so the
  // comparison also shows that neither cut falls inside a character.
  EXPECT_EQ(cut, head + "\n[\u2026 4000 characters omitted \u2026]\n" + tail);
}

TEST(ToolOutput, PrettyJsonAndDocuments) {
  EXPECT_EQ(ai::to_pretty_json(Json::array()), "[]");
  // Pretty output indents by two spaces and writes 'é' as itself, not as an escape.
  EXPECT_EQ(ai::to_pretty_json(Json{{"a", "é"}}), "{\n  \"a\": \"é\"\n}");
  std::vector<bson::Document> docs;
  docs.push_back(*bson::from_json(Json::parse(R"({"_id": {"$oid": "64b7f0c2a1b2c3d4e5f60718"}, "n": 5})")));
  // An ObjectId keeps its extended form, while a small integer is written as a plain 5 without a
  // type wrapper.
  EXPECT_EQ(documents_to_json(docs).dump(), R"([{"_id":{"$oid":"64b7f0c2a1b2c3d4e5f60718"},"n":5}])");
  EXPECT_EQ(ai::to_pretty_json(documents_to_json({})), "[]");
}

TEST(ToolOutput, StatisticNumbers) {
  auto doc = *bson::from_json(Json::parse(
      R"({"i": 7, "l": {"$numberLong": "1000"}, "d": 1.5, "dec": {"$numberDecimal": "12.5"},
          "inf": {"$numberDouble": "Infinity"}, "s": "5", "accesses": {"ops": 3}, "flat": 2})"));
  // Every numeric BSON type ends up as a floating-point JSON number, so the 32-bit 7 is written as
  // 7.0 and the decimal 12.5 as 12.5. A consumer need not tell the stored types apart.
  EXPECT_EQ(statistic_number(doc.view(), "i").dump(), "7.0");
  EXPECT_EQ(statistic_number(doc.view(), "l").dump(), "1000.0");
  EXPECT_EQ(statistic_number(doc.view(), "d").dump(), "1.5");
  EXPECT_EQ(statistic_number(doc.view(), "dec").dump(), "12.5");
  // A dot in the name steps into a nested document: "accesses.ops" reads 'ops' within 'accesses'.
  EXPECT_EQ(statistic_number(doc.view(), "accesses.ops").dump(), "3.0");
  // All these give null and no error: infinity, which JSON has no number for, a text even if it
  // looks like a number, a missing field, and a path that runs through a plain number or ends at
  // an unknown member.
  for (const char* missing : {"inf", "s", "nothing", "flat.ops", "accesses.none"}) {
    EXPECT_TRUE(statistic_number(doc.view(), missing).is_null()) << missing;
  }
}

TEST(ToolOutput, Summaries) {
  // 'args' and 'view' are JSON texts that the loop parses; the view "null" stands for a user with
  // nothing open.
  struct Case {
    const char* tool;
    const char* args;
    const char* view;
    std::string expected;
  };
  const std::string long_filter = "{a: '" + std::string(200, 'x') + "'}";
  // A summary is the namespace, then ": " and the detail, and either part may be missing. A blank
  // database falls back to the view, and a collection without a database gives no namespace. Each
  // run of white space becomes one space, including U+00A0 and U+2003. For update_documents the
  // arrow stays even when both sides are empty. In explain an empty pipeline makes way for the
  // filter, but one of spaces does not, so its summary is empty.
  const std::vector<Case> cases{
      {"find", R"({"database": "shop", "collection": "orders", "filter": "{ status:\n  'A' }"})", "null",
       "shop.orders: { status: 'A' }"},
      {"find", R"({"database": "  "})", R"({"db": "sales"})", "sales"},
      {"count", R"({"collection": "orders", "filter": "{a: 1}"})", "null", "{a: 1}"},
      {"update_documents", R"({})", R"({"db": "d", "coll": "c"})", "d.c: \u2192"},
      {"update_documents", R"({"filter": {"a": 1}, "update": "{$set:\t{b: 2}}"})", "null",
       "{\"a\":1} \u2192 {$set: {b: 2}}"},
      {"explain", R"({"pipeline": "", "filter": {"a": 1}})", "null", R"({"a":1})"},
      {"explain", R"({"pipeline": "   ", "filter": {"a": 1}})", "null", ""},
      {"list_databases", R"({})", "null", ""},
      {"list_databases", R"({})", R"({"db": "x", "coll": ""})", "x"},
      {"list_databases", R"({})", R"({"db": "", "coll": "c"})", ""},
      {"insert_documents", R"({"documents": "{a:\u00a0\u2003 1}"})", "null", "{a: 1}"},
      {"no_such_tool", R"({"filter": "x"})", R"({"db": "d"})", "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool_summary(c.tool, Json::parse(c.args), Json::parse(c.view)), c.expected) << c.tool << " " << c.args;
  }
  std::string exactly(140, 'y');
  // A detail of exactly 140 characters is kept whole; the next line adds one more, and the text is
  // cut to 140 with an ellipsis behind it.
  EXPECT_EQ(tool_summary("find", Json{{"filter", exactly}}, nullptr), exactly);
  EXPECT_EQ(tool_summary("find", Json{{"filter", exactly + "z"}}, nullptr), exactly + "\u2026");
  // The namespace does not use up any of the 140. In bytes this makes 3 for "d: ", 140 for the
  // detail and 3 for the ellipsis in UTF-8, so 146.
  EXPECT_EQ(tool_summary("find", Json{{"filter", long_filter}}, Json{{"db", "d"}}).size(),
            std::string("d: ").size() + 140 + std::string("\u2026").size());
}

TEST(ToolExecutor, NamespaceAndTargetChecks) {
  // A collection without a database names nothing, so the result is empty and not ".x".
  EXPECT_EQ(target_namespace(ToolTarget{"c", std::nullopt, std::string("x")}), "");
  EXPECT_EQ(target_namespace(ToolTarget{"c", std::string("d"), std::nullopt}), "d");
  EXPECT_EQ(target_namespace(ToolTarget{"c", std::string("d"), std::string("x")}), "d.x");
  // Presence decides here, not content: two strings that are set but empty are still joined by the
  // dot. Callers have to turn blank names into nullopt beforehand.
  EXPECT_EQ(target_namespace(ToolTarget{"c", std::string(""), std::string("")}), ".");
  // The error tells the model which argument to pass, and why the user's view could not supply it.
  EXPECT_EQ(require_database(ToolTarget{"c", std::nullopt, std::nullopt}).error().to_text(),
            "Pass 'database' (the user has no database open).");
  EXPECT_EQ(require_collection(ToolTarget{"c", std::string("d"), std::nullopt}).error().to_text(),
            "Pass 'collection' (the user has no collection open).");
}

TEST(ServerStatusSummary, RecordedReplies) {
  // The shape of a serverStatus reply of a replica-set member (MongoDB 7),
  // reduced to the members the summary reads.
  auto full = *bson::from_json(Json::parse(R"({
    "host": "db1:27017", "version": "7.0.4", "uptime": 3600.5,
    "connections": {"current": 7, "available": {"$numberLong": "838853"}, "active": 2},
    "opcounters": {"insert": {"$numberLong": "5"}, "query": 12},
    "mem": {"resident": 150, "virtual": 2800},
    "wiredTiger": {"cache": {"bytes currently in the cache": 1024, "maximum bytes configured": 4096,
                             "tracked dirty bytes in the cache": {"$numberDecimal": "16"}}},
    "globalLock": {"currentQueue": {"readers": 0, "writers": 1}},
    "opLatencies": {"reads": {"latency": 10, "ops": 2}},
    "repl": {"setName": "rs0", "isWritablePrimary": true}})"));
  // Comparing the dump fixes the order of the members too. Single statistics become floating-point
  // numbers, such as 7.0 for 'current' and 16.0 for the decimal, whereas 'opcounters' and the
  // latencies are passed on as they came and keep their integers. The long cache names of the
  // server are replaced by short ones, and fields the summary does not use, like "tracked dirty
  // bytes in the cache" in its original spelling, do not appear.
  EXPECT_EQ(server_status_summary(full.view()).dump(),
            R"({"host":"db1:27017","version":"7.0.4","uptimeSecs":3600.5,)"
            R"("connections":{"current":7.0,"available":838853.0,"active":2.0},)"
            R"("opcounters":{"insert":5,"query":12},"memMB":{"resident":150.0,"virtual":2800.0},)"
            R"("wiredTigerCache":{"bytesInCache":1024.0,"maxBytes":4096.0,"dirtyBytes":16.0},)"
            R"("queues":{"readers":0.0,"writers":1.0},"opLatenciesUs":{"reads":{"latency":10,"ops":2}},)"
            R"("repl":{"setName":"rs0","isWritablePrimary":true}})");
  // Two odd shapes in one reply: 'connections' is a number where a document is expected, and
  // 'repl' is present but empty.
  auto bare = *bson::from_json(Json::parse(R"({"connections": 5, "repl": {}})"));
  // The layout stays the same when data is missing, so a reader finds the same keys each time.
  // Texts fall back to "", numbers to null, and the parts that are passed on whole become a single
  // null.
  EXPECT_EQ(server_status_summary(bare.view()).dump(),
            R"({"host":"","version":"","uptimeSecs":null,)"
            R"("connections":{"current":null,"available":null,"active":null},"opcounters":null,)"
            R"("memMB":{"resident":null,"virtual":null},)"
            R"("wiredTigerCache":{"bytesInCache":null,"maxBytes":null,"dirtyBytes":null},)"
            R"("queues":{"readers":null,"writers":null},"opLatenciesUs":null,)"
            R"("repl":{"setName":null,"isWritablePrimary":null}})");
  auto standalone = *bson::from_json(Json::parse(R"({"host": "h"})"));
  // No 'repl' in the reply gives null for the whole member, while the empty 'repl' above gives an
  // object with null members. That difference tells a standalone server from a member that reports
  // no details.
  EXPECT_TRUE(server_status_summary(standalone.view())["repl"].is_null());
}

}  // namespace
}  // namespace mg::tools
