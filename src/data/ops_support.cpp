/*
 * Runs a single command through a database or collection handle opened on a leased client and
 * returns the reply as an owned document. Both functions take ownership of the reply first and
 * judge success afterwards; the write path also searches the reply itself for failures.
 */
#include "data/ops_support.hpp"

#include <mongoc/mongoc.h>

#include <memory>
#include <string>

#include "mongo/collection.hpp"
#include "mongo/driver_error.hpp"

namespace mg::data {

namespace {

struct DatabaseDeleter {
  void operator()(mongoc_database_t* db) const { mongoc_database_destroy(db); }
};
using DatabasePtr = std::unique_ptr<mongoc_database_t, DatabaseDeleter>;

}  // namespace

Result<bson::Document> database_write_command(mongo::Lease& lease, std::string_view db, const bson_t& command) {
  const std::string db_name = TRY(mongo::database_name(db));
  // The driver needs a NUL-terminated name, which a string_view does not promise, hence the
  // std::string copy. The handle belongs to the leased client and is destroyed on return, while
  // the caller still holds the lease.
  DatabasePtr database(mongoc_client_get_database(lease.get(), db_name.c_str()));
  bson_t raw_reply;
  bson_error_t error;
  const bool ok = mongoc_database_write_command_with_opts(database.get(), &command, nullptr, &raw_reply, &error);
  // The driver fills the reply on failure as well, so it is taken over before the check: the error
  // return then frees it and can still read the server's details from it.
  bson::Document reply = bson::Document::steal(&raw_reply);
  if (!ok) return fail(mongo::app_error_from_driver(error, &reply.get()));
  // The driver reports a reply with write errors, or a write-concern error
  // it did not flag, as done; neither may pass as success.
  if (auto failure = mongo::failure_in_reply(reply.get())) return fail(std::move(*failure));
  return reply;
}

Result<bson::Document> collection_read_command(mongo::Lease& lease, std::string_view db, std::string_view coll,
                                               const bson_t& command) {
  mongo::CollectionPtr collection = TRY(mongo::open_collection(lease, db, coll));
  bson_t raw_reply;
  bson_error_t error;
  const bool ok =
      mongoc_collection_read_command_with_opts(collection.get(), &command, nullptr, nullptr, &raw_reply, &error);
  bson::Document reply = bson::Document::steal(&raw_reply);
  if (!ok) return fail(mongo::app_error_from_driver(error, &reply.get()));
  return reply;
}

}  // namespace mg::data
