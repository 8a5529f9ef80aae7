#include "mongo/wire_judge.hpp"

#include "mongo/server_questions.hpp"

#include <gtest/gtest.h>
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bson/document.hpp"
#include "bson/extended_json.hpp"
#include "core/json.hpp"

namespace mg::mongo {
namespace {

bson::Document doc(const std::string& json) {
  auto parsed = bson::from_json(mg::Json::parse(json));
  EXPECT_TRUE(parsed.has_value()) << json;
  return parsed ? std::move(*parsed) : bson::Document();
}

void put32(std::vector<std::byte>& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((u >> (8 * i)) & 0xff));
}

void put_doc(std::vector<std::byte>& out, const bson_t& d) {
  const auto* data = reinterpret_cast<const std::byte*>(bson_get_data(&d));
  out.insert(out.end(), data, data + d.len);
}

void set_length(std::vector<std::byte>& msg) {
  const auto len = static_cast<std::uint32_t>(msg.size());
  for (int i = 0; i < 4; ++i) msg[static_cast<std::size_t>(i)] = static_cast<std::byte>((len >> (8 * i)) & 0xff);
}

// An OP_MSG as the driver writes it: the body, then a document sequence
// named `sequence` holding `items` (none: no sequence).
std::vector<std::byte> op_msg(const std::string& body, const std::string& sequence = {},
                              const std::vector<std::string>& items = {}, std::uint32_t flags = 0) {
  std::vector<std::byte> msg;
  put32(msg, 0);
  put32(msg, 7);
  put32(msg, 0);
  put32(msg, 2013);
  put32(msg, static_cast<std::int32_t>(flags));
  msg.push_back(std::byte{0});
  put_doc(msg, doc(body).get());
  if (!sequence.empty()) {
    msg.push_back(std::byte{1});
    const std::size_t size_at = msg.size();
    put32(msg, 0);
    for (char c : sequence) msg.push_back(static_cast<std::byte>(c));
    msg.push_back(std::byte{0});
    for (const std::string& item : items) put_doc(msg, doc(item).get());
    const auto size = static_cast<std::uint32_t>(msg.size() - size_at);
    for (int i = 0; i < 4; ++i)
      msg[size_at + static_cast<std::size_t>(i)] = static_cast<std::byte>((size >> (8 * i)) & 0xff);
  }
  set_length(msg);
  return msg;
}

// `msg` as an OP_COMPRESSED message packed by `compressor`.
std::vector<std::byte> compressed(const std::vector<std::byte>& msg, std::uint8_t compressor) {
  const auto* rest = reinterpret_cast<const char*>(msg.data()) + 16;
  const std::size_t rest_len = msg.size() - 16;
  std::string packed;
  if (compressor == 1) {
    std::size_t n = snappy_max_compressed_length(rest_len);
    packed.resize(n);
    EXPECT_EQ(snappy_compress(rest, rest_len, packed.data(), &n), SNAPPY_OK);
    packed.resize(n);
  } else if (compressor == 2) {
    uLongf n = compressBound(rest_len);
    packed.resize(n);
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(rest), rest_len),
              Z_OK);
    packed.resize(n);
  } else {
    packed.resize(ZSTD_compressBound(rest_len));
    const std::size_t n = ZSTD_compress(packed.data(), packed.size(), rest, rest_len, 1);
    EXPECT_EQ(ZSTD_isError(n), 0U);
    packed.resize(n);
  }
  std::vector<std::byte> out;
  put32(out, 0);
  put32(out, 7);
  put32(out, 0);
  put32(out, 2012);
  put32(out, 2013);
  put32(out, static_cast<std::int32_t>(rest_len));
  out.push_back(static_cast<std::byte>(compressor));
  for (char c : packed) out.push_back(static_cast<std::byte>(c));
  set_length(out);
  return out;
}

JudgedMessage judge(const std::vector<std::byte>& msg, std::size_t split = 0) {
  // The driver writes a message in several pieces: split it once.
  std::vector<std::span<const std::byte>> pieces;
  if (split > 0 && split < msg.size()) {
    pieces.emplace_back(msg.data(), split);
    pieces.emplace_back(msg.data() + split, msg.size() - split);
  } else {
    pieces.emplace_back(msg.data(), msg.size());
  }
  return judge_message(pieces);
}

const WriteTarget kAll{};

// What a command may write, read from the document the server gets: its
// own $db, every namespace it names, its database where it names none.
TEST(WireJudgeTest, ACommandsTargetsAreReadFromTheDocumentSent) {
  struct Case {
    const char* command;
    std::vector<WriteTarget> targets;
  };
  const Case cases[] = {
      {R"({"ping": 1})", {}},
      {R"({"find": "orders", "filter": {}})", {}},
      {R"({"aggregate": "orders", "pipeline": [{"$match": {}}], "cursor": {}})", {}},
      {R"({"drop": "orders"})", {{"shop", "orders"}}},
      {R"({"insert": "orders", "documents": [{}]})", {{"shop", "orders"}}},
      // The body's own $db is where the server writes.
      {R"({"drop": "c", "$db": "fence"})", {{"fence", "c"}}},
      {R"({"insert": "c", "documents": [], "$db": "fence"})", {{"fence", "c"}}},
      {R"({"dropDatabase": 1, "$db": "fence"})", {{"fence", ""}}},
      {R"({"renameCollection": "shop.a", "to": "other.b"})", {{"shop", "a"}, {"other", "b"}}},
      {R"({"renameCollection": "shop.a"})", {kAll}},
      {R"({"dropDatabase": 1})", {{"shop", ""}}},
      {R"({"drop": 1})", {{"shop", ""}}},
      {R"({"cloneCollectionAsCapped": "a", "toCollection": "b", "size": 1})", {{"shop", "a"}, {"shop", "b"}}},
      // Commands run on admin that write other databases.
      {R"({"applyOps": [{"op": "i", "ns": "fence.c", "o": {}}, {"op": "c", "ns": "x.$cmd", "o": {"drop": "y"}}]})",
       {{"fence", "c"}, {"x", ""}}},
      {R"({"applyOps": [{"op": "c", "ns": "a.$cmd", "o": {"applyOps": [{"op": "i", "ns": "b.c", "o": {}}]}}]})",
       {{"a", ""}, {"b", "c"}}},
      {R"({"applyOps": [{"op": "i"}]})", {kAll}},
      {R"({"applyOps": 1})", {kAll}},
      {R"({"bulkWrite": 1, "ops": [{"insert": 0, "document": {}}], "nsInfo": [{"ns": "fence.c"}, {"ns": "d.e"}]})",
       {{"fence", "c"}, {"d", "e"}}},
      {R"({"bulkWrite": 1, "ops": []})", {kAll}},
      {R"({"mapReduce": "src", "map": "", "reduce": "", "out": {"inline": 1}})", {}},
      {R"({"mapReduce": "src", "map": "", "reduce": "", "out": "dst"})", {{"shop", "dst"}}},
      {R"({"mapReduce": "src", "map": "", "reduce": "", "out": {"replace": "dst", "db": "fence"}})",
       {{"fence", "dst"}}},
      {R"({"applyOps2": 1})", {{"shop", ""}}},
      // An aggregation that writes: the collection its stage names.
      {R"({"aggregate": "orders", "pipeline": [{"$out": "copy"}], "cursor": {}})", {{"shop", "copy"}}},
      {R"({"aggregate": "orders", "pipeline": [{"$out": {"db": "other", "coll": "c"}}], "cursor": {}})",
       {{"other", "c"}}},
      {R"({"aggregate": "orders", "pipeline": [{"$merge": {"into": {"db": "other", "coll": "c"}}}], "cursor": {}})",
       {{"other", "c"}}},
      {R"({"aggregate": "orders", "pipeline": [{"$merge": "c"}], "cursor": {}, "$db": "fence"})", {{"fence", "c"}}},
      {R"({"aggregate": "orders", "pipeline": [{"$merge": {"on": "_id"}}], "cursor": {}})", {{"shop", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    bson::Document command = doc(c.command);
    EXPECT_EQ(command_targets("shop", command.get()), c.targets);
  }
}

// The judge reads the message as it goes on the wire: its body's $db, the
// documents of a sequence, a compressed message once unpacked, whatever
// pieces the driver writes it in.
TEST(WireJudgeTest, AMessageIsJudgedFromItsBytes) {
  const auto insert = op_msg(R"({"insert": "c", "ordered": true, "$db": "fence"})", "documents",
                             {R"({"a": 1})", R"({"a": 2})", R"({"a": 3})"});
  for (std::size_t split : {std::size_t{0}, std::size_t{3}, std::size_t{21}, std::size_t{40}, insert.size() - 1}) {
    SCOPED_TRACE(split);
    const JudgedMessage judged = judge(insert, split);
    EXPECT_EQ(judged.name, "insert");
    EXPECT_EQ(judged.targets, (std::vector<WriteTarget>{{"fence", "c"}}));
    EXPECT_EQ(judged.documents, 3U);
  }
  for (std::uint8_t compressor : {1, 2, 3}) {
    SCOPED_TRACE(int(compressor));
    const JudgedMessage judged = judge(compressed(insert, compressor), 30);
    EXPECT_EQ(judged.targets, (std::vector<WriteTarget>{{"fence", "c"}}));
    EXPECT_EQ(judged.documents, 3U);
  }
  // A bulkWrite's namespaces sent as a sequence.
  const auto bulk = op_msg(R"({"bulkWrite": 1, "$db": "admin"})", "nsInfo", {R"({"ns": "fence.c"})"});
  EXPECT_EQ(judge(bulk).targets, (std::vector<WriteTarget>{{"fence", "c"}}));
  // A cursor's write stage.
  const auto out = op_msg(R"({"aggregate": "a", "pipeline": [{"$out": "b"}], "cursor": {}, "$db": "fence"})");
  EXPECT_EQ(judge(out).targets, (std::vector<WriteTarget>{{"fence", "b"}}));
  // A read writes nothing; a write that wants no reply says so.
  EXPECT_TRUE(judge(op_msg(R"({"find": "c", "$db": "fence"})")).targets.empty());
  EXPECT_TRUE(judge(op_msg(R"({"delete": "c", "$db": "fence"})", {}, {}, 2)).unanswered);
  // A retryable write carries its key.
  const auto retried = op_msg(
      R"({"insert": "c", "$db": "fence", "lsid": {"id": {"$binary": {"base64": "AAAAAAAAAAAAAAAAAAAAAA==", "subType": "04"}}}, "txnNumber": {"$numberLong": "5"}})");
  EXPECT_FALSE(judge(retried).retry_key.empty());
  EXPECT_TRUE(judge(insert).retry_key.empty());
}

// A message the judge cannot read may write anything.
TEST(WireJudgeTest, AMessageItCannotReadMayWriteEverywhere) {
  auto torn = op_msg(R"({"insert": "c", "$db": "fence"})");
  torn[25] = std::byte{0x7f};  // the body's length
  std::vector<std::byte> unknown_opcode = op_msg(R"({"insert": "c"})");
  unknown_opcode[12] = std::byte{0xd2};  // 2002, a legacy insert
  unknown_opcode[13] = std::byte{0x07};
  auto bad_compression = compressed(op_msg(R"({"insert": "c"})"), 2);
  bad_compression[30] = std::byte{0};
  for (const auto* msg : {&torn, &unknown_opcode, &bad_compression}) {
    EXPECT_EQ(judge(*msg).targets, (std::vector<WriteTarget>{kAll}));
  }
  EXPECT_EQ(judge(std::vector<std::byte>(10)).targets, (std::vector<WriteTarget>{kAll}));
}

// The handshake's reply names the connection and the server's process.
TEST(WireJudgeTest, AHandshakeNamesItsConnectionAndProcess) {
  const auto reply = op_msg(
      R"({"isWritablePrimary": true, "connectionId": 17, "topologyVersion": {"processId": {"$oid": "65f0a1b2c3d4e5f601234567"}, "counter": 0}, "ok": 1})");
  const Handshake read = read_handshake(reply);
  EXPECT_TRUE(read.has_connection_id);
  EXPECT_EQ(read.connection_id, 17);
  EXPECT_EQ(read.process_id, "65f0a1b2c3d4e5f601234567");
  const Handshake bare = read_handshake(op_msg(R"({"ok": 1})"));
  EXPECT_FALSE(bare.has_connection_id);
  EXPECT_TRUE(bare.process_id.empty());
}

// A server's answer about a write of unknown outcome counts only when it
// could show the write: it lists the asking connection. The replies are in
// the shape of a MongoDB 7.0 {currentOp: 1, $all: true, $or: [...]}
// (entries trimmed to the fields read).
TEST(WireJudgeTest, AnAnswerCountsOnlyWhenItCouldShowTheWrite) {
  struct Case {
    const char* reply;
    Answer answer;
  };
  const Case cases[] = {
      {R"({"inprog": [{"connectionId": 9, "active": true, "op": "command"}], "ok": 1})", Answer::settled},
      {R"({"inprog": [{"connectionId": 9, "active": true}, {"connectionId": 17, "active": false}], "ok": 1})",
       Answer::still_there},
      {R"({"inprog": [{"connectionId": {"$numberLong": "17"}, "op": "insert"}, {"connectionId": 9}], "ok": 1})",
       Answer::still_there},
      // Lists nothing, not even the asking connection: a server that does
      // not list connections.
      {R"({"inprog": [], "ok": 1})", Answer::cannot_tell},
      {R"({"inprog": [{"connectionId": 17}], "ok": 1})", Answer::cannot_tell},
      {R"({"ok": 1})", Answer::cannot_tell},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(read_current_op(doc(c.reply).get(), 17, 9), c.answer);
  }
}

}  // namespace
}  // namespace mg::mongo
