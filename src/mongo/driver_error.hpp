#pragma once
// Conversion of driver failures into AppError: the one place where a
// libmongoc error becomes a "mongo" or "mongo.*" code.
//
// libmongoc reports a failure as a bson_error_t (domain, code, message) and,
// for server round trips, a reply document. The pool is switched to error
// API version 2, so every server-reported error arrives in the SERVER domain
// with the server's own code; the code name, the write errors and the
// write-concern errors are only in the reply, which is why every conversion
// takes it. The full mapping table is in driver_error.cpp.

#include <bson/bson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mg::mongo {

// The general conversion, for commands, cursors, client creation and every
// write except insert-many. `reply` is the reply document libmongoc returned
// with the error, or null when there is none.
AppError app_error_from_driver(const bson_error_t& error, const bson_t* reply = nullptr);

// The conversion for a failed insert-many: only the first write error counts,
// and a batch that failed only on write concern is a plain "mongo" error with
// the full text. Failures that are not about the written documents (network,
// server selection, a refused command) convert as in app_error_from_driver.
AppError app_error_from_insert_many(const bson_error_t& error, const bson_t* reply);

// Inspects the reply of a call that libmongoc reported as successful: a
// write error, a write-concern error or an "ok" of 0 still means failure.
// Returns the failure, or std::nullopt when the reply is clean.
enum class WriteKind { single, insert_many };
std::optional<AppError> failure_in_reply(const bson_t& reply, WriteKind kind = WriteKind::single);

// The server's standard name of an error code ("CommandNotFound" for 59), or
// the empty text for a code the table does not know. Used when a reply
// carries a code without its name.
std::string_view server_code_name(int64_t code);

// The driver's complete description of an error: its message and where it
// came from. The detail of the catch-all "mongo" code.
std::string driver_error_full_text(const bson_error_t& error, const bson_t* reply = nullptr);

// Whether the driver failed a write only on its write concern.
bool is_write_concern_error(const bson_error_t& error);

// A bson_error_t built by the layer itself (for local failures that must go
// through the same table, such as an unencodable document).
bson_error_t make_driver_error(uint32_t domain, uint32_t code, std::string_view message);

}  // namespace mg::mongo
