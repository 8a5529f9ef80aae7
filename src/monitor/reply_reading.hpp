#pragma once
// Reading values out of server replies by dotted path.
//
// A path such as "wiredTiger.cache.maximum bytes configured" is split at each
// "." only (keys may hold blanks) and descends through embedded documents
// only: an array or any other value on the way means "missing". Every figure
// is read through number_as_f64, so a counter stored as Int32 in one reply
// and as Int64, Double or Decimal128 in the next reads the same.
//
// Pure functions over borrowed BSON; safe on any thread.

#include <bson/bson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

#include "bson/document.hpp"

namespace mg::monitor {

// An iterator on the value at `path`, or nullopt.
std::optional<bson_iter_t> get_path(bson::DocumentView doc, std::string_view path);

// The value at `path` read as a number; nullopt when missing or not numeric.
std::optional<double> number_at(bson::DocumentView doc, std::string_view path);
// The same, 0 when missing or not numeric.
double number_or_zero(bson::DocumentView doc, std::string_view path);
// A BSON string at `path` (the empty string included), else nullopt.
std::optional<std::string> string_at(bson::DocumentView doc, std::string_view path);
// A BSON string of at least one character at `path`, else nullopt.
std::optional<std::string> text_at(bson::DocumentView doc, std::string_view path);
// A BSON boolean at `path`, else nullopt.
std::optional<bool> bool_at(bson::DocumentView doc, std::string_view path);
// A BSON date-time after the epoch at `path`: its milliseconds; else nullopt.
std::optional<std::int64_t> date_at(bson::DocumentView doc, std::string_view path);
// The embedded document at `path`, else nullopt.
std::optional<bson::DocumentView> document_at(bson::DocumentView doc, std::string_view path);

// Whether the JSON writer can read `doc`: documents and arrays nested no
// deeper than it accepts (bson::kMaxDepth, `doc` itself being level 1) and
// no element running past its document. Replies that fail cannot be shown
// or sent on; the check stops at the limit, so any depth is safe to give it.
bool nested_within_json_limit(bson::DocumentView doc);

// A figure for the interface: the number, or null when it is not finite.
mg::Json json_number(double value);
mg::Json json_number(const std::optional<double>& value);
mg::Json json_text(const std::optional<std::string>& value);

}  // namespace mg::monitor
