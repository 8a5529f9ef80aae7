#pragma once
// A JSON reader for the copilot's own files that refuses what nlohmann
// accepts silently: a key given twice in one object (at any depth) and
// anything but white space after the value. Errors are "json" AppErrors whose
// detail is the reader's message.

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mg::ai {

Result<nlohmann::ordered_json> parse_strict(std::string_view text);

}  // namespace mg::ai
