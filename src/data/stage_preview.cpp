#include "data/stage_preview.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <type_traits>

#include "bson/extended_json.hpp"
#include "core/clock.hpp"
#include "core/executor.hpp"
#include "core/mutex.hpp"
#include "data/pipeline_bson.hpp"
#include "ipc/decode.hpp"
#include "ipc/record.hpp"
#include "mongo/cursor.hpp"
#include "query/shell_syntax.hpp"

namespace mg::data {

namespace {

using Json = mg::Json;

StagePreview failed_preview(const AppError& error, bool skipped = false) {
  StagePreview out;
  out.error = error;
  out.skipped = skipped;
  return out;
}

}  // namespace

// Every option may be left out; the two limits may also be null.
const ipc::record::RecordSpec<AggregateOptions>& record_spec(std::type_identity<AggregateOptions>) {
  namespace decode = ipc::decode;
  namespace record = ipc::record;
  static const record::RecordSpec<AggregateOptions> spec{
      "AggregateOptions",
      {
          // The two limits may be null but, in the array form, must have
          // their element; only allowDiskUse may be left off.
          record::optional("maxTimeMs", &AggregateOptions::max_time_ms, decode::u64),
          record::defaulted("allowDiskUse", &AggregateOptions::allow_disk_use, decode::boolean),
          record::optional("previewLimit", &AggregateOptions::preview_limit, decode::i64),
      }};
  return spec;
}

std::expected<AggregateOptions, std::string> aggregate_options_from_json(const Json& value) {
  return ipc::record::decode_record(record_spec(std::type_identity<AggregateOptions>{}), value);
}

std::chrono::milliseconds server_time_limit(std::optional<std::uint64_t> max_time_ms) {
  if (!max_time_ms || *max_time_ms == 0) return std::chrono::milliseconds(60000);
  // The server takes a signed 64-bit count; a larger value means "no
  // practical limit" and is capped rather than wrapped to a negative one.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*max_time_ms, kMax)));
}

bool is_write_stage(const query::Document& stage) {
  return stage.find("$out") != nullptr || stage.find("$merge") != nullptr;
}

std::vector<query::Document> bounded_pipeline(std::vector<query::Document> stages, const AggregateOptions& options) {
  if (!options.preview_limit) return stages;
  if (!stages.empty() && is_write_stage(stages.back())) stages.pop_back();
  query::Document limit;
  limit.append("$limit", query::Value::int64(*options.preview_limit));
  stages.push_back(std::move(limit));
  return stages;
}

Result<std::vector<bson::Document>> run_pipeline(const state::CollectionHandle& collection,
                                                 std::vector<query::Document> stages, const AggregateOptions& options) {
  const std::vector<query::Document> pipeline = bounded_pipeline(std::move(stages), options);
  bson::Document command = TRY(pipeline_bson(pipeline));
  const bson::Document opts = aggregate_opts(server_time_limit(options.max_time_ms), options.allow_disk_use);
  mongo::Lease lease = TRY(collection.client->lease());
  mongo::Cursor cursor =
      TRY(mongo::Cursor::aggregate(std::move(lease), collection.db, collection.coll, *command, &opts.get()));
  return cursor.collect();
}

std::vector<PreviewStage> parse_preview_stages(const std::vector<std::optional<std::string>>& texts) {
  std::vector<PreviewStage> out;
  out.reserve(texts.size());
  for (const std::optional<std::string>& text : texts) {
    if (!text) {
      out.push_back(PreviewStage{PreviewStage::Disabled{}});
      continue;
    }
    Result<query::Document> stage = query::parse_shell_object(*text);
    if (stage) {
      out.push_back(PreviewStage{std::move(*stage)});
    } else {
      out.push_back(PreviewStage{PreviewStage::Invalid{stage.error()}});
    }
  }
  return out;
}

const ipc::ReplySpec<StagePreview>& reply_spec(std::type_identity<StagePreview>) {
  using namespace ipc::replies;
  using ipc::shape::json, ipc::shape::list, ipc::shape::map;
  using P = StagePreview;
  static const ipc::ReplySpec<P> spec{"StagePreview",
                                      {field("docs", &P::docs, list(map(json()))), field("error", &P::error),
                                       field("skipped", &P::skipped), field("elapsedMs", &P::elapsed_ms)}};
  return spec;
}

StagePreview json_sample(std::type_identity<StagePreview>) {
  Json doc = Json::object();
  doc["sku"] = "A1";
  return {{doc}, AppError("conn.notConnected").with_param("connId", "c1").with_detail("closed"), false, 1.5};
}

PreviewPlan plan_stage_preview(std::span<const PreviewStage> stages, std::size_t index) {
  // The stage itself is judged before the stages in front of it.
  const PreviewStage& own = stages[index];
  if (std::holds_alternative<PreviewStage::Disabled>(own.value)) {
    StagePreview out;
    out.skipped = true;
    return out;
  }
  if (const auto* invalid = std::get_if<PreviewStage::Invalid>(&own.value)) {
    StagePreview out;
    out.error = invalid->error;
    return out;
  }
  if (is_write_stage(std::get<query::Document>(own.value))) {
    return failed_preview(AppError("agg.writeStageSkipped"), /*skipped=*/true);
  }
  std::vector<query::Document> pipeline;
  for (std::size_t i = 0; i <= index; ++i) {
    const PreviewStage& stage = stages[i];
    if (std::holds_alternative<PreviewStage::Disabled>(stage.value)) continue;
    if (std::holds_alternative<PreviewStage::Invalid>(stage.value)) {
      return failed_preview(AppError("agg.previousStageError"));
    }
    pipeline.push_back(std::get<query::Document>(stage.value));
  }
  return pipeline;
}

StagePreview preview_stage(const state::CollectionHandle& collection, std::span<const PreviewStage> stages,
                           std::size_t index, std::int64_t sample_size, std::optional<std::uint64_t> max_time_ms) {
  const Deadline start = steady_now();
  PreviewPlan plan = plan_stage_preview(stages, index);
  if (auto* decided = std::get_if<StagePreview>(&plan)) return std::move(*decided);
  AggregateOptions options{max_time_ms, /*allow_disk_use=*/true, sample_size};
  Result<std::vector<bson::Document>> docs =
      run_pipeline(collection, std::move(std::get<std::vector<query::Document>>(plan)), options);
  if (!docs) return failed_preview(docs.error());
  StagePreview out;
  out.docs.reserve(docs->size());
  for (const bson::Document& doc : *docs) out.docs.push_back(bson::to_json(doc.get(), bson::JsonMode::canonical));
  out.elapsed_ms = elapsed_ms(start);
  return out;
}

namespace {

// The work of one preview_all_stages call, shared with the helper tasks. A
// helper that starts after every stage was taken touches nothing but this
// (through its own reference); the caller's collection and stages are only
// read for a stage taken while the caller still waits.
struct PreviewWork {
  const state::CollectionHandle* collection = nullptr;
  std::span<const PreviewStage> stages;
  std::int64_t sample_size = 0;
  std::optional<std::uint64_t> max_time_ms;

  std::atomic<std::size_t> next{0};
  Mutex mutex;
  CondVar all_done;
  std::size_t finished MG_GUARDED_BY(mutex) = 0;
  std::vector<StagePreview> results;

  // Takes stages until none is left; returns when this thread has nothing
  // more to do.
  void run() {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= stages.size()) return;
      StagePreview preview;
      try {
        preview = preview_stage(*collection, stages, i, sample_size, max_time_ms);
      } catch (...) {
        preview = failed_preview(app_error_from_current_exception());
      }
      MutexLock lock(mutex);
      results[i] = std::move(preview);
      if (++finished == stages.size()) all_done.notify_all();
    }
  }
};

}  // namespace

std::vector<StagePreview> preview_all_stages(const state::CollectionHandle& collection,
                                             std::span<const PreviewStage> stages, std::int64_t sample_size,
                                             std::optional<std::uint64_t> max_time_ms) {
  if (stages.empty()) return {};
  auto work = std::make_shared<PreviewWork>();
  work->collection = &collection;
  work->stages = stages;
  work->sample_size = sample_size;
  work->max_time_ms = max_time_ms;
  work->results.resize(stages.size());
  // A few previews at a time, each on a connection of its own: the calling
  // task is one worker, helpers in the previews' share of the client's work
  // shares are the others. When the share is full the caller simply does all the
  // work itself, so waiting here can never wait on a helper that has no
  // thread.
  const std::size_t helpers = std::min(stages.size(), kPreviewsAtOnce) - 1;
  for (std::size_t h = 0; h < helpers; ++h) {
    if (!spawn_work(collection.client->work(), CallerKind::preview, [work] { work->run(); })) break;
  }
  work->run();
  MutexLock lock(work->mutex);
  work->all_done.wait(work->mutex, [&]() MG_REQUIRES(work->mutex) { return work->finished == stages.size(); });
  return std::move(work->results);
}

}  // namespace mg::data
