#pragma once
// Listing, creating, dropping and hiding the indexes of one collection.
//
// list_indexes joins three answers: the specifications (the first batch of
// listIndexes, the only step whose failure fails the command), the sizes of
// a $collStats aggregation and the usage of an $indexStats aggregation; the
// last two are best effort and leave null figures when unavailable.
// Errors: "conn.notConnected", the parser's "parse." errors (keys and
// options of create_index, before the connection is looked up), and every
// driver error converted.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "data/index_description.hpp"
#include "ipc/reply_spec.hpp"
#include "state/app_state.hpp"

namespace mg::data {

// The index specifications of a listIndexes reply: the documents of
// cursor.firstBatch in order, other elements skipped; none when the reply
// lacks either part.
std::vector<bson::DocumentView> index_specs_from_reply(bson::DocumentView reply);

Result<std::vector<IndexInfo>> list_indexes(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                            std::string_view coll);

// Whether a createIndexes reply says that every index asked for was there
// already: as many indexes after as before, or the server's note saying so.
bool indexes_already_existed(bson::DocumentView reply);

// Creates one index (or finds it there already); its name (the empty text
// when the options gave a name that is not a text). No field of the
// server's reply is read: the view, which lists the collection's indexes,
// says whether that index was there already.
Result<std::string> create_index(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                 std::string_view coll, std::string_view keys, std::optional<std::string_view> options);

// Drops one index by name. The name "*" is refused ("mongo.invalidArgument")
// without contacting the server, which would drop every index but _id.
Status drop_index(const state::AppState& state, std::string_view conn_id, std::string_view db, std::string_view coll,
                  std::string_view name);

Status set_index_hidden(const state::AppState& state, std::string_view conn_id, std::string_view db,
                        std::string_view coll, std::string_view name, bool hidden);

}  // namespace mg::data
