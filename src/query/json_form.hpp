#pragma once
// Canonical Extended JSON of the parser's values, as document lists are sent
// to the interface ({"$numberInt": "5"}, {"$oid": "…"}, …).

#include <string>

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

}  // namespace mg::query
