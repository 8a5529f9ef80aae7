#pragma once
// Owning wrappers over libbson values, for the documents and values that
// cross the driver layer: command replies, cursor documents, inserted ids.
//
// Document owns one bson_t and frees it with the object; moving steals the
// buffer, so a Document can travel inside Result and containers. It is
// move-only: copies are explicit (`copy_of`). Value owns one bson_value_t (a
// deep copy). Neither is thread-safe; each is a plain value owned by whoever
// holds it. The shapes follow the bson subsystem's Document and Value so the
// two can be merged.

#include <bson/bson.h>

#include <string>

namespace mg::mongo {

class Document {
 public:
  // The empty document {}.
  Document() { bson_init(&doc_); }
  // A deep copy of `doc`.
  static Document copy_of(const bson_t& doc);
  // Takes over the contents of `doc`, which must be initialised (bson_init,
  // a driver reply); `doc` is left destroyed, as after bson_destroy. Never use
  // it again.
  static Document steal(bson_t* doc);

  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  ~Document() { bson_destroy(&doc_); }

  const bson_t& get() const { return doc_; }
  // For building in place with bson_append_*.
  bson_t* mutable_get() { return &doc_; }

  bool empty() const { return bson_count_keys(&doc_) == 0; }
  // Relaxed Extended JSON, for diagnostics and test messages only; values
  // sent to the interface use the converter of the bson subsystem.
  std::string to_debug_json() const;

 private:
  bson_t doc_;
};

class Value {
 public:
  // A null value.
  Value() { value_.value_type = BSON_TYPE_NULL; }
  // A deep copy of `value`.
  static Value copy_of(const bson_value_t& value);

  Value(const Value& other) : Value() { bson_value_copy(&other.value_, &value_); }
  Value& operator=(const Value& other);
  Value(Value&& other) noexcept : value_(other.value_) { other.value_.value_type = BSON_TYPE_NULL; }
  Value& operator=(Value&& other) noexcept;
  ~Value() { bson_value_destroy(&value_); }

  const bson_value_t& get() const { return value_; }
  bson_type_t type() const { return value_.value_type; }

 private:
  bson_value_t value_{};
};

}  // namespace mg::mongo
