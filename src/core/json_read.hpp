#pragma once
// Reading JSON that comes from the program's own files and from peers: one
// strict parser, and the members of a record, each with one failure text
// wherever it is read.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mg {

// The whole of `text` as one JSON value, refusing what the general parser
// accepts silently: a key given twice in one object, at any depth (it would
// keep one of the two values). Anything but white space after the value is
// refused as well. Errors: "json" whose detail is the parser's message (line
// and column of a syntax error) or "duplicate field `key`".
Result<nlohmann::ordered_json> parse_json_unique_keys(std::string_view text);

// The text member `key` of `object`. Errors: "json" with the detail
// "missing field `key`" when absent (or `object` is no object), "invalid
// type for `key`" when not a string.
Result<std::string> text_member(const nlohmann::ordered_json& object, std::string_view key);

}  // namespace mg
