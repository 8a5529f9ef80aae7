#pragma once
// Conversion of the parser's values into libbson documents, done only when a
// value is sent to the server.

#include <bson/bson.h>

#include <utility>

#include "core/error.hpp"
#include "query/value.hpp"

namespace mg::query {

// An owned heap bson_t (move-only).
class BsonPtr {
 public:
  BsonPtr() : doc_(bson_new()) {}
  ~BsonPtr() {
    if (doc_ != nullptr) bson_destroy(doc_);
  }
  BsonPtr(BsonPtr&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}
  BsonPtr& operator=(BsonPtr&& other) noexcept {
    if (this != &other) {
      if (doc_ != nullptr) bson_destroy(doc_);
      doc_ = std::exchange(other.doc_, nullptr);
    }
    return *this;
  }
  BsonPtr(const BsonPtr&) = delete;
  BsonPtr& operator=(const BsonPtr&) = delete;

  bson_t* get() const { return doc_; }
  const bson_t& operator*() const { return *doc_; }

 private:
  bson_t* doc_;
};

// Appends every member of `doc` to `out` (an initialised bson_t).
// Fails with "mongo" (detail names the key) when a key, a regular-expression
// pattern or options, or a JavaScript code key holds a NUL character, which
// BSON cannot store; `out` is then partly written and must be dropped.
Status append_members(const Document& doc, bson_t* out);
// Appends one value under `key`.
Status append_value(std::string_view key, const Value& value, bson_t* out);

// A new BSON document holding `doc`.
Result<BsonPtr> to_bson(const Document& doc);

}  // namespace mg::query
