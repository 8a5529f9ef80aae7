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

// A name for the server as a C string. Refuses embedded NUL characters:
// libmongoc would cut the name there and address another namespace.
Result<std::string> namespace_part(std::string_view name, const char* what);

// The collection `coll` of database `db` on the leased connection, with the
// database's default options.
Result<CollectionPtr> open_collection(Lease& lease, std::string_view db, std::string_view coll);

}  // namespace mg::mongo
