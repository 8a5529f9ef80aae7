#pragma once
// Small builders of the BSON commands and pipelines the tools send.

#include <bson/bson.h>

#include <initializer_list>
#include <string_view>

#include "bson/document.hpp"
#include "core/error.hpp"

namespace mg::tools {

inline void append_text(bson::Document& doc, std::string_view key, std::string_view value) {
  bson_append_utf8(doc.mutable_get(), key.data(), static_cast<int>(key.size()), value.data(),
                   static_cast<int>(value.size()));
}
inline void append_doc(bson::Document& doc, std::string_view key, const bson::Document& value) {
  bson_append_document(doc.mutable_get(), key.data(), static_cast<int>(key.size()), &value.get());
}
inline void append_int32(bson::Document& doc, std::string_view key, std::int32_t value) {
  bson_append_int32(doc.mutable_get(), key.data(), static_cast<int>(key.size()), value);
}
inline void append_int64(bson::Document& doc, std::string_view key, std::int64_t value) {
  bson_append_int64(doc.mutable_get(), key.data(), static_cast<int>(key.size()), value);
}
inline void append_bool(bson::Document& doc, std::string_view key, bool value) {
  bson_append_bool(doc.mutable_get(), key.data(), static_cast<int>(key.size()), value);
}

// {"<key>": [documents...]}: a pipeline for the aggregate helper, or the
// "indexes" list of createIndexes.
bson::Document array_of(std::string_view key, std::initializer_list<const bson::Document*> documents);

// `base` with every entry of `extra` in `extra`'s order: a key `base`
// holds keeps its place and takes the new value, a new key is appended.
Result<bson::Document> merged(const bson::Document& base, const bson::Document& extra);

}  // namespace mg::tools
