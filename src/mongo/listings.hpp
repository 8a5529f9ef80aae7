#pragma once
// The listings a server gives of what it holds, read whole through the
// driver's own helpers (which follow a server's older forms of the
// commands): its collections, a collection's indexes, and the number a
// server gave the connection in its handshake.
//
// Thread-safety: as the Lease each takes (one thread at a time).

#include <bson/bson.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "mongo/client.hpp"
#include "mongo/document.hpp"

namespace mg::mongo {

// The collection entries of `db` (listCollections), with the options
// `opts` ("filter", "nameOnly", "maxTimeMS"; may be null). When
// `failed_at_start` is given, a listing that fails before its first entry
// sets it and answers no entries instead of the error.
Result<std::vector<bson::Document>> list_collection_specs(Lease& lease, std::string_view db, const bson_t* opts,
                                                          bool* failed_at_start = nullptr);

// The index specifications of `db`.`coll` (listIndexes); `failed_at_start`
// as above.
Result<std::vector<bson::Document>> list_index_specs(Lease& lease, std::string_view db, std::string_view coll,
                                                     bool* failed_at_start = nullptr);

// The server's number for the connection of `lease`, from the handshake
// that selecting the server makes; 0 when it does not say.
std::int64_t server_connection_id(Lease& lease);

}  // namespace mg::mongo
