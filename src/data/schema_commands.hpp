#pragma once
// Describing a collection's documents from a random sample drawn on the
// server ($sample, after a $match when a filter is given), through the
// schema inference.
//
// The collection is resolved before the filter is parsed. The sample runs
// with allow-disk-use and no time limit; the caller bounds it through the
// sample size. Errors: "conn.notConnected", the parser's "parse." errors,
// every driver error converted; nothing partial.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "core/error.hpp"
#include "data/schema_inference.hpp"
#include "query/value.hpp"
#include "state/app_state.hpp"

namespace mg::data {

// Documents sampled when the call names no size.
inline constexpr std::int64_t kDefaultSchemaSampleSize = 1000;

// The size sent to $sample: the default when absent, 1 for 0 or less, the
// value itself otherwise.
std::int64_t schema_sample_size(std::optional<std::int64_t> requested);

// [{$match: filter}] when the filter has a key, then {$sample: {size: n}}.
std::vector<query::Document> schema_pipeline(query::Document filter, std::int64_t size);

Result<SchemaSample> analyze_schema(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                    std::string_view coll, std::optional<std::string_view> filter,
                                    std::optional<std::int64_t> sample_size);

}  // namespace mg::data
