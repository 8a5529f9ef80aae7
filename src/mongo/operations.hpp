#pragma once
// The operations every data command is built from, each returning Result and
// converting driver failures in one place (driver_error.hpp).
//
// Each takes the Lease it runs on; the caller leases once per command and
// may run several operations on it. Replies are read for write errors,
// write-concern errors and a failed "ok" even where libmongoc reports
// success, so a failed write is never reported as success.
//
// Database and collection names are checked against the server's naming
// rules before any driver call (collection.hpp) and refused with
// "mongo.invalidArgument"; valid names are passed on unchanged.
//
// Every operation that may write passes the gate (write_gate.hpp): it
// waits for the fences of what it writes, then holds them until its reply
// has come. Besides its own errors, each may fail as that wait does
// ("job.cancelled", "docs.fenceWaitCancelled").

#include <bson/bson.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "mongo/client.hpp"
#include "mongo/document.hpp"

namespace mg::mongo {

// Runs `command` on database `db` with the primary read preference and no
// option of our own; `opts` (may be null) are libmongoc command options.
// Returns the whole reply. A command that may write passes the gate as
// command_targets() says (the writer: runCommand, or a WriterScope's).
Result<bson::Document> run_command(Lease& lease, std::string_view db, const bson_t& command,
                                   const bson_t* opts = nullptr);
// The same on a connection leased for this one call.
Result<bson::Document> run_command(Client& client, std::string_view db, const bson_t& command,
                                   const bson_t* opts = nullptr);

// Inserts one document. A document without "_id" is given a new ObjectId as
// its first field before it is sent; the id is returned either way.
Result<Value> insert_one(Lease& lease, std::string_view db, std::string_view coll, const bson_t& document);

// Inserts the documents in order (ordered insert, the server's default write
// concern). Ids as for insert_one; the result holds one id per input
// position. Documents are not validated on our side: the server decides.
// On failure nothing tells which documents were stored before it. An empty
// list fails with "mongo.invalidArgument".
// The refusal of an empty insert.
AppError empty_insert_error();
Result<std::vector<Value>> insert_many(Lease& lease, std::string_view db, std::string_view coll,
                                       std::span<const bson_t* const> documents);

struct UpdateResult {
  int64_t matched = 0;
  int64_t modified = 0;
};

// The largest document a server stores (its maxBsonObjectSize).
inline constexpr std::uint32_t kMaxDocumentBytes = 16 * 1024 * 1024;

// What replace_one checks before it sends anything: a replacement over
// kMaxDocumentBytes ("mongo", as the driver refuses a large insert) and one
// with a top-level key starting with "$" ("mongo.invalidArgument").
Status check_replacement(const bson_t& replacement);

// Replaces the first document matching `filter` (no upsert), with the
// collection's write concern. The replacement is taken and let go once it
// is written into the command, so that a large one is not held twice over.
// The replacement is refused by check_replacement first.
Result<UpdateResult> replace_one(Lease& lease, std::string_view db, std::string_view coll, const bson_t& filter,
                                 bson::Document replacement);

// Applies `update` (operators, or a pipeline given as a BSON array) to every
// document matching `filter`.
Result<UpdateResult> update_many(Lease& lease, std::string_view db, std::string_view coll, const bson_t& filter,
                                 const bson_t& update, const bson_t* opts = nullptr);

// Deletes the first / every document matching `filter`; returns how many.
Result<int64_t> delete_one(Lease& lease, std::string_view db, std::string_view coll, const bson_t& filter);
Result<int64_t> delete_many(Lease& lease, std::string_view db, std::string_view coll, const bson_t& filter);

// A write command on database `db` (drop, dropDatabase, dropIndexes,
// update) with the database's write concern, at the gate as
// command_targets() says. A reply carrying write errors, a write-concern
// error or a failed "ok" is a failure.
Result<bson::Document> write_command(Lease& lease, std::string_view db, const bson_t& command);

// A read command on collection `db`.`coll` (distinct) with the collection's
// read preference and read concern; a command that may write passes the
// gate as run_command's do.
Result<bson::Document> collection_read_command(Lease& lease, std::string_view db, std::string_view coll,
                                               const bson_t& command);

// What the driver said of one insertMany, for a caller that reads it
// itself: whether it reported success, its error and its reply.
struct InsertReply {
  bool ok = false;
  bson_error_t error{};
  bson::Document reply;
};

// One insertMany of `documents` as they are ("validate" off: the server
// judges each document), ordered or not, at the gate.
Result<InsertReply> insert_documents(Lease& lease, std::string_view db, std::string_view coll,
                                     std::span<const bson_t* const> documents, bool ordered);

// Counts the documents matching `filter` (an aggregation on the server).
// `opts` may carry "maxTimeMS", "skip", "limit", "hint", "collation".
Result<int64_t> count_documents(Lease& lease, std::string_view db, std::string_view coll, const bson_t& filter,
                                const bson_t* opts = nullptr);
// The collection's document count from its metadata. `opts` may carry
// "maxTimeMS".
Result<int64_t> estimated_document_count(Lease& lease, std::string_view db, std::string_view coll,
                                         const bson_t* opts = nullptr);

}  // namespace mg::mongo
