/*
 * Reads typed values out of BSON replies by dotted path and turns optional values into JSON. The
 * readers go through get_path and then test the element's type, so a missing field and one of the
 * wrong type look alike to the caller: no value. A separate walk measures nesting, and has to pass
 * before a reply is converted to JSON as a whole.
 */
#include "monitor/reply_reading.hpp"

#include <cmath>

#include "core/json.hpp"

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "data/reply_numbers.hpp"

namespace mg::monitor {
namespace {

// The depth test comes before the walk, so it also bounds this function's own recursion on a
// hostile or damaged reply.
bool readable_within(bson_iter_t& it, std::size_t depth) {
  if (depth > bson::kMaxDepth) return false;
  while (bson_iter_next(&it)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&it) && !BSON_ITER_HOLDS_ARRAY(&it)) continue;
    bson_iter_t child;
    if (!bson_iter_recurse(&it, &child) || !readable_within(child, depth + 1)) return false;
  }
  // An element that runs past its document stops the walk with an offset.
  return it.err_off == 0;
}

}  // namespace

bool nested_within_json_limit(bson::DocumentView doc) {
  bson_iter_t it;
  if (!bson_iter_init_from_data(&it, doc.data(), doc.size())) return false;
  // The document itself counts as level 1.
  return readable_within(it, 1);
}

// For "optime.t" the first round finds optime and steps into it, the second looks up "t". Only
// documents are entered, not arrays.
std::optional<bson_iter_t> get_path(bson::DocumentView doc, std::string_view path) {
  bson::DocumentView current = doc;
  for (;;) {
    const std::size_t dot = path.find('.');
    const std::string_view key = path.substr(0, dot);
    auto it = bson::find(current, key);
    if (!it) return std::nullopt;
    // No dot left means this was the last key; its element is returned whatever its type.
    if (dot == std::string_view::npos) return it;
    if (!BSON_ITER_HOLDS_DOCUMENT(&*it)) return std::nullopt;
    auto child = bson::child_of(*it);
    if (!child) return std::nullopt;
    current = *child;
    path.remove_prefix(dot + 1);
  }
}

std::optional<double> number_at(bson::DocumentView doc, std::string_view path) {
  auto it = get_path(doc, path);
  if (!it) return std::nullopt;
  return data::number_as_f64(*it);
}

double number_or_zero(bson::DocumentView doc, std::string_view path) { return number_at(doc, path).value_or(0.0); }

std::optional<std::string> string_at(bson::DocumentView doc, std::string_view path) {
  auto it = get_path(doc, path);
  if (!it || !BSON_ITER_HOLDS_UTF8(&*it)) return std::nullopt;
  uint32_t length = 0;
  const char* text = bson_iter_utf8(&*it, &length);
  return std::string(text, length);
}

std::optional<std::string> text_at(bson::DocumentView doc, std::string_view path) {
  // An empty string counts as absent here, unlike in string_at.
  auto text = string_at(doc, path);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<bool> bool_at(bson::DocumentView doc, std::string_view path) {
  auto it = get_path(doc, path);
  if (!it || !BSON_ITER_HOLDS_BOOL(&*it)) return std::nullopt;
  return bson_iter_bool(&*it);
}

std::optional<std::int64_t> date_at(bson::DocumentView doc, std::string_view path) {
  auto it = get_path(doc, path);
  if (!it || !BSON_ITER_HOLDS_DATE_TIME(&*it)) return std::nullopt;
  const std::int64_t ms = bson_iter_date_time(&*it);
  // Zero and negative dates count as not set.
  if (ms <= 0) return std::nullopt;
  return ms;
}

std::optional<bson::DocumentView> document_at(bson::DocumentView doc, std::string_view path) {
  auto it = get_path(doc, path);
  if (!it || !BSON_ITER_HOLDS_DOCUMENT(&*it)) return std::nullopt;
  return bson::child_of(*it);
}

mg::Json json_number(double value) {
  // JSON has no NaN or infinity, so they become null.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

mg::Json json_number(const std::optional<double>& value) {
  if (!value) return nullptr;
  return json_number(*value);
}

mg::Json json_text(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace mg::monitor
