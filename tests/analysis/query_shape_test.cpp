/*
 * Feeds commands to the shape functions and compares the whole rendered text, so order, spacing
 * and quoting all count. A shape keeps the operation, collection, field names and operators of a
 * command but puts ? for most literal values, so commands that differ only in those values give
 * the same text. Most cases go from JSON text through shape_of, which flattens the result to one
 * string. The repeated-member case builds BSON directly, and the last test checks the quoting of
 * text and keys by itself.
 */
#include "analysis/query_shape.hpp"

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"

namespace mg::analysis {
namespace {

using Json = mg::Json;

// "op coll | shape", or "left out".
std::string shape_of(const char* command, const char* op = "command", const char* originating = nullptr) {
  // Declared outside the condition because command_shape gets its address, so it has to outlive
  // the parse. When no originating command is given, a null pointer is passed instead of the
  // address of an empty value.
  Json origin;
  if (originating) origin = Json::parse(originating);
  auto shape = command_shape(op, Json::parse(command), originating ? &origin : nullptr);
  if (!shape) return "left out";
  return shape->op + " " + shape->coll + " | " + shape->shape;
}

// Pins which orders are kept and which are normalised. Filter fields are sorted, so {"b":1,"a":2}
// reads as { a: ?, b: ? }, while a sort keeps its order because there it carries meaning. Branches
// of $or are shaped first, then sorted and merged: x:1, y:2, x:3 become [{ x: ? }, { y: ? }], as
// both x branches read the same once their values are gone.
TEST(QueryShape, Commands) {
  struct Case {
    const char* command;
    // Either the full "op coll | shape" text or "left out", which stands for a command that yields
    // no shape.
    const char* expected;
  };
  // Several rows fix how odd values are read. A limit or skip of 0 is omitted, as is the limit
  // given as the string "10", but a NaN skip still shows as skip ?. $exists becomes a boolean: 1
  // gives true, 0 and "yes" give false. Lists under $in collapse to [?] whatever their length,
  // even when empty. A sort direction of -0.0 reads as 1. Members of the wrong type inside a
  // command, such as updates:[5], drop out without losing the command.
  const Case cases[] = {
      // A regular expression, logged in its legacy form, keeps its operator
      // and options: it is not an equality on the field.
      {R"({"find":"users","filter":{"name":{"$regex":"^al","$options":"i"}}})",
       "find users | { name: { $options: \"i\", $regex: ? } }"},
      {R"({"find":"users","filter":{"name":{"$regex":"al","$options":""}}})", "find users | { name: { $regex: ? } }"},
      {R"({"find":"users","filter":{"name":"al"}})", "find users | { name: ? }"},
      {R"({"find":"users","filter":{"name":{"$regex":"al"}}})", "find users | { name: { $regex: ? } }"},
      {R"({"find":"users","filter":{"status":"A","age":{"$gt":30}},"sort":{"age":-1},"limit":10,"$db":"shop"})",
       "find users | { age: { $gt: ? }, status: ? } sort { age: -1 } limit ?"},
      {R"({"count":"c","query":{"a":{"$in":[1,2,3]},"b":{"$exists":1}}})",
       "count c | { a: { $in: [?] }, b: { $exists: true } }"},
      {R"({"distinct":"c","key":"status","query":{}})", "distinct c | {} key status"},
      {R"({"distinct":"c"})", "distinct c | {} key "},
      {R"({"update":"orders","updates":[{"q":{"_id":5},"u":{"$set":{"qty":2,"note":"x"}},"upsert":true}]})",
       "update orders | { _id: ? } update { $set: { qty: ?, note: ? } } upsert"},
      {R"({"update":"orders","updates":[{"q":{},"u":{"qty":2}}]})", "update orders | {} replace ?"},
      {R"({"update":"o","updates":[{"q":{"a":1},"u":[{"$set":{"b":"$c"}}],"multi":true}]})",
       "update o | { a: ? } update [{ $set: { b: \"$c\" } }] multi"},
      {R"({"update":"o","updates":[5]})", "update o | {}"},
      {R"({"delete":"logs","deletes":[{"q":{"ts":{"$lt":{"$date":"2024-01-01T00:00:00Z"}}},"limit":0}]})",
       "delete logs | { ts: { $lt: ? } }"},
      {R"({"findandmodify":"jobs","query":{"state":"new"},"sort":{"created":1},"update":{"$set":{"state":"run"}}})",
       "findAndModify jobs | { state: ? } sort { created: 1 } update { $set: { state: ? } }"},
      {R"({"findAndModify":"jobs","query":{"a":1},"remove":true,"update":{"x":1}})",
       "findAndModify jobs | { a: ? } remove"},
      {R"({"aggregate":"orders","pipeline":[{"$match":{"status":"A","$or":[{"x":1},{"y":2},{"x":3}]}},{"$group":{"_id":"$cust","total":{"$sum":"$amount"}}},{"$sort":{"total":-1}},{"$limit":5}]})",
       "aggregate orders | [{ $match: { $or: [{ x: ? }, { y: ? }], status: ? } }, { $group: { _id: \"$cust\", total: "
       "{ $sum: \"$amount\" } } }, { $sort: { total: -1 } }, { $limit: ? }]"},
      {R"({"aggregate":"o","pipeline":[{},{"$project":{"a":1,"b":false,"c":{"$slice":5},"d":"$a.b"},"x":1},{"$lookup":{"from":"inv","localField":"i","foreignField":"s","as":"r","pipeline":[{"$match":{"q":1}}]}},{"$unwind":"$r"},{"$out":"dest"},7]})",
       "aggregate o | [{}, { $project: { a: 1, b: 0, c: { $slice: ? }, d: \"$a.b\" } }, { $lookup: { from: \"inv\", "
       "localField: \"i\", foreignField: \"s\", as: \"r\", pipeline: [{ $match: { q: ? } }] } }, { $unwind: \"$r\" }, "
       "{ $out: \"dest\" }]"},
      {R"({"aggregate":"o"})", "aggregate o | []"},
      {R"({"insert":"logs","documents":[{"a":1}]})", "insert logs | "},
      {R"({"find":"c"})", "find c | {}"},
      {R"({"find":"c","filter":{}})", "find c | {}"},
      {R"({"find":"c","filter":null})", "find c | {}"},
      {R"({"find":"c","filter":{"b":1,"a":2}})", "find c | { a: ?, b: ? }"},
      {R"({"find":"c","sort":{"b":1,"a":-0.0,"s":{"$meta":"textScore"}}})",
       "find c | {} sort { b: 1, a: 1, s: { $meta: ? } }"},
      {R"({"find":"c","filter":{"$or":[{"x":1},{"x":2}]}})", "find c | { $or: [{ x: ? }] }"},
      {R"({"find":"c","filter":{"$or":[{"y":1},{"x":1}],"$and":5,"$nor":[3]}})",
       "find c | { $and: [], $nor: [], $or: [{ x: ? }, { y: ? }] }"},
      {R"({"find":"c","filter":{"a":{"$in":[]},"b":{"$nin":7}}})", "find c | { a: { $in: [?] }, b: { $nin: [?] } }"},
      {R"({"find":"c","filter":{"a":{"x":1},"b":{}}})", "find c | { a: ?, b: ? }"},
      {R"({"find":"c","filter":{"a":{"$type":"string"},"b":{"$exists":0},"c":{"$regex":"x","$options":"i"},"d":{"$options":"m"}}})",
       // The legacy {$regex, $options} form reads as one regular expression.
       "find c | { a: { $type: \"string\" }, b: { $exists: false }, c: { $options: \"i\", $regex: ? }, d: { $options: "
       "\"m\" } }"},
      {R"({"find":"c","filter":{"a":{"$type":[2,"int"]},"b":{"$exists":"yes"}}})",
       "find c | { a: { $type: [2, \"int\"] }, b: { $exists: false } }"},
      {R"({"find":"c","filter":{"a":{"$not":{"$gt":1}},"b":{"$not":5},"c":{"$elemMatch":{"x":1,"$y":2}},"d":{"$elemMatch":{"$gt":1}},"e":{"$elemMatch":3}}})",
       "find c | { a: { $not: { $gt: ? } }, b: { $not: ? }, c: { $elemMatch: { $y: ?, x: ? } }, d: { $elemMatch: { "
       "$gt: ? } }, e: { $elemMatch: ? } }"},
      {R"({"find":"c","filter":{"$expr":{"$gt":["$a",1,2,"$b"]},"$where":"x","$text":{"$search":"t"}}})",
       "find c | { $expr: { $gt: [\"$a\", ?, \"$b\"] }, $text: { $search: ? }, $where: ? }"},
      {R"({"find":"c","filter":{"first name":1,"a.b":1,"é":1,"":1,"q\"t":1}})",
       "find c | { \"\": ?, a.b: ?, \"first name\": ?, \"q\\\"t\": ?, é: ? }"},
      {R"({"find":"c","filter":{"$comment":"x"}})", "find c | {}"},
      {R"({"find":"c","skip":0,"limit":0})", "find c | {}"},
      {R"({"find":"c","limit":"10","skip":{"$numberDouble":"NaN"}})", "find c | {} skip ?"},
      {R"({"find":"c","projection":{"b":true,"a":0,"_id":{"$numberLong":"0"}}})",
       "find c | {} projection { _id: 0, a: 0, b: 1 }"},
      {R"({"find":"c","filter":{"_id":{"$oid":"5f1d7a3b8e4b2a0012345678"},"d":{"$date":"2024-01-01T00:00:00Z"}}})",
       "find c | { _id: ?, d: ? }"},
      {R"({"find":"c","filter":{"n":{"$numberLong":"abc"}}})", "left out"},
      {R"({"aggregate":1,"pipeline":[]})", "left out"},
      {R"({"find":""})", "left out"},
      {R"({"createIndexes":"c","indexes":[]})", "left out"},
      {R"({"explain":{"find":"c"}})", "left out"},
      {R"({"Find":"c"})", "left out"},
      {R"({})", "left out"},
      {R"([1])", "left out"},
  };
  // Every row uses the default op "command", so the operation in the expected text comes from the
  // command document and not from the op argument.
  for (const Case& c : cases) {
    // A non-fatal check, so one mismatch doesn't hide the rows after it; the streamed command
    // tells which row failed.
    EXPECT_EQ(shape_of(c.command), c.expected) << c.command;
  }
}

TEST(QueryShape, ARepeatedMemberOfACommandCountsAtItsFirst) {
  // BSON may repeat a name, as Extended JSON read into a tree cannot.
  bson_t* command = BCON_NEW("find", BCON_UTF8("c"), "filter", "{", "a", BCON_INT32(1), "}", "sort", "{", "b",
                             BCON_INT32(-1), "}", "filter", "{", "z", BCON_INT32(1), "}", "sort", "{", "}", "limit",
                             BCON_INT32(5), "limit", BCON_INT32(0), "skip", BCON_INT32(0), "skip", BCON_INT32(3));
  // BCON_NEW allocates the bson_t, and the document takes it over here, so the test must not
  // destroy command itself.
  const bson::Document doc = bson::Document::steal(command);
  auto shape = command_shape_of(doc);
  // Fatal, because the next line dereferences the result.
  ASSERT_TRUE(shape);
  // Each later duplicate would change this text if it won: z would replace a, the empty sort would
  // remove b, and limit 0 would drop the limit. The first skip is 0, so no skip appears despite
  // the later 3.
  EXPECT_EQ(shape->shape, "{ a: ? } sort { b: -1 } limit ?");
}

// A getMore carries a cursor id and a collection but no filter, so its shape has to come from the
// command that opened the cursor.
TEST(QueryShape, GetMoreUsesTheOriginatingCommand) {
  const char* get_more = R"({"getMore":{"$numberLong":"7"},"collection":"users"})";
  EXPECT_EQ(shape_of(get_more, "getMore", R"({"find":"users","filter":{"a":5}})"), "find users | { a: ? }");
  // Without that command there is nothing to group by, and the collection name alone does not
  // produce a shape.
  EXPECT_EQ(shape_of(get_more, "getMore"), "left out");
  // Only an operation logged as getMore reads its origin.
  EXPECT_EQ(shape_of(R"({"find":"x"})", "find", R"({"find":"users"})"), "find x | {}");
}

TEST(QueryShape, QuotedText) {
  // The expected side is a raw literal, so its backslashes are real characters: a tab comes out as
  // a backslash followed by t.
  EXPECT_EQ(quoted_shape_text("a\tb\r\n\\\"z"), R"("a\tb\r\n\\\"z")");
  // The explicit length keeps the zero byte inside the string; built from the bare literal it
  // would end after x.
  EXPECT_EQ(quoted_shape_text(std::string("x\0y", 3)), R"("x\0y")");
  // A control character without a short escape is written as its hex code in braces, while
  // non-ASCII letters pass through unchanged.
  EXPECT_EQ(quoted_shape_text("\x01\u00e9\u4e2d"), "\"\\u{1}\u00e9\u4e2d\"");
  // Letters, digits, underscore, $ and dots leave a key bare, so dotted paths stay readable.
  EXPECT_EQ(render_shape_key("a_b$1.c"), "a_b$1.c");
  // A hyphen forces quotes, as a space or an empty name does in the table of commands above.
  EXPECT_EQ(render_shape_key("a-b"), "\"a-b\"");
  EXPECT_EQ(render_shape_key("名前"), "名前");
}

}  // namespace
}  // namespace mg::analysis
