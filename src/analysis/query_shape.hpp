#pragma once
// The query shape of a captured operation: a one-line text of its command
// with every value replaced by "?", keeping what decides how the server runs
// it (field names, operators, sort directions, projection flags, stage
// names, field paths, $lookup collections). Operations with the same
// (op, coll, shape) form one query pattern.
//
// Shapes are built directly as text: every builder returns the rendered
// form of its shape value, which is all that grouping compares. Pure; safe
// on any thread; nothing here fails (unreadable commands are left out).

#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

#include "bson/document.hpp"

namespace mg::analysis {

struct CommandShape {
  std::string op;  // "findAndModify" for both of its spellings
  std::string coll;
  std::string shape;  // may be empty (insert)
};

// The shape of an operation logged as `op` with its command and, for a
// getMore, the command that opened the cursor. nullopt when the command is
// not readable Extended JSON, not a document, has no collection name, or is
// not find, count, distinct, update, delete, insert, aggregate or
// findAndModify.
std::optional<CommandShape> command_shape(std::string_view op, const mg::Json& command,
                                          const mg::Json* originating_command);

// The same for a command already in BSON.
std::optional<CommandShape> command_shape_of(bson::DocumentView command);

// Builders, each returning the rendered shape.
std::string filter_shape(bson::DocumentView filter);
std::string sort_shape(bson::DocumentView sort);
std::string projection_shape(bson::DocumentView projection);

// A key bare when it is made of letters, digits, "_", "$" and "."; quoted
// otherwise.
std::string render_shape_key(std::string_view key);
// "text" with \" \\ \t \r \n \0 and \u{…} escapes.
std::string quoted_shape_text(std::string_view text);

}  // namespace mg::analysis
