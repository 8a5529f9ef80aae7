#include "data/schema_commands.hpp"

#include "core/clock.hpp"
#include "data/handlers.hpp"
#include "data/pipeline_bson.hpp"
#include "data/schema_inference.hpp"
#include "mongo/cursor.hpp"
#include "query/shell_syntax.hpp"

namespace mg::data {

std::int64_t schema_sample_size(std::optional<std::int64_t> requested) {
  if (!requested) return kDefaultSchemaSampleSize;
  return *requested < 1 ? 1 : *requested;
}

std::vector<query::Document> schema_pipeline(query::Document filter, std::int64_t size) {
  std::vector<query::Document> stages;
  if (!filter.empty()) {
    query::Document match;
    match.append("$match", query::Value::document(std::move(filter)));
    stages.push_back(std::move(match));
  }
  query::Document sample_spec;
  sample_spec.append("size", query::Value::int64(size));
  query::Document sample;
  sample.append("$sample", query::Value::document(std::move(sample_spec)));
  stages.push_back(std::move(sample));
  return stages;
}

Result<mg::Json> analyze_schema(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                std::string_view coll, std::optional<std::string_view> filter,
                                std::optional<std::int64_t> sample_size) {
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  query::Document filter_doc = TRY(query::parse_shell_object(filter.value_or(std::string_view())));
  const std::vector<query::Document> stages = schema_pipeline(std::move(filter_doc), schema_sample_size(sample_size));
  bson::Document command = TRY(pipeline_bson(stages));
  const bson::Document opts = aggregate_opts(std::chrono::milliseconds(0), /*allow_disk_use=*/true);

  const Deadline start = steady_now();
  mongo::Lease lease = TRY(handle.client->lease());
  mongo::Cursor cursor = TRY(mongo::Cursor::aggregate(std::move(lease), handle.db, handle.coll, *command, &opts.get()));
  std::vector<bson::Document> docs = TRY(cursor.collect());
  std::vector<const bson_t*> views;
  views.reserve(docs.size());
  for (const bson::Document& doc : docs) views.push_back(&doc.get());
  const std::vector<FieldInfo> fields = infer_schema(views);
  const double elapsed = elapsed_ms(start);
  return schema_sample_json(docs.size(), fields, elapsed);
}

// Command handlers (rows in data/commands.cpp).

using ipc::Invocation;
using ipc::Reply;

Reply analyze_schema_command(Invocation& in) {
  auto t = ARG(target(in, Scope::collection));
  auto filter = ARG(in.optional_text("filter"));
  auto sample_size = ARG(in.optional_i64("sampleSize"));
  return ipc::reply(analyze_schema(*t.state, t.conn_id, t.db, t.coll, view_of(filter), sample_size));
}

}  // namespace mg::data
