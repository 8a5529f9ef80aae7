#include "data/distinct_bulk_commands.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "core/numeric.hpp"
#include "data/handlers.hpp"
#include "data/reply_numbers.hpp"
#include "mongo/cursor.hpp"
#include "mongo/driver_error.hpp"
#include "mongo/operations.hpp"
#include "mongo/write_gate.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"
#include "state/job_runner.hpp"

namespace mg::data {

namespace {

using Json = mg::Json;

std::uint64_t count_member(const bson_t& reply, std::string_view key) {
  return saturate_to_u64(number_member(bson::DocumentView(reply), key).value_or(0.0));
}

// A server's refusal of the "maxTimeMS" field as unknown to the command.
bool refuses_time_limit(const AppError& error) {
  if (error.code() != "mongo.command") return false;
  auto name = error.params().find("codeName");
  if (name == error.params().end() || name->second != "FailedToParse") return false;
  return error.detail() && error.detail()->find("maxTimeMS") != std::string::npos;
}

// `command` on a connection of its own that waits at most `wait` for the
// reply; past it the reply and the connection are given up.
Result<bson::Document> read_command_within(mongo::Client& client, std::string_view db, std::string_view coll,
                                           const bson_t& command, std::chrono::milliseconds wait) {
  mongo::Lease lease = TRY(client.lease_own_bounded(wait));
  const auto started = std::chrono::steady_clock::now();
  Result<bson::Document> reply = mongo::collection_read_command(lease, db, coll, command);
  if (!reply && reply.error().code() == "mongo.network" && std::chrono::steady_clock::now() - started >= wait) {
    return fail(AppError("mongo.timeout")
                    .with_detail("no reply within " + std::to_string(wait.count()) + " ms; the reply was given up"));
  }
  return reply;
}

// The order class of a BSON type: a range of one class selects values of
// that class only, so a batch's _ids are of one class (numbers of every
// width are one, as text and symbols are).
int order_class(bson_type_t type) {
  switch (type) {
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_DECIMAL128:
      return BSON_TYPE_DOUBLE;
    case BSON_TYPE_SYMBOL:
      return BSON_TYPE_UTF8;
    default:
      return static_cast<int>(type);
  }
}

// The update command of one batch: the statement of `single` (the command
// over every matching document) with its filter narrowed to the _ids from
// `first` to `last` (one order class). A range on _id is served by the _id
// index, whatever the number of documents, where a long $in beside the
// filter is read by a scan on some servers.
bson::Document batch_command(const bson_t& single, const bson_t& filter, const bson_iter_t& first,
                             const bson_iter_t& last) {
  bson_iter_t coll;
  bson_iter_t update;
  bson_iter_init_find(&coll, &single, "update");
  bson_iter_init(&update, &single);
  bson_iter_find_descendant(&update, "updates.0.u", &update);
  bson::Document command;
  bson_t* out = command.mutable_get();
  bson_append_iter(out, "update", -1, &coll);
  bson_t updates;
  bson_t statement;
  bson_t query;
  bson_t both;
  bson_t by_id;
  bson_t id;
  bson_append_array_begin(out, "updates", -1, &updates);
  bson_append_document_begin(&updates, "0", -1, &statement);
  bson_append_document_begin(&statement, "q", -1, &query);
  bson_append_array_begin(&query, "$and", -1, &both);
  BSON_APPEND_DOCUMENT(&both, "0", &filter);
  bson_append_document_begin(&both, "1", -1, &by_id);
  bson_append_document_begin(&by_id, "_id", -1, &id);
  bson_append_iter(&id, "$gte", -1, &first);
  bson_append_iter(&id, "$lte", -1, &last);
  bson_append_document_end(&by_id, &id);
  bson_append_document_end(&both, &by_id);
  bson_append_array_end(&query, &both);
  bson_append_document_end(&statement, &query);
  bson_append_iter(&statement, "u", -1, &update);
  BSON_APPEND_BOOL(&statement, "multi", true);
  bson_append_document_end(&updates, &statement);
  bson_append_array_end(out, &updates);
  return command;
}

// One _id read from the cursor, kept past the cursor's next read.
struct KeptId {
  bson::Document holder;  // {"_id": value}
  int order = 0;
  bson_iter_t value() const {
    bson_iter_t it;
    bson_iter_init_find(&it, &holder.get(), "_id");
    return it;
  }
};

// The update of `single` in batches of the _ids that `filter` matches, read
// in _id order through one cursor whose connection also sends the batches.
// Each batch names its first and last _id, not every one, so its command
// stays small however many documents it covers.
Result<UpdateSummary> update_in_batches(mongo::Lease lease, const state::CollectionHandle& handle, const bson_t& single,
                                        const bson_t& filter, const UpdateRun& run) {
  bson::Document options;
  BCON_APPEND(options.mutable_get(), "projection", "{", "_id", BCON_INT32(1), "}", "sort", "{", "_id", BCON_INT32(1),
              "}");
  mongo::Cursor ids_cursor = TRY(mongo::Cursor::find(std::move(lease), handle.db, handle.coll, filter, &options.get()));
  UpdateSummary done;
  std::uint64_t size = kFirstUpdateBatch;
  std::optional<std::chrono::steady_clock::duration> overhead;
  // The first _id of the next batch, read while the last one was closed.
  std::optional<KeptId> carried;
  const auto keep = [](const bson_iter_t& id) {
    KeptId kept;
    bson_append_iter(kept.holder.mutable_get(), "_id", 3, &id);
    kept.order = order_class(bson_iter_type(&id));
    return kept;
  };
  bool more = true;
  while (more) {
    if (run.token.is_cancelled()) {
      // What the batches before the stop did, which stays done.
      return fail(state::job_cancelled()
                      .with_param("matched", std::to_string(done.matched))
                      .with_param("modified", std::to_string(done.modified)));
    }
    std::optional<KeptId> first = std::exchange(carried, std::nullopt);
    std::optional<KeptId> last;
    std::uint64_t taken = first ? 1 : 0;
    while (taken < size) {
      const bson_t* next = TRY(ids_cursor.next());
      if (next == nullptr) {
        more = false;
        break;
      }
      bson_iter_t id;
      if (!bson_iter_init_find(&id, next, "_id")) continue;
      if (!first) {
        first = keep(id);
        ++taken;
        continue;
      }
      if (order_class(bson_iter_type(&id)) != first->order) {
        // Another order class starts the next batch.
        carried = keep(id);
        break;
      }
      last = keep(id);
      ++taken;
    }
    if (!first) break;
    const bson_iter_t from = first->value();
    const bson_iter_t to = last ? last->value() : from;
    const auto started = std::chrono::steady_clock::now();
    bson::Document reply =
        TRY(mongo::write_command(ids_cursor.lease(), handle.db, batch_command(single, filter, from, to).get()));
    const UpdateSummary batch = TRY(update_summary_from_reply(reply.get()));
    done.matched += batch.matched;
    done.modified += batch.modified;
    if (run.progress) run.progress(done.matched);
    const auto took = std::chrono::steady_clock::now() - started;
    overhead = overhead ? std::min(*overhead, took) : took;
    size = next_update_batch(size, took, *overhead);
  }
  return done;
}

}  // namespace

std::uint64_t next_update_batch(std::uint64_t size, std::chrono::steady_clock::duration took,
                                std::chrono::steady_clock::duration overhead) {
  using namespace std::chrono_literals;
  if (took < 250ms) return std::min(size * 2, kMostUpdateBatch);
  // A batch that takes long for what every round trip costs whatever its
  // size (a server that reads the whole collection for each) grows, so that
  // its documents, not its round trips, make the cost; only one whose
  // documents make most of its time shrinks.
  if (took > 1s && took - overhead > took / 2) return std::max<std::uint64_t>(size / 2, 1);
  if (took > 1s) return std::min(size * 2, kMostUpdateBatch);
  return size;
}

Result<UpdateSpec> parse_update(std::string_view text) {
  query::Value value = TRY(query::parse_shell_value(text));
  if (value.is(query::Kind::Document)) return UpdateSpec(std::move(value.as_document()));
  if (value.is(query::Kind::Array)) {
    // Parsed again as a pipeline so that its own errors (with the stage's
    // position) are the ones reported.
    std::vector<query::Document> stages = TRY(query::parse_shell_pipeline(text));
    return UpdateSpec(std::move(stages));
  }
  return fail("docs.badUpdate");
}

Status check_update_document(const query::Document& update) {
  if (update.empty()) {
    return fail(AppError("mongo.invalidArgument").with_detail("the update document is empty"));
  }
  const std::string& first = update[0].first;
  if (first.empty() || first[0] != '$') {
    return fail(AppError("mongo.invalidArgument")
                    .with_detail("invalid key '" + first + "': update only works with $ operators and pipelines"));
  }
  return {};
}

Json distinct_values_json(const bson_t& reply) {
  Json out = Json::array();
  auto values = bson::find(bson::DocumentView(reply), "values");
  if (!values || !BSON_ITER_HOLDS_ARRAY(&*values)) return out;
  auto array = bson::child_of(*values);
  if (!array) return out;
  for (const bson_iter_t& it : bson::elements(*array)) {
    if (out.size() == kDistinctLimit) break;
    out.push_back(bson::to_json(it, bson::JsonMode::relaxed));
  }
  return out;
}

Result<UpdateSummary> update_summary_from_reply(const bson_t& reply) {
  if (auto failure = mongo::failure_in_reply(reply)) return fail(std::move(*failure));
  return UpdateSummary{count_member(reply, "n"), count_member(reply, "nModified")};
}

const ipc::ReplySpec<UpdateSummary>& reply_spec(std::type_identity<UpdateSummary>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<UpdateSummary> spec{
      "UpdateSummary", {field("matched", &UpdateSummary::matched), field("modified", &UpdateSummary::modified)}};
  return spec;
}

UpdateSummary json_sample(std::type_identity<UpdateSummary>) { return {3, 2}; }

Result<Json> distinct_values(const state::AppState& state, std::string_view conn_id, std::string_view db,
                             std::string_view coll, std::string_view field, std::optional<std::string_view> filter,
                             std::chrono::milliseconds reply_wait) {
  query::Document query_doc = TRY(query::parse_shell_object(filter.value_or(std::string_view())));
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  query::Document command;
  command.append("distinct", query::Value::string(handle.coll));
  command.append("key", query::Value::string(std::string(field)));
  command.append("query", query::Value::document(std::move(query_doc)));
  command.append("maxTimeMS", query::Value::int64(reply_wait.count()));
  bson::Document bson = TRY(query::to_bson(command));
  Result<bson::Document> reply = [&]() -> Result<bson::Document> {
    mongo::Lease lease = TRY(handle.client->lease());
    return mongo::collection_read_command(lease, handle.db, handle.coll, *bson);
  }();
  if (!reply && refuses_time_limit(reply.error())) {
    // Some MongoDB-compatible servers do not know the time limit on distinct
    // and refuse the whole command. Without it the values can still be had,
    // bounded on this side instead: a server that has not answered within
    // the limit loses the connection, and the call ends.
    query::Document plain;
    for (std::size_t i = 0; i + 1 < command.size(); ++i) plain.append(command[i].first, command[i].second);
    bson::Document retry = TRY(query::to_bson(plain));
    reply = read_command_within(*handle.client, handle.db, handle.coll, *retry, reply_wait);
  }
  if (!reply) return fail(std::move(reply).error());
  return distinct_values_json(reply->get());
}

Result<UpdateSummary> update_many(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                  std::string_view coll, std::string_view filter, std::string_view update,
                                  const UpdateRun* run) {
  query::Document filter_doc = TRY(query::parse_shell_object(filter));
  bson::Document filter_bson = TRY(query::to_bson(filter_doc));
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  UpdateSpec spec = TRY(parse_update(update));

  query::Document statement;
  statement.append("q", query::Value::document(std::move(filter_doc)));
  if (auto* doc = std::get_if<query::Document>(&spec)) {
    TRY(check_update_document(*doc));
    statement.append("u", query::Value::document(std::move(*doc)));
  } else {
    query::Array stages;
    for (query::Document& stage : std::get<std::vector<query::Document>>(spec)) {
      stages.push_back(query::Value::document(std::move(stage)));
    }
    statement.append("u", query::Value::array(std::move(stages)));
  }
  statement.append("multi", query::Value::boolean(true));
  query::Document command;
  command.append("update", query::Value::string(handle.coll));
  command.append("updates", query::Value::array({query::Value::document(std::move(statement))}));
  bson::Document bson = TRY(query::to_bson(command));

  // Writes still on their way into it land first (the gate).
  const mongo::WriterScope writer(mongo::Writer::update_many);
  mongo::Lease lease = TRY(handle.client->lease());
  // The reply is checked for write errors: a server answers ok: 1 for an
  // update whose writes failed.
  if (run != nullptr) return update_in_batches(std::move(lease), handle, *bson, filter_bson.get(), *run);
  bson::Document reply = TRY(mongo::write_command(lease, handle.db, *bson));
  return update_summary_from_reply(reply.get());
}

Result<std::uint64_t> delete_many(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                  std::string_view coll, std::string_view filter) {
  query::Document filter_doc = TRY(query::parse_shell_object(filter));
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  bson::Document bson = TRY(query::to_bson(filter_doc));
  // Writes still on their way into it land first (the gate).
  const mongo::WriterScope writer(mongo::Writer::delete_many);
  mongo::Lease lease = TRY(handle.client->lease());
  const std::int64_t deleted = TRY(mongo::delete_many(lease, handle.db, handle.coll, *bson));
  return static_cast<std::uint64_t>(std::max<std::int64_t>(deleted, 0));
}

// Command handlers (rows in data/commands.cpp) and their argument records.

namespace record = ipc::record;
namespace decode = ipc::decode;
using ipc::Answer;
using ipc::Invocation;

const record::RecordSpec<DistinctValuesArgs>& record_spec(std::type_identity<DistinctValuesArgs>) {
  static const auto spec = target_spec<DistinctValuesArgs>(
      "DistinctValuesArgs", {record::required("field", &DistinctValuesArgs::field, decode::text),
                             record::optional("filter", &DistinctValuesArgs::filter, decode::text)});
  return spec;
}

const record::RecordSpec<UpdateManyArgs>& record_spec(std::type_identity<UpdateManyArgs>) {
  static const auto spec =
      target_spec<UpdateManyArgs>("UpdateManyArgs", {record::required("filter", &UpdateManyArgs::filter, decode::text),
                                                     record::required("update", &UpdateManyArgs::update, decode::text),
                                                     record::optional("jobId", &UpdateManyArgs::job_id, decode::text)});
  return spec;
}

const record::RecordSpec<DeleteManyArgs>& record_spec(std::type_identity<DeleteManyArgs>) {
  static const auto spec = target_spec<DeleteManyArgs>(
      "DeleteManyArgs", {record::required("filter", &DeleteManyArgs::filter, decode::text)});
  return spec;
}

Answer<std::vector<mg::Json>> distinct_values_command(Invocation& in, const DistinctValuesArgs& args) {
  auto state = ARG(app_state(in));
  return ipc::items_of(
      TRY(distinct_values(*state, args.conn_id, args.db, args.coll, args.field, view_of(args.filter))));
}

Answer<UpdateSummary> update_many_command(Invocation& in, const UpdateManyArgs& args) {
  auto state = ARG(app_state(in));
  if (!args.job_id) return update_many(*state, args.conn_id, args.db, args.coll, args.filter, args.update);
  return state::run_job(
             *state, in.app().events(), *args.job_id,
             [&](state::Job& job) {
               const UpdateRun run{job.token(), [&job](std::uint64_t matched) { job.progress(matched, std::nullopt); }};
               return update_many(*state, args.conn_id, args.db, args.coll, args.filter, args.update, &run);
             })
      .result;
}

Answer<std::uint64_t> delete_many_command(Invocation& in, const DeleteManyArgs& args) {
  auto state = ARG(app_state(in));
  return delete_many(*state, args.conn_id, args.db, args.coll, args.filter);
}

}  // namespace mg::data
