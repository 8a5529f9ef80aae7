/*
 * Runs an aggregation pipeline, or previews it stage by stage, against one collection. Each
 * command handler obtains the application state and passes its decoded arguments to the matching
 * function, which resolves the collection, parses the pipeline text and hands the work on. The
 * record specs say how the arguments are decoded, and the limit on previewed stages is enforced
 * there, before a handler has its arguments.
 */
#include "data/aggregation_commands.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "data/document_list.hpp"
#include "data/handlers.hpp"
#include "data/stage_preview.hpp"
#include "query/shell_syntax.hpp"

namespace mg::data {

Result<DocsResult> run_aggregation(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                   std::string_view coll, std::string_view pipeline, const AggregateOptions& options) {
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  // The whole pipeline must parse before any of it runs, so a syntax error in the last stage still
  // stops the first.
  std::vector<query::Document> stages = TRY(query::parse_shell_pipeline(pipeline));
  // The clock starts after lookup and parsing and is read before the documents are turned into
  // JSON, so the reported time covers run_pipeline alone.
  const Deadline start = steady_now();
  std::vector<bson::Document> docs = TRY(run_pipeline(handle, std::move(stages), options));
  const double elapsed = elapsed_ms(start);
  return DocsResult{document_list_json(docs), elapsed};
}

Result<std::vector<StagePreview>> preview_stages(const state::AppState& state, std::string_view conn_id,
                                                 std::string_view db, std::string_view coll,
                                                 const std::vector<std::optional<std::string>>& stages,
                                                 std::optional<std::int64_t> sample_size,
                                                 std::optional<std::uint64_t> max_time_ms) {
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  // There is no TRY here on purpose of the contract: a stage that does not parse must not fail the
  // call, and its error belongs in that stage's own preview.
  const std::vector<PreviewStage> parsed = parse_preview_stages(stages);
  // The default applies only when no size was given; an explicit value passes through unchanged,
  // and so does an absent time limit.
  return preview_all_stages(handle, parsed, sample_size.value_or(kDefaultPreviewSampleSize), max_time_ms);
}

// Command handlers (rows in data/commands.cpp) and their argument records.

namespace record = ipc::record;
namespace decode = ipc::decode;
using ipc::Answer;
using ipc::Invocation;

namespace {

using StageTexts = std::vector<std::optional<std::string>>;

// Texts or nulls, at most kMaxPreviewStages of them.
decode::Composite<StageTexts> preview_stage_texts() {
  // Wraps the plain list decoder with a length check. The declared type is the list's own, so the
  // limit shows up only when a value is decoded. The lambda holds its own copy of the decoder
  // because it outlives this function.
  auto texts = decode::list_of<std::optional<std::string>>(decode::nullable<std::string>(decode::text));
  ipc::shape::Type type = texts.type();
  return decode::Composite<StageTexts>(std::move(type), [texts](const mg::Json& value) -> decode::Decoded<StageTexts> {
    auto stages = texts(value);
    // A list that failed to decode skips this check and keeps its own error. Exactly
    // kMaxPreviewStages stages still pass.
    if (stages && stages->size() > kMaxPreviewStages) {
      return std::unexpected("at most " + std::to_string(kMaxPreviewStages) + " stages can be previewed, got " +
                             std::to_string(stages->size()));
    }
    return stages;
  });
}

}  // namespace

// The parameter is only a tag that selects the overload by type. The spec is a function-local
// static, built once on the first call, so the returned reference stays valid. `options` is
// decoded by the spec of AggregateOptions, nested as one field.
const record::RecordSpec<RunAggregationArgs>& record_spec(std::type_identity<RunAggregationArgs>) {
  static const auto spec = target_spec<RunAggregationArgs>(
      "RunAggregationArgs", {record::required("pipeline", &RunAggregationArgs::pipeline, decode::text),
                             record::optional("options", &RunAggregationArgs::options,
                                              record::decoder(record_spec(std::type_identity<AggregateOptions>{})))});
  return spec;
}

const record::RecordSpec<PreviewStagesArgs>& record_spec(std::type_identity<PreviewStagesArgs>) {
  static const auto spec = target_spec<PreviewStagesArgs>(
      "PreviewStagesArgs", {record::required("stages", &PreviewStagesArgs::stages, preview_stage_texts()),
                            record::optional("sampleSize", &PreviewStagesArgs::sample_size, decode::i64),
                            record::optional("maxTimeMs", &PreviewStagesArgs::max_time_ms, decode::u64)});
  return spec;
}

Answer<DocsResult> run_aggregation_command(Invocation& in, const RunAggregationArgs& args) {
  auto state = ARG(app_state(in));
  // Absent options become a default-constructed AggregateOptions, so run_aggregation needs no case
  // for a missing value.
  return run_aggregation(*state, args.conn_id, args.db, args.coll, args.pipeline,
                         args.options.value_or(AggregateOptions{}));
}

Answer<std::vector<StagePreview>> preview_stages_command(Invocation& in, const PreviewStagesArgs& args) {
  auto state = ARG(app_state(in));
  // Both optionals go on undecided: preview_stages fills in the sample size, so direct callers get
  // the same default as the command.
  return preview_stages(*state, args.conn_id, args.db, args.coll, args.stages, args.sample_size, args.max_time_ms);
}

}  // namespace mg::data
