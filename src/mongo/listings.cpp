/*
 * Runs libmongoc's listing helpers on a leased connection and copies what their cursors yield into
 * owned documents. Both listings check their names first, then hand the cursor to one shared loop
 * that chooses between entries, an error and a flagged empty answer. The connection number takes
 * another path, through the hello reply of a selected server.
 */
#include "mongo/listings.hpp"

#include <mongoc/mongoc.h>

#include <memory>
#include <string>

#include "mongo/collection.hpp"
#include "mongo/driver_error.hpp"
#include "mongo/operations.hpp"

namespace mg::mongo {

namespace {

struct DatabaseDeleter {
  void operator()(mongoc_database_t* db) const { mongoc_database_destroy(db); }
};

Result<std::vector<bson::Document>> drain(mongoc_cursor_t* cursor, bool* failed_at_start) {
  std::vector<bson::Document> out;
  // Points into the cursor and holds only until the next advance, hence the copy of each entry.
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor, &doc)) out.push_back(bson::Document::copy_of(*doc));
  bson_error_t error;
  const bson_t* reply = nullptr;
  // The error reply belongs to the cursor: converted before the cursor goes.
  if (mongoc_cursor_error_document(cursor, &error, &reply)) {
    // The flag is only ever raised here, so a caller clears it beforehand. A failure after two
    // entries drops both and returns the error.
    if (failed_at_start != nullptr && out.empty()) {
      *failed_at_start = true;
      return std::vector<bson::Document>();
    }
    return fail(app_error_from_driver(error, reply));
  }
  return out;
}

}  // namespace

Result<std::vector<bson::Document>> list_collection_specs(Lease& lease, std::string_view db, const bson_t* opts,
                                                          bool* failed_at_start) {
  const std::string db_name = TRY(database_name(db));
  std::unique_ptr<mongoc_database_t, DatabaseDeleter> database(
      mongoc_client_get_database(lease.get(), db_name.c_str()));
  CursorPtr cursor(mongoc_database_find_collections_with_opts(database.get(), opts));
  return drain(cursor.get(), failed_at_start);
}

Result<std::vector<bson::Document>> list_index_specs(Lease& lease, std::string_view db, std::string_view coll,
                                                     bool* failed_at_start) {
  CollectionPtr collection = TRY(open_collection(lease, db, coll));
  CursorPtr cursor(mongoc_collection_find_indexes_with_opts(collection.get(), nullptr));
  return drain(cursor.get(), failed_at_start);
}

std::int64_t server_connection_id(Lease& lease) {
  bson_error_t error;
  mongoc_server_description_t* sd = mongoc_client_select_server(lease.get(), false, nullptr, &error);
  // A failed selection gives the same 0 as a missing number; its error is dropped.
  if (sd == nullptr) return 0;
  std::int64_t id = 0;
  bson_iter_t it;
  // Borrowed from the description, so the number is read out before that is destroyed.
  const bson_t* hello = mongoc_server_description_hello_response(sd);
  if (hello != nullptr && bson_iter_init_find(&it, hello, "connectionId") && BSON_ITER_HOLDS_NUMBER(&it)) {
    id = bson_iter_as_int64(&it);
  }
  mongoc_server_description_destroy(sd);
  return id;
}

}  // namespace mg::mongo
