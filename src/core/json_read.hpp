#pragma once
// Reading JSON that comes from the program's own files and from peers: the
// members of a record, each with one failure text wherever it is read.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mg {

// The text member `key` of `object`. Errors: "json" with the detail
// "missing field `key`" when absent (or `object` is no object), "invalid
// type for `key`" when not a string.
Result<std::string> text_member(const nlohmann::ordered_json& object, std::string_view key);

}  // namespace mg
