#include "data/schema_inference.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "bson/value.hpp"
#include "core/error.hpp"
#include "core/name_table.hpp"
#include "data/reply_numbers.hpp"

namespace mg::data {

namespace {

using Json = mg::Json;

// The samples are the first distinct values met, so their texts are the
// first distinct texts too.
static_assert(kSchemaMaxSamples <= kSchemaMaxDistinct);

constexpr std::uint32_t kNoSample = 0xFFFFFFFFu;

// A value kept as an example, and its text (display_text). The value is
// written from the element where it was met, as a document list writes it:
// a value that no single-value document could hold (a DBPointer whose
// collection name holds a NUL) is shown as it is, never an error for the
// whole sample.
struct Sample {
  std::string text;
  Json value;
};

// Statistics of the values of one type name at one position. A document
// of many fields has one of these per field, most holding one value: each
// holds no more than it needs, and the table of texts past the samples'
// only once there are more.
struct TypeStats {
  std::string_view name;  // one of bson_type_name's static texts
  std::uint64_t count = 0;
  // The first distinct values, in the order met.
  std::vector<Sample> samples;
  // The distinct texts past the samples', up to kSchemaMaxDistinct in all.
  std::unique_ptr<NameSet> more_texts;
  bool distinct_overflow = false;
  std::optional<double> min_number;
  std::optional<double> max_number;
  // The bounds' values: the sample whose text is theirs when there is one
  // (equal texts are equal values), otherwise a copy.
  std::optional<bson::Value> min_value;
  std::optional<bson::Value> max_value;
  std::uint32_t min_sample = kNoSample;
  std::uint32_t max_sample = kNoSample;
  std::uint64_t array_length_total = 0;
  std::uint64_t array_length_max = 0;

  std::size_t distinct_count() const { return samples.size() + (more_texts ? more_texts->size() : 0); }
};

// Statistics of one position of the document tree; the root is one too.
// Types are few per position, so they sit in a vector in first-seen order
// and are found by a short scan; children can be many and are found through
// an index of their places in their first-seen list, made with the first
// child. Positions live in the arena of one inference (FieldArena), and a
// position names its children and array elements by their place there.
struct FieldStats {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  std::string key;  // the name under its parent
  std::uint64_t value_count = 0;
  std::vector<TypeStats> types;
  std::vector<std::uint32_t> children;
  std::unique_ptr<NamePositions> child_index;
  std::uint64_t document_count = 0;
  std::uint32_t array_elements = kNone;
};

// The positions of one inference, in blocks that never move: a reference to
// one stays good while others are added, and the positions of a document's
// fields lie side by side in the order met.
class FieldArena {
 public:
  static constexpr std::size_t kPerBlock = 256;

  FieldStats& operator[](std::uint32_t at) { return blocks_[at / kPerBlock][at % kPerBlock]; }

  // A new position named `key`, and its place.
  std::uint32_t add(std::string_view key) {
    if (size_ == blocks_.size() * kPerBlock) blocks_.push_back(std::make_unique<FieldStats[]>(kPerBlock));
    if (size_ == FieldStats::kNone) throw std::length_error("too many fields for one schema");
    (*this)[size_].key = key;
    return size_++;
  }

 private:
  std::vector<std::unique_ptr<FieldStats[]>> blocks_;
  std::uint32_t size_ = 0;
};

TypeStats& type_stats(FieldStats& position, std::string_view name) {
  for (TypeStats& t : position.types) {
    if (t.name == name) return t;
  }
  TypeStats& added = position.types.emplace_back();
  added.name = name;
  return added;
}

FieldStats& child_stats(FieldArena& arena, FieldStats& position, std::string_view key) {
  if (!position.child_index) position.child_index = std::make_unique<NamePositions>();
  const auto& children = position.children;
  const std::size_t at = position.child_index->find_or_add(
      key, children.size(), [&](std::size_t i) -> const std::string& { return arena[children[i]].key; });
  if (at != children.size()) return arena[children[at]];
  const std::uint32_t added = arena.add(key);
  position.children.push_back(added);
  return arena[added];
}

// Counts `text` among the distinct texts of `stats`, keeping the value as a
// sample when it is among the first. Returns the sample with that text, or
// kNoSample when none is kept.
std::uint32_t count_text(TypeStats& stats, const std::string& text, const bson_iter_t& it) {
  if (stats.distinct_overflow) return kNoSample;
  for (std::size_t i = 0; i < stats.samples.size(); ++i) {
    if (stats.samples[i].text == text) return static_cast<std::uint32_t>(i);
  }
  if (stats.more_texts && stats.more_texts->contains(text)) return kNoSample;
  if (stats.samples.size() < kSchemaMaxSamples) {
    stats.samples.push_back({text, bson::to_json(it, bson::JsonMode::relaxed)});
    return static_cast<std::uint32_t>(stats.samples.size() - 1);
  }
  if (stats.distinct_count() < kSchemaMaxDistinct) {
    if (!stats.more_texts) stats.more_texts = std::make_unique<NameSet>();
    stats.more_texts->insert(text);
  } else {
    stats.distinct_overflow = true;
  }
  return kNoSample;
}

// Sets a bound to the value at `it`: the sample `sample` when it has one.
void set_bound(std::optional<bson::Value>& value, std::uint32_t& bound_sample, std::uint32_t sample,
               const bson_iter_t& it) {
  bound_sample = sample;
  if (sample == kNoSample) {
    value = bson::Value::copy_of(value_of(it));
  } else {
    value.reset();
  }
}

// The identity of a value within its type: equal values give equal texts and
// different values different texts. Common scalar types take a short path;
// the rest use their canonical Extended JSON, which keeps every detail.
void display_text(const bson_iter_t& it, std::string& out) {
  out.clear();
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_UTF8: {
      std::uint32_t len = 0;
      const char* s = bson_iter_utf8(&it, &len);
      out.assign(s, len);
      return;
    }
    case BSON_TYPE_INT32:
      out = std::to_string(bson_iter_int32(&it));
      return;
    case BSON_TYPE_INT64:
      out = std::to_string(bson_iter_int64(&it));
      return;
    case BSON_TYPE_DATE_TIME:
      out = std::to_string(bson_iter_date_time(&it));
      return;
    case BSON_TYPE_BOOL:
      out = bson_iter_bool(&it) ? "true" : "false";
      return;
    case BSON_TYPE_DOUBLE: {
      const double d = bson_iter_double(&it);
      if (std::isnan(d)) {
        out = "NaN";
        return;
      }
      char buf[64];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);  // shortest; keeps the sign of -0
      out.assign(buf, end);
      return;
    }
    case BSON_TYPE_OID: {
      char hex[25];
      bson_oid_to_string(bson_iter_oid(&it), hex);
      out.assign(hex, 24);
      return;
    }
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
    case BSON_TYPE_MINKEY:
    case BSON_TYPE_MAXKEY:
      return;  // a single value each
    default:
      out = bson::to_json(it, bson::JsonMode::canonical).dump();
      return;
  }
}

// The reading by which minimum and maximum are chosen.
std::optional<double> min_max_reading(const bson_iter_t& it) {
  if (BSON_ITER_HOLDS_DATE_TIME(&it)) return static_cast<double>(bson_iter_date_time(&it));
  return number_as_f64(it);
}

void add_value(FieldArena& arena, FieldStats& position, const bson_iter_t& it, std::string& text);

void add_document(FieldArena& arena, FieldStats& position, bson::DocumentView doc, std::string& text) {
  position.document_count += 1;
  for (const bson_iter_t& member : bson::elements(doc)) {
    add_value(arena, child_stats(arena, position, bson::key_of(member)), member, text);
  }
}

void add_value(FieldArena& arena, FieldStats& position, const bson_iter_t& it, std::string& text) {
  position.value_count += 1;
  const bson_type_t type = bson_iter_type(&it);
  TypeStats& stats = type_stats(position, bson::bson_type_name(type));
  stats.count += 1;

  const bool is_array = type == BSON_TYPE_ARRAY;
  const bool is_document = type == BSON_TYPE_DOCUMENT;
  std::uint32_t sample = kNoSample;
  if (!is_array && !is_document) {
    try {
      display_text(it, text);
      sample = count_text(stats, text, it);
    } catch (const AppErrorException&) {
      // A value no text can be written for (a code scope nested past the
      // writer's depth bound) counts under its type without an example;
      // the rest of the sample stands.
    }
  }

  // A NaN reading is skipped: it compares neither less nor greater, so as the
  // first reading it would stay minimum and maximum for good.
  if (auto x = min_max_reading(it); x && !std::isnan(*x)) {
    if (!stats.min_number || *x < *stats.min_number) {
      stats.min_number = x;
      set_bound(stats.min_value, stats.min_sample, sample, it);
    }
    if (!stats.max_number || *x > *stats.max_number) {
      stats.max_number = x;
      set_bound(stats.max_value, stats.max_sample, sample, it);
    }
  }

  if (is_array) {
    if (position.array_elements == FieldStats::kNone) position.array_elements = arena.add("[]");
    FieldStats& elements_stats = arena[position.array_elements];
    std::uint64_t length = 0;
    if (auto elements = bson::child_of(it)) {
      for (const bson_iter_t& element : bson::elements(*elements)) {
        ++length;
        add_value(arena, elements_stats, element, text);
      }
    }
    stats.array_length_total += length;
    stats.array_length_max = std::max(stats.array_length_max, length);
  } else if (is_document) {
    if (auto child = bson::child_of(it)) add_document(arena, position, *child, text);
  }
}

std::vector<FieldInfo> finalize_children(FieldArena& arena, FieldStats& position, const std::string& path);

FieldInfo finalize_field(FieldArena& arena, FieldStats& position, std::string name, std::string path,
                         std::uint64_t parent_count) {
  FieldInfo field;
  const double d = position.value_count == 0 ? 1.0 : static_cast<double>(position.value_count);
  field.types.reserve(position.types.size());
  for (TypeStats& stats : position.types) {
    TypeInfo info;
    info.name = std::string(stats.name);
    info.count = stats.count;
    info.probability = static_cast<double>(stats.count) / d;
    info.samples.reserve(stats.samples.size());
    for (Sample& sample : stats.samples) info.samples.push_back(std::move(sample.value));
    info.distinct_count = stats.distinct_count();
    info.distinct_overflow = stats.distinct_overflow;
    auto bound = [&info](const std::optional<bson::Value>& value, std::uint32_t sample) -> std::optional<Json> {
      if (sample != kNoSample) return info.samples[sample];
      if (value) return bson::to_json(*value, bson::JsonMode::relaxed);
      return std::nullopt;
    };
    info.min = bound(stats.min_value, stats.min_sample);
    info.max = bound(stats.max_value, stats.max_sample);
    if (stats.name == "Array") {
      info.avg_array_length = static_cast<double>(stats.array_length_total) / static_cast<double>(stats.count);
      info.max_array_length = stats.array_length_max;
    }
    field.types.push_back(std::move(info));
  }
  std::stable_sort(field.types.begin(), field.types.end(),
                   [](const TypeInfo& a, const TypeInfo& b) { return a.count > b.count; });
  field.children = finalize_children(arena, position, path);
  if (position.array_elements != FieldStats::kNone) {
    FieldStats& elements = arena[position.array_elements];
    field.array_elements =
        std::make_unique<FieldInfo>(finalize_field(arena, elements, "[]", path, elements.value_count));
  }
  field.count = position.value_count;
  field.probability =
      parent_count == 0 ? 0.0 : static_cast<double>(position.value_count) / static_cast<double>(parent_count);
  field.name = std::move(name);
  field.path = std::move(path);
  return field;
}

std::vector<FieldInfo> finalize_children(FieldArena& arena, FieldStats& position, const std::string& path) {
  std::vector<FieldInfo> out;
  out.reserve(position.children.size());
  for (const std::uint32_t at : position.children) {
    FieldStats& child = arena[at];
    std::string child_path = path.empty() ? child.key : path + "." + child.key;
    out.push_back(finalize_field(arena, child, child.key, std::move(child_path), position.document_count));
  }
  position.children.clear();
  position.child_index.reset();
  return out;
}

}  // namespace

std::vector<FieldInfo> infer_schema(std::span<const bson_t* const> documents) {
  FieldArena arena;
  FieldStats& root = arena[arena.add("")];
  std::string text;  // reused buffer for display texts
  for (const bson_t* doc : documents) add_document(arena, root, bson::DocumentView(*doc), text);
  return finalize_children(arena, root, std::string());
}

void to_json(Json& out, const FieldInfo& field) {
  out = Json::object();
  out["name"] = field.name;
  out["path"] = field.path;
  out["count"] = field.count;
  out["probability"] = field.probability;
  out["types"] = Json::array();
  for (const TypeInfo& t : field.types) out["types"].push_back(Json(t));
  out["children"] = Json(field.children);
  out["arrayElements"] = field.array_elements ? Json(*field.array_elements) : Json(nullptr);
}

Json schema_sample_json(std::uint64_t sample_count, const std::vector<FieldInfo>& fields, double elapsed_ms) {
  Json out = Json::object();
  out["sampleCount"] = sample_count;
  out["fields"] = Json(fields);
  out["elapsedMs"] = elapsed_ms;
  return out;
}

namespace {

// The fields of two documents that show every member of a field and a
// type: children, array elements, samples, bounds and array lengths.
std::vector<FieldInfo> sample_fields() {
  std::vector<bson::Document> docs;
  for (const char* text :
       {R"({"sku": "A1", "qty": 3, "dims": {"w": 2}, "tags": ["a", "b"]})", R"({"sku": "B2", "qty": 5, "tags": []})"}) {
    auto doc = bson::from_json(Json::parse(text));
    docs.push_back(doc ? std::move(*doc) : bson::Document());
  }
  std::vector<const bson_t*> pointers;
  pointers.reserve(docs.size());
  for (const bson::Document& doc : docs) pointers.push_back(&doc.get());
  return infer_schema(pointers);
}

// A field is a record of its own members: it names itself without
// ipc::shape::of, whose description is being made from this shape.
ipc::shape::Type field_type() {
  static const auto info = std::make_shared<const ipc::shape::RecordInfo>(
      ipc::shape::RecordInfo{"FieldInfo", [] { return json_shape(std::type_identity<FieldInfo>{}); }, nullptr});
  return ipc::shape::record(info);
}

}  // namespace

const ipc::ReplySpec<TypeInfo>& reply_spec(std::type_identity<TypeInfo>) {
  using namespace ipc::replies;
  using T = TypeInfo;
  static const ipc::ReplySpec<T> spec{
      "TypeInfo",
      {field("name", &T::name), field("count", &T::count), field("probability", &T::probability),
       field("samples", &T::samples), field("distinctCount", &T::distinct_count),
       field("distinctOverflow", &T::distinct_overflow), field("min", &T::min), field("max", &T::max),
       field("avgArrayLength", &T::avg_array_length), field("maxArrayLength", &T::max_array_length)}};
  return spec;
}

// The type of "qty": samples and bounds.
TypeInfo json_sample(std::type_identity<TypeInfo>) { return sample_fields().at(1).types.at(0); }

ipc::shape::RecordShape json_shape(std::type_identity<FieldInfo>) {
  using namespace ipc::shape;
  return {"FieldInfo",
          {member("name", string()), member("path", string()), member("count", number()),
           member("probability", number()), member("types", list(of<TypeInfo>())),
           member("children", list(field_type())), member("arrayElements", nullable(field_type()))}};
}

// The field "tags": its elements.
FieldInfo json_sample(std::type_identity<FieldInfo>) { return std::move(sample_fields().at(3)); }

const ipc::ReplySpec<SchemaSample>& reply_spec(std::type_identity<SchemaSample>) {
  using namespace ipc::replies;
  using S = SchemaSample;
  static const ipc::ReplySpec<S> spec{
      "SchemaSample",
      {field("sampleCount", &S::sample_count), field("fields", &S::fields), field("elapsedMs", &S::elapsed_ms)}};
  return spec;
}

SchemaSample json_sample(std::type_identity<SchemaSample>) { return {2, sample_fields(), 2.5}; }

}  // namespace mg::data
