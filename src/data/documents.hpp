#pragma once
// The document commands of one collection: find, count, insert, replace
// and delete.
//
// Each resolves the collection through the connection registry, runs one
// driver operation and returns its result as JSON. Documents and ids that
// go back to the interface are in canonical Extended JSON, so every value
// keeps its BSON type. Every call blocks its worker thread while the server
// answers; calls on one connection run in parallel over its pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json.hpp"

#include "core/error.hpp"
#include "ipc/reply_spec.hpp"
#include "query/find_query.hpp"
#include "state/app_state.hpp"

namespace mg::data {

// Documents returned without a limit of the query's own.
inline constexpr std::int64_t kDefaultFindLimit = 20;

// The reply of a find or an aggregation: the documents' list as one raw
// reply part (see ipc/json_text.hpp), and the time the query took.
struct DocsResult {
  mg::Json docs;
  double elapsed_ms = 0;
};
// {"docs": [canonical Extended JSON], "elapsedMs": float}. The second form
// moves the list into the reply, without a copy.
void to_json(mg::Json& out, const DocsResult& found);
void to_json(mg::Json& out, DocsResult&& found);
ipc::shape::RecordShape json_shape(std::type_identity<DocsResult>);
DocsResult json_sample(std::type_identity<DocsResult>);

// The reply of a count.
struct CountResult {
  std::uint64_t count = 0;
  // From the collection's metadata rather than counted.
  bool estimated = false;
};
// {"count", "estimated"}.
const ipc::ReplySpec<CountResult>& reply_spec(std::type_identity<CountResult>);
CountResult json_sample(std::type_identity<CountResult>);
using ipc::replies::to_json;

// The documents of a query, as DocsResult. The limit is the
// query's when above 0, else 20; the time limit the query's when not 0,
// else 60 s. "elapsedMs" covers the find and every batch, not the
// conversion. The whole cursor is read.
// Errors: "conn.notConnected" (checked before the query is parsed),
// "parse.", "other" for a collation that is not one, the driver's.
Result<DocsResult> find_documents(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                  std::string_view coll, const query::FindQuery& query);

// A count of the documents matching a filter with at least one field, or
// the collection's estimate ("estimated" true) for an
// absent, blank or empty filter. Time limit as for find.
// Errors: "conn.notConnected", "parse.", the driver's.
Result<CountResult> count_documents(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                    std::string_view coll, const std::optional<std::string>& filter,
                                    std::optional<std::uint64_t> max_time_ms);

// Inserts one typed document or an array of them, in order, and returns the
// id of each in input order (a document typed without "_id" gets a new
// ObjectId first). Errors: "parse.", "docs.nothingToInsert" (both before
// the connection is looked up), "conn.notConnected", the driver's (also
// when part of the documents were stored). The text is let go once it is
// read, and each document's values once they are in its BSON: a large
// document is held about once on its way to the driver.
Result<mg::Json> insert_documents(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                  std::string_view coll, std::string documents);

// Replaces the document whose "_id" is `id` (Extended JSON, either mode)
// with the typed `document`; its "_id", when typed, must equal the id.
// Errors: "other" (an id that is not Extended JSON), "parse.",
// "docs.idImmutable", "conn.notConnected", "docs.notFound", the driver's.
// Held about once, as for insert_documents.
Status replace_document(const state::AppState& state, std::string_view conn_id, std::string_view db,
                        std::string_view coll, const mg::Json& id, std::string document);

// Deletes the document whose "_id" is `id`; returns 0 or 1.
// Errors: "other" (bad id), "conn.notConnected", the driver's.
Result<std::int64_t> delete_document(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                     std::string_view coll, const mg::Json& id);

}  // namespace mg::data
