#pragma once
// Running a whole aggregation, and previewing a pipeline stage by stage.
//
// Both resolve the collection before they parse anything. Documents travel
// in canonical Extended JSON so every value keeps its BSON type.
// run_aggregation errors: "conn.notConnected", the parser's "parse." errors,
// every driver error converted; nothing partial. preview_stages fails only
// when the connection is not open: every other failure is reported inside
// the stage's own preview.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "core/error.hpp"
#include "data/documents.hpp"
#include "data/stage_preview.hpp"
#include "state/app_state.hpp"

namespace mg::data {

// Stage previews show this many documents unless the call says otherwise.
inline constexpr std::int64_t kDefaultPreviewSampleSize = 10;

// The documents in canonical Extended JSON, as a find's are.
Result<DocsResult> run_aggregation(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                   std::string_view coll, std::string_view pipeline, const AggregateOptions& options);

// One preview per stage text (null: switched off), in stage order.
Result<std::vector<StagePreview>> preview_stages(const state::AppState& state, std::string_view conn_id,
                                                 std::string_view db, std::string_view coll,
                                                 const std::vector<std::optional<std::string>>& stages,
                                                 std::optional<std::int64_t> sample_size,
                                                 std::optional<std::uint64_t> max_time_ms);

}  // namespace mg::data
