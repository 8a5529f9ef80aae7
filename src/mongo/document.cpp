/*
 * Keeps one owner for each BSON buffer: copying duplicates it, while moving transfers it and
 * leaves the source an empty document or a null value that can still be destroyed.
 */
#include "mongo/document.hpp"

#include <utility>

namespace mg::mongo {

Document Document::copy_of(const bson_t& doc) {
  Document out;
  // bson_copy_to overwrites its target without freeing it, so what out starts with is destroyed
  // first.
  bson_destroy(&out.doc_);
  bson_copy_to(&doc, &out.doc_);
  return out;
}

Document Document::steal(bson_t* doc) {
  Document out;
  bson_destroy(&out.doc_);
  bson_steal(&out.doc_, doc);
  return out;
}

// bson_t may point into itself (its allocation fields are referenced by
// pointer), so a byte copy is not a move; bson_steal fixes those up.
Document::Document(Document&& other) noexcept {
  bson_steal(&doc_, &other.doc_);
  // The stolen-from bson_t is no longer usable; this makes it an empty document again, fit for its
  // destructor.
  bson_init(&other.doc_);
}

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    bson_destroy(&doc_);
    bson_steal(&doc_, &other.doc_);
    bson_init(&other.doc_);
  }
  return *this;
}

std::string Document::to_debug_json() const {
  size_t length = 0;
  char* text = bson_as_relaxed_extended_json(&doc_, &length);
  if (text == nullptr) return "<invalid BSON>";
  std::string out(text, length);
  bson_free(text);
  return out;
}

Value Value::copy_of(const bson_value_t& value) {
  Value out;
  bson_value_copy(&value, &out.value_);
  return out;
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    bson_value_destroy(&value_);
    value_.value_type = BSON_TYPE_NULL;
    bson_value_copy(&other.value_, &value_);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    bson_value_destroy(&value_);
    value_ = other.value_;
    // The payload pointers were copied as they are, so marking the source null keeps both from
    // freeing one buffer.
    other.value_.value_type = BSON_TYPE_NULL;
  }
  return *this;
}

}  // namespace mg::mongo
