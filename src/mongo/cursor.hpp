#pragma once
// A cursor over the documents of a find or an aggregation, reading batch
// after batch from the server, with its failure converted like every other
// driver error.
//
// The Cursor owns the Lease it reads through (and the collection handle), so
// it can be returned from the function that opened it; lease() lends the
// connection for other operations meanwhile, and take_lease() ends the
// cursor and hands the connection on. Move-only; one thread at a time.

#include <bson/bson.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "mongo/client.hpp"
#include "mongo/document.hpp"

// The driver's own type names, declared as the driver declares them.
// NOLINTBEGIN(bugprone-reserved-identifier, readability-identifier-naming)
typedef struct _mongoc_cursor_t mongoc_cursor_t;
typedef struct _mongoc_collection_t mongoc_collection_t;
// NOLINTEND(bugprone-reserved-identifier, readability-identifier-naming)

namespace mg::mongo {

class Cursor {
 public:
  // A find on `db`.`coll` with `filter` and libmongoc find options `opts`
  // (may be null): "projection", "sort", "skip", "limit", "maxTimeMS",
  // "collation", "hint" and the rest. Nothing is sent until next().
  static Result<Cursor> find(Lease lease, std::string_view db, std::string_view coll, const bson_t& filter,
                             const bson_t* opts = nullptr);
  // An aggregation; `pipeline` is a BSON array of stages. `opts` may carry
  // "maxTimeMS", "allowDiskUse", "batchSize", "collation", "hint".
  static Result<Cursor> aggregate(Lease lease, std::string_view db, std::string_view coll, const bson_t& pipeline,
                                  const bson_t* opts = nullptr);

  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;
  ~Cursor();

  // The next document, valid until the next call or the end of the Cursor;
  // null when the cursor is exhausted. Once it failed, it keeps failing.
  Result<const bson_t*> next();

  // Reads every remaining document. On a failure the documents read so far
  // are dropped and only the error is returned.
  Result<std::vector<bson::Document>> collect();

  // The number of documents asked for in each later reply (getMore).
  void set_batch_size(std::uint32_t documents);
  // The number asked for in the next reply (0: the server's default).
  std::uint32_t batch_size() const;

  // The server's id of the cursor: 0 before the first reply and once the
  // server has no more documents.
  std::int64_t id() const;

  // Ends the server's cursor `id` on `db`.`coll` through `lease`, which
  // may be another connection than the cursor's: a read waiting on the
  // cursor's connection is ended by the server. A cursor the server no
  // longer knows counts as ended.
  static Status kill(Lease& lease, std::string_view db, std::string_view coll, std::int64_t id);

  // The cursor's connection, borrowed; do not move it out (use take_lease).
  Lease& lease() { return lease_; }
  // Closes the cursor and returns its connection.
  Lease take_lease() &&;

 private:
  Cursor(Lease lease, mongoc_collection_t* collection, mongoc_cursor_t* cursor);

  // Declared in order of construction; destroyed cursor first.
  Lease lease_;
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

}  // namespace mg::mongo
