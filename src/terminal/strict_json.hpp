#pragma once
// JSON documents whose objects may not repeat a key. The general parser
// keeps one of two values silently; the files and feeds read here must be
// refused instead.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mg::terminal {

// The parsed document, or the parser's message (syntax errors name the
// line and column; a repeated key is named).
std::expected<nlohmann::json, std::string> parse_json_unique_keys(std::string_view bytes);

}  // namespace mg::terminal
