#pragma once
// Canonical Extended JSON of the parser's values, as document lists are sent
// to the interface ({"$numberInt": "5"}, {"$oid": "…"}, …).

#include "core/json.hpp"

#include "query/value.hpp"

namespace mg::query {

mg::Json to_canonical_json(const Value& value);
mg::Json to_canonical_json(const Document& doc);

}  // namespace mg::query
