#pragma once
// Walking the elements of a document with libbson iterators, and the
// per-element helpers that need libbson's full declarations.
//
//   for (const bson_iter_t& it : mg::bson::elements(doc)) {
//     std::string_view key = mg::bson::key_of(it);
//     ...
//   }

#include <bson/bson.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/json_fwd.hpp"

#include "bson/document.hpp"
#include "bson/extended_json.hpp"

namespace mg::bson {

// The top-level elements of one document, in order. The document must
// outlive the range; iterators are single-pass.
class ElementRange {
 public:
  class Iterator {
   public:
    using value_type = bson_iter_t;
    using difference_type = std::ptrdiff_t;
    const bson_iter_t& operator*() const { return it_; }
    const bson_iter_t* operator->() const { return &it_; }
    Iterator& operator++() {
      done_ = !bson_iter_next(&it_);
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    friend class ElementRange;
    bson_iter_t it_{};
    bool done_ = true;
  };

  explicit ElementRange(DocumentView doc) : doc_(doc) {}
  Iterator begin() const;
  std::default_sentinel_t end() const { return {}; }

 private:
  DocumentView doc_;
};

inline ElementRange elements(DocumentView doc) { return ElementRange(doc); }
inline ElementRange elements(const bson_t& doc) { return ElementRange(DocumentView(doc)); }

// The element's key (keys never contain NUL, so the length is exact).
inline std::string_view key_of(const bson_iter_t& it) { return {bson_iter_key(&it), bson_iter_key_len(&it)}; }

// The sub-document or array an iterator stands on; nullopt for other types.
std::optional<DocumentView> child_of(const bson_iter_t& it);

// An iterator on the top-level element `key`, or nullopt.
std::optional<bson_iter_t> find(DocumentView doc, std::string_view key);

// The name users see for a BSON type: "Double", "String", "Array",
// "Document", "Boolean", "Null", "RegExp", "JavaScript" (code with or
// without scope), "Int32", "Int64", "Timestamp", "Binary", "ObjectId",
// "Date", "Symbol", "Decimal128", "Undefined", "MaxKey", "MinKey",
// "DBPointer". An unknown type byte gives "Unknown".
std::string_view bson_type_name(bson_type_t type);

// Extended JSON of the single element an iterator stands on.
mg::Json to_json(const bson_iter_t& it, JsonMode mode);

// Appends a regular expression with its options exactly as given. Fails
// with "other" when the key, pattern or options contain a NUL.
Status append_regex_verbatim(bson_t& doc, std::string_view key, std::string_view pattern, std::string_view options);

}  // namespace mg::bson
