/*
 * Checks the path from a currentOp reply to the list of running operations, and the way back from
 * an opid to the value sent for killing one. Entries pass a keep rule, are reduced to summaries,
 * sorted with the longest running first and cut to a limit. The raw entry in a summary is held
 * either as a JSON tree or as ready text, and both must write the same bytes. Entries that cannot
 * be sent on are dropped one at a time, so a single bad one does not cost the caller the others.
 */
#include "monitor/current_ops.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "deep_bson.hpp"
#include "ipc/json_text.hpp"
#include "monitor/fixtures.hpp"
#include "testing.hpp"

namespace mg::monitor {
namespace {

using testing::ejson;
using testing::fixture;
using testing::fixture_json;
using testing::Json;

// Runs the whole path on one reply: of its eight entries five are left out, and the three that
// remain are checked in their sorted order.
TEST(CurrentOps, FiltersSortsAndSummarisesARecordedReply) {
  auto ops = summarize_current_ops(fixture("current_op.json"), IncludeAll::no);
  // Left out: the monitor's own currentOp, an "ismaster" probe, two internal
  // threads ("WTCheckpointThread", "Conn-pool-refresh"), a non-document.
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].opid, 98300);
  EXPECT_EQ(ops[0].op, "command");
  EXPECT_TRUE(ops[0].waiting_for_lock);
  EXPECT_EQ(ops[1].opid, 98211);
  EXPECT_EQ(ops[1].plan_summary, "COLLSCAN");
  EXPECT_EQ(ops[1].app_name, "orders-api");
  EXPECT_EQ(ops[1].client, "10.0.0.5:51544");
  EXPECT_EQ(ops[1].desc, "conn41");
  EXPECT_DOUBLE_EQ(ops[1].secs_running, 3);
  EXPECT_DOUBLE_EQ(ops[1].microsecs_running, 3200450);
  EXPECT_EQ(ops[2].opid, "shard01:7741");  // a text opid stays text

  Json json = to_json(ops[1]);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  // The order of the keys is compared too, not just which ones are there.
  EXPECT_EQ(keys, (std::vector<std::string>{"opid", "op", "ns", "secsRunning", "microsecsRunning", "client", "appName",
                                            "desc", "planSummary", "waitingForLock", "raw"}));
  EXPECT_EQ(json["raw"]["command"]["filter"]["status"], "open");  // the whole entry
}

TEST(CurrentOps, IncludeAllKeepsEveryDocumentEntry) {
  auto ops = summarize_current_ops(fixture("current_op.json"), IncludeAll::yes);
  // Seven of eight: asking for everything lifts the keep rule, but an entry that is not a document
  // still cannot be summarised.
  EXPECT_EQ(ops.size(), 7u);
  EXPECT_EQ(ops[0].opid, 98300);
  EXPECT_EQ(ops[1].opid, 6);
}

TEST(CurrentOps, KeepRules) {
  struct Case {
    const char* name;
    const char* entry;
    bool kept;
  };
  // Two rules apply. A desc that is a text must start with conn in lower case, and the command
  // must not hold one of the monitoring keys at its top level, in whatever position. A desc or
  // command that is missing or of another type does not count against the entry.
  const Case cases[] = {
      {"client connection", R"({"desc": "conn7", "command": {"find": "x"}})", true},
      {"no desc is judged by the command alone", R"({"command": {"find": "x"}})", true},
      {"no command", R"({"desc": "conn7"})", true},
      {"command not a document", R"({"desc": "conn7", "command": "find"})", true},
      {"internal thread", R"({"desc": "TTLMonitor"})", false},
      {"capital Conn", R"({"desc": "Conn7"})", false},
      {"short desc", R"({"desc": "con"})", false},
      {"desc not a text", R"({"desc": 5, "command": {"find": "x"}})", true},
      {"serverStatus", R"({"desc": "conn1", "command": {"serverStatus": 1}})", false},
      {"top", R"({"desc": "conn1", "command": {"top": 1}})", false},
      {"hello", R"({"desc": "conn1", "command": {"hello": 1}})", false},
      {"isMaster", R"({"desc": "conn1", "command": {"isMaster": 1}})", false},
      {"ismaster", R"({"desc": "conn1", "command": {"ismaster": 1}})", false},
      {"excluded key not first", R"({"desc": "conn1", "command": {"$db": "admin", "currentOp": 1}})", false},
      {"case differs", R"({"desc": "conn1", "command": {"ISMASTER": 1}})", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keep_current_op(IncludeAll::no, ejson(c.entry)), c.kept) << c.name;
    // The same entries again with the rule switched off: what was rejected above must now pass.
    EXPECT_TRUE(keep_current_op(IncludeAll::yes, ejson(c.entry))) << c.name;
  }
}

TEST(CurrentOps, MissingFieldsTakeTheirDefaults) {
  // Values of the wrong type are not converted: the text "3" gives 0 seconds, not 3, and the
  // number 5 gives an empty op.
  CurrentOp op = summarize_current_op(ejson(R"({"op": 5, "secs_running": "3"})"));
  EXPECT_EQ(op.opid, nullptr);
  EXPECT_EQ(op.op, "");
  EXPECT_EQ(op.secs_running, 0);
  EXPECT_FALSE(op.waiting_for_lock);

  // A key given twice counts as found first.
  bson::Document twice;
  // Built with libbson calls because a parsed JSON object would not keep both values of a repeated
  // key.
  BSON_APPEND_UTF8(twice.mutable_get(), "op", "query");
  BSON_APPEND_UTF8(twice.mutable_get(), "op", "update");
  BSON_APPEND_INT32(twice.mutable_get(), "secs_running", 2);
  BSON_APPEND_INT32(twice.mutable_get(), "secs_running", 9);
  BSON_APPEND_BOOL(twice.mutable_get(), "waitingForLock", true);
  BSON_APPEND_BOOL(twice.mutable_get(), "waitingForLock", false);
  BSON_APPEND_INT64(twice.mutable_get(), "opid", 7);
  BSON_APPEND_UTF8(twice.mutable_get(), "opid", "x");
  CurrentOp first = summarize_current_op(twice.view());
  EXPECT_EQ(first.op, "query");
  EXPECT_EQ(first.secs_running, 2);
  EXPECT_TRUE(first.waiting_for_lock);
  // The first opid wins although the second has another type.
  EXPECT_EQ(first.opid, 7);
}

// Thirty entries compete for 25 places. Running times are i * 10, so 28 leads with 280
// microseconds and 4 closes the list with 40.
TEST(CurrentOps, KeepsTheTwentyFiveLongestRunning) {
  Json inprog = Json::array();
  for (int i = 0; i < 30; ++i) {
    Json entry = {{"desc", "conn" + std::to_string(i)}, {"opid", i}};
    // The last entry gets no running time and counts as 0. It therefore drops out, which a cut
    // taken by position from the end would not show.
    if (i != 29) entry["microsecs_running"] = i * 10;
    inprog.push_back(entry);
  }
  auto ops = summarize_current_ops(ejson(Json{{"inprog", inprog}}), IncludeAll::no);
  ASSERT_EQ(ops.size(), 25u);
  EXPECT_EQ(ops.front().opid, 28);
  EXPECT_EQ(ops.back().opid, 4);
  // A reply without an inprog array gives an empty list, not an error.
  EXPECT_TRUE(summarize_current_ops(ejson(R"({"ok": 1})"), IncludeAll::no).empty());
}

TEST(CurrentOps, EntriesKeptAsTextWriteAsTheirTrees) {
  // The sampler keeps each entry as its text; it must write, and read back,
  // exactly as the tree the other callers get.
  Json inprog = fixture_json("current_op.json")["inprog"];
  // Values that are easy to write differently along two paths. The $numberLong is 2^53 + 1, which
  // a double would round to 9007199254740992; the others bring escapes, control characters, a
  // negative zero, a large exponent, empty containers and extended types.
  inprog.push_back(Json::parse(R"({"desc":"conn9","opid":{"$numberLong":"9007199254740993"},"op":"query",)"
                               R"("ns":"caf\u00e9.x\"y","when":{"$date":"2026-12-14T09:00:00.000Z"},)"
                               R"("oid":{"$oid":"65f1a2b3c4d5e6f708192a3b"},"d":{"$numberDecimal":"1.5"},)"
                               R"("bin":{"$binary":{"base64":"AAE=","subType":"00"}},"f":-0.0,"big":1e300,)"
                               R"("re":{"$regularExpression":{"pattern":"^a\n","options":"i"}},"ctl":"\u0001\t",)"
                               R"("nested":{"a":[[],{},[{"b":null}]]},"microsecs_running":5})"));
  bson::Document reply = ejson(Json{{"inprog", inprog}});
  // A text with invalid UTF-8, as a server may hold.
  bson::Document odd;
  // Appended directly, since libbson stores these bytes without checking them, while a JSON text
  // could not carry them.
  BSON_APPEND_UTF8(odd.mutable_get(), "desc", "conn10");
  BSON_APPEND_UTF8(odd.mutable_get(), "note", "bad \xff\xfe end");
  bson::Document whole;
  bson_t array;
  // While the array is open it writes into the buffer of whole, so nothing may be appended to
  // whole itself until the matching end call.
  BSON_APPEND_ARRAY_BEGIN(whole.mutable_get(), "inprog", &array);
  std::size_t index = 0;
  for (const bson_iter_t& it : bson::elements(*bson::child_of(*bson::find(reply.view(), "inprog")))) {
    // BSON arrays are documents with the keys "0", "1" and so on. The elements are copied under
    // fresh keys, and the count goes on to give the odd entry the next one.
    const std::string key = std::to_string(index++);
    bson_append_iter(&array, key.c_str(), static_cast<int>(key.size()), &it);
  }
  const std::string key = std::to_string(index);
  BSON_APPEND_DOCUMENT(&array, key.c_str(), &odd.get());
  bson_append_array_end(whole.mutable_get(), &array);

  // Both forms come from the same reply, so entry i of one list belongs to entry i of the other.
  // The fixture's seven documents and the two added here stay below the limit of 25.
  const auto trees = summarize_current_ops(whole.view(), IncludeAll::yes, RawEntry::tree);
  const auto texts = summarize_current_ops(whole.view(), IncludeAll::yes, RawEntry::text);
  ASSERT_EQ(trees.size(), texts.size());
  ASSERT_GE(trees.size(), 8u);
  std::vector<CurrentOp> odd_figures;
  // Numbers whose spelling could differ between the direct writer and the general one: not a
  // number, negative zero, a fraction, whole values and very large ones.
  for (double v : {std::numeric_limits<double>::quiet_NaN(), -0.0, 0.5, 1.0, 1e15, -7.0, 1e300}) {
    CurrentOp op = texts[0];
    op.secs_running = v;
    op.microsecs_running = v * 1000;
    // A letter outside ASCII and quotes, so that escaping is compared as well.
    op.app_name = "caf\u00e9 \"x\"";
    odd_figures.push_back(op);
  }
  for (std::size_t i = 0; i < trees.size(); ++i) {
    // Without this check the comparisons below would also pass if the text option quietly returned
    // trees.
    EXPECT_TRUE(ipc::is_raw_json(texts[i].raw));
    const std::string expected = ipc::json_text(to_json(trees[i]));
    EXPECT_EQ(ipc::json_text(to_json(texts[i])), expected) << i;
    // Equal output is not enough: once the held text is parsed back, it must give the same tree.
    EXPECT_EQ(ipc::materialize(to_json(texts[i])), to_json(trees[i])) << i;
    // Written straight to text, from either form.
    for (const CurrentOp* op : {&texts[i], &trees[i]}) {
      // Starting with some text already there shows that the writer appends and leaves what comes
      // before it alone.
      std::string text = "[1,";
      write_current_op_json(text, *op);
      EXPECT_EQ(text, "[1," + expected) << i;
    }
  }
  for (const CurrentOp& op : odd_figures) {
    std::string text;
    write_current_op_json(text, op);
    EXPECT_EQ(text, ipc::json_text(to_json(op)));
  }
}

// An entry nested too deeply to send on is left out; the others stay and
// nothing throws.
TEST(CurrentOps, SkipsAnEntryTooDeepToSend) {
  // Even 400 levels are too many here, because the nested document sits inside command, inside the
  // entry.
  for (std::size_t levels : {400, 401, 30000}) {
    bson::Document deep = mg::testing::nested_bson("x", levels);
    bson::Document good;
    BSON_APPEND_UTF8(good.mutable_get(), "desc", "conn1");
    BSON_APPEND_INT32(good.mutable_get(), "opid", 7);
    bson::Document bad;
    BSON_APPEND_UTF8(bad.mutable_get(), "desc", "conn2");
    BSON_APPEND_DOCUMENT(bad.mutable_get(), "command", &deep.get());
    bson::Document reply;
    bson_t inprog;
    BSON_APPEND_ARRAY_BEGIN(reply.mutable_get(), "inprog", &inprog);
    // The bad entry comes first, so the good one is reached only if the loop carries on after the
    // failure.
    BSON_APPEND_DOCUMENT(&inprog, "0", &bad.get());
    BSON_APPEND_DOCUMENT(&inprog, "1", &good.get());
    bson_append_array_end(reply.mutable_get(), &inprog);

    std::vector<CurrentOp> ops;
    // Including everything switches the keep rule off, so the depth is the one reason left for
    // dropping the entry.
    ASSERT_NO_THROW(ops = summarize_current_ops(reply, IncludeAll::yes)) << levels;
    ASSERT_EQ(ops.size(), 1u) << levels;
    EXPECT_EQ(ops[0].opid, 7) << levels;
  }
}

// An entry with a malformed element (a text whose length runs past its
// document; found by fuzzing) is left out as well.
TEST(CurrentOps, SkipsAMalformedEntry) {
  // The command goes in last, so its text ends the entry and the damaged byte can be found by
  // counting from the end.
  bson::Document command;
  BSON_APPEND_UTF8(command.mutable_get(), "find", "orders");
  bson::Document bad;
  BSON_APPEND_UTF8(bad.mutable_get(), "desc", "conn2");
  BSON_APPEND_DOCUMENT(bad.mutable_get(), "command", &command.get());
  // The text "orders" sits last in the entry: its length is the 4 bytes
  // before its 7 bytes and the two closing terminators.
  std::vector<std::uint8_t> bytes(bson_get_data(&bad.get()), bson_get_data(&bad.get()) + bad.get().len);
  // Counting back over 2 terminators, 7 text bytes and 4 length bytes gives the start of the
  // length; + 1 picks its second byte. BSON lengths are little-endian, so 7 becomes 0x7f07 =
  // 32519, far past the end of the entry.
  bytes[bytes.size() - 2 - 7 - 4 + 1] = 0x7f;
  bson_t broken;
  // This succeeds because libbson looks at the outer length and the final zero byte here, not at
  // the elements. The view borrows the vector's memory, so bytes must stay alive and unchanged
  // while broken is in use.
  ASSERT_TRUE(bson_init_static(&broken, bytes.data(), bytes.size()));
  bson::Document good;
  BSON_APPEND_UTF8(good.mutable_get(), "desc", "conn1");
  BSON_APPEND_INT32(good.mutable_get(), "opid", 7);
  bson::Document reply;
  bson_t inprog;
  BSON_APPEND_ARRAY_BEGIN(reply.mutable_get(), "inprog", &inprog);
  // Appending copies the bytes without validating them, so the damage reaches the code under test
  // intact.
  BSON_APPEND_DOCUMENT(&inprog, "0", &broken);
  BSON_APPEND_DOCUMENT(&inprog, "1", &good.get());
  bson_append_array_end(reply.mutable_get(), &inprog);

  std::vector<CurrentOp> ops;
  ASSERT_NO_THROW(ops = summarize_current_ops(reply, IncludeAll::yes));
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].opid, 7);
}

TEST(CurrentOps, CommandAsksForActiveOperationsUnlessIdleOnesAreWanted) {
  // Canonical mode spells out the number's type, so the check covers that as well as the value.
  // The first key names the command, which makes the order part of the expectation.
  EXPECT_EQ(bson::to_json(current_op_command(IncludeIdle::no).get(), bson::JsonMode::canonical).dump(),
            R"({"currentOp":{"$numberInt":"1"},"active":true})");
  EXPECT_EQ(bson::to_json(current_op_command(IncludeIdle::yes).get(), bson::JsonMode::canonical).dump(),
            R"({"currentOp":{"$numberInt":"1"}})");
}

// The opid comes back as JSON and must reach the server with a fitting type, so anything that is
// not plainly an integer, a text, a boolean or valid Extended JSON is refused instead of rounded.
TEST(KillOp, OpidConversion) {
  struct Case {
    const char* name;
    const char* opid;
    const char* sent;  // canonical Extended JSON of the value; null for a refusal
  };
  // Integers go out as 64-bit even when small, as 12345 shows. 12.0 and 1e3 are refused although
  // their values are whole, because JSON parsing makes them floats. 9223372036854775807 is the
  // last integer accepted; one more no longer fits a signed 64-bit value.
  const Case cases[] = {
      {"integer", "12345", R"({"$numberLong":"12345"})"},
      {"negative integer", "-3", R"({"$numberLong":"-3"})"},
      {"largest signed", "9223372036854775807", R"({"$numberLong":"9223372036854775807"})"},
      {"text", R"("shard01:7741")", R"("shard01:7741")"},
      {"boolean", "true", "true"},
      {"extended json", R"({"$numberLong": "77"})", R"({"$numberLong":"77"})"},
      {"fraction", "1.5", nullptr},
      {"integral float", "12.0", nullptr},
      {"exponent", "1e3", nullptr},
      {"above the signed range", "9223372036854775808", nullptr},
      {"malformed extended json", R"({"$numberLong": 5})", nullptr},
  };
  for (const Case& c : cases) {
    auto value = opid_to_bson(Json::parse(c.opid));
    if (c.sent == nullptr) {
      EXPECT_ERROR(value, "other");
      // A refusal holds no value, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(value.has_value()) << c.name << ": " << value.error().to_text();
    EXPECT_EQ(bson::to_json(value->get(), bson::JsonMode::canonical).dump(), c.sent) << c.name;
  }
}

}  // namespace
}  // namespace mg::monitor
