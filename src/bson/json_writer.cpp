// BSON to mg::Json.

#include <bson/bson.h>

#include <string>
#include <vector>

#include "core/json.hpp"

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "bson/json_walk.hpp"
#include "core/utf8.hpp"

namespace mg::bson {

namespace detail {

void throw_too_deep() {
  throw AppErrorException(
      app_error_from_bson_raw("document nested deeper than " + std::to_string(kMaxDepth) + " levels"));
}

void throw_malformed(std::uint32_t offset) {
  throw AppErrorException(app_error_from_bson_raw("malformed element at byte offset " + std::to_string(offset)));
}

}  // namespace detail

namespace {

using Json = mg::Json;

// Builds the JSON tree. `open_` holds the containers being filled, outermost
// first; a pointer stays valid because a container only grows while it is
// the innermost open one, never while one of its children is open.
class TreeSink {
 public:
  Json take() { return std::move(root_); }

  void begin_object() { open_.push_back(&add(Json::object())); }
  void begin_array() { open_.push_back(&add(Json::array())); }
  void end_object() { open_.pop_back(); }
  void end_array() { open_.pop_back(); }
  void key(std::string_view k) { key_ = repaired_utf8(k); }
  void string(std::string_view s) { add(Json(repaired_utf8(s))); }
  void int64(std::int64_t v) { add(Json(v)); }
  void uint64(std::uint64_t v) { add(Json(v)); }
  void number(double v) { add(Json(v)); }
  void boolean(bool v) { add(Json(v)); }
  void null() { add(Json(nullptr)); }

 private:
  Json& add(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return root_;
    }
    Json& top = *open_.back();
    if (top.is_array()) {
      auto& array = top.get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return array.back();
    }
    // Appended as is: a document with a repeated key keeps both members, as
    // the text writer does, and no search per key is needed.
    auto& object = top.get_ref<Json::object_t&>();
    object.emplace_back(std::move(key_), std::move(value));
    return object.back().second;
  }

  Json root_;
  std::vector<Json*> open_;
  std::string key_;
};

Json document_json(const std::uint8_t* data, std::size_t size, bool array, JsonMode mode) {
  bson_iter_t it;
  if (!bson_iter_init_from_data(&it, data, size)) detail::throw_malformed(0);
  TreeSink sink;
  detail::JsonWalk<TreeSink> walk(sink, mode);
  walk.container(it, array, 1);
  return sink.take();
}

}  // namespace

Json to_json(const bson_t& doc, JsonMode mode) { return document_json(bson_get_data(&doc), doc.len, false, mode); }

Json to_json(DocumentView doc, JsonMode mode) { return document_json(doc.data(), doc.size(), false, mode); }

Json to_json(const bson_iter_t& it, JsonMode mode) {
  TreeSink sink;
  detail::JsonWalk<TreeSink> walk(sink, mode);
  walk.element(it, 1);
  return sink.take();
}

Json to_json(const bson_value_t& value, JsonMode mode) {
  auto doc = document_of("", value);
  if (!doc) throw AppErrorException(doc.error());
  bson_iter_t it;
  if (!bson_iter_init(&it, &doc->get()) || !bson_iter_next(&it)) detail::throw_malformed(0);
  // The value stands alone: its own object or array is level 1, as when it
  // was read.
  TreeSink sink;
  detail::JsonWalk<TreeSink> walk(sink, mode);
  walk.element(it, 0);
  return sink.take();
}

Json to_json(const Value& value, JsonMode mode) { return to_json(value.get(), mode); }

}  // namespace mg::bson
