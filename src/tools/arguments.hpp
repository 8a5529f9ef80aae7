#pragma once
// Reading a tool call's arguments. Agents send loosely typed members: a
// limit as any JSON number, a filter as a JSON object or as JSON or shell
// text. A member is looked up by its exact name and only when the
// arguments are an object; JSON null counts as absent everywhere.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

#include "bson/document.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"

namespace mg::tools {

// The member `key`, or null when absent or when `arguments` is no object.
const mg::Json* tool_arg(const mg::Json& arguments, std::string_view key);

// An integer member that fits a signed 64-bit integer, else `fallback`;
// then 1 for 0 or less and at most `max`.
std::int64_t tool_arg_int(const mg::Json& arguments, std::string_view key, std::int64_t fallback, std::int64_t max);

// Any JSON number as a double; anything else (a numeric text too) absent.
std::optional<double> tool_number_arg(const mg::Json& arguments, std::string_view key);

// A text unchanged; any other value as its compact JSON text.
std::optional<std::string> tool_arg_text(const mg::Json& arguments, std::string_view key);

// True only for the JSON literal true.
bool tool_arg_true(const mg::Json& arguments, std::string_view key);

// A document: text (blank counts as absent) parsed as shell syntax, or a
// JSON object read as Extended JSON. Errors: the parser's "parse." errors,
// the Extended JSON reader's, and "'{key}' must be an object" for a boolean,
// a number, an array, or an object that denotes a single value.
// Parsing and converting a huge argument takes a while: they end soon after
// `cancel` or the token bound to the thread (ThreadCancel) is cancelled,
// with the parser's "parse.stopped" or the stop text.
Result<std::optional<bson::Document>> tool_arg_document(const mg::Json& arguments, std::string_view key);
Result<std::optional<bson::Document>> tool_arg_document(const mg::Json& arguments, std::string_view key,
                                                        const CancelToken* cancel);

}  // namespace mg::tools
