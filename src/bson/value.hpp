#pragma once
// Value: one owned BSON value of any type (a deep copy of a bson_value_t),
// for single values that travel on their own, such as a document's "_id"
// sent back by the interface.
//
// The bson_value_t lives in a heap block of its own so that this header
// needs no libbson include; moving a Value moves the pointer. A moved-from
// Value holds nothing; only assignment and destruction are allowed on it.
// Not thread-safe; a plain value owned by whoever holds it.

#include <memory>
#include <string_view>

#include "bson/bson_fwd.hpp"
#include "bson/document.hpp"

namespace mg::bson {

namespace detail {
// Destroys and frees a heap bson_value_t (the struct's tag is used so the
// alignment attribute of libbson's typedef does not reach the template).
struct FreeValue {
  void operator()(_bson_value_t* value) const;
};
using OwnedValue = std::unique_ptr<_bson_value_t, FreeValue>;
}  // namespace detail

class Value {
 public:
  // The BSON null value.
  Value();
  ~Value();
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;
  Value(const Value& other);
  Value& operator=(const Value& other);

  // A deep copy of `value`.
  static Value copy_of(const bson_value_t& value);

  const bson_value_t& get() const { return *value_; }
  // The name users see for the value's type ("Int32", "ObjectId", ...).
  std::string_view type_name() const;

  // Deep equality of type and contents (documents and arrays byte-wise).
  friend bool operator==(const Value& a, const Value& b);

 private:
  explicit Value(detail::OwnedValue value) : value_(std::move(value)) {}
  detail::OwnedValue value_;
};

// Appends `value` under `key` to `doc`, keeping regular-expression options
// exactly as they are (libbson's own append sorts and filters them). Fails
// with "other" when the key or a text stored as a C string contains a NUL.
Status append_value(bson_t& doc, std::string_view key, const bson_value_t& value);

// A document holding `value` under `key`, for callers that need a bson_t.
Result<Document> document_of(std::string_view key, const bson_value_t& value);

}  // namespace mg::bson
