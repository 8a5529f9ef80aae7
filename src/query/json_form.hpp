#pragma once
// Canonical Extended JSON of the parser's values, as document lists are sent
// to the interface ({"$numberInt": "5"}, {"$oid": "…"}, …).

#include <string>
#include <string_view>

#include "core/json.hpp"

#include "query/value.hpp"

namespace mg::query {

mg::Json to_canonical_json(const Value& value);
mg::Json to_canonical_json(const Document& doc);

// Appends the compact JSON text of to_canonical_json(value), byte for byte
// (invalid UTF-8 replaced), without building its tree: a document list's
// tree costs many times its text.
void append_canonical_json(std::string& out, const Value& value);
void append_canonical_json(std::string& out, const Document& doc);

// Appends to `out` as append_canonical_json does, through one serializer for
// every value it is given: a serializer costs more to make than a short
// text costs to write. `out` must outlive the writer.
class CanonicalJsonWriter {
 public:
  explicit CanonicalJsonWriter(std::string& out);

  void value(const Value& v);
  void document(const Document& doc);
  // A JSON string (invalid UTF-8 replaced), as keys and texts are written.
  void text(std::string_view s);

 private:
  // {"key":"text"} for a text that needs no escapes (digits, a number's
  // spelling).
  void plain_tagged(std::string_view key, std::string_view text);

  std::string& out_;
  nlohmann::detail::serializer<mg::Json> dump_;
};

}  // namespace mg::query
