#include "monitor/slow_log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/name_hash.hpp"
#include "core/siphash.hpp"
#include "ipc/json_text.hpp"
#include "monitor/command_structure.hpp"
#include "monitor/fixtures.hpp"

namespace mg::monitor {
namespace {

using testing::ejson;
using testing::fixture;
using testing::Json;

TEST(SlowLog, KeysAreStablePerLineAndDifferPerLine) {
  const std::string line = R"({"msg":"Slow query","attr":{"durationMillis":5}})";
  std::string other = line;
  other[other.size() - 3] = '6';
  EXPECT_EQ(log_line_key(line), log_line_key(std::string(line)));
  EXPECT_NE(log_line_key(line), log_line_key(other));
  // The key covers the line and one 0xFF byte, under the process's own key,
  // for every length of the last partial word.
  const SipKey& key = log_line_hash_key();
  EXPECT_EQ(&key, &log_line_hash_key());
  EXPECT_NE(key, SipKey{});
  EXPECT_NE(key, process_name_key());  // the name tables' key tells nothing of this one
  for (std::size_t length = 0; length <= 17; ++length) {
    const std::string part = line.substr(0, length);
    std::vector<std::uint8_t> whole(part.begin(), part.end());
    whole.push_back(0xff);
    EXPECT_EQ(log_line_key(part), (siphash<1, 3>(key, whole))) << length;
  }
}

// Lines written to share one slot of a 4,096-slot table under a key that
// someone knows (the all-zero one): under the process's key they spread.
TEST(SlowLog, LinesThatCollideUnderAKnownKeyStillSpread) {
  constexpr std::uint64_t kSlots = 4096;
  const auto known_key_slot = [](const std::string& line) {
    std::vector<std::uint8_t> bytes(line.begin(), line.end());
    bytes.push_back(0xff);
    return siphash<1, 3>(SipKey{}, bytes) % kSlots;
  };
  std::vector<std::string> lines;
  for (std::uint64_t n = 0; lines.size() < 64; ++n) {
    std::string line = R"({"msg":"Slow query","attr":{"durationMillis":)" + std::to_string(n) + "}}";
    if (known_key_slot(line) == 0) lines.push_back(std::move(line));
  }
  std::set<std::uint64_t> slots;
  for (const std::string& line : lines) slots.insert(log_line_key(line) % kSlots);
  // 64 draws from 4,096 slots: fewer than 48 distinct ones happens once in
  // far more runs than will ever be made.
  EXPECT_GE(slots.size(), 48u);
}

TEST(SlowLog, ReadsTheSlowQueryLinesOfARecordedLog) {
  auto ops = read_slow_log_lines(fixture("get_log_global.json"));
  // Kept: the find, the getMore, the insert. Left out: an ordinary line, a
  // line that only mentions "Slow query", a broken line, an internal TTL
  // delete, the monitor's own serverStatus and a non-text element.
  ASSERT_EQ(ops.size(), 3u);

  const SlowOp& find = ops[0].op;
  EXPECT_EQ(find.t, "2026-12-14T09:00:02.123+00:00");
  EXPECT_EQ(find.ns, "shop.orders");
  EXPECT_EQ(find.op, "find");
  EXPECT_EQ(find.duration_ms, 340);
  EXPECT_EQ(find.plan_summary, "COLLSCAN");
  EXPECT_EQ(find.docs_examined, 50000);
  EXPECT_EQ(find.keys_examined, 0);
  EXPECT_EQ(find.nreturned, 12);
  EXPECT_EQ(find.app_name, "orders-api");
  EXPECT_EQ(find.client, "10.0.0.5:51544");
  EXPECT_EQ(find.command.text(), R"({"find":"orders","filter":{"status":"open"}})");
  EXPECT_TRUE(find.has_sort_stage);
  EXPECT_EQ(find.query_shape_hash, "7A2B9F3C");  // queryHash when queryShapeHash is absent
  EXPECT_TRUE(find.originating_command.is_null());
  EXPECT_FALSE(find.sampled);

  const SlowOp& more = ops[1].op;
  EXPECT_EQ(more.op, "getMore");
  EXPECT_EQ(more.duration_ms, 125.5);
  EXPECT_EQ(more.query_shape_hash, "E1D2C3B4A5");
  EXPECT_EQ(more.originating_command.text(),
            R"({"aggregate":"orders","pipeline":[{"$match":{"total":{"$gt":100}}}],"cursor":{}})");
  EXPECT_EQ(more.docs_examined, 12000);

  const SlowOp& insert = ops[2].op;
  EXPECT_EQ(insert.op, "insert");
  EXPECT_EQ(insert.command.text(), R"({"insert":"events","ordered":true})");
  EXPECT_EQ(insert.nreturned, std::nullopt);

  Json json = serialize_slow_op(insert);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "ns", "op", "durationMs", "planSummary", "docsExamined",
                                            "keysExamined", "nreturned", "appName", "client", "command", "hasSortStage",
                                            "queryShapeHash", "originatingCommand", "sampled"}));
  EXPECT_EQ(json["nreturned"], nullptr);
  EXPECT_EQ(json["durationMs"].dump(), "80.0");
}

TEST(SlowLog, RecordTextIsWhatTheRecordWritesAs) {
  std::vector<SlowOp> ops;
  for (KeyedSlowOp& line : read_slow_log_lines(fixture("get_log_global.json"))) ops.push_back(std::move(line.op));
  SlowOp bare;  // every optional absent, every text empty, no command
  ops.push_back(bare);
  SlowOp odd;
  odd.t = "2026-12-14T09:00:02.123+00:00";
  odd.ns = "caf\u00e9.\"quoted\"\\back";
  odd.op = "aggregate";
  odd.duration_ms = std::numeric_limits<double>::quiet_NaN();
  odd.plan_summary = "IXSCAN { a: 1 }\n\t";
  odd.docs_examined = 1e300;
  odd.keys_examined = -0.0;
  odd.nreturned = 0.1;
  odd.app_name = std::string("ctl\x01\x1f") + "\xf0\x9f\x98\x80";
  odd.client = "[::1]:27017";
  Json odd_command =
      Json::parse(R"({"aggregate":"c","pipeline":[{"$match":{"a":{"$in":[1,-2,3.5,null,true]}}},)"
                  R"({"$sort":{"b":-1}}],"big":9223372036854775807,"u":18446744073709551615,"e":{},"l":[]})");
  odd_command["bad"] = std::string("\xff\xfe broken");  // invalid UTF-8: replaced in both forms
  odd.command = std::move(odd_command);
  odd.has_sort_stage = true;
  odd.query_shape_hash = "";
  odd.originating_command = Json::array({1, "two", Json::object()});
  odd.sampled = true;
  ops.push_back(odd);
  SlowOp infinite = odd;
  infinite.duration_ms = std::numeric_limits<double>::infinity();
  infinite.docs_examined = -std::numeric_limits<double>::infinity();
  infinite.command = Json("not an object");
  ops.push_back(infinite);

  // Figures around the limits of how the writer formats a double.
  for (double v : {1.0, -1.0, 0.5, 340.0, 99999999999999.0, 999999999999999.0, 1e15, -1e15, 1e16, 123456789012345.0,
                   1e14 + 0.5, 2.5e-7, 9007199254740993.0, std::numeric_limits<double>::max()}) {
    SlowOp figures = bare;
    figures.duration_ms = v;
    figures.docs_examined = -v;
    figures.keys_examined = v / 3;
    figures.nreturned = v * 10;
    ops.push_back(figures);
  }

  for (const SlowOp& op : ops) {
    const std::string expected = ipc::json_text(serialize_slow_op(op));
    std::string text = "[1,";  // appended after what is already there
    write_slow_op_json(text, op);
    EXPECT_EQ(text, "[1," + expected) << expected;
  }
}

std::string slow_line(const std::string& attr) {
  return R"({"t":{"$date":"2026-01-01T00:00:00.000Z"},"msg":"Slow query","attr":)" + attr + "}";
}

TEST(SlowLog, LineRules) {
  struct Case {
    const char* name;
    std::string line;
    bool kept;
    const char* op = "";
    const char* command = "null";
    const char* hash = nullptr;
    double duration = 0;
  };
  const Case cases[] = {
      {"other msg mentioning Slow query", R"({"msg":"Other","attr":{"x":"Slow query"}})", false},
      {"no attr", R"({"msg":"Slow query"})", false},
      {"not an object", R"(["Slow query"])", false},
      {"not from a user connection", slow_line(R"({"isFromUserConnection":false,"type":"command"})"), false},
      {"from a user connection", slow_line(R"({"isFromUserConnection":true,"type":"command"})"), true, "command"},
      {"user flag not a boolean", slow_line(R"({"isFromUserConnection":"no","type":"x"})"), true, "x"},
      {"hello", slow_line(R"({"command":{"hello":1}})"), false},
      {"isMaster", slow_line(R"({"command":{"isMaster":1}})"), false},
      {"ismaster", slow_line(R"({"command":{"ismaster":1}})"), false},
      {"top", slow_line(R"({"command":{"top":1}})"), false},
      {"currentOp", slow_line(R"({"command":{"currentOp":1,"$db":"admin"}})"), false},
      {"only noise keys", slow_line(R"({"type":"command","command":{"lsid":{},"$db":"a"}})"), true, "command", "{}"},
      {"command not an object", slow_line(R"({"type":"t","command":[1,2]})"), true, "t", "[1,2]"},
      {"attr not an object", slow_line(R"(5)"), true, ""},
      {"shape hash not a text hides queryHash", slow_line(R"({"queryShapeHash":5,"queryHash":"AB"})"), true, "", "null",
       nullptr},
      {"queryHash alone", slow_line(R"({"queryHash":"AB"})"), true, "", "null", "AB"},
      {"duration as a float", slow_line(R"({"durationMillis":1.25})"), true, "", "null", nullptr, 1.25},
      {"negative duration", slow_line(R"({"durationMillis":-4})"), true, "", "null", nullptr, -4},
      {"duration as a text", slow_line(R"({"durationMillis":"4"})"), true, "", "null", nullptr, 0},
      {"broken json", R"({"msg":"Slow query","attr":{)", false},
      {"invalid UTF-8", "{\"msg\":\"Slow query\",\"attr\":{\"ns\":\"\xff\"}}", false},
      {"nested beyond the limit", slow_line(std::string(300, '[') + std::string(300, ']')), false},
      {"nested within the limit",
       slow_line(R"({"command":{"find":"c","filter":)" + std::string(150, '[') + std::string(150, ']') + "}}"), true,
       "find"},
  };
  for (const Case& c : cases) {
    auto op = parse_slow_query_log_line(c.line);
    ASSERT_EQ(op.has_value(), c.kept) << c.name;
    if (!op) continue;
    EXPECT_EQ(op->op, c.op) << c.name;
    if (std::string_view(c.name) != "nested within the limit") {
      EXPECT_EQ(op->command.text(), c.command) << c.name;
      EXPECT_EQ(op->command.tree().dump(), c.command) << c.name;
    }
    EXPECT_EQ(op->query_shape_hash, c.hash ? std::optional<std::string>(c.hash) : std::nullopt) << c.name;
    EXPECT_EQ(op->duration_ms, c.duration) << c.name;
    EXPECT_EQ(op->t, "2026-01-01T00:00:00.000Z") << c.name;
  }
}

TEST(SlowLog, ReadsTheLineTextAsAJsonReaderWould) {
  // Each line read straight into its fields must give what the whole line,
  // read as a JSON tree, says: escapes, numbers, repeated keys, and members
  // passed over that still must be well formed.
  struct Case {
    const char* name;
    std::string line;
    const char* ns = nullptr;  // none: the line is left out
    const char* command = "null";
  };
  const Case cases[] = {
      {"escapes in a kept text", slow_line(R"({"ns":"a\u00e9\"b\\c","command":{"find":"x\ty"}})"), "a\u00e9\"b\\c",
       R"({"find":"x\ty"})"},
      {"numbers keep their kind",
       slow_line(R"({"ns":"n","command":{"find":"c","limit":5,"skip":-2,"big":18446744073709551616,"f":1.5e2}})"), "n",
       R"({"find":"c","limit":5,"skip":-2,"big":1.8446744073709552e+19,"f":150.0})"},
      {"a repeated key keeps its first place and last value",
       slow_line(R"({"ns":"x","ns":"y","command":{"find":"c","a":1,"b":2,"a":3}})"), "y",
       R"({"find":"c","a":3,"b":2})"},
      {"members passed over", slow_line(R"({"locks":{"g":{"a":[1,{"b":"\"}"}]}},"ns":"s","storage":[],"x":null})"),
       "s"},
      {"whitespace everywhere",
       " { \"t\" : { \"$date\" : \"2026-01-01T00:00:00.000Z\" } , \"msg\" : \"Slow query\" , \"attr\" : { \"ns\" : "
       "\"w\" , \"command\" : { \"find\" : [ 1 , 2 ] } } } ",
       "w", R"({"find":[1,2]})"},
      {"text after the line", slow_line(R"({"ns":"z"})") + "x"},
      {"a malformed member passed over", slow_line(R"({"ns":"z","locks":{"a":01}})")},
      {"a number out of range", slow_line(R"({"ns":"z","command":{"find":1e999}})")},
      {"a control character in a text", slow_line("{\"ns\":\"a\tb\"}")},
      {"an unfinished escape", slow_line(R"({"ns":"z","command":{"find":"\u12"}})")},
      {"a bare word", slow_line(R"({"ns":"z","x":nope})")},
  };
  for (const Case& c : cases) {
    auto op = parse_slow_query_log_line(c.line);
    ASSERT_EQ(op.has_value(), c.ns != nullptr) << c.name;
    if (!op) continue;
    EXPECT_EQ(op->ns, c.ns) << c.name;
    EXPECT_EQ(op->command.text(), c.command) << c.name;
    EXPECT_EQ(op->command.tree().dump(), c.command) << c.name;
  }
}

TEST(SlowLog, CommandsAreCopiedAsTheirTreesWrite) {
  // A command is copied from the line into its record text, and its
  // structure key computed on the way; both must be what the line's command
  // read as a tree (noise stripped) gives: text, tree and key.
  // `count` members f0, f1, ... after `head`, and `tail` after them.
  const auto members = [](std::string head, int count, const std::string& tail = "") {
    for (int i = 0; i < count; ++i)
      head += (head.empty() ? "\"f" : ",\"f") + std::to_string(i) + "\":" + std::to_string(i);
    return "{" + head + tail + "}";
  };
  const std::string wide = members(R"("find":"c")", 70);
  // Wide objects, whose keys are found through an index past the first
  // few: repeated keys there, early and late, and noise repeated.
  const std::string wide_repeats[] = {
      members(R"("find":"c")", 70, R"(,"f3":"late","f69":[1])"),
      members(R"("find":"c","$db":"d")", 40, R"(,"$db":"e","lsid":{},"f20":true)"),
      // Past 64 KiB of line, where the text is given room at once.
      R"({"find":"c","filter":)" + members("", 9000) + "}",
      R"({"find":"c","filter":)" + members("", 9000, R"(,"f0":"again")") + R"(,"limit":1})",
      // Wide objects side by side, the second with a repeat.
      R"({"aggregate":"c","pipeline":[{"$match":)" + members("", 30) + R"(},{"$match":)" +
          members("", 30, R"(,"f29":{"x":1})") + "}]}",
  };
  // Objects nested inside each other with more keys open at once than the
  // walk keeps.
  const std::string nested = [&] {
    std::string inner = members("", 15);
    for (int depth = 0; depth < 6; ++depth) inner = members(R"("in":)" + inner, 15, R"(,"f1":"last")");
    return R"({"find":"c","filter":)" + inner + "}";
  }();
  const std::string cases[] = {
      R"({"find":"c","filter":{"a":1,"b":{"$gt":-3}},"lsid":{"id":1},"$db":"d","limit":20})",
      R"({"find":"c","filter":{"a":1,"a":"two"}})",   // repeated inside: last value, first place
      R"({"find":"c","\u0061":1,"a":2})",             // an escaped key repeating another
      R"({"find":"c","filter":{"$db":1,"lsid":2}})",  // noise names below the top are kept
      R"({"find":"c","n":-0,"z":0,"u":18446744073709551615,"i":-9223372036854775808,"d":2.50,"e":1E3})",
      R"({"find":"c","filter":{"t":{"$type":2},"r":{"$regex":"^a","$options":"i"}},"x":[true,false,null]})",
      R"({"find":"café \ud83d\ude00","k\u00e9y":"\u0000\u001f\/","":""})",
      R"({"find":"c","filter":{"a":{"b":{"c":[[[{"d":[]}]]]}}},"e":{}})",
      R"({"$db":"d","find":"c"})",
      R"({})",
      wide,
      wide_repeats[0],
      wide_repeats[1],
      wide_repeats[2],
      wide_repeats[3],
      wide_repeats[4],
      nested,
      R"("find")",
      R"([{"a":1,"a":2},3])",
      R"(null)",
  };
  for (const std::string& command : cases) {
    const std::string line =
        slow_line(R"({"command":)" + command + R"(,"originatingCommand":{"aggregate":"c","pipeline":[],"$db":"d"}})");
    auto op = parse_slow_query_log_line(line);
    ASSERT_TRUE(op) << command;
    Json tree = Json::parse(line)["attr"]["command"];
    strip_command_noise(tree);
    EXPECT_EQ(op->command.text(), tree.dump()) << command;
    EXPECT_EQ(op->command.tree(), tree) << command;
    EXPECT_EQ(op->command.is_null(), tree.is_null()) << command;
    Json origin = Json::parse(line)["attr"]["originatingCommand"];
    strip_command_noise(origin);
    EXPECT_EQ(op->originating_command.text(), R"({"aggregate":"c","pipeline":[]})");
    EXPECT_EQ(op->structure_key, command_structure_key(op->op, tree, &origin)) << command;
    // The same command logged by a getMore counts under its origin.
    auto more = parse_slow_query_log_line(
        slow_line(R"({"command":{"getMore":1,"collection":"c"},"originatingCommand":)" + command + "}"));
    ASSERT_TRUE(more) << command;
    const Json get_more = Json::parse(R"({"getMore":1,"collection":"c"})");
    EXPECT_EQ(more->structure_key, command_structure_key("getMore", get_more, tree.is_null() ? nullptr : &tree))
        << command;
  }
}

// The structure key is keyed: one walk gives one key under one secret and
// another under another, and the process's own secret is drawn at random.
TEST(SlowLog, StructureKeysAreKeyed) {
  const auto walk = [](StructureHasher& hasher) {
    hasher.begin_object();
    hasher.key("find");
    hasher.text("orders");
    hasher.key("filter");
    hasher.begin_object();
    hasher.key("status");
    hasher.unsigned_integer(1, false);  // as the JSON reader types 1
    hasher.end_object();
    hasher.end_object();
    return hasher.value();
  };
  const SipWords one = sip_words(fresh_name_key());
  const SipWords two = sip_words(fresh_name_key());
  StructureHasher a(false, one);
  StructureHasher b(false, one);
  StructureHasher c(false, two);
  StructureHasher origin(true, one);
  EXPECT_EQ(walk(a), walk(b));
  EXPECT_NE(walk(a), walk(c));
  EXPECT_NE(walk(a), walk(origin));
  const SipWords& process = structure_hash_key();
  EXPECT_EQ(&process, &structure_hash_key());
  EXPECT_FALSE(process.k0 == 0 && process.k1 == 0);
  // A command's key is its walk under the process's secret.
  StructureHasher own(false, process);
  const Json command = Json::parse(R"({"find":"orders","filter":{"status":1}})");
  EXPECT_EQ(command_structure_key("find", command, nullptr), walk(own));
}

TEST(SlowLog, NoiseIsStrippedInPlaceKeepingOrder) {
  Json command = Json::parse(R"({"find":"c","lsid":{},"filter":{},"$clusterTime":{},"$db":"x","signature":1,)"
                             R"("txnNumber":2,"autocommit":false,"$readPreference":{},"limit":1})");
  strip_command_noise(command);
  EXPECT_EQ(command.dump(), R"({"find":"c","filter":{},"limit":1})");
  Json text = "find";
  strip_command_noise(text);
  EXPECT_EQ(text, "find");
}

TEST(SlowLog, AbsentOrOddLogArraysGiveNoOperations) {
  EXPECT_TRUE(read_slow_log_lines(ejson(R"({"ok": 1})")).empty());
  EXPECT_TRUE(read_slow_log_lines(ejson(R"({"log": "Slow query"})")).empty());
}

}  // namespace
}  // namespace mg::monitor
