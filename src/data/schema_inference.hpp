#pragma once
// Schema inference: a sample of documents described as a tree of fields.
//
// For every field position the tree tells how often it occurs, which BSON
// types its values have and how often each, up to twelve example values per
// type, how many distinct values were seen (up to 2000), the smallest and
// largest numeric or date value per type, array length statistics, and the
// same description for the keys of embedded documents (children) and for the
// elements of arrays (one shared "[]" position per field).
//
// A pure computation over documents already in memory: no I/O, no locks, no
// failure. Memory per type and position is bounded (12 samples, 2000
// distinct texts), so the cost grows with the sample, not with the values.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

#include "bson/bson_fwd.hpp"
#include "ipc/reply_spec.hpp"

namespace mg::data {

// Most example values kept per type and position.
inline constexpr std::size_t kSchemaMaxSamples = 12;
// Most distinct value texts counted per type and position.
inline constexpr std::size_t kSchemaMaxDistinct = 2000;

// One type name at one position.
struct TypeInfo {
  std::string name;
  std::uint64_t count = 0;
  // count / the position's value count.
  double probability = 0;
  // The first values with different texts, in relaxed Extended JSON.
  std::vector<mg::Json> samples;
  std::uint64_t distinct_count = 0;
  // A new value arrived after 2000 distinct ones were counted.
  bool distinct_overflow = false;
  // Values with the smallest and largest numeric reading (numbers: their
  // value, dates: their milliseconds), relaxed Extended JSON.
  std::optional<mg::Json> min;
  std::optional<mg::Json> max;
  // Only for "Array".
  std::optional<double> avg_array_length;
  std::optional<std::uint64_t> max_array_length;
};

// One field position.
struct FieldInfo {
  // The key; "[]" for the elements of the arrays at a position.
  std::string name;
  // Dotted path; array elements share the path of their array.
  std::string path;
  std::uint64_t count = 0;
  // count / the parent's count (0 when that is 0).
  double probability = 0;
  // By count, highest first; equal counts in the order first seen.
  std::vector<TypeInfo> types;
  // In the order first seen.
  std::vector<FieldInfo> children;
  // Present once any array was seen at this position.
  std::unique_ptr<FieldInfo> array_elements;
};

// The top-level fields of the sample, in the order first seen. No documents
// give no fields.
std::vector<FieldInfo> infer_schema(std::span<const bson_t* const> documents);

// The result of a schema analysis.
struct SchemaSample {
  std::uint64_t sample_count = 0;
  std::vector<FieldInfo> fields;
  double elapsed_ms = 0;
};

// JSON forms; every key is present, absent optionals are null.
// A list of fields is an array of these.
void to_json(mg::Json& out, const FieldInfo& field);
// {"sampleCount", "fields", "elapsedMs"}.
const ipc::ReplySpec<TypeInfo>& reply_spec(std::type_identity<TypeInfo>);
TypeInfo json_sample(std::type_identity<TypeInfo>);
ipc::shape::RecordShape json_shape(std::type_identity<FieldInfo>);
FieldInfo json_sample(std::type_identity<FieldInfo>);
const ipc::ReplySpec<SchemaSample>& reply_spec(std::type_identity<SchemaSample>);
SchemaSample json_sample(std::type_identity<SchemaSample>);
using ipc::replies::to_json;

// The JSON form of SchemaSample{sample_count, fields, elapsed_ms}.
mg::Json schema_sample_json(std::uint64_t sample_count, const std::vector<FieldInfo>& fields, double elapsed_ms);

}  // namespace mg::data
