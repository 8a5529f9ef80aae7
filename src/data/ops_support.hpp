#pragma once
// Driver calls shared by the data-operation commands that the general
// operations of the driver layer do not cover: commands that read or write
// through a collection or database handle (so the connection's read
// preference, read concern and write concern apply, as with the driver's own
// helpers), each returning the server's reply so that an error keeps the
// server's code name.

#include <bson/bson.h>

#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "mongo/client.hpp"
#include "mongo/document.hpp"

namespace mg::data {

// A write command on database `db` (drop, dropDatabase, dropIndexes, update)
// with the database's write concern. A reply carrying write errors, a
// write-concern error or a failed "ok" is a failure.
Result<bson::Document> database_write_command(mongo::Lease& lease, std::string_view db, const bson_t& command);

// A read command on collection `db`.`coll` (distinct) with the collection's
// read preference and read concern.
Result<bson::Document> collection_read_command(mongo::Lease& lease, std::string_view db, std::string_view coll,
                                               const bson_t& command);

}  // namespace mg::data
