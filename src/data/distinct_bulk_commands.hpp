#pragma once
// Distinct values of one field, and updates and deletes of every document
// matching a filter typed in shell syntax.
//
// Filters are parsed before the connection is looked up (a blank filter
// matches every document; confirming that is the interface's business).
// Errors: the parser's "parse." errors, "conn.notConnected",
// "docs.badUpdate", and every driver error converted. A write that fails
// part way reports the error, never a count.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "bson/bson_fwd.hpp"
#include "core/json.hpp"

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "ipc/reply_spec.hpp"
#include "query/value.hpp"
#include "state/app_state.hpp"

namespace mg::data {

// Most distinct values returned; the rest are dropped silently.
inline constexpr std::size_t kDistinctLimit = 1000;
// Server time limit of a distinct, in milliseconds.
inline constexpr std::int64_t kDistinctMaxTimeMs = 10000;

// An update is a document of update operators or a pipeline of stages.
using UpdateSpec = std::variant<query::Document, std::vector<query::Document>>;

// Parses the update text: a document as is, an array as a pipeline (each
// element a document, else "parse.stageNotObject"), any other value
// "docs.badUpdate"; blank text "parse.valueEnd".
Result<UpdateSpec> parse_update(std::string_view text);

// The check every driver makes before sending an update document: it must
// not be empty and its first key must be an operator ("$..."). Fails with
// "mongo.invalidArgument"; pipelines are left to the server.
Status check_update_document(const query::Document& update);

// The relaxed Extended JSON of at most kDistinctLimit values of a distinct
// reply's "values", in the reply's order.
mg::Json distinct_values_json(const bson_t& reply);

struct UpdateSummary {
  std::uint64_t matched = 0;
  std::uint64_t modified = 0;
};
const ipc::ReplySpec<UpdateSummary>& reply_spec(std::type_identity<UpdateSummary>);
UpdateSummary json_sample(std::type_identity<UpdateSummary>);
using ipc::replies::to_json;

// The counts of an update command's reply ("n" matched, "nModified"). A reply
// with write errors or a write-concern error is a failure even though the
// server answered ok: 1 ("mongo.duplicateKey", "mongo.write",
// "mongo.writeConcern").
Result<UpdateSummary> update_summary_from_reply(const bson_t& reply);

// The distinct values of `field`, bounded by the server's time limit. A
// server that refuses that limit on distinct gets the command again without
// it, bounded on this side instead: once `reply_wait` has passed without a
// reply, the reply and its connection are given up ("mongo.timeout").
Result<mg::Json> distinct_values(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                 std::string_view coll, std::string_view field, std::optional<std::string_view> filter,
                                 std::chrono::milliseconds reply_wait = std::chrono::milliseconds(kDistinctMaxTimeMs));

// A bulk update that someone follows and may stop: it runs in batches of
// the matching documents, in _id order (a document is met once, however the
// update moves it in other indexes), each a range of _ids (served by the _id
// index) sized to take about a second, or more where each round trip costs
// much whatever its size, so that the whole costs in proportion to its
// documents. After each batch `progress` gets the documents matched so far; a
// cancel is seen between batches, and what the batches before it changed
// stays changed ("job.cancelled" with the params matched and modified, the
// counts of those batches).
struct UpdateRun {
  CancelToken token;
  std::function<void(std::uint64_t matched)> progress;
};

// The size of the next batch after one of `size` documents took `took`,
// where the quickest batch so far took `overhead` (about what a round trip
// costs whatever its size): doubled below a quarter second; above a
// second, halved when its documents made most of its time, else doubled,
// so that a server that pays much for every round trip gets few of them
// (at least 1, at most kMostUpdateBatch).
inline constexpr std::uint64_t kFirstUpdateBatch = 16;
inline constexpr std::uint64_t kMostUpdateBatch = 100000;
std::uint64_t next_update_batch(std::uint64_t size, std::chrono::steady_clock::duration took,
                                std::chrono::steady_clock::duration overhead);

// One update command over every matching document, or, with `run`, the
// batches above.
Result<UpdateSummary> update_many(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                  std::string_view coll, std::string_view filter, std::string_view update,
                                  const UpdateRun* run = nullptr);

Result<std::uint64_t> delete_many(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                  std::string_view coll, std::string_view filter);

}  // namespace mg::data
