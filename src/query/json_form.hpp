#pragma once
// Canonical Extended JSON of the parser's values, as document lists are sent
// to the interface ({"$numberInt": "5"}, {"$oid": "…"}, …).

#include <nlohmann/json.hpp>

#include "query/value.hpp"

namespace mg::query {

nlohmann::ordered_json to_canonical_json(const Value& value);
nlohmann::ordered_json to_canonical_json(const Document& doc);

// The text of a double in canonical Extended JSON: the shortest positional
// decimal that reads back as the same double, with ".0" for whole numbers
// ("2.0", "-0.0", "0.1"); "Infinity", "-Infinity" and "NaN".
std::string canonical_double_text(double d);

}  // namespace mg::query
