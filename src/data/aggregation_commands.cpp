#include "data/aggregation_commands.hpp"

#include "core/clock.hpp"
#include "data/document_list.hpp"
#include "data/handlers.hpp"
#include "data/stage_preview.hpp"
#include "query/shell_syntax.hpp"

namespace mg::data {

Result<FoundDocuments> run_aggregation(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                       std::string_view coll, std::string_view pipeline,
                                       const AggregateOptions& options) {
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  std::vector<query::Document> stages = TRY(query::parse_shell_pipeline(pipeline));
  const Deadline start = steady_now();
  std::vector<bson::Document> docs = TRY(run_pipeline(handle, std::move(stages), options));
  const double elapsed = elapsed_ms(start);
  return FoundDocuments{document_list_json(docs), elapsed};
}

Result<std::vector<StagePreview>> preview_stages(const state::AppState& state, std::string_view conn_id,
                                                 std::string_view db, std::string_view coll,
                                                 const std::vector<std::optional<std::string>>& stages,
                                                 std::optional<std::int64_t> sample_size,
                                                 std::optional<std::uint64_t> max_time_ms) {
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  const std::vector<PreviewStage> parsed = parse_preview_stages(stages);
  return preview_all_stages(handle, parsed, sample_size.value_or(kDefaultPreviewSampleSize), max_time_ms);
}

// Command handlers (rows in data/commands.cpp).

using ipc::Invocation;
using ipc::Reply;

Reply run_aggregation_command(Invocation& in) {
  auto t = ARG(target(in, Scope::collection));
  auto pipeline = ARG(in.text("pipeline"));
  auto options = ARG(in.optional_record<AggregateOptions>("options", aggregate_options_from_json));
  return ipc::reply(run_aggregation(*t.state, t.conn_id, t.db, t.coll, pipeline, options.value_or(AggregateOptions{})));
}

Reply preview_stages_command(Invocation& in) {
  auto t = ARG(target(in, Scope::collection));
  auto stages =
      ARG(in.list<std::optional<std::string>>("stages", ipc::decode::nullable<std::string>(ipc::decode::text)));
  if (stages.size() > kMaxPreviewStages) {
    return std::unexpected(in.invalid_args("stages", "at most " + std::to_string(kMaxPreviewStages) +
                                                         " stages can be previewed, got " +
                                                         std::to_string(stages.size())));
  }
  auto sample_size = ARG(in.optional_i64("sampleSize"));
  auto max_time_ms = ARG(in.optional_u64("maxTimeMs"));
  auto previews = TRY(preview_stages(*t.state, t.conn_id, t.db, t.coll, stages, sample_size, max_time_ms));
  return stage_previews_json(previews);
}

}  // namespace mg::data
