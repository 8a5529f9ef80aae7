#pragma once
// Aggregation runs and the stage-by-stage preview of a pipeline.
//
// run_pipeline is the one aggregation run behind run_aggregation and every
// stage preview: with a preview limit it drops a trailing write stage and
// appends a $limit, it always sends the time limit (60 s by default) and the
// allow-disk-use flag, and it reads the cursor to its end.
//
// A preview of stage i runs the enabled stages 0..i with the sample size as
// limit. Stages switched off are left out; a write stage is never previewed;
// a stage that does not parse, and every stage after it, reports an error
// instead of documents. Planning is pure (plan_stage_preview) so the rules
// can be checked without a server; preview_stage runs the plan.
//
// Threads: every function may be called from any thread; previews of one
// request share their stage list read-only and run a few at a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json.hpp"

#include "core/error.hpp"
#include "ipc/record.hpp"
#include "ipc/reply_spec.hpp"
#include "mongo/document.hpp"
#include "query/value.hpp"
#include "state/app_state.hpp"

namespace mg::data {

struct AggregateOptions {
  // Server time limit; absent or 0 means 60 seconds.
  std::optional<std::uint64_t> max_time_ms;
  // Always sent, false included.
  bool allow_disk_use = false;
  // When present the run is a preview: a trailing $out or $merge is dropped
  // and {$limit: previewLimit} appended.
  std::optional<std::int64_t> preview_limit;
};

// Reads the options from a JSON object (keys in any order, unknown keys
// ignored, null for absent) or from an array [maxTimeMs, allowDiskUse,
// previewLimit]. Returns the dispatcher's explanation on a wrong shape.
std::expected<AggregateOptions, std::string> aggregate_options_from_json(const mg::Json& value);
// The record aggregate_options_from_json reads, for an argument of its kind.
const ipc::record::RecordSpec<AggregateOptions>& record_spec(std::type_identity<AggregateOptions>);

// The time limit sent to the server: `max_time_ms` unless absent or 0.
std::chrono::milliseconds server_time_limit(std::optional<std::uint64_t> max_time_ms);

// True when the stage has a top-level "$out" or "$merge" key.
bool is_write_stage(const query::Document& stage);

// The pipeline as run_pipeline sends it (see AggregateOptions::preview_limit).
std::vector<query::Document> bounded_pipeline(std::vector<query::Document> stages, const AggregateOptions& options);

// Runs the pipeline on the collection and collects every document in server
// order. Errors: the driver's ("mongo", "mongo.*"); nothing partial.
Result<std::vector<bson::Document>> run_pipeline(const state::CollectionHandle& collection,
                                                 std::vector<query::Document> stages, const AggregateOptions& options);

// One stage of a preview request after parsing.
struct PreviewStage {
  struct Disabled {};
  struct Invalid {
    AppError error;  // the parse error
  };
  std::variant<Disabled, Invalid, query::Document> value;
};

// Null gives Disabled; a text is parsed as one document (blank gives {}),
// its failure giving Invalid.
std::vector<PreviewStage> parse_preview_stages(const std::vector<std::optional<std::string>>& texts);

// What one stage's preview shows.
struct StagePreview {
  std::vector<mg::Json> docs;  // canonical Extended JSON
  std::optional<AppError> error;
  bool skipped = false;
  double elapsed_ms = 0;
};
const ipc::ReplySpec<StagePreview>& reply_spec(std::type_identity<StagePreview>);
StagePreview json_sample(std::type_identity<StagePreview>);
using ipc::replies::to_json;

// Either the preview's outcome decided without a server, or the stages to run
// (before the preview limit is applied).
using PreviewPlan = std::variant<StagePreview, std::vector<query::Document>>;
PreviewPlan plan_stage_preview(std::span<const PreviewStage> stages, std::size_t index);

// The preview of stage `index`: never fails, every failure is in the record.
StagePreview preview_stage(const state::CollectionHandle& collection, std::span<const PreviewStage> stages,
                           std::size_t index, std::int64_t sample_size, std::optional<std::uint64_t> max_time_ms);

// How many previews of one request run at the same time. Each re-runs the
// stages before it, so running them all at once costs threads, connections
// and memory growing with the square of the stage count.
inline constexpr std::size_t kPreviewsAtOnce = 4;
// The most stages one preview request takes; the pipeline builder never
// sends more than a person builds by hand. Larger requests are refused.
inline constexpr std::size_t kMaxPreviewStages = 100;

// Every stage's preview, kPreviewsAtOnce at a time on the calling thread and
// the previews' share of the client's work shares; results in stage order.
std::vector<StagePreview> preview_all_stages(const state::CollectionHandle& collection,
                                             std::span<const PreviewStage> stages, std::int64_t sample_size,
                                             std::optional<std::uint64_t> max_time_ms);

}  // namespace mg::data
