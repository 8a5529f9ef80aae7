#pragma once
// Scoped libmongoc handles shared by the operation and cursor code, inside
// this layer.

#include <mongoc/mongoc.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "mongo/client.hpp"
#include "mongo/names.hpp"

namespace mg::mongo {

struct CollectionDeleter {
  void operator()(mongoc_collection_t* coll) const { mongoc_collection_destroy(coll); }
};
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;

struct CursorDeleter {
  void operator()(mongoc_cursor_t* cursor) const { mongoc_cursor_destroy(cursor); }
};
using CursorPtr = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;

// The collection `coll` of database `db` on the leased connection, with the
// database's default options. Errors: as database_name and collection_name.
Result<CollectionPtr> open_collection(Lease& lease, std::string_view db, std::string_view coll);

}  // namespace mg::mongo
