#pragma once
// Scoped libmongoc handles shared by the operation and cursor code.

#include <mongoc/mongoc.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "mongo/client.hpp"

namespace mg::mongo {

struct CollectionDeleter {
  void operator()(mongoc_collection_t* coll) const { mongoc_collection_destroy(coll); }
};
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;

struct CursorDeleter {
  void operator()(mongoc_cursor_t* cursor) const { mongoc_cursor_destroy(cursor); }
};
using CursorPtr = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;

// A database name checked against the server's naming rules, as a C string
// for the driver: not empty, shorter than 64 bytes, none of / \ . " $ or a
// space (the name "$external" excepted), no NUL (libmongoc would cut the
// name there and address another database). libmongoc aborts the process on
// some names the server refuses (an empty one), so every name is checked
// before any driver call.
// Error: "mongo.invalidArgument" with a detail naming the rule.
Result<std::string> database_name(std::string_view name);

// A collection name checked the same way: not empty, not starting with ".",
// no "$" and no NUL, and with its database name ("db.coll") at most 255
// bytes. System collections ("system.profile") are valid names.
// Error: "mongo.invalidArgument" with a detail naming the rule.
Result<std::string> collection_name(std::string_view db, std::string_view coll);

// The collection `coll` of database `db` on the leased connection, with the
// database's default options. Errors: as database_name and collection_name.
Result<CollectionPtr> open_collection(Lease& lease, std::string_view db, std::string_view coll);

}  // namespace mg::mongo
