#include "mongo/write_gate.hpp"

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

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

// What a command may write, read from the command: nothing for a read; the
// collection it names for a write of one collection; both collections of a
// rename; the whole database for a command that names none, for one the
// program does not know, and for an aggregation that writes (and the
// database its stage names).
TEST(WriteGateTest, ACommandsTargetsAreReadFromIt) {
  struct Case {
    const char* command;
    std::vector<WriteTarget> targets;
  };
  const Case cases[] = {
      {R"({"ping": 1})", {}},
      {R"({"find": "orders", "filter": {}})", {}},
      {R"({"aggregate": "orders", "pipeline": [{"$match": {}}], "cursor": {}})", {}},
      {R"({"listCollections": 1})", {}},
      {R"({"drop": "orders"})", {{"shop", "orders"}}},
      {R"({"insert": "orders", "documents": [{}]})", {{"shop", "orders"}}},
      {R"({"createIndexes": "orders", "indexes": []})", {{"shop", "orders"}}},
      {R"({"create": "orders"})", {{"shop", "orders"}}},
      {R"({"renameCollection": "shop.a", "to": "other.b"})", {{"shop", "a"}, {"other", "b"}}},
      {R"({"dropDatabase": 1})", {{"shop", ""}}},
      {R"({"drop": 1})", {{"shop", ""}}},
      {R"({"applyOps": []})", {{"shop", ""}}},
      {R"({"aggregate": "orders", "pipeline": [{"$out": "copy"}], "cursor": {}})", {{"shop", ""}}},
      {R"({"aggregate": "orders", "pipeline": [{"$merge": {"into": {"db": "other", "coll": "c"}}}], "cursor": {}})",
       {{"shop", ""}, {"other", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    bson::Document command = doc(c.command);
    EXPECT_EQ(command_targets("shop", command.get()), c.targets);
  }
}

// A failed call's outcome is unknown when its connection failed once the
// message may have gone: on a pooled connection, any network failure but a
// failed connect; a server's refusal, or a failure to find a server, is an
// answer.
TEST(WriteGateTest, AFailureLeavesTheOutcomeUnknownOnlyAfterTheMessageMayHaveGone) {
  struct Case {
    std::uint32_t domain;
    std::uint32_t code;
    bool unknown;
  };
  const Case cases[] = {
      {MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, true},
      {MONGOC_ERROR_PROTOCOL, MONGOC_ERROR_PROTOCOL_INVALID_REPLY, true},
      {MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT, false},
      {MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_NAME_RESOLUTION, false},
      {MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE, false},
      {MONGOC_ERROR_SERVER, 11000, false},
  };
  for (const Case& c : cases) {
    bson_error_t error{};
    error.domain = c.domain;
    error.code = c.code;
    EXPECT_EQ(outcome_unknown(nullptr, error), c.unknown) << c.domain << "/" << c.code;
  }
}

}  // namespace
}  // namespace mg::mongo
