/*
 * Builds command documents with libbson: a list of documents under one key, and one document
 * overlaid on another. Both functions fill a new document and leave their inputs unchanged.
 */
#include "tools/bson_build.hpp"

#include <string>

#include "bson/elements.hpp"
#include "bson/value.hpp"

namespace mg::tools {

bson::Document array_of(std::string_view key, std::initializer_list<const bson::Document*> documents) {
  bson::Document out;
  bson_t array;
  bson_append_array_begin(out.mutable_get(), key.data(), static_cast<int>(key.size()), &array);
  // BSON stores an array as a document keyed "0", "1", "2", so each position is written as decimal
  // text.
  std::size_t index = 0;
  for (const bson::Document* doc : documents) {
    const std::string position = std::to_string(index++);
    bson_append_document(&array, position.c_str(), static_cast<int>(position.size()), &doc->get());
  }
  // The parent may be written to again only once the child is ended.
  bson_append_array_end(out.mutable_get(), &array);
  return out;
}

Result<bson::Document> merged(const bson::Document& base, const bson::Document& extra) {
  bson::Document out;
  // {a: 1, b: 2} with {b: 3, c: 4} gives {a: 1, b: 3} here; the second loop appends c: 4.
  for (const bson_iter_t& it : bson::elements(base.view())) {
    const std::string_view key = bson::key_of(it);
    auto replacement = bson::find(extra.view(), key);
    const bson_iter_t& source = replacement ? *replacement : it;
    TRY(bson::append_value(*out.mutable_get(), key, *bson_iter_value(const_cast<bson_iter_t*>(&source))));
  }
  for (const bson_iter_t& it : bson::elements(extra.view())) {
    const std::string_view key = bson::key_of(it);
    if (bson::find(base.view(), key)) continue;
    TRY(bson::append_value(*out.mutable_get(), key, *bson_iter_value(const_cast<bson_iter_t*>(&it))));
  }
  return out;
}

}  // namespace mg::tools
