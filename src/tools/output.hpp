#pragma once
// Shaping what a tool call produces: documents as relaxed Extended JSON,
// figures read out of server documents, and the one-line summary of a call
// shown in its tool item. Pretty-printing and the output limit for the model
// are the copilot's shared rules (ai/tool_catalogue.hpp).
//
// Pure functions; any thread.

#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"

#include "bson/document.hpp"

namespace mg::tools {

// One JSON array of the documents, each in relaxed Extended JSON.
mg::Json documents_to_json(std::span<const bson::Document> documents);

// The number at the dotted `path` of `doc` as a floating-point JSON number
// (5 is written 5.0); null when missing, not numeric or not finite.
mg::Json statistic_number(bson::DocumentView doc, std::string_view path);

// "db.coll: detail" for the call's tool item: database and collection from
// the arguments, else from the view (whatever connection it shows); the
// detail is the tool's main argument on one line, at most 140 characters.
std::string tool_summary(std::string_view name, const mg::Json& arguments, const mg::Json& view);

}  // namespace mg::tools
