/*
 * Opens a find or an aggregation through a leased connection and hands its documents out one at a
 * time. Both openers bundle the lease, the collection handle and the driver's cursor into one
 * Cursor, so the connection stays held while reading goes on. next() does the reading and
 * collect() loops over it. Once the handles are gone, reading reports an exhausted cursor instead
 * of calling the driver.
 */
#include "mongo/cursor.hpp"

#include <mongoc/mongoc.h>

#include "mongo/collection.hpp"
#include "mongo/driver_error.hpp"
#include "mongo/operations.hpp"

namespace mg::mongo {

struct Cursor::Handles {
  CollectionPtr collection;
  CursorPtr cursor;  // after the collection: destroyed first
};

Cursor::Cursor(Lease lease, mongoc_collection_t* collection, mongoc_cursor_t* cursor)
    : lease_(std::move(lease)), handles_(std::make_unique<Handles>()) {
  handles_->collection.reset(collection);
  handles_->cursor.reset(cursor);
}

// Defaulted here, where Handles is complete, as unique_ptr needs; the source is left without
// handles.
Cursor::Cursor(Cursor&&) noexcept = default;

// The handles always go before the lease gives their connection back: once
// pushed, the connection may be in another thread's hands.
Cursor& Cursor::operator=(Cursor&& other) noexcept {
  if (this != &other) {
    handles_.reset();
    lease_ = std::move(other.lease_);
    handles_ = std::move(other.handles_);
  }
  return *this;
}

Cursor::~Cursor() { handles_.reset(); }

// Leaves the Cursor without handles, so a later next() gives null and id() gives 0.
Lease Cursor::take_lease() && {
  handles_.reset();
  return std::move(lease_);
}

Result<Cursor> Cursor::find(Lease lease, std::string_view db, std::string_view coll, const bson_t& filter,
                            const bson_t* opts) {
  CollectionPtr collection = TRY(open_collection(lease, db, coll));
  mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(collection.get(), &filter, opts, nullptr);
  // The new Cursor takes over the collection handle, hence release(): two owners would destroy it
  // twice.
  return Cursor(std::move(lease), collection.release(), cursor);
}

Result<Cursor> Cursor::aggregate(Lease lease, std::string_view db, std::string_view coll, const bson_t& pipeline,
                                 const bson_t* opts) {
  CollectionPtr collection = TRY(open_collection(lease, db, coll));
  mongoc_cursor_t* cursor = mongoc_collection_aggregate(collection.get(), MONGOC_QUERY_NONE, &pipeline, opts, nullptr);
  return Cursor(std::move(lease), collection.release(), cursor);
}

Result<const bson_t*> Cursor::next() {
  const bson_t* doc = nullptr;
  if (!handles_) return doc;  // closed by take_lease or moved from
  if (mongoc_cursor_next(handles_->cursor.get(), &doc)) return doc;
  bson_error_t error;
  const bson_t* reply = nullptr;
  // A false from mongoc_cursor_next means either the end or a failure; only this check tells them
  // apart.
  if (mongoc_cursor_error_document(handles_->cursor.get(), &error, &reply)) {
    return fail(app_error_from_driver(error, reply));
  }
  return static_cast<const bson_t*>(nullptr);
}

void Cursor::set_batch_size(std::uint32_t documents) {
  if (handles_) mongoc_cursor_set_batch_size(handles_->cursor.get(), documents);
}

std::int64_t Cursor::id() const { return handles_ ? mongoc_cursor_get_id(handles_->cursor.get()) : 0; }

Status Cursor::kill(Lease& lease, std::string_view db, std::string_view coll, std::int64_t id) {
  // Resolved before the command is built, so an early return leaves no bson_t to destroy. For id
  // 42 the command carries cursors: [42].
  const std::string coll_name = TRY(collection_name(db, coll));
  bson_t command = BSON_INITIALIZER;
  bson_append_utf8(&command, "killCursors", -1, coll_name.c_str(), static_cast<int>(coll_name.size()));
  bson_t ids;
  bson_append_array_begin(&command, "cursors", -1, &ids);
  bson_append_int64(&ids, "0", 1, id);
  bson_append_array_end(&command, &ids);
  auto reply = run_command(lease, db, command);
  bson_destroy(&command);
  // Only a failed command counts; what the reply lists about the cursor is not read.
  if (!reply) return fail(std::move(reply).error());
  return {};
}

std::uint32_t Cursor::batch_size() const { return handles_ ? mongoc_cursor_get_batch_size(handles_->cursor.get()) : 0; }

Result<std::vector<bson::Document>> Cursor::collect() {
  std::vector<bson::Document> docs;
  for (;;) {
    const bson_t* doc = TRY(next());
    if (doc == nullptr) return docs;
    // Copied because the following next() invalidates doc.
    docs.push_back(bson::Document::copy_of(*doc));
  }
}

}  // namespace mg::mongo
