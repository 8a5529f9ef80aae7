#pragma once
// Pipelines and aggregation options in the form the driver takes.

#include <chrono>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "mongo/document.hpp"
#include "query/to_bson.hpp"
#include "query/value.hpp"

namespace mg::data {

// {"pipeline": [stage, ...]}. Fails with "mongo" when a stage holds a key
// that BSON cannot store (a NUL character).
Result<bson::Document> pipeline_bson(std::span<const query::Document> stages);

// {"maxTimeMS": <ms as Int64>, "allowDiskUse": <flag>}; the time limit is
// left out when `max_time` is zero.
bson::Document aggregate_opts(std::chrono::milliseconds max_time, bool allow_disk_use);

}  // namespace mg::data
