/*
 * Builds the two BSON documents an aggregation call needs; the stage array is wrapped under a key
 * because top-level BSON must be a document.
 */
#include "data/pipeline_bson.hpp"

#include <bson/bson.h>

#include <string>

namespace mg::data {

Result<bson::Document> pipeline_bson(std::span<const query::Document> stages) {
  query::Array array;
  array.reserve(stages.size());
  for (const query::Document& stage : stages) array.push_back(query::Value::document(stage));
  query::Document command;
  command.append("pipeline", query::Value::array(std::move(array)));
  return query::to_bson(command);
}

bson::Document aggregate_opts(std::chrono::milliseconds max_time, bool allow_disk_use) {
  bson::Document opts;
  // A negative limit is left out like zero. allowDiskUse is written even when false, which
  // overrides the server's default.
  if (max_time.count() > 0) BSON_APPEND_INT64(opts.mutable_get(), "maxTimeMS", max_time.count());
  BSON_APPEND_BOOL(opts.mutable_get(), "allowDiskUse", allow_disk_use);
  return opts;
}

}  // namespace mg::data
