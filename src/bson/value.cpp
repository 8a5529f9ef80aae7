/*
 * Owns single BSON values as deep copies and turns them into document elements. New values start
 * from a heap block holding null, which copying then fills. Appending is the shared path to bytes:
 * wrapping a value in a document uses it, and equality compares two such documents.
 */
#include "bson/value.hpp"

#include <bson/bson.h>

#include <cstring>
#include <string>

#include "bson/elements.hpp"
#include "bson/errors.hpp"
#include "core/ascii.hpp"

namespace mg::bson {

// bson_value_destroy frees what the value owns but not the struct itself, so the delete has to
// follow it.
void detail::FreeValue::operator()(_bson_value_t* value) const {
  bson_value_destroy(value);
  delete value;
}

namespace {

detail::OwnedValue new_null() {
  auto* value = new bson_value_t{};
  value->value_type = BSON_TYPE_NULL;
  return detail::OwnedValue(value);
}

}  // namespace

Value::Value() : value_(new_null()) {}

Value::~Value() = default;

// bson_value_copy overwrites its target without freeing it, which is fine for a null that owns
// nothing. A moved-from source leaves the new value null.
Value::Value(const Value& other) : value_(new_null()) {
  if (other.value_) bson_value_copy(other.value_.get(), value_.get());
}

// The copy is complete before the move assignment releases the old contents.
Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value Value::copy_of(const bson_value_t& value) {
  auto copy = new_null();
  bson_value_copy(&value, copy.get());
  return Value(std::move(copy));
}

std::string_view Value::type_name() const { return bson_type_name(value_->value_type); }

// Both sides use the same empty key, so only type and contents can differ: Int32 1 and Int64 1 are
// unequal. A value that cannot be encoded equals nothing, itself included.
bool operator==(const Value& a, const Value& b) {
  // Two values are equal when they encode to the same element bytes.
  auto da = document_of("", a.get());
  auto db = document_of("", b.get());
  return da && db && *da == *db;
}

Status append_value(bson_t& doc, std::string_view key, const bson_value_t& value) {
  if (has_nul(key)) return fail(app_error_from_object_id("key contains a NUL character"));
  if (key.size() > INT32_MAX) return fail(app_error_from_object_id("key is too long"));
  const int key_len = static_cast<int>(key.size());
  // An empty string_view may carry a null pointer, so an empty key is passed as a real empty
  // string.
  const char* key_ptr = key.empty() ? "" : key.data();
  bool ok = false;
  switch (value.value_type) {
    case BSON_TYPE_REGEX: {
      std::string_view pattern = value.value.v_regex.regex;
      std::string_view options = value.value.v_regex.options ? value.value.v_regex.options : "";
      return append_regex_verbatim(doc, key, pattern, options);
    }
    // libbson's append takes the collection name as a C string and would cut it at an inner NUL.
    case BSON_TYPE_DBPOINTER:
      if (has_nul(std::string_view(value.value.v_dbpointer.collection, value.value.v_dbpointer.collection_len))) {
        return fail(app_error_from_object_id("DBPointer collection name contains a NUL character"));
      }
      ok = bson_append_value(&doc, key_ptr, key_len, &value);
      break;
    default:
      ok = bson_append_value(&doc, key_ptr, key_len, &value);
      break;
  }
  if (!ok) return fail(app_error_from_object_id("value does not fit in the document"));
  return {};
}

Result<Document> document_of(std::string_view key, const bson_value_t& value) {
  Document doc;
  TRY(append_value(*doc.mutable_get(), key, value));
  return doc;
}

}  // namespace mg::bson
