/*
 * Checks how failures reported by libmongoc become AppErrors with the application's own codes,
 * parameters and detail text. A bson_error_t built by make_driver_error, with or without a reply
 * parsed from Extended JSON, goes through app_error_from_driver or its insert-many variant.
 * failure_in_reply gets a reply alone, for calls the driver counted as successful, and
 * server_code_name turns a server's number into its name. The cases sit in tables whose rows share
 * no state, so a row can be added or moved freely. Many rows differ only in the reply's shape,
 * since that can decide the code as much as the error's number does.
 */
#include "mongo/driver_error.hpp"

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <optional>
#include <string>
#include <vector>

#include "bson_json.hpp"

namespace mg::mongo {
namespace {

using testing::doc_from_json;

// One driver failure and the AppError it must become. A null reply passes no document at all,
// while "{}" passes an empty one; both occur in the table.
struct DriverErrorCase {
  const char* name;
  uint32_t domain;
  uint32_t code;
  const char* message;
  const char* reply;  // Extended JSON, or null for no reply
  // Plain "mongo" is the catch-all for failures without a code of their own.
  const char* expected_code;
  // nullopt demands that there be no params whatever, while "" demands a "codeName" that is empty,
  // as for the unknown code 987654.
  std::optional<std::string> code_name;  // expected "codeName" param, if any
  // Null skips only the comparison of the text; some detail must still be there.
  const char* expected_detail;           // exact detail, or null to skip
};

// Replies below are shaped like those libmongoc 1.23 returns (observed
// against the test server): command replies as sent by the server, write
// replies as the driver's own summary document.
const std::vector<DriverErrorCase> kCases = {
    {"malformed string", MONGOC_ERROR_COMMAND, MONGOC_ERROR_COMMAND_INVALID_ARG, "Invalid host string in URI", nullptr,
     "mongo.invalidArgument", std::nullopt, "Invalid host string in URI"},
    {"invalid namespace", MONGOC_ERROR_NAMESPACE, MONGOC_ERROR_NAMESPACE_INVALID, "Invalid database name", nullptr,
     "mongo.invalidArgument", std::nullopt, "Invalid database name"},
    {"authentication", MONGOC_ERROR_CLIENT, MONGOC_ERROR_CLIENT_AUTHENTICATE, "Authentication failed.", "{}",
     "mongo.auth", std::nullopt, "Authentication failed."},
    {"SCRAM conversation", MONGOC_ERROR_SCRAM, MONGOC_ERROR_SCRAM_PROTOCOL_ERROR, "bad proof", nullptr, "mongo.auth",
     std::nullopt, "bad proof"},
    {"SASL", MONGOC_ERROR_SASL, 1, "sasl failed", nullptr, "mongo.auth", std::nullopt, "sasl failed"},
    {"SRV lookup", MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_NAME_RESOLUTION, "Failed to look up SRV record", nullptr,
     "mongo.dns", std::nullopt, "Failed to look up SRV record"},
    {"socket", MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, "Failed to read 4 bytes: socket error or timeout",
     nullptr, "mongo.network", std::nullopt, "Failed to read 4 bytes: socket error or timeout"},
    {"connect", MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT, "connection refused", nullptr, "mongo.network",
     std::nullopt, "connection refused"},
    {"server selection", MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE,
     "No suitable servers found", "{}", "mongo.unreachable", std::nullopt, "No suitable servers found"},
    {"incompatible server", MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_BAD_WIRE_VERSION,
     "wire version too old", nullptr, "mongo", std::nullopt, nullptr},
    {"unauthorized", MONGOC_ERROR_SERVER, 13, "not authorized on admin",
     R"({"ok": 0.0, "errmsg": "not authorized on admin", "code": 13, "codeName": "Unauthorized"})",
     "mongo.unauthorized", std::nullopt, "not authorized on admin"},
    {"time limit", MONGOC_ERROR_SERVER, 50, "operation exceeded time limit",
     R"({"ok": 0.0, "errmsg": "operation exceeded time limit", "code": 50, "codeName": "MaxTimeMSExpired"})",
     "mongo.timeout", std::nullopt, "operation exceeded time limit"},
    {"command with code name", MONGOC_ERROR_SERVER, 59, "no such command: 'nope'",
     R"({"ok": 0.0, "errmsg": "no such command: 'nope'", "code": 59, "codeName": "CommandNotFound"})", "mongo.command",
     "CommandNotFound", "no such command: 'nope'"},
    {"code name from the table", MONGOC_ERROR_SERVER, 26, "ns not found", R"({"ok": 0, "errmsg": "ns not found"})",
     "mongo.command", "NamespaceNotFound", "ns not found"},
    {"code name without reply", MONGOC_ERROR_SERVER, 26, "ns not found", nullptr, "mongo.command", "NamespaceNotFound",
     "ns not found"},
    {"unknown code", MONGOC_ERROR_SERVER, 987654, "odd", nullptr, "mongo.command", "", "odd"},
    {"duplicate key write", MONGOC_ERROR_SERVER, 11000, "E11000 duplicate key error",
     R"({"insertedCount": 0, "writeErrors": [{"index": 0, "code": 11000, "errmsg": "E11000 dup full text"}]})",
     "mongo.duplicateKey", std::nullopt, "E11000 dup full text"},
    {"other write error", MONGOC_ERROR_SERVER, 121, "bson::Document failed validation",
     R"({"writeErrors": [{"index": 0, "code": 121, "errmsg": "bson::Document failed validation"}]})", "mongo.write",
     std::nullopt, "bson::Document failed validation"},
    {"write concern", MONGOC_ERROR_WRITE_CONCERN, 64, "waiting for replication timed out",
     R"({"nModified": 1, "writeConcernErrors": [{"code": 64, "errmsg": "waiting for replication timed out"}]})",
     "mongo.writeConcern", std::nullopt, "waiting for replication timed out"},
    {"write concern of a command", MONGOC_ERROR_SERVER, 64, "wc",
     R"({"ok": 1, "writeConcernError": {"code": 64, "errmsg": "wc failed"}})", "mongo.writeConcern", std::nullopt,
     "wc failed"},
    {"duplicate key as command error", MONGOC_ERROR_SERVER, 11000, "E11000 while building index",
     R"({"ok": 0, "errmsg": "E11000 while building index", "code": 11000, "codeName": "DuplicateKey"})",
     "mongo.command", "DuplicateKey", "E11000 while building index"},
    {"BSON", MONGOC_ERROR_BSON, MONGOC_ERROR_BSON_INVALID, "invalid document", nullptr, "mongo", std::nullopt, nullptr},
    {"protocol", MONGOC_ERROR_PROTOCOL, MONGOC_ERROR_PROTOCOL_INVALID_REPLY, "invalid reply", nullptr, "mongo",
     std::nullopt, nullptr},
    {"client too big", MONGOC_ERROR_CLIENT, MONGOC_ERROR_CLIENT_TOO_BIG, "message too big", nullptr, "mongo",
     std::nullopt, nullptr},
    {"cursor", MONGOC_ERROR_CURSOR, MONGOC_ERROR_CURSOR_INVALID_CURSOR, "invalid cursor", nullptr, "mongo",
     std::nullopt, nullptr},
    {"transaction", MONGOC_ERROR_TRANSACTION, MONGOC_ERROR_TRANSACTION_INVALID_STATE, "no transaction", nullptr,
     "mongo", std::nullopt, nullptr},
};

// The same number can end differently by the reply's shape: 11000 inside "writeErrors" is
// mongo.duplicateKey, but 11000 as the code of a reply with "ok" 0 is mongo.command with the name
// DuplicateKey. Likewise 64 becomes mongo.writeConcern through "writeConcernError" although "ok"
// is 1. Where the reply's errmsg differs from the error's message, the detail is the reply's:
// "E11000 dup full text", not "E11000 duplicate key error".
TEST(DriverError, TableOfKinds) {
  for (const DriverErrorCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const bson_error_t error = make_driver_error(c.domain, c.code, c.message);
    std::optional<bson::Document> reply;
    if (c.reply != nullptr) reply = doc_from_json(c.reply);
    const AppError out = app_error_from_driver(error, reply ? &reply->get() : nullptr);
    EXPECT_EQ(out.code(), c.expected_code);
    if (c.code_name) {
      // The exact size also rules out params besides "codeName". A failed ASSERT leaves the whole
      // test, so the rows after it are not run, whereas a failed EXPECT goes on.
      ASSERT_EQ(out.params().size(), 1u);
      EXPECT_EQ(out.params().at("codeName"), *c.code_name);
    } else {
      EXPECT_TRUE(out.params().empty()) << out.to_text();
    }
    ASSERT_TRUE(out.detail().has_value());
    if (c.expected_detail != nullptr) {
      EXPECT_EQ(*out.detail(), c.expected_detail);
    }
  }
}

// The catch-all adds the error's domain and number to the message, here "(BSON error 18)", because
// the code "mongo" alone tells neither. This is why its rows in the table above leave the expected
// detail null.
TEST(DriverError, CatchAllCarriesTheFullText) {
  const bson_error_t error = make_driver_error(MONGOC_ERROR_BSON, MONGOC_ERROR_BSON_INVALID, "invalid document");
  const AppError out = app_error_from_driver(error);
  EXPECT_EQ(out.code(), "mongo");
  EXPECT_EQ(*out.detail(), "invalid document (BSON error 18)");
}

TEST(DriverError, CommandMessageComesWhole) {
  // The error's own message is cut at about 500 bytes; the reply's is not.
  const std::string long_message(800, 'x');
  const bson_error_t error = make_driver_error(MONGOC_ERROR_SERVER, 2, long_message);
  // The message is nothing but "x", so it can be spliced into the JSON without escaping.
  bson::Document reply =
      doc_from_json(R"({"ok": 0, "code": 2, "codeName": "BadValue", "errmsg": ")" + long_message + R"("})");
  const AppError out = app_error_from_driver(error, &reply.get());
  EXPECT_EQ(out.code(), "mongo.command");
  // All 800 characters can only have come from the reply's errmsg.
  EXPECT_EQ(out.detail()->size(), 800u);
}

// For an insert of many documents the first entry of "writeErrors" decides: 121 followed by 11000
// is mongo.write, not mongo.duplicateKey. A write-concern error alone yields plain "mongo" here,
// where app_error_from_driver gives mongo.writeConcern.
TEST(DriverError, InsertManyLooksOnlyAtTheFirstWriteError) {
  struct InsertCase {
    const char* name;
    const char* reply;
    const char* expected_code;
  };
  const InsertCase cases[] = {
      {"first 121, then 11000",
       R"({"writeErrors": [{"index": 1, "code": 121, "errmsg": "failed validation"},
                           {"index": 2, "code": 11000, "errmsg": "dup"}]})",
       "mongo.write"},
      {"first 11000", R"({"writeErrors": [{"index": 0, "code": 11000, "errmsg": "dup"}]})", "mongo.duplicateKey"},
      {"only write concern", R"({"insertedCount": 2, "writeConcernErrors": [{"code": 64, "errmsg": "wc timeout"}]})",
       "mongo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The driver's error is the same for each case, so the differing codes can come only from the
    // reply.
    const bson_error_t error = make_driver_error(MONGOC_ERROR_SERVER, 64, "write failed");
    bson::Document reply = doc_from_json(c.reply);
    EXPECT_EQ(app_error_from_insert_many(error, &reply.get()).code(), c.expected_code);
  }
  // The plain "mongo" keeps the write-concern error's text.
  bson::Document reply = doc_from_json(R"({"writeConcernErrors": [{"code": 64, "errmsg": "wc timeout"}]})");
  // Here the error's domain is the write-concern one rather than the server's, and the detail must
  // still hold the text.
  const AppError only_wc =
      app_error_from_insert_many(make_driver_error(MONGOC_ERROR_WRITE_CONCERN, 64, "wc timeout"), &reply.get());
  EXPECT_NE(only_wc.detail()->find("wc timeout"), std::string::npos) << only_wc.to_text();
  // Failures that are not about the documents convert as usual.
  EXPECT_EQ(
      app_error_from_insert_many(make_driver_error(MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, "reset"), nullptr)
          .code(),
      "mongo.network");
}

// A call the driver counts as successful may still carry a failure in its reply. An absent "ok" is
// no failure, as in {"insertedCount": 3}, nor is an empty "writeErrors"; yet "ok" 1 beside a
// "writeConcernError" is one.
TEST(DriverError, FailureInReplyOfASuccessfulCall) {
  struct ReplyCase {
    const char* name;
    const char* reply;
    // In these rows the kind matters for write-concern errors: the same reply gives
    // mongo.writeConcern for a single write and "mongo" for insert_many.
    WriteKind kind;
    // nullopt means the reply must be read as free of failure.
    std::optional<std::string> expected_code;
  };
  const ReplyCase cases[] = {
      {"clean", R"({"ok": 1.0})", WriteKind::single, std::nullopt},
      {"clean write summary", R"({"insertedCount": 3})", WriteKind::insert_many, std::nullopt},
      {"empty write error list", R"({"writeErrors": []})", WriteKind::single, std::nullopt},
      {"ok 0", R"({"ok": 0, "code": 59, "codeName": "CommandNotFound", "errmsg": "no"})", WriteKind::single,
       "mongo.command"},
      {"ok false as int", R"({"ok": 0, "code": 13, "errmsg": "no"})", WriteKind::single, "mongo.unauthorized"},
      {"write error", R"({"writeErrors": [{"code": 11000, "errmsg": "dup"}]})", WriteKind::single,
       "mongo.duplicateKey"},
      {"write concern", R"({"writeConcernErrors": [{"code": 64, "errmsg": "wc"}]})", WriteKind::single,
       "mongo.writeConcern"},
      {"write concern in insert-many", R"({"writeConcernErrors": [{"code": 64, "errmsg": "wc"}]})",
       WriteKind::insert_many, "mongo"},
      {"command write concern", R"({"ok": 1, "writeConcernError": {"code": 100, "errmsg": "wc"}})", WriteKind::single,
       "mongo.writeConcern"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bson::Document reply = doc_from_json(c.reply);
    const std::optional<AppError> out = failure_in_reply(reply.get(), c.kind);
    if (c.expected_code) {
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(out->code(), *c.expected_code);
    } else {
      // The message is built only when the expectation fails, that is, when out holds an error, so
      // the dereference is valid.
      EXPECT_FALSE(out.has_value()) << out->to_text();
    }
  }
  // The kind is left to its default here, and the params must carry the server's code name just as
  // they do for an error from the driver.
  bson::Document reply = doc_from_json(R"({"ok": 0, "code": 59, "codeName": "CommandNotFound", "errmsg": "no"})");
  EXPECT_EQ(failure_in_reply(reply.get())->params().at("codeName"), "CommandNotFound");
}

// A number without a known name, be it zero, negative, a gap such as 3 or far out of range, gives
// an empty name rather than a failure. The "unknown code" row of the first table rests on this:
// its "codeName" is expected to be "".
TEST(DriverError, ServerCodeNames) {
  const std::pair<int64_t, std::string_view> cases[] = {
      {1, "InternalError"},
      {2, "BadValue"},
      {13, "Unauthorized"},
      {26, "NamespaceNotFound"},
      {50, "MaxTimeMSExpired"},
      {59, "CommandNotFound"},
      {121, "DocumentValidationFailure"},
      {11000, "DuplicateKey"},
      {46841, "ClientMarkedKilled"},
      {0, ""},
      {3, ""},
      {-1, ""},
      {99999999, ""},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(server_code_name(code), name) << code;
}

}  // namespace
}  // namespace mg::mongo
