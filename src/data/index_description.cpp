/*
 * Converts index specifications and statistics documents into the records for the interface, and
 * shell keys and options into the specification of a new index. The index name ties the parts
 * together: the size and usage maps are filled first, and build_index_info then looks each
 * specification up in them by name. In the other direction build_index_spec derives a default name
 * from the keys when the options bring none. Nothing here contacts the server or keeps state
 * between calls, apart from the constant reply description.
 */
#include "data/index_description.hpp"

#include <bson/bson.h>

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "core/numeric.hpp"
#include "data/reply_numbers.hpp"
#include "query/to_bson.hpp"

namespace mg::data {

namespace {

using Json = mg::Json;

}  // namespace

// The first deciding key wins and plain directions are passed over: {a: 1, loc: "2dsphere"} gives
// "2dsphere". A text value is tested before the key's own name, so {"$**": "text"} is "text" and
// {"$**": 1} is "wildcard".
std::string index_kind(bson::DocumentView keys) {
  for (const bson_iter_t& it : bson::elements(keys)) {
    if (BSON_ITER_HOLDS_UTF8(&it)) {
      std::uint32_t len = 0;
      const char* text = bson_iter_utf8(&it, &len);
      return std::string(text, len);
    }
    if (bson::key_of(it).find("$**") != std::string_view::npos) return "wildcard";
  }
  return "regular";
}

// Each key adds its name, "_" and its value, with a further "_" before every key but the first:
// {loc: "2dsphere", n: 1.9} gives "loc_2dsphere_n_1".
std::string server_default_index_name(bson::DocumentView keys) {
  std::string name;
  bool first = true;
  for (const bson_iter_t& it : bson::elements(keys)) {
    if (!first) name += '_';
    first = false;
    name += bson::key_of(it);
    name += '_';
    if (BSON_ITER_HOLDS_UTF8(&it)) {
      std::uint32_t len = 0;
      const char* text = bson_iter_utf8(&it, &len);
      name.append(text, len);
    } else if (auto number = number_as_f64(it)) {
      name += std::to_string(saturate_to_i64(*number));
    } else {
      name += '1';
    }
  }
  return name;
}

IndexInfo build_index_info(bson::DocumentView spec, const IndexSizeMap& sizes, const IndexUsageMap& usage) {
  IndexInfo info;
  if (auto it = bson::find(spec, "name"); it && BSON_ITER_HOLDS_UTF8(&*it)) {
    std::uint32_t len = 0;
    const char* text = bson_iter_utf8(&*it, &len);
    info.name.assign(text, len);
  }
  const std::optional<bson::DocumentView> keys = document_member(spec, "key");
  // A specification without a key document still yields a record: the default view stands in for
  // it, in the keys as well as in the kind.
  const bson::DocumentView key_doc = keys.value_or(bson::DocumentView());
  info.keys = bson::to_json(key_doc, bson::JsonMode::relaxed);
  info.unique = true_member(spec, "unique");
  info.sparse = true_member(spec, "sparse");
  info.hidden = true_member(spec, "hidden");
  info.ttl_seconds = number_member(spec, "expireAfterSeconds");
  if (auto partial = document_member(spec, "partialFilterExpression")) {
    info.partial_filter = bson::to_json(*partial, bson::JsonMode::relaxed);
  }
  info.kind = index_kind(key_doc);
  // The name must be set before these lookups. An index without an entry keeps ops and since null,
  // which differs from an entry whose count is 0.
  if (auto found = usage.find(info.name); found != usage.end()) {
    info.ops = found->second.ops;
    info.since = found->second.since;
  }
  if (auto found = sizes.find(info.name); found != sizes.end()) info.size = found->second;
  // The whole specification is kept as well, so options that have no field of their own, such as a
  // collation, still reach the interface.
  info.raw = bson::to_json(spec, bson::JsonMode::relaxed);
  return info;
}

IndexSizeMap index_sizes_from_coll_stats(bson::DocumentView stats) {
  IndexSizeMap sizes;
  auto storage = document_member(stats, "storageStats");
  if (!storage) return sizes;
  auto index_sizes = document_member(*storage, "indexSizes");
  if (!index_sizes) return sizes;
  for (const bson_iter_t& it : bson::elements(*index_sizes)) {
    // Entries that are not numbers are left out, so such an index ends up with a null size.
    if (auto size = number_as_f64(it)) sizes[std::string(bson::key_of(it))] = *size;
  }
  return sizes;
}

void add_index_usage(IndexUsageMap& usage, bson::DocumentView index_stats) {
  std::string name;
  if (auto it = bson::find(index_stats, "name"); it && BSON_ITER_HOLDS_UTF8(&*it)) {
    std::uint32_t len = 0;
    const char* text = bson_iter_utf8(&*it, &len);
    name.assign(text, len);
  }
  const bson::DocumentView accesses = document_member(index_stats, "accesses").value_or(bson::DocumentView());
  IndexUsage entry;
  // An entry is stored even when the counter cannot be read; it then reports 0 operations.
  entry.ops = number_member(accesses, "ops").value_or(0.0);
  if (auto since = bson::find(accesses, "since")) entry.since = bson::to_json(*since, bson::JsonMode::relaxed);
  usage[name] = std::move(entry);
}

Result<query::Document> build_index_spec(const query::Document& keys, const query::Document& options) {
  query::Document spec;
  // The key must be the first element, because the loop below replaces it by position.
  spec.append("key", query::Value::document(keys));
  // Parsed options name each key once, so only "key" can meet one already
  // placed: the rest are appended, a step per option.
  for (const auto& [key, value] : options) {
    if (key == "key") {
      spec[0].second = value;
    } else {
      spec.append(key, value);
    }
  }
  // Only the presence of a name counts, whatever its kind. With keys {a: 1} and options {unique:
  // true} the result is {key: {a: 1}, unique: true, name: "a_1"}. The keys are converted first
  // because the naming function reads BSON values, and a failed conversion fails the whole build.
  if (spec.find("name") == nullptr) {
    bson::Document key_bson = TRY(query::to_bson(keys));
    spec.append("name", query::Value::string(server_default_index_name(bson::DocumentView(*key_bson))));
  }
  return spec;
}

// Pairs each member with its name in the reply, where words are joined in camel case: ttl_seconds
// is sent as ttlSeconds.
const ipc::ReplySpec<IndexInfo>& reply_spec(std::type_identity<IndexInfo>) {
  using namespace ipc::replies;
  using ipc::shape::json, ipc::shape::map, ipc::shape::nullable;
  using I = IndexInfo;
  static const ipc::ReplySpec<I> spec{
      "IndexInfo",
      {field("name", &I::name), field("keys", &I::keys, map(json())), field("unique", &I::unique),
       field("sparse", &I::sparse), field("hidden", &I::hidden), field("ttlSeconds", &I::ttl_seconds),
       field("partialFilter", &I::partial_filter, nullable(map(json()))), field("kind", &I::kind),
       field("size", &I::size), field("ops", &I::ops), field("since", &I::since), field("raw", &I::raw, map(json()))}};
  return spec;
}

// Every optional member is filled, so the sample shows the shape of each nullable field. The parts
// agree with each other: "sku_1" is the default name for {sku: 1}, and raw repeats both.
IndexInfo json_sample(std::type_identity<IndexInfo>) {
  IndexInfo index;
  index.name = "sku_1";
  index.keys = Json::object();
  index.keys["sku"] = 1;
  index.unique = true;
  index.ttl_seconds = 3600;
  Json positive = Json::object();
  positive["$gt"] = 0;
  index.partial_filter = Json::object();
  (*index.partial_filter)["qty"] = std::move(positive);
  index.kind = "regular";
  index.size = 4096;
  index.ops = 7;
  index.since = Json::object();
  (*index.since)["$date"] = "2026-01-01T10:00:00Z";
  index.raw = Json::object();
  index.raw["v"] = 2;
  index.raw["key"] = index.keys;
  index.raw["name"] = index.name;
  return index;
}

// One item per result, in the given order. The "error" key is present in each, null on success,
// and "ok" is derived from the same member, so the two cannot contradict each other.
Json index_create_results_json(const std::vector<IndexCreateResult>& results) {
  Json out = Json::array();
  for (const IndexCreateResult& r : results) {
    Json item = Json::object();
    item["connId"] = r.conn_id;
    item["db"] = r.db;
    item["ok"] = !r.error.has_value();
    item["error"] = r.error ? r.error->to_json() : Json(nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace mg::data
