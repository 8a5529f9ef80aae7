#pragma once
// Conversion between BSON and MongoDB Extended JSON (version 2), in both
// directions, on mg::Json so that key order is kept.
//
// Writing. Canonical mode keeps every BSON type: {"$numberInt": "5"},
// {"$numberLong": "5"}, {"$numberDouble": "2.0"},
// {"$date": {"$numberLong": "0"}}. Relaxed mode writes Int32, Int64 and
// finite doubles as plain JSON numbers and dates of the years 1970 to 9999 as
// {"$date": "1970-01-01T00:00:00.000Z"}. Both modes write non-finite doubles
// as {"$numberDouble": "NaN" | "Infinity" | "-Infinity"}. A double's text is
// the shortest decimal that reads back as the same double, without an
// exponent, with ".0" added to whole numbers ("-0.0" for negative zero).
// Regular-expression options are written exactly as stored. Texts that are
// not valid UTF-8 have each bad sequence replaced by U+FFFD, so the result
// can always be serialised.
//
// Reading accepts both modes and the legacy forms ({"$regex", "$options"},
// {"$binary": "<base64>", "$type": "<hex>"}, {"$date": <number>}). Plain JSON
// integers become Int32 when they fit, else Int64, and doubles above the
// Int64 range; numbers with a fraction or an exponent become doubles. An
// object that holds a type key ("$oid", "$date", "$numberLong", ...) must be
// exactly that type's form; anything else is an error, never a silent
// document. Errors are "other" with a precise detail
// (app_error_from_object_id).
//
// Documents nested deeper than kMaxDepth levels are refused by the reader;
// the writer throws AppErrorException ("other") for them, which no server
// reply can trigger, as servers cap nesting well below the limit.
//
// All functions are thread-safe (no shared state).

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

#include "bson/bson_fwd.hpp"
#include "bson/document.hpp"
#include "bson/value.hpp"
#include "core/error.hpp"

namespace mg::bson {

enum class JsonMode { canonical, relaxed };

// Deepest nesting of documents and arrays accepted, the top-level document
// counting as level 1.
inline constexpr std::size_t kMaxDepth = 400;

mg::Json to_json(const bson_t& doc, JsonMode mode);
mg::Json to_json(DocumentView doc, JsonMode mode);
mg::Json to_json(const bson_value_t& value, JsonMode mode);
mg::Json to_json(const Value& value, JsonMode mode);

// Appends the document's Extended JSON text to `out`: exactly the text of
// to_json(doc, mode).dump(), written without building the JSON value.
void append_json_text(std::string& out, const bson_t& doc, JsonMode mode);
void append_json_text(std::string& out, DocumentView doc, JsonMode mode);
// to_json(doc, mode).dump(), through the fast writer.
std::string to_json_text(const bson_t& doc, JsonMode mode);
std::string to_json_text(DocumentView doc, JsonMode mode);

// A JSON object read as a document. Anything but an object fails, and so
// does an object that denotes a single value (such as {"$oid": "..."}).
Result<Document> from_json(const mg::Json& value);
// Any JSON value read as one BSON value ({"$oid": "..."} gives an ObjectId,
// 5 an Int32, {"a": 1} a document).
Result<Value> value_from_json(const mg::Json& value);

}  // namespace mg::bson
