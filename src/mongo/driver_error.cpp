#include "mongo/driver_error.hpp"

#include "mongo/wire_door.hpp"

#include <mongoc/mongoc.h>

#include <algorithm>
#include <cstring>

namespace mg::mongo {

// How libmongoc's (domain, code) pairs map to our codes, error API version 2.
// The first matching row wins.
//
//  domain                  code                          ->  AppError
//  ----------------------  ----------------------------  -------------------------------------
//  COMMAND                 COMMAND_INVALID_ARG (22)      ->  "mongo.invalidArgument"  (bad option,
//                                                            malformed connection string, a replace
//                                                            document with $-operators, ...)
//  NAMESPACE               any (invalid db/coll name)    ->  "mongo.invalidArgument"
//  CLIENT                  CLIENT_AUTHENTICATE (11)      ->  "mongo.auth"
//  SASL, SCRAM             any                           ->  "mongo.auth"
//  STREAM                  STREAM_NAME_RESOLUTION (3)    ->  "mongo.dns"  (also SRV lookups at
//                                                            pool creation)
//  STREAM                  any other (socket, connect)   ->  "mongo.network"
//  SERVER_SELECTION        SELECTION_FAILURE (13053)     ->  "mongo.unreachable"
//  SERVER, WRITE_CONCERN,  reply has writeErrors         ->  first one: 11000 "mongo.duplicateKey",
//  COLLECTION, QUERY,                                        else "mongo.write"
//  COMMAND (other codes)   reply has writeConcernError(s)->  "mongo.writeConcern"
//                          domain WRITE_CONCERN          ->  "mongo.writeConcern"
//                          domain SERVER, code 13        ->  "mongo.unauthorized"
//                          domain SERVER, code 50        ->  "mongo.timeout"
//                          domain SERVER, other code     ->  "mongo.command" {codeName}
//  everything else (BSON, PROTOCOL, CURSOR, POOL, GRIDFS, TRANSACTION, client-side
//  encryption, other CLIENT codes such as a shut-down client or a too-large
//  message, SERVER_SELECTION for an incompatible wire version)
//                                                        ->  "mongo" with the full text
//
// Inside insert-many the write rows differ: only the first write error
// counts, and a write-concern error alone gives "mongo" with the full text.
//
// Client-side connection problems (refused connection, failed host lookup of
// a plain host name) surface inside the server-selection error, so they read
// as "mongo.unreachable"; only SRV lookups report "mongo.dns".

namespace {

const char* domain_name(uint32_t domain) {
  switch (domain) {
    case MONGOC_ERROR_CLIENT:
      return "client";
    case MONGOC_ERROR_STREAM:
      return "stream";
    case MONGOC_ERROR_PROTOCOL:
      return "protocol";
    case MONGOC_ERROR_CURSOR:
      return "cursor";
    case MONGOC_ERROR_QUERY:
      return "query";
    case MONGOC_ERROR_INSERT:
      return "insert";
    case MONGOC_ERROR_SASL:
      return "SASL";
    case MONGOC_ERROR_BSON:
      return "BSON";
    case MONGOC_ERROR_MATCHER:
      return "matcher";
    case MONGOC_ERROR_NAMESPACE:
      return "namespace";
    case MONGOC_ERROR_COMMAND:
      return "command";
    case MONGOC_ERROR_COLLECTION:
      return "collection";
    case MONGOC_ERROR_GRIDFS:
      return "GridFS";
    case MONGOC_ERROR_SCRAM:
      return "SCRAM";
    case MONGOC_ERROR_SERVER_SELECTION:
      return "server selection";
    case MONGOC_ERROR_WRITE_CONCERN:
      return "write concern";
    case MONGOC_ERROR_SERVER:
      return "server";
    case MONGOC_ERROR_TRANSACTION:
      return "transaction";
    case MONGOC_ERROR_CLIENT_SIDE_ENCRYPTION:
      return "client-side encryption";
    case MONGOC_ERROR_POOL:
      return "pool";
    default:
      return "driver";
  }
}

std::string message_of(const bson_error_t& error) {
  return std::string(error.message, strnlen(error.message, sizeof error.message));
}

// Reads a string member of `doc`, or nothing.
std::optional<std::string> string_member(const bson_t& doc, const char* key) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, &doc, key) && BSON_ITER_HOLDS_UTF8(&it)) {
    uint32_t length = 0;
    const char* text = bson_iter_utf8(&it, &length);
    return std::string(text, length);
  }
  return std::nullopt;
}

std::optional<int64_t> number_member(const bson_t& doc, const char* key) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, &doc, key) && BSON_ITER_HOLDS_NUMBER(&it)) return bson_iter_as_int64(&it);
  return std::nullopt;
}

// The first element of the array member `key` when it is a document.
// `out` becomes a read-only view into `doc`, valid while `doc` is.
bool first_array_document(const bson_t& doc, const char* key, bson_t& out) {
  bson_iter_t it;
  bson_iter_t child;
  if (!bson_iter_init_find(&it, &doc, key) || !BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &child)) {
    return false;
  }
  if (!bson_iter_next(&child) || !BSON_ITER_HOLDS_DOCUMENT(&child)) return false;
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  bson_iter_document(&child, &length, &data);
  return bson_init_static(&out, data, length);
}

bool has_nonempty_array(const bson_t& doc, const char* key) {
  bson_iter_t it;
  bson_iter_t child;
  return bson_iter_init_find(&it, &doc, key) && BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &child) &&
         bson_iter_next(&child);
}

// The write-concern error of a reply: the first of "writeConcernErrors" (the
// write paths) or "writeConcernError" (a plain command's reply).
bool write_concern_error(const bson_t& reply, bson_t& out) {
  if (first_array_document(reply, "writeConcernErrors", out)) return true;
  bson_iter_t it;
  if (bson_iter_init_find(&it, &reply, "writeConcernError") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&it, &length, &data);
    return bson_init_static(&out, data, length);
  }
  return false;
}

AppError from_write_error(const bson_t& write_error) {
  auto code = number_member(write_error, "code").value_or(0);
  AppError out(code == 11000 ? "mongo.duplicateKey" : "mongo.write");
  out.with_detail(string_member(write_error, "errmsg").value_or(""));
  return out;
}

std::string write_concern_text(const bson_t& wce) {
  std::string text = "write concern error";
  if (auto code = number_member(wce, "code")) text += " " + std::to_string(*code);
  if (auto msg = string_member(wce, "errmsg")) text += ": " + *msg;
  return text;
}

AppError from_write_concern_error(const bson_t& wce) {
  return AppError("mongo.writeConcern").with_detail(string_member(wce, "errmsg").value_or(""));
}

// A failure the server reported for a whole command.
AppError from_command_error(int64_t code, std::string message, const bson_t* reply) {
  if (code == 13) return AppError("mongo.unauthorized").with_detail(std::move(message));
  if (code == 50) return AppError("mongo.timeout").with_detail(std::move(message));
  std::optional<std::string> name;
  if (reply != nullptr) name = string_member(*reply, "codeName");
  AppError out("mongo.command");
  out.with_param("codeName", name ? *name : std::string(server_code_name(code)));
  out.with_detail(std::move(message));
  return out;
}

// The server's message: the reply's complete "errmsg" when there is one
// (the error's own message is cut at about 500 bytes).
std::string server_message(const bson_error_t& error, const bson_t* reply) {
  if (reply != nullptr) {
    if (auto msg = string_member(*reply, "errmsg")) return *msg;
  }
  return message_of(error);
}

bool is_server_reported(uint32_t domain) {
  switch (domain) {
    case MONGOC_ERROR_SERVER:
    case MONGOC_ERROR_WRITE_CONCERN:
    case MONGOC_ERROR_COLLECTION:
    case MONGOC_ERROR_QUERY:
    case MONGOC_ERROR_COMMAND:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string driver_error_full_text(const bson_error_t& error, const bson_t* reply) {
  std::string text = message_of(error);
  text += " (";
  text += domain_name(error.domain);
  text += " error ";
  text += std::to_string(error.code);
  text += ")";
  bson_t wce;
  if (reply != nullptr && write_concern_error(*reply, wce)) {
    text += "; ";
    text += write_concern_text(wce);
  }
  return text;
}

bool is_write_concern_error(const bson_error_t& error) { return error.domain == MONGOC_ERROR_WRITE_CONCERN; }

bson_error_t make_driver_error(uint32_t domain, uint32_t code, std::string_view message) {
  bson_error_t error;
  std::string text(message.substr(0, 500));
  bson_set_error(&error, domain, code, "%s", text.c_str());
  return error;
}

AppError app_error_from_driver(const bson_error_t& error, const bson_t* reply) {
  // A message the door refused failed for the door's reason.
  if (auto refused = take_door_refusal()) return std::move(*refused);
  const uint32_t domain = error.domain;
  const uint32_t code = error.code;

  if ((domain == MONGOC_ERROR_COMMAND && code == MONGOC_ERROR_COMMAND_INVALID_ARG) ||
      domain == MONGOC_ERROR_NAMESPACE) {
    return AppError("mongo.invalidArgument").with_detail(message_of(error));
  }
  if ((domain == MONGOC_ERROR_CLIENT && code == MONGOC_ERROR_CLIENT_AUTHENTICATE) || domain == MONGOC_ERROR_SASL ||
      domain == MONGOC_ERROR_SCRAM) {
    return AppError("mongo.auth").with_detail(message_of(error));
  }
  if (domain == MONGOC_ERROR_STREAM) {
    if (code == MONGOC_ERROR_STREAM_NAME_RESOLUTION) return AppError("mongo.dns").with_detail(message_of(error));
    return AppError("mongo.network").with_detail(message_of(error));
  }
  if (domain == MONGOC_ERROR_SERVER_SELECTION && code == MONGOC_ERROR_SERVER_SELECTION_FAILURE) {
    return AppError("mongo.unreachable").with_detail(message_of(error));
  }
  if (is_server_reported(domain)) {
    bson_t item;
    if (reply != nullptr && first_array_document(*reply, "writeErrors", item)) return from_write_error(item);
    if (reply != nullptr && write_concern_error(*reply, item)) return from_write_concern_error(item);
    if (domain == MONGOC_ERROR_WRITE_CONCERN) return AppError("mongo.writeConcern").with_detail(message_of(error));
    if (domain == MONGOC_ERROR_SERVER) return from_command_error(code, server_message(error, reply), reply);
  }
  return AppError("mongo").with_detail(driver_error_full_text(error, reply));
}

AppError app_error_from_insert_many(const bson_error_t& error, const bson_t* reply) {
  if (auto refused = take_door_refusal()) return std::move(*refused);
  if (reply != nullptr) {
    bson_t item;
    if (first_array_document(*reply, "writeErrors", item)) return from_write_error(item);
    if (write_concern_error(*reply, item)) return AppError("mongo").with_detail(driver_error_full_text(error, reply));
  }
  return app_error_from_driver(error, reply);
}

std::optional<AppError> failure_in_reply(const bson_t& reply, WriteKind kind) {
  bson_t item;
  if (first_array_document(reply, "writeErrors", item)) return from_write_error(item);
  if (has_nonempty_array(reply, "writeErrors")) return AppError("mongo.write");
  if (write_concern_error(reply, item)) {
    if (kind == WriteKind::insert_many) return AppError("mongo").with_detail(write_concern_text(item));
    return from_write_concern_error(item);
  }
  bson_iter_t it;
  if (bson_iter_init_find(&it, &reply, "ok") && !bson_iter_as_bool(&it)) {
    auto code = number_member(reply, "code").value_or(0);
    return from_command_error(code, string_member(reply, "errmsg").value_or(""), &reply);
  }
  return std::nullopt;
}

}  // namespace mg::mongo
