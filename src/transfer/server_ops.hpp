#pragma once
// The server operations of the transfer jobs that the general driver layer
// does not offer: an insert of many documents that reports per-document
// failures instead of failing whole, and the listing cursors of a dump.
//
// Each runs on the caller's lease; one thread at a time per lease.

#include <bson/bson.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bson/document.hpp"
#include "core/error.hpp"
#include "mongo/client.hpp"

namespace mg::transfer {

struct WriteFailure {
  std::uint64_t index = 0;  // position in the batch
  std::string message;
};

// What the server made of one batch.
struct BatchOutcome {
  std::uint64_t inserted = 0;
  // The server refused some documents (a bulk-write failure); empty when
  // every document was stored.
  std::vector<WriteFailure> failures;
  bool bulk_failed = false;
  // The server stored the batch but could not confirm the write concern
  // (the driver's error for it): a bulk failure without per-document
  // errors.
  std::optional<AppError> write_concern;
};

// Reads what insertMany reported (`ok`, its error and its reply) for a batch
// of `count` documents: per-document write errors and write-concern errors
// are an outcome; any other failure is the error.
Result<BatchOutcome> batch_outcome(bool ok, const bson_error_t& error, const bson_t& reply, std::size_t count);

// Inserts the documents in one insertMany. "validate" is off so that the
// server, not the driver, judges each document. A failure that is not about
// single documents or the write concern (network, a refused command) is the
// error.
Result<BatchOutcome> insert_batch(mongo::Lease& lease, std::string_view db, std::string_view coll,
                                  std::span<const bson_t* const> documents, bool ordered);

// Every entry of listCollections, filtered to `name` when given.
Result<std::vector<bson::Document>> list_collection_entries(mongo::Lease& lease, std::string_view db,
                                                            const std::optional<std::string>& name);

// The index specifications of a collection. `command_failed` is set (and
// an empty list returned) when the command itself fails; a failure while
// reading later batches is the error.
Result<std::vector<bson::Document>> list_index_specs(mongo::Lease& lease, std::string_view db, std::string_view coll,
                                                     bool& command_failed);

// Whether the collection exists and is capped (its order of insertion
// decides what it keeps).
Result<bool> is_capped_collection(mongo::Lease& lease, std::string_view db, std::string_view coll);

// Drops a collection; a collection that does not exist counts as dropped.
Status drop_collection(mongo::Lease& lease, std::string_view db, std::string_view coll);

// Whether a converted server error carries this code name
// ("NamespaceExists" for 48, "NamespaceNotFound" for 26).
bool has_code_name(const AppError& error, std::string_view code_name);

}  // namespace mg::transfer
