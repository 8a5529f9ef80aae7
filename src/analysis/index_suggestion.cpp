#include "analysis/index_suggestion.hpp"

#include <bson/bson.h>

#include <string_view>

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "core/json.hpp"
#include "core/numeric.hpp"

namespace mg::analysis {
namespace {

// Operators ($jsonSchema, $where, ...) and positional parts are not fields
// an index can hold; a server refuses a key with such a part.
bool indexable(std::string_view path) {
  if (path.empty()) return false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = path.find('.', start);
    if (path.substr(start, 1) == "$") return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Builds a key document, ignoring paths already present and stopping at the
// size limit.
class KeyBuilder {
 public:
  void add(std::string_view path, int direction) {
    if (count_ >= kMaxSuggestedKeys || !indexable(path) || bson::find(doc_, path)) return;
    bson_append_int32(doc_.mutable_get(), path.data(), static_cast<int>(path.size()), direction);
    ++count_;
  }
  bson::Document take() { return std::move(doc_); }

 private:
  bson::Document doc_;
  std::size_t count_ = 0;
};

bool directions_agree(const bson_iter_t& a, const bson_iter_t& b) {
  auto x = bson_number(a);
  auto y = bson_number(b);
  if (x && y) return (*x < 0) == (*y < 0);
  bson_iter_t ca = a;
  bson_iter_t cb = b;
  const bson_value_t* va = bson_iter_value(&ca);
  const bson_value_t* vb = bson_iter_value(&cb);
  if (va->value_type != vb->value_type) return false;
  // Byte-wise equality of the two single-element documents holding each value.
  bson_t da = BSON_INITIALIZER;
  bson_t db = BSON_INITIALIZER;
  bson_append_value(&da, "", 0, va);
  bson_append_value(&db, "", 0, vb);
  const bool same = da.len == db.len && bson_compare(&da, &db) == 0;
  bson_destroy(&da);
  bson_destroy(&db);
  return same;
}

// The text of a key's direction: a number as a truncated integer, anything
// else in the BSON library's display form.
std::string direction_text(const bson_iter_t& it) {
  if (auto number = bson_number(it)) return std::to_string(saturate_to_i64(*number));
  return bson::to_json(it, bson::JsonMode::relaxed).dump();
}

}  // namespace

const ipc::ReplySpec<IndexSuggestion>& reply_spec(std::type_identity<IndexSuggestion>) {
  using namespace ipc::replies;
  using S = IndexSuggestion;
  static const ipc::ReplySpec<S> spec{"IndexSuggestion",
                                      {field("keys", &S::keys), field("name", &S::name),
                                       field("existing", &S::existing), field("extends", &S::extends)}};
  return spec;
}

IndexSuggestion json_sample(std::type_identity<IndexSuggestion>) {
  return {R"({"sku":1,"qty":1})", "sku_1_qty_1", "sku_1_qty_1_at_1", "sku_1"};
}

bson::Document suggest_esr_index(const std::vector<FilterField>& fields, std::optional<bson::DocumentView> sort) {
  const bool sort_in_force = sort && !sort->empty();
  KeyBuilder keys;
  for (const FilterField& field : fields) {
    if (field.kind == FieldKind::equality || (field.kind == FieldKind::in && !sort_in_force)) keys.add(field.path, 1);
  }
  if (sort) {
    for (const bson_iter_t& it : bson::elements(*sort)) {
      const std::string_view key = bson::key_of(it);
      if (key.starts_with('$')) continue;  // $natural and the like
      auto number = bson_number(it);
      keys.add(key, number && *number < 0 ? -1 : 1);
    }
  }
  for (const FilterField& field : fields) {
    if (field.kind == FieldKind::range || field.kind == FieldKind::in) keys.add(field.path, 1);
  }
  return keys.take();
}

bson::Document suggest_index_for_command(const NormalizedCommand& command) {
  FilterScan scan;
  scan_filter(command.filter, scan);
  std::optional<bson::DocumentView> sort;
  if (command.sort) sort = command.sort->view();
  return suggest_esr_index(scan.fields, sort);
}

bool index_has_prefix(bson::DocumentView pattern, bson::DocumentView prefix) {
  auto pattern_it = bson::elements(pattern).begin();
  std::size_t pairs = 0;
  std::size_t agreeing = 0;
  std::size_t reversed = 0;
  for (const bson_iter_t& wanted : bson::elements(prefix)) {
    if (pattern_it == std::default_sentinel) return false;  // the pattern is shorter
    if (bson::key_of(*pattern_it) != bson::key_of(wanted)) return false;
    ++pairs;
    if (directions_agree(*pattern_it, wanted)) {
      ++agreeing;
    } else if (bson_number(*pattern_it) && bson_number(wanted)) {
      ++reversed;
    }
    ++pattern_it;
  }
  // All the same, or all reversed (the pattern read backwards serves too). A
  // text, hashed or geo key against an ordered one is neither: such an index
  // does not serve an equality, sort and range suggestion.
  return agreeing == pairs || reversed == pairs;
}

std::string index_name_from_directions(bson::DocumentView keys) {
  std::string name;
  for (const bson_iter_t& it : bson::elements(keys)) {
    if (!name.empty()) name += '_';
    name += bson::key_of(it);
    name += '_';
    auto number = bson_number(it);
    name += number ? std::to_string(saturate_to_i64(*number)) : "1";
  }
  return name;
}

std::string format_index_keys(bson::DocumentView keys) {
  std::string text = "{ ";
  bool first = true;
  for (const bson_iter_t& it : bson::elements(keys)) {
    if (!first) text += ", ";
    first = false;
    text += bson::key_of(it);
    text += ": ";
    text += direction_text(it);
  }
  text += " }";
  return text;
}

}  // namespace mg::analysis
