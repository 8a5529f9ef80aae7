/*
 * Estimates a collection's fields from a random sample: the filter text becomes a pipeline, the
 * server draws the documents, and infer_schema works on them in memory. The command handler at the
 * end only unpacks its argument record and passes it to analyze_schema.
 */
#include "data/schema_commands.hpp"

#include <type_traits>
#include <utility>

#include "core/clock.hpp"
#include "data/handlers.hpp"
#include "data/pipeline_bson.hpp"
#include "data/schema_inference.hpp"
#include "mongo/cursor.hpp"
#include "query/shell_syntax.hpp"

namespace mg::data {

// $sample needs a positive size, so 0 and -5 both become 1. There is no upper bound here.
std::int64_t schema_sample_size(std::optional<std::int64_t> requested) {
  if (!requested) return kDefaultSchemaSampleSize;
  return *requested < 1 ? 1 : *requested;
}

std::vector<query::Document> schema_pipeline(query::Document filter, std::int64_t size) {
  std::vector<query::Document> stages;
  // $match comes before $sample so that the sample is drawn from the matching documents; the other
  // way round, a rare match could leave few or none. An empty filter adds no stage.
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

Result<SchemaSample> analyze_schema(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                    std::string_view coll, std::optional<std::string_view> filter,
                                    std::optional<std::int64_t> sample_size) {
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  query::Document filter_doc = TRY(query::parse_shell_object(filter.value_or(std::string_view())));
  const std::vector<query::Document> stages = schema_pipeline(std::move(filter_doc), schema_sample_size(sample_size));
  bson::Document command = TRY(pipeline_bson(stages));
  // A limit of 0 leaves maxTimeMS out, so this aggregation sets no time limit of its own.
  const bson::Document opts = aggregate_opts(std::chrono::milliseconds(0), /*allow_disk_use=*/true);

  // The clock starts after parsing, so the elapsed time covers waiting for a lease, the query,
  // reading the documents and the inference.
  const Deadline start = steady_now();
  mongo::Lease lease = TRY(handle.client->lease());
  // The cursor takes over the lease and is declared in this function, so the client stays in use
  // until the function returns.
  mongo::Cursor cursor = TRY(mongo::Cursor::aggregate(std::move(lease), handle.db, handle.coll, *command, &opts.get()));
  std::vector<bson::Document> docs = TRY(cursor.collect());
  // These pointers borrow from docs, which must stay alive and unchanged until infer_schema has
  // finished.
  std::vector<const bson_t*> views;
  views.reserve(docs.size());
  for (const bson::Document& doc : docs) views.push_back(&doc.get());
  std::vector<FieldInfo> fields = infer_schema(views);
  const double elapsed = elapsed_ms(start);
  // The count is of documents received, which is below the requested size when fewer match.
  return SchemaSample{docs.size(), std::move(fields), elapsed};
}

// Command handlers (rows in data/commands.cpp) and their argument records.

namespace record = ipc::record;
namespace decode = ipc::decode;
using ipc::Answer;
using ipc::Invocation;

const record::RecordSpec<AnalyzeSchemaArgs>& record_spec(std::type_identity<AnalyzeSchemaArgs>) {
  // Built once on the first call and shared afterwards, which keeps the returned reference valid.
  static const auto spec = target_spec<AnalyzeSchemaArgs>(
      "AnalyzeSchemaArgs", {record::optional("filter", &AnalyzeSchemaArgs::filter, decode::text),
                            record::optional("sampleSize", &AnalyzeSchemaArgs::sample_size, decode::i64)});
  return spec;
}

Answer<SchemaSample> analyze_schema_command(Invocation& in, const AnalyzeSchemaArgs& args) {
  auto state = ARG(app_state(in));
  return analyze_schema(*state, args.conn_id, args.db, args.coll, view_of(args.filter), args.sample_size);
}

}  // namespace mg::data
